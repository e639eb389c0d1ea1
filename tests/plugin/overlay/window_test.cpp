// The window procedure's rules as a table, the drag of the buttons panel,
// the input queue fed from another thread, and the filter of the textures
// the movie recorder maps.
#include <gtest/gtest.h>

#include <thread>

#include "core/convars.h"
#include "harness.h"
#include "overlay/host.h"

using namespace vexo;

namespace {

// The answers the two callbacks in Context() give. A test changes them between messages without
// building a new context.
struct Cursor {
  bool overPanel = false;
  bool keyboard = false;
};

// Keeps only the pointer, so the Cursor must outlive the context. The lambdas capture nothing and
// get it back through the user argument, reading its fields at the time of each call.
WindowMessageContext Context(Cursor* cursor, bool visible = true) {
  WindowMessageContext c;
  c.overlayActive = true;
  c.cursorVisible = visible;
  c.user = cursor;
  c.cursorOverButtonsPanel = [](void* u) { return static_cast<Cursor*>(u)->overPanel; };
  c.rawInputIsKeyboard = [](void* u) { return static_cast<Cursor*>(u)->keyboard; };
  return c;
}

// Sets the shared panel rectangle, in pixels, and a 1920x1080 display. Hit tests and drags work
// from these globals, so a test calls this before it sends mouse messages.
void ShowButtonsPanel(float left, float top, float width, float height) {
  buttonsPanelBounds.left = left;
  buttonsPanelBounds.top = top;
  buttonsPanelBounds.width = width;
  buttonsPanelBounds.height = height;
  overlayDisplayWidth = 1920;
  overlayDisplayHeight = 1080;
}

// Drains the queue into a scratch UI context and reports the left button.
bool LeftHeldAfterDrain(overlaytest::Harness& h) {
  bool held = false;
  // The button is read inside the frame, after ImGui has taken in the input queued for it.
  h.Frame([&] { held = ImGui::IsMouseDown(ImGuiMouseButton_Left); });
  return held;
}

constexpr auto Swallow = MessageVerdict::Swallow;
constexpr auto PassOn = MessageVerdict::PassOn;

}  // namespace

TEST(OverlayWindowProc, MessageTable) {
  Cursor cursor;
  const struct Row {
    const char* what;
    WindowMessage message;
    // What differs between rows. The raw input rows need both wantsKeyboard and keyboardInput to
    // be swallowed as typing; raw mouse input with the cursor hidden goes on to the game even
    // while a text field has the keyboard.
    bool wantsMouse, wantsKeyboard, visible, overPanel, keyboardInput;
    MessageVerdict verdict;
  } rows[] = {
      {"wheel over the UI", WindowMessage::MouseWheel, true, false, true, false, false, Swallow},
      {"wheel elsewhere", WindowMessage::MouseWheel, false, false, true, false, false, PassOn},
      {"wheel over the buttons panel", WindowMessage::MouseWheel, false, false, true, true, false, Swallow},
      {"middle button, cursor hidden", WindowMessage::MButtonDown, true, false, false, false, false, PassOn},
      {"key while typing", WindowMessage::KeyDown, false, true, true, false, false, Swallow},
      {"key otherwise", WindowMessage::KeyDown, true, false, true, false, false, PassOn},
      {"character while typing", WindowMessage::Char, false, true, true, false, false, Swallow},
      {"raw keyboard while typing", WindowMessage::Input, false, true, true, false, true, Swallow},
      {"raw mouse while typing", WindowMessage::Input, false, true, false, false, false, PassOn},
      {"raw input over the UI", WindowMessage::Input, true, false, true, false, false, Swallow},
      {"raw input, cursor hidden", WindowMessage::Input, true, false, false, false, false, PassOn},
      {"move over the UI", WindowMessage::MouseMove, true, false, true, false, false, Swallow},
      {"move, cursor hidden", WindowMessage::MouseMove, true, false, false, false, false, PassOn},
      {"right press over the UI", WindowMessage::RButtonDown, true, false, true, false, false, Swallow},
      {"focus lost", WindowMessage::KillFocus, true, true, true, false, false, PassOn},
      {"anything else", WindowMessage::Other, true, true, true, false, false, PassOn},
  };
  // The row with the wheel over the buttons panel has wantsMouse false, so its Swallow comes from
  // the panel being enabled and overPanel being true.
  buttonsOverlayEnabled = true;
  ShowButtonsPanel(1495, 434, 386, 212);
  for (const Row& r : rows) {
    // The window procedure reads these two flags from globals, not from the context, so they are
    // set for each row along with it.
    imguiWantsMouse = r.wantsMouse;
    imguiWantsKeyboard = r.wantsKeyboard;
    cursor.overPanel = r.overPanel;
    cursor.keyboard = r.keyboardInput;
    WindowMessageContext c = Context(&cursor, r.visible);
    c.key = ImGuiKey_A;
    EXPECT_EQ(HandleOverlayWindowMessage(r.message, c), r.verdict) << r.what;
  }
  buttonsOverlayEnabled = false;
  // These globals outlive the test; left set, they would change the verdicts in later tests.
  imguiWantsMouse = imguiWantsKeyboard = false;
}

