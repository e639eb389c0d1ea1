// The plugin's vexo_ commands in process, typed into the fake game's
// console: their registrations, and what each command line prints and
// queues for the game, with a demo stopped and playing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cs2_game.h"
#include "core/commands.h"
#include "core/console.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/later.h"
#include "fakehost.h"
#include "fake_console.h"
#include "in_folder.h"
#include "playback/cameras.h"
#include "playback/control.h"
#include "playback/timeline.h"

namespace {

using plugin_test::WriteFile;

// Compares the list as a whole, with names, help texts and order, so a command added, dropped or
// moved in DeclaredConCommands fails here until the table follows.
TEST(Commands, TwentyFiveWithTheirHelpTexts) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"vexo_info", "Prints Vexodeck plugin info"},
      {"vexo_ui", "Toggles the Vexodeck demo playback UI"},
      {"vexo_demo_goto",
       "Seeks the demo to a time as minutes:seconds or to a tick, usage: vexo_demo_goto "
       "<minutes:seconds|tick>"},
      {"vexo_demo_loop",
       "Loops the playback between two times as minutes:seconds or ticks, in any order, usage: "
       "vexo_demo_loop <from> <to>. vexo_demo_loop clear stops looping, without arguments the "
       "current loop is shown"},
      {"vexo_demo_goto_next_round", "Seeks the demo to the start of the next round"},
      {"vexo_demo_goto_previous_round", "Seeks the demo to the start of the previous round"},
      {"vexo_demo_goto_round",
       "Seeks the demo to the start of a round, usage: vexo_demo_goto_round <round_number>"},
      {"vexo_demo_goto_next_kill",
       "Seeks the demo a few seconds ahead of the next kill, of the spectated player when there "
       "is one"},
      {"vexo_demo_goto_previous_kill",
       "Seeks the demo a few seconds ahead of the previous kill, of the spectated player when "
       "there is one"},
      {"vexo_demo_goto_next_highlight",
       "Seeks the demo to the start of the next highlight and spectates its player. With "
       "vexo_round_timeline_spectated_only on, only the highlights of the spectated player "
       "count."},
      {"vexo_demo_goto_previous_highlight",
       "Seeks the demo to the start of the previous highlight and spectates its player. With "
       "vexo_round_timeline_spectated_only on, only the highlights of the spectated player "
       "count."},
      {"vexo_demo_goto_next_lowlight",
       "Seeks the demo to the start of the next lowlight and spectates its player. With "
       "vexo_round_timeline_spectated_only on, only the lowlights of the spectated player count."},
      {"vexo_demo_goto_previous_lowlight",
       "Seeks the demo to the start of the previous lowlight and spectates its player. With "
       "vexo_round_timeline_spectated_only on, only the lowlights of the spectated player count."},
      {"vexo_demo_skip",
       "Seeks the demo forward by a number of seconds, or back when it's negative, usage: "
       "vexo_demo_skip <seconds>"},
      {"vexo_players",
       "Prints the players of the demo: slot, team, SteamID, whether their voice is heard and "
       "name"},
      {"vexo_voice_mute",
       "Mutes the voice of players, usage: vexo_voice_mute <target...> where a target is all, "
       "ct, t, others, a player slot, a SteamID64 or the start of a player name. Use "
       "vexo_players to list them"},
      {"vexo_voice_unmute",
       "Unmutes the voice of players, usage: vexo_voice_unmute <target...> where a target is "
       "all, ct, t, others, a player slot, a SteamID64 or the start of a player name. Use "
       "vexo_players to list them"},
      {"vexo_replace_player_name",
       "Changes the name the game shows for a player, usage: vexo_replace_player_name <target> "
       "[name] where the target is a player slot, a SteamID64 or the start of a player name, and "
       "no name brings the demo's name back. Use vexo_players to list them"},
      {"vexo_camera",
       "Moves the view to a camera saved for the map, usage: vexo_camera <target> where the "
       "target is the number of the camera or the start of its name. Use vexo_cameras to list "
       "them"},
      {"vexo_camera_next",
       "Moves the view to the next camera saved for the map, back to the first after the last"},
      {"vexo_camera_previous",
       "Moves the view to the previous camera saved for the map, back to the last before the "
       "first"},
      {"vexo_camera_off", "Leaves the cameras to follow the players again"},
      {"vexo_lock_player",
       "Locks the camera on a player so they are spectated again when they respawn, usage: "
       "vexo_lock_player [<SteamID64>], the spectated player without one. Switching to another "
       "player moves the lock"},
      {"vexo_unlock_player", "Unlocks the camera locked on a player with vexo_lock_player"},
      {"vexo_cameras", "Prints the cameras saved for the map, the current one marked with a *"},
  };
  std::vector<std::pair<std::string, std::string>> declared;
  for (const cs2::ConCommandDeclaration* d : vexo::DeclaredConCommands()) {
    if (std::string(d->name).rfind("vexo_", 0) != 0) continue;
    EXPECT_EQ(d->flags, 0u) << d->name;
    EXPECT_NE(d->callback, nullptr) << d->name;
    declared.emplace_back(d->name, d->help);
  }
  EXPECT_EQ(declared, expected);
}

