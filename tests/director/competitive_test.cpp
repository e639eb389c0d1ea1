// The scripted 24-round competitive match: its known highlights come back in
// every director mode, its statistics are saved and read back, and the takes
// of its best highlights become a playback plan that passes the check.
#include <gtest/gtest.h>

#include <demowriter/demowriter.h>

#include <filesystem>
#include <map>

#include "app/match/demo.h"
#include "app/match/director.h"
#include "app/match/director_stats.h"
#include "app/capture/playback.h"
#include "app/base/files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The point of view that the tests hand to direct(): one player and two friends, as SteamID64
// text. The scores, rounds and totals expected below hold only for these ids.
const std::string me = "76561198012345678";  // "Orvane"
const std::vector<std::string> friends = {"76561198023456789", "76561198034567890"};

// Writes the scripted demo and parses it once for the whole suite, since the tests only differ in
// what they ask of the parsed match. They share *m, so a change that one test makes to it reaches
// the tests that run later.
class Competitive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The clock's tick count in the name keeps runs on one machine from sharing a folder, which
    // matters because the teardown removes the whole tree.
    dir =
        new fs::path(fs::temp_directory_path() /
                     ("orvane-competitive-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())));
    fs::create_directories(*dir);
    demo = new fs::path(*dir / "competitive.dem");
    demowriter::writeDemo(demowriter::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                                   "tools/demowriter/scenarios/competitive.json"),
                          *demo);
    m = new match;
    auto err = parseDemo(demo->string(), 0, *m);
    // A parse error is kept as text here and reported by SetUp, so each test fails with the reason
    // instead of working on a half-filled match.
    if (err) parsed = new std::string(err->what());
  }
  static void TearDownTestSuite() {
    // The removal reads *dir, so it comes before the delete.
    fs::remove_all(*dir);
    delete dir;
    delete demo;
    delete m;
    delete parsed;
  }
  // Null means that the parse succeeded. The message after << is evaluated only when the assertion
  // fails, so the null pointer is not dereferenced.
  void SetUp() override { ASSERT_EQ(parsed, nullptr) << *parsed; }

  // Round -> title of the mode's highlights, in ranked order.
  static std::vector<std::pair<int, std::string>> titles(directorMode mode) {
    std::vector<std::pair<int, std::string>> out;
    // Keeps the order that direct() returns, so comparing the list also checks the ranking.
    for (const orvane& o : direct(*m, me, friends, mode)) out.emplace_back(o.round, o.title);
    return out;
  }

  static fs::path* dir;
  static fs::path* demo;
  static match* m;
  static std::string* parsed;
};
fs::path* Competitive::dir;
fs::path* Competitive::demo;
match* Competitive::m;
// Static storage starts as null, and SetUp relies on that: nothing assigns this pointer unless the
// parse fails.
std::string* Competitive::parsed;

TEST_F(Competitive, HighlightsOfEveryMode) {
  // Ranked by score: the knife kill (36) outranks the 2K over 2 s (33).
  using list = std::vector<std::pair<int, std::string>>;
  // The whole vector is compared, so an extra highlight, a missing one or a swapped pair fails.
  // Round 5 therefore has to stand before round 1.
  EXPECT_EQ(titles(directorMode::best), (list{{2, "ACE"},
                                              {3, "1v3"},
                                              {4, "4K"},
                                              {5, "Knife"},
                                              {1, "2K"},
                                              {6, "No scope"},
                                              {7, "Smoke"}}));
  EXPECT_EQ(titles(directorMode::deaths), (list{{10, "OUCH"}, {11, "DENIED"}}));
  // The title is taken from the result because only its start is fixed here: both rounds must
  // share it, and rfind with position 0 matches only a text that begins with "SQUAD ". On an empty
  // result at(0) throws, which fails the test.
  const std::string squadTitle = direct(*m, me, friends, directorMode::squad).at(0).title;
  EXPECT_EQ(titles(directorMode::squad), (list{{8, squadTitle}, {9, squadTitle}}));
  EXPECT_EQ(squadTitle.rfind("SQUAD ", 0), 0u);
  auto pov = titles(directorMode::pov);
  EXPECT_EQ(pov.size(), 10u);  // every round in which the player killed
  for (auto& [round, title] : pov) EXPECT_EQ(title, "POV") << round;

  // The instant trade is filmed from the opponent, with its label.
  auto deaths = direct(*m, me, friends, directorMode::deaths);
  // Guards the indexing below. Element 1 is the round 11 highlight, "DENIED" in the list above.
  ASSERT_EQ(deaths.size(), 2u);
  EXPECT_NE(deaths[1].id, me);
  EXPECT_EQ(deaths[1].kills.at(0).special, killLabel::instantTrade);
  EXPECT_EQ(shotOverlay(shots(*m, directorMode::deaths, deaths[1]), deaths[1]).kills.at(0).caption,
            "Instant trade");
}

TEST_F(Competitive, StatisticsSavedAndReadBack) {
  const std::string data = pathToUTF8(*dir / "data");
  // One fixed time is used for the save and the read, so the test's input does not depend on the
  // day it runs.
  const auto played = statsTime(std::chrono::seconds(1796322600));
  // The returned value tests true when it holds an error, so ASSERT_FALSE demands success here and
  // in the read below.
  ASSERT_FALSE(saveStats(data, me, pathToUTF8(*demo), played, *m));
  playerStats s;
  ASSERT_FALSE(readStats(data, me, played, s));
  EXPECT_EQ(s.matches, 1);
  EXPECT_EQ(s.kills, 20);
  EXPECT_EQ(s.headshots, 5);
  EXPECT_EQ(s.deaths, 7);  // the warm-up death does not count
  EXPECT_EQ(s.aces, 1);
  EXPECT_EQ(s.clutches, 1);
  // The same number as in the list of the best mode above, again with the ace first.
  ASSERT_EQ(s.highlights.size(), 7u);
  EXPECT_EQ(s.highlights[0].title, "ACE");
  EXPECT_EQ(s.highlights[0].map, "Mirage");
  for (const rankedOrvane& h : s.highlights) EXPECT_EQ(h.compared, 0);
}

TEST_F(Competitive, TakesOfTheBestHighlightsBecomeACheckedPlan) {
  std::vector<clip> takes;
  // The vector returned by shots() lives until its loop ends, so its clips can be moved out
  // instead of copied.
  for (const orvane& o : direct(*m, me, friends, directorMode::best))
    for (clip& c : shots(*m, directorMode::best, o)) takes.push_back(std::move(c));
  for (directorMode mode : {directorMode::pov, directorMode::squad})
    for (const orvane& o : direct(*m, me, friends, mode))
      for (clip& c : shots(*m, mode, o)) takes.push_back(std::move(c));
  // Runs on the full list before the plan is built, so the plan and its check work on the same
  // prepared takes.
  ASSERT_FALSE(prepareCS2(*m, takes));
  auto plan = matchPlan(takes, 2, true);
  ASSERT_TRUE(plan) << plan.error().what();
  // The check gets the same takes and the same 2 as matchPlan; with other values it would judge
  // the plan against a different request.
  EXPECT_FALSE(checkCameraFrom(*plan, takes, 2));
}

}  // namespace
}  // namespace orvane
