// Statistics files of hand-built and real matches, months read back with
// percentiles. The local zone is pinned to UTC+3 without daylight saving.
#include "app/match/director_stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <iterator>

#include "app/base/json_writer.h"
#include "app/base/files.h"
#include "app/store/release.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const std::string me = "76561197966986733";
const std::string foe = "76561197960265730";

// Gives each test its own data folder and a fixed time zone, so tests never see each other's files
// and month limits don't depend on the machine.
class Stats : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // A POSIX zone string states what must be added to local time to reach UTC, so -3 means three
    // hours ahead of UTC. The C runtime keeps its own copy of the zone, so _tzset has to follow
    // the change.
    _putenv_s("TZ", "MSK-3");
    _tzset();
#else
    // The last argument overwrites a TZ that is already set. The tzset call after it applies the
    // new zone at once, which matters for functions such as localtime_r that needn't reread the
    // variable.
    setenv("TZ", "MSK-3", 1);
    tzset();
#endif
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The Cyrillic part of the name sends a non-ASCII path through every save and read. The test
    // name and the clock count keep repeated or parallel runs apart.
    data =
        fs::temp_directory_path() /
        pathFromUTF8("orvane-статистика-" + std::string(info->name()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(data);
    fs::create_directories(data);
  }
  void TearDown() override { fs::remove_all(data); }

  // Expected place of a player's files under the root that saveStats and readStats receive.
  // putGame writes here directly, so a changed layout has to be changed here as well.
  fs::path folder() const { return data / "stats" / me; }
  std::string root() const { return pathToUTF8(data); }
  // Returns every entry in no particular order, whatever its extension. The existence check comes
  // first because directory_iterator throws on a missing folder, and a refused save may leave
  // none.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    if (fs::exists(folder()))
      for (auto& e : fs::directory_iterator(folder())) out.push_back(e.path());
    return out;
  }
  // A game file as saveStats would leave it.
  void putGame(const std::string& name, int64_t played,
               std::vector<std::pair<int, double>> highlights, int64_t kills = 0) {
    // Skips saveStats, so a test can pick date, score and kills without building a match that
    // yields them. Fields not set here keep their defaults.
    gameStats g;
    g.played = played;
    g.kills = kills;
    for (auto [round, score] : highlights) {
      rankedOrvane r;
      r.key = name;
      r.map = "Nuke";
      r.round = round;
      r.title = "2K";
      r.played = played;
      r.score = score;
      g.highlights.push_back(r);
    }
    // The trailing newline matches what saveStats writes. The stream is a temporary that closes at
    // the end of its statement, so the file is complete before a test reads it.
    jsonWriter w;
    writeJSON(w, g);
    fs::create_directories(folder());
    std::ofstream(folder() / (name + ".json"), std::ios::binary) << w.str() << "\n";
  }

  fs::path data;
};

// Unix seconds of a local (UTC+3) date and time.
int64_t local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  // mktime reads the fields in the process zone. The result is UTC+3 only after SetUp has run, so
  // call this from a test body and not from a static initializer.
  return static_cast<int64_t>(std::mktime(&tm));
}

// Zero gives the same value as statsTime{}, which stands for an unset time in these tests, so pass
// a real date here.
statsTime at(int64_t unix) { return statsTime(std::chrono::seconds(unix)); }

