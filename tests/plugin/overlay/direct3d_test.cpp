// The overlay in the fake game's Direct3D 11 screen (tests/fakes/fakehost,
// direct3d.h), under Wine on a virtual X display: the built server.dll
// hooks the game's swap chain, its factory, the context's Map and the
// window procedure, draws the playback panel on the presented and the
// recorded frames, takes a click on its pause button, and puts everything
// back at shutdown. Where the panel's pause button sits is asked of the
// headless overlay (harness.h) at the same display size with the same fonts,
// so a game frame that differs from the headless one shows too.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/later.h"
#include "harness.h"
#include "host_runner.h"
#include "overlay/panels.h"
#include "playback/control.h"

namespace {

namespace fs = std::filesystem;
using plugintest::Contains;
using plugintest::HostRun;
using plugintest::HostSetup;
using plugintest::Utf8Path;
using plugintest::WithPrefix;

constexpr int kWidth = 960, kHeight = 540;
constexpr int kTotalTicks = 100000;  // the fake demo player's

bool HaveDisplay() { return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0; }

// A game folder with a Cyrillic name in the run's folder: the fixture
// game's libraries and the fake game's fonts, so that the plugin reads its
// fonts through wide paths and lays the panel out as the headless overlay.
std::string MakeGame(const std::string& dir) {
  const std::string game = dir + "/Игра";
  fs::copy(Utf8Path(FAKEHOST_GAME_DIR), Utf8Path(game), fs::copy_options::recursive);
  fs::create_directories(Utf8Path(game + "/csgo/panorama"));
  fs::copy(Utf8Path(overlaytest::FakeGameDirectory() + "/csgo/panorama/fonts"),
           Utf8Path(game + "/csgo/panorama/fonts"), fs::copy_options::recursive);
  return game;
}

struct PanelLayout {
  int pauseX = 0, pauseY = 0;  // the pause button's centre
  ImVec2 pos, size;             // the panel window
};

// The playback panel of a playing demo as the game shows it, headless.
PanelLayout HeadlessPanel() {
  overlaytest::Harness h(kWidth, kHeight);
  vexo::demoPlaying = true;
  vexo::UpdatePlaybackState(vexo::DemoFrameState{40, kTotalTicks, false, 1.0f});
  vexo::PlaybackOverlayState state;
  vexo::FillPlaybackOverlayState(&state);
  const vexo::DemoTimeline timeline;
  for (int i = 0; i < 4; ++i) h.PanelFrame(state, timeline);
  vexo::demoPlaying = false;
  PanelLayout p;
  const ImVec2 c = h.Centre("##pause");
  p.pauseX = int(c.x);
  p.pauseY = int(c.y);
  p.pos = vexo::playbackPanelBounds.pos;
  p.size = vexo::playbackPanelBounds.size;
  return p;
}

struct MovieFrame {
  int frame = 0;  // the game frame
  long changed = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  int probe[4] = {0, 0, 0, 0};
  int presentedSame = 0;
};

// "movie frame K of F changed N box L,T-R,B probe R,G,B,A presented-same S"
// lines, by recording (a new one starts at K 0).
std::vector<std::vector<MovieFrame>> Movies(const std::vector<std::string>& transcript) {
  std::vector<std::vector<MovieFrame>> movies;
  for (const std::string& line : WithPrefix(transcript, "movie frame ")) {
    unsigned index = 0;
    MovieFrame f;
    EXPECT_EQ(std::sscanf(line.c_str(), "%u of %d changed %ld box %d,%d-%d,%d probe %d,%d,%d,%d presented-same %d",
                          &index, &f.frame, &f.changed, &f.left, &f.top, &f.right, &f.bottom, &f.probe[0],
                          &f.probe[1], &f.probe[2], &f.probe[3], &f.presentedSame),
              12)
        << line;
    if (index == 0) movies.emplace_back();
    if (!movies.empty()) movies.back().push_back(f);
  }
  return movies;
}

// "present F drawn D" lines: frame → D.
std::map<int, int> Presents(const std::vector<std::string>& transcript) {
  std::map<int, int> drawn;
  for (const std::string& line : WithPrefix(transcript, "present ")) {
    int frame = 0, d = 0;
    if (std::sscanf(line.c_str(), "%d drawn %d", &frame, &d) == 2) drawn[frame] = d;
  }
  return drawn;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

// Console texts the engine executed ("exec TICK TEXT"), without the tick.
std::vector<std::string> Executed(const std::vector<std::string>& transcript) {
  std::vector<std::string> out;
  for (const std::string& l : WithPrefix(transcript, "exec ")) out.push_back(l.substr(l.find(' ') + 1));
  return out;
}

std::vector<std::string> OverlayDiagnostics(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (l.rfind("Overlay:", 0) == 0) out.push_back(l);
  return out;
}

class Direct3D : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display (the Windows stage starts Xvfb)";
    setup_.dir = plugintest::MakeTempDir();
    setup_.game = MakeGame(setup_.dir);
    setup_.gameArgs = {"-insecure"};
    demo_ = setup_.dir + "/review.dem";
    plugintest::WriteFile(demo_, "PBDEMS2\n");
    setup_.timeoutSeconds = 60;
  }
  void TearDown() override {
    std::error_code ec;
    if (!setup_.dir.empty()) fs::remove_all(Utf8Path(setup_.dir), ec);
  }
  // The demo playing from frame 1 and the panel shown from frame 3.
  void Script(std::vector<std::string> more) {
    setup_.hostArgs = {"--d3d", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--console",
                       "1:playdemo " + demo_, "--console", "3:vexo_ui", "--frame-ms", "1"};
    setup_.hostArgs.insert(setup_.hostArgs.end(), more.begin(), more.end());
  }
  static std::string Click(int frame, const PanelLayout& p) {
    return std::to_string(frame) + ":" + std::to_string(p.pauseX) + "," + std::to_string(p.pauseY);
  }
  void SaveArtifact(const std::string& movieFile, const std::string& name) {
    std::error_code ec;
    fs::create_directories(Utf8Path(OVERLAY_ARTIFACTS_DIR), ec);
    fs::copy_file(Utf8Path(setup_.game + "/csgo/vexo/movie/fakehost/" + movieFile),
                  Utf8Path(std::string(OVERLAY_ARTIFACTS_DIR) + "/" + name), fs::copy_options::overwrite_existing,
                  ec);
  }

