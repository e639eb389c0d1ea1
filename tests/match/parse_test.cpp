// parseDemo on demos written by the project's demo writer: what the reader's
// events become in the match model.

#include <demowriter/demowriter.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "app/match/demo.h"
#include "app/match/highlights.h"

namespace fs = std::filesystem;
namespace dw = demowriter;
namespace o = orvane;

namespace {

// Players are given by the names in the scenario's list; an empty killer stands for a death caused
// by the world.
dw::Kill kill(int tick, const char* killer, const char* victim, const char* weapon = "ak47") {
  dw::Kill k;
  k.tick = tick;
  k.killer = killer;
  k.victim = victim;
  k.weapon = weapon;
  return k;
}

// Two against two and a bot; a warm-up, two rounds.
dw::Scenario scenario(bool roundEvents) {
  // Each round has three kills, one of which must not be credited to anyone, so the tests can tell
  // deaths from kills. With roundEvents false the same play is written without round events, and
  // the reader has to find the rounds from the game-rules entity.
  dw::Scenario s;
  s.map = "de_nuke";
  s.roundEvents = roundEvents;
  s.halftimeAfter = 0;
  s.fullPacketSeconds = 20;  // four sections for the reader to read side by side
  s.players = {{"Orvane", 76561198012345678ull, false, 2, {}},
               {"Kestrel", 76561198023456789ull, false, 2, {}},
               {"Halden", 76561198067890123ull, false, 3, {}},
               {"Ibex", 0, true, 3, {}}};
  s.warmupEnd = 640;
  // Lies before the end of warm-up at 640, so neither the kill nor Halden's death may be counted.
  s.warmupKills = {kill(300, "Orvane", "Halden")};
  dw::Round r1;
  r1.start = 700;
  r1.freezeEnd = 900;
  r1.end = 3000;
  r1.winner = 2;
  dw::Kill wall = kill(1200, "Orvane", "Halden");
  wall.headshot = true;
  wall.penetrated = 1;
  // Orvane falls to his own teammate at 1500. With Halden dead since 1200, this leaves Kestrel
  // alone against Ibex for the kill at 2000.
  r1.kills = {wall, kill(1500, "Kestrel", "Orvane"), kill(2000, "Kestrel", "Ibex", "knife")};
  dw::Round r2;
  r2.start = 3100;
  r2.freezeEnd = 3300;
  r2.end = 5000;
  r2.winner = 3;
  dw::Kill noScope = kill(3500, "Orvane", "Halden", "awp");
  noScope.noScope = true;
  r2.kills = {noScope, kill(3900, "Ibex", "Orvane"), kill(4100, "", "Kestrel")};
  s.rounds = {r1, r2};
  return s;
}

// Writes both demos once for the whole suite, and the tests only read them. The process id in the
// folder's name keeps test processes that run at the same time from deleting each other's files.
class ParseDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("orvane-match-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (bool events : {true, false}) {
      dw::Scenario s = scenario(events);
      // The scenario is checked before it is written, so a mistake in it shows up here and not as
      // a puzzling failure in the reader's tests.
      dw::validate(s);
      dw::writeDemo(s, demo(events));
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  static std::string demo(bool events) {
    return (dir / (events ? "events.dem" : "rules.dem")).string();
  }
  static fs::path dir;
};
fs::path ParseDemo::dir;

}  // namespace

