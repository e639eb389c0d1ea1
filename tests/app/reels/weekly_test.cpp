// The weekly movie: the cut list's rules, the week's sources from
// statistics fixtures, and real ffmpeg joining three 1-s solid-colour reels
// with and without music.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/files.h"
#include "app/reels/delivery.h"
#include "app/reels/weekly.h"
#include "tests/app/store/steam_fixture.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;
using namespace std::chrono_literals;
using sysclock = std::chrono::system_clock;

namespace {

// A status is true when it holds a failure, so success becomes an empty string and a test can
// compare the text without dereferencing an empty status.
std::string what(const status& s) { return s ? s->what() : ""; }

// This ID goes into the run's playerID and into the folder where game() writes, data/stats/<ID>.
// The two must match for the statistics to be found.
const std::string player = "76561198000000001";

// 2024-01-31 12:00 and 2024-02-03 12:00 UTC.
const sysclock::time_point wednesday = sysclock::from_time_t(1706702400);
// Three days after wednesday. Seven days back from here is 27 January 12:00, so this week spans
// two months.
const sysclock::time_point saturday = sysclock::from_time_t(1706961600);

#ifndef _WIN32
// (Local time through TZ, and ffmpeg through the shell: POSIX only.)
class Weekly : public ::testing::Test {
 protected:
  // Movie names carry a local date, so the zone is pinned to UTC: at UTC+14, noon UTC on 31
  // January is already 1 February. tzset() makes the C library take up the changed TZ.
  void SetUp() override {
    setEnv("TZ", "UTC");
    tzset();
    root = freshRoot("orvane-weekly-");
    out = root / "Videos";
    fs::create_directories(out);
    fs::create_directories(root / "cache");
    auto p = std::make_shared<production>();
    p->data = (root / "data").string();
    p->cache = (root / "cache").string();
    p->out = out.string();
    p->playerID = player;
    run.run = p;
    run.style = "volt";
    run.track = "off";
  }
  void TearDown() override {
    setEnv("TZ", "");
    tzset();
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(root, ec);
  }
  // One game's statistics with its highlights: {map, title, round, played, score}.
  struct hl {
    std::string map, title;
    int round;
    sysclock::time_point played;
    double score;
  };
  // The list must not be empty, since the game's own time is taken from front(). The key names the
  // file and is repeated in each highlight; a second call with the same key replaces the file.
  void game(const std::string& key, const std::vector<hl>& highlights) {
    nlohmann::ordered_json g = {{"played", sysclock::to_time_t(highlights.front().played)}};
    g["highlights"] = nlohmann::json::array();
    for (const auto& h : highlights)
      g["highlights"].push_back({{"key", key}, {"map", h.map}, {"round", h.round}, {"title", h.title},
                                 {"played", sysclock::to_time_t(h.played)}, {"score", h.score}});
    const fs::path dir = root / "data/stats" / player;
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // weeklySources or weeklyMovie reads it.
    std::ofstream(dir / (key + ".json")) << g.dump() << "\n";
  }
  // One byte is enough where only the file name matters: weeklySources lists such a file, although
  // no length could be read from it.
  void touch(const std::string& name) { std::ofstream(out / name) << "x"; }
  // Keeps the order of the paths, because the order is the ranking under test.
  std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> n;
    for (const auto& p : paths) n.push_back(fs::path(p).filename().string());
    return n;
  }

  fs::path root, out;
  batch run;
};

