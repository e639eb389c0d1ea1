// The overlay host: what the render thread, the window thread and the game
// thread share to put the panels on the game's screen. The Direct3D 11 and
// window hooks live in host_windows.cpp; everything here is free of the
// platform, so that the frame, the input rules and the panels run the same in
// the headless tests.
//
// Index
//   [SECTION] Input queue and flags
//   [SECTION] Toasts and activity
//   [SECTION] Panel placement
//   [SECTION] Layout unit and sanitised settings
//   [SECTION] The UI frame
//   [SECTION] Window messages
//   [SECTION] Captured frames
//
// Threads: the window thread shares with the render thread only the input
// queue (under its mutex) and the atomics below; the UI context is used on
// the render thread alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vexo {

// ---------------------------------------------------------------------------
// [SECTION] Input queue and flags
// The window procedure appends events; the render thread takes the whole
// queue at the start of a UI frame and replays it through the UI's event
// queue, so that a press and release within one frame both count.
// ---------------------------------------------------------------------------
enum class OverlayInputKind : uint8_t { MouseButton = 0, Key = 1, Character = 2, FocusLost = 3 };

struct OverlayInputEvent {
  int32_t code = 0;  // 0 left / 1 right, the UI's key code, or a UTF-16 unit
  bool down = false;
  OverlayInputKind kind = OverlayInputKind::MouseButton;
};

void QueueInputEvent(const OverlayInputEvent& event);
void QueueMouseButtonEvent(int button, bool down);
// Render thread, inside no UI frame yet.
void DrainInputEvents();

extern std::atomic<bool> imguiWantsMouse;     // want-capture-mouse of the last frame
extern std::atomic<bool> imguiWantsKeyboard;  // a text field of the overlay is edited
extern std::atomic<bool> draggingButtonsPanel;

// The buttons panel as drawn in the last frame (client pixels; all 0 when it
// wasn't drawn), the display size of the last frame, and the panel's stored
// position (its right edge and vertical centre as fractions of the display).
struct AtomicRect {
  std::atomic<float> left{0}, top{0}, width{0}, height{0};
};
extern AtomicRect buttonsPanelBounds;
extern std::atomic<float> overlayDisplayWidth;
extern std::atomic<float> overlayDisplayHeight;
extern std::atomic<float> buttonsOverlayX;
extern std::atomic<float> buttonsOverlayY;

// ---------------------------------------------------------------------------
// [SECTION] Toasts and activity
// ---------------------------------------------------------------------------
struct Toast {
  char text[128] = {};  // cut at 127 bytes on a character boundary
  double shownAt = -1;  // UI time of its first draw, -1 until drawn
};
inline constexpr int kMaxToasts = 3;
inline constexpr double kToastSeconds = 3.0;

extern std::mutex toastMutex;
extern Toast toasts[kMaxToasts];  // oldest first
extern int toastCount;

// Any thread. A null or empty text queues nothing; a fourth drops the oldest.
void ShowToast(const char* text);
// Any thread: a panel is on, somebody talks with the indicator on, or a
// toast waits.
bool IsOverlayActive();

// ---------------------------------------------------------------------------
// [SECTION] Panel placement
// The requested and current position of a movable panel, as fractions of
// the display. The game thread writes requests (a position variable set);
// the render thread applies a request when the panel next draws, writes the
// current position after every draw, and then clears the request, unless a
// newer one came in meanwhile.
// ---------------------------------------------------------------------------
struct PanelPlacement {
  // 0 when no request is pending, else the number of the pending request.
  std::atomic<uint32_t> requestPending{0};
  std::atomic<float> requestedX{0}, requestedY{0};
  std::atomic<float> currentX{0}, currentY{0};
  std::atomic<uint32_t> lastRequest{0};

  PanelPlacement(bool pending, float x, float y);
  // Game thread: a new request; a non-finite value is ignored.
  void Request(float x, float y);
  // Render thread: the pending request's number (0 for none) and values.
  uint32_t TakeRequest(float* x, float* y) const;
  // Render thread: clears the request numbered `taken` only if it is still
  // the pending one.
  void FinishRequest(uint32_t taken);
  void SetCurrent(float x, float y);
};

extern PanelPlacement playbackPanelPlacement;  // no request; current 0.5, 1
extern PanelPlacement voiceIndicatorPlacement;  // request pending for 0.02, 0.5