  HostSetup setup_;
  std::string demo_;
};

// The panel on every presented and recorded frame while shown (one UI frame
// serving both, the cursor moved between them), a click on its pause button
// taken by the overlay alone, nothing on another window's swap chain of the
// same device, and the game's own frames once the panel is hidden again;
// at shutdown the four slots and the window procedure are the game's.
TEST_F(Direct3D, PanelOnPresentedAndRecordedFramesAndAClickPauses) {
  const PanelLayout panel = HeadlessPanel();
  Script({"--second-swap-chain", "5", "--console", "6:startmovie panel", "--click", Click(8, panel),
          "--console", "16:endmovie", "--console", "17:vexo_ui", "--console", "19:startmovie quiet",
          "--console", "24:endmovie", "--max-frames", "26"});
  const HostRun run = plugintest::RunHost(setup_);
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run.transcript);
  // How long the game ran, 26 frames with the panel (ctest -V shows it).
  std::printf("the game ran %.2f s\n", run.seconds);
  // Level 11_0 (llvmpipe under Wine).
  EXPECT_TRUE(Contains(run.transcript, "d3d window 960x540 level 0xb000"));
  EXPECT_TRUE(Contains(run.log, "Overlay hooks installed"));
  EXPECT_TRUE(Contains(run.log, "Overlay initialized"));
  // No failure of the hooks, the device objects or the fonts (read from the
  // Cyrillic game folder).
  EXPECT_EQ(OverlayDiagnostics(run.log), std::vector<std::string>{});

  // The click reached the panel and none of it the game.
  EXPECT_EQ(plugintest::CountOf(Executed(run.transcript), "demo_pause"), 1u);
  EXPECT_EQ(CountContaining(run.transcript, "window lbutton"), 0u);

  const std::vector<std::string> replaced = WithPrefix(run.transcript, "d3d replaced: ");
  EXPECT_EQ(replaced, (std::vector<std::string>{"none", "present create forhwnd map wndproc"}));
  EXPECT_TRUE(Contains(run.transcript, "d3d replaced after shutdown: none"));

  // Drawn on the game's chain while the panel is up (its first frame only
  // sizes the window), never after; never on the second chain.
  const std::map<int, int> drawn = Presents(run.transcript);
  for (int f = 0; f < 26; ++f) {
    ASSERT_TRUE(drawn.count(f)) << f;
    if (f < 3 || f >= 17) {
      EXPECT_EQ(drawn.at(f), 0) << "frame " << f;
    } else if (f >= 5) {
      EXPECT_EQ(drawn.at(f), 1) << "frame " << f;
    }
  }
  int secondPresents = 0, secondDrawn = -1;
  for (const std::string& l : WithPrefix(run.transcript, "second chain presents "))
    std::sscanf(l.c_str(), "%d drawn %d", &secondPresents, &secondDrawn);
  EXPECT_EQ(secondPresents, 21);
  EXPECT_EQ(secondDrawn, 0);

  const std::vector<std::vector<MovieFrame>> movies = Movies(run.transcript);
  ASSERT_EQ(movies.size(), 2u);
  ASSERT_EQ(movies[0].size(), 10u);
  std::map<int, MovieFrame> byFrame;
  for (const MovieFrame& f : movies[0]) {
    byFrame[f.frame] = f;
    EXPECT_GT(f.changed, 1000) << "frame " << f.frame;
    EXPECT_EQ(f.presentedSame, 1) << "frame " << f.frame;
    // Only the panel, where the headless overlay puts it.
    EXPECT_GE(f.left, int(panel.pos.x) - 1);
    EXPECT_GE(f.top, int(panel.pos.y) - 1);
    EXPECT_LE(f.right, int(panel.pos.x + panel.size.x) + 1);
    EXPECT_LE(f.bottom, int(panel.pos.y + panel.size.y) + 1);
  }
  // Under the cursor: the pause button as the recorder copied it before the
  // cursor came (frame 8), hovered (9), and the play triangle once paused.
  ASSERT_TRUE(byFrame.count(8) && byFrame.count(9) && byFrame.count(14));
  EXPECT_NE(std::vector<int>(byFrame[8].probe, byFrame[8].probe + 4),
            std::vector<int>(byFrame[9].probe, byFrame[9].probe + 4));
  EXPECT_EQ(std::vector<int>(byFrame[14].probe, byFrame[14].probe + 4), (std::vector<int>{255, 255, 255, 255}));
  // Hidden again: the recorded frames are the game's, byte for byte.
  ASSERT_EQ(movies[1].size(), 5u);
  for (const MovieFrame& f : movies[1]) {
    EXPECT_EQ(f.changed, 0) << "frame " << f.frame;
    EXPECT_EQ(f.presentedSame, 1) << "frame " << f.frame;
  }
  SaveArtifact("panel00000009.png", "direct3d-recorded-paused.png");
  SaveArtifact("panel00000003.png", "direct3d-recorded-hovered.png");
}

