// The playback panel: the timelines on top and one row of controls below,
// in one auto-sized, movable window at the bottom of the screen.
//
// Index
//   [SECTION] Shared helpers
//   [SECTION] Icons
//   [SECTION] Controls of the row
//   [SECTION] The panel
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "overlay/host.h"
#include "overlay/panels.h"
#include "overlay/ui.h"

namespace vexo {

// Written after Begin in DrawPlaybackPanel and read back on later draws, to keep the bottom centre
// in place and to hold the panel within the display. While the panel is hidden the old values
// stay, so compare frame with the current UI frame to tell whether they belong to it.
PanelBounds playbackPanelBounds;

namespace {

// Ascending. The slider works with indices into this table and spaces its stops evenly, so 4x to
// 8x takes the same width as 0.25x to 0.5x. The two end labels in DrawSpeedSlider are written out
// there and have to follow a change here.
constexpr float kSpeeds[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
// Has to equal the number of entries above, as it bounds the loops and the index that a drag can
// choose.
constexpr int kSpeedCount = 6;
// Used for the normal, hovered and pressed state alike, so a disabled button doesn't react to the
// mouse.
constexpr ImU32 kDisabledButton = IM_COL32(40, 40, 40, 51);
constexpr ImU32 kDisabledIcon = IM_COL32(180, 180, 180, 75);

// Render thread only: what the panel keeps between frames.
struct PanelState {
  // auto-hide
  int lastFrame = -10;
  // Starts at -1 and lastFrame at -10, so the first draw counts as activity and the panel isn't
  // hidden at once.
  float lastDelay = -1;
  // Starts at the position ImGui reports when there is no mouse, so the first real position counts
  // as a move.
  ImVec2 lastMouse{-FLT_MAX, -FLT_MAX};
  // In seconds of ImGui::GetTime.
  double lastActivity = 0;
  // Set at the end of a draw and read by the next one: an open popup or a drag keeps the panel
  // from hiding.
  bool busy = false;
  // placement
  int forcedFrames = 0;
  // Fractions of the display that locate the bottom centre of the panel, used while forcedFrames
  // is above 0.
  float forcedX = 0, forcedY = 0;
  // The display and settings of the last visible draw. A width of 0 means that there was none yet,
  // so there is no position to carry over.
  ImVec2 lastDisplay{0, 0};
  bool lastPlaying = false, lastMatch = false, lastRound = false;
  float lastScale = 0;
  // speed slider
  bool speedActive = false;
  // The stop chosen by the drag in progress, used instead of the reported speed while speedActive
  // is set.
  int speedIndex = 2;
} panel;

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Shared helpers
// ---------------------------------------------------------------------------
ImU32 SideColor(int side, int alpha) {
  if (side == 3) return IM_COL32(93, 160, 255, alpha);
  if (side == 2) return IM_COL32(255, 170, 60, alpha);
  return IM_COL32(200, 200, 200, alpha);
}

int32_t ClampTick(int64_t tick) {
  // Holds requests at the ends of the range: going back 640 ticks from tick 30 gives -610 and so
  // 0.
  return tick < 0 ? 0 : tick > INT32_MAX ? INT32_MAX : int32_t(tick);
}

// Draws its own highlight over the style of the panel. Labels starting with "##" show no text, and
// the caller paints an icon over the item afterwards.
bool PanelButton(const char* label, bool highlighted, const ImVec2& size) {
  if (highlighted) {
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(76, 175, 80, 230));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(96, 195, 100, 240));
  }
  const bool clicked = ImGui::Button(label, size);
  // The same flag decides the push and the pop, so the style stack stays balanced even when the
  // click changes the state that the flag came from.
  if (highlighted) ImGui::PopStyleColor(2);
  return clicked;
}

// The item is drawn as an ordinary button and not through ImGui's disabled state, so it still
// reports hovering and can have a tooltip that explains why it is off. A click on it is dropped in
// the result.
bool PanelButtonIfEnabled(const char* label, const ImVec2& size, bool enabled) {
  if (!enabled) {
    ImGui::PushStyleColor(ImGuiCol_Button, kDisabledButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kDisabledButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kDisabledButton);
  }
  const bool clicked = ImGui::Button(label, size);
  if (!enabled) ImGui::PopStyleColor(3);
  return clicked && enabled;
}

void PanelTooltip(const PlaybackOverlayState& state, const char* format, ...) {
  // Asks about the last item submitted, so call this right after the control and before the next
  // one. Painting into the draw list in between doesn't change the last item.
  if (!state.tooltips || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  va_list args;
  va_start(args, format);
  ImGui::SetTooltipV(format, args);
  va_end(args);
}

namespace {

// The width each popup had at its last appearance, by name.
struct PopupWidth {
  // Must equal the name given to BeginPanelPopup. A popup that isn't in the table still opens, but
  // isn't moved left to fit the display.
  const char* name;
  float width;
} popupWidths[] = {{"goto", 0}, {"voice", 0}, {"cameras", 0}, {"players", 0}, {"settings", 0}};

// The result points into the table, so the caller can store the new width through it. Null for an
// unknown name.
float* LastPopupWidth(const char* name) {
  for (PopupWidth& p : popupWidths)
    if (std::strcmp(p.name, name) == 0) return &p.width;
  return nullptr;
}

}  // namespace

// Places a popup with its left edge at anchorX, below a panel whose top is in the upper half of
// the display and above it otherwise. The four style variables are pushed whether the popup is
// open or not, so each call needs one EndPanelPopupStyle, after EndPopup when the result is true.
bool BeginPanelPopup(const char* name, float anchorX, const PanelGeometry& panel) {
  const float u = panel.u, W = panel.display.x, H = panel.display.y;
  const float top = panel.pos.y;
  const bool below = H / 2 > top;
  const float y = below ? top + panel.size.y + 8 * u : top - 8 * u;
  float* last = LastPopupWidth(name);
  float x = anchorX;
  // Width 0 before the first appearance, so that frame may run over the right edge. The width
  // stored below corrects the position from the next frame on.
  const float lastWidth = last ? *last : 0;
  // With a display 1920 wide, u = 1 and a popup 300 wide, x is at most 1920 - 8 - 300 = 1612. The
  // left margin is checked second, so it wins when the popup is wider than the display.
  if (x > W - 8 * u - lastWidth) x = W - 8 * u - lastWidth;
  if (x < 8 * u) x = 8 * u;
  // The pivot puts the top edge at y when the popup opens downwards and the bottom edge when it
  // opens upwards, so its height needn't be known.
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0, below ? 0.0f : 1.0f));
  // The height left between the popup's fixed edge and the edge of the display, less a margin.
  // Longer content scrolls; below 120 units of room the popup keeps that height and may run over
  // the edge.
  const float room = (below ? H - y : y) - 8 * u;
  ImGui::SetNextWindowSizeConstraints(ImVec2(240 * u, 0),
                                      ImVec2(FLT_MAX, room > 120 * u ? room : 120 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4 * u, 4 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4 * u, 4 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 5 * u);
  const bool open = ImGui::BeginPopup(name, ImGuiWindowFlags_NoSavedSettings);
  if (open && last) *last = ImGui::GetWindowWidth();
  return open;
}

// Pops the four variables of BeginPanelPopup; the two counts have to change together.
void EndPanelPopupStyle() { ImGui::PopStyleVar(4); }

const char* FindOverlayPlayerBySlot(const PlaybackOverlayState& s, int slot) {
  // The count is held within the array before it is used, so an out of range value can't read past
  // players. The name returned is the one in the state's own entry, not a copy, so don't keep it
  // longer than the state.
  const int count = s.playerCount < 0 ? 0 : s.playerCount > kMaxOverlayPlayers ? kMaxOverlayPlayers
                                                                              : s.playerCount;
  for (int i = 0; i < count; ++i)
    if (s.players[i].slot == slot) return s.players[i].name;
  return nullptr;
}

// Walks a ring of the players of team 3 followed by those of team 2, each in list order, and
// returns the slot of the nearest living one in the direction asked. Returns -1 when neither team
// has a living player.
int FindNextPlayerSlot(const PlaybackOverlayState& s, bool next) {
  int candidates[kMaxOverlayPlayers];
  bool alive[kMaxOverlayPlayers];
  int count = 0;
  const int players = s.playerCount < 0 ? 0 : s.playerCount > kMaxOverlayPlayers ? kMaxOverlayPlayers
                                                                                : s.playerCount;
  for (int team : {3, 2}) {
    for (int i = 0; i < players; ++i) {
      if (s.players[i].team != team) continue;
      // Dead players stay in the ring, because the spectated player may be dead and his place is
      // still where the search starts.
      candidates[count] = s.players[i].slot;
      alive[count] = s.players[i].alive;
      ++count;
    }
  }
  if (count == 0) return -1;
  // Used when a camera is active or the spectated player isn't in the ring. Starting one step
  // outside makes next begin at the first entry and previous at the last.
  int start = next ? count - 1 : 0;
  if (s.currentCamera < 0) {
    for (int i = 0; i < count; ++i) {
      if (candidates[i] == s.spectatedSlot) {
        start = i;
        break;
      }
    }
  }
  for (int j = 1; j <= count; ++j) {
    // Adding count - 1 and taking the remainder is a step back that never goes negative: with 5
    // entries and start 0, previous visits 4, 3, 2, 1, 0. The last step lands on the start itself,
    // so a sole survivor who is already spectated gets his own slot back.
    const int index = next ? (start + j) % count : (start + (count - 1) * j) % count;
    if (alive[index]) return candidates[index];
  }
  return -1;
}

// Text without a colon is a tick, text with one is minutes and seconds: "5760" and "1:30" both
// give 5760, since 90 * 64 = 5760. Signs, spaces, an empty part or a second colon make it -1,
// because each part must be digits throughout.
int32_t ParseTimeOrTick(const char* text) {
  if (!text) return -1;
  const char* colon = std::strchr(text, ':');
  // The digit limit is checked before the sum is built, so neither the value nor the later
  // conversion to ticks can overflow 64 bits.
  auto digits = [](const char* from, const char* to, int maxDigits, int64_t* value) {
    const long n = long(to - from);
    if (n < 1 || n > maxDigits) return false;
    int64_t v = 0;
    for (const char* p = from; p < to; ++p) {
      if (*p < '0' || *p > '9') return false;
      v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
  };
  const char* end = text + std::strlen(text);
  int64_t minutes = 0, seconds = 0;
  if (!colon) {
    if (!digits(text, end, 9, &minutes)) return -1;
    // At most nine digits, so at most 999999999, which fits in 32 bits without a further check.
    return int32_t(minutes);
  }
  // Seconds may have one digit: "1:5" is 65 seconds, tick 4160. "1:60" is refused rather than
  // carried into the minutes.
  if (!digits(text, colon, 9, &minutes) || !digits(colon + 1, end, 2, &seconds) || seconds >= 60)
    return -1;
  const int64_t tick = (minutes * 60 + seconds) * 64;
  // The last time that fits is 559240:31, tick 2147483584; one second more is exactly 2^31 and is
  // refused.
  return tick >= (int64_t(1) << 31) ? -1 : int32_t(tick);
}

// ---------------------------------------------------------------------------
// [SECTION] Icons
// ---------------------------------------------------------------------------
namespace {

// The screen rectangle of an item. Icons place their points with at(), as fractions of each side,
// or as fractions of the height alone where the shape has to stay round on a wide item.
struct ItemBox {
  ImVec2 min, max;
  float w() const { return max.x - min.x; }
  float h() const { return max.y - min.y; }
  ImVec2 at(float fx, float fy) const { return ImVec2(min.x + w() * fx, min.y + h() * fy); }
};

// Describes the last item submitted, so take it before the next control is added.
ItemBox LastItem() { return ItemBox{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

ImU32 IconColor(bool enabled) { return enabled ? ImGui::GetColorU32(ImGuiCol_Text) : kDisabledIcon; }

void DrawPlayIcon(const ItemBox& b) {
  ImGui::GetWindowDrawList()->AddTriangleFilled(b.at(0.36f, 0.26f), b.at(0.36f, 0.74f),
                                                b.at(0.78f, 0.5f), kWhite);
}

void DrawPlayPauseIcon(const ItemBox& b, bool paused) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (paused) {
    DrawPlayIcon(b);
    return;
  }
  d->AddRectFilled(b.at(0.32f, 0.26f), b.at(0.45f, 0.74f), kWhite);
  d->AddRectFilled(b.at(0.55f, 0.26f), b.at(0.68f, 0.74f), kWhite);
}

void DrawFrameStepIcon(const ItemBox& b, bool next, bool enabled) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 c = IconColor(enabled);
  if (next) {
    d->AddRectFilled(b.at(0.28f, 0.3f), b.at(0.36f, 0.7f), c);
    d->AddTriangleFilled(b.at(0.38f, 0.3f), b.at(0.38f, 0.7f), b.at(0.7f, 0.5f), c);
  } else {
    d->AddTriangleFilled(b.at(0.62f, 0.3f), b.at(0.62f, 0.7f), b.at(0.3f, 0.5f), c);
    d->AddRectFilled(b.at(0.64f, 0.3f), b.at(0.72f, 0.7f), c);
  }
}

// Mirrored by swapping the x of the point and of the ends. The flags of 0 leave the line open, so
// the three points make an angle and not a triangle.
void DrawChevronIcon(const ItemBox& b, bool next, bool enabled) {
  const float x0 = next ? 0.42f : 0.58f, x1 = next ? 0.6f : 0.4f;
  const ImVec2 points[] = {b.at(x0, 0.32f), b.at(x1, 0.5f), b.at(x0, 0.68f)};
  ImGui::GetWindowDrawList()->AddPolyline(points, 3, IconColor(enabled), 0, 0.07f * b.h());
}

// Strokes an arc from one angle to the other and puts an arrowhead on its end. Angles are in
// radians and grow clockwise on screen, since y points down.
void DrawArrowArc(ImDrawList* d, ImVec2 c, float r, float from, float to, ImU32 color, float width) {
  d->PathArcTo(c, r, from, to, 12);
  d->PathStroke(color, 0, width);
  const ImVec2 tip(c.x + std::cos(to) * r, c.y + std::sin(to) * r);
  // A quarter turn from the radius at the tip gives the tangent; its sign follows the order of
  // from and to, so the head points along the arc both ways. The two rear corners lie 2.3 radians,
  // about 132 degrees, to either side of it.
  const float a = to + (to > from ? 1.0f : -1.0f) * 1.5708f;  // the direction of travel
  const float s = r * 0.45f;
  d->AddTriangleFilled(ImVec2(tip.x + std::cos(a) * s, tip.y + std::sin(a) * s),
                       ImVec2(tip.x + std::cos(a + 2.3f) * s, tip.y + std::sin(a + 2.3f) * s),
                       ImVec2(tip.x + std::cos(a - 2.3f) * s, tip.y + std::sin(a - 2.3f) * s), color);
}

void DrawLoopIcon(const ItemBox& b, bool startSet) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 c = startSet ? kWhite : kLabelGrey;
  const ImVec2 centre = b.at(0.5f, 0.5f);
  const float r = 0.22f * b.h(), w = 0.07f * b.h();
  const float deg = 3.14159265f / 180.0f;
  // Two arcs of 144 degrees leave gaps of 36 degrees at the left and right for the arrowheads.
  DrawArrowArc(d, centre, r, -162 * deg, -18 * deg, c, w);
  DrawArrowArc(d, centre, r, 18 * deg, 162 * deg, c, w);
}

void DrawSequenceIcon(const ItemBox& b, bool running, bool enabled) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 c = IconColor(enabled);
  const ImVec2 centre = b.at(0.5f, 0.5f);
  const float h = b.h();
  d->AddCircle(centre, 0.24f * h, c, 24, 0.06f * h);
  // A square while a sequence is running, a dot while none is, inside the same ring.
  if (running) {
    d->AddRectFilled(ImVec2(centre.x - 0.1f * h, centre.y - 0.1f * h),
                     ImVec2(centre.x + 0.1f * h, centre.y + 0.1f * h), c, 0.02f * h);
  } else {
    d->AddCircleFilled(centre, 0.12f * h, c, 16);
  }
}

void DrawMicrophoneButtonIcon(const ItemBox& b) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 c = kWhite;
  const float h = b.h(), cx = b.min.x + b.w() / 2, w = 0.07f * h;
  const float top = b.min.y + 0.22f * h, bottom = b.min.y + 0.52f * h;
  d->AddRectFilled(ImVec2(cx - 0.1f * h, top), ImVec2(cx + 0.1f * h, bottom), c, 0.1f * h);
  // From 0 to pi is the lower half of the circle, as y points down. It ends at 0.40 + 0.19 = 0.59
  // of the height, where the stem begins.
  d->PathArcTo(ImVec2(cx, b.min.y + 0.4f * h), 0.19f * h, 0.0f, 3.14159265f, 12);
  d->PathStroke(c, 0, w);
  d->AddLine(ImVec2(cx, b.min.y + 0.59f * h), ImVec2(cx, b.min.y + 0.78f * h), c, w);
  d->AddLine(ImVec2(cx - 0.13f * h, b.min.y + 0.78f * h), ImVec2(cx + 0.13f * h, b.min.y + 0.78f * h), c,
             w);
}

