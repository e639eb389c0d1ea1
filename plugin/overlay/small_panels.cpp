// The pressed-buttons overlay, the voice indicator and the toasts.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "overlay/host.h"
#include "overlay/panels.h"
#include "overlay/ui.h"

namespace vexo {

namespace {

// Draws three overlays whose sizes scale with LayoutUnit. The buttons overlay is painted straight
// onto the foreground draw list and returns the rectangle it covers, while the voice indicator and
// the toasts are ImGui windows. The indicator remembers its place between frames in a file-level
// struct and shares it through voiceIndicatorPlacement as fractions of the display, so a change of
// place may need more than one frame to settle. The toasts are pruned and copied under toastMutex,
// then drawn from the copy.
constexpr ImU32 kHoveredBorder = IM_COL32(160, 200, 255, 255);
constexpr ImU32 kCapFill = IM_COL32(40, 40, 40, 200);
constexpr ImU32 kCapBorder = IM_COL32(90, 90, 90, 220);
constexpr ImU32 kCapPressedFill = IM_COL32(76, 175, 80, 230);
constexpr ImU32 kCapPressedBorder = IM_COL32(140, 220, 140, 255);
constexpr ImU32 kWheel = IM_COL32(110, 110, 110, 220);

bool Bit(uint64_t mask, int bit) { return (mask >> bit) & 1u; }

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Scales the alpha the colour already has: 255 at 0.45 becomes 115. The factor must lie within
// 0..1 for the result to fit its byte.
ImU32 WithAlpha(ImU32 color, float alpha) {
  const int a = int(((color >> IM_COL32_A_SHIFT) & 0xFF) * alpha + 0.5f);
  return (color & ~IM_COL32_A_MASK) | (ImU32(a) << IM_COL32_A_SHIFT);
}

}  // namespace

// ---- Buttons overlay ------------------------------------------------------------
void DrawKeyCap(ImDrawList* d, const ImVec2& pos, const ImVec2& size, const char* label, bool pressed,
                float u) {
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  d->AddRectFilled(pos, end, pressed ? kCapPressedFill : kCapFill, 4 * u);
  d->AddRect(pos, end, pressed ? kCapPressedBorder : kCapBorder, 4 * u, 0, 2 * u);
  const float fontSize = u * ImGui::GetFontSize();
  // Measured at the size it is drawn with, which differs from ImGui's current font size unless u
  // is 1.
  const ImVec2 ts = CurrentFont()->CalcTextSizeA(fontSize, FLT_MAX, 0, label);
  d->AddText(CurrentFont(), fontSize, ImVec2(pos.x + (size.x - ts.x) / 2, pos.y + (size.y - ts.y) / 2), kWhite,
             label);
}

void DrawSpeedReadout(ImDrawList* d, const ImVec2& pos, const ImVec2& size, float speed, float u) {
  // NaN, infinity and negative speeds read as 0. Together with the cap below this keeps the
  // conversion to int in range; 249.6 is shown as 250.
  if (!std::isfinite(speed) || speed < 0) speed = 0;
  if (speed > 1e7f) speed = 1e7f;
  char number[16];
  std::snprintf(number, sizeof number, "%d", int(speed + 0.5f));
  ImFont* font = CurrentFont();
  const float numberSize = 1.4f * u * ImGui::GetFontSize(), unitSize = u * ImGui::GetFontSize();
  const ImVec2 n = font->CalcTextSizeA(numberSize, FLT_MAX, 0, number);
  const ImVec2 unit = font->CalcTextSizeA(unitSize, FLT_MAX, 0, " u/s");
  // The number and its smaller unit are centred as one piece, and the unit is lowered so that the
  // bottoms of both line up.
  const float x = pos.x + (size.x - n.x - unit.x) / 2;
  const float y = pos.y + (size.y - n.y) / 2;
  d->AddText(font, numberSize, ImVec2(x, y), kWhite, number);
  d->AddText(font, unitSize, ImVec2(x + n.x, y + n.y - unit.y), kLabelGrey, " u/s");
}

// Lays everything out from the top left corner of the panel and returns its rectangle, or a
// default PanelRect when the display has no positive size.
PanelRect DrawButtonsOverlay(const ButtonsOverlayInput& in, const ImVec2& display) {
  PanelRect r;
  const float W = display.x, H = display.y;
  if (!(W > 0) || !(H > 0)) return r;
  const float u = LayoutUnit(H, in.overlayScale), K = 46 * u;
  // The width is the sum of the columns: 48u + 5.4K up to the mouse, 1.7K for the mouse and a 12u
  // margin. The height is three rows and the speed line with gaps and margins. A change to a
  // column or row below has to be carried over here.
  const float PW = 60 * u + 7.1f * K, PH = 42 * u + 3.7f * K;
  const float x = std::isfinite(in.x) ? Clamp(in.x, 0, 1) : 0.98f;
  const float y = std::isfinite(in.y) ? Clamp(in.y, 0, 1) : 0.5f;
  // The fractions give the right edge and the vertical centre. With u = 1 on 1920x1080, the panel
  // is 386.6 by 212.2, and 0.98 and 0.5 put its corner at 1495, 433.9. A panel larger than the
  // display starts at 0.
  const float L = W - PW < 0 ? 0 : Clamp(x * W - PW, 0, W - PW);
  const float T = H - PH < 0 ? 0 : Clamp(y * H - PH / 2, 0, H - PH);
  r = PanelRect{L, T, PW, PH};
  ImDrawList* d = ImGui::GetForegroundDrawList();
  const float alpha = SanitizedOpacity(in.backgroundOpacity);
  d->AddRectFilled(ImVec2(L, T), ImVec2(L + PW, T + PH), IM_COL32(20, 20, 20, int(alpha * 255 + 0.5f)), 8 * u);
  d->AddRect(ImVec2(L, T), ImVec2(L + PW, T + PH), in.hovered ? kHoveredBorder : kBorderBlue, 8 * u, 0, 2 * u);

  // A, C and M are the left edges of the wide keys, the letter keys and the mouse; rows are one
  // key plus 6u apart.
  const float A = L + 12 * u, C = L + 18 * u + 2.4f * K;
  const float row[3] = {T + 12 * u, T + 18 * u + K, T + 24 * u + 2 * K};
  const float M = L + 48 * u + 5.4f * K;
  struct Key {
    const char* label;
    int bit;
    float left;
    int row;
    float width;
  };
  // Each entry gives the bit it tests in in.buttons. RELOAD and USE with their 6u gap are together
  // 3K + 12u wide, the same as A, S and D above them.
  const Key keys[] = {
      {"INSPECT", 35, A, 0, 2.4f * K},
      {"WALK", 16, A, 1, 2.4f * K},
      {"DUCK", 2, A, 2, 2.4f * K},
      {"RELOAD", 13, C, 2, 1.5f * K + 3 * u},
      {"USE", 5, C + 1.5f * K + 9 * u, 2, 1.5f * K + 3 * u},
      {"W", 3, C + K + 6 * u, 0, K},
      {"A", 9, C, 1, K},
      {"S", 4, C + K + 6 * u, 1, K},
      {"D", 10, C + 2 * K + 12 * u, 1, K},
  };
  for (const Key& k : keys)
    DrawKeyCap(d, ImVec2(k.left, row[k.row]), ImVec2(k.width, K), k.label, Bit(in.buttons, k.bit), u);

  // The mouse over rows 1 and 2: two buttons, the wheel, one outline.
  const float mouseTop = row[0], mouseHeight = 2 * K + 6 * u, mouseRight = M + 1.7f * K;
  // The middle of the mouse, half of its 1.7K width. The two buttons stop 1.5u short of it on each
  // side.
  const float m = M + 0.85f * K, radius = 0.714f * K;
  const bool left = Bit(in.buttons, 0), right = Bit(in.buttons, 11);
  d->AddRectFilled(ImVec2(M, mouseTop), ImVec2(m - 1.5f * u, mouseTop + mouseHeight),
                   left ? kCapPressedFill : kCapFill, radius, ImDrawFlags_RoundCornersTopLeft);
  d->AddRectFilled(ImVec2(m + 1.5f * u, mouseTop), ImVec2(mouseRight, mouseTop + mouseHeight),
                   right ? kCapPressedFill : kCapFill, radius, ImDrawFlags_RoundCornersTopRight);
  // Drawn after the buttons so that it lies over the gap between them.
  d->AddRectFilled(ImVec2(m - 2.5f * u, mouseTop + 0.22f * mouseHeight),
                   ImVec2(m + 2.5f * u, mouseTop + 0.72f * mouseHeight), kWheel, 2.5f * u);
  // One outline surrounds both halves, so either button lights it up.
  d->AddRect(ImVec2(M, mouseTop), ImVec2(mouseRight, mouseTop + mouseHeight),
             left || right ? kCapPressedBorder : kCapBorder, radius, ImDrawFlags_RoundCornersTop, 2 * u);
  DrawKeyCap(d, ImVec2(M, row[2]), ImVec2(1.7f * K, K), "JUMP", Bit(in.buttons, 1), u);
  DrawSpeedReadout(d, ImVec2(L + 12 * u, T + 30 * u + 3 * K), ImVec2(36 * u + 7.1f * K, 0.7f * K), in.speed, u);
  return r;
}

// ---- Voice indicator -------------------------------------------------------------------
void DrawMicrophoneIcon(ImDrawList* d, const ImVec2& p, float s, ImU32 color) {
  d->AddRectFilled(ImVec2(p.x + 0.34f * s, p.y + 0.05f * s), ImVec2(p.x + 0.66f * s, p.y + 0.55f * s), color,
                   0.16f * s);
  // Screen y grows downwards, so the angles from 0 to pi trace the lower half of the circle. Its
  // lowest point, 0.45 + 0.32 = 0.77, is where the stem begins.
  d->PathArcTo(ImVec2(p.x + 0.5f * s, p.y + 0.45f * s), 0.32f * s, 0.0f, 3.14159265f, 12);
  d->PathStroke(color, 0, 0.1f * s);
  d->AddLine(ImVec2(p.x + 0.5f * s, p.y + 0.77f * s), ImVec2(p.x + 0.5f * s, p.y + 0.92f * s), color, 0.1f * s);
  d->AddLine(ImVec2(p.x + 0.32f * s, p.y + 0.92f * s), ImVec2(p.x + 0.68f * s, p.y + 0.92f * s), color, 0.1f * s);
}

namespace {

// Render thread: where the voice indicator stands between frames.
struct VoicePlacement {
  ImVec2 lastDisplay{0, 0};
  float lastScale = 0;
  // A size of 0 means the indicator has not been drawn yet.
  ImVec2 lastPos{0, 0}, lastSize{0, 0};
  // Above 0 when the next draw has to force the position from the fractions below.
  int placeFrames = 0;
  // fracX is the left edge and fracY the vertical centre, both as fractions of the display.
  float fracX = 0, fracY = 0;
  uint32_t applying = 0;  // the request being applied, 0 for none
} voice;

}  // namespace

void DrawVoiceIndicator(const TalkingPlayer* players, int count, float opacity, float overlayScale) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (count <= 0 || !(display.x > 0) || !(display.y > 0)) return;
  if (count > kMaxTalkingPlayers) count = kMaxTalkingPlayers;
  const float W = display.x, H = display.y;
  const float scale = SanitizedScale(overlayScale);
  const float u = LayoutUnit(H, scale);