// Lives outside the fixture because ListFixturePlayers, a free function, has to reach it; tests
// change what the plugin lists by assigning or clearing it.
std::vector<vexo::PlayerControllerInfo> players;
// Hooked in as playbackListPlayers by the fixture. The caller's array must have room for every
// entry, five at most here.
int ListFixturePlayers(vexo::PlayerControllerInfo* out) {
  for (size_t i = 0; i < players.size(); ++i) out[i] = players[i];
  return int(players.size());
}

vexo::PlayerControllerInfo Controller(int entityIndex, uint64_t steamId, const char* name, int team,
                                      bool hltv = false) {
  vexo::PlayerControllerInfo p;
  p.entityIndex = entityIndex;
  p.steamId = steamId;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.team = team;
  p.isHltv = hltv;
  return p;
}

// One command line and its whole effect. Both lists are compared exactly, so an empty one says
// that nothing may be printed or queued.
struct Row {
  const char* line;                 // typed into the console
  std::vector<std::string> printed;  // the plugin's lines
  std::vector<std::string> queued;   // console text for the game
};

// Each test starts from the same five players, timeline and cameras, with the plugin's global
// state put back. Run then feeds lines through the fake console and compares the log and the queue
// after each one.
class CommandLines : public plugin_test::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    fakehost_set_transcript((dir_ + "/transcript.txt").c_str());
    plugin_test::RegisterWithTheFakeConsole();
    vexo::playbackListPlayers = &ListFixturePlayers;
    // The set covers the cases of vexo_players: the HLTV entry and the bot with SteamID 0 are left
    // out of its table, and index 40 lies past the first 32 slots, so its voice bit is in the
    // second variable.
    players = {Controller(1, 0, "SourceTV", 0, true), Controller(5, 1005, "Alice", 2),
               Controller(7, 1007, "Bob", 3), Controller(9, 0, "Bot", 3),
               Controller(40, 1040, "Carol", 1)};
    // Tick 3840, where the second test stands, falls in round 1 between the kills at 3000 and
    // 6000. The SteamIDs split the events between Alice (1005) and Bob (1007), which the
    // spectated-only rows rely on.
    WriteFile("m.dem.timeline.json", R"({"roundDurationSeconds": 115,
      "rounds": [{"startTick": 1000}, {"startTick": 5000}, {"startTick": 9000}],
      "kills": [{"tick": 2000, "killerSteamId": "1005"}, {"tick": 3000, "killerSteamId": "1007"},
                {"tick": 6000, "killerSteamId": "1005"}],
      "highlights": [{"startTick": 4000, "steamId": "1005"}, {"startTick": 3870, "steamId": "1007"},
                     {"startTick": 8000, "steamId": "1007"}],
      "lowlights": [{"startTick": 1000, "steamId": "1007"}]})");
    vexo::LoadTimeline("m.dem");
    // "B site" and "b" give no position, and the camera list shows them at 0 0 0 0 0.
    WriteFile("m.dem.cameras.json", R"([{"name": "Mid doors", "x": 1, "y": 2.5, "z": -3, "pitch": 10,
      "yaw": 90}, {"name": "B site"}, {"name": "b"}])");
    vexo::LoadCameras("m.dem");
    // These are globals of the plugin and outlive a test, so they are put back here; -1 stands for
    // no loop, and the "No loop set" row depends on it.
    vexo::spectatedSteamId = 0;
    vexo::roundTimelineSpectatedOnly = false;
    vexo::lockedSteamId = 0;
    vexo::loopStartTick = -1;
    vexo::loopEndTick = -1;
    vexo::seekTargetTick = -1;
    // Drops what the setup queued and, on the next line, what it logged, or the first row would be
    // charged with it.
    vexo::TakeQueuedConsoleCommands();
    TakeLog();
  }
  void TearDown() override {
    // Otherwise tests run later in this process would still list the players of this fixture.
    vexo::playbackListPlayers = nullptr;
    vexo::demoPlaying = false;
    InFolder::TearDown();
  }
  // Rows run in order and share the plugin's state, so moving one can change what later ones
  // print.
  void Run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      // ASSERT_TRUE leaves Run, not the test: the rest of these rows are skipped and the caller
      // goes on.
      ASSERT_TRUE(fakehost_console_execute(row.line)) << row.line;
      EXPECT_EQ(TakeLog(), row.printed) << row.line;
      // Taking empties the queue, so each row is held only to what it queued itself.
      const auto queued = vexo::TakeQueuedConsoleCommands();
      EXPECT_EQ(std::vector<std::string>(queued.begin(), queued.end()), row.queued) << row.line;
    }
  }
};