void DrawCameraIcon(const ItemBox& b) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(b.at(0.24f, 0.34f), b.at(0.6f, 0.66f), kWhite, 0.04f * b.h());
  d->AddTriangleFilled(b.at(0.62f, 0.5f), b.at(0.76f, 0.36f), b.at(0.76f, 0.64f), kWhite);
}

void DrawGearIcon(const ItemBox& b) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 c = b.at(0.5f, 0.5f);
  const float h = b.h(), w = 0.09f * h;
  for (int i = 0; i < 8; ++i) {
    // A tooth each eighth of a turn, 45 degrees in radians, from the ring outwards.
    const float a = i * 0.785398f;
    d->AddLine(ImVec2(c.x + std::cos(a) * 0.21f * h, c.y + std::sin(a) * 0.21f * h),
               ImVec2(c.x + std::cos(a) * 0.3f * h, c.y + std::sin(a) * 0.3f * h), kWhite, w);
  }
  d->AddCircle(c, 0.21f * h, kWhite, 20, w);
}

void DrawLockIcon(const ItemBox& b, bool locked, bool enabled) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 c = IconColor(enabled);
  const float h = b.h(), cx = b.min.x + b.w() / 2, w = 0.07f * h;
  d->AddRectFilled(ImVec2(cx - 0.17f * h, b.min.y + 0.47f * h), ImVec2(cx + 0.17f * h, b.min.y + 0.75f * h),
                   c, 0.04f * h);
  const float r = 0.11f * h;
  // Locked, the centre of the arc is at 0.36 + 0.11 = 0.47 of the height, right on the body.
  // Unlocked it is at 0.40: the left leg reaches down to the body and the right one stops at 0.44,
  // which leaves the shackle open.
  const float top = b.min.y + (locked ? 0.36f : 0.29f) * h;
  const float centreY = top + r;
  d->PathArcTo(ImVec2(cx, centreY), r, 3.14159265f, 2 * 3.14159265f, 12);
  d->PathStroke(c, 0, w);
  const float bodyTop = b.min.y + 0.47f * h;
  d->AddLine(ImVec2(cx - r, centreY), ImVec2(cx - r, bodyTop), c, w);
  d->AddLine(ImVec2(cx + r, centreY), ImVec2(cx + r, locked ? bodyTop : centreY + 0.04f * h), c, w);
}