// Both files hold the same play, so one set of expectations must fit whether the rounds come from
// events or from the game-rules entity.
TEST_F(ParseDemo, RoundsKillsAndDeaths) {
  for (bool events : {true, false}) {
    SCOPED_TRACE(events ? "round events" : "game-rules entity");
    o::match m;
    // A frame rate of 0 asks for no samples, hence the empty frames below. The result holds a
    // value only on failure, so false means success.
    auto st = o::parseDemo(demo(events), 0, m);
    ASSERT_FALSE(st) << st->what();
    EXPECT_EQ(m.map, "de_nuke");
    EXPECT_EQ(m.rate, 64);
    EXPECT_FALSE(m.localPOV);
    EXPECT_TRUE(m.frames.empty());
    EXPECT_GT(m.end.value, 5000);

    ASSERT_EQ(m.rounds.size(), 2u);
    const o::round& r1 = m.rounds[0];
    EXPECT_EQ(r1.number, 1);
    EXPECT_EQ(r1.start.value, 700);
    EXPECT_EQ(r1.live.value, 900);
    EXPECT_EQ(r1.decided.value, 3000);
    EXPECT_EQ(r1.winner, 2);
    // A round lasts until the next one starts, not until it is decided: round 1 is won at 3000 but
    // ends at 3100.
    EXPECT_EQ(r1.end.value, 3100);
    ASSERT_TRUE(r1.teams.has_value());
    // People are keyed by their Steam ID. A bot has none and gets "bot-" with its place in the
    // player list counted from 0, so Ibex, the fourth, is bot-3.
    EXPECT_EQ(*r1.teams, (std::map<std::string, int>{{"76561198012345678", 2},
                                                     {"76561198023456789", 2},
                                                     {"76561198067890123", 3},
                                                     {"bot-3", 3}}));
    const o::round& r2 = m.rounds[1];
    EXPECT_EQ(r2.number, 2);
    EXPECT_EQ(r2.start.value, 3100);
    EXPECT_EQ(r2.winner, 3);
    // With no round after it, the last round runs to the end of the demo.
    EXPECT_EQ(r2.end, m.end);

    // The team kill and the world's kill count as deaths only; warm-up not at all.
    ASSERT_EQ(r1.kills.size(), 2u);
    ASSERT_EQ(r2.kills.size(), 2u);
    const o::kill& wall = r1.kills[0];
    EXPECT_EQ(wall.tick.value, 1200);
    EXPECT_EQ(wall.killer, "76561198012345678");
    EXPECT_EQ(wall.target, "76561198067890123");
    EXPECT_EQ(wall.name, "Orvane");
    EXPECT_EQ(wall.victim, "Halden");
    // Slots count from 1, unlike the numbers in bot keys: Orvane is first in the list and has slot
    // 1, Halden is third and has slot 3.
    EXPECT_EQ(wall.slot, 1);
    EXPECT_EQ(wall.victimSlot, 3);
    EXPECT_EQ(wall.team, 2);
    EXPECT_TRUE(wall.headshot);
    EXPECT_EQ(wall.special, orvane::killLabel::wallbang);
    EXPECT_EQ(wall.aloneAgainst, 0);  // Kestrel is alive
    EXPECT_FALSE(wall.posthumous);
    EXPECT_EQ(r1.kills[1].special, orvane::killLabel::knife);
    EXPECT_EQ(r1.kills[1].name, "Kestrel");
    EXPECT_EQ(r1.kills[1].aloneAgainst, 1);  // Orvane is dead by then
    EXPECT_EQ(r2.kills[0].special, orvane::killLabel::noScope);
    EXPECT_EQ(r2.kills[1].killer, "bot-3");
    // All six deaths of the two rounds are here, including the two without a credited kill.
    // Orvane's two are the team kill at 1500 and Ibex's kill at 3900. Halden would have three if
    // warm-up counted.
    EXPECT_EQ(m.deaths, (std::map<std::string, int>{{"76561198012345678", 2},
                                                    {"76561198023456789", 1},
                                                    {"76561198067890123", 2},
                                                    {"bot-3", 1}}));
  }
}

// Checks the spacing of the frames, what each sample holds, and that a kill's own tick is among
// the frames.
TEST_F(ParseDemo, SamplesEveryStepAndEveryKill) {
  for (int fps : {16, 32}) {
    SCOPED_TRACE(fps);
    o::match m;
    auto st = o::parseDemo(demo(true), fps, m);
    ASSERT_FALSE(st) << st->what();
    ASSERT_FALSE(m.frames.empty());
    std::set<int> ticks;
    // At 64 ticks a second, 16 frames a second give a step of 4 ticks and 32 give a step of 2.
    const int step = 64 / fps;
    for (size_t i = 0; i < m.frames.size(); ++i) {
      const o::frame& f = m.frames[i];
      ticks.insert(f.tick.value);
      EXPECT_GE(f.tick.value, 640);  // nothing sampled in warm-up
      if (i > 0) {
        // Strictly rising ticks mean that a kill on a regular sampling tick doesn't produce a
        // second frame. The gap may be shorter than the step, because frames at kills fall between
        // the regular ones.
        EXPECT_GT(f.tick, m.frames[i - 1].tick);
        EXPECT_LE(o::ticksBetween(m.frames[i - 1].tick, f.tick), step) << f.tick.value;
      }
      for (const o::sample& a : m.samplesOf(f)) {
        EXPECT_GT(a.hp, 0);
        // All three coordinates at exactly 0 would point to a position that was never filled in.
        EXPECT_FALSE(a.x == 0 && a.y == 0 && a.z == 0);
        // The eye height is expected only at the higher rate; at 16 frames a second the field has
        // to stay 0.
        if (fps == 32)
          EXPECT_GT(a.eye, a.z);
        else
          EXPECT_EQ(a.eye, 0);
      }
    }
    for (const o::round& r : m.rounds)
      for (const o::kill& k : r.kills) EXPECT_TRUE(ticks.count(k.tick.value)) << k.tick.value;
    // The dead are not in the frames after their death.
    auto after = m.at(1600);
    // Tick 1600 is 100 ticks after Orvane's death. The list must not be empty, or the loop would
    // pass without checking anyone.
    ASSERT_FALSE(after.empty());
    for (const o::actor& a : after) EXPECT_NE(a.name, "Orvane");
    EXPECT_FALSE(m.at(1400).empty());
  }
}

