// The reels run's own rules: names and variants, progress lines, the queue,
// planning one match, and the matches of a run (synthetic demos from the
// demo writer; nothing here is recorded or rendered).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "app/base/files.h"
#include "app/reels/reels.h"
#include "app/store/release.h"
#ifdef ORVANE_TEST_DEMOWRITER
#include "demowriter/demowriter.h"
#endif
#include "tests/app/store/steam_fixture.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;

namespace {

// This id has to match the steamid in every demo where the player should be found. The takes
// folder and the stats folder are named after it too.
const std::string player = "76561198012345678";

#ifdef ORVANE_TEST_DEMOWRITER
// The e2e match: the player's 2K in rounds 1 and 4, a knife kill in 2, a
// no-scope in 3.
const fs::path fourHighlights = fs::path(ORVANE_SOURCE_DIR) / "tests/e2e/fixtures/reels_match.json";

// A match with the player in it but without a kill of theirs, or one the
// player took no part in.
std::string quietMatch(bool withPlayer, int seed) {
  // With the player in the match they are only ever a victim, so the demo can be examined but
  // holds no highlight. Without them, another id takes the same place on the team.
  const std::string me = withPlayer ? R"({"name": "Orvane", "steamid": ")" + player + R"(", "team": 2},)"
                                    : R"({"name": "Other", "steamid": "76561198099999999", "team": 2},)";
  // Two calls with the same withPlayer differ in nothing but the seed, so a test that needs
  // distinct matches must pass distinct seeds.
  return R"({"map": "de_inferno", "tick_rate": 64, "seed": )" + std::to_string(seed) + R"(, "players": [)" + me +
         R"({"name": "Halden", "steamid": "76561198067890123", "team": 3}],
    "rounds": [{"start": 700, "freeze_end": 900, "end": 2000, "winner": 3,
                "kills": [{"tick": 1200, "killer": "Halden", "victim": ")" +
         std::string(withPlayer ? "Orvane" : "Other") + R"("}]}]})";
}

// Turns a scenario in JSON into a real demo file, so that the tests go through the same parser as
// a run. The parent folders are made here, because the callers name files in folders that may not
// exist yet.
void writeScenario(const std::string& json, const fs::path& out) {
  fs::create_directories(out.parent_path());
  demowriter::writeDemo(demowriter::parseScenario(json), out);
}
#endif

// Gives each test a folder tree of its own and a batch set up by hand instead of from a profile.
// Tests change run and run.run between steps, so within one test a later step inherits the
// settings and files of the earlier ones.
class Reels : public ::testing::Test {
 protected:
  void SetUp() override {
    root = freshRoot("orvane-reels-");
    for (const char* d : {"data", "cache/demos", "out"}) fs::create_directories(root / d);
    // The batch holds its production through a shared pointer, which has to be filled before the
    // reference below is taken. Later writes through run.run reach the same object.
    run.run = std::make_shared<production>();
    production& p = *run.run;
    p.home = root.string();
    p.data = (root / "data").string();
    p.cache = (root / "cache").string();
    p.out = (root / "out").string();
    p.playerID = player;
    p.Steam = player;
    run.style = "volt";
    // With the track off, planning needs no music file. The last step of PlanningOneMatch names
    // one that does not exist and gets a failure.
    run.track = "off";
  }
  void TearDown() override {
    // The error_code overload keeps a file that can't be removed from throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  match read(const fs::path& demo) {
    match m;
    // A status is false on success. EXPECT is used because the fatal ASSERT macros need a function
    // that returns void, so after a failed parse the caller still goes on with an empty match.
    EXPECT_FALSE(parseDemo(demo.string(), 0, m));
    return m;
  }
  std::vector<std::string> lines;
  // Stores each report as its finished JSON line, so one comparison covers both the text and the
  // way the number is written. The callback captures the fixture and must not outlive the test.
  progressFn record() {
    return [this](const std::string& m, double v) { lines.push_back(progressLine(m, v)); };
  }