void DrawStopIcon(const ItemBox& b) {
  ImGui::GetWindowDrawList()->AddRectFilled(b.at(0.3f, 0.3f), b.at(0.7f, 0.7f), kWhite, 0.06f * b.h());
}

// ---------------------------------------------------------------------------
// [SECTION] Controls of the row
// ---------------------------------------------------------------------------
float TextWidth(const char* text, float size) {
  return CurrentFont()->CalcTextSizeA(size, FLT_MAX, 0, text).x;
}

// Moves the window by the mouse movement of each frame while the handle is held. DrawPlaybackPanel
// leaves the position alone after its forced frames, so the place reached here stays.
void DrawDragHandle(const PlaybackOverlayState& s, float u) {
  ImGui::InvisibleButton("##drag", ImVec2(17 * u, 34 * u));
  const bool active = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const bool hovered = ImGui::IsItemHovered();
  if (active) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The largest position that keeps the far edge on the display, or 0 when the panel is larger
    // than the display, which then pins it to the top left.
    const float maxX = io.DisplaySize.x - size.x > 0 ? io.DisplaySize.x - size.x : 0;
    const float maxY = io.DisplaySize.y - size.y > 0 ? io.DisplaySize.y - size.y : 0;
    float x = pos.x + io.MouseDelta.x, y = pos.y + io.MouseDelta.y;
    x = x < 0 ? 0 : x > maxX ? maxX : x;
    y = y < 0 ? 0 : y > maxY ? maxY : y;
    ImGui::SetWindowPos(ImVec2(x, y));
  }
  const ItemBox b = LastItem();
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (active || hovered)
    d->AddRectFilled(b.min, b.max, active ? kPressedGrey : kHoveredGrey, ImGui::GetStyle().FrameRounding);
  const ImU32 c = active || hovered ? kWhite : kLabelGrey;
  const ImVec2 centre = b.at(0.5f, 0.5f);
  const float h = b.h();
  for (int column : {-1, 1})
    for (int row : {-1, 0, 1})
      d->AddCircleFilled(ImVec2(centre.x + column * 0.1f * h, centre.y + row * 0.16f * h), 0.05f * h, c, 8);
  if (hovered && !active) PanelTooltip(s, "Drag to move the panel");
}

