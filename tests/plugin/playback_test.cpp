// The playback side of the plugin in process: the timeline and cameras
// files of a demo, the moves between cameras, and playback control (seeks,
// loops, the panel's requests, video sequences, the camera lock, relative
// navigation).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/app_link.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/later.h"
#include "in_folder.h"
#include "overlay/host.h"
#include "playback/cameras.h"
#include "playback/control.h"
#include "playback/timeline.h"
#include "test_server.h"

namespace {

using plugin_test::InFolder;
using plugin_test::WriteFile;

// Taking also empties the queue, so each check sees only what was queued since the last take. A
// test that wants to ignore earlier commands calls this and drops the result.
std::vector<std::string> TakeQueued() {
  const auto taken = vexo::TakeQueuedConsoleCommands();
  return std::vector<std::string>(taken.begin(), taken.end());
}

// The checksum is guarded by the demo path's mutex, not the timeline's, so it is copied out here
// under that lock.
std::string Checksum() {
  std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
  return vexo::timelineChecksum;
}

// Returns a whole copy made under the lock, so tests can look through rounds and kills after the
// lock is released.
vexo::DemoTimeline Store() {
  std::lock_guard<std::mutex> lock(vexo::timelineMutex);
  return vexo::timelineStore;
}

// ---- The timeline file -------------------------------------------------------------

using TimelineFile = InFolder;

// The first file fills the checksum, a round and a kill, so the empty values after the second load
// show that loading replaces the store rather than adding to it.
TEST_F(TimelineFile, EmptyObjectGivesAnEmptyTimelineAndClearsTheChecksum) {
  WriteFile("a.dem.timeline.json", R"({"checksum": "abc", "rounds": [{}], "kills": [{}]})");
  vexo::LoadTimeline("a.dem");
  ASSERT_EQ(Checksum(), "abc");
  WriteFile("b.dem.timeline.json", "{}");
  vexo::LoadTimeline("b.dem");
  EXPECT_EQ(Checksum(), "");
  EXPECT_TRUE(Store().rounds.empty());
  EXPECT_TRUE(Store().kills.empty());
  const auto log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            "Timeline loaded: 0 rounds of 0 seconds, 0 kills, 0 bomb plants, 0 bomb defuses, 0 "
            "bomb explosions, 0 highlights, 0 lowlights");
}

