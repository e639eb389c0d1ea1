// The overlay's panels, drawn on the render thread inside the UI frame of
// the overlay host: the playback panel with its timelines and popups, the
// pressed-buttons overlay, the voice indicator and the toasts. Controls
// change nothing themselves; they append requests to the panel's action
// list, which the playback control carries out.
//
// Outside text (player, team, camera and weapon names, toasts) is drawn as
// text only, never used as a format or a label; items of lists are told
// apart by group and slot ids.
#pragma once

#include <cstdint>

#include "imgui.h"
#include "playback/control.h"
#include "playback/players.h"
#include "playback/timeline.h"

namespace vexo {

// ---- Colours (RGBA 0..255) -------------------------------------------------------
inline constexpr ImU32 Rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }
inline ImVec4 RgbaVec(int r, int g, int b, int a) {
  return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}
inline constexpr ImU32 kHighlightGreen = IM_COL32(76, 175, 80, 230);
inline constexpr ImU32 kHoveredGrey = IM_COL32(70, 70, 70, 220);
inline constexpr ImU32 kPressedGrey = IM_COL32(100, 100, 100, 240);
inline constexpr ImU32 kLabelGrey = IM_COL32(180, 180, 180, 255);
inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 kBorderBlue = IM_COL32(120, 160, 220, 200);
inline constexpr ImU32 kBombRed = IM_COL32(240, 80, 80, 255);
// The colour of a side: 3 counter-terrorists, 2 terrorists, others grey.
ImU32 SideColor(int side, int alpha);

// ---- Shared helpers of the playback panel (playback_panel.cpp) ---------------------
inline constexpr int kTicksPerSecond = 64;
// "%d:%02d" parts of a tick, at 64 ticks a second.
inline int TickMinutes(int64_t tick) { return int(tick / 3840); }
inline int TickSeconds(int64_t tick) { return int(tick / 64 % 60); }

// The panel window as last drawn, and the UI frame of that draw.
struct PanelBounds {
  ImVec2 pos{0, 0};
  ImVec2 size{0, 0};
  int frame = -1;
};
extern PanelBounds playbackPanelBounds;

// What a popup needs of the panel to place itself.
struct PanelGeometry {
  ImVec2 pos{0, 0};
  ImVec2 size{0, 0};
  ImVec2 display{0, 0};
  float u = 1;
};

OverlayActionList DrawPlaybackPanel(const PlaybackOverlayState& state, const DemoTimeline& timeline);
bool PanelButton(const char* label, bool highlighted, const ImVec2& size);
bool PanelButtonIfEnabled(const char* label, const ImVec2& size, bool enabled);
void PanelTooltip(const PlaybackOverlayState& state, const char* format, ...) IM_FMTARGS(2);
bool BeginPanelPopup(const char* name, float anchorX, const PanelGeometry& panel);
void EndPanelPopupStyle();
// The name of the player in `slot`, or null.
const char* FindOverlayPlayerBySlot(const PlaybackOverlayState& state, int slot);
int FindNextPlayerSlot(const PlaybackOverlayState& state, bool next);
// "minutes:seconds" or a bare tick at 64 ticks a second; -1 when invalid.
int32_t ParseTimeOrTick(const char* text);
// The live background opacity of the settings popup while its slider is
// dragged, else `snapshot`.
float PanelOpacity(float snapshot);
// Tick + delta in 64 bits, held within 0 .. INT32_MAX.
int32_t ClampTick(int64_t tick);

// ---- Timelines (timelines.cpp) -----------------------------------------------------------
struct RoundBounds {
  int32_t start = 0, nextStart = 0, liveStart = 0, end = 0, plant = -1, bombEnd = 0;
};
RoundBounds GetRoundBounds(const DemoTimeline& timeline, int round);
// The number (from 1) of the last round that started at or before `tick`, 0
// before the first one.
int CurrentRoundNumber(const DemoTimeline& timeline, int32_t tick);
void DrawMatchTimeline(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                       float width, float u);
void DrawRoundTimeline(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                       float width, float u);
void ShowRoundTooltip(const TimelineRound& round, int number, int32_t tick);
const char* RoundEndReasonName(int reason);
bool TimelineDragging();

// ---- Popups (popups.cpp) --------------------------------------------------------------------
void DrawGotoPopup(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                   float anchorX, const PanelGeometry& panel);
void DrawCamerasPopup(const PlaybackOverlayState& s, OverlayActionList* list, float anchorX,
                      const PanelGeometry& panel);
void DrawPlayersPopup(const PlaybackOverlayState& s, OverlayActionList* list, float anchorX,
                      const PanelGeometry& panel);
void DrawSettingsPopup(const PlaybackOverlayState& s, OverlayActionList* list, float anchorX,
                       const PanelGeometry& panel);
void DrawVoicesList(const PlaybackOverlayState& s, OverlayActionList* list, float u);
bool SettingsSliderDragged(float* opacity);

// ---- Buttons overlay, voice indicator, toasts (small_panels.cpp) -----------------------------
struct ButtonsOverlayInput {
  uint64_t buttons = 0;
  float speed = 0;
  float x = 0.98f, y = 0.5f;  // right edge and vertical centre, fractions of the display
  bool hovered = false;
  float backgroundOpacity = 0;
  float overlayScale = 1;
};
struct PanelRect {
  float left = 0, top = 0, width = 0, height = 0;
};
PanelRect DrawButtonsOverlay(const ButtonsOverlayInput& input, const ImVec2& display);
void DrawKeyCap(ImDrawList* draw, const ImVec2& pos, const ImVec2& size, const char* label,
                bool pressed, float u);
void DrawSpeedReadout(ImDrawList* draw, const ImVec2& pos, const ImVec2& size, float speed, float u);
void DrawVoiceIndicator(const TalkingPlayer* players, int count, float backgroundOpacity,
                        float overlayScale);
void DrawMicrophoneIcon(ImDrawList* draw, const ImVec2& pos, float side, ImU32 color);
void DrawToasts(float backgroundOpacity, float overlayScale, bool panelDrawn, const ImVec2& panelPos,
                const ImVec2& panelSize);

}  // namespace vexo