TEST_F(Weekly, SourcesFollowTheRankingWithinTheSevenDays) {
  const auto day = 24h;
  game("0a1b2c3d", {{"Mirage", "ACE", 7, wednesday - day, 9}, {"Mirage", "3K", 2, wednesday - day, 5}});
  game("11111111", {{"Nuke", "4K", 12, wednesday - 3 * day, 7}});
  // Its score of 10 is the highest here, so it would lead the list if the seven-day limit were not
  // applied.
  game("22222222", {{"Inferno", "ACE", 3, wednesday - 8 * day, 10}});  // before the week
  // Two files of one round, this one with a style suffix. The expected list holds the round once,
  // by its plain name.
  touch("Mirage — ACE — R07 — 0a1b2c3d · Noir.mp4");
  touch("Mirage — ACE — R07 — 0a1b2c3d.mp4");
  touch("Nuke — 4K — R12 — 11111111.mp4");
  touch("Inferno — ACE — R03 — 22222222.mp4");
  touch("notes.txt");  // no reel; and Mirage's 3K has none
  auto s = weeklySources(run, wednesday);
  ASSERT_TRUE(s) << s.error().what();
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Mirage — ACE — R07 — 0a1b2c3d.mp4",
                                                 "Nuke — 4K — R12 — 11111111.mp4"}));

  // From Saturday 3 February the week reaches into January: both months
  // ranked together.
  game("33333333", {{"Anubis", "ACE", 1, saturday - day, 8}});
  // Played on 2 February with a score of 8, which lies between January's 9 and 7.
  touch("Anubis — ACE — R01 — 33333333.mp4");
  s = weeklySources(run, saturday);
  ASSERT_TRUE(s) << s.error().what();
  // Scores 9, 8, 7: the February round lands between the two January ones, which joining two
  // separately ranked months could not give. Nuke, played on 28 January, is still inside the week
  // that starts on the 27th.
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Mirage — ACE — R07 — 0a1b2c3d.mp4",
                                                 "Anubis — ACE — R01 — 33333333.mp4",
                                                 "Nuke — 4K — R12 — 11111111.mp4"}));
}

