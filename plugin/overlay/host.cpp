// The overlay host's platform-free half: input queue, toasts, placements,
// the layout unit, the UI frame and the window procedure's rules.
#include "overlay/host.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/commands.h"
#include "core/convars.h"
#include "core/core.h"
#include "overlay/panels.h"
#include "overlay/ui.h"
#include "playback/control.h"
#include "playback/net_messages.h"
#include "playback/players.h"

namespace vexo {

// ---------------------------------------------------------------------------
// [SECTION] Input queue and flags
// ---------------------------------------------------------------------------
std::atomic<bool> imguiWantsMouse{false};
std::atomic<bool> imguiWantsKeyboard{false};
std::atomic<bool> draggingButtonsPanel{false};
AtomicRect buttonsPanelBounds;
std::atomic<float> overlayDisplayWidth{0};
std::atomic<float> overlayDisplayHeight{0};
// Right edge at 98 % of the display width and centre at half its height: on 1920 x 1080 the edge
// lies at x = 1881.6 and the centre at y = 540.
std::atomic<float> buttonsOverlayX{0.98f};
std::atomic<float> buttonsOverlayY{0.5f};

namespace {

std::mutex inputMutex;
std::vector<OverlayInputEvent> overlayInputQueue;  // under inputMutex
// Trades buffers with overlayInputQueue in DrainInputEvents. It must be empty at each swap, or old
// events would return to the queue.
std::vector<OverlayInputEvent> drainedEvents;      // render thread; keeps its capacity

// Window thread only.
bool leftClickSwallowed = false;
// Distance from the panel's top left corner to the cursor at the press. MoveButtonsPanel subtracts
// it, so the grabbed point stays under the cursor.
float buttonsPanelDragOffsetX = 0, buttonsPanelDragOffsetY = 0;

}  // namespace

void QueueInputEvent(const OverlayInputEvent& event) {
  std::lock_guard<std::mutex> lock(inputMutex);
  overlayInputQueue.push_back(event);
}

void QueueMouseButtonEvent(int button, bool down) {
  QueueInputEvent(OverlayInputEvent{button, down, OverlayInputKind::MouseButton});
}

void DrainInputEvents() {
  {
    std::lock_guard<std::mutex> lock(inputMutex);
    // Only the swap happens under the lock, so the window thread never waits for the replay. The
    // queue receives the vector emptied by the previous drain, with its capacity.
    overlayInputQueue.swap(drainedEvents);
  }
  ImGuiIO& io = ImGui::GetIO();
  for (const OverlayInputEvent& e : drainedEvents) {
    switch (e.kind) {
      case OverlayInputKind::MouseButton:
        // Any other button code is dropped.
        if (e.code == 0 || e.code == 1) io.AddMouseButtonEvent(e.code, e.down);
        break;
      case OverlayInputKind::Key:
        // Keeps key codes inside the UI's named keys; zero and values from the end marker on are
        // ignored.
        if (e.code > ImGuiKey_None && e.code < ImGuiKey_NamedKey_END)
          io.AddKeyEvent(ImGuiKey(e.code), e.down);
        break;
      case OverlayInputKind::Character:
        // A character outside the basic plane arrives as two surrogate units in two events. The UI
        // joins them, so the queue order must be kept.
        io.AddInputCharacterUTF16(ImWchar16(e.code));
        break;
      case OverlayInputKind::FocusLost:
        io.AddFocusEvent(false);
        break;
    }
  }
  drainedEvents.clear();
}

// ---------------------------------------------------------------------------
// [SECTION] Toasts and activity
// ---------------------------------------------------------------------------
std::mutex toastMutex;
Toast toasts[kMaxToasts];
int toastCount = 0;

void ShowToast(const char* text) {
  if (!text || !text[0]) return;
  // Cut at 127 bytes, before a UTF-8 continuation byte, so that no
  // character is split.
  size_t length = std::strlen(text);
  // A three-byte character at bytes 126 to 128 shows how the cut works: length starts at 127, byte
  // 127 is a continuation byte, so it steps back to 126, the lead byte, and the whole character is
  // left out.
  if (length > sizeof(Toast::text) - 1) {
    length = sizeof(Toast::text) - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::lock_guard<std::mutex> lock(toastMutex);
  if (toastCount >= kMaxToasts) {
    // With three toasts waiting, 1 moves to 0 and 2 to 1, the count drops to 2, and the new text
    // takes slot 2. Oldest-first order is kept.
    for (int i = 1; i < kMaxToasts; ++i) toasts[i - 1] = toasts[i];
    toastCount = kMaxToasts - 1;
  }
  Toast& t = toasts[toastCount];
  std::memcpy(t.text, text, length);
  t.text[length] = '\0';
  // The slot may still hold the time of an earlier toast, so it has to be reset here.
  t.shownAt = -1;
  ++toastCount;
}

bool IsOverlayActive() {
  if (buttonsOverlayEnabled || playbackUiShown) return true;
  if (voiceIndicatorEnabled) {
    // This lock ends with its block, before toastMutex is taken, so the two are never held
    // together here.
    std::lock_guard<std::mutex> lock(talkingMutex);
    if (talkingPlayerCount > 0) return true;
  }
  std::lock_guard<std::mutex> lock(toastMutex);
  return toastCount >= 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Panel placement
// ---------------------------------------------------------------------------
PanelPlacement::PanelPlacement(bool pending, float x, float y) {
  requestedX = x;
  requestedY = y;
  currentX = x;
  currentY = y;
  // An initial request has number 1, so the first call of Request gets 2 and finishing the initial
  // one cannot clear it.
  lastRequest = pending ? 1 : 0;
  requestPending = pending ? 1 : 0;
}

void PanelPlacement::Request(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // The values are written before the number is published. A reader that sees the number therefore
  // sees these values or newer ones.
  requestedX = x;
  requestedY = y;
  uint32_t number = lastRequest.fetch_add(1) + 1;
  // After 0xFFFFFFFF the counter wraps to 0, which would read as no request; the second increment
  // yields 1.
  if (number == 0) number = lastRequest.fetch_add(1) + 1;  // 0 means none
  requestPending.store(number);
}

uint32_t PanelPlacement::TakeRequest(float* x, float* y) const {
  // The number is read before the values. If a newer request lands in between, its values may come
  // back under the old number, but its own number is or becomes pending, so it is taken again
  // later. With no request, *x and *y stay untouched.
  const uint32_t number = requestPending.load();
  if (number != 0) {
    *x = requestedX;
    *y = requestedY;
  }
  return number;
}

void PanelPlacement::FinishRequest(uint32_t taken) {
  if (taken == 0) return;
  uint32_t expected = taken;
  // The exchange fails when a newer number has replaced the taken one, which leaves that request
  // pending. The strong form does not fail spuriously, which would apply a finished request twice.
  requestPending.compare_exchange_strong(expected, 0);
}

void PanelPlacement::SetCurrent(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  currentX = x;
  currentY = y;
}

PanelPlacement playbackPanelPlacement(false, 0.5f, 1.0f);
PanelPlacement voiceIndicatorPlacement(true, 0.02f, 0.5f);

// ---------------------------------------------------------------------------
// [SECTION] Layout unit and sanitised settings
// ---------------------------------------------------------------------------
float SanitizedScale(float scale) {
  // Must precede the clamp: comparisons with NaN are false, so NaN would pass through it. Infinity
  // also gives 1, not 2.
  if (!std::isfinite(scale)) return 1.0f;
  return scale < 0.5f ? 0.5f : scale > 2.0f ? 2.0f : scale;
}

float SanitizedOpacity(float opacity) {
  if (!std::isfinite(opacity)) return kDefaultBackgroundOpacity;
  return opacity < 0 ? 0 : opacity > 1 ? 1 : opacity;
}

float SanitizedDelay(float seconds) {
  // Positive infinity gives 0 as well, not an endless delay.
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return seconds;
}

float LayoutUnit(float displayHeight, float scale) {
  if (!std::isfinite(displayHeight) || displayHeight <= 0) return 0;
  // A display 1440 high at scale 1.5 gives 1440 / 1080 * 1.5 = 2 pixels per unit.
  return displayHeight / 1080.0f * SanitizedScale(scale);
}

// ---------------------------------------------------------------------------
// [SECTION] The UI frame
// ---------------------------------------------------------------------------
bool overlayFrameBuilt = false;

void BuildOverlayFrame(const OverlayFramePlatform& platform) {
  // Events have to be queued before ImGui::NewFrame, which consumes them; later ones would wait a
  // frame.
  DrainInputEvents();
  if (platform.newFrame) platform.newFrame(platform.user);
  ImGuiIO& io = ImGui::GetIO();
  // Comes after the platform's newFrame, so that it overrides a mouse position queued there.
  // -FLT_MAX is the UI's mark for no mouse.
  if (!platform.mouseAvailable) io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  ImGui::NewFrame();
  // NewFrame has just worked these flags out. The window thread judges messages by them until the
  // next frame.
  imguiWantsMouse = io.WantCaptureMouse;
  imguiWantsKeyboard = io.WantTextInput;

  const ImVec2 display = io.DisplaySize;
  const float opacity = backgroundOpacity;
  const float scale = overlayScale;
  if (buttonsOverlayEnabled && demoPlaying) {
    ButtonsOverlayInput input;
    input.buttons = spectatedButtons;
    input.speed = spectatedSpeed;
    input.x = buttonsOverlayX;
    input.y = buttonsOverlayY;
    // A drag counts as hovering even when the cursor has left the panel, as happens once the panel
    // stops at the display's edge.
    input.hovered = draggingButtonsPanel || platform.cursorOverButtonsPanel;
    input.backgroundOpacity = opacity;
    input.overlayScale = scale;
    const PanelRect r = DrawButtonsOverlay(input, display);
    buttonsPanelBounds.left = r.left;
    buttonsPanelBounds.top = r.top;
    buttonsPanelBounds.width = r.width;
    buttonsPanelBounds.height = r.height;
  } else {
    // Zero width makes IsOverButtonsPanel false, so an undrawn panel can't be grabbed. A drag in
    // progress ends too.
    buttonsPanelBounds.left = 0;
    buttonsPanelBounds.top = 0;
    buttonsPanelBounds.width = 0;
    buttonsPanelBounds.height = 0;
    draggingButtonsPanel = false;
  }
  overlayDisplayWidth = display.x;
  overlayDisplayHeight = display.y;

  RunPlaybackOverlayFrame();

  if (voiceIndicatorEnabled) {
    static TalkingPlayer talking[kMaxTalkingPlayers];  // render thread only
    int count;
    {
      std::lock_guard<std::mutex> lock(talkingMutex);
      // Keeps the copy below within both arrays, whatever the shared count holds.
      count = talkingPlayerCount < 0                    ? 0
              : talkingPlayerCount > kMaxTalkingPlayers ? kMaxTalkingPlayers
                                                        : talkingPlayerCount;
      // Copied so that the drawing runs without holding talkingMutex.
      for (int i = 0; i < count; ++i) talking[i] = talkingPlayers[i];
    }
    DrawVoiceIndicator(talking, count, opacity, scale);
  }

  // Bounds left from an earlier frame don't count. The test must follow RunPlaybackOverlayFrame,
  // which comes before the toasts for this reason.
  const bool panelDrawn = playbackPanelBounds.frame == ImGui::GetFrameCount();
  DrawToasts(opacity, scale, panelDrawn, panelDrawn ? playbackPanelBounds.pos : ImVec2(0, 0),
             panelDrawn ? playbackPanelBounds.size : ImVec2(0, 0));

  ImGui::Render();
  overlayFrameBuilt = true;
}

// ---------------------------------------------------------------------------
// [SECTION] Window messages
// ---------------------------------------------------------------------------
bool IsOverButtonsPanel(float x, float y) {
  const float w = buttonsPanelBounds.width, h = buttonsPanelBounds.height;
  const float left = buttonsPanelBounds.left, top = buttonsPanelBounds.top;
  return w > 0 && left <= x && x <= left + w && top <= y && y <= top + h;
}

void MoveButtonsPanel(float x, float y) {
  const float W = overlayDisplayWidth, H = overlayDisplayHeight;
  // Before the first frame the size is 0 and would be a divisor below. The negated form rejects
  // NaN too.
  if (!(W > 0) || !(H > 0)) return;
  const float w = buttonsPanelBounds.width, h = buttonsPanelBounds.height;
  float left = x - buttonsPanelDragOffsetX;
  float top = y - buttonsPanelDragOffsetY;
  // A panel larger than the display gets a maximum of 0 and is held at the left or top edge.
  const float maxLeft = W - w < 0 ? 0 : W - w;
  const float maxTop = H - h < 0 ? 0 : H - h;
  left = left < 0 ? 0 : left > maxLeft ? maxLeft : left;
  top = top < 0 ? 0 : top > maxTop ? maxTop : top;
  // Stores the right edge and vertical centre. On 1920 x 1080, a 200 x 100 panel at left 1720, top
  // 490 gives (200 + 1720) / 1920 = 1 and (50 + 490) / 1080 = 0.5.
  buttonsOverlayX = (w + left) / W;
  buttonsOverlayY = (h / 2 + top) / H;
}

namespace {

bool CursorOverButtonsPanel(const WindowMessageContext& c) {
  return c.cursorOverButtonsPanel && c.cursorOverButtonsPanel(c.user);
}

// Swallowed while the buttons panel is dragged or under the cursor, or
// while the overlay wants the mouse and the cursor is shown.
MessageVerdict MouseRule(const WindowMessageContext& c) {
  // Tested before cursor visibility, so a drag keeps its messages even if the cursor is hidden
  // meanwhile.
  if (draggingButtonsPanel || (buttonsOverlayEnabled && CursorOverButtonsPanel(c)))
    return MessageVerdict::Swallow;
  if (!c.cursorVisible) return MessageVerdict::PassOn;
  return imguiWantsMouse ? MessageVerdict::Swallow : MessageVerdict::PassOn;
}

MessageVerdict KeyboardRule() {
  return imguiWantsKeyboard ? MessageVerdict::Swallow : MessageVerdict::PassOn;
}

}  // namespace

// Queueing for the UI and the verdict for the game are separate: an event may be queued and still
// be passed on. The wants-mouse and wants-keyboard flags date from the last built frame, so a
// press is judged by what the UI wanted then.
MessageVerdict HandleOverlayWindowMessage(WindowMessage m, const WindowMessageContext& c) {
  using W = WindowMessage;
  if (!c.overlayActive) {
    draggingButtonsPanel = false;
    // The release of a press the overlay took is the overlay's too, so that
    // the UI never keeps a button held and the game never sees a lone
    // release.
    if (m == W::LButtonUp && leftClickSwallowed) {
      leftClickSwallowed = false;
      QueueMouseButtonEvent(0, false);
      return MessageVerdict::Swallow;
    }
    return MessageVerdict::PassOn;
  }
  switch (m) {
    case W::KillFocus:
      draggingButtonsPanel = false;
      // The real releases may go to another window after the focus is lost, so both buttons are
      // released for the UI here. Clearing leftClickSwallowed keeps a later release from being
      // swallowed for this press.
      QueueMouseButtonEvent(0, false);
      QueueMouseButtonEvent(1, false);
      leftClickSwallowed = false;
      QueueInputEvent(OverlayInputEvent{0, false, OverlayInputKind::FocusLost});
      return MessageVerdict::PassOn;
    case W::Input:
      if (draggingButtonsPanel || (buttonsOverlayEnabled && CursorOverButtonsPanel(c)) ||
          (c.cursorVisible && imguiWantsMouse))
        return MessageVerdict::Swallow;
      // The callback runs only while a text field is edited; without a callback the message passes
      // on.
      if (imguiWantsKeyboard && c.rawInputIsKeyboard && c.rawInputIsKeyboard(c.user))
        return MessageVerdict::Swallow;
      return MessageVerdict::PassOn;
    case W::KeyDown:
    case W::KeyUp:
      // An unknown key is not queued, yet the game is still kept from it while a text field is
      // edited.
      if (c.key != 0) QueueInputEvent(OverlayInputEvent{c.key, m == W::KeyDown, OverlayInputKind::Key});
      return KeyboardRule();
    case W::Char:
      QueueInputEvent(OverlayInputEvent{c.character, true, OverlayInputKind::Character});
      return KeyboardRule();
    case W::MouseMove:
      if (draggingButtonsPanel) {
        if (c.leftButtonHeld) {
          MoveButtonsPanel(float(c.x), float(c.y));
          return MessageVerdict::Swallow;
        }
        // The button was released without its message arriving here, so the drag ends and the move
        // is judged like any other.
        draggingButtonsPanel = false;
      }
      if (!c.cursorVisible) return MessageVerdict::PassOn;
      return imguiWantsMouse ? MessageVerdict::Swallow : MessageVerdict::PassOn;
    case W::LButtonDown:
    // Windows sends the double-click message in place of the second press, so it has to act as a
    // press.
    case W::LButtonDblClk:
      if (!c.cursorVisible) return MessageVerdict::PassOn;
      if (buttonsOverlayEnabled && IsOverButtonsPanel(float(c.x), float(c.y))) {
        draggingButtonsPanel = true;
        // Pressing at x = 1800 on a panel whose left is 1720 stores 80; moving to 1700 then puts
        // the left edge at 1620.
        buttonsPanelDragOffsetX = float(c.x) - buttonsPanelBounds.left;
        buttonsPanelDragOffsetY = float(c.y) - buttonsPanelBounds.top;
        return MessageVerdict::Swallow;
      }
      QueueMouseButtonEvent(0, true);
      if (imguiWantsMouse) {
        // Remembers the choice for the matching release, because imguiWantsMouse may have changed
        // by then.
        leftClickSwallowed = true;
        return MessageVerdict::Swallow;
      }
      return MessageVerdict::PassOn;
    case W::LButtonUp:
      // The press that began the drag was never queued for the UI, so its release isn't either.
      if (draggingButtonsPanel) {
        draggingButtonsPanel = false;
        return MessageVerdict::Swallow;
      }
      QueueMouseButtonEvent(0, false);
      if (leftClickSwallowed) {
        leftClickSwallowed = false;
        return MessageVerdict::Swallow;
      }
      return MessageVerdict::PassOn;
    case W::RButtonDown:
    case W::RButtonDblClk:
      if (c.cursorVisible) QueueMouseButtonEvent(1, true);
      return MouseRule(c);
    case W::RButtonUp:
      // Queued even with the cursor hidden, unlike the press, so that a button pressed before the
      // cursor vanished doesn't stay held in the UI.
      QueueMouseButtonEvent(1, false);
      return MouseRule(c);
    case W::MButtonDown:
    case W::MButtonUp:
    case W::MButtonDblClk:
    case W::MouseWheel:
      // These messages queue nothing for the UI here; only the verdict is decided.
      return MouseRule(c);
    case W::Other:
      break;
  }
  return MessageVerdict::PassOn;
}

// ---------------------------------------------------------------------------
// [SECTION] Captured frames
// ---------------------------------------------------------------------------
bool IsCapturedFrameCopy(const MappedTexture& t, uint32_t backBufferWidth,
                         uint32_t backBufferHeight, bool drawPanelsInFrames, bool overlayActive) {
  // Every condition must hold. Size, single mip level, single slice and single sample together
  // mean one plain image matching the back buffer pixel for pixel; a read-back of another size is
  // refused.
  return t.mapForRead && t.overlayContext && drawPanelsInFrames && t.renderThread && overlayActive &&
         t.texture2D && t.staging && t.cpuRead && t.width == backBufferWidth &&
         t.height == backBufferHeight && t.mipLevels == 1 && t.arraySize == 1 &&
         t.sampleCount == 1 && t.rgba8Format;
}

}  // namespace vexo
