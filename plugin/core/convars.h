// The mirrors of the plugin's console variables: one atomic a variable,
// written only by that variable's change callback, read by the game thread
// and the render thread (never the variables themselves). Each starts at its
// variable's default. Float mirrors are finite and within the variable's
// bounds.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexo {

extern std::atomic<bool> buttonsOverlayEnabled;        // vexo_buttons_overlay, 0
extern std::atomic<bool> voiceIndicatorEnabled;        // vexo_voice_indicator, 1
extern std::atomic<bool> matchTimelineEnabled;         // vexo_match_timeline, 1
extern std::atomic<bool> roundTimelineEnabled;         // vexo_round_timeline, 1
extern std::atomic<bool> roundTimelineSpectatedOnly;   // vexo_round_timeline_spectated_only, 0
extern std::atomic<bool> followKiller;                 // vexo_follow_killer, 0
extern std::atomic<float> backgroundOpacity;           // vexo_overlay_background_opacity, 160/255
extern std::atomic<float> overlayScale;                // vexo_overlay_scale, 1 (0.5 .. 2)
extern std::atomic<bool> tooltipsEnabled;              // vexo_overlay_tooltips, 1
extern std::atomic<float> autoHideDelay;               // vexo_playback_overlay_auto_hide_delay, 0 s
extern std::atomic<int32_t> skipSeconds;               // vexo_playback_skip_seconds, 10 (1 .. 300)

inline constexpr float kDefaultBackgroundOpacity = 160.0f / 255.0f;

}  // namespace vexo