TEST(OverlayWindowProc, ClicksTheOverlayTookKeepTheirRelease) {
  overlaytest::Harness h;
  Cursor cursor;
  WindowMessageContext c = Context(&cursor);
  imguiWantsMouse = true;
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::LButtonDown, c), Swallow);
  // Swallowing isn't enough: the press must also arrive in the UI's own mouse state.
  EXPECT_TRUE(LeftHeldAfterDrain(h));
  // The overlay turns inactive before the release: the release is still
  // swallowed and reaches the UI, and only that one.
  c.overlayActive = false;
  // With the overlay inactive and this flag cleared, only the remembered press can still claim the
  // release.
  imguiWantsMouse = false;
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::MouseMove, c), PassOn);
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::LButtonUp, c), Swallow);
  EXPECT_FALSE(LeftHeldAfterDrain(h));
  // The first release used up the remembered press, so a second one belongs to the game.
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::LButtonUp, c), PassOn);
  // A press the game got: its release goes to the game too.
  c.overlayActive = true;
  // imguiWantsMouse is still false here, so the active overlay leaves the press alone and has no
  // release to claim.
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::LButtonDown, c), PassOn);
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::LButtonUp, c), PassOn);
}

TEST(OverlayWindowProc, DraggingTheButtonsPanel) {
  Cursor cursor;
  WindowMessageContext c = Context(&cursor);
  buttonsOverlayEnabled = true;
  ShowButtonsPanel(1495, 434, 386, 212);
  c.x = 1500;
  c.y = 440;  // 5, 6 inside the panel
  // The press starts a drag and fixes the grab point at 5, 6 inside the panel. Later moves keep
  // that offset under the cursor.
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::LButtonDown, c), Swallow);
  EXPECT_TRUE(draggingButtonsPanel);
  c.leftButtonHeld = true;
  const struct {
    int x, y;
    // The stored X is the panel's right edge over the display width, and Y its centre over the
    // height. A cursor at 105, 106 minus the grab offset puts the top left at 100, 100, so X is
    // 486 / 1920 and Y is 206 / 1080.
    float right, centre;  // the stored position afterwards
  } moves[] = {
      {105, 106, (386 + 100) / 1920.0f, (106 + 100) / 1080.0f},
      {-500, -500, 386 / 1920.0f, 106 / 1080.0f},                 // held inside at the top left
      {5000, 5000, 1.0f, (1080 - 106) / 1080.0f},                 // and at the bottom right
  };
  for (const auto& m : moves) {
    c.x = m.x;
    c.y = m.y;
    // During a drag each move is swallowed, even when the cursor is far outside the panel or the
    // display.
    EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::MouseMove, c), Swallow);
    EXPECT_NEAR(buttonsOverlayX, m.right, 1e-5f);
    EXPECT_NEAR(buttonsOverlayY, m.centre, 1e-5f);
  }
  // The edges of the panel count as on it.
  EXPECT_TRUE(IsOverButtonsPanel(1495, 434));
  // 1495 + 386 = 1881 and 434 + 212 = 646. The rectangle is still the one set at the start: the
  // moves changed only the stored position.
  EXPECT_TRUE(IsOverButtonsPanel(1881, 646));
  EXPECT_FALSE(IsOverButtonsPanel(1881.5f, 646));
  // Ends: the release, a move without the button, losing the focus.
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::LButtonUp, c), Swallow);
  EXPECT_FALSE(draggingButtonsPanel);
  // The flag is set by hand from here on, so each way of ending a drag is tried without a new
  // press.
  draggingButtonsPanel = true;
  c.leftButtonHeld = false;
  imguiWantsMouse = false;
  // The left button is no longer held, so the move ends the drag and goes to the game instead of
  // moving the panel.
  EXPECT_EQ(HandleOverlayWindowMessage(WindowMessage::MouseMove, c), PassOn);
  EXPECT_FALSE(draggingButtonsPanel);
  draggingButtonsPanel = true;
  HandleOverlayWindowMessage(WindowMessage::KillFocus, c);
  EXPECT_FALSE(draggingButtonsPanel);
  draggingButtonsPanel = true;
  // An inactive overlay ends the drag as well, on the next message it sees.
  c.overlayActive = false;
  HandleOverlayWindowMessage(WindowMessage::MouseMove, c);
  EXPECT_FALSE(draggingButtonsPanel);
  // No display: the drag changes nothing.
  overlayDisplayWidth = 0;
  buttonsOverlayX = 0.5f;
  // With a width of 0 there is nothing to divide by, so the stored position must stay as it was.
  MoveButtonsPanel(10, 10);
  EXPECT_EQ(buttonsOverlayX, 0.5f);
  // Puts the shared position at a fixed place so the drags above don't carry over into later
  // tests.
  buttonsOverlayX = 0.98f;
  buttonsOverlayY = 0.5f;
  buttonsOverlayEnabled = false;
}