  fs::path root;
  batch run;
};

}  // namespace

TEST(ReelNames, NamesVariantsAndBareNames) {
  // The round is padded to two digits and no further: 7 gives R07 and 12 gives R12, while the
  // pattern below also takes R100.
  EXPECT_EQ(reelName("Mirage", "ACE", 7, "0a1b2c3d"), "Mirage — ACE — R07 — 0a1b2c3d.mp4");
  EXPECT_EQ(reelName("Dust II", "1v3", 12, "0a1b2c3d"), "Dust II — 1v3 — R12 — 0a1b2c3d.mp4");
  // The fields base and key are compared only for rows that should match; the others leave them
  // empty.
  struct row {
    const char* name;
    bool match;
    const char* base;
    const char* key;
  };
  // The style and its number, as in "· Noir 2", stay outside the captured base, so a variant leads
  // back to the reel it was cut from. The refused rows differ in one detail each: capitals in the
  // key, no R before the round, no space before the number. The last is a weekly title without a
  // key.
  const row rows[] = {
      {"Mirage — ACE — R07 — 0a1b2c3d.mp4", true, "Mirage — ACE — R07 — 0a1b2c3d", "0a1b2c3d"},
      {"Mirage — ACE — R07 — 0a1b2c3d · Noir 2.mp4", true, "Mirage — ACE — R07 — 0a1b2c3d", "0a1b2c3d"},
      {"Dust II — SQUAD 2K — R100 — ffffffff · Volt.mp4", true, "Dust II — SQUAD 2K — R100 — ffffffff",
       "ffffffff"},
      {"Mirage — ACE — R07 — 0A1B2C3D.mp4", false, "", ""},
      {"Mirage — ACE — 07 — 0a1b2c3d.mp4", false, "", ""},
      {"Mirage — ACE — R07 — 0a1b2c3d · Noir2.mp4", false, "", ""},
      {"Лучшее за неделю · 2024-01-07.mp4", false, "", ""},
  };
  for (const row& r : rows) {
    std::string base, key;
    // Passing two outputs requires the pattern to have at least two groups, the base first and the
    // key second.
    EXPECT_EQ(re2::RE2::FullMatch(r.name, reelNamePattern(), &base, &key), r.match) << r.name;
    if (r.match) {
      EXPECT_EQ(base, r.base);
      EXPECT_EQ(key, r.key);
    }
  }
  // Both separators and the colon are refused whatever the platform, so a name that passes can't
  // lead out of the folder it is joined to. The empty name and the two dot names are refused for
  // the same reason.
  for (const char* bad : {"", ".", "..", "..\\x.dem", "a/b.dem", "c:x.dem", "sub\\x.mp4"})
    EXPECT_FALSE(bareName(bad)) << bad;
  EXPECT_TRUE(bareName("x.dem"));
  EXPECT_TRUE(bareName("Mirage — ACE — R07 — 0a1b2c3d.mp4"));
}

TEST_F(Reels, VariantTakesTheFirstFreeName) {
  const std::string out = pathToUTF8(root / "out");
  const std::string reel = joinPath(out, "Mirage — ACE — R07 — 0a1b2c3d.mp4");
  // The temporary stream closes at the end of the statement, so the file is on disk before variant
  // looks for it.
  std::ofstream(pathFromUTF8(reel)) << "x";
  auto v = variant(reel, "volt");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, joinPath(out, "Mirage — ACE — R07 — 0a1b2c3d · Volt.mp4"));
  std::ofstream(pathFromUTF8(*v)) << "x";
  // The call starts again from the original reel, not from the variant. "· Volt" is taken by now,
  // and numbering goes on at 2, so there is no "Volt 1".
  v = variant(reel, "volt");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, joinPath(out, "Mirage — ACE — R07 — 0a1b2c3d · Volt 2.mp4"));
}