// A 1-s 1080x1920 60 fps reel of one colour with a tone.
void colourReel(const fs::path& file, const std::string& colour, int hz) {
  // The path stands in single quotes for the shell, so it must not contain one itself. -nostdin
  // keeps ffmpeg from reading the test's input.
  const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i color=c=" + colour +
                          ":s=1080x1920:r=60:d=1 -f lavfi -i sine=frequency=" + std::to_string(hz) +
                          ":sample_rate=48000:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                          "-c:a aac -shortest '" + file.string() + "'";
  // ASSERT returns from this helper only, not from the calling test, and needs a void function.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The mean red, green and blue of the frame at `seconds`.
std::vector<int> colourAt(const fs::path& file, double seconds) {
  // The raw frame lands beside the movie, so it also shows up in later listings of that folder.
  const fs::path raw = file.parent_path() / "frame.rgb";
  // Scaling to 4x4 leaves 16 averaged pixels of three bytes each, 48 bytes in all, for the loop
  // below.
  const std::string cmd = "ffmpeg -v error -nostdin -y -ss " + std::to_string(seconds) + " -i '" +
                          file.string() + "' -frames:v 1 -vf scale=4:4 -f rawvideo -pix_fmt rgb24 '" +
                          raw.string() + "'";
  // An empty vector stands for failure, so callers check for size 3 before they index.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<int> sum(3, 0);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) sum[c] += static_cast<unsigned char>(in.get());
  for (int& v : sum) v /= 16;
  return sum;
}

TEST_F(Weekly, TheMovieOfThreeReelsEndsWithTheBest) {
  const auto day = 24h;
  game("0a1b2c3d", {{"Mirage", "ACE", 7, wednesday - day, 9}});
  game("11111111", {{"Nuke", "4K", 12, wednesday - 2 * day, 7}});
  game("22222222", {{"Inferno", "3K", 3, wednesday - 3 * day, 5}});
  colourReel(out / "Mirage — ACE — R07 — 0a1b2c3d.mp4", "red", 440);
  // lime is full green, 255; ffmpeg's "green" is only 128 and would miss the threshold of 150
  // below.
  colourReel(out / "Nuke — 4K — R12 — 11111111.mp4", "lime", 660);
  colourReel(out / "Inferno — 3K — R03 — 22222222.mp4", "blue", 880);
  // A reel whose length cannot be read is left out.
  game("44444444", {{"Dust II", "ACE", 5, wednesday - 2 * day, 8}});
  // With a score of 8 it would rank second, yet the report below counts three rounds, not four.
  std::ofstream(out / "Dust II — ACE — R05 — 44444444.mp4") << "no video";

  std::vector<std::string> lines;
  auto report = [&](const std::string& m, double) { lines.push_back(m); };
  ASSERT_FALSE(weeklyMovie(run, wednesday, report));
  const fs::path movie = out / "Лучшее за неделю · 2024-01-31.mp4";
  ASSERT_TRUE(fs::exists(movie));
  // Both numbers are taken after the unreadable reel is dropped: three rounds of 1 s make 3 s.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Ищу лучшие раунды за семь дней",
                       "Монтирую полные серии · раундов 3 · 3 с",
                       "Готово · Лучшее за неделю · 2024-01-31.mp4"}));
  // 180 frames are 3 s at 60 frames a second.
  ASSERT_FALSE(verifyReel(movie.string(), 180));
  // The weakest first, the best last.
  const auto first = colourAt(movie, 0.4), middle = colourAt(movie, 1.4), last = colourAt(movie, 2.4);
  ASSERT_EQ(first.size(), 3u);
  // The samples at 0.4, 1.4 and 2.4 s fall inside the three cuts, away from the joins. A threshold
  // of 150 instead of 255 leaves room for encoding and colour conversion.
  EXPECT_GT(first[2], 150) << "blue first";
  ASSERT_EQ(middle.size(), 3u);
  EXPECT_GT(middle[1], 150) << "lime next";
  ASSERT_EQ(last.size(), 3u);
  EXPECT_GT(last[0], 150) << "red last";
  // Low green as well as high red rules out a white or yellow picture.
  EXPECT_LT(last[1], 80);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
  // rfind from position 0 is a prefix test: no entry starting with ".weekly-" may remain in the
  // output folder after the movie is done.
  for (const auto& n : left) EXPECT_NE(n.rfind(".weekly-", 0), 0u) << n;

  // The day's second movie, with a beat for music this time.
  run.track = "pulse";
  // The plain name of the day is taken by the first movie, so this one gets " · 2".
  ASSERT_FALSE(weeklyMovie(run, wednesday, report));
  const fs::path second = out / "Лучшее за неделю · 2024-01-31 · 2.mp4";
  ASSERT_TRUE(fs::exists(second));
  // Still 180 frames: music adds no length, and the first movie in the same folder is not picked
  // up as a source.
  EXPECT_FALSE(verifyReel(second.string(), 180));
}

TEST_F(Weekly, AWeekWithoutReelsAndAFailingRender) {
  auto report = [](const std::string&, double) {};
  // No game() call came before, so there are neither statistics nor reels to choose from.
  EXPECT_EQ(what(weeklyMovie(run, wednesday, report)),
            "За семь дней нет готовых рилсов. Сначала собери лучшие орвейны матча");
  // A cut that is no video: ffmpeg's output once, after the failure.
  std::ofstream(out / "bad.mp4") << "not a video";
  timeline t;
  // The timeline is built by hand because planWeek would drop a file without a readable length;
  // this way ffmpeg itself meets it and fails.
  t.cuts = {{(out / "bad.mp4").string(), 0, 1, 60}};
  t.hits = {0.5};
  t.frames = 60;
  mix look;
  look.track = "off";
  status s = renderWeek(look, (out / "movie.mp4").string(), 1, 0, t);
  ASSERT_TRUE(s);
  const std::string text = s->what();
  // The message is a prefix with the exit status, then " · ", then ffmpeg's own text. The file
  // name must occur after that separator.
  EXPECT_EQ(text.rfind("монтаж недели: exit status ", 0), 0u) << text;
  const auto dot = text.find(" · ");
  ASSERT_NE(dot, std::string::npos) << text;
  EXPECT_NE(text.find("bad.mp4", dot), std::string::npos) << text;
  // The first and last occurrence coincide only if the name appears once, so repeated output would
  // show here.
  EXPECT_EQ(text.find("bad.mp4"), text.rfind("bad.mp4")) << text;
  EXPECT_FALSE(fs::exists(out / "movie.mp4"));
}