// One file covers the numeric, text and SteamID conversions, including values out of range and
// members left out. Rounding, clamping and defaults are part of the contract here: none of these
// odd values makes the load fail.
TEST_F(TimelineFile, ReadsEveryMemberWithItsConversion) {
  // 40 ASCII letters; 30 ASCII bytes then "Я" (2 bytes) at bytes 31 and 32.
  const std::string forty(40, 'n');
  const std::string cyrillic = std::string(30, 'c') + "\xD0\xAF" + "z";
  WriteFile("m.dem.timeline.json", R"({
    "checksum": "sum-1", "roundDurationSeconds": 115.9,
    "rounds": [{"startTick": 100, "freezeTimeEndTick": 1.5, "endTick": 1e12, "winnerSide": true,
                "endReason": -1e12,
                "teamA": {"name": ")" + forty + R"(", "side": 2, "score": 3, "economyType": "force-buy"},
                "teamB": {"name": ")" + cyrillic + R"(", "economyType": "cheap"}},
               {"teamA": {"economyType": "pistol"}, "teamB": {"economyType": "full"}}],
    "kills": [{"tick": 640, "killerSteamId": " \t+76561198000000001", "victimSteamId": "76561198000000002x",
               "killerName": "K", "weaponName": "ak47", "isHeadshot": true, "penetratedObjects": 2},
              {"killerSteamId": "bot", "victimSteamId": "-1", "penetratedObjects": 0},
              {"killerSteamId": "99999999999999999999"}],
    "bombPlants": [{"tick": 7, "site": "", "planterSteamId": "5"}, {"site": "B2"}],
    "bombDefuses": [{"tick": 8, "site": "A", "defuserSteamId": "6"}],
    "bombExplosions": [{"tick": 9}],
    "highlights": [{"startTick": 1, "endTick": 2, "steamId": "7", "side": 3, "playerName": "H", "eventCount": 4}],
    "lowlights": [{}, {}]
  })");
  vexo::LoadTimeline("m.dem");
  EXPECT_EQ(Checksum(), "sum-1");
  const vexo::DemoTimeline t = Store();
  EXPECT_EQ(t.roundDurationSeconds, 115);
  ASSERT_EQ(t.rounds.size(), 2u);
  const auto& r = t.rounds[0];
  EXPECT_EQ(r.startTick, 100);
  // Fractions are dropped, not rounded (1.5 gives 1, and 115.9 above gives 115), and numbers
  // beyond 32 bits stop at the nearest limit, so 1e12 becomes INT32_MAX and -1e12 becomes
  // INT32_MIN.
  EXPECT_EQ(r.freezeTimeEndTick, 1);
  EXPECT_EQ(r.endTick, INT32_MAX);
  EXPECT_EQ(r.endReason, INT32_MIN);
  // A JSON true is accepted where a number is expected and counts as 1.
  EXPECT_EQ(r.winnerSide, 1);
  EXPECT_EQ(std::string(r.teamA.name), std::string(31, 'n'));
  // A name keeps at most 31 bytes. Here byte 31 is only the first half of a two-byte character, so
  // the whole character goes and 30 letters stay, which leaves valid UTF-8.
  EXPECT_EQ(std::string(r.teamB.name), std::string(30, 'c'));
  EXPECT_EQ(r.teamA.side, 2);
  EXPECT_EQ(r.teamA.score, 3);
  // The economy texts map to small numbers: pistol is 1, force-buy 4 and full 5. A text that isn't
  // known, such as "cheap", gives 0 instead of an error.
  EXPECT_EQ(r.teamA.economyType, 4);
  EXPECT_EQ(r.teamB.economyType, 0);
  EXPECT_EQ(t.rounds[1].teamA.economyType, 1);
  EXPECT_EQ(t.rounds[1].teamB.economyType, 5);
  ASSERT_EQ(t.kills.size(), 3u);
  // SteamIDs are texts read like strtoull does: leading blanks and a plus sign are skipped, and
  // reading stops at the first character that isn't a digit, so the trailing x of the victim's is
  // ignored.
  EXPECT_EQ(t.kills[0].killerSteamId, 76561198000000001ull);
  EXPECT_EQ(t.kills[0].victimSteamId, 76561198000000002ull);
  EXPECT_STREQ(t.kills[0].weaponName, "ak47");
  EXPECT_TRUE(t.kills[0].isHeadshot);
  // The wallbang flag comes from penetratedObjects: 2 sets it, 0 in the next kill doesn't.
  EXPECT_TRUE(t.kills[0].wallbang);
  // A text without leading digits gives 0.
  EXPECT_EQ(t.kills[1].killerSteamId, 0u);
  EXPECT_EQ(t.kills[1].victimSteamId, UINT64_MAX);  // -1 modulo 2^64
  EXPECT_FALSE(t.kills[1].wallbang);
  // Twenty nines exceed 64 bits, so the value stops at the maximum instead of wrapping.
  EXPECT_EQ(t.kills[2].killerSteamId, UINT64_MAX);
  ASSERT_EQ(t.bombPlants.size(), 2u);
  // A site is the first character of its text, so "B2" gives B. An empty text and a missing
  // member, as in the explosion below, both give a question mark.
  EXPECT_EQ(t.bombPlants[0].site, '?');
  EXPECT_EQ(t.bombPlants[0].planterSteamId, 5u);
  EXPECT_EQ(t.bombPlants[1].site, 'B');
  EXPECT_EQ(t.bombDefuses.at(0).site, 'A');
  EXPECT_EQ(t.bombDefuses.at(0).defuserSteamId, 6u);
  EXPECT_EQ(t.bombExplosions.at(0).site, '?');
  ASSERT_EQ(t.highlights.size(), 1u);
  EXPECT_EQ(t.highlights[0].steamId, 7u);
  EXPECT_EQ(t.highlights[0].eventCount, 4);
  EXPECT_STREQ(t.highlights[0].playerName, "H");
  EXPECT_EQ(t.lowlights.size(), 2u);
  EXPECT_EQ(TakeLog().back(),
            "Timeline loaded: 2 rounds of 115 seconds, 3 kills, 2 bomb plants, 1 bomb defuses, 1 "
            "bomb explosions, 1 highlights, 2 lowlights");
}

// A file that fails halfway must not leave its first half behind. The second case has a good
// checksum and a good round before its bad kill, so a loader that stored members as it read them
// would fail here.
TEST_F(TimelineFile, BrokenFilesLeaveNothingOfThemselves) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"not json", "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
                   "while parsing value - invalid literal; last read: 'no'"},
      {R"({"checksum": "s", "rounds": [{}], "kills": [{"isHeadshot": 1}]})",
       "[json.exception.type_error.302] type must be boolean, but is number"},
      {R"({"rounds": [{"startTick": null}]})",
       "[json.exception.type_error.302] type must be number, but is null"},
      {R"({"kills": [{"killerSteamId": 76561198000000001}]})",
       "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"rounds": [7]})", "[json.exception.type_error.304] cannot use at() with number"},
      {R"({"rounds": [{"teamA": "x"}]})", "[json.exception.type_error.304] cannot use at() with string"},
      {"[]", "[json.exception.type_error.304] cannot use at() with array"},
  };
  // Each case first loads a good file, so the checks also catch data of the previous demo
  // surviving a failed load. The log's first line belongs to that good file, the second to the
  // broken one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile("ok.dem.timeline.json", R"({"checksum": "old", "rounds": [{}]})");
    vexo::LoadTimeline("ok.dem");
    WriteFile("x.dem.timeline.json", c.text);
    vexo::LoadTimeline("x.dem");
    EXPECT_EQ(Checksum(), "");
    EXPECT_TRUE(Store().rounds.empty());
    EXPECT_TRUE(Store().kills.empty());
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 2u);
    // The text after the file name is the JSON library's own exception message, so these
    // expectations depend on its wording.
    EXPECT_EQ(log[1], std::string("Timeline file x.dem.timeline.json can't be read: ") + c.error);
  }
}