TEST(Progress, LinesAsTheDesktopModeReadsThem) {
  EXPECT_EQ(progressLine("a <b> & c", 0.2), R"({"message":"a \u003cb\u003e \u0026 c","progress":0.2})");
  EXPECT_EQ(progressLine("Готово", 1), R"({"message":"Готово","progress":1})");
  // Two jobs of 3 and 1 scenes: the fourth scene.
  auto [message, value] = sceneStep({3, 1}, 1, 0);
  // Three of the four scenes come before this one. The first scene stands at 0.22, and each
  // finished scene adds 0.1375: 0.22 + 3 × 0.1375 = 0.6325. The trailing digits are the double's
  // own, so changing the order of the arithmetic can break this comparison.
  EXPECT_EQ(progressLine(message, value),
            R"({"message":"Записываю матч 2 из 2 · сцена 1 из 1","progress":0.6325000000000001})");
  EXPECT_EQ(sceneStep({3, 1}, 0, 0).second, 0.22);
}

TEST(Queue, ListedFirstThenNewestFirst) {
  using namespace std::chrono;
  auto at = [](std::int64_t s) { return system_clock::time_point(seconds(s)); };
  // The times make 1_2 and 1_4 tie at 300, and the newest entry, 1_5, has an address but no file.
  // It appears in none of the queues below.
  replayMap known;
  known["1_1"] = {"1_1", "/c/1_1.dem", "", at(100)};
  known["1_2"] = {"1_2", "/c/1_2.dem", "", at(300)};
  known["1_3"] = {"1_3", "/c/1_3.dem", "", at(200)};
  known["1_4"] = {"1_4", "/c/1_4.dem", "", at(300)};
  known["1_5"] = {"1_5", "", "http://replay1.valve.net/730/1_5.dem.bz2", at(900)};  // no file
  // A demo that is not among the known replays comes back without an id, so its path stands in for
  // it.
  auto ids = [](const std::vector<replay>& q) {
    std::vector<std::string> out;
    for (const auto& r : q) out.push_back(r.id.empty() ? r.path : r.id);
    return out;
  };
  // Listed files keep the order they were given in. The path of 1_1 is recognised as a known
  // replay, so it carries its id and does not come again at the end. Of the two that tie at 300,
  // the greater id goes first.
  EXPECT_EQ(ids(replayQueue(known, {"/c/1_1.dem", "/x/new.dem"}, false)),
            (std::vector<std::string>{"1_1", "/x/new.dem", "1_4", "1_2", "1_3"}));
  // The last argument limits the queue to the listed files, and the known replays no longer
  // follow.
  EXPECT_EQ(ids(replayQueue(known, {"/c/1_3.dem"}, true)), (std::vector<std::string>{"1_3"}));
  EXPECT_EQ(ids(replayQueue(known, {}, false)), (std::vector<std::string>{"1_4", "1_2", "1_3", "1_1"}));
}