TEST(OverlayWindowProc, InputFromTheWindowThread) {
  overlaytest::Harness h;
  // Every event in its own frame would take 40,000 frames; here only the
  // final state counts.
  ImGui::GetIO().ConfigInputTrickleEventQueue = false;
  // Atomic because the window thread sets it while the frame loop reads it.
  std::atomic<bool> done{false};
  std::thread window([&] {
    for (int i = 0; i < 20000; ++i) {
      // Alternates between buttons 0 and 1, with a release after each press, so both buttons are
      // up once everything has been handled.
      QueueMouseButtonEvent(i % 2, true);
      QueueMouseButtonEvent(i % 2, false);
      QueueInputEvent(OverlayInputEvent{'a', true, OverlayInputKind::Character});
      // Mixes 200 focus losses into the stream, so they also land between clicks and characters.
      if (i % 100 == 0) QueueInputEvent(OverlayInputEvent{0, false, OverlayInputKind::FocusLost});
    }
    done = true;
  });
  int frames = 0;
  // Draws while the other thread is still queueing, and for at least five frames if that thread
  // finishes early.
  while (!done || frames < 5) {
    h.Frame([] {});
    ++frames;
  }
  // Must happen before the thread object is destroyed, since destroying a joinable std::thread
  // ends the process. After it no more events arrive.
  window.join();
  // These frames take in what was left in the queue. A lost or reordered release would leave the
  // left button held.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(LeftHeldAfterDrain(h));
}

// Starts from a texture that passes and breaks one condition at a time, so each rejection has a
// single cause.
TEST(OverlayCapture, OnlyTheRecordersCopiesOfTheBackBuffer) {
  MappedTexture copy;
  copy.mapForRead = copy.overlayContext = copy.renderThread = copy.texture2D = copy.staging = true;
  copy.cpuRead = copy.rgba8Format = true;
  copy.width = 1920;
  copy.height = 1080;
  copy.mipLevels = copy.arraySize = copy.sampleCount = 1;
  // The baseline has to pass, or the rejections below would prove nothing.
  EXPECT_TRUE(IsCapturedFrameCopy(copy, 1920, 1080, true, true));
  // Both trailing flags are required: turning off either one rejects an otherwise matching
  // texture.
  EXPECT_FALSE(IsCapturedFrameCopy(copy, 1920, 1080, false, true));
  EXPECT_FALSE(IsCapturedFrameCopy(copy, 1920, 1080, true, false));
  // The texture stays 1920x1080 while the expected size changes, so the two sizes must agree.
  EXPECT_FALSE(IsCapturedFrameCopy(copy, 1280, 720, true, true));
  const struct {
    const char* what;
    void (*change)(MappedTexture*);
  } cases[] = {
      {"mapped for writing", [](MappedTexture* t) { t->mapForRead = false; }},
      {"another context", [](MappedTexture* t) { t->overlayContext = false; }},
      {"another thread", [](MappedTexture* t) { t->renderThread = false; }},
      {"a buffer", [](MappedTexture* t) { t->texture2D = false; }},
      {"not staging", [](MappedTexture* t) { t->staging = false; }},
      {"not readable", [](MappedTexture* t) { t->cpuRead = false; }},
      {"mip levels", [](MappedTexture* t) { t->mipLevels = 2; }},
      {"an array", [](MappedTexture* t) { t->arraySize = 2; }},
      {"multisampled", [](MappedTexture* t) { t->sampleCount = 4; }},
      {"another format", [](MappedTexture* t) { t->rgba8Format = false; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so changes don't add up.
    MappedTexture t = copy;
    c.change(&t);
    EXPECT_FALSE(IsCapturedFrameCopy(t, 1920, 1080, true, true)) << c.what;
  }
}

TEST(OverlayLayout, UnitAndSanitisedSettings) {
  EXPECT_FLOAT_EQ(LayoutUnit(1080, 1), 1.0f);
  // Height over 1080 times the scale: 2160 / 1080 * 2 = 4.
  EXPECT_FLOAT_EQ(LayoutUnit(2160, 2), 4.0f);
  // A scale that isn't finite counts as 1. NaN compares false with everything, so a plain range
  // check can let it through.
  EXPECT_FLOAT_EQ(LayoutUnit(1080, NAN), 1.0f);
  EXPECT_FLOAT_EQ(LayoutUnit(1080, INFINITY), 1.0f);
  // A scale of 9 is cut to 2, which at 1080 gives a unit of 2.
  EXPECT_FLOAT_EQ(LayoutUnit(1080, 9), 2.0f);
  // A display height of 0 gives a unit of 0, so code that divides by the unit has to allow for
  // that.
  EXPECT_FLOAT_EQ(LayoutUnit(0, 1), 0.0f);
  // NaN opacity falls back to the default, while a negative one is clamped to 0. For the delay
  // below, both end at 0.
  EXPECT_FLOAT_EQ(SanitizedOpacity(NAN), kDefaultBackgroundOpacity);
  EXPECT_FLOAT_EQ(SanitizedOpacity(-1), 0.0f);
  EXPECT_FLOAT_EQ(SanitizedDelay(NAN), 0.0f);
  EXPECT_FLOAT_EQ(SanitizedDelay(-3), 0.0f);
}