std::string slurp(const fs::path& p) {
  // Binary mode keeps line ends as they are on Windows, because one test compares the whole file
  // byte for byte.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

kill hit(int tick, const std::string& killer, const std::string& target, bool headshot = false,
         killLabel special = killLabel::none) {
  kill k;
  k.tick = DemoTick{tick};
  k.killer = killer;
  k.target = target;
  k.name = killer == me ? "Partridge" : "Ferris";
  k.victim = target == me ? "Partridge" : "Ferris";
  // The slots are fixed by role, not by person: the killer gets 1 and the victim 2. Both are
  // nonzero.
  k.slot = 1;
  k.victimSlot = 2;
  k.team = killer == me ? teamT : teamCT;
  k.headshot = headshot;
  k.special = special;
  return k;
}

match matchWith(std::vector<std::vector<kill>> rounds) {
  match m;
  m.map = "de_nuke";
  m.rate = 64;
  int start = 0;
  // Rounds lie back to back, each 6400 ticks or 100 s long, so kill ticks must be chosen to fit:
  // round 1 covers 0 to 6400, and a kill at tick 8000 belongs to round 2. An empty list gives a
  // match that ends at tick 0.
  for (auto& kills : rounds) {
    round r;
    r.number = static_cast<int>(m.rounds.size()) + 1;
    r.start = DemoTick{start};
    r.end = DemoTick{start + 6400};
    r.kills = kills;
    start = r.end.value;
    m.rounds.push_back(r);
  }
  m.end = DemoTick{start};
  return m;
}

TEST_F(Stats, SavedFileHoldsTheGame) {
  // Round 1: a knife kill (36 points); round 2: two headshots 1 s apart
  // (28 + 8 + 8 = 44); the player dies twice. Highlights keep the order of
  // the kill series: more kills first.
  match m = matchWith({{hit(1000, me, foe, false, killLabel::knife), hit(2000, foe, me)},
                       {hit(8000, me, foe, true), hit(8064, me, foe, true)}});
  // The kill list shows the player dying once, while this table says twice. The saved file must
  // hold 2, so the table wins over the kill list when it is present.
  m.deaths = {{me, 2}, {foe, 3}};
  const fs::path demo = data / "match.dem";
  std::ofstream(demo) << "x";
  const int64_t played = local(2026, 12, 3, 21, 30);
  ASSERT_FALSE(saveStats(root(), me, pathToUTF8(demo), at(played), m));

  auto list = files();
  ASSERT_EQ(list.size(), 1u);
  // The file name without its extension is also the key stored in each highlight, which is why the
  // expected text below is built from it.
  const std::string key = list[0].stem().string();
  EXPECT_EQ(key.size(), 8u);
  const std::string p = std::to_string(played);
  // Comparing the whole text fixes field names, their order and the final newline. A single game's
  // file leaves month empty, matches at 0 and percentile null; readStats works these out later
  // from all the files.
  EXPECT_EQ(slurp(list[0]),
            "{\"played\":" + p +
                ",\"month\":\"\",\"matches\":0,\"kills\":3,\"headshots\":2,\"deaths\":2,\"aces\":0,"
                "\"clutches\":0,\"highlights\":[{\"key\":\"" +
                key + "\",\"map\":\"Nuke\",\"round\":2,\"title\":\"2K\",\"played\":" + p +
                ",\"score\":44,\"percentile\":null,\"compared\":0},{\"key\":\"" + key +
                "\",\"map\":\"Nuke\",\"round\":1,\"title\":\"Knife\",\"played\":" + p +
                ",\"score\":36,\"percentile\":null,\"compared\":0}]}\n");
#ifndef _WIN32
  // Equality, not a bit test: a missing owner bit fails as surely as an extra one for group or
  // others.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  // Saving again replaces the file; the month reads it back ranked.
  ASSERT_FALSE(saveStats(root(), me, pathToUTF8(demo), at(played), m));
  // The same demo path gives the same key and so the same file name. Saving a demo twice therefore
  // can't count its game twice in the month.
  EXPECT_EQ(files().size(), 1u);
  playerStats s;
  ASSERT_FALSE(readStats(root(), me, at(played), s));
  EXPECT_EQ(s.month, "2026-12");
  EXPECT_EQ(s.matches, 1);
  EXPECT_EQ(s.kills, 3);
  EXPECT_EQ(s.headshots, 2);
  EXPECT_EQ(s.deaths, 2);
  ASSERT_EQ(s.highlights.size(), 2u);
  EXPECT_EQ(s.highlights[0].score, 44);
  EXPECT_EQ(s.highlights[1].title, "Knife");
  // Two highlights of one game never count each other.
  EXPECT_EQ(s.highlights[0].compared, 0);
  // With nothing to compare against, the percentile is absent. That differs from 0, which would
  // mean that no earlier highlight scored lower.
  EXPECT_FALSE(s.highlights[0].percentile);

  // An unknown time stands for the demo file's modification time.
  ASSERT_FALSE(saveStats(root(), me, pathToUTF8(demo), statsTime{}, m));
  // The epoch of file_clock is up to the implementation, so the time is converted to the system
  // clock before it is compared with Unix seconds.
  const auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(demo));
  // The comma after the number makes the match cover the whole value and not just its first
  // digits.
  EXPECT_NE(slurp(files()[0])
                .find("{\"played\":" +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch())
                              .count()) +
                      ","),
            std::string::npos);
}