// A demo without a timeline file must not show the kills or checksum of the one loaded before it.
TEST_F(TimelineFile, MissingFileEmptiesTheStore) {
  WriteFile("ok.dem.timeline.json", R"({"checksum": "old", "kills": [{}]})");
  vexo::LoadTimeline("ok.dem");
  vexo::LoadTimeline("gone.dem");
  EXPECT_EQ(Checksum(), "");
  EXPECT_TRUE(Store().kills.empty());
  EXPECT_EQ(TakeLog().back(), "Timeline file not found at gone.dem.timeline.json");
}

// ---- The cameras file --------------------------------------------------------------

TEST(CameraColor, OnlyHashAndSixHexDigits) {
  // The result has red in the lowest byte, then green, blue and a full alpha: #FF8000 is red FF,
  // green 80, blue 00, hence 0xFF0080FF. As a parsed color has alpha FF, 0 can stand for "no
  // color". The texts with a blank, a minus sign or 0x have the right length, but a plain strtoul
  // would accept them, so each digit has to be checked.
  struct {
    const char* text;
    uint32_t color;
  } cases[] = {
      {"#FF8000", 0xFF0080FFu}, {"#ff8000", 0xFF0080FFu}, {"#0000fF", 0xFFFF0000u},
      {"FF8000", 0}, {"#FF800", 0}, {"#FF80000", 0}, {"#GG8000", 0}, {"# FF800", 0},
      {"#-FF800", 0}, {"#0xF800", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vexo::ParseCameraColor(c.text), c.color) << c.text;
}

// Camera moves go into the process-wide command queue, so the fixture empties it before each test;
// otherwise commands of an earlier test would appear in the first comparison.
class CamerasFile : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    TakeQueued();
  }
  // The names "B site" and "b" are chosen to collide in searches, and the members left out of the
  // last two cameras exercise the defaults. The load's log line is dropped so that tests see only
  // their own.
  void LoadThree() {
    WriteFile("d.dem.cameras.json", R"([
      {"name": "Mid doors", "x": 1, "y": 2.5, "z": -3, "pitch": 10, "yaw": 90, "color": "#FF8000"},
      {"name": "B site", "x": true},
      {"name": "b"}
    ])");
    vexo::LoadCameras("d.dem");
    TakeLog();
  }
};

TEST_F(CamerasFile, GoesToCamerasAndSteps) {
  LoadThree();
  // With three cameras the valid indexes are 0 to 2. An index outside them is refused before
  // anything is queued, and the view stays as it is.
  EXPECT_FALSE(vexo::GoToCamera(3));
  EXPECT_FALSE(vexo::GoToCamera(-1));
  EXPECT_TRUE(TakeQueued().empty());
  ASSERT_TRUE(vexo::GoToCamera(0));
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"cl_demo_freecam 0", "spec_goto 1 2.5 -3 10 90"}));
  EXPECT_EQ(vexo::currentCamera, 0);
  {
    std::lock_guard<std::mutex> lock(vexo::camerasMutex);
    EXPECT_EQ(vexo::cameraList[0].color, 0xFF0080FFu);
    // The second camera's x is a JSON true, which reads as 1 here too.
    EXPECT_EQ(vexo::cameraList[1].x, 1.0f);
  }

  // From no camera, previous is the last and next the first; steps wrap.
  struct {
    int from, direction, to;
  } steps[] = {{-1, -1, 2}, {-1, +1, 0}, {2, +1, 0}, {0, -1, 2}, {1, +1, 2}, {1, -7, 0}};
  // Going back from no camera can't be plain arithmetic: -1 - 1 modulo 3 would give 1, but the
  // last camera, 2, is wanted. The step of -7 from 1 gives -6, which wraps to 0, so a step larger
  // than the list is valid.
  for (const auto& s : steps) {
    {
      std::lock_guard<std::mutex> lock(vexo::camerasMutex);
      // The current camera shares the list's mutex, so the test takes it to set the starting
      // point. It is released before StepCamera is called.
      vexo::currentCamera = s.from;
    }
    ASSERT_TRUE(vexo::StepCamera(s.direction));
    EXPECT_EQ(vexo::currentCamera, s.to) << s.from << " " << s.direction;
  }
  // The steps above queued moves of their own; they are dropped so that only the commands for
  // leaving are compared.
  TakeQueued();
  vexo::LeaveCameras();
  EXPECT_EQ(vexo::currentCamera, -1);
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"spec_mode 1", "cl_demo_freecam 1"}));
}

TEST_F(CamerasFile, FindsByNumberThenExactNameThenPrefix) {
  LoadThree();
  // Numbers are counted from 1 as the user types them, so "2" is index 1. "0", "4" and a number
  // too long for an integer find nothing. "b s" is a prefix of "B site", while "Mid doors!" is
  // longer than the name it resembles and so matches none.
  struct {
    const char* text;
    int index;
  } cases[] = {{"2", 1}, {"0", -1}, {"4", -1}, {"99999999999999999999999", -1},
               {"B", 2},      // equal apart from case, although "B site" comes first
               {"b s", 1}, {"mid", 0}, {"MID DOORS", 0}, {"Mid doors!", -1}, {"x", -1}};
  for (const auto& c : cases) EXPECT_EQ(vexo::FindCamera(c.text), c.index) << c.text;
}

