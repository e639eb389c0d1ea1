// The sample competitive match through the analysis: the one-shot command
// line's kill series, and the titles, scores and director modes of the
// profile player's highlights.
#include <demowriter/demowriter.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/match/demo.h"
#include "app/match/director.h"
#include "app/match/highlights.h"

namespace fs = std::filesystem;

namespace {

// The player whose highlights are looked for. The ids have to be those used in the sample
// scenario, as the expected rounds and titles below depend on them.
const std::string kPlayer = "76561198012345678";
const std::vector<std::string> kFriends = {"76561198023456789", "76561198034567890"};

// Writes and parses the sample match once and shares the result with all the tests of the suite.
// The tests treat the shared match as read-only; one that changed it would alter what the later
// ones see.
class CompetitiveSample : public ::testing::Test {
 protected:
  // The demo has to be on disk before parseDemo can open it, and match_ has to exist before it is
  // filled. A value returned by parseDemo is an error, so an empty result is the success case.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("demowriter-competitive-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    demo_ = dir_ / "competitive.dem";
    const auto s = demowriter::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                            "tools/demowriter/scenarios/competitive.json");
    demowriter::writeDemo(s, demo_);
    match_ = new orvane::match();
    auto st = orvane::parseDemo(demo_.string(), 0, *match_);
    ASSERT_FALSE(st.has_value());
  }
  // Runs after the last test of the suite. The fixture owns match_, and deleting it is harmless
  // even when setup stopped early and left it null.
  static void TearDownTestSuite() {
    delete match_;
    fs::remove_all(dir_);
  }
  // GoogleTest builds a new fixture object for each test, so whatever must survive from one test
  // to the next has to be static.
  static fs::path dir_, demo_;
  static orvane::match* match_;
};
fs::path CompetitiveSample::dir_, CompetitiveSample::demo_;
orvane::match* CompetitiveSample::match_ = nullptr;

TEST_F(CompetitiveSample, OneShotListsThePlayersKillSeries) {
  const fs::path out = dir_ / "out";
  // Runs the built program as a user would, through the shell, with its output discarded; the exit
  // status and the JSON file are what the test looks at. Paths are quoted because the shell splits
  // on spaces.
  const std::string cmd = std::string("'") + ORVANE_PROGRAM +
                          "' -format json -min 1 -top 0 -player " + kPlayer + " -out '" +
                          out.string() + "' '" + demo_.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out / "highlights.json");
  const auto j = nlohmann::json::parse(in);
  // Clips are filed by round, so the comparison does not depend on their order; the ranking is
  // checked separately at the end.
  std::map<int, size_t> killsByRound;
  for (const auto& c : j["clips"]) {
    EXPECT_EQ(c["player_id"], kPlayer);
    killsByRound[c["round"].get<int>()] = c["kills"].size();
  }
  // Round 10 is missing because the player has no kill clip there; the deaths test below finds
  // that round instead. Rounds with a single kill are listed too, as the command asks for a
  // minimum of 1.
  const std::map<int, size_t> want = {{1, 2}, {2, 5}, {3, 3}, {4, 4}, {5, 1},
                                      {6, 1}, {7, 1}, {8, 1}, {9, 1}, {11, 1}};
  EXPECT_EQ(killsByRound, want);
  // Ranked by kills first: the ace leads.
  EXPECT_EQ(j["clips"][0]["round"], 2);
}