TEST_F(Stats, TakingPart) {
  const fs::path demo = data / "match.dem";
  std::ofstream(demo) << "x";
  const statsTime when = at(local(2026, 12, 3));
  struct Case {
    const char* name;
    match m;
    bool recorded;
    int deaths, kills;
  };
  // The player appears in no kill here. Being listed in the round's team table is enough to have
  // taken part, and the game is saved with zero counts.
  match listed = matchWith({{hit(1000, foe, foe)}});
  listed.rounds[0].teams = std::map<std::string, int>{{me, teamT}};
  // Without a death table the deaths are counted from the kill list, which gives 2.
  match killedOnly =
      matchWith({{hit(1000, foe, me), hit(1200, foe, me)}});  // no death counts at all
  // Once a death table exists, it decides. The kill list still shows the player being killed, but
  // the table doesn't name him, so the save is refused.
  match countsElsewhere = matchWith({{hit(1000, foe, me)}});
  countsElsewhere.deaths = {{foe, 1}};  // counts present, but not for the player
  match absent = matchWith({{hit(1000, foe, foe)}});
  absent.deaths = {{foe, 1}};
  // No rounds at all: an entry in the death table alone proves that the player took part.
  match died = matchWith({});
  died.deaths = {{me, 4}};
  Case cases[] = {
      {"on a team, no kill, no death", listed, true, 0, 0},
      {"only killed, no death counts", killedOnly, true, 2, 0},
      {"death counts without the player", countsElsewhere, false, 0, 0},
      {"not in the match", absent, false, 0, 0},
      {"death counted", died, true, 4, 0},
  };
  for (auto& tc : cases) {
    // All cases share one demo and so one file name. Without this cleanup a refused save would
    // find the file of the case before it, and the check for an empty folder would fail.
    fs::remove_all(data / "stats");
    auto err = saveStats(root(), me, pathToUTF8(demo), when, tc.m);
    if (!tc.recorded) {
      ASSERT_TRUE(err) << tc.name;
      EXPECT_TRUE(err->is(errNotInMatch)) << tc.name;
      EXPECT_EQ(err->what(), "игрок не участвовал в матче");
      EXPECT_TRUE(files().empty()) << tc.name;
      continue;
    }
    // The message after << is evaluated only when the assertion fails, so err is set whenever
    // what() is called.
    ASSERT_FALSE(err) << tc.name << ": " << err->what();
    playerStats s;
    ASSERT_FALSE(readStats(root(), me, when, s));
    EXPECT_EQ(s.matches, 1) << tc.name;
    EXPECT_EQ(s.deaths, tc.deaths) << tc.name;
    EXPECT_EQ(s.kills, tc.kills) << tc.name;
    EXPECT_TRUE(s.highlights.empty()) << tc.name;
    // A game file writes an empty highlight list as null, while the month summary writes it as [].
    // Both forms are fixed by tests.
    EXPECT_NE(slurp(files()[0]).find("\"highlights\":null}"), std::string::npos) << tc.name;
  }

  // An empty id, the SteamID64 whose account number is zero, and a bot's id. The exact message
  // shows that the id was turned down and not the player's absence from the match.
  for (const char* bad : {"", "76561197960265728", "bot-3"}) {
    auto err = saveStats(root(), bad, pathToUTF8(demo), when, died);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err->what(), "нужен SteamID64 игрока для статистики");
  }
}