  // After a change of resolution or scale the old position is turned into fractions of the old
  // display: left 480 of 1920 is 0.25 and becomes 640 of 2560. This must precede the update of
  // lastDisplay, and it is skipped before the first draw.
  if ((display.x != voice.lastDisplay.x || display.y != voice.lastDisplay.y || scale != voice.lastScale) &&
      voice.lastSize.x > 0 && voice.lastDisplay.x > 0 && voice.lastDisplay.y > 0) {
    voice.fracX = voice.lastPos.x / voice.lastDisplay.x;
    voice.fracY = (voice.lastPos.y + voice.lastSize.y / 2) / voice.lastDisplay.y;
    voice.placeFrames = 1;
  }
  voice.lastDisplay = display;
  voice.lastScale = scale;
  // A new request is taken only after the previous one is finished. It comes after the resize
  // step, so its fractions win when both happen in one frame.
  if (voice.applying == 0) {
    float x, y;
    const uint32_t request = voiceIndicatorPlacement.TakeRequest(&x, &y);
    if (request) {
      voice.applying = request;
      voice.fracX = x;
      voice.fracY = y;
      voice.placeFrames = 1;
    }
  }
  const bool placing = voice.placeFrames > 0;
  if (placing) {
    // Cleared first; the code inside the window sets it again if another pass is needed.
    voice.placeFrames = 0;
    float left = voice.fracX * W, top = voice.fracY * H - voice.lastSize.y / 2;
    // Without a known size the window cannot be kept inside the display yet. The size then differs
    // from the stored 0, which leads to a second placement.
    if (voice.lastSize.x > 0) {
      left = Clamp(left, 0, W - voice.lastSize.x > 0 ? W - voice.lastSize.x : 0);
      top = Clamp(top, 0, H - voice.lastSize.y > 0 ? H - voice.lastSize.y : 0);
    }
    // Set only while placing; in other frames the window keeps its position and can be dragged.
    ImGui::SetNextWindowPos(ImVec2(left, top), ImGuiCond_Always);
  }

