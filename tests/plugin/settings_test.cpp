// The settings file, the panel positions and the gameinfo.gi restore, in
// process: the plugin's variables registered with the fake game's
// VEngineCvar007 and set through its console, so that every value takes the
// game's path (the variable, its change callback, the mirror).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/later.h"
#include "core/settings.h"
#include "fakehost.h"
#include "fake_console.h"
#include "in_folder.h"
#include "overlay/host.h"

namespace {

namespace fs = std::filesystem;
using plugin_test::ReadBytes;
using plugin_test::WriteFile;

bool ThroughTheConsole(const char* text) { return fakehost_console_execute(text); }

// The game folder is the test's folder; the plugin's variables are
// registered once per process.
class Settings : public plugin_test::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    fs::create_directories("csgo/cfg");
    vexo::gameDirectory = dir_;
    fakehost_set_transcript((dir_ + "/transcript.txt").c_str());
    plugin_test::RegisterWithTheFakeConsole();
    vexo::settingsExecute = &ThroughTheConsole;
  }
  std::string path() const { return dir_ + "/csgo/cfg/vexo_settings.json"; }
  // Everything back to its default, as a fresh game would have it.
  void Defaults() {
    for (const char* text :
         {"vexo_buttons_overlay 0", "vexo_voice_indicator 1", "vexo_match_timeline 1",
          "vexo_round_timeline 1", "vexo_round_timeline_spectated_only 0", "vexo_follow_killer 0",
          "vexo_overlay_tooltips 1", "vexo_overlay_background_opacity 0.627451",
          "vexo_overlay_scale 1", "vexo_playback_overlay_auto_hide_delay 0",
          "vexo_playback_skip_seconds 10", "vexo_buttons_overlay_pos 0.98 0.5"})
      fakehost_console_execute(text);
    vexo::playbackPanelPlacement.requestPending = 0;
    vexo::playbackPanelPlacement.SetCurrent(0.5f, 1.0f);
    vexo::voiceIndicatorPlacement.Request(0.02f, 0.5f);
    TakeLog();
  }
};

// CR LF line ends, no line end after the closing brace.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const char kDefaultFile[] = R"({
  "vexo_buttons_overlay": false,
  "vexo_buttons_overlay_pos": [
    0.9800000190734863,
    0.5
  ],
  "vexo_follow_killer": false,
  "vexo_match_timeline": true,
  "vexo_overlay_background_opacity": 0.6274510025978088,
  "vexo_overlay_scale": 1.0,
  "vexo_overlay_tooltips": true,
  "vexo_playback_overlay_auto_hide_delay": 0.0,
  "vexo_playback_overlay_pos": [
    0.5,
    1.0
  ],
  "vexo_playback_skip_seconds": 10,
  "vexo_round_timeline": true,
  "vexo_round_timeline_spectated_only": false,
  "vexo_voice_indicator": true,
  "vexo_voice_indicator_pos": [
    0.019999999552965164,
    0.5
  ]
})";

TEST_F(Settings, NothingIsWrittenUntilAValueDiffersThenTheWholeFileOnce) {
  Defaults();
  vexo::LoadSettings();  // no file: no message
  vexo::SaveSettingsIfChanged();
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(vexo::SettingsFileText(vexo::BuildSettingsSnapshot()), Crlf(kDefaultFile));

  fakehost_console_execute("vexo_overlay_scale 1.5");
  vexo::SaveSettingsIfChanged();
  vexo::SaveSettingsIfChanged();
  std::string expected = Crlf(kDefaultFile);
  expected.replace(expected.find("\"vexo_overlay_scale\": 1.0"), 25, "\"vexo_overlay_scale\": 1.5");
  EXPECT_EQ(ReadBytes(path()), expected);
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
  const auto log = TakeLog();
  ASSERT_EQ(log.size(), 2u);  // the variable's own line, then one save
  EXPECT_EQ(log[1], "Settings saved to " + path());
}

TEST_F(Settings, LoadAppliesOnlyValuesOfTheRightKind) {
  Defaults();
  WriteFile(path(), R"({"vexo_overlay_scale": 1.5, "vexo_playback_skip_seconds": 10.0,
    "vexo_follow_killer": 1, "vexo_match_timeline": false, "sv_cheats": true,
    "vexo_buttons_overlay_pos": [0.5], "vexo_playback_overlay_pos": [0.5, "x"],
    "vexo_voice_indicator_pos": [2, -1], "vexo_overlay_tooltips": "no"})");
  vexo::LoadSettings();
  EXPECT_EQ(vexo::overlayScale, 1.5f);
  EXPECT_EQ(vexo::skipSeconds, 10);
  EXPECT_FALSE(vexo::followKiller);
  EXPECT_FALSE(vexo::matchTimelineEnabled);
  EXPECT_TRUE(vexo::tooltipsEnabled);
  EXPECT_EQ(vexo::buttonsOverlayX, 0.98f);
  EXPECT_EQ(vexo::playbackPanelPlacement.requestPending, 0u);
  ASSERT_NE(vexo::voiceIndicatorPlacement.requestPending, 0u);
  EXPECT_EQ(vexo::voiceIndicatorPlacement.requestedX, 1.0f);
  EXPECT_EQ(vexo::voiceIndicatorPlacement.requestedY, 0.0f);
  const std::string transcript = ReadBytes(dir_ + "/transcript.txt");
  EXPECT_EQ(transcript.find("sv_cheats"), std::string::npos);
  const auto log = TakeLog();
  EXPECT_EQ(log.back(), "Settings loaded from " + path());
  // (the game holds the pair within the variable's bounds before its callback)
  EXPECT_NE(std::find(log.begin(), log.end(), "Voice indicator moved to 1.000 0.000"), log.end());
  // What was loaded is what is in effect: no save follows.
  vexo::SaveSettingsIfChanged();
  EXPECT_TRUE(TakeLog().empty());

  WriteFile(path(), R"({"vexo_playback_skip_seconds": 20})");
  vexo::LoadSettings();
  EXPECT_EQ(vexo::skipSeconds, 20);
  WriteFile(path(), "[1, 2]");  // not an object: ignored without a word
  vexo::LoadSettings();
  WriteFile(path(), "{\"vexo_overlay_scale\": ");
  vexo::LoadSettings();
  EXPECT_EQ(TakeLog().back(),
            "Settings file " + path() +
                " can't be read: [json.exception.parse_error.101] parse error at line 1, column "
                "24: syntax error while parsing value - unexpected end of input; expected '[', "
                "'{', or a literal");
}