#ifdef ORVANE_TEST_DEMOWRITER
// One demo is planned six times while the limit, the files on disk, the style and the track
// change. Each step builds on the files left by the one before, so the order of the blocks
// matters.
TEST_F(Reels, PlanningOneMatch) {
  const fs::path demo = root / "cache/demos/m.dem";
  // The stream is a temporary that lives to the end of the full statement, long enough for the
  // iterators to read all of it into the string.
  writeScenario(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(fourHighlights)), {}),
                demo);
  const match m = read(demo);
  const std::string dir = takes(run, demo.string());
  // The folder is named by the key of the bare file name, not of its path, and lies under the
  // player's id, so two players' takes of one demo stay apart.
  EXPECT_EQ(dir, (root / "cache" / "takes" / player / reelKey("m.dem")).string());

  // Every highlight, then the automatic limit of three.
  reelPlan all;
  ASSERT_FALSE(all.add(run, demo.string(), dir, run.run->out, m));
  // Four highlights become four projects but a single job, since all their scenes come from the
  // same demo.
  ASSERT_EQ(all.projects.size(), 4u);
  ASSERT_EQ(all.jobs.size(), 1u);
  EXPECT_EQ(all.jobs[0].src, demo.string());
  EXPECT_EQ(all.jobs[0].clips.size(), 4u);
  EXPECT_EQ(all.jobs[0].clips[0].file, "r01-01.mp4");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(all.projects[0].dest, run.run->out + "/Nuke — 2K — R01 — " + reelKey("m.dem") + ".mp4");
  // A project's part and a job's clip name the same file, the clip by its bare name and the part
  // with the takes folder in front. This is how editing finds what was recorded.
  EXPECT_EQ(all.projects[0].parts[0].file, dir + "/r01-01.mp4");
  EXPECT_EQ(all.projects[0].preset.style, "volt");

  run.run->Limit = 3;
  reelPlan three;
  ASSERT_FALSE(three.add(run, demo.string(), dir, run.run->out, m));
  EXPECT_EQ(three.projects.size(), 3u);

  // With the two best made, a limit of two plans nothing and records nothing.
  run.run->Limit = 2;
  // A file under the destination name is enough to count as a finished reel; its content is not a
  // video here.
  for (int i = 0; i < 2; ++i) std::ofstream(all.projects[std::size_t(i)].dest) << "reel";
  reelPlan none;
  // The two reels on disk use up the limit. The other two highlights do not move up to fill it.
  ASSERT_FALSE(none.add(run, demo.string(), dir, run.run->out, m));
  EXPECT_TRUE(none.projects.empty());
  EXPECT_TRUE(none.jobs.empty());

  // A take that is there is not recorded again.
  run.run->Limit = 0;
  // The limit of 0 means no limit, so the two highlights without a reel are planned again. One has
  // its take in this file, which leaves two projects but a single clip to record.
  std::ofstream(dir + "/r02-01.mp4") << "take";
  reelPlan rest;
  ASSERT_FALSE(rest.add(run, demo.string(), dir, run.run->out, m));
  ASSERT_EQ(rest.projects.size(), 2u);
  ASSERT_EQ(rest.jobs.size(), 1u);
  EXPECT_EQ(rest.jobs[0].clips.size(), 1u);

  // A re-cut plans exactly its highlight, under a variant when the reel is there.
  run.remix = fs::path(all.projects[0].dest).filename().string();
  run.style = "noir";
  // The finished reel would use up a limit of one in a normal run. A re-cut still gets its
  // project.
  run.run->Limit = 1;
  reelPlan remix;
  ASSERT_FALSE(remix.add(run, demo.string(), dir, run.run->out, m));
  ASSERT_EQ(remix.projects.size(), 1u);
  EXPECT_EQ(remix.projects[0].dest,
            run.run->out + "/Nuke — 2K — R01 — " + reelKey("m.dem") + " · Noir.mp4");

  // A user track that has gone stops the planning of the match.
  run.remix.clear();
  run.track = "gone.m4a";
  run.file = (root / "data/Music/gone.m4a").string();
  // The limit is still one, so the best reel has to go. Otherwise there might be nothing to plan,
  // and the missing track would not come up.
  fs::remove(all.projects[0].dest);
  reelPlan gone;
  // The failure comes back with both lists empty, so the caller is not left with half a plan.
  auto f = gone.add(run, demo.string(), dir, run.run->out, m);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "трек «gone.m4a» недоступен. Выбери другой в настройках монтажа");
  EXPECT_TRUE(gone.projects.empty());
  EXPECT_TRUE(gone.jobs.empty());
}

#endif

TEST_F(Reels, MissingTakesWithoutARecordingFailTheirReel) {
  reelPlan plan;
  project pr;
  pr.title = "ACE";
  pr.round = 7;
  pr.arena = "Mirage";
  clip part;
  // The file does not exist and the plan has no job that would record it, so the project can't be
  // built.
  part.file = (root / "gone.mp4").string();
  pr.parts = {part};
  pr.dest = (root / "out/reel.mp4").string();
  plan.projects.push_back(pr);
  builtReels built = buildReels(run, plan, record());
  // The count and the error come back side by side. The message names the reel by arena, title and
  // padded round, and no progress line is sent for it.
  EXPECT_EQ(built.reels, 0);
  ASSERT_TRUE(built.err);
  EXPECT_EQ(built.err->what(), "Не хватает записанных сцен Mirage · ACE · R07");
  EXPECT_TRUE(lines.empty());
}