  PushOverlayFont(1.6f * u * BaseFontSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * u, 8 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 2 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * u, 4 * u));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(20 / 255.0f, 20 / 255.0f, 20 / 255.0f, SanitizedOpacity(opacity)));
  ImGui::PushStyleColor(ImGuiCol_Border, kBorderBlue);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("vexo_voice_indicator", nullptr, flags)) {
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    const bool sizeChanged = size.x != voice.lastSize.x || size.y != voice.lastSize.y;
    auto storeCurrent = [&] { voiceIndicatorPlacement.SetCurrent(pos.x / W, (pos.y + size.y / 2) / H); };
    if (placing) {
      // The position was computed from the previous size, so it is repeated with the new one. A
      // request counts as finished only after a placed frame in which the size held still.
      if (sizeChanged) {
        voice.placeFrames = 1;
      } else {
        storeCurrent();
        if (voice.applying) {
          voiceIndicatorPlacement.FinishRequest(voice.applying);
          voice.applying = 0;
        }
      }
    } else {
      const bool moved = pos.x != voice.lastPos.x || pos.y != voice.lastPos.y;
      // A drag, an unchanged size or the first draw makes the present position the one to keep.
      if (!sizeChanged || voice.lastSize.y == 0 || moved) {
        storeCurrent();
      } else {
        // The size changed without a move, for example because another player talks. The stored
        // centre is applied again next frame: a window at 100 growing from 40 to 60 high moves to
        // 90 and stays centred on 120.
        voice.fracX = voiceIndicatorPlacement.currentX;
        voice.fracY = voiceIndicatorPlacement.currentY;
        voice.placeFrames = 1;
      }
    }
    voice.lastPos = pos;
    voice.lastSize = size;

    ImDrawList* d = ImGui::GetWindowDrawList();
    const float side = ImGui::GetFontSize();
    for (int i = 0; i < count; ++i) {
      const TalkingPlayer& p = players[i];
      const float alpha = p.muted ? 0.45f : 1.0f;
      const ImU32 color = WithAlpha(SideColor(p.team, 255), alpha);
      DrawMicrophoneIcon(d, ImGui::GetCursorScreenPos(), side, color);
      // Draw-list shapes take no room in the layout, so this reserves the icon's square before the
      // name.
      ImGui::Dummy(ImVec2(side, side));
      ImGui::SameLine();
      ImGui::PushStyleColor(ImGuiCol_Text, color);
      ImGui::TextUnformatted(p.name);
      ImGui::PopStyleColor();
    }
  }
  // ImGui needs End even when Begin returned false, so it stands outside the condition.
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  PopOverlayFont();
}