TEST_F(CamerasFile, ListsTheFirst64AndReadsObjectsAndNull) {
  std::string many = "[";
  for (int i = 0; i < 70; ++i) many += std::string(i ? "," : "") + "{\"x\": " + std::to_string(i) + "}";
  WriteFile("d.dem.cameras.json", many + "]");
  // The count stops at 64 while the log still reports the 70 in the file.
  vexo::LoadCameras("d.dem");
  EXPECT_EQ(vexo::cameraCount, 64);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"70 cameras found, only the first 64 are listed",
                                                 "Cameras loaded: 70"}));
  // An object's values in key order; a name cut before a split character.
  WriteFile("d.dem.cameras.json",
            R"({"b": {"name": ")" + std::string(62, 'a') + "\xD0\xAF" + R"("}, "a": {"y": 5}})");
  // The key "a" comes second in the file but first in the list. The two-byte character would be
  // bytes 63 and 64 of the other name, and it is dropped whole, leaving the 62 letters.
  vexo::LoadCameras("d.dem");
  ASSERT_EQ(vexo::cameraCount, 2);
  EXPECT_EQ(vexo::cameraList[0].y, 5.0f);
  EXPECT_EQ(std::string(vexo::cameraList[1].name), std::string(62, 'a'));
  // A null file is a valid file with no cameras: it logs a normal load, unlike the unreadable ones
  // in the next test.
  WriteFile("d.dem.cameras.json", "null");
  vexo::LoadCameras("d.dem");
  EXPECT_EQ(vexo::cameraCount, 0);
  EXPECT_EQ(TakeLog().back(), "Cameras loaded: 0");
}

TEST_F(CamerasFile, BrokenOrMissingFilesListNone) {
  struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"[{}, 3]", "Cameras file d.dem.cameras.json can't be read: [json.exception.type_error.304] "
                  "cannot use at() with number"},
      {R"([{"x": "1"}])", "Cameras file d.dem.cameras.json can't be read: "
                          "[json.exception.type_error.302] type must be number, but is string"},
      {R"([{"color": 16744448}])", "Cameras file d.dem.cameras.json can't be read: "
                                   "[json.exception.type_error.302] type must be string, but is number"},
      {"[", "Cameras file d.dem.cameras.json can't be read: [json.exception.parse_error.101] parse "
            "error at line 1, column 2: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal"},
      {nullptr, "Cameras file not found at d.dem.cameras.json"},
  };
  for (const auto& c : cases) {
    // Three cameras and a chosen one are set up before each bad load, so a count of 0 and a
    // current camera of -1 prove that the failure cleared both. In the last case a null text means
    // no file is written after the removal.
    LoadThree();
    vexo::GoToCamera(1);
    std::filesystem::remove("d.dem.cameras.json");
    if (c.text) WriteFile("d.dem.cameras.json", c.text);
    vexo::LoadCameras("d.dem");
    EXPECT_EQ(vexo::cameraCount, 0);
    EXPECT_EQ(vexo::currentCamera, -1);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{c.line});
  }
}

// ---- Playback control ------------------------------------------------------------------
// The game thread's frame work and the panel's requests, on a clock and a
// player list of the test's own.

std::atomic<int64_t> fakeNowMs{100000};
// The clock is atomic because one test advances it while another thread runs requests. It isn't
// set back between tests, so they only add to it and rely on differences, not on absolute times.
int64_t FakeNow() { return fakeNowMs; }
std::vector<vexo::PlayerControllerInfo> fakePlayers;
// Copies every fake player without checking the size of the array, so the list must stay within
// what the caller provides; the tests use two.
int FakeListPlayers(vexo::PlayerControllerInfo* out) {
  for (size_t i = 0; i < fakePlayers.size(); ++i) out[i] = fakePlayers[i];
  return int(fakePlayers.size());
}

// The entity index is one more than the slot: a player with index 5 is slot 4 in the lock and in
// panel requests, but 5 in a spec_player command.
vexo::PlayerControllerInfo Player(int entityIndex, uint64_t steamId, const char* name,
                                  bool alive = true) {
  vexo::PlayerControllerInfo p;
  p.entityIndex = entityIndex;
  p.steamId = steamId;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.team = 2;
  p.alive = alive;
  return p;
}

// Plays one frame of the game thread's work. Seeks land, time out or loop back only when this is
// called, so tests call it after setting the clock or queuing a seek.
void Frame(int32_t tick, bool paused = false, int32_t total = 100000) {
  vexo::DemoFrameState state;
  state.tick = tick;
  state.totalTicks = total;
  state.paused = paused;
  vexo::UpdatePlaybackState(state);
}

// Runs the request at once on the calling thread, with arguments not given left at 0.
void Act(vexo::OverlayActionKind kind, int32_t argument = 0, int32_t second = 0,
         uint64_t steamId = 0) {
  vexo::ExecuteOverlayAction(vexo::OverlayAction{kind, argument, second, steamId});
}