// Both failures must come back as a returned error: a demo of another game and a file that doesn't
// exist.
TEST_F(ParseDemo, NotAMatchDemo) {
  o::match m;
  auto st = o::parseDemo(std::string(ORVANE_DEMOS_DIR) + "/deadlock_hltv_10423.dem", 0, m);
  ASSERT_TRUE(st);
  // rfind from position 0 finds the text only at the very start, so this tests the beginning of
  // the message and leaves its ending free.
  EXPECT_EQ(st->what().rfind("not a CS2 demo", 0), 0u) << st->what();
  auto missing = o::parseDemo((ParseDemo::dir / "missing.dem").string(), 0, m);
  ASSERT_TRUE(missing);
}

// The real recordings: one row of aggregates per demo.
TEST(RealDemos, Aggregates) {
  // kills counts those credited in the rounds, while deaths has an entry for each player who died,
  // so the two are compared separately.
  struct row {
    const char* file;
    const char* map;
    int end;
    size_t rounds;
    size_t kills;
    std::map<std::string, int> deaths;
  };
  const row rows[] = {
      {"14090.dem", "cs_italy", 573, 2, 2, {{"76561197966986733", 1}, {"bot-6", 1}}},
      {"14065.dem", "de_nuke", 186, 1, 0, {}},  // freeze time ends at 142: round 1 from tick 0
      {"14132.dem", "de_ancient", 126, 0, 0, {}},
      {"14155.dem", "de_dust2", 162, 0, 0, {}},
      {"14160.dem", "de_dust2", 157, 0, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    o::match m;
    auto st = o::parseDemo(std::string(ORVANE_DEMOS_DIR) + "/" + r.file, 16, m);
    ASSERT_FALSE(st) << st->what();
    EXPECT_EQ(m.map, r.map);
    EXPECT_EQ(m.rate, 64);
    EXPECT_EQ(m.end.value, r.end);
    EXPECT_FALSE(m.localPOV);
    EXPECT_EQ(m.rounds.size(), r.rounds);
    size_t kills = 0;
    // Summed over the rounds, since a kill is stored in the round it fell in and the match has no
    // list of its own here.
    for (const auto& x : m.rounds) kills += x.kills.size();
    EXPECT_EQ(kills, r.kills);
    EXPECT_EQ(m.deaths, r.deaths);
    // Holds for the demos without a round as well: sampling doesn't wait for a round to be found.
    EXPECT_FALSE(m.frames.empty());
  }
}

// 14090.dem: the freeze time that ends at tick 70 numbers the implicit round
// from tick 0; the match's round start at 76 opens round 2, where both kills
// fall (neither in warm-up, both across the teams).
TEST(RealDemos, KillsOf14090) {
  o::match m;
  auto st = o::parseDemo(std::string(ORVANE_DEMOS_DIR) + "/14090.dem", 16, m);
  ASSERT_FALSE(st) << st->what();
  ASSERT_EQ(m.rounds.size(), 2u);
  EXPECT_EQ(m.rounds[0].number, 1);
  EXPECT_EQ(m.rounds[0].start.value, 0);
  // The implicit round goes live at 70 and closes at 76, where the next one opens, so it has no
  // room for a kill.
  EXPECT_EQ(m.rounds[0].live.value, 70);
  EXPECT_EQ(m.rounds[0].end.value, 76);
  EXPECT_TRUE(m.rounds[0].kills.empty());
  const o::round& r = m.rounds[1];
  EXPECT_EQ(r.number, 2);
  EXPECT_EQ(r.start.value, 76);
  EXPECT_EQ(r.end.value, 573);
  ASSERT_EQ(r.kills.size(), 2u);
  const o::kill& a = r.kills[0];
  EXPECT_EQ(a.tick.value, 363);
  EXPECT_EQ(a.name, "Ferris");
  EXPECT_EQ(a.killer, "bot-8");
  // The same rule as in the written demos: bot-8 has slot 9.
  EXPECT_EQ(a.slot, 9);
  EXPECT_EQ(a.victim, "Partridge");
  EXPECT_EQ(a.target, "76561197966986733");
  EXPECT_EQ(a.victimSlot, 1);
  EXPECT_NE(a.team, 0);
  const o::kill& b = r.kills[1];
  EXPECT_EQ(b.tick.value, 464);
  EXPECT_EQ(b.name, "Walt");
  EXPECT_EQ(b.victim, "Vox");
  EXPECT_EQ(b.slot, 10);
  EXPECT_EQ(b.victimSlot, 7);
  // Ticks 363 and 464 are 101 apart, which the step of 4 at this rate doesn't divide. Regular
  // sampling alone could hit one of them at most, so finding both shows that kills add frames of
  // their own.
  std::set<int> ticks;
  for (const o::frame& f : m.frames) ticks.insert(f.tick.value);
  EXPECT_TRUE(ticks.count(363));
  EXPECT_TRUE(ticks.count(464));
}

// Read side by side (the sections between full snapshots decoded on other
// threads) a demo gives the same match as read on one thread: the same
// rounds, kills with their labels and positions, samples and highlights.
TEST_F(ParseDemo, SideBySideGivesTheSameMatch) {
  // Turns a match into text, so that one comparison covers it all and a failure prints the
  // differing part. Only what is written here is compared; %g keeps six significant digits, so a
  // smaller difference in a sample would go unseen.
  auto summary = [](const o::match& m) {
    std::string s = m.map + " " + std::to_string(m.end.value) + "\n";
    for (const o::round& r : m.rounds) {
      s += "round " + std::to_string(r.number) + " " + std::to_string(r.start.value) + " " +
           std::to_string(r.live.value) + " " + std::to_string(r.decided.value) + " " +
           std::to_string(r.winner) + "\n";
      for (const o::kill& k : r.kills)
        s += "  " + std::to_string(k.tick.value) + " " + k.killer + ">" + k.target + " " +
             std::string(o::labelText(k.special)) + " " + std::to_string(k.aloneAgainst) + " " +
             std::to_string(k.from.x) + "," + std::to_string(k.from.y) + " " +
             std::to_string(k.to.x) + "," + std::to_string(k.to.y) + "\n";
    }
    for (const auto& [id, n] : m.deaths) s += "death " + id + " " + std::to_string(n) + "\n";
    o::selection all;
    // Clips with a single kill are let in, so that the comparison of highlights isn't limited to
    // rounds with several kills.
    all.minKills = 1;
    all.top = 0;
    for (const o::clip& c : o::highlights(m, all))
      s += "clip " + std::to_string(c.round) + " " + c.id + " " + std::to_string(c.start.value) +
           "-" + std::to_string(c.end.value) + " " + std::to_string(c.kills.size()) + "\n";
    for (const o::frame& f : m.frames) {
      s += "frame " + std::to_string(f.tick.value);
      // The samples of all frames lie in one array of the match, and a frame holds only where its
      // own begin and how many they are. A wrong offset after joining the sections would therefore
      // show here.
      for (uint32_t i = f.first; i < f.first + f.count; ++i) {
        const o::sample& a = m.samples[i];
        char buf[128];
        std::snprintf(buf, sizeof buf, " %u:%g,%g,%g,%g,%g,%g,%u", a.who, a.x, a.y, a.z, a.eye,
                      a.yaw, a.pitch, a.hp);
        s += buf;
      }
      s += "\n";
    }
    return s;
  };
  // One real recording and both written demos, so that round events and the game-rules entity are
  // each read across section borders.
  const std::string files[] = {std::string(ORVANE_DEMOS_DIR) + "/14090.dem", demo(true),
                               demo(false)};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    o::match one, many;
    // The last argument is the number of threads: 1 gives the reference, 4 the side-by-side
    // reading.
    auto st = o::parseDemo(file, 32, one, 1);
    ASSERT_FALSE(st) << st->what();
    st = o::parseDemo(file, 32, many, 4);
    ASSERT_FALSE(st) << st->what();
    // Without this, two matches that both lack frames would count as equal and the samples would
    // go unchecked.
    ASSERT_FALSE(one.frames.empty());
    EXPECT_EQ(summary(one), summary(many));
  }
}