TEST_F(Stats, PercentilesAgainstEarlierGames) {
  // Worked example: the 60 of 1 December is compared with 40, 60 and 80 from earlier games. Only
  // 40 is lower, as an equal score doesn't count, so the percentile is 1 of 3, or 33. The 100 of 9
  // December beats 40, 60, 80 and 60, so it gets 100 with 4 compared.
  putGame("aaaa0001", local(2026, 10, 5), {{1, 40}});
  putGame("aaaa0002", local(2026, 11, 7), {{3, 60}, {4, 80}});
  putGame("aaaa0003", local(2026, 12, 1), {{2, 60}}, 5);   // 60 after 40, 60, 80
  putGame("aaaa0004", local(2026, 12, 9), {{1, 100}}, 2);  // 100 after all four
  putGame("aaaa0005", local(2027, 1, 2), {{1, 10}}, 7);    // a later game counts for nothing here

  playerStats s;
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 12, 15)), s));
  EXPECT_EQ(s.month, "2026-12");
  // Only the two December games add to the totals: 5 + 2 = 7 kills. Earlier months serve the
  // comparison alone.
  EXPECT_EQ(s.matches, 2);
  EXPECT_EQ(s.kills, 7);
  ASSERT_EQ(s.highlights.size(), 2u);
  EXPECT_EQ(s.highlights[0].score, 100);
  EXPECT_EQ(s.highlights[0].compared, 4);
  EXPECT_EQ(s.highlights[0].percentile, 100);
  EXPECT_EQ(s.highlights[1].score, 60);
  EXPECT_EQ(s.highlights[1].compared, 3);
  EXPECT_EQ(s.highlights[1].percentile, 33);

  // The first highlight ever.
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 10, 31, 23, 59, 59)), s));
  EXPECT_EQ(s.month, "2026-10");
  ASSERT_EQ(s.highlights.size(), 1u);
  EXPECT_EQ(s.highlights[0].compared, 0);
  EXPECT_FALSE(s.highlights[0].percentile);

  // A month without games.
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 9, 1)), s));
  EXPECT_EQ(s.month, "2026-09");
  // The same s was filled by the reads above, so zeros here also show that readStats replaces old
  // contents instead of adding to them.
  EXPECT_EQ(s.matches, 0);
  EXPECT_TRUE(s.highlights.empty());
  jsonWriter w;
  writeJSON(w, s);
  EXPECT_EQ(
      w.str(),
      "{\"month\":\"2026-09\",\"matches\":0,\"kills\":0,\"headshots\":0,\"deaths\":0,\"aces\":0,"
      "\"clutches\":0,\"highlights\":[]}");
}

TEST_F(Stats, MonthBoundsFollowTheLocalZone) {
  // The kill counts 1, 2 and 4 make every possible sum distinct, so a wrong total names the game
  // that slipped in: 3 would mean that November's last second was counted, 5 January's first.
  putGame("bbbb0001", local(2026, 12, 1, 0, 0, 0), {}, 1);      // first second of December
  putGame("bbbb0002", local(2026, 11, 30, 23, 59, 59), {}, 2);  // last second of November
  putGame("bbbb0003", local(2027, 1, 1, 0, 0, 0), {}, 4);       // first second of January
  playerStats s;
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 12, 31, 23, 59, 59)), s));
  EXPECT_EQ(s.month, "2026-12");
  EXPECT_EQ(s.kills, 1);
  // In UTC the first game still belongs to November: 2026-11-30 21:00.
  EXPECT_EQ(local(2026, 12, 1), 1796072400);
}

TEST_F(Stats, EqualScoresRankLaterGameThenLowerRound) {
  // Round 7 is stored before round 3, and the later games are written after this one, so the
  // expected order has to come from sorting and not from the files.
  putGame("cccc0002", local(2026, 12, 2), {{7, 50}, {3, 50}});
  putGame("cccc0001", local(2026, 12, 9), {{9, 50}});
  putGame("cccc0003", local(2026, 12, 9), {{9, 50}});
  playerStats s;
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 12, 20)), s));
  ASSERT_EQ(s.highlights.size(), 4u);
  // Both games of 9 December have the same score, time and round. The lower key decides, which
  // keeps the order independent of how the folder is listed.
  EXPECT_EQ(s.highlights[0].key, "cccc0001");
  EXPECT_EQ(s.highlights[1].key, "cccc0003");
  EXPECT_EQ(s.highlights[2].round, 3);
  EXPECT_EQ(s.highlights[3].round, 7);

  // Two highlights that differ in nothing but the key, to reach the last step of the comparison.
  rankedOrvane a, b;
  a.score = b.score = 1;
  // The result is three-way: negative when the first argument ranks higher, zero when neither
  // does. Swapping the arguments must flip the sign, or sorting would not be consistent.
  EXPECT_EQ(rankHigher(a, b), 0);
  b.key = "x";
  EXPECT_LT(rankHigher(a, b), 0);
  EXPECT_GT(rankHigher(b, a), 0);
}

// Counts are 64-bit and their sums stop at the largest one.
TEST_F(Stats, WideCountsAddWithoutOverflow) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  // Each count is the largest signed 32-bit number. Their sum, 4294967294, doesn't fit that type,
  // so a narrower total would show up here.
  putGame("dddd0001", local(2026, 12, 2), {}, 2147483647);
  putGame("dddd0002", local(2026, 12, 3), {}, 2147483647);
  playerStats s;
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 12, 20)), s));
  EXPECT_EQ(s.kills, 4294967294);
  // Adding this to the sum above would pass the 64-bit limit. The total stays at the largest
  // value, and the game still counts as the third match.
  putGame("dddd0003", local(2026, 12, 4), {}, most);
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 12, 20)), s));
  EXPECT_EQ(s.kills, most);
  EXPECT_EQ(s.matches, 3);
}