void DrawFrameStepButton(const PlaybackOverlayState& s, OverlayActionList* list, bool next, float u) {
  // Stepping is offered only while paused. The request is a seek by one tick, and at tick 0 a step
  // back stays at 0.
  const bool enabled = s.paused;
  if (PanelButtonIfEnabled(next ? "##next_frame" : "##previous_frame", ImVec2(34 * u, 34 * u), enabled))
    list->Append(OverlayActionKind::Seek, ClampTick(int64_t(s.shownTick) + (next ? 1 : -1)));
  DrawFrameStepIcon(LastItem(), next, enabled);
  if (enabled)
    PanelTooltip(s, next ? "Next frame" : "Previous frame");
  else
    PanelTooltip(s, "Pause to step frame by frame");
}

// One button takes the loop through three states: no start marks the start, a start without an end
// marks the end, and a set end clears the loop. Ticks below 0 mean unset. The state changes only
// when the request has been carried out and a later snapshot shows it.
void DrawLoopButton(const PlaybackOverlayState& s, OverlayActionList* list, float u) {
  const int32_t S = s.loopStartTick, E = s.loopEndTick, T = s.shownTick < 0 ? 0 : s.shownTick;
  if (PanelButton("##loop", E >= 0, ImVec2(34 * u, 34 * u))) {
    if (E < 0)
      list->Append(S < 0 ? OverlayActionKind::MarkLoopStart : OverlayActionKind::MarkLoopEnd, T);
    else
      list->Append(OverlayActionKind::ClearLoop);
  }
  DrawLoopIcon(LastItem(), S >= 0);
  if (E < 0 && S >= 0)
    PanelTooltip(s, "Loop start set at %d:%02d, click to set the end at the current time",
                 TickMinutes(S), TickSeconds(S));
  else if (E < 0)
    PanelTooltip(s, "Set the loop start at the current time");
  else
    PanelTooltip(s, "Looping from %d:%02d to %d:%02d, click to clear", TickMinutes(S < 0 ? 0 : S),
                 TickSeconds(S < 0 ? 0 : S), TickMinutes(E), TickSeconds(E));
}

void DrawSequenceButton(const PlaybackOverlayState& s, OverlayActionList* list, float u) {
  const int32_t Q = s.videoSequenceStartTick, T = s.shownTick < 0 ? 0 : s.shownTick;
  const ImVec2 size(34 * u, 34 * u);
  // Without the connection the button is off even if a sequence has a start tick, while the icon
  // still shows the running shape, dimmed.
  const bool clicked = s.appConnected ? PanelButton("##sequence", Q >= 0, size)
                                      : PanelButtonIfEnabled("##sequence", size, false);
  if (clicked)
    list->Append(Q < 0 ? OverlayActionKind::StartVideoSequence : OverlayActionKind::EndVideoSequence, T);
  // ImGui buttons react to the left mouse button by default, so the right click has to be looked
  // for here, while the button is still the last item.
  if (s.appConnected && Q >= 0 && ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
    list->Append(OverlayActionKind::CancelVideoSequence);
  DrawSequenceIcon(LastItem(), Q >= 0, s.appConnected);
  if (s.appConnected && Q >= 0)
    PanelTooltip(s,
                 "Video sequence started at %d:%02d, click to end it at the current time and add it "
                 "to the video page of the app, right click to cancel",
                 TickMinutes(Q), TickSeconds(Q));
  else if (s.appConnected)
    PanelTooltip(s, "Start a video sequence at the current time");
  else
    PanelTooltip(s, "Video sequences need Vexodeck to be running");
}

// Shows the time above the raw tick and opens the "goto" popup. The item is invisible and paints
// its own background, as it holds two lines of smaller text.
void DrawTimeBox(const PlaybackOverlayState& s, float width, float u) {
  ImGui::InvisibleButton("##time", ImVec2(width, 34 * u));
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) ImGui::OpenPopup("goto");
  // Asked after the click is handled, so the highlight appears in the same frame as the popup
  // opens.
  const bool open = ImGui::IsPopupOpen("goto");
  const bool hovered = ImGui::IsItemHovered();
  const ItemBox b = LastItem();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float rounding = ImGui::GetStyle().FrameRounding;
  if (open)
    d->AddRectFilled(b.min, b.max, kHighlightGreen, rounding);
  else if (hovered)
    d->AddRectFilled(b.min, b.max, kHoveredGrey, rounding);
  if (hovered && !open) PanelTooltip(s, "Go to a time, tick or round");
  const float size = 0.85f * ImGui::GetFontSize();
  // The time is held at 0 for a negative tick, while the second line prints the tick as it is.
  const int64_t T = s.shownTick < 0 ? 0 : s.shownTick;
  char time[48], tick[16];
  if (s.totalTicks >= 1)
    std::snprintf(time, sizeof time, "%d:%02d / %d:%02d", TickMinutes(T), TickSeconds(T),
                  TickMinutes(s.totalTicks), TickSeconds(s.totalTicks));
  else
    std::snprintf(time, sizeof time, "%d:%02d", TickMinutes(T), TickSeconds(T));
  std::snprintf(tick, sizeof tick, "%d", s.shownTick);
  ImFont* font = CurrentFont();
  const ImVec2 t1 = font->CalcTextSizeA(size, FLT_MAX, 0, time);
  const ImVec2 t2 = font->CalcTextSizeA(size, FLT_MAX, 0, tick);
  // The two lines and a gap of 2 units are centred as one block.
  const float total = t1.y + 2 * u + t2.y;
  const float y = b.min.y + (b.h() - total) / 2;
  d->AddText(font, size, ImVec2(b.min.x + (b.w() - t1.x) / 2, y), kWhite, time);
  d->AddText(font, size, ImVec2(b.min.x + (b.w() - t2.x) / 2, y + t1.y + 2 * u), kWhite, tick);
}