// Playback control keeps its state in globals of the vexo namespace, so each test starts by
// resetting them: no loop, no video sequence, no lock, no seek and two living players. The clock
// and the player list are replaced first, before any playback code runs.
class Control : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    vexo::playbackClock = &FakeNow;
    vexo::playbackListPlayers = &FakeListPlayers;
    fakePlayers = {Player(5, 1005, "Alice"), Player(7, 1007, "Bob")};
    vexo::spectatedSteamId = 0;
    vexo::loopStartTick = -1;
    vexo::loopEndTick = -1;
    vexo::videoSequenceStartTick = -1;
    vexo::lockedSteamId = 0;
    vexo::seekTargetTick = -1;
    vexo::ResetPlaybackControlOnStop();
    // A frame at tick 0 gives every test the same starting tick. The commands and log lines of the
    // setup are dropped only after it, so nothing it produces reaches a test.
    Frame(0);
    TakeQueued();
    TakeLog();
  }
  void TearDown() override {
    vexo::playbackClock = nullptr;
    vexo::playbackListPlayers = nullptr;
    InFolder::TearDown();
  }
};

// A seek is queued first and arrives frames later. Until then the shown tick is the target, and
// the player to spectate waits, since the commands are sent only on landing.
TEST_F(Control, SeekHoldsTheTargetUntilItLandsThenSpectates) {
  vexo::SeekToTick(1000, 1007);
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{"demo_gototick 1000"});
  Frame(200);
  EXPECT_EQ(vexo::shownTick, 1000);
  Frame(935);  // 65 ticks short: still on the way
  EXPECT_EQ(vexo::shownTick, 1000);
  // 936 is 64 ticks from the target, which is near enough to count as landed; from here the real
  // tick is shown again.
  Frame(936);
  EXPECT_EQ(vexo::shownTick, 936);
  EXPECT_EQ(vexo::seekTargetTick, -1);
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"spec_mode 1", "cl_demo_freecam 1", "spec_player 7"}));
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Seek landed, spectating slot 6, SteamID 1007"});

  // Given up after 15 s; a player not listed is only logged; a negative
  // tick seeks to 0.
  vexo::SeekToTick(5000, 0);
  // The limit is inclusive: at exactly 15000 ms the target is still held, and one millisecond
  // later it is dropped.
  fakeNowMs += 15000;
  Frame(300);
  EXPECT_EQ(vexo::shownTick, 5000);
  fakeNowMs += 1;
  Frame(300);
  EXPECT_EQ(vexo::shownTick, 300);
  EXPECT_EQ(vexo::seekTargetTick, -1);
  vexo::SeekToTick(-50, 42);
  // Tick 10 is within 64 of the target 0, so the seek lands on this frame. SteamID 42 isn't in the
  // list, so no spectate commands follow.
  Frame(10);
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"demo_gototick 5000", "demo_gototick 0"}));
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Seek landed, player with SteamID 42 not found"});
}

// Times in the log are ticks divided by 64: 3840 is 60 s, or 1:00, and 4480 is 70 s, or 1:10.
TEST_F(Control, LoopSeeksBackOncePerPassAndNotAfterAJumpPastIt) {
  Act(vexo::OverlayActionKind::MarkLoopEnd, 4480);  // no start yet: it becomes the start
  Act(vexo::OverlayActionKind::MarkLoopEnd, 3840);  // before the start: the two swap
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Loop start set at 1:10 (tick 4480)",
                                                 "Loop start at 1:00 (tick 3840)",
                                                 "Loop end at 1:10 (tick 4480)"}));
  Frame(4479);
  EXPECT_TRUE(TakeQueued().empty());
  Frame(4480);
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{"demo_gototick 3840"});
  Frame(4490);  // the seek is under way: no second one
  EXPECT_TRUE(TakeQueued().empty());
  // This frame lands the loop's seek. Without it the seek would still be pending and the paused
  // frame below would prove nothing about pausing.
  Frame(3841);
  Frame(4500, /*paused=*/true);
  EXPECT_TRUE(TakeQueued().empty());
  // Far past the end means that the user jumped there, so playback isn't pulled back. The loop
  // itself stays set.
  Frame(4800);  // 320 ticks past the end: left alone
  Frame(10000);
  EXPECT_TRUE(TakeQueued().empty());
  EXPECT_EQ(vexo::loopEndTick, 4480);

  // An end equal to the start would make an empty loop, so it is ignored and the old end of 4480
  // stays. The start of 5000 then lies beyond that end and removes it.
  Act(vexo::OverlayActionKind::MarkLoopEnd, 3840);
  Act(vexo::OverlayActionKind::MarkLoopStart, 5000);  // after the end: the end goes
  EXPECT_EQ(vexo::loopEndTick, -1);
  Act(vexo::OverlayActionKind::MarkLoopEnd, 5000);
  Act(vexo::OverlayActionKind::ClearLoop);
  // Clearing with no loop set logs nothing, hence the single "Loop cleared" below.
  Act(vexo::OverlayActionKind::ClearLoop);
  // -1 means "not set" for both ends, so a negative tick must not be stored as it is. With no
  // start yet, this end becomes the start at 0.
  vexo::SetLoopEnd(-7);  // a negative tick is 0, never -1
  EXPECT_EQ(vexo::loopStartTick, 0);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                           "Loop end ignored, it is the start: 1:00 (tick 3840)",
                           "Loop start set at 1:18 (tick 5000)",
                           "Loop end ignored, it is the start: 1:18 (tick 5000)",
                           "Loop cleared",
                           "Loop start set at 0:00 (tick 0)",
                       }));
}

