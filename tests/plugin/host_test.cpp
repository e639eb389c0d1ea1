// The built plugin in the fake game: start-up (fatal and normal), the
// forwarding of the game's interfaces, the hooks, the start-up commands and
// the playing of a playback plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/cs2_game.h"
#include "host_runner.h"
#include "plan_fixture.h"

using namespace plugintest;

namespace {

const std::string kServerLib = std::string(FAKEHOST_GAME_DIR) + cs2::kServerLibraryPath;

// A path as the system's loader reports it.
std::string NativePath(std::string path) {
#ifdef _WIN32
  for (char& c : path) c = c == '/' ? '\\' : c;
#endif
  return path;
}

// How the fake game prints a null pointer ("%p").
std::string NullText() {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(nullptr));
  return text;
}

const std::string kClientLib = std::string(FAKEHOST_GAME_DIR) + cs2::kClientLibraryPath;

// A game folder `game` with these libraries as the game's server and client
// libraries (an empty text: none).
std::string GameWith(const std::string& game, const std::string& server,
                     const std::string& client) {
  if (!server.empty()) CopyWithFolders(server, game + cs2::kServerLibraryPath);
  if (!client.empty()) CopyWithFolders(client, game + cs2::kClientLibraryPath);
  return game;
}
std::string GameWithoutClient(const std::string& dir) {
  return GameWith(dir + "/game", kServerLib, "");
}

// ---- Fatal start-ups -------------------------------------------------------------

