// The built plugin in the fake game with a world to read: 64 players in
// 120- or 112-byte identities behind decoys, voice packets and user commands
// from the game's network thread, and every broken layout the fake game
// knows, each in one short game process. Whatever the layout, the game runs
// to its normal end and the plan plays.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_runner.h"

using namespace plugintest;
using nlohmann::json;

namespace {

uint64_t SteamIdOf(int index) { return 76561198000000000ull + uint64_t(index); }

// The demo's world: an HLTV observer at index 1, `players` more after it,
// the observer following player 5 (by controller, then by pawn, then
// nobody), voice packets and user commands.
json World(int players) {
  json controllers = json::array();
  controllers.push_back({{"index", 1}, {"steamId", "0"}, {"name", "GOTV"}, {"team", 1}, {"hltv", true}});
  // The default of 63 players fills indices 2 to 64, which makes 64 controllers with the observer.
  // Player 9 carries the Steam id 0, as the observer does. Even indices are on team 2 and odd ones
  // on team 3.
  for (int i = 2; i <= players + 1; ++i) {
    controllers.push_back({{"index", i},
                           {"steamId", std::to_string(i == 9 ? 0 : SteamIdOf(i))},
                           {"name", "player " + std::to_string(i)},
                           {"team", 2 + i % 2}});
  }
  // Player 5, the one being followed, moves 3 units a tick on x, so x is 2400 at tick 800. The
  // list runs on past the default quit at tick 2400.
  json origins = json::array();
  for (int t = 0; t < 3000; t += 8) origins.push_back({{"tick", t}, {"index", 5}, {"x", t * 3}});
  // Ten packets, from player 3 at tick 40 to player 12 at tick 400. The indices aren't bounded by
  // `players`: with 4 players, seven of the ten speakers have no controller.
  json voice = json::array();
  for (int t = 40; t <= 400; t += 40)
    voice.push_back({{"tick", t}, {"xuid", std::to_string(SteamIdOf(2 + t / 40))}, {"entity", 2 + t / 40}});
  json commands = json::array();
  // Slots count from 0 and indices from 1, so slot 4 is player 5 and slot 6 is player 7. Slot 4
  // sends a whole button value that changes each time, slot 6 an empty delta at tick 10 and the
  // same delta after it.
  for (int t = 10; t < 2400; t += 10) {
    commands.push_back({{"tick", t}, {"slot", 4}, {"buttons", t}});
    // base.buttons_pb.buttonstate1 = 3 over the previous command
    commands.push_back({{"tick", t}, {"slot", 6}, {"deltaHex", t == 10 ? "" : "0a041a020803"}});
  }
  commands.push_back({{"tick", 20}, {"slot", 6}, {"buttons", 1}});
  return {{"controllers", controllers},
          {"origins", origins},
          {"observer", json::array({{{"tick", 0}, {"controller", 5}},
                                    {{"tick", 800}, {"pawn", 5}},
                                    {{"tick", 1600}, {"none", true}}})},
          {"voice", voice},
          {"commands", commands},
          {"userinfo", json::array({{{"slot", 4}, {"xuid", std::to_string(SteamIdOf(5))}, {"name", "player 5"}}})}};
}

// One game process playing the demo: the buttons overlay on, then
// `commands` at their ticks, a quit at `quitTick`.
HostRun Play(const std::vector<std::string>& hostArgs, int players = 63, int quitTick = 2400,
             const std::vector<std::pair<int, std::string>>& commands = {}) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  // The demo itself is a dummy. World's data lies beside it in match-1.dem.fake.json for the fake
  // game, the plan of console commands in match-1.dem.json for the plugin.
  const std::string demo = setup.dir + "/match-1.dem";
  WriteFile(demo, "demo");
  WriteFile(demo + ".fake.json", World(players).dump());
  json actions = json::array({{{"tick", 0}, {"cmd", "vexo_buttons_overlay 1"}}});
  for (const auto& [tick, cmd] : commands) actions.push_back({{"tick", tick}, {"cmd", cmd}});
  actions.push_back({{"tick", quitTick}, {"cmd", "quit"}});
  WriteFile(demo + ".json", json::array({{{"actions", actions}}}).dump());
  setup.gameArgs = {"-insecure", "+playdemo", demo};
  setup.hostArgs = {"--autoplay-frame", "1", "--frame-ms", "0", "--max-seconds", "60"};
  setup.hostArgs.insert(setup.hostArgs.end(), hostArgs.begin(), hostArgs.end());
  return RunHost(setup);
}