// Each request is checked by the console commands it queues, and the toggles by the opposite of
// the current value. The voice indicator, the two timelines and the spectated-only filter aren't
// set here, so their rows rely on the values they have when the test begins.
TEST_F(Control, EveryActionKind) {
  vexo::demoPaused = true;
  vexo::xrayOn = true;
  vexo::buttonsOverlayEnabled = false;
  vexo::followKiller = false;
  {
    std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
    // The path is longer than 64 bytes and contains spaces, so the replay row checks that it is
    // neither cut nor left unquoted.
    vexo::currentDemoPath = "C:/Demos/a very long folder name that is longer than sixty-four bytes/m.dem";
  }
  using K = vexo::OverlayActionKind;
  // The rows run in order and build on each other: the loop end at 200 needs the start at 100, and
  // ending the video sequence at 0 is ignored because -5 was stored as 0. Fractional settings
  // travel in the integer argument through FloatArgument. The last two kinds don't exist and must
  // do nothing.
  struct Case {
    K kind;
    int32_t argument, second;
    uint64_t steamId;
    std::vector<std::string> queued;
  } cases[] = {
      {K::TogglePause, 0, 0, 0, {"demo_resume"}},
      {K::Seek, 640, 0, 0, {"demo_gototick 640"}},
      {K::SeekToKill, 700, 0, 1005, {"demo_gototick 700"}},
      {K::SeekAndSpectate, 800, 0, 1005, {"demo_gototick 800"}},
      {K::SetSpeed, vexo::FloatArgument(0.25f), 0, 0, {"demo_timescale 0.25"}},
      {K::ToggleXray, 0, 0, 0, {"spec_show_xray 0"}},
      {K::ToggleButtonsOverlay, 0, 0, 0, {"vexo_buttons_overlay 1"}},
      {K::ToggleVoiceIndicator, 0, 0, 0, {"vexo_voice_indicator 0"}},
      {K::ToggleMatchTimeline, 0, 0, 0, {"vexo_match_timeline 0"}},
      {K::ToggleRoundTimeline, 0, 0, 0, {"vexo_round_timeline 0"}},
      {K::ToggleSpectatedOnly, 0, 0, 0, {"vexo_round_timeline_spectated_only 1"}},
      {K::ToggleFollowKiller, 0, 0, 0, {"vexo_follow_killer 1"}},
      {K::MarkLoopStart, 100, 0, 0, {}},
      {K::MarkLoopEnd, 200, 0, 0, {}},
      {K::ClearLoop, 0, 0, 0, {}},
      {K::StartVideoSequence, -5, 0, 0, {}},
      {K::EndVideoSequence, 0, 0, 0, {}},
      {K::CancelVideoSequence, 0, 0, 0, {}},
      {K::EndPlayback, 0, 0, 0, {"disconnect"}},
      {K::ReplayDemo, 0, 0, 0,
       {"playdemo \"C:/Demos/a very long folder name that is longer than sixty-four bytes/m.dem\""}},
      {K::SetHeardVoices, int32_t(0x80000000u), 5, 0,
       {"tv_listen_voice_indices -2147483648", "tv_listen_voice_indices_h 5"}},
      {K::ShowCamera, 9, 0, 0, {}},
      {K::CameraOff, 0, 0, 0, {"spec_mode 1", "cl_demo_freecam 1"}},
      {K::SpectatePlayer, 3, 0, 0, {"spec_mode 1", "cl_demo_freecam 1", "spec_player 4"}},
      {K::ToggleCameraLock, 0, 0, 0, {}},
      {K::SetBackgroundOpacity, vexo::FloatArgument(0.627451f), 0, 0,
       {"vexo_overlay_background_opacity 0.627451"}},
      {K::SetTooltips, 7, 0, 0, {"vexo_overlay_tooltips 1"}},
      {K::SetAutoHideDelay, vexo::FloatArgument(2.5f), 0, 0,
       {"vexo_playback_overlay_auto_hide_delay 2.5"}},
      {K::SetOverlayScale, vexo::FloatArgument(1.25f), 0, 0, {"vexo_overlay_scale 1.25"}},
      {K::SetSkipSeconds, 15, 0, 0, {"vexo_playback_skip_seconds 15"}},
      {K(30), 0, 0, 0, {}},
      {K(-1), 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    Act(c.kind, c.argument, c.second, c.steamId);
    EXPECT_EQ(TakeQueued(), c.queued) << int(c.kind);
  }
  // The console command carries the low mask as a signed number, -2147483648, while the stored
  // mask keeps the same bits as unsigned.
  EXPECT_EQ(vexo::heardVoiceMaskLow, 0x80000000u);
  EXPECT_EQ(vexo::heardVoiceMaskHigh, 5u);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                           "Loop start set at 0:01 (tick 100)",
                           "Loop start at 0:01 (tick 100)",
                           "Loop end at 0:03 (tick 200)",
                           "Loop cleared",
                           "Video sequence start set at 0:00 (tick 0)",
                           "Video sequence end ignored, it is the start: 0:00 (tick 0)",
                           "Video sequence start cleared",
                       }));
  {
    std::lock_guard<std::mutex> lock(vexo::toastMutex);
    ASSERT_GE(vexo::toastCount, 1);
    EXPECT_STREQ(vexo::toasts[vexo::toastCount - 1].text, "Video sequence cancelled");
    vexo::toastCount = 0;
  }
  // Pressed twice in one frame, a toggle queues the same value twice.
  Act(K::ToggleXray);
  // The request only queues a command and leaves xrayOn as it is, so the second press still
  // computes its value from true.
  Act(K::ToggleXray);
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"spec_show_xray 0", "spec_show_xray 0"}));
  // The pause flag is global, so it is put back for the tests that follow.
  vexo::demoPaused = false;
}