// ---- Toasts -------------------------------------------------------------------------------
void DrawToasts(float opacity, float overlayScale, bool panelDrawn, const ImVec2& panelPos,
                const ImVec2& panelSize) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (!(display.x > 0) || !(display.y > 0)) return;
  const double now = ImGui::GetTime();
  Toast shown[kMaxToasts];
  int count = 0;
  {
    // The lock covers only the pruning and copying; the drawing below uses the local copy and
    // holds up nobody who needs the mutex.
    std::lock_guard<std::mutex> lock(toastMutex);
    int kept = 0;
    for (int i = 0; i < toastCount; ++i) {
      // A negative shownAt marks a toast not drawn yet, so its time starts now and not when it was
      // queued.
      if (toasts[i].shownAt < 0) toasts[i].shownAt = now;
      if (now - toasts[i].shownAt >= kToastSeconds) continue;
      // Closes the gaps in place and keeps the order: if the first of three has expired, the other
      // two move to 0 and 1.
      toasts[kept++] = toasts[i];
    }
    toastCount = kept;
    for (int i = 0; i < kept; ++i) shown[i] = toasts[i];
    count = kept;
  }
  if (count == 0) return;
  const float W = display.x, H = display.y;
  const float u = LayoutUnit(H, overlayScale);
  PushOverlayFont(1.4f * u * BaseFontSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14 * u, 8 * u));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8 * u);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 2 * u);
  // Toasts are more opaque than the setting by 220/160: 0.5 becomes 0.6875, and from about 0.73
  // upwards they are solid.
  const float bg = Clamp(SanitizedOpacity(opacity) * 220 / 160, 0, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(20 / 255.0f, 20 / 255.0f, 20 / 255.0f, bg));
  ImGui::PushStyleColor(ImGuiCol_Border, kBorderBlue);
  ImGui::PushStyleColor(ImGuiCol_Text, kWhite);

  float anchor = W / 2, edge = 40 * u;
  bool upward = false;
  if (panelDrawn) {
    anchor = panelPos.x + panelSize.x / 2;
    // With the panel's centre in the lower half of the display the toasts stack upwards from its
    // top, otherwise downwards from its bottom. Without a panel they start 40u below the top of
    // the display.
    upward = panelPos.y + panelSize.y / 2 >= H / 2;
    edge = upward ? panelPos.y - 10 * u : panelPos.y + panelSize.y + 10 * u;
  }
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
  // Runs from the last entry to the first, so the last one lies nearest the panel or the display's
  // top.
  for (int i = count - 1; i >= 0; --i) {
    const ImVec2 ts = ImGui::CalcTextSize(shown[i].text);
    // The text size plus the window padding on both sides, 14u across and 8u down.
    const float width = 28 * u + std::ceil(ts.x), height = 16 * u + ts.y;
    float left = anchor - width / 2;
    const float lo = 10 * u, hi = W - 10 * u - width;
    // A toast too wide for the display starts at the left margin, since Clamp would have its
    // limits reversed.
    left = hi < lo ? lo : Clamp(left, lo, hi);
    const float top = upward ? edge - height : edge;
    // Moves on by this toast's height and a 6u gap, so toasts of different heights do not overlap.
    edge = upward ? top - 6 * u : top + height + 6 * u;
    const double remaining = kToastSeconds - (now - shown[i].shownAt);
    // Fades out over the last half second: with 0.25 s remaining the alpha is 0.5.
    const float alpha = remaining < 0.5 ? float(2 * remaining) : 1.0f;
    char name[24];
    // Each toast needs a window name of its own in the frame. An index may pass to another toast
    // once one expires, which is why position and size are forced every time.
    std::snprintf(name, sizeof name, "vexo_toast_%d", i);
    ImGui::SetNextWindowPos(ImVec2(left, top), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha < 0 ? 0 : alpha);
    if (ImGui::Begin(name, nullptr, flags)) ImGui::TextUnformatted(shown[i].text);
    ImGui::End();
    ImGui::PopStyleVar();
  }
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  PopOverlayFont();
}

}  // namespace vexo