// Shows the time left in the current phase of the round: freeze time up to liveStart, then the
// round timer, then the bomb timer from the plant on. Once a phase has ended its clock stops at
// the value it had there.
void DrawRoundClock(const PlaybackOverlayState& s, const DemoTimeline& t, float width, float u) {
  // The space is taken before the early return, so the controls to the right don't shift when
  // there is no round yet. MeasureRow counts on it too.
  ImGui::Dummy(ImVec2(width, 34 * u));
  const int n = CurrentRoundNumber(t, s.shownTick);
  if (n == 0) return;
  const RoundBounds r = GetRoundBounds(t, n);
  const int64_t T = s.shownTick;
  // The value in the state comes first, then the one of the timeline, then 115 seconds. Zero or
  // less counts as not given.
  const int64_t R = s.roundTimeSeconds > 0 ? s.roundTimeSeconds
                    : t.roundDurationSeconds > 0 ? t.roundDurationSeconds
                                                 : 115;
  const int64_t B = s.bombTimerSeconds > 0 ? s.bombTimerSeconds : 40;
  enum { Freeze, Round, Bomb } phase;
  bool ended = false;
  int64_t left;
  if (T < r.liveStart) {
    left = r.liveStart - T;
    phase = Freeze;
  } else if (r.plant < 0 || T < r.plant) {
    // Counts down from the live start. With liveStart 10000 and 115 seconds the timer runs out at
    // 10000 + 7360 = 17360, so tick 13840 leaves 3520 ticks, or 0:55.
    left = r.liveStart + R * 64 - (T < r.end ? T : r.end);
    phase = Round;
    ended = T >= r.end;
  } else {
    // The same from the plant: planted at 14000 with 40 seconds, it runs out at 16560. If bombEnd
    // is 15000, the clock stops with 1560 ticks left.
    left = r.plant + B * 64 - (T < r.bombEnd ? T : r.bombEnd);
    phase = Bomb;
    ended = T >= r.bombEnd;
  }
  if (left < 0) left = 0;
  // Rounds up, so a single tick left still shows 0:01, and 0:00 means that the time has run out.
  const int64_t seconds = (left + 63) / 64;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", int(seconds / 60), int(seconds % 60));
  ImU32 color = kWhite;
  if (phase == Freeze || (phase == Round && ended)) color = kLabelGrey;
  if (phase == Bomb) color = ended ? IM_COL32(240, 80, 80, 160) : kBombRed;
  const ItemBox b = LastItem();
  const ImVec2 ts = ImGui::CalcTextSize(text);
  ImGui::GetWindowDrawList()->AddText(ImVec2(b.min.x + (b.w() - ts.x) / 2, b.min.y + (b.h() - ts.y) / 2),
                                      color, text);
  if (phase == Freeze)
    PanelTooltip(s, "Freeze time left");
  else if (phase == Round)
    PanelTooltip(s, ended ? "Round time left when the round ended" : "Round time left");
  else if (!ended)
    PanelTooltip(s, "Time left before the bomb explodes");
  else
    PanelTooltip(s, left > 0 ? "The bomb was defused" : "The bomb exploded");
}