// With the cursor hidden the game has the mouse: a click where the pause
// button is reaches the game's window and not the panel, which is still
// drawn.
TEST_F(Direct3D, HiddenCursorLeavesTheClickToTheGame) {
  const PanelLayout panel = HeadlessPanel();
  Script({"--hide-cursor", "--click", Click(6, panel), "--max-frames", "12"});
  const HostRun run = plugintest::RunHost(setup_);
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run.transcript);
  const std::string at = std::to_string(panel.pauseX) + "," + std::to_string(panel.pauseY);
  EXPECT_TRUE(Contains(run.transcript, "window lbuttondown " + at));
  EXPECT_TRUE(Contains(run.transcript, "window lbuttonup " + at));
  EXPECT_EQ(plugintest::CountOf(Executed(run.transcript), "demo_pause"), 0u);
  EXPECT_EQ(Presents(run.transcript)[10], 1);
}

// A game that renders with Vulkan gets no hook, and the reason is logged at
// every rising edge of the overlay's activity.
TEST(Direct3DVulkan, NoHooksAndTheReasonAtEachRisingEdge) {
  HostSetup setup;
  setup.dir = plugintest::MakeTempDir();
  setup.gameArgs = {"-insecure"};
  setup.hostArgs = {"--vulkan-dll", FAKEHOST_VULKAN_LIBRARY, "--console", "2:vexo_ui", "--console", "5:vexo_ui",
                    "--console", "8:vexo_ui", "--max-frames", "12"};
  const HostRun run = plugintest::RunHost(setup);
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run.transcript);
  EXPECT_EQ(plugintest::CountOf(run.log, "Overlay: the game renders with Vulkan, only Direct3D 11 is supported"),
            2u);
  EXPECT_FALSE(Contains(run.log, "Overlay hooks installed"));
  std::error_code ec;
  fs::remove_all(Utf8Path(setup.dir), ec);
}

}  // namespace