// The game ran to its normal end: no trap, the plan's quit, exit 0.
void ExpectNormalEnd(const HostRun& run) {
  // A zero status alone could come from a game in which the plan didn't play, so the plan's quit
  // has to show in the transcript too. These checks don't stop the test: the caller's own checks
  // on the log follow in any case.
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(WithPrefix(run.transcript, "TRAP").empty());
  EXPECT_TRUE(Contains(run.transcript, "quit"));
  EXPECT_TRUE(Contains(run.transcript, "exit 0"));
}

// ---- 64 players behind decoys, three seeds ------------------------------------------------

struct SeedCase {
  int seed;
  int identitySize;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.seed << "-" << c.identitySize; }

class SixtyFourPlayers : public testing::TestWithParam<SeedCase> {};

TEST_P(SixtyFourPlayers, FoundOnceReadEveryFrameAndTheGameSeesNoDifference) {
  const SeedCase& c = GetParam();
  const HostRun run = Play({"--seed", std::to_string(c.seed), "--identity-size",
                            std::to_string(c.identitySize)});
  ExpectNormalEnd(run);
  char size[64];
  // The plugin logs the size in hexadecimal: 120 becomes 0x78 and 112 becomes 0x70. A count of one
  // shows that the search isn't repeated once it succeeded.
  std::snprintf(size, sizeof size, "Entity system: identity size is %#x", unsigned(c.identitySize));
  EXPECT_EQ(CountOf(run.log, size), 1u);
  // Where the world put it (behind its decoys) is where the plugin found it.
  const auto placed = WithPrefix(run.transcript, "world: entity system at offset ");
  // WithPrefix gives what follows the prefix, so placed[0] is the offset as the game wrote it and
  // can be put straight into the expected log line.
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(CountOf(run.log, "Entity system: found at offset " + placed[0] +
                                 " of the game resource service"),
            1u);
  EXPECT_EQ(CountOf(run.log, "Schema: scope of client.dll found"), 1u);
  EXPECT_EQ(CountOf(run.log, "Schema: fields resolved"), 1u);
  EXPECT_EQ(CountOf(run.log, "Hooked unserialize of network messages"), 1u);
  EXPECT_EQ(CountOf(run.log, "Hooked FindOrCreateNetMessage"), 1u);
  // Once resolved, the schema is not asked again.
  const auto lookups = WithPrefix(run.transcript, "schema-lookups ");
  // The game writes its lookup count several times. The first must be above zero, or equal counts
  // would prove nothing; a later lookup would make a following count larger.
  ASSERT_GE(lookups.size(), 2u);
  EXPECT_GT(std::stol(lookups.front()), 0);
  for (const std::string& l : lookups) EXPECT_EQ(l, lookups.front());
  // Ten voice packets, three lines.
  size_t voiceLines = 0;
  for (const std::string& l : run.log) voiceLines += l.rfind("Voice packet: SteamID ", 0) == 0;
  EXPECT_EQ(voiceLines, 3u);
  // Every message and result reached the game unchanged; the flag was set
  // around FindOrCreateNetMessage and put back.
  const auto net = WithPrefix(run.transcript, "net sent=");
  ASSERT_EQ(net.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(net[0], m, std::regex(R"((\d+) unchanged=(\d+) results-ok=(\d+))")));
  // A run that sent nothing would also satisfy the two equalities below, with 0 on both sides.
  EXPECT_GT(std::stol(m[1]), 100);
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[1], m[3]);
  EXPECT_TRUE(Contains(run.transcript, "findorcreate args-unchanged=1 flag-during=1"));
  EXPECT_TRUE(Contains(run.transcript, "findorcreate flag-before=0 flag-after=0 result-ok=1"));
  // The fourteen variables were registered and are removed once each.
  size_t removed = 0;
  // A variable removed twice would turn up twice in this list and fail its own count, so reaching
  // 14 means fourteen different names.
  for (const std::string& l : WithPrefix(run.transcript, "unregister convar vexo_")) {
    EXPECT_EQ(CountOf(run.transcript, "unregister convar vexo_" + l), 1u) << l;
    ++removed;
  }
  EXPECT_EQ(removed, 14u);
}