TEST_F(CompetitiveSample, TitlesAndScoresOfTheBestMode) {
  // The list keeps the order in which direct returns the highlights, so comparing it checks the
  // ranking as well as the scores. The map ties each title to its round.
  std::vector<std::pair<std::string, double>> got;
  std::map<int, std::string> titles;
  for (const auto& o : orvane::direct(*match_, kPlayer, kFriends, orvane::directorMode::best)) {
    got.emplace_back(o.title, orvane::scoreOrvane(o));
    titles[o.round] = o.title;
  }
  // 2K: 2 kills 2 s apart; ACE: 5 kills over 12 s, 3 headshots; 1v3: 3 kills
  // over 7 s, 1 headshot; 4K: 4 kills over 12 s; single labelled kills.
  const std::vector<std::pair<std::string, double>> want = {{"ACE", 70 + 12 + 4 + 20},
                                                            {"1v3", 42 + 24 + 4 + 4},
                                                            {"4K", 56 + 3},
                                                            {"Knife", 36},
                                                            {"2K", 28 + 5},
                                                            {"No scope", 31},
                                                            {"Smoke", 30}};
  // The sums are 106, 74, 59, 36, 33, 31 and 30, from best to worst. For the multi-kill titles the
  // first term is 14 points a kill: 70 for five, 56 for four, 42 for three and 28 for two. The
  // single knife kill therefore ranks above the 2K, 36 to 33.
  EXPECT_EQ(got, want);
  const std::map<int, std::string> rounds = {{1, "2K"},    {2, "ACE"},      {3, "1v3"},  {4, "4K"},
                                             {5, "Knife"}, {6, "No scope"}, {7, "Smoke"}};
  EXPECT_EQ(titles, rounds);
}

TEST_F(CompetitiveSample, DeathsAndSquadModes) {
  std::map<int, std::string> deaths;
  for (const auto& o : orvane::direct(*match_, kPlayer, kFriends, orvane::directorMode::deaths)) {
    deaths[o.round] = o.title;
    // A fatal check, because the label test below reads kills[0] and must not do so on an empty
    // list.
    ASSERT_EQ(o.kills.size(), 1u);
    if (o.title == "DENIED") {
      EXPECT_EQ(o.kills[0].special, orvane::killLabel::instantTrade);
    }
  }
  const std::map<int, std::string> wantDeaths = {{10, "OUCH"}, {11, "DENIED"}};
  EXPECT_EQ(deaths, wantDeaths);

  std::set<int> squadRounds;
  for (const auto& o : orvane::direct(*match_, kPlayer, kFriends, orvane::directorMode::squad)) {
    squadRounds.insert(o.round);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the title begins with the prefix. Any other title gives npos.
    EXPECT_EQ(o.title.rfind("SQUAD ", 0), 0u);
    EXPECT_EQ(o.kills.size(), 2u);
  }
  // In both rounds the player's own clip has one kill, as the command-line test shows, while the
  // squad highlight holds two.
  EXPECT_EQ(squadRounds, (std::set<int>{8, 9}));
}

// A recording without round events: the rounds come from the game-rules
// entity alone, and every mode finds the same highlights.
TEST_F(CompetitiveSample, SameHighlightsWithoutRoundEvents) {
  auto s = demowriter::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                    "tools/demowriter/scenarios/competitive.json");
  s.roundEvents = false;
  const fs::path demo = dir_ / "no-round-events.dem";
  demowriter::writeDemo(s, demo);
  // A separate match, so the shared one stays as the reference to compare with.
  orvane::match m;
  ASSERT_FALSE(orvane::parseDemo(demo.string(), 0, m).has_value());
  // Round numbers are compared below, so both parses must first agree on how many rounds there
  // are.
  ASSERT_EQ(m.rounds.size(), match_->rounds.size());
  using orvane::directorMode;
  for (directorMode mode :
       {directorMode::best, directorMode::deaths, directorMode::squad, directorMode::pov}) {
    SCOPED_TRACE(orvane::modeName(mode));
    auto a = orvane::direct(m, kPlayer, kFriends, mode);
    auto b = orvane::direct(*match_, kPlayer, kFriends, mode);
    // The loop indexes both lists with one counter, so a difference in length has to stop the test
    // here. Going index by index also requires the same ranking.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].title, b[i].title);
      EXPECT_EQ(a[i].round, b[i].round);
      EXPECT_EQ(orvane::scoreOrvane(a[i]), orvane::scoreOrvane(b[i]));
    }
  }
}

}  // namespace
