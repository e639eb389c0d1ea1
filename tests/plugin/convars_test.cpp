// The plugin's console variables in process, registered with the fake
// game's VEngineCvar007 and set through its console: each callback's mirror
// and line, with the game's bounds applied or not; and the console's
// dispatch of a command's words and raw text.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/cs2_game.h"
#include "core/console.h"
#include "core/convars.h"
#include "core/log.h"
#include "fakehost.h"
#include "playback/net_messages.h"

namespace {

// A command of the test's own that keeps what it was handed.
std::vector<std::string> heardWords;
// Copied into a string of the test's own, so the checks can read it after the dispatch has
// returned.
std::string heardRest;
// Stands in for a real command's callback and records both views of one call, the split words and
// the raw text. The old words are cleared first, so a test sees just the latest call.
void Echo(void*, const void* arguments) {
  heardWords.clear();
  for (int i = 0; i < cs2::ArgumentCount(arguments); ++i)
    heardWords.push_back(cs2::Argument(arguments, i));
  heardRest = cs2::ArgumentText(arguments);
}
cs2::ConCommandDeclaration echo{.name = "vexo_test_echo", .help = "echo", .callback = &Echo};
// Runs while the program's globals are set up, before gtest calls the first SetUp, so the command
// is already declared when RegisterPluginConsoleItems runs. It has to stay below echo, because
// globals in one source are initialised in the order they are written.
[[maybe_unused]] const bool declared = [] {
  vexo::DeclareConCommand(&echo);
  return true;
}();

// Registered once per process, then set through the console; every test in
// a fresh folder for the log.
class ConsoleText : public testing::Test {
 protected:
  // The log is closed before the working folder changes, so that the next line opens vexo.log in
  // the new folder, where Set looks for it. Without that, lines would go on into the previous
  // test's file.
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("vexo-convars-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    vexo::CloseLogFile();
    fs::current_path(dir);
    dir_ = dir.generic_string();
    fakehost_set_transcript((dir_ + "/transcript.txt").c_str());
    // A static local is initialised once per process, which keeps later tests from registering the
    // items again. The variables and their mirrors therefore keep their values from one test to
    // the next.
    static const bool registered = [] {
      vexo::RegisterPluginConsoleItems(fakehost_cvar());
      vexo::SetConVarInterface(fakehost_cvar());
      return true;
    }();
    (void)registered;
    // Some tests switch the game's bounds off, so each test starts with them on again.
    fakehost_cvar_bounds(true);
  }
  // Runs one console line and returns the last line of the log, or an empty text if there is none.
  // The log is closed before it is read, so that buffered text is on disk.
  std::string Set(const std::string& text) {
    fakehost_console_execute(text.c_str());
    vexo::CloseLogFile();
    std::ifstream in(dir_ + "/vexo.log");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }
  std::string dir_;
};

// Nothing in the fixture resets the mirrors, so within one process this test has to run before
// those that set variables.
TEST_F(ConsoleText, MirrorsStartAtTheDefaults) {
  EXPECT_FALSE(vexo::buttonsOverlayEnabled.load());
  EXPECT_TRUE(vexo::voiceIndicatorEnabled.load());
  EXPECT_TRUE(vexo::matchTimelineEnabled.load());
  EXPECT_TRUE(vexo::roundTimelineEnabled.load());
  EXPECT_FALSE(vexo::roundTimelineSpectatedOnly.load());
  EXPECT_FALSE(vexo::followKiller.load());
  EXPECT_EQ(vexo::backgroundOpacity.load(), 160.0f / 255.0f);
  EXPECT_EQ(vexo::overlayScale.load(), 1.0f);
  EXPECT_TRUE(vexo::tooltipsEnabled.load());
  EXPECT_EQ(vexo::autoHideDelay.load(), 0.0f);
  EXPECT_EQ(vexo::skipSeconds.load(), 10);
}

// With the bounds off, the callback gets the raw number: 2.5 is logged as 2.5, while the mirror is
// held at 2. With them on, the game has cut it to 2 first, so the log says 2 as well.
TEST_F(ConsoleText, NumbersAreClampedIntoTheMirrorAndLoggedAsGiven) {
  struct Case {
    bool bounds;
    std::string text;
    std::string line;
    std::atomic<float>* mirror;
    // Compared exactly, which works because the expected values, such as 1.25 and 0.5, have an
    // exact binary form.
    float value;
  } cases[] = {
      {false, "vexo_overlay_scale 2.5", "Overlay scale set to 2.5", &vexo::overlayScale, 2.0f},
      {false, "vexo_overlay_scale 0.1", "Overlay scale set to 0.1", &vexo::overlayScale, 0.5f},
      {true, "vexo_overlay_scale 2.5", "Overlay scale set to 2", &vexo::overlayScale, 2.0f},
      {true, "vexo_overlay_scale 1.25", "Overlay scale set to 1.25", &vexo::overlayScale, 1.25f},
      // Not a number, or none that ends: the mirror keeps what it had.
      {false, "vexo_overlay_scale nan", "Overlay scale set to nan", &vexo::overlayScale, 1.25f},
      {true, "vexo_overlay_scale nan", "Overlay scale set to nan", &vexo::overlayScale, 1.25f},
      {false, "vexo_overlay_scale inf", "Overlay scale set to inf", &vexo::overlayScale, 1.25f},
      {false, "vexo_overlay_background_opacity -1", "Overlay background opacity set to -1",
       &vexo::backgroundOpacity, 0.0f},
      {false, "vexo_overlay_background_opacity 7", "Overlay background opacity set to 7",
       &vexo::backgroundOpacity, 1.0f},
      {false, "vexo_playback_overlay_auto_hide_delay 2.5",
       "Playback panel auto-hide delay set to 2.5 seconds", &vexo::autoHideDelay, 2.5f},
      {false, "vexo_playback_overlay_auto_hide_delay nan",
       "Playback panel auto-hide delay set to nan seconds", &vexo::autoHideDelay, 2.5f},
      {false, "vexo_playback_overlay_auto_hide_delay -3", "Playback panel auto-hide disabled",
       &vexo::autoHideDelay, 0.0f},
      {true, "vexo_playback_overlay_auto_hide_delay 0", "Playback panel auto-hide disabled",
       &vexo::autoHideDelay, 0.0f},
  };
  // The order of the rows matters: the nan and inf rows expect the 1.25 that the row before them
  // left, and the nan delay expects the earlier 2.5.
  for (const Case& c : cases) {
    fakehost_cvar_bounds(c.bounds);
    EXPECT_EQ(Set(c.text), c.line) << c.text;
    EXPECT_EQ(c.mirror->load(), c.value) << c.text;
  }
}

// The plugin applies its own limits even when the game does not: 500 is logged as 500 but mirrored
// as 300, and 0 and -4 both become 1.
TEST_F(ConsoleText, SkipLengthStaysWithinOneToThreeHundred) {
  const std::pair<const char*, int> cases[] = {{"500", 300}, {"0", 1}, {"-4", 1}, {"45", 45}};
  fakehost_cvar_bounds(false);
  for (const auto& [value, mirror] : cases) {
    EXPECT_EQ(Set(std::string("vexo_playback_skip_seconds ") + value),
              std::string("Playback skip length set to ") + value + " seconds");
    EXPECT_EQ(vexo::skipSeconds.load(), mirror) << value;
  }
  // With the game's bounds back on, the value is cut before the callback sees it, so the line too
  // says 300.
  fakehost_cvar_bounds(true);
  EXPECT_EQ(Set("vexo_playback_skip_seconds 500"), "Playback skip length set to 300 seconds");
  EXPECT_EQ(vexo::skipSeconds.load(), 300);
}

TEST_F(ConsoleText, SwitchesSayWhatTheyDo) {
  struct Case {
    std::string text, line;
    std::atomic<bool>* mirror;
    bool value;
  } cases[] = {
      {"vexo_buttons_overlay 1", "Buttons overlay enabled", &vexo::buttonsOverlayEnabled, true},
      {"vexo_buttons_overlay 0", "Buttons overlay disabled", &vexo::buttonsOverlayEnabled, false},
      {"vexo_match_timeline 0", "Match timeline disabled", &vexo::matchTimelineEnabled, false},
      {"vexo_round_timeline 0", "Round timeline disabled", &vexo::roundTimelineEnabled, false},
      {"vexo_round_timeline_spectated_only 1", "Round timeline limited to the spectated player",
       &vexo::roundTimelineSpectatedOnly, true},
      {"vexo_round_timeline_spectated_only 0", "Round timeline showing every player",
       &vexo::roundTimelineSpectatedOnly, false},
      {"vexo_follow_killer 1", "Seeking to a kill now follows the killer", &vexo::followKiller, true},
      {"vexo_follow_killer 0", "Seeking to a kill keeps the current view", &vexo::followKiller, false},
      {"vexo_overlay_tooltips 0", "Overlay tooltips disabled", &vexo::tooltipsEnabled, false},
      {"vexo_voice_indicator 0", "Voice indicator disabled", &vexo::voiceIndicatorEnabled, false},
      {"vexo_voice_indicator 1", "Voice indicator enabled", &vexo::voiceIndicatorEnabled, true},
  };
  // Starting from the defaults, each row moves its switch to the other value, so a callback that
  // left its mirror alone would fail here.
  for (const Case& c : cases) {
    EXPECT_EQ(Set(c.text), c.line);
    EXPECT_EQ(c.mirror->load(), c.value) << c.text;
  }
}

TEST_F(ConsoleText, TheButtonsOverlayForgetsTheTrackedPlayer) {
  // A slot is set first, so that the -1 below can come only from switching the overlay on.
  vexo::SetSpectatedButtonsSlot(5);
  Set("vexo_buttons_overlay 1");
  EXPECT_EQ(vexo::SpectatedButtonsSlot(), -1);
  EXPECT_EQ(vexo::spectatedButtons.load(), 0u);
  // Puts the switch back to its default for whatever test runs next in this process.
  Set("vexo_buttons_overlay 0");
}

// The words lose their quotes and the spacing between them, while the raw text keeps both. Only
// the gap after the command's name is dropped: the two spaces before 1:30 are gone, but the tab
// before last stays.
TEST_F(ConsoleText, ACommandGetsItsWordsAndTheTextAfterItsName) {
  fakehost_console_execute("vexo_test_echo  1:30 \"two words\"\tlast");
  EXPECT_EQ(heardWords, (std::vector<std::string>{"vexo_test_echo", "1:30", "two words", "last"}));
  EXPECT_EQ(heardRest, "1:30 \"two words\"\tlast");
  // A bare name still counts as one word, and its raw text is empty rather than left over from the
  // call before.
  fakehost_console_execute("vexo_test_echo");
  EXPECT_EQ(heardWords, (std::vector<std::string>{"vexo_test_echo"}));
  EXPECT_EQ(heardRest, "");
}

}  // namespace