// ---------------------------------------------------------------------------
// [SECTION] Layout unit and sanitised settings
// Every panel sizes itself in layout units: display height / 1080 × the
// overlay scale. The values come from mirrors and snapshots; anything not
// finite falls back to the default here, in one place.
// ---------------------------------------------------------------------------
float SanitizedScale(float scale);      // 0.5 .. 2, 1 when not finite
float SanitizedOpacity(float opacity);  // 0 .. 1, 160/255 when not finite
float SanitizedDelay(float seconds);    // >= 0, 0 when not finite
float LayoutUnit(float displayHeight, float overlayScale);

// ---------------------------------------------------------------------------
// [SECTION] The UI frame
// ---------------------------------------------------------------------------
// What the platform provides for one frame: `newFrame` starts the backends'
// frames (display size, time, mouse position); the two flags say whether the
// mouse is the overlay's (cursor shown, game window in front) and whether
// the cursor is over the buttons panel.
struct OverlayFramePlatform {
  void (*newFrame)(void* user) = nullptr;
  void* user = nullptr;
  bool mouseAvailable = true;
  bool cursorOverButtonsPanel = false;
};

// Builds one UI frame: input, the buttons overlay, the playback panel, the
// voice indicator and the toasts, rendered into draw data. Render thread,
// with the overlay's UI context current.
void BuildOverlayFrame(const OverlayFramePlatform& platform);
// A UI frame was built since the last Present.
extern bool overlayFrameBuilt;

// ---------------------------------------------------------------------------
// [SECTION] Window messages
// The window procedure's decisions as a plain function of the message and
// what the window procedure reads of the system, so that the table runs
// anywhere. Window thread.
// ---------------------------------------------------------------------------
enum class WindowMessage {
  KillFocus,
  Input,
  KeyDown,
  KeyUp,
  Char,
  MouseMove,
  LButtonDown,
  LButtonDblClk,
  LButtonUp,
  RButtonDown,
  RButtonDblClk,
  RButtonUp,
  MButtonDown,
  MButtonUp,
  MButtonDblClk,
  MouseWheel,
  Other,
};

struct WindowMessageContext {
  bool overlayActive = false;
  bool cursorVisible = false;
  // The cursor is shown, the game window is in front and the cursor is over
  // the buttons panel (asked only when needed).
  bool (*cursorOverButtonsPanel)(void* user) = nullptr;
  // The raw input's header says a keyboard sent it (asked only when a text
  // field is edited).
  bool (*rawInputIsKeyboard)(void* user) = nullptr;
  void* user = nullptr;
  int x = 0, y = 0;         // client pixels, from lParam
  bool leftButtonHeld = false;  // MK_LBUTTON in wParam
  int key = 0;              // the UI's key code for key messages, 0 when unknown
  uint16_t character = 0;   // WM_CHAR's UTF-16 unit
};

enum class MessageVerdict { PassOn, Swallow };

MessageVerdict HandleOverlayWindowMessage(WindowMessage message, const WindowMessageContext& c);

// Edges included; false while the panel isn't drawn.
bool IsOverButtonsPanel(float x, float y);
// Moves the dragged buttons panel to the cursor, kept inside the display.
void MoveButtonsPanel(float x, float y);

// ---------------------------------------------------------------------------
// [SECTION] Captured frames
// Which mapped textures are the movie recorder's copies of the back buffer.
// ---------------------------------------------------------------------------
struct MappedTexture {
  bool mapForRead = false;       // D3D11_MAP_READ
  bool overlayContext = false;   // the context is the overlay's
  bool renderThread = false;     // the caller is the render thread
  bool texture2D = false;        // resource dimension
  bool staging = false;          // D3D11_USAGE_STAGING
  bool cpuRead = false;          // D3D11_CPU_ACCESS_READ among the CPU flags
  uint32_t width = 0, height = 0, mipLevels = 0, arraySize = 0, sampleCount = 0;
  bool rgba8Format = false;      // R8G8B8A8 typeless, unorm or unorm sRGB
};

bool IsCapturedFrameCopy(const MappedTexture& t, uint32_t backBufferWidth,
                         uint32_t backBufferHeight, bool drawPanelsInFrames, bool overlayActive);

}  // namespace vexo