TEST_F(Control, VideoSequenceIsSentOnlyThroughALiveLink) {
  {
    std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
    vexo::currentDemoPath = "/demos/m.dem";
    vexo::timelineChecksum = "";
  }
  Act(vexo::OverlayActionKind::StartVideoSequence, 4480);
  // Without a link the call fails and keeps the start, so the user can finish the same sequence
  // once the app is connected.
  EXPECT_FALSE(vexo::FinishVideoSequence(3840));
  EXPECT_EQ(vexo::videoSequenceStartTick, 4480);

  // The server's thread hands the message over under a lock.
  std::mutex receivedMutex;
  // The text, its mutex and the flag are declared before the server, so they outlive the session
  // that refers to them.
  std::string received;
  std::atomic<bool> got{false};
  plugintest::TestServer server({[&](plugintest::TestServer::Session& s) {
    std::string text;
    if (s.Accept() && s.Receive(&text)) {
      std::lock_guard<std::mutex> lock(receivedMutex);
      received = text;
    }
    // Set even when the handshake or the receive fails, so a failure ends the wait below early
    // instead of using up its full time.
    got = true;
  }});
  auto client = vexo::WebSocketClient::Connect(
      "ws://127.0.0.1:" + std::to_string(server.port()) + "/", "http://localhost");
  ASSERT_TRUE(client);
  // The socket's ownership moves to the plugin below. This pointer is kept for polling and is
  // valid only until the reset.
  vexo::WebSocketClient* raw = client.get();
  {
    std::lock_guard<std::mutex> lock(vexo::appSocketMutex);
    vexo::appSocket = std::move(client);
  }
  // The end lies before the start, so the two swap: the message carries 3840 as start and 4480 as
  // end. The stored start is cleared only now that the message went out.
  EXPECT_TRUE(vexo::FinishVideoSequence(3840));
  EXPECT_EQ(vexo::videoSequenceStartTick, -1);
  // Waits at most 400 rounds of 5 ms, about 2 s, and polls the socket in each of them.
  for (int i = 0; i < 400 && !got; ++i) {
    raw->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> lock(vexo::appSocketMutex);
    // The link is a global, so it is closed here, before the checks; otherwise a later test would
    // find the app connected.
    vexo::appSocket.reset();
  }
  std::lock_guard<std::mutex> receivedLock(receivedMutex);
  // The message is compared as text, so the alphabetical order of its keys matters. An empty
  // checksum is sent as null.
  EXPECT_EQ(received,
            R"({"name":"add-video-sequence","payload":{"checksum":null,"demoPath":"/demos/m.dem",)"
            R"("endTick":4480,"focusedPlayer":null,"startTick":3840}})");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                           "Video sequence start set at 1:10 (tick 4480)",
                           "Video sequence not sent, the app is not connected",
                           "Video sequence sent to the app, start at 1:00 (tick 3840)",
                           "Video sequence end at 1:10 (tick 4480)",
                       }));
  std::lock_guard<std::mutex> lock(vexo::toastMutex);
  ASSERT_GE(vexo::toastCount, 1);
  EXPECT_STREQ(vexo::toasts[vexo::toastCount - 1].text,
               "Video sequence 1:00 - 1:10 sent to Vexodeck");
  vexo::toastCount = 0;
}