// With no demo, goto, skip and loop check their arguments first and then refuse: 1:75 and nan give
// the usage, equal loop times "must differ", and only good ones reach "No demo is playing".
// Rounds, cameras, locks and the player list work regardless.
TEST_F(CommandLines, WithNoDemoPlaying) {
  vexo::demoPlaying = false;
  vexo::DemoFrameState state;
  state.tick = 0;
  vexo::UpdatePlaybackState(state);
  cs2::ConVarValue low{}, high{};
  // The masks have one bit per slot, which is the entity index less one: 5 gives bit 4 of the low
  // mask, 40 gives slot 39 and so bit 39 - 32 = 7 of the high one. Bob's bit 6 isn't set, so he is
  // shown as muted.
  low.u64 = 1u << 4;  // entity 5 heard
  high.u64 = 1u << 7;  // entity 40 heard
  fakehost_cvar_define("tv_listen_voice_indices", int(cs2::ConVarType::kUInt64), &low);
  fakehost_cvar_define("tv_listen_voice_indices_h", int(cs2::ConVarType::kUInt64), &high);
  const std::string usageLoop =
      "Usage: vexo_demo_loop <minutes:seconds|tick> <minutes:seconds|tick>, vexo_demo_loop clear";
  // The largest 64-bit SteamID is accepted and one more is refused; repeating a lock or an unlock
  // prints nothing. vexo_camera_previous starts from camera 1, since the failed lookups before it
  // change nothing, and wraps to 3. Cameras 2 and 3 share a position, so the queued text can't
  // tell them apart and the * in the list that follows does. vexo_camera_next then wraps from 3 to
  // 1.
  Run({
      {"vexo_demo_goto 1:30", {"No demo is playing"}, {}},
      {"vexo_demo_goto 1:75", {"Usage: vexo_demo_goto <minutes:seconds|tick>"}, {}},
      {"vexo_demo_goto", {"Usage: vexo_demo_goto <minutes:seconds|tick>"}, {}},
      {"vexo_demo_skip 5", {"No demo is playing"}, {}},
      {"vexo_demo_skip nan", {"Usage: vexo_demo_skip <seconds>"}, {}},
      {"vexo_demo_loop 1:00 1:00", {"The two times must differ"}, {}},
      {"vexo_demo_loop 1:00 2:00", {"No demo is playing"}, {}},
      {"vexo_demo_loop", {"No loop set"}, {}},
      {"vexo_demo_loop clear", {}, {}},
      {"vexo_demo_loop once", {usageLoop}, {}},
      {"vexo_demo_loop 1:00 2:00 3:00", {usageLoop}, {}},
      {"vexo_demo_loop 1:00 x", {usageLoop}, {}},
      {"vexo_demo_goto_round 2", {}, {"demo_gototick 5000"}},
      {"vexo_demo_goto_round 0", {"No round 0 to go to"}, {}},
      {"vexo_demo_goto_round abc", {"No round abc to go to"}, {}},
      {"vexo_demo_goto_round 4", {"No round 4 to go to"}, {}},
      {"vexo_demo_goto_round 99999999999999999999", {"No round 99999999999999999999 to go to"}, {}},
      {"vexo_demo_goto_round", {"Usage: vexo_demo_goto_round <round_number>"}, {}},
      {"vexo_demo_goto_next_round", {}, {"demo_gototick 1000"}},
      {"vexo_demo_goto_previous_round", {"No previous round to go to"}, {}},
      {"vexo_ui", {"Playback panel shown"}, {}},
      {"vexo_ui", {"Playback panel hidden"}, {}},
      {"vexo_lock_player",
       {"Nobody is spectated, spectate a player or give the SteamID64 of one"}, {}},
      {"vexo_lock_player 12a", {"Usage: vexo_lock_player [<SteamID64>]"}, {}},
      {"vexo_lock_player 18446744073709551616", {"Usage: vexo_lock_player [<SteamID64>]"}, {}},
      {"vexo_lock_player 18446744073709551615", {"Camera locked on SteamID 18446744073709551615"}, {}},
      {"vexo_lock_player 1005", {"Camera locked on SteamID 1005"}, {}},
      {"vexo_lock_player 1005", {}, {}},
      {"vexo_unlock_player", {"Camera unlocked"}, {}},
      {"vexo_unlock_player", {}, {}},
      {"vexo_lock_player 0", {}, {}},
      {"vexo_cameras",
       {"  #   Name                             Position",
        "  1   Mid doors                        1 2.5 -3 10 90",
        "  2   B site                           0 0 0 0 0",
        "  3   b                                0 0 0 0 0"},
       {}},
      {"vexo_camera b", {}, {"cl_demo_freecam 0", "spec_goto 0 0 0 0 0"}},
      {"vexo_camera B site", {}, {"cl_demo_freecam 0", "spec_goto 0 0 0 0 0"}},
      {"vexo_camera 1", {}, {"cl_demo_freecam 0", "spec_goto 1 2.5 -3 10 90"}},
      {"vexo_camera zzz", {"No camera matches \"zzz\""}, {}},
      {"vexo_camera", {"Usage: vexo_camera <number or name>"}, {}},
      {"vexo_camera_previous", {}, {"cl_demo_freecam 0", "spec_goto 0 0 0 0 0"}},
      {"vexo_cameras",
       {"  #   Name                             Position",
        "  1   Mid doors                        1 2.5 -3 10 90",
        "  2   B site                           0 0 0 0 0",
        "* 3   b                                0 0 0 0 0"},
       {}},
      {"vexo_camera_next", {}, {"cl_demo_freecam 0", "spec_goto 1 2.5 -3 10 90"}},
      {"vexo_camera_off", {}, {"spec_mode 1", "cl_demo_freecam 1"}},
      {"vexo_players",
       {"Slot  Team   SteamID            Voice  Name", "4     T      1005               heard  Alice",
        "6     CT     1007               muted  Bob", "39    Other  1040               heard  Carol"},
       {}},
      {"vexo_voice_mute", {"Usage: vexo_voice_mute <target...>"}, {}},
      {"vexo_voice_unmute", {"Usage: vexo_voice_unmute <target...>"}, {}},
      {"vexo_replace_player_name", {"Usage: vexo_replace_player_name <target> [name]"}, {}},
  });
  // Without the listen variables every player is muted; without players
  // there is only that.
  fakehost_cvar_define("tv_listen_voice_indices_h", int(cs2::ConVarType::kString), &high);
  // A string holds no number, so reading the high mask fails. That is enough to mute everybody:
  // Alice's bit is still set in the low mask, yet she is shown as muted too.
  Run({{"vexo_players",
        {"Listen voice convars not found, every player is shown as muted",
         "Slot  Team   SteamID            Voice  Name", "4     T      1005               muted  Alice",
         "6     CT     1007               muted  Bob", "39    Other  1040               muted  Carol"},
        {}}});
  players.clear();
  Run({{"vexo_players", {"Listen voice convars not found, every player is shown as muted", "No players"}, {}}});
  // No cameras.
  vexo::LoadCameras("none.dem");
  // Drops whatever the loading logged, so the next row is compared with its own lines.
  TakeLog();
  Run({{"vexo_cameras", {"No cameras for this map, add some from the Vexodeck settings"}, {}},
       {"vexo_camera_next", {"No cameras for this map"}, {}},
       {"vexo_camera_previous", {"No cameras for this map"}, {}}});
}

