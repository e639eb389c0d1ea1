// Playback control in the fake game: console commands typed while a demo
// plays, seeks that land frames later, the playback loop and the round
// clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_runner.h"

using namespace plugintest;

namespace {

// The ticks of the game's demo_gototick executions, in order.
std::vector<int> Seeks(const HostRun& run) {
  std::vector<int> ticks;
  for (const std::string& e : WithPrefix(run.transcript, "exec ")) {
    const size_t at = e.find(" demo_gototick ");
    if (at != std::string::npos) ticks.push_back(std::stoi(e.substr(at + 15)));
  }
  return ticks;
}

HostSetup PlayingDemo(std::vector<std::string> hostArgs) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  const std::string demo = setup.dir + "/match-1.dem";
  WriteFile(demo, "demo");
  setup.gameArgs = {"-insecure", "+playdemo", demo};
  setup.hostArgs = {"--autoplay-frame", "2", "--ticks-per-frame", "4", "--seek-frames", "5",
                    "--max-seconds", "30"};
  setup.hostArgs.insert(setup.hostArgs.end(), hostArgs.begin(), hostArgs.end());
  return setup;
}

TEST(PlaybackInTheGame, SkipBeforeTheLandingCountsFromTheTargetAndTheLoopWraps) {
  const HostRun run = RunHost(PlayingDemo({
      "--max-frames", "260", "--level-name", "de_dust2", "--game-var", "mp_roundtime=2.5",
      "--game-var", "mp_roundtime_defuse=1.92", "--game-var", "mp_c4timer=40",
      "--console", "20:vexo_demo_goto 1:00", "--console", "22:vexo_demo_skip 10",
      // The loop is set past its end: playback wraps to its start at once,
      // and again on every pass, until a jump lands beyond it.
      "--console", "60:vexo_demo_loop 4400 4480", "--console", "200:vexo_demo_goto 6000",
  }));
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(WithPrefix(run.transcript, "TRAP").empty());
  const std::vector<int> seeks = Seeks(run);
  ASSERT_GE(seeks.size(), 4u);
  EXPECT_EQ(seeks[0], 3840);
  EXPECT_EQ(seeks[1], 4480);  // 10 s after the target the panel shows, not the old tick
  int loops = 0;
  size_t i = 2;
  for (; i < seeks.size() && seeks[i] == 4400; ++i) ++loops;
  // 60 frames of 4 ticks between the loop and the jump: a pass is 20 frames
  // of playing and the 5 frames a seek takes.
  EXPECT_GE(loops, 4);
  ASSERT_LT(i, seeks.size());
  EXPECT_EQ(seeks[i], 6000);
  EXPECT_EQ(i + 1, seeks.size());  // nothing after the jump past the loop
  EXPECT_TRUE(Contains(run.log, "Loop start set at 1:08 (tick 4400)"));
  EXPECT_TRUE(Contains(run.log, "Loop end at 1:10 (tick 4480)"));
  EXPECT_TRUE(
      Contains(run.log, "Round clock convars: round time 115 s, bomb timer 40 s (0 when unavailable)"));
}

TEST(PlaybackInTheGame, RoundClockFollowsTheMapPrefix) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      // No hostage variable: the general one.
      {{"--level-name", "cs_office", "--game-var", "mp_roundtime=2.5"},
       "Round clock convars: round time 150 s, bomb timer 0 s (0 when unavailable)"},
      {{"--level-name", "cs_office", "--game-var", "mp_roundtime_hostage=2", "--game-var",
        "mp_roundtime=2.5"},
       "Round clock convars: round time 120 s, bomb timer 0 s (0 when unavailable)"},
      // A null level name reads as empty.
      {{"--null-texts", "--game-var", "mp_roundtime_defuse=1.92", "--game-var", "mp_roundtime=3"},
       "Round clock convars: round time 180 s, bomb timer 0 s (0 when unavailable)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--max-frames", "12"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = RunHost(PlayingDemo(args));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.log, c.line)) << c.line;
  }
}

// vexo_info in order, with the engine's answers; null texts print empty.
TEST(PlaybackInTheGame, InfoPrintsTheEngineAndTheDemoPlayer) {
  for (const bool nullTexts : {false, true}) {
    std::vector<std::string> args = {"--max-frames", "14", "--console", "12:vexo_info",
                                     "--game-var", "mp_c4timer=40"};
    if (nullTexts) args.push_back("--null-texts");
    HostSetup setup = PlayingDemo(args);
    const std::string demo = setup.gameArgs.back();
    const HostRun run = RunHost(setup);
    ASSERT_EQ(run.status, 0);
    const auto first = std::find(run.log.begin(), run.log.end(), "Tick: 36");
    ASSERT_NE(first, run.log.end());
    // (the frame's tick, then the demo player's a frame later)
    const std::vector<std::string> head(first, first + 2);
    EXPECT_EQ(head, (std::vector<std::string>{"Tick: 36", "Is playing demo: 1"}));
    const auto engine = std::find(first, run.log.end(), "Is connected 1");
    ASSERT_NE(engine, run.log.end());
    const std::vector<std::string> tail(engine, std::min(engine + 13, run.log.end()));
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Is connected 1", "Is playing demo 1", "Is recording demo 0",
                        nullTexts ? "Map " : "Map de_mirage",
                        nullTexts ? "Demo path: " : "Demo path: " + demo, "Screen size: 1920x1080",
                        "Demo tick: 40", "Demo start tick: 0", "Demo total ticks: 100000",
                        "Demo time: 0.625000/1562.500000", "Is playback active: 1",
                        "Is playback paused: 0"}));
    EXPECT_TRUE(Contains(run.log, "mp_c4timer: 40 seconds"));
    EXPECT_TRUE(Contains(run.log, "mp_roundtime: unavailable"));
    EXPECT_TRUE(Contains(run.log, "Round time from the timeline file: 0 s"));
    EXPECT_TRUE(Contains(run.log, "WebSocket not connected"));
    EXPECT_TRUE(Contains(run.log, "Sequence count: 0"));
  }
}

}  // namespace