// Three worlds with 120-byte identities and one with 112, so a plugin that took either size for
// granted would fail at least one case.
INSTANTIATE_TEST_SUITE_P(Seeds, SixtyFourPlayers,
                         testing::Values(SeedCase{1, 120}, SeedCase{2, 120}, SeedCase{3, 120},
                                         SeedCase{4, 112}),
                         [](const testing::TestParamInfo<SeedCase>& info) {
                           // Test names may hold letters, digits and underscores, so the dash used
                           // by PrintTo can't be used here; the last case is Seed4Size112.
                           return "Seed" + std::to_string(info.param.seed) + "Size" +
                                  std::to_string(info.param.identitySize);
                         });

// ---- Broken layouts ----------------------------------------------------------------------------

struct BrokenCase {
  std::string name;
  std::vector<std::string> hostArgs;
  std::vector<std::string> once;    // lines the log holds exactly once
  std::vector<std::string> absent;  // lines it does not hold
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenLayout : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenLayout, EndsNormallyWithItsLineOnce) {
  const BrokenCase& c = GetParam();
  // 1200 ticks take in the observer's change from following a controller to following a pawn at
  // tick 800, but not the one to nobody at 1600.
  const HostRun run = Play(c.hostArgs, 20, 1200);
  ExpectNormalEnd(run);
  for (const std::string& line : c.once) EXPECT_EQ(CountOf(run.log, line), 1u) << line;
  for (const std::string& line : c.absent) EXPECT_FALSE(Contains(run.log, line)) << line;
}

const std::string kFound = "Schema: fields resolved";
const std::string kMissing =
    "Schema: some fields are missing, the overlay can't follow the spectated player";
const std::string kNoService = "Entity system: GameResourceServiceClientV001 not found";
// Despite its name this is the line of success, with identities of 120 bytes. Under `once` it says
// that the entity system was found in spite of the damage, under `absent` that it was not.
const std::string kNoSystem = "Entity system: identity size is 0x78";