#endif

// Lengths come from a function passed in, so the planning rules are tested without ffmpeg or
// files, on Windows too.
TEST(PlanWeek, OneReelPerMapFirstTheLimitsAndTheHits) {
  mix look;
  look.volume = 0.5;
  std::map<std::string, double> lengths;
  std::vector<std::string> asked;
  // Stands in for reading a reel's length. It records each question, which shows where planning
  // stops, and fails for names not in the map, like an unreadable reel.
  auto duration = [&](const std::string& f) -> result<double> {
    asked.push_back(f);
    auto it = lengths.find(f);
    if (it == lengths.end()) return failure("no duration");
    return it->second;
  };
  auto order = [](const timeline& t) {
    std::vector<std::string> o;
    for (const auto& c : t.cuts) o.push_back(c.file);
    return o;
  };
  // Three of one map ranked first, then three other maps; all 8 s.
  const std::vector<std::string> six = {"Nuke — a", "Nuke — b", "Nuke — c", "Inferno — d", "Mirage — e",
                                        "Anubis — f"};
  for (const auto& f : six) lengths[f] = 8;
  timeline t = planWeek(look, six, duration);
  // One reel per map goes first: a, d, e, f, then the remaining Nuke reels b and c. The movie
  // plays that choice backwards, so the top-ranked a comes last.
  EXPECT_EQ(order(t), (std::vector<std::string>{"Nuke — c", "Nuke — b", "Anubis — f", "Mirage — e",
                                                "Inferno — d", "Nuke — a"}));
  // 6 reels of 8 s are 48 s, times 60 frames.
  EXPECT_EQ(t.frames, 2880);
  EXPECT_EQ(t.volume, 0.5);

  // 25, 25, 20 and 10 s of four maps: the third does not fit, the fourth
  // makes exactly 60 s, and nothing after it is asked.
  lengths = {{"A — 1", 25}, {"B — 2", 25}, {"C — 3", 20}, {"D — 4", 10}, {"E — 5", 5}};
  // The first plan has already filled the list; without clearing, the count below would include
  // its questions.
  asked.clear();
  t = planWeek(look, {"A — 1", "B — 2", "C — 3", "D — 4", "E — 5"}, duration);
  // 25 + 25 = 50; C would make 70 and is skipped, while D makes exactly 60. A reel that does not
  // fit therefore does not end the search, but a full movie does.
  EXPECT_EQ(order(t), (std::vector<std::string>{"D — 4", "B — 2", "A — 1"}));
  EXPECT_EQ(t.frames, 3600);
  EXPECT_EQ(asked.size(), 4u);
  // Each hit is the cut's start plus 2.4 s: D starts at 0, B at 10, A at 10 + 25 = 35.
  EXPECT_EQ(t.hits, (std::vector<double>{2.4, 12.4, 37.4}));

  // Half of a short cut, 2.4 s of a long one; unreadable and sub-second
  // reels are left out.
  lengths = {{"X — 3s", 3}, {"Y — 8s", 8}, {"Z — short", 0.99}};
  t = planWeek(look, {"X — 3s", "W — unreadable", "Z — short", "Y — 8s"}, duration);
  EXPECT_EQ(order(t), (std::vector<std::string>{"Y — 8s", "X — 3s"}));
  // The offset is the smaller of 2.4 s and half the cut. Y gets 2.4; X starts at 8 and is 3 s
  // long, so 8 + 1.5 = 9.5.
  EXPECT_EQ(t.hits, (std::vector<double>{2.4, 9.5}));
  EXPECT_EQ(t.cuts[1].frames, 180);
  EXPECT_EQ(t.cuts[1].length, 3.0);
}

}  // namespace