#ifdef ORVANE_TEST_DEMOWRITER
TEST_F(Reels, TheMatchesOfARun) {
  const fs::path demos = root / "cache/demos";
  std::vector<replay> queue;
  using namespace std::chrono;
  // Matches 0 and 1 are without the player, 2 to 5 have them. The times fall by a second each, so
  // the queue is newest first as replayQueue would give it.
  for (int i = 0; i < 6; ++i) {
    const fs::path d = demos / ("m" + std::to_string(i) + ".dem");
    writeScenario(quietMatch(i >= 2, i), d);
    queue.push_back({"m" + std::to_string(i), d.string(), "", system_clock::time_point(seconds(1700000000 - i))});
  }
  // Two foreign matches first: the next four are examined.
  ASSERT_FALSE(runGames(run, queue, {"только сохранённые матчи"}, record()));
  // (A foreign match is read under the number of the next match examined.)
  ASSERT_EQ(lines.size(), 7u);
  // Matches 0, 1 and 2 all show number 1: the two foreign ones don't move the count on. Six
  // matches and the closing line make the seven lines.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[std::size_t(i)], progressLine("Разбираю раунды · матч 1 из 4", 0.1));
  // Three of four matches are done: 0.1 + 3 × 0.1 / 4 = 0.175. The sum is spelled out in this
  // order to get the same double.
  EXPECT_EQ(lines[5], progressLine("Разбираю раунды · матч 4 из 4", (3 * 0.1) / 4 + 0.1));
  EXPECT_EQ(lines.back(),
            progressLine("Новых орвейнов нет · проверено матчей 4 · только сохранённые матчи · "
                         "пропущено чужих матчей 2",
                         1));
  // Statistics are kept for the player even though the run makes no reel.
  EXPECT_TRUE(fs::exists(root / "data/stats" / player));

  // Two copies of one match are examined once.
  lines.clear();
  const fs::path copy = root / "game/csgo/replays/match730_5_5_1.dem";
  fs::create_directories(copy.parent_path());
  fs::copy_file(demos / "m2.dem", demos / "5_5.dem");
  fs::copy_file(demos / "m2.dem", copy);
  // Both entries carry the id 5_5 but lie in different folders, one in the cache and one among the
  // game's own replays.
  ASSERT_FALSE(runGames(run, {{"5_5", (demos / "5_5.dem").string(), "", {}}, {"5_5", copy.string(), "", {}}}, {},
                        record()));
  EXPECT_EQ(lines.back(), progressLine("Новых орвейнов нет · проверено матчей 1", 1));

  // One named foreign demo fails the run; a broken one is counted.
  lines.clear();
  // Naming a single demo changes the outcome for a foreign match: above it was skipped and
  // counted, here it fails the run.
  run.one = "m0.dem";
  auto f = runGames(run, {queue[0]}, {}, record());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "игрок не участвовал в матче");
  run.one.clear();
  // The file holds the demo's opening mark and nothing after it, so parsing has to fail.
  std::ofstream(demos / "broken.dem") << "PBDEMS2";
  f = runGames(run, {{"broken", (demos / "broken.dem").string(), "", {}}}, {"a"}, record());
  ASSERT_TRUE(f);
  // A search with rfind from position 0 tests for a prefix. What follows is the parser's own text,
  // which is not fixed here.
  EXPECT_EQ(f->what().rfind("Новых орвейнов нет · проверено матчей 1 · a · ошибок 1 · ", 0), 0u) << f->what();

  // An empty queue is a failure, and the notes come before the closing words, unlike in the
  // summaries above.
  f = runGames(run, {}, {"FACEIT обновлён не полностью · x"}, record());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "FACEIT обновлён не полностью · x · Нет доступных демок");
}
#endif