// The comparison is strict, so of two equally near speeds the slower one wins: 3 is 1 away from
// both 2x and 4x and gives 2x. Index 2 stands if no distance compares as smaller.
int NearestSpeedIndex(float speed) {
  int best = 2;
  float bestDistance = FLT_MAX;
  for (int i = 0; i < kSpeedCount; ++i) {
    const float d = std::fabs(kSpeeds[i] - speed);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// Appends a request when a drag reaches another stop and returns the index shown, which DrawRow
// uses for the label beside the slider, so both follow the mouse before the playback has taken
// over the speed.
int DrawSpeedSlider(const PlaybackOverlayState& s, OverlayActionList* list, float u) {
  ImGui::InvisibleButton("##speed", ImVec2(170 * u, 34 * u));
  const bool active = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
  const ItemBox b = LastItem();
  const float labelSize = 0.8f * ImGui::GetFontSize();
  ImFont* font = CurrentFont();
  const ImVec2 left = font->CalcTextSizeA(labelSize, FLT_MAX, 0, "0.25x");
  const ImVec2 right = font->CalcTextSizeA(labelSize, FLT_MAX, 0, "8x");
  // The track is inset by half of each end label, so that the labels can be centred under the
  // first and last stop and stay within the item.
  const float x0 = b.min.x + left.x / 2, x1 = b.max.x - right.x / 2, length = x1 - x0;
  // During a drag the index comes from the last frame and not from the state, which may still hold
  // the old speed; otherwise the same request could be appended again on each frame.
  int index = panel.speedActive ? panel.speedIndex
                                : NearestSpeedIndex(std::isfinite(s.playbackSpeed) ? s.playbackSpeed : 1);
  if (active) {
    float f = length > 0 ? (ImGui::GetIO().MousePos.x - x0) / length : 0;
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    // Snaps to the nearest of six stops: halfway along, 0.5 * 5 = 2.5 rounds to 3, which is 2x.
    // Holding the fraction within 0..1 keeps the index within the table when the mouse leaves the
    // track.
    const int chosen = int(std::lround(f * (kSpeedCount - 1)));
    if (chosen != index) list->Append(OverlayActionKind::SetSpeed, FloatArgument(kSpeeds[chosen]));
    index = chosen;
  }
  panel.speedActive = active;
  panel.speedIndex = index;
  // Track, gap, tick marks, gap and labels, centred as one block; tickTop and labelTop below
  // repeat these offsets.
  const float blockHeight = 6 * u + 2 * u + 4 * u + 2 * u + left.y;
  const float top = b.min.y + (b.h() - blockHeight) / 2;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float knobX = x0 + length * index / (kSpeedCount - 1);
  d->AddRectFilled(ImVec2(x0, top), ImVec2(x1, top + 6 * u), IM_COL32(40, 40, 40, 200), 3 * u);
  d->AddRectFilled(ImVec2(x0, top), ImVec2(knobX, top + 6 * u), kHighlightGreen, 3 * u);
  const float tickTop = top + 8 * u;
  for (int i = 0; i < kSpeedCount; ++i) {
    const float x = x0 + length * i / (kSpeedCount - 1);
    d->AddLine(ImVec2(x, tickTop), ImVec2(x, tickTop + 4 * u), kLabelGrey, u);
  }
  const float labelTop = tickTop + 6 * u;
  d->AddText(font, labelSize, ImVec2(x0 - left.x / 2, labelTop), kLabelGrey, "0.25x");
  d->AddText(font, labelSize, ImVec2(x1 - right.x / 2, labelTop), kLabelGrey, "8x");
  d->AddCircleFilled(ImVec2(knobX, top + 3 * u), (active || hovered ? 8 : 6) * u, kWhite, 16);
  if (hovered && !active) PanelTooltip(s, "Playback speed");
  return index;
}

// The spectated player's name when no camera is active and the list has it.
const char* SpectatedName(const PlaybackOverlayState& s) {
  // An active camera hides the spectated player, and a Steam id of 0 means that nobody is
  // spectated, whatever the slot says.
  if (s.currentCamera >= 0 || s.spectatedSteamId == 0) return nullptr;
  return FindOverlayPlayerBySlot(s, s.spectatedSlot);
}

void DrawPlayerStepButton(const PlaybackOverlayState& s, OverlayActionList* list, bool next, float u) {
  // The target is found before the button is drawn, since it decides whether the button is enabled
  // and what the tooltip says. The click then asks for that same slot.
  const int slot = FindNextPlayerSlot(s, next);
  if (PanelButtonIfEnabled(next ? "##next_player" : "##previous_player", ImVec2(34 * u, 34 * u), slot >= 0))
    list->Append(OverlayActionKind::SpectatePlayer, slot);
  DrawChevronIcon(LastItem(), next, slot >= 0);
  const char* name = slot >= 0 ? FindOverlayPlayerBySlot(s, slot) : nullptr;
  if (name)
    PanelTooltip(s, "Spectate %s", name);
  else
    PanelTooltip(s, next ? "Next player" : "Previous player");
}

// The name is painted over a button with a fixed label, so the identity of the item doesn't change
// with the player.
void DrawPlayersButton(const PlaybackOverlayState& s, float u) {
  const char* name = SpectatedName(s);
  const bool open = ImGui::IsPopupOpen("players");
  if (PanelButton("##players", open, ImVec2(136 * u, 34 * u))) ImGui::OpenPopup("players");
  const ItemBox b = LastItem();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fs = ImGui::GetFontSize(), pad = style.FramePadding.x;
  const float triW = 0.4f * fs, triH = triW / 2;
  const float triRight = b.max.x - pad, triLeft = triRight - triW, cy = b.min.y + b.h() / 2;
  d->AddTriangleFilled(ImVec2(triLeft, cy - triH / 2), ImVec2(triRight, cy - triH / 2),
                       ImVec2(triLeft + triW / 2, cy + triH / 2), kLabelGrey);
  const char* label = name ? name : "Players";
  const float clipRight = triLeft - pad / 2;
  const ImVec2 ts = ImGui::CalcTextSize(label);
  const float room = clipRight - (b.min.x + pad);
  // A name that fits is centred in the space before the arrow. A longer one starts at the left
  // padding and is cut off at clipRight, so it can't run under the arrow.
  const float x = ts.x <= room ? b.min.x + pad + (room - ts.x) / 2 : b.min.x + pad;
  const ImVec4 clip(b.min.x + pad, b.min.y, clipRight, b.max.y);
  // A null font and size 0 make the draw list use the current font and size, the ones that
  // CalcTextSize measured with.
  d->AddText(nullptr, 0, ImVec2(x, b.min.y + (b.h() - ts.y) / 2), name ? kWhite : kLabelGrey, label,
             nullptr, 0, &clip);
  if (name)
    PanelTooltip(s, "Spectating %s, click to pick a player", name);
  else
    PanelTooltip(s, "Pick a player to spectate");
}

void DrawLockButton(const PlaybackOverlayState& s, OverlayActionList* list, float u) {
  const char* spectated = SpectatedName(s);
  const bool locked = s.lockedSteamId != 0;
  // A set lock can be released even when nobody is spectated or the locked player has left;
  // setting one needs a spectated player.
  const bool enabled = locked || spectated;
  const ImVec2 size(34 * u, 34 * u);
  const bool clicked = enabled ? PanelButton("##lock", locked, size) : PanelButtonIfEnabled("##lock", size, false);
  if (clicked) list->Append(OverlayActionKind::ToggleCameraLock);
  DrawLockIcon(LastItem(), locked, enabled);
  const char* lockedName = locked ? FindOverlayPlayerBySlot(s, s.lockedSlot) : nullptr;
  if (locked && lockedName)
    PanelTooltip(s, "Camera locked on %s, they are spectated again when they respawn, click to unlock",
                 lockedName);
  else if (locked)
    PanelTooltip(s, "Camera locked on a player who isn't in the game, click to unlock");
  else if (spectated)
    PanelTooltip(s, "Lock the camera on %s to spectate them again when they respawn", spectated);
  else
    PanelTooltip(s, "Spectate a player to lock the camera on them");
}

// Measures the row: the widths of its items and gaps.
struct RowWidths {
  float row = 0, timeBox = 0, clock = 0, speedLabel = 0, skipBack = 0, skipForward = 0;
};

// Adds up the row before it is drawn, since DrawRow needs the width to size the timelines and
// centre the controls. The terms follow the order of DrawRow, so a control or gap changed there
// has to change here as well, or the row is off centre.
RowWidths MeasureRow(const PlaybackOverlayState& s, const DemoTimeline& t, float u, const char* back,
                     const char* forward) {
  RowWidths w;
  const ImGuiStyle& style = ImGui::GetStyle();
  // The gap of 8 units is the ItemSpacing that DrawPlaybackPanel pushes and that a plain SameLine
  // uses.
  const float fs = ImGui::GetFontSize(), sp = 8 * u, pad = style.FramePadding.x;
  // The last argument leaves out the text from "##" on, so only the visible part such as "-10s" is
  // measured.
  w.skipBack = ImGui::CalcTextSize(back, nullptr, true).x + 2 * pad;
  w.skipForward = ImGui::CalcTextSize(forward, nullptr, true).x + 2 * pad;
  const float small = 0.85f * fs;
  // Measured from fixed samples and not from the current time, so the controls to the right hold
  // still while the digits change. Without a total there is one time to fit.
  const float a = std::ceil(TextWidth(s.totalTicks >= 1 ? "00:00 / 00:00" : "00:00", small));
  const float b = std::ceil(TextWidth("0000000", small));
  w.timeBox = (a > b ? a : b) + 16 * u;
  // The widest label of all speeds is reserved, so changing the speed doesn't move the controls
  // after it.
  for (float speed : kSpeeds) {
    char label[16];
    std::snprintf(label, sizeof label, "%gx", double(speed));
    const float lw = std::ceil(ImGui::CalcTextSize(label).x);
    if (lw > w.speedLabel) w.speedLabel = lw;
  }
  w.clock = std::ceil(ImGui::CalcTextSize("0:00").x);
  float row = 17 * u;                                      // drag handle
  row += 3 * (sp + 34 * u);                                // pause, stop, previous frame
  row += sp + w.skipBack + sp + w.skipForward;             // skips
  row += 3 * (sp + 34 * u);                                // next frame, loop, sequence
  row += 16 * u + w.timeBox;                               // time
  if (!t.rounds.empty()) row += sp + w.clock;              // round clock
  row += 16 * u + 170 * u + sp + w.speedLabel;             // speed
  row += 16 * u + 34 * u + 2 * u + 136 * u + 2 * u + 34 * u;  // players
  row += 4 * (sp + 34 * u);                                // lock, voices, cameras, settings
  w.row = row;
  return w;
}

void SameLineGap(float gap) { ImGui::SameLine(0, gap); }

// Lays out the timelines, the row and the popups of its buttons. It runs inside the panel's
// window, and all requests go to list.
void DrawRow(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list, float u,
             float b, PanelGeometry* geometry) {
  const ImGuiIO& io = ImGui::GetIO();
  char back[32], forward[32];
  // After "###" only the tail makes the identity of the button, so it stays the same item when the
  // number of seconds changes.
  std::snprintf(back, sizeof back, "-%ds###skip_back", s.skipSeconds);
  std::snprintf(forward, sizeof forward, "+%ds###skip_forward", s.skipSeconds);
  const RowWidths w = MeasureRow(s, t, u, back, forward);
  float V = w.row;
  if (s.matchTimeline || s.roundTimeline) {
    // With a timeline on, the content is as wide as the row, or wider up to this limit: with b = 1
    // on a display 1600 wide, 0.75 * 1600 = 1200 is below 1440 and is taken.
    float limit = 1440 * b;
    if (0.75f * io.DisplaySize.x < limit) limit = 0.75f * io.DisplaySize.x;
    if (limit > V) V = limit;
  }
  if (s.totalTicks < 1) {
    // No timeline can be drawn without a length, so an empty item holds the width and the panel
    // doesn't jump when the total becomes known.
    ImGui::Dummy(ImVec2(V, 0));
  } else {
    if (s.matchTimeline) DrawMatchTimeline(s, t, list, V, u);
    if (s.roundTimeline) DrawRoundTimeline(s, t, list, V, u);
  }
  // Centres the row under the timelines; the shift is 0 when the row itself sets the width.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (V - w.row) / 2);

  const ImVec2 square(34 * u, 34 * u);
  const int32_t T = s.shownTick;
  DrawDragHandle(s, u);
  ImGui::SameLine();
  if (PanelButton("##pause", false, square)) list->Append(OverlayActionKind::TogglePause);
  DrawPlayPauseIcon(LastItem(), s.paused);
  PanelTooltip(s, s.paused ? "Resume the playback" : "Pause the playback");
  ImGui::SameLine();
  if (PanelButton("##stop", false, square)) list->Append(OverlayActionKind::EndPlayback);
  DrawStopIcon(LastItem());
  PanelTooltip(s, "End the playback");
  ImGui::SameLine();
  DrawFrameStepButton(s, list, false, u);
  ImGui::SameLine();
  // In 64 bits, so that adding it to the tick can't overflow before ClampTick holds the result in
  // range.
  const int64_t skip = int64_t(s.skipSeconds) * 64;
  if (PanelButton(back, false, ImVec2(w.skipBack, 34 * u)))
    list->Append(OverlayActionKind::Seek, ClampTick(int64_t(T) - skip));
  PanelTooltip(s, "Go back %d seconds", s.skipSeconds);
  ImGui::SameLine();
  if (PanelButton(forward, false, ImVec2(w.skipForward, 34 * u)))
    list->Append(OverlayActionKind::Seek, ClampTick(int64_t(T) + skip));
  PanelTooltip(s, "Go forward %d seconds", s.skipSeconds);
  ImGui::SameLine();
  DrawFrameStepButton(s, list, true, u);
  ImGui::SameLine();
  DrawLoopButton(s, list, u);
  ImGui::SameLine();
  DrawSequenceButton(s, list, u);
  SameLineGap(16 * u);
  // Taken before the item is drawn, in screen coordinates, as the left edge of the popup that
  // belongs to it. The other popup anchors below are taken the same way.
  const float timeX = ImGui::GetCursorScreenPos().x;
  DrawTimeBox(s, w.timeBox, u);
  if (!t.rounds.empty()) {
    ImGui::SameLine();
    DrawRoundClock(s, t, w.clock, u);
  }
  SameLineGap(16 * u);
  const int index = DrawSpeedSlider(s, list, u);
  ImGui::SameLine();
  {
    char label[16];
    std::snprintf(label, sizeof label, "%gx", double(kSpeeds[index]));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w.speedLabel, 34 * u));
    // FramePadding.y is half of what the font leaves of 34 units, so this centres the label on the
    // height of the buttons.
    ImGui::GetWindowDrawList()->AddText(ImVec2(pos.x, pos.y + ImGui::GetStyle().FramePadding.y), kWhite,
                                        label);
  }
  SameLineGap(16 * u);
  DrawPlayerStepButton(s, list, false, u);
  SameLineGap(2 * u);
  const float playersX = ImGui::GetCursorScreenPos().x;
  DrawPlayersButton(s, u);
  SameLineGap(2 * u);
  DrawPlayerStepButton(s, list, true, u);
  ImGui::SameLine();
  DrawLockButton(s, list, u);
  ImGui::SameLine();
  const float voiceX = ImGui::GetCursorScreenPos().x;
  if (PanelButton("##voice", ImGui::IsPopupOpen("voice"), square)) ImGui::OpenPopup("voice");
  DrawMicrophoneButtonIcon(LastItem());
  PanelTooltip(s, "Voices");
  ImGui::SameLine();
  const float camerasX = ImGui::GetCursorScreenPos().x;
  if (PanelButton("##cameras", ImGui::IsPopupOpen("cameras"), square)) ImGui::OpenPopup("cameras");
  DrawCameraIcon(LastItem());
  PanelTooltip(s, "Cameras");
  ImGui::SameLine();
  const float settingsX = ImGui::GetCursorScreenPos().x;
  if (ImGui::Button("##settings", square)) ImGui::OpenPopup("settings");
  DrawGearIcon(LastItem());

  // The popups are submitted in the same window and at the same level of the id stack as the
  // buttons that open them. ImGui builds popup ids from that stack, so moving them into another
  // window or id scope would keep them from opening.
  DrawGotoPopup(s, t, list, timeX, *geometry);
  DrawCamerasPopup(s, list, camerasX, *geometry);
  DrawPlayersPopup(s, list, playersX, *geometry);
  if (BeginPanelPopup("voice", voiceX, *geometry)) {
    // The checkbox changes this copy only. The box shows the new value once the request is carried
    // out and the state comes back with it.
    bool on = s.voiceIndicator;
    if (ImGui::Checkbox("Show who is talking", &on)) list->Append(OverlayActionKind::ToggleVoiceIndicator);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    DrawVoicesList(s, list, u);
    ImGui::EndPopup();
  }
  // Outside the condition, because BeginPanelPopup pushes its style even when the popup is closed.
  EndPanelPopupStyle();
  DrawSettingsPopup(s, list, settingsX, *geometry);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The panel
// ---------------------------------------------------------------------------
OverlayActionList DrawPlaybackPanel(const PlaybackOverlayState& s, const DemoTimeline& t) {
  OverlayActionList list;
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 display = io.DisplaySize;
  // Written so that NaN fails too. Leaving here comes before any push, and keeps the divisions by
  // the display size below valid.
  if (!(display.x > 0) || !(display.y > 0)) return list;
  const float b = LayoutUnit(display.y, s.overlayScale);
  const float u = 1.1f * b;
  const float scale = SanitizedScale(s.overlayScale);

  // Auto-hide.
  const double now = ImGui::GetTime();
  const int frame = ImGui::GetFrameCount();
  const float delay = SanitizedDelay(s.autoHideDelay);
  // A gap in the frame numbers means that the panel wasn't asked for in the last frame. That and a
  // changed delay count as activity, so the panel shows for a full delay when it comes back.
  const bool change = frame != panel.lastFrame + 1 || delay != panel.lastDelay;
  // Stored before the hidden return below, so frames spent hidden don't look like a gap and wake
  // the panel.
  panel.lastFrame = frame;
  panel.lastDelay = delay;
  const ImVec2 mouse = io.MousePos;
  // ImGui reports a far negative position when there is no mouse; losing the mouse is not a
  // movement.
  const bool moved = mouse.x >= -256000 && mouse.y >= -256000 &&
                     (mouse.x != panel.lastMouse.x || mouse.y != panel.lastMouse.y);
  panel.lastMouse = mouse;
  bool buttonHeld = false;
  for (bool down : io.MouseDown) buttonHeld = buttonHeld || down;
  const bool overWindow = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow);
  if (change || moved || buttonHeld || overWindow || panel.busy) panel.lastActivity = now;
  // A delay of 0 keeps the panel shown. With a delay of 3 and the last activity at 10.0 it hides
  // from 13.0 on. Nothing has been pushed yet, so there is nothing to undo.
  if (delay > 0 && now - panel.lastActivity >= delay) return list;

  // Style.
  PushOverlayFont(u * BaseFontSize());
  const float fontSize = ImGui::GetFontSize();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * u, 10 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 2 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 2 * u);
  // Makes framed items 34 units high, like the square buttons: with a font of 16 and u = 1 the
  // padding is 9 above and below. A font taller than that gets no negative padding.
  const float padY = (34 * u - fontSize) / 2;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8 * u, padY > 0 ? padY : 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * u, 8 * u));
  const float opacity = PanelOpacity(SanitizedOpacity(s.backgroundOpacity));
  // Popups are more opaque than the panel by 220 / 160: 0.4 becomes 0.55, and from about 0.73 on
  // they are solid.
  const float popupAlpha = opacity * 220 / 160 > 1 ? 1 : opacity * 220 / 160;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(20 / 255.0f, 20 / 255.0f, 20 / 255.0f, opacity));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(20 / 255.0f, 20 / 255.0f, 20 / 255.0f, popupAlpha));
  ImGui::PushStyleColor(ImGuiCol_Border, kBorderBlue);
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(40, 40, 40, 200));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(40, 40, 40, 200));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kHoveredGrey);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, kHoveredGrey);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kPressedGrey);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, kPressedGrey);
  ImGui::PushStyleColor(ImGuiCol_CheckMark, kWhite);
  ImGui::PushStyleColor(ImGuiCol_Text, kWhite);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, kLabelGrey);

  // Placement: the fractions locate the bottom centre.
  if (panel.lastDisplay.x > 0 &&
      (display.x != panel.lastDisplay.x || display.y != panel.lastDisplay.y ||
       s.demoPlaying != panel.lastPlaying || s.matchTimeline != panel.lastMatch ||
       s.roundTimeline != panel.lastRound || scale != panel.lastScale)) {
    // ImGui sizes an auto-sized window from the content of the frame before, so the new size
    // appears one frame late. The second forced frame applies the pivot to that size and keeps the
    // bottom centre in place.
    panel.forcedFrames = 2;
    // The old position divided by the old display: a bottom centre at 960 of 1920 is 0.5, and
    // becomes 640 on a display 1280 wide.
    panel.forcedX = (playbackPanelBounds.pos.x + playbackPanelBounds.size.x / 2) / panel.lastDisplay.x;
    panel.forcedY = (playbackPanelBounds.pos.y + playbackPanelBounds.size.y) / panel.lastDisplay.y;
  }
  float requestedX = 0, requestedY = 0;
  const uint32_t request = playbackPanelPlacement.TakeRequest(&requestedX, &requestedY);
  // Comes after the block above, so a requested place wins over the one carried over when both
  // fall in the same frame.
  if (request) {
    panel.forcedFrames = 2;
    panel.forcedX = requestedX;
    panel.forcedY = requestedY;
  }
  // Updated only when the panel is drawn, like playbackPanelBounds. A display that changes while
  // the panel is hidden is thus noticed at the next draw, against the size that the old position
  // belongs to.
  panel.lastDisplay = display;
  panel.lastPlaying = s.demoPlaying;
  panel.lastMatch = s.matchTimeline;
  panel.lastRound = s.roundTimeline;
  panel.lastScale = scale;
  if (panel.forcedFrames > 0) {
    --panel.forcedFrames;
    float x = panel.forcedX * display.x, y = panel.forcedY * display.y;
    const float w = playbackPanelBounds.size.x, h = playbackPanelBounds.size.y;
    // Holds the bottom centre so that both sides stay on the display: 1000 wide on 1920, x lies
    // within 500..1420. A panel wider than the display keeps its left edge at 0. Before the first
    // draw the size is 0 and nothing is held.
    if (w > 0) x = w > display.x ? w / 2 : x < w / 2 ? w / 2 : x > display.x - w / 2 ? display.x - w / 2 : x;
    // The same for the bottom edge; a panel taller than the display keeps its top at 0.
    if (h > 0) y = h > display.y ? h : y < h ? h : y > display.y ? display.y : y;
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  } else {
    // The default place, bottom centre. It applies once, so later drags aren't undone.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y), ImGuiCond_Once, ImVec2(0.5f, 1.0f));
  }

  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("vexo_playback", nullptr, flags)) {
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    playbackPanelBounds.pos = pos;
    playbackPanelBounds.size = size;
    playbackPanelBounds.frame = frame;
    // Reported as the same bottom centre fractions that a request uses, so a stored place can be
    // handed back unchanged.
    playbackPanelPlacement.SetCurrent((pos.x + size.x / 2) / display.x, (pos.y + size.y) / display.y);
    playbackPanelPlacement.FinishRequest(request);
    PanelGeometry geometry{pos, size, display, u};
    // When no demo is playing, the window shrinks to this one button.
    if (!s.demoPlaying) {
      if (PanelButton("##play", false, ImVec2(34 * u, 34 * u))) list.Append(OverlayActionKind::ReplayDemo);
      DrawPlayIcon(LastItem());
      PanelTooltip(s, "Play the demo again");
    } else {
      DrawRow(s, t, &list, u, b, &geometry);
    }
  }
  // ImGui needs End after each Begin, whatever Begin returned.
  ImGui::End();
  // Kept for the activity check of the next frame, when these popups and drags may still be going
  // on while the mouse rests.
  panel.busy = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
               ImGui::IsAnyItemActive() || TimelineDragging();
  // The counts equal the pushes above, 12 colours and 9 variables; adding one there means changing
  // the number here.
  ImGui::PopStyleColor(12);
  ImGui::PopStyleVar(9);
  PopOverlayFont();
  return list;
}

}  // namespace vexo
