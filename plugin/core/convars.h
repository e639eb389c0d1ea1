// The plugin's fourteen console variables, all beginning with "vexo_".
//
// They are declared at library load and registered with the game at
// Connect (core/console.h). The game holds each value and applies the
// declared bounds; on every change it calls the variable's callback, which
// is the only writer of the variable's mirror below (clamped again, one
// atomic exchange) and logs one line. The game thread and the render
// thread read the mirrors, never the variables. A float callback handed a
// NaN or an infinity keeps the mirror it had; the line still shows the
// value given.
//
// The three position variables hand their pair to the settings side
// (OnPanelPositionSet in core/later.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace vexo {

// ---- Names ------------------------------------------------------------------
inline constexpr char kButtonsOverlayVar[] = "vexo_buttons_overlay";
inline constexpr char kVoiceIndicatorVar[] = "vexo_voice_indicator";
inline constexpr char kMatchTimelineVar[] = "vexo_match_timeline";
inline constexpr char kRoundTimelineVar[] = "vexo_round_timeline";
inline constexpr char kRoundTimelineSpectatedOnlyVar[] = "vexo_round_timeline_spectated_only";
inline constexpr char kFollowKillerVar[] = "vexo_follow_killer";
inline constexpr char kBackgroundOpacityVar[] = "vexo_overlay_background_opacity";
inline constexpr char kOverlayScaleVar[] = "vexo_overlay_scale";
inline constexpr char kTooltipsVar[] = "vexo_overlay_tooltips";
inline constexpr char kAutoHideDelayVar[] = "vexo_playback_overlay_auto_hide_delay";
inline constexpr char kSkipSecondsVar[] = "vexo_playback_skip_seconds";
inline constexpr char kButtonsOverlayPosVar[] = "vexo_buttons_overlay_pos";
inline constexpr char kPlaybackOverlayPosVar[] = "vexo_playback_overlay_pos";
inline constexpr char kVoiceIndicatorPosVar[] = "vexo_voice_indicator_pos";

// ---- Mirrors (each starts at its variable's default) --------------------------
extern std::atomic<bool> buttonsOverlayEnabled;       // 0
extern std::atomic<bool> voiceIndicatorEnabled;       // 1
extern std::atomic<bool> matchTimelineEnabled;        // 1
extern std::atomic<bool> roundTimelineEnabled;        // 1
extern std::atomic<bool> roundTimelineSpectatedOnly;  // 0
extern std::atomic<bool> followKiller;                // 0
extern std::atomic<float> backgroundOpacity;          // 160/255, 0..1
extern std::atomic<float> overlayScale;               // 1, 0.5..2
extern std::atomic<bool> tooltipsEnabled;             // 1
extern std::atomic<float> autoHideDelay;              // 0 s, 0 or more
extern std::atomic<int32_t> skipSeconds;              // 10, 1..300

inline constexpr float kDefaultBackgroundOpacity = 160.0f / 255.0f;

}  // namespace vexo