struct FatalCase {
  const char* name;
  std::vector<std::string> gameArgs;
  std::vector<std::string> hostArgs;
  enum { kFixtureGame, kEmptyGame, kNoClientGame, kNoServerExport, kNoClientExport } game;
  std::string message;  // a prefix when `prefixOnly`
  bool prefixOnly;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalStart : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalStart, ShowsTheMessageBoxAndEndsWithStatusOne) {
  const FatalCase& c = GetParam();
  HostSetup setup;
  setup.dir = MakeTempDir();
  setup.gameArgs = c.gameArgs;
  setup.hostArgs = c.hostArgs;
  if (c.game == FatalCase::kEmptyGame) setup.game = setup.dir + "/nogame";
  if (c.game == FatalCase::kNoClientGame) setup.game = GameWithoutClient(setup.dir);
  if (c.game == FatalCase::kNoServerExport)
    setup.game = GameWith(setup.dir + "/game", NOEXPORT_LIBRARY, kClientLib);
  if (c.game == FatalCase::kNoClientExport)
    setup.game = GameWith(setup.dir + "/game", kServerLib, NOEXPORT_LIBRARY);
  std::string message = c.message;
  if (c.game == FatalCase::kEmptyGame)
    message = "Could not load server lib " + setup.game + cs2::kServerLibraryPath + ": ";
  const HostRun run = RunHost(setup);

  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.log.empty());
  const std::string last = run.log.back();
  if (c.prefixOnly || c.game == FatalCase::kEmptyGame) {
    EXPECT_EQ(last.rfind(message, 0), 0u) << last;
  } else {
    EXPECT_EQ(last, message);
  }
  const auto boxes = WithPrefix(run.transcript, "messagebox ");
  ASSERT_EQ(boxes.size(), 1u);
  // Transcript lines show a line break as \n.
  EXPECT_EQ(boxes[0], "Vexodeck|" + last + "\\n\\nAborting.|0");
  EXPECT_EQ(run.transcript.back(), "exit 1");
  // The fatal message is not echoed to the console.
  for (const std::string& line : WithPrefix(run.transcript, "console ")) {
    EXPECT_EQ(line.find(last), std::string::npos) << line;
  }
  EXPECT_TRUE(WithPrefix(run.transcript, "TRAP").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalStart,
    testing::Values(FatalCase{"NoInsecure",
                              {"-novid"},
                              {},
                              FatalCase::kFixtureGame,
                              "Plugin loaded without the -insecure launch option.",
                              false},
                    FatalCase{"InsecureIsCaseSensitive",
                              {"-Insecure"},
                              {},
                              FatalCase::kFixtureGame,
                              "Plugin loaded without the -insecure launch option.",
                              false},
                    FatalCase{
                        "NoServerLibrary", {"-insecure"}, {}, FatalCase::kEmptyGame, "", true},
                    FatalCase{"NoCvar",
                              {"-insecure"},
                              {"--no-cvar"},
                              FatalCase::kFixtureGame,
                              "Cvar interface not found.",
                              false},
                    FatalCase{"NoClient",
                              {"-insecure"},
                              {},
                              FatalCase::kNoClientGame,
                              "Source2Client002 interface not found.",
                              false},
                    FatalCase{"NoClientExport",
                              {"-insecure"},
                              {},
                              FatalCase::kNoClientExport,
                              "Source2Client002 interface not found.",
                              false},
                    FatalCase{"NoServerExport",
                              {"-insecure"},
                              {},
                              FatalCase::kNoServerExport,
                              "Could not find CreateInterface: ",
                              true},
                    FatalCase{"ServerConfigCannotBeHooked",
                              {"-insecure"},
                              {"--lock-table", "Source2ServerConfig001"},
                              FatalCase::kFixtureGame,
                              "Hooking Source2ServerConfig001 failed.",
                              false},
                    FatalCase{"FrameStageNotifyCannotBeHooked",
                              {"-insecure"},
                              {"--lock-table", "Source2Client002"},
                              FatalCase::kFixtureGame,
                              "Hooking FrameStageNotify failed.",
                              false}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST(FatalStart, WithoutInsecureLeavesExactlyTheTwoLines) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  WriteFile(setup.dir + "/vexo.log", "a line of the previous run\n");
  const HostRun run = RunHost(setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.log,
            (std::vector<std::string>{"CreateInterface called with Source2ServerConfig001",
                                      "Plugin loaded without the -insecure launch option."}));
}

// What the plugin logs before the fatal line: why the client library gave
// nothing, and why a table could not be patched.
TEST(FatalStart, TheCauseIsLoggedBeforeTheFatalLine) {
  struct Case {
    const char* name;
    std::string client;  // the client library of the game folder, empty for none
    std::vector<std::string> hostArgs;
    std::string before;  // the line before the fatal one; "@" stands for the client's path
  } cases[] = {
      {"no client library", "", {}, "Could not load client lib @: "},
      {"no export", NOEXPORT_LIBRARY, {}, "CreateInterface not found in @"},
      {"locked table",
       kClientLib,
       {"--lock-table", "Source2ServerConfig001"},
       "VirtualProtect PAGE_EXECUTE_READWRITE failed: "},
  };
  for (const Case& c : cases) {
    HostSetup setup;
    setup.dir = MakeTempDir();
    setup.game = GameWith(setup.dir + "/game", kServerLib, c.client);
    setup.gameArgs = {"-insecure"};
    setup.hostArgs = c.hostArgs;
    const HostRun run = RunHost(setup);
    const std::string path = setup.game + cs2::kClientLibraryPath;
    std::string before = c.before;
    if (before.find('@') != std::string::npos) before.replace(before.find('@'), 1, path);
    ASSERT_GE(run.log.size(), 2u) << c.name;
    EXPECT_EQ(run.log[run.log.size() - 2].rfind(before, 0), 0u)
        << c.name << ": " << run.log[run.log.size() - 2];
  }
}

// ---- A normal start-up ----------------------------------------------------------------

struct StartCase {
  const char* name;
  std::vector<std::string> hostArgs;
  std::string clientLine;  // the log line that says how the client interface was found
  std::string flags;       // the cvar records' flags after Connect
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class Start : public testing::TestWithParam<StartCase> {};

TEST_P(Start, ForwardsHooksAndRunsTheStartUpCommands) {
  const StartCase& c = GetParam();
  HostSetup setup;
  setup.dir = MakeTempDir();
  setup.gameArgs = {"-novid", "-insecure"};
  setup.hostArgs = c.hostArgs;
  setup.hostArgs.insert(setup.hostArgs.end(), {"--max-frames", "20"});
  const HostRun run = RunHost(setup);
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(WithPrefix(run.transcript, "TRAP").empty());

  // Every request reaches the game's server library and its answer comes back
  // unchanged, null included.
  const auto asked = WithPrefix(run.transcript, "plugin CreateInterface ");
  const auto answered = WithPrefix(run.transcript, "server CreateInterface ");
  ASSERT_EQ(asked.size(), 6u);
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].substr(0, asked[i].rfind(" rc=")), answered[i]);
  }
  EXPECT_TRUE(Contains(asked, "NoSuchInterface001 -> " + NullText() + " rc=1"));
  EXPECT_TRUE(Contains(run.log, "serverCreateInterface returned NULL for NoSuchInterface001"));

  // Connect and Shutdown are the plugin's, the game's own ran behind them,
  // and the tables are read-only again.
  const std::string plugin = NativePath(PLUGIN_LIBRARY);
  EXPECT_TRUE(Contains(run.transcript,
                       "table Source2ServerConfig001 r-- slot0=" + plugin + " slot4=" + plugin));
  EXPECT_TRUE(Contains(run.transcript, "table Source2Client002 r-- slot36=" + plugin));
  EXPECT_TRUE(Contains(run.transcript, "game Connect factory=set"));
  EXPECT_TRUE(Contains(run.transcript, "connect -> 1"));
  EXPECT_TRUE(Contains(run.transcript, "game Shutdown"));
  EXPECT_TRUE(Contains(run.log, c.clientLine));
  EXPECT_TRUE(Contains(run.transcript, "flags " + c.flags));

  // Every stage of every frame reaches the game's client.
  EXPECT_TRUE(Contains(run.transcript, "frames 20 stage0=20 stage1=20 stage5=20 stage6=20"));

  // The queued start-up commands ran at the first frame, with the exact
  // arguments (the host writes exec-bad-args otherwise).
  const auto execs = WithPrefix(run.transcript, "exec ");
  ASSERT_GE(execs.size(), 2u);
  EXPECT_EQ(execs[0], "0 demo_ui_mode 0");
  EXPECT_EQ(execs[1], "0 spec_usenumberkeys_nobinds 1");
  EXPECT_TRUE(WithPrefix(run.transcript, "exec-bad-args").empty());
  EXPECT_TRUE(Contains(run.log, "Executed queued command: spec_usenumberkeys_nobinds 1"));

  // Log lines are echoed to the console in the log's colour.
  EXPECT_TRUE(Contains(run.transcript, "console 227,0,255,255 VEXO: Connect called\\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Start,
    testing::Values(StartCase{"LoadsTheClientLibrary",
                              {},
                              "Client interface not found, loading " +
                                  std::string(FAKEHOST_GAME_DIR) + cs2::kClientLibraryPath,
                              "commands=0x0,0x0,0x1,0x1 end=0x12 variables=0x100,0x0,0x0"},
                    StartCase{"FindsTheLoadedClient",
                              {"--preload-client"},
                              "Client interface found",
                              "commands=0x0,0x0,0x1,0x1 end=0x12 variables=0x100,0x0,0x0"},
                    StartCase{"ClientFromTheFactory",
                              {"--client-via-factory"},
                              "Client interface found",
                              "commands=0x0,0x0,0x1,0x1 end=0x12 variables=0x100,0x0,0x0"},
                    StartCase{"NullCommandRecord",
                              {"--null-command-record", "2"},
                              "Client interface not found, loading " +
                                  std::string(FAKEHOST_GAME_DIR) + cs2::kClientLibraryPath,
                              // The walk over the commands stops at the null record.
                              "commands=0x0,0x0,0x11,0x1 end=0x12 variables=0x100,0x0,0x0"}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(Start, ASecondConnectKeepsTheHooksAndTheLink) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  setup.gameArgs = {"-insecure"};
  setup.hostArgs = {"--connect-twice", "--max-frames", "20"};
  const HostRun run = RunHost(setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(CountOf(run.transcript, "connect -> 1"), 2u);
  EXPECT_EQ(CountOf(run.transcript, "game Connect factory=set"), 2u);
  EXPECT_EQ(CountOf(run.transcript, "game Shutdown"), 1u);
  EXPECT_TRUE(Contains(run.transcript, "frames 20 stage0=20 stage1=20 stage5=20 stage6=20"));
}

// ---- Playing a playback plan -------------------------------------------------------------

// The log lines of the plan player, the tick left out ("[t] Executing: x"
// becomes "Executing: x"), with each tick checked to be the first frame's at
// or past the action's tick.
std::vector<std::string> PlanLines(const std::vector<std::string>& log) {
  static const std::regex line(
      R"(^\[(-?\d+)\] ((Executing|Executed|Pausing|Resuming|Going to next|Demo playback).*)$)");
  std::vector<std::string> out;
  std::smatch m;
  for (const std::string& l : log) {
    if (std::regex_match(l, m, line)) out.push_back(m[2]);
  }
  return out;
}

// The plan is the application's (plan_fixture.h, checked against the
// application's writer in plan_match_test.cpp).
TEST(PlanPlayer, PlaysTheTwoClipPlanInTheGame) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  const std::string demo = setup.dir + "/match-1.dem";
  WriteFile(demo, "demo");
  const std::vector<PlanClip> clips = {{500, 700, 3}, {1500, 1700, 5}};
  const nlohmann::json plan = PlanFor(clips, 0, true);
  WriteFile(demo + ".json", plan.dump());
  setup.gameArgs = {"-insecure", "+playdemo", demo};
  setup.hostArgs = {"--autoplay-frame", "2", "--ticks-per-frame", "4", "--max-seconds", "40"};
  const HostRun run = RunHost(setup);
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.transcript, "quit"));
  EXPECT_TRUE(WithPrefix(run.transcript, "TRAP").empty());
  EXPECT_TRUE(WithPrefix(run.transcript, "exec-bad-args").empty());
  // Two pauses of 2 s each.
  EXPECT_GE(run.seconds, 4.0);

  // The game executed, after the start-up commands and the "sv_cheats 1" of
  // the playback start, exactly the plan's console commands in plan order,
  // with the plugin's own two commands turned into theirs.
  std::vector<std::string> expectedExecs = {"demo_ui_mode 0", "spec_usenumberkeys_nobinds 1",
                                            "sv_cheats 1"};
  std::vector<std::string> expectedLines = {"Demo playback started, sequences 2"};
  for (const auto& sequence : plan) {
    for (const auto& action : sequence["actions"]) {
      const std::string cmd = action["cmd"];
      if (cmd == "pause_playback") {
        expectedExecs.insert(expectedExecs.end(), {"demo_pause", "demo_resume"});
        expectedLines.insert(expectedLines.end(),
                             {"Pausing demo playback", "Resuming demo playback"});
      } else if (cmd == "go_to_next_sequence") {
        expectedExecs.push_back("demo_gototick 0");
        expectedLines.push_back("Going to next sequence, remaining sequences: 1");
      } else {
        expectedExecs.push_back(cmd);
        expectedLines.insert(expectedLines.end(), {"Executing: " + cmd, "Executed: " + cmd});
      }
    }
  }
  std::vector<std::string> execs;
  for (const std::string& e : WithPrefix(run.transcript, "exec "))
    execs.push_back(e.substr(e.find(' ') + 1));
  EXPECT_EQ(execs, expectedExecs);
  EXPECT_EQ(PlanLines(run.log), expectedLines);

  // Each action ran in the first frame at or past its tick (4 ticks a frame).
  static const std::regex executed(R"(^\[(\d+)\] Executed: (.*)$)");
  size_t index = 0;
  std::vector<std::pair<int, std::string>> actions;
  for (const auto& sequence : plan) {
    for (const auto& action : sequence["actions"])
      actions.emplace_back(action["tick"], action["cmd"]);
  }
  std::smatch m;
  for (const std::string& l : run.log) {
    if (!std::regex_match(l, m, executed)) continue;
    while (index < actions.size() && actions[index].second != m[2]) ++index;
    ASSERT_LT(index, actions.size()) << l;
    const int tick = std::stoi(m[1]);
    EXPECT_GE(tick, actions[index].first) << l;
    EXPECT_LT(tick, actions[index].first + 4) << l;
    ++index;
  }
  // The recordings, and the plan's log lines that the application watches.
  EXPECT_EQ(WithPrefix(run.transcript, "movie "),
            (std::vector<std::string>{"start 1-sequence", "end", "start 2-sequence", "end"}));
  EXPECT_TRUE(Contains(run.log, "Loading JSON file " + demo + ".json"));
  EXPECT_TRUE(Contains(run.log, "Loading 2 sequences"));
  EXPECT_EQ(CountOf(run.log, "Sequence with 22 actions loaded"), 2u);
  EXPECT_TRUE(Contains(run.log, "2 sequences loaded"));
  // The plan is written back into the log, indented, one member a line.
  EXPECT_TRUE(Contains(run.log, "        \"cmd\": \"startmovie 2-sequence\","));
}