TEST_F(Settings, ATypedPositionIsARequestAndADraggedPanelIsWrittenBack) {
  Defaults();
  fakehost_console_execute("vexo_playback_overlay_pos 0.5 0.2");
  ASSERT_NE(vexo::playbackPanelPlacement.requestPending, 0u);
  EXPECT_EQ(vexo::playbackPanelPlacement.requestedY, 0.2f);
  // Until the panel draws, the variable and a snapshot show the request.
  vexo::SyncOverlayPositions();
  EXPECT_EQ(vexo::BuildSettingsSnapshot()["vexo_playback_overlay_pos"][1], double(0.2f));
  float x = 0, y = 0;
  ASSERT_TRUE(vexo::ReadGameConVarPair("vexo_playback_overlay_pos", &x, &y));
  EXPECT_EQ(y, 0.2f);

  // The render thread applies it, then the panel is dragged elsewhere.
  float rx, ry;
  const uint32_t taken = vexo::playbackPanelPlacement.TakeRequest(&rx, &ry);
  vexo::playbackPanelPlacement.FinishRequest(taken);
  vexo::playbackPanelPlacement.SetCurrent(0.25f, 0.75f);
  vexo::buttonsOverlayX = 0.125f;
  TakeLog();
  vexo::SyncOverlayPositions();
  ASSERT_TRUE(vexo::ReadGameConVarPair("vexo_playback_overlay_pos", &x, &y));
  EXPECT_EQ(x, 0.25f);
  EXPECT_EQ(y, 0.75f);
  ASSERT_TRUE(vexo::ReadGameConVarPair("vexo_buttons_overlay_pos", &x, &y));
  EXPECT_EQ(x, 0.125f);
  // The sync's writes make no request and no line.
  EXPECT_EQ(vexo::playbackPanelPlacement.requestPending, 0u);
  EXPECT_TRUE(TakeLog().empty());

  // The callback clamps what reaches it and prints it as given; a
  // non-finite pair leaves the panel where it is.
  vexo::OnPanelPositionSet(vexo::OverlayPanel::kVoiceIndicator, 2, -1);
  EXPECT_EQ(vexo::voiceIndicatorPlacement.requestedX, 1.0f);
  EXPECT_EQ(vexo::voiceIndicatorPlacement.requestedY, 0.0f);
  vexo::OnPanelPositionSet(vexo::OverlayPanel::kButtons, NAN, 0.5f);
  EXPECT_EQ(vexo::buttonsOverlayX, 0.125f);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Voice indicator moved to 2.000 -1.000",
                                                 "Buttons overlay moved to nan 0.500"}));
}

TEST_F(Settings, AFailedWriteKeepsTheOldFileAndIsRetried) {
  Defaults();
  vexo::LoadSettings();
  fakehost_console_execute("vexo_overlay_scale 2");
  vexo::SaveSettingsIfChanged();
  const std::string old = ReadBytes(path());
  fakehost_console_execute("vexo_overlay_scale 0.5");
  // The temporary file's writes fail (a full disk).
#ifdef _WIN32
  GTEST_SKIP() << "no full-disk device to link the temporary file to";
#else
  fs::create_symlink("/dev/full", path() + ".tmp");
#endif
  TakeLog();
  vexo::SaveSettingsIfChanged();
  EXPECT_EQ(ReadBytes(path()), old);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path() + ".tmp")));
  vexo::SaveSettingsIfChanged();  // tried again, and now it goes through
  EXPECT_NE(ReadBytes(path()).find("\"vexo_overlay_scale\": 0.5"), std::string::npos);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Settings file " + path() + " can't be written",
                                                 "Settings saved to " + path()}));
}

TEST_F(Settings, GameInfoComesBackFromItsBackup) {
  const std::string backup = dir_ + "/csgo/gameinfo.gi.backup";
  const std::string target = dir_ + "/csgo/gameinfo.gi";
  vexo::RestoreGameInfo();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"gameinfo.gi backup file doesn't exist"});

  const std::string original = "\"GameInfo\"\r\n{\n\tgame \"cs2\"\r\n}\n";
  WriteFile(backup, original);
  WriteFile(target, "edited by the plugin's installer, and longer than the original\n");
  vexo::RestoreGameInfo();
  EXPECT_EQ(ReadBytes(target), original);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Backup file deleted successfully"});

  // A target that cannot be replaced keeps both files for the next connect.
  fs::remove(target);
  fs::create_directories(target + "/in-the-way");
  WriteFile(backup, original);
  vexo::RestoreGameInfo();
  EXPECT_EQ(ReadBytes(backup), original);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_EQ(TakeLog(), std::vector<std::string>{
                           "gameinfo.gi can't be restored from its backup, both files are kept"});
}

}  // namespace