TEST_F(Stats, FolderContents) {
  putGame("dddd0001", local(2026, 12, 2), {{1, 50}}, 3);
  // A directory with a matching extension must be skipped, not opened as a game.
  fs::create_directories(folder() / "sub.json");
  std::ofstream(folder() / ".settings-123456.json") << "{\"played\":";  // a write in progress
  // The extension is matched with its case, so this file isn't read. Its contents aren't JSON, and
  // opening it would fail the month.
  std::ofstream(folder() / "old.JSON") << "garbage";
  std::ofstream(folder() / "notes.txt") << "garbage";
#ifndef _WIN32
  // A link to a game is no second game.
  fs::create_symlink(folder() / "dddd0001.json", folder() / "again.json");
#endif
  playerStats s;
  ASSERT_FALSE(readStats(root(), me, at(local(2026, 12, 20)), s));
  // Following the link as well would give 6 kills in 2 matches.
  EXPECT_EQ(s.kills, 3);
  EXPECT_EQ(s.matches, 1);

  // A damaged file fails the whole month, whatever its date.
  std::ofstream(folder() / "eeee0001.json") << "{\"played\":\"soon\"}";
  // Here the JSON is well formed but played has the wrong type. The next write truncates the same
  // file and leaves broken syntax; both have to be reported.
  auto err = readStats(root(), me, at(local(2026, 12, 20)), s);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->what().empty());
  std::ofstream(folder() / "eeee0001.json") << "{\"played\":";
  EXPECT_TRUE(readStats(root(), me, at(local(2026, 12, 20)), s));

  // No folder yet, an empty player, a bad one.
  ASSERT_FALSE(readStats(pathToUTF8(data / "nowhere"), me, at(local(2026, 12, 20)), s));
  EXPECT_EQ(s.month, "2026-12");
  EXPECT_EQ(s.matches, 0);
  // The damaged file is still in the player's folder, so success shows that an empty id reads none
  // of it and yields an empty month.
  ASSERT_FALSE(readStats(root(), "", at(local(2026, 12, 20)), s));
  EXPECT_EQ(s.matches, 0);
  err = readStats(root(), "123", at(local(2026, 12, 20)), s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->what(), "неверный SteamID64 игрока");
  EXPECT_EQ(s.month, "2026-12");

  // Zero stands for now.
  ASSERT_FALSE(readStats(root(), "", statsTime{}, s));
  const std::time_t now = std::time(nullptr);
  // Four digits, a dash, two digits and the final zero fill exactly 8 bytes. localtime uses the
  // pinned zone, as the month label must.
  char label[8];
  std::strftime(label, sizeof label, "%Y-%m", std::localtime(&now));
  EXPECT_EQ(s.month, label);
}

TEST_F(Stats, RealDemo) {
  // 14090: a bot kills Partridge, the one human player; the player never kills.
  const fs::path demo = fs::path(ORVANE_DEMOS_DIR) / "14090.dem";
  match m;
  auto parsed = parseDemo(pathToUTF8(demo), 0, m);
  ASSERT_FALSE(parsed) << parsed->what();
  const statsTime when = at(local(2026, 12, 3, 20));
  ASSERT_FALSE(saveStats(root(), me, pathToUTF8(demo), when, m));
  // The name comes from reelKey applied to the same path text that saveStats was given.
  EXPECT_TRUE(fs::is_regular_file(folder() / (reelKey(pathToUTF8(demo)) + ".json")));
  playerStats s;
  ASSERT_FALSE(readStats(root(), me, when, s));
  EXPECT_EQ(s.matches, 1);
  EXPECT_EQ(s.deaths, 1);
  EXPECT_EQ(s.kills, 0);
  EXPECT_TRUE(s.highlights.empty());

  // A player who was not on the server.
  const std::string stranger = "76561197960265729";
  // The stranger's id is well formed, so it passes the id check and fails only because the demo
  // doesn't contain him. Not even a folder may be left behind.
  auto err = saveStats(root(), stranger, pathToUTF8(demo), when, m);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(errNotInMatch));
  EXPECT_FALSE(fs::exists(data / "stats" / stranger));
}

}  // namespace
}  // namespace orvane