// The command-line demo: forced 8 s after load when the game does not start
// it; nothing when "+playdemo" has no value or a path that cannot be quoted.
struct ForcedCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the demo's path
  bool forced;
  bool startedByTheGame = false;  // the game plays it at its second frame
};

void PrintTo(const ForcedCase& c, std::ostream* os) { *os << c.name; }

class CommandLineDemo : public testing::TestWithParam<ForcedCase> {};

TEST_P(CommandLineDemo, IsForcedOnlyWhenItCanBePlayed) {
  const ForcedCase& c = GetParam();
  HostSetup setup;
  setup.dir = MakeTempDir();
  const bool plain = c.forced || c.startedByTheGame;
  const std::string demo = setup.dir + (plain ? "/match-1.dem" : "/odd\"name.dem");
  WriteFile(demo, "demo");
  // (a game that plays the demo by itself never reaches the quit)
  WriteFile(demo + ".json", c.startedByTheGame
                                ? R"([{"actions":[{"tick":100000000,"cmd":"quit"}]}])"
                                : R"([{"actions":[{"tick":8,"cmd":"quit"}]}])");
  for (std::string a : c.args) setup.gameArgs.push_back(a == "@" ? demo : a);
  setup.hostArgs = {"--max-seconds", "9.5", "--frame-ms", "5", "--ticks-per-frame", "1"};
  if (c.startedByTheGame) setup.hostArgs.insert(setup.hostArgs.end(), {"--autoplay-frame", "2"});
  const HostRun run = RunHost(setup);
  std::vector<std::string> playdemos;
  for (const std::string& e : WithPrefix(run.transcript, "exec ")) {
    if (e.find(" playdemo ") != std::string::npos) playdemos.push_back(e.substr(e.find(' ') + 1));
  }
  if (c.forced) {
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(run.seconds, 8.0);
    EXPECT_EQ(playdemos, (std::vector<std::string>{"playdemo \"" + demo + "\""}));
    EXPECT_TRUE(Contains(run.log, "Force playing demo: playdemo \"" + demo + "\""));
    EXPECT_TRUE(Contains(run.log, "Forced playing demo: playdemo \"" + demo + "\""));
    EXPECT_TRUE(Contains(run.transcript, "quit"));
  } else {
    EXPECT_EQ(run.status, 3);  // ran until the time limit
    EXPECT_TRUE(playdemos.empty());
    EXPECT_TRUE(WithPrefix(run.log, "Force playing demo").empty());
    EXPECT_TRUE(WithPrefix(run.log, "JSON sequences file").empty());
    if (c.startedByTheGame) {
      // Prepared, played once by the game, and still playing at the 8 s mark.
      EXPECT_TRUE(Contains(run.log, "1 sequences loaded"));
      EXPECT_EQ(WithPrefix(run.transcript, "demo start ").size(), 1u);
      EXPECT_TRUE(WithPrefix(run.transcript, "demo end").empty());
    } else {
      EXPECT_TRUE(WithPrefix(run.log, "Loading JSON file").empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineDemo,
    testing::Values(ForcedCase{"Forced", {"-insecure", "+playdemo", "@"}, true},
                    ForcedCase{"NoValue", {"-insecure", "+playdemo"}, false},
                    ForcedCase{"QuoteInPath", {"-insecure", "+playdemo", "@"}, false},
                    ForcedCase{"StartedByTheGame", {"-insecure", "+playdemo", "@"}, false, true}),
    [](const testing::TestParamInfo<ForcedCase>& info) { return std::string(info.param.name); });

// ---- After Shutdown, and without one --------------------------------------------------

TEST(Lifecycle, AfterShutdownFramesAreOnlyForwarded) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  const std::string demo = setup.dir + "/match-1.dem";
  WriteFile(demo, "demo");
  WriteFile(demo + ".json", R"([{"actions":[{"tick":4,"cmd":"echo late"}]}])");
  setup.gameArgs = {"-insecure", "+playdemo", demo};
  // Shutdown at frame 5, the demo from frame 10 on.
  setup.hostArgs = {"--shutdown-at-frame", "5", "--autoplay-frame", "10", "--max-frames", "60"};
  const HostRun run = RunHost(setup);
  EXPECT_EQ(run.status, 0);
  const size_t shutdown = size_t(std::find(run.transcript.begin(), run.transcript.end(),
                                           "game Shutdown") -
                                 run.transcript.begin());
  ASSERT_LT(shutdown, run.transcript.size());
  for (size_t i = shutdown; i < run.transcript.size(); ++i) {
    EXPECT_NE(run.transcript[i].rfind("exec ", 0), 0u) << run.transcript[i];
  }
  EXPECT_TRUE(Contains(run.transcript, "demo start " + demo));
  for (const std::string& line : run.log) {  // no playback line at all
    EXPECT_FALSE(std::regex_search(line, std::regex(R"(^\[-?\d+\] )"))) << line;
  }
  // Every stage still reaches the game.
  EXPECT_TRUE(Contains(run.transcript, "frames 60 stage0=60 stage1=60 stage5=60 stage6=60"));
}

// A game that ends without calling Shutdown: the link thread is stopped at
// process exit rather than ending the process through std::terminate.
TEST(Lifecycle, ExitWithoutShutdownEndsNormally) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  setup.gameArgs = {"-insecure"};
  setup.hostArgs = {"--exit-without-shutdown", "--max-frames", "200", "--frame-ms", "2"};
  const HostRun run = RunHost(setup);  // no server: the link is between its attempts
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.transcript.back(), "exit without shutdown");
}

// Paths outside the ANSI code page (on Windows): the game folder, whose
// libraries the plugin loads, and the demo, whose plan it reads.
TEST(Paths, NonAsciiGameAndDemoFolders) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  setup.game = GameWith(setup.dir + "/Игра «CS2»", kServerLib, kClientLib);
  const std::string demo = setup.dir + "/Демо/матч-1.dem";
  std::filesystem::create_directories(Utf8Path(setup.dir + "/Демо"));
  WriteFile(demo, "demo");
  WriteFile(demo + ".json", R"([{"actions":[{"tick":4,"cmd":"echo played"},{"tick":8,"cmd":"quit"}]}])");
  setup.gameArgs = {"-insecure", "+playdemo", demo};
  setup.hostArgs = {"--autoplay-frame", "2", "--max-seconds", "20"};
  const HostRun run = RunHost(setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.log, "Client interface not found, loading " + setup.game +
                                    cs2::kClientLibraryPath));
  EXPECT_TRUE(Contains(run.log, "Loading JSON file " + demo + ".json"));
  EXPECT_TRUE(Contains(run.log, "[4] Executed: echo played"));
  EXPECT_TRUE(Contains(run.transcript, "quit"));
}

}  // namespace