std::vector<BrokenCase> BrokenCases() {
  std::vector<BrokenCase> cases;
  std::vector<std::string> modes = {"null", "misaligned", "unmapped"};
#ifdef _WIN32
  modes.push_back("guard");
#endif
  // Makes one case per mode. `expect` is called right away with the mode, so that a step can ask
  // for different lines when, say, a misaligned pointer is still readable.
  auto add = [&](const std::string& step, auto expect) {
    for (const std::string& mode : modes) {
      BrokenCase c;
      c.name = step + "_" + mode;
      // The step's dashes become underscores for the test's name: pawn-chunk with null gives
      // pawn_chunk_null. The argument to the host keeps the dash.
      for (char& ch : c.name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      c.hostArgs = {"--break", step + ":" + mode};
      // Has to come before push_back, which stores a copy.
      expect(mode, &c);
      cases.push_back(c);
    }
  };
  auto nothing = [](const std::string&, BrokenCase*) {};
  // The service: null or not an object pointer is no service; unreadable
  // memory is a service without an entity system.
  add("service", [](const std::string& mode, BrokenCase* c) {
    if (mode == "null" || mode == "misaligned") {
      c->once = {kNoService};
    } else {
      c->absent = {kNoSystem};
    }
  });
  for (const char* step : {"system", "chunk0"}) {
    add(step, [](const std::string&, BrokenCase* c) { c->absent = {kNoSystem}; });
  }
  // Damage in these places must not stop the search or the schema: both success lines are still
  // expected, whatever the mode.
  for (const char* step : {"pawn-chunk", "instance", "observer-services", "scene-node",
                           "field-type", "type-name", "userinfo-table", "userinfo-record",
                           "userinfo-data"}) {
    add(step, [](const std::string&, BrokenCase* c) { c->once = {kNoSystem, kFound}; });
  }
  // Name pointers need no alignment: a misaligned one is read as any other.
  add("designer-name", [](const std::string&, BrokenCase* c) { c->once = {kNoSystem, kFound}; });
  add("schema-system", [](const std::string&, BrokenCase* c) {
    c->once = {"Schema: SchemaSystem_001 not found"};
    c->absent = {kFound};
  });
  add("scope", [](const std::string&, BrokenCase* c) {
    c->once = {"Schema: no scope for client.dll"};
    c->absent = {kFound};
  });
  // What the log holds when nothing of CBasePlayerController can be read: each of the five fields
  // gets its own line, beside the summary.
  const std::vector<std::string> playerController = {
      kMissing,
      "Schema: CBasePlayerController::m_bIsLocalPlayerController not found",
      "Schema: CBasePlayerController::m_bIsHLTV not found",
      "Schema: CBasePlayerController::m_hPawn not found",
      "Schema: CBasePlayerController::m_steamID not found",
      "Schema: CBasePlayerController::m_iszPlayerName not found"};
  for (const char* step : {"class-record", "field-array"}) {
    add(step, [&](const std::string&, BrokenCase* c) {
      c->once = playerController;
      c->absent = {kFound};
    });
  }
  add("field-name", [](const std::string& mode, BrokenCase* c) {
    // Just the name of m_hPawn is damaged. A misaligned text pointer still reads, so the fields
    // resolve; otherwise that one field is missing while m_steamID is still found, which shows
    // that one bad name doesn't cost the others.
    if (mode == "misaligned") {
      c->once = {kFound};
    } else {
      c->once = {kMissing, "Schema: CBasePlayerController::m_hPawn not found"};
      c->absent = {kFound, "Schema: CBasePlayerController::m_steamID not found"};
    }
  });
  add("string-tables", [](const std::string& mode, BrokenCase* c) {
    // The other modes have no line of their own: those cases ask for a normal end and nothing
    // more.
    if (mode == "null") c->once = {"String table interface not found"};
  });
  add("message-name", [](const std::string& mode, BrokenCase* c) {
    // An unreadable name comes out empty, hence nothing between "to" and the comma. The plugin
    // then looks for the message by part of its name, and the hook is still placed.
    if (mode == "misaligned") {
      c->once = {"Voice data message found by id 47: CSVCMsg_VoiceData"};
    } else {
      c->once = {"Voice data message id 47 resolves to , not a SVCMsg_VoiceData message",
                 "Voice data message found by partial name: ",
                 "Hooked unserialize of network messages"};
    }
  });
  (void)nothing;

  cases.push_back({"NameAtGuardPage", {"--break", "name-at-guard"}, {kNoSystem, kFound}, {}});
  // A class with 5000 fields must be turned down as a whole: the lines are those of an unreadable
  // field array.
  cases.push_back({"FiveThousandFields", {"--break", "fields-5000"}, playerController, {kFound}});
  // Up to frame 200 there are too few identities to go by. The search has to go on until it
  // succeeds, and then log its lines once.
  cases.push_back({"FewIdentitiesUntilFrame200",
                   {"--break", "few-identities:200"},
                   {kNoSystem, kFound},
                   {}});
  // One missing required field takes away the success line; missing optional ones, in the next
  // case, leave it and add no summary.
  cases.push_back({"MissingRequiredField",
                   {"--break", "missing-required"},
                   {kMissing, "Schema: CPlayer_ObserverServices::m_hObserverTarget not found"},
                   {kFound}});
  cases.push_back({"MissingOptionalFields", {"--break", "missing-optional"}, {kFound}, {kMissing}});
  cases.push_back({"ReadOnlyController", {"--break", "readonly-controller"}, {kNoSystem, kFound}, {}});
  cases.push_back({"AbsurdUserInfoLength", {"--break", "userinfo-absurd"}, {kNoSystem, kFound}, {}});
  cases.push_back({"UserCommandsIdNamesAnotherMessage",
                   {"--break", "usercmd-id-wrong"},
                   {"User commands message id 76 resolves to CNETMsg_Tick, not a UserCommands message",
                    "User commands message found by partial name: CSVCMsg_UserCommands"},
                   {}});
  cases.push_back({"NoNetworkMessages",
                   {"--break", "network-missing"},
                   {},
                   {"Hooked unserialize of network messages", "Hooked FindOrCreateNetMessage"}});
  // The interface can come from the library or from the factory. With the library left out the
  // factory still supplies it; the next case takes away both, and no service is found.
  cases.push_back({"NoEngine2ButTheFactory", {"--leave-out-module", "engine2"}, {kNoSystem, kFound}, {}});
  cases.push_back({"NoEngine2NorTheFactory",
                   {"--leave-out-module", "engine2", "--factory-leaves-out",
                    "GameResourceServiceClientV001"},
                   {kNoService},
                   {kNoSystem}});
  cases.push_back({"NoSchemaSystemAnywhere",
                   {"--leave-out-module", "schemasystem", "--factory-leaves-out", "SchemaSystem_001"},
                   {"Schema: SchemaSystem_001 not found"},
                   {kFound}});
  cases.push_back({"NoVoiceMasks",
                   {"--voice-masks", "missing"},
                   {"Player voices: the tv_listen_voice_indices/tv_listen_voice_indices_h convars "
                    "can't be read, the voice menu won't work"},
                   {}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenLayout, testing::ValuesIn(BrokenCases()),
                         [](const testing::TestParamInfo<BrokenCase>& info) {
                           return info.param.name;
                         });

// Without the network system both hooks say so, at the first frame and at
// the demo's start.
TEST(BrokenLayout, WithoutTheNetworkSystemTheHooksSayWhy) {
  const HostRun run = Play({"--leave-out-module", "networksystem"}, 10, 400);
  ExpectNormalEnd(run);
#ifdef _WIN32
  const std::string module = "networksystem.dll";
#else
  const std::string module = "libnetworksystem.so";
#endif
  // Two hooks try at two moments, and both write the same lines: 2 * 2 = 4.
  EXPECT_EQ(CountOf(run.log, "Lib " + module + " not loaded"), 4u);
  EXPECT_EQ(CountOf(run.log, "Network messages interface not found"), 4u);
  const HostRun missing = Play({"--break", "network-missing"}, 10, 400);
  EXPECT_EQ(CountOf(missing.log, "Interface NetworkMessagesVersion001 not found in " + module), 4u);
}

// A network-message table that cannot be patched: both hooks say so, at the
// first frame and again at the demo's start, and the game plays on.
TEST(BrokenLayout, UnpatchableNetworkMessagesTable) {
  const HostRun run = Play({"--lock-table", "NetworkMessagesVersion001"}, 10, 400);
  ExpectNormalEnd(run);
  // Each hook has its own line for this failure, so the two attempts give 2 and not 4.
  EXPECT_EQ(CountOf(run.log,
                    "Hooking unserialize of network messages failed, the buttons overlay and "
                    "voice indicator are off"),
            2u);
  EXPECT_EQ(CountOf(run.log,
                    "Hooking FindOrCreateNetMessage failed, the game may abort when a net message "
                    "is registered after playback ends"),
            2u);
  // Voice packets are seen through the unserialize hook, so without it none is logged although the
  // demo lists ten.
  EXPECT_TRUE(WithPrefix(run.log, "Voice packet:").empty());
}

// ---- The console variables in the game ------------------------------------------------------

TEST(ConsoleVariables, DeclaredAsTheTableSaysAndRefusedRegistrationIsFatal) {
  const HostRun run = Play({}, 4, 40);
  ExpectNormalEnd(run);
  const std::vector<std::string> declared = WithPrefix(run.transcript, "declared convar ");
  const std::string position = " from 0 0 (top left) to 1 1 (bottom right).";
  // The order counts too, since whole lists are compared. A dash stands for a bound that isn't
  // set: the auto-hide delay has a minimum of 0 and no maximum.
  const std::vector<std::string> table = {
      "vexo_buttons_overlay type=bool flags=0x80000 default=0 min=- max=- help=Draws the buttons "
      "pressed by the currently spectated player, 0 to hide it, 1 to show it.",
      "vexo_voice_indicator type=bool flags=0x80000 default=1 min=- max=- help=Shows who is talking "
      "in the overlay, the panel can be moved by dragging it.",
      "vexo_match_timeline type=bool flags=0x80000 default=1 min=- max=- help=Shows the timeline of "
      "the whole match in the playback panel, 0 to hide it, 1 to show it.",
      "vexo_round_timeline type=bool flags=0x80000 default=1 min=- max=- help=Shows the timeline of "
      "the current round in the playback panel, 0 to hide it, 1 to show it.",
      "vexo_round_timeline_spectated_only type=bool flags=0x80000 default=0 min=- max=- "
      "help=Limits the round timeline and the highlight navigation to the spectated player, 0 for "
      "everyone, 1 for them only.",
      "vexo_follow_killer type=bool flags=0x80000 default=0 min=- max=- help=Spectates the killer "
      "after seeking to a kill (arrows, goto kill commands, round timeline), 0 to keep the current "
      "view, 1 to follow.",
      "vexo_overlay_background_opacity type=float32 flags=0x80000 default=0.627451 min=0 max=1 "
      "help=Opacity of the background of the overlays (playback panel and its menus, pressed keys, "
      "voice indicator), from 0 (transparent) to 1 (opaque).",
      "vexo_overlay_scale type=float32 flags=0x80000 default=1 min=0.5 max=2 help=Size of the "
      "overlays on top of their scaling to the resolution, from 0.5 (half) to 2 (double).",
      "vexo_overlay_tooltips type=bool flags=0x80000 default=1 min=- max=- help=Explains the "
      "controls of the overlays with tooltips, 0 to hide them, 1 to show them. The timelines keep "
      "theirs.",
      "vexo_playback_overlay_auto_hide_delay type=float32 flags=0x80000 default=0 min=0 max=- "
      "help=Seconds without moving the mouse before the playback panel hides, it comes back on the "
      "next mouse move or click. 0 to keep it always shown.",
      "vexo_playback_skip_seconds type=int32 flags=0x80000 default=10 min=1 max=300 help=Seconds "
      "the skip buttons of the playback panel go back or forward, from 1 to 300.",
      "vexo_buttons_overlay_pos type=vector2 flags=0x80000 default=0.98 0.5 min=0 0 max=1 1 "
      "help=Position of the pressed buttons panel as fractions of the screen size, \"x y\"" +
          position,
      "vexo_playback_overlay_pos type=vector2 flags=0x80000 default=0.5 1 min=0 0 max=1 1 "
      "help=Position of the playback panel as fractions of the screen size, \"x y\"" +
          position,
      "vexo_voice_indicator_pos type=vector2 flags=0x80000 default=0.02 0.5 min=0 0 max=1 1 "
      "help=Position of the voice indicator as fractions of the screen size, \"x y\"" + position,
  };
  EXPECT_EQ(declared, table);

  // Console text through the engine reaches the callbacks at once.
  const HostRun typed = Play({"--no-bounds"}, 4, 80,
                             {{8, "vexo_overlay_scale 2.5"},
                              {12, "vexo_playback_skip_seconds 500"},
                              {16, "vexo_overlay_scale nan"},
                              {20, "vexo_voice_indicator 0"},
                              {24, "vexo_round_timeline_spectated_only 1"}});
  // With --no-bounds the values outside the declared ranges get through: 2.5 against a maximum of
  // 2, 500 against 300, and nan. They must reach the callbacks as typed.
  ExpectNormalEnd(typed);
  std::vector<std::string> lines;
  for (const std::string& l : typed.log) {
    // Picks the callbacks' lines out of a log that also tells of discovery and hooks. The first
    // one expected, about the buttons overlay, comes from the command that Play itself puts at
    // tick 0.
    if (l.find("set to") != std::string::npos || l.rfind("Voice indicator", 0) == 0 ||
        l.rfind("Round timeline", 0) == 0 || l.rfind("Buttons overlay", 0) == 0)
      lines.push_back(l);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Buttons overlay enabled", "Overlay scale set to 2.5",
                                             "Playback skip length set to 500 seconds",
                                             "Overlay scale set to nan", "Voice indicator disabled",
                                             "Round timeline limited to the spectated player"}));

  // This game is meant to end at the refused registration, so status 1 is expected and
  // ExpectNormalEnd isn't used.
  const HostRun refused = Play({"--refuse-registration", "vexo_overlay_scale"}, 4, 40);
  EXPECT_EQ(refused.status, 1);
  // The doubled backslash matches a backslash and an n in the transcript: the message's line break
  // is written there as those two characters.
  EXPECT_TRUE(Contains(refused.transcript,
                       "fatal RegisterConVar: Unknown error registering convar "
                       "\"vexo_overlay_scale\"!\\n"));
}

}  // namespace
