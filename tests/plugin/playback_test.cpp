// The playback side of the plugin in process: the timeline and cameras
// files of a demo and the moves between cameras.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "core/later.h"
#include "in_folder.h"
#include "playback/cameras.h"
#include "playback/timeline.h"

namespace {

using plugin_test::InFolder;
using plugin_test::WriteFile;

std::vector<std::string> TakeQueued() {
  const auto taken = vexo::TakeQueuedConsoleCommands();
  return std::vector<std::string>(taken.begin(), taken.end());
}

std::string Checksum() {
  std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
  return vexo::timelineChecksum;
}

vexo::DemoTimeline Store() {
  std::lock_guard<std::mutex> lock(vexo::timelineMutex);
  return vexo::timelineStore;
}

// ---- The timeline file -------------------------------------------------------------

using TimelineFile = InFolder;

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
  EXPECT_EQ(r.freezeTimeEndTick, 1);
  EXPECT_EQ(r.endTick, INT32_MAX);
  EXPECT_EQ(r.endReason, INT32_MIN);
  EXPECT_EQ(r.winnerSide, 1);
  EXPECT_EQ(std::string(r.teamA.name), std::string(31, 'n'));
  EXPECT_EQ(std::string(r.teamB.name), std::string(30, 'c'));
  EXPECT_EQ(r.teamA.side, 2);
  EXPECT_EQ(r.teamA.score, 3);
  EXPECT_EQ(r.teamA.economyType, 4);
  EXPECT_EQ(r.teamB.economyType, 0);
  EXPECT_EQ(t.rounds[1].teamA.economyType, 1);
  EXPECT_EQ(t.rounds[1].teamB.economyType, 5);
  ASSERT_EQ(t.kills.size(), 3u);
  EXPECT_EQ(t.kills[0].killerSteamId, 76561198000000001ull);
  EXPECT_EQ(t.kills[0].victimSteamId, 76561198000000002ull);
  EXPECT_STREQ(t.kills[0].weaponName, "ak47");
  EXPECT_TRUE(t.kills[0].isHeadshot);
  EXPECT_TRUE(t.kills[0].wallbang);
  EXPECT_EQ(t.kills[1].killerSteamId, 0u);
  EXPECT_EQ(t.kills[1].victimSteamId, UINT64_MAX);  // -1 modulo 2^64
  EXPECT_FALSE(t.kills[1].wallbang);
  EXPECT_EQ(t.kills[2].killerSteamId, UINT64_MAX);
  ASSERT_EQ(t.bombPlants.size(), 2u);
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
    EXPECT_EQ(log[1], std::string("Timeline file x.dem.timeline.json can't be read: ") + c.error);
  }
}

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

class CamerasFile : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    TakeQueued();
  }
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
  EXPECT_FALSE(vexo::GoToCamera(3));
  EXPECT_FALSE(vexo::GoToCamera(-1));
  EXPECT_TRUE(TakeQueued().empty());
  ASSERT_TRUE(vexo::GoToCamera(0));
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"cl_demo_freecam 0", "spec_goto 1 2.5 -3 10 90"}));
  EXPECT_EQ(vexo::currentCamera, 0);
  {
    std::lock_guard<std::mutex> lock(vexo::camerasMutex);
    EXPECT_EQ(vexo::cameraList[0].color, 0xFF0080FFu);
    EXPECT_EQ(vexo::cameraList[1].x, 1.0f);
  }

  // From no camera, previous is the last and next the first; steps wrap.
  struct {
    int from, direction, to;
  } steps[] = {{-1, -1, 2}, {-1, +1, 0}, {2, +1, 0}, {0, -1, 2}, {1, +1, 2}, {1, -7, 0}};
  for (const auto& s : steps) {
    {
      std::lock_guard<std::mutex> lock(vexo::camerasMutex);
      vexo::currentCamera = s.from;
    }
    ASSERT_TRUE(vexo::StepCamera(s.direction));
    EXPECT_EQ(vexo::currentCamera, s.to) << s.from << " " << s.direction;
  }
  TakeQueued();
  vexo::LeaveCameras();
  EXPECT_EQ(vexo::currentCamera, -1);
  EXPECT_EQ(TakeQueued(), (std::vector<std::string>{"spec_mode 1", "cl_demo_freecam 1"}));
}

TEST_F(CamerasFile, FindsByNumberThenExactNameThenPrefix) {
  LoadThree();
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
  vexo::LoadCameras("d.dem");
  EXPECT_EQ(vexo::cameraCount, 64);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"70 cameras found, only the first 64 are listed",
                                                 "Cameras loaded: 70"}));
  // An object's values in key order; a name cut before a split character.
  WriteFile("d.dem.cameras.json",
            R"({"b": {"name": ")" + std::string(62, 'a') + "\xD0\xAF" + R"("}, "a": {"y": 5}})");
  vexo::LoadCameras("d.dem");
  ASSERT_EQ(vexo::cameraCount, 2);
  EXPECT_EQ(vexo::cameraList[0].y, 5.0f);
  EXPECT_EQ(std::string(vexo::cameraList[1].name), std::string(62, 'a'));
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

}  // namespace