TEST_F(Control, CameraLockWaitsForARespawnThenRetriesFiveTimes) {
  vexo::spectatedSteamId = 1005;
  ASSERT_TRUE(vexo::LockCameraOnSpectated());
  // The lock stores a SteamID; this update looks it up in the player list and finds slot 4 from
  // entity index 5.
  vexo::UpdateCameraLock(100);
  EXPECT_EQ(vexo::lockedSlot, 4);
  // Alice dies and the game shows Bob: no move, no retry.
  fakePlayers[0].alive = false;
  vexo::spectatedSteamId = 1007;
  // Three seconds pass, well over the retry interval, so the empty queue shows that a dead player
  // isn't retried.
  for (int i = 0; i < 10; ++i) {
    fakeNowMs += 300;
    vexo::UpdateCameraLock(101 + i);
  }
  EXPECT_TRUE(TakeQueued().empty());
  // She respawns: spectated again, at most 5 times, 500 ms apart.
  fakePlayers[0].alive = true;
  // The steps are 250 ms, so tries fall on every second one: 200, 202, 204, 206 and 208. The
  // remaining steps up to 229 must add none. Giving up stops the tries but keeps the lock.
  for (int i = 0; i < 30; ++i) {
    fakeNowMs += 250;
    vexo::UpdateCameraLock(200 + i);
  }
  int attempts = 0;
  for (const std::string& c : TakeQueued()) attempts += c == "spec_player 5";
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(vexo::lockedSteamId, 1005u);
  const auto log = TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Camera locked on SteamID 1005");
  EXPECT_EQ(log[1], "[200] Camera locked on Alice, spectating them again");
  EXPECT_EQ(log[2],
            "[208] Camera locked on Alice, still not spectated after 5 attempts, giving up until "
            "they respawn");

  // Followed for 2 s, then the game moves the camera: the lock follows.
  vexo::spectatedSteamId = 1005;
  // Ten steps of 300 ms make 3 s of following her. This is what tells the coming change from the
  // one after her death, when the lock stayed with her.
  for (int i = 0; i < 10; ++i) {
    fakeNowMs += 300;
    vexo::UpdateCameraLock(300 + i);
  }
  vexo::spectatedSteamId = 1007;
  vexo::UpdateCameraLock(311);
  EXPECT_EQ(vexo::lockedSteamId, 1007u);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Camera lock moved to Bob",
                                                 "Camera locked on SteamID 1007"}));
  // A panel pick moves it at once; the unlock toggle ends it.
  Act(vexo::OverlayActionKind::SpectatePlayer, 4);
  // The game still shows Bob at this point: the lock moves on the pick alone and doesn't wait for
  // the camera.
  vexo::UpdateCameraLock(312);
  EXPECT_EQ(vexo::lockedSteamId, 1005u);
  Act(vexo::OverlayActionKind::ToggleCameraLock);
  EXPECT_EQ(vexo::lockedSteamId, 0u);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Camera lock moved to Alice, picked in the panel",
                                                 "Camera locked on SteamID 1005", "Camera unlocked"}));
}

TEST_F(Control, RoundAndKillNavigationFollowTheTimeline) {
  WriteFile("n.dem.timeline.json", R"({"rounds": [{"startTick": 1000}, {"startTick": 5000}, {"startTick": 9000}],
    "kills": [{"tick": 2000, "killerSteamId": "1005"}, {"tick": 3000, "killerSteamId": "1007"},
              {"tick": 6000, "killerSteamId": "1005"}]})");
  vexo::LoadTimeline("n.dem");
  Frame(5100);
  ASSERT_TRUE(vexo::GoToRelativeRound(+1));
  Frame(9000);
  EXPECT_FALSE(vexo::GoToRelativeRound(+1));
  ASSERT_TRUE(vexo::GoToRelativeRound(-2));
  // The seek to 1000 is still under way here. There is no round before the first, so the call
  // fails and queues nothing.
  Frame(500);
  EXPECT_FALSE(vexo::GoToRelativeRound(-1));
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"demo_gototick 9000", "demo_gototick 1000"}));

  // At a kill's lead-in the next kill is the following one; with a
  // spectated player only theirs count.
  Frame(1000);  // the seek lands
  // Kill seeks go 192 ticks, or 3 s, before the kill: 2000 gives 1808. Standing exactly there
  // counts as being at that kill, otherwise "next" would seek to the same tick again and never
  // move on.
  Frame(1808);
  ASSERT_TRUE(vexo::GoToRelativeKill(true));
  Frame(2808);
  // With Alice spectated, the next target is her kill at 6000, so 5808. Nothing of hers follows
  // it, and going back skips Bob's kill at 3000 and ends at 1808.
  vexo::spectatedSteamId = 1005;
  ASSERT_TRUE(vexo::GoToRelativeKill(true));
  Frame(5808);
  EXPECT_FALSE(vexo::GoToRelativeKill(true));
  ASSERT_TRUE(vexo::GoToRelativeKill(false));
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"demo_gototick 2808", "demo_gototick 5808",
                                                    "demo_gototick 1808"}));
}

// The panel's requests come from the render thread while the game thread
// runs its frames (the ThreadSanitizer stage runs this too).
TEST_F(Control, ActionsFromAnotherThreadDuringFrames) {
  // Set before the thread starts, and the player list isn't changed during the run, so neither
  // needs a lock here. No results are compared: the test is about both threads finishing without a
  // crash or a reported race.
  vexo::spectatedSteamId = 1005;
  std::atomic<bool> done{false};
  std::thread render([&] {
    using K = vexo::OverlayActionKind;
    for (int i = 0; i < 300; ++i) {
      Act(K::Seek, i * 10);
      Act(K::MarkLoopStart, 100);
      Act(K::MarkLoopEnd, 400);
      Act(K::ToggleCameraLock);
      Act(K::SpectatePlayer, 6);
      Act(K::StartVideoSequence, i);
      Act(K::CancelVideoSequence);
      vexo::PlaybackOverlayState* state = new vexo::PlaybackOverlayState;
      // Reads the panel's state on this thread while the frames below are changing it.
      vexo::FillPlaybackOverlayState(state);
      delete state;
    }
    done = true;
  });
  // The tick wraps at 1000, so the frames keep passing through the loop of 100 to 400 and trigger
  // its seeks while the other thread sets and changes it.
  for (int tick = 0; !done; tick = (tick + 4) % 1000) {
    fakeNowMs += 16;
    Frame(tick);
    vexo::UpdateCameraLock(tick);
  }
  // The join comes first, so that no request can set the loop or queue a command after the
  // cleanup.
  render.join();
  Act(vexo::OverlayActionKind::ClearLoop);
  TakeQueued();
}

}  // namespace