// Tick 3840 is 60 seconds at 64 ticks a second, and the demo ends at tick 6000, or 93.75 seconds.
// The rows all start from this position, as queued seeks don't move it: skip 10 gives 3840 + 640 =
// 4480 although earlier rows queued other ticks.
TEST_F(CommandLines, WhileADemoPlaysAtOneMinute) {
  vexo::demoPlaying = true;
  vexo::DemoFrameState state;
  state.tick = 3840;
  state.totalTicks = 6000;
  vexo::UpdatePlaybackState(state);
  TakeLog();  // the round clock's line
  // A goto by time stops at the demo's end: 99:59 would be 5999 * 64 = 383936 and becomes 6000.
  // Skips are held between 0 and the largest int instead, and loop times aren't cut at the end, so
  // 2:00 stays 7680; the earlier of the two becomes the start. Kills are approached 192 ticks, or
  // 3 seconds, early: 6000 gives 5808. There is no previous round because 3840 lies in round 1.
  Run({
      {"vexo_demo_goto 99:59", {}, {"demo_gototick 6000"}},
      {"vexo_demo_goto \"1:30\"", {}, {"demo_gototick 5760"}},
      {"vexo_demo_goto \t1:30  ", {}, {"demo_gototick 5760"}},
      {"vexo_demo_goto 100", {}, {"demo_gototick 100"}},
      {"vexo_demo_skip -2.5", {}, {"demo_gototick 3680"}},
      {"vexo_demo_skip 10", {}, {"demo_gototick 4480"}},
      {"vexo_demo_skip 1e12", {}, {"demo_gototick 2147483647"}},
      {"vexo_demo_skip -1e12", {}, {"demo_gototick 0"}},
      {"vexo_demo_skip 0", {"Usage: vexo_demo_skip <seconds>"}, {}},
      {"vexo_demo_skip 5s", {"Usage: vexo_demo_skip <seconds>"}, {}},
      {"vexo_demo_skip inf", {"Usage: vexo_demo_skip <seconds>"}, {}},
      {"vexo_demo_skip", {"Usage: vexo_demo_skip <seconds>"}, {}},
      {"vexo_demo_loop 2:00 1:00",
       {"Loop start set at 1:00 (tick 3840)", "Loop start at 1:00 (tick 3840)",
        "Loop end at 2:00 (tick 7680)"},
       {}},
      {"vexo_demo_loop", {"Loop start at 1:00 (tick 3840)", "Loop end at 2:00 (tick 7680)"}, {}},
      {"vexo_demo_loop \"3:00\" 2:30",
       {"Loop start set at 2:30 (tick 9600)", "Loop start at 2:30 (tick 9600)",
        "Loop end at 3:00 (tick 11520)"},
       {}},
      {"vexo_demo_loop clear", {"Loop cleared"}, {}},
      {"vexo_demo_goto_next_round", {}, {"demo_gototick 5000"}},
      {"vexo_demo_goto_previous_round", {"No previous round to go to"}, {}},
      {"vexo_demo_goto_next_kill", {}, {"demo_gototick 5808"}},
      {"vexo_demo_goto_previous_kill", {}, {"demo_gototick 2808"}},
      // 3870 lies within 64 ticks of the shown tick: never chosen.
      {"vexo_demo_goto_next_highlight", {}, {"demo_gototick 4000"}},
      {"vexo_demo_goto_previous_highlight", {"No previous highlight to go to"}, {}},
      {"vexo_demo_goto_next_lowlight", {"No next lowlight to go to"}, {}},
      {"vexo_demo_goto_previous_lowlight", {}, {"demo_gototick 1000"}},
  });
  // Spectated-only with nobody spectated counts every highlight; with Bob
  // spectated only his, and only his kills.
  vexo::roundTimelineSpectatedOnly = true;
  Run({{"vexo_demo_goto_next_highlight", {}, {"demo_gototick 4000"}}});
  vexo::spectatedSteamId = 1007;
  // Bob's highlight at 3870 is too close and the one at 4000 is Alice's, so 8000 is next. The kill
  // at 6000 is Alice's, which leaves none ahead, and Bob's at 3000 gives 3000 - 192 = 2808. The
  // lock without an argument takes the spectated SteamID.
  Run({{"vexo_demo_goto_next_highlight", {}, {"demo_gototick 8000"}},
       {"vexo_demo_goto_next_kill", {"No next kill to go to"}, {}},
       {"vexo_demo_goto_previous_kill", {}, {"demo_gototick 2808"}},
       {"vexo_lock_player", {"Camera locked on SteamID 1007"}, {}}});
}

}  // namespace
