/*
 * Describes the plugin's console variables to the game and mirrors most of their values in
 * atomics, which can be read from any thread without a console lookup. At library load the table
 * near the end goes to DeclareConVar entry by entry, and the console code keeps pointers into it.
 * When a variable changes, its callback takes the new value, brings a number into range, stores it
 * in the mirror and logs the change. Panel positions have no mirror here: their callbacks pass
 * both fractions to OnPanelPositionSet.
 */
#include "core/convars.h"

#include <cmath>

#include "common/cs2_game.h"
#include "core/console.h"
#include "core/later.h"
#include "core/log.h"
#include "playback/players.h"

namespace vexo {

// The starting values repeat the defaults in `declarations`, so readers see the right setting
// before a callback has run. Change a default in both places; only the opacity shares one
// constant.
std::atomic<bool> buttonsOverlayEnabled{false};
std::atomic<bool> voiceIndicatorEnabled{true};
std::atomic<bool> matchTimelineEnabled{true};
std::atomic<bool> roundTimelineEnabled{true};
std::atomic<bool> roundTimelineSpectatedOnly{false};
std::atomic<bool> followKiller{false};
std::atomic<float> backgroundOpacity{kDefaultBackgroundOpacity};
std::atomic<float> overlayScale{1.0f};
std::atomic<bool> tooltipsEnabled{true};
std::atomic<float> autoHideDelay{0.0f};
std::atomic<int32_t> skipSeconds{10};

namespace {

using cs2::ConVarType;
using cs2::ConVarValue;

const char* EnabledText(bool on) { return on ? "enabled" : "disabled"; }

// The new value of a change, or false when the game handed none.
bool NewBool(const ConVarValue* value, bool* out) {
  // `out` stays unset in this case, so the caller must return without reading it.
  if (!value) return false;
  *out = value->b;
  return true;
}

// The new value of a float variable (the mirror takes finite values only).
bool NewFloat(const ConVarValue* value, float* out) {
  if (!value) return false;
  *out = value->f32;
  return true;
}

// NaN fails both comparisons and comes back unchanged, so callers test for finite values first.
float Clamped(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- Callbacks ------------------------------------------------------------------

void ButtonsOverlayChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  bool on;
  if (!NewBool(value, &on)) return;
  // Runs before the flag is stored, for on and off alike, so a thread that sees the new flag finds
  // the reset already done.
  ResetSpectatedTracking();
  buttonsOverlayEnabled.exchange(on);
  LogMessage("Buttons overlay %s", EnabledText(on));
}

void VoiceIndicatorChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  bool on;
  if (!NewBool(value, &on)) return;
  voiceIndicatorEnabled.exchange(on);
  // Switching off publishes an empty list, so the players published last do not linger.
  if (!on) PublishTalkingPlayers(nullptr, 0);
  LogMessage("Voice indicator %s", EnabledText(on));
}

void MatchTimelineChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  bool on;
  if (!NewBool(value, &on)) return;
  matchTimelineEnabled.exchange(on);
  LogMessage("Match timeline %s", EnabledText(on));
}

void RoundTimelineChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  bool on;
  if (!NewBool(value, &on)) return;
  roundTimelineEnabled.exchange(on);
  LogMessage("Round timeline %s", EnabledText(on));
}

void RoundTimelineSpectatedOnlyChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  bool on;
  if (!NewBool(value, &on)) return;
  roundTimelineSpectatedOnly.exchange(on);
  LogMessage("Round timeline %s",
             on ? "limited to the spectated player" : "showing every player");
}

void FollowKillerChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  bool on;
  if (!NewBool(value, &on)) return;
  followKiller.exchange(on);
  LogMessage("Seeking to a kill %s", on ? "now follows the killer" : "keeps the current view");
}

void BackgroundOpacityChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  float v;
  if (!NewFloat(value, &v)) return;
  // NaN or an infinity leaves the mirror as it was. Finite values are clamped: 1.5 becomes 1 and
  // -0.2 becomes 0.
  if (std::isfinite(v)) backgroundOpacity.exchange(Clamped(v, 0.0f, 1.0f));
  LogMessage("Overlay background opacity set to %g", double(v));
}

void OverlayScaleChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  float v;
  if (!NewFloat(value, &v)) return;
  // The bounds match those declared for the variable, so 3 becomes 2 and 0.1 becomes 0.5.
  if (std::isfinite(v)) overlayScale.exchange(Clamped(v, 0.5f, 2.0f));
  LogMessage("Overlay scale set to %g", double(v));
}

void TooltipsChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  bool on;
  if (!NewBool(value, &on)) return;
  tooltipsEnabled.exchange(on);
  LogMessage("Overlay tooltips %s", EnabledText(on));
}

void AutoHideDelayChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  float v;
  if (!NewFloat(value, &v)) return;
  // There is no upper bound. Zero means the panel stays shown, and a negative value such as -2 is
  // stored as zero, so readers have one value for "off".
  if (std::isfinite(v)) autoHideDelay.exchange(v > 0.0f ? v : 0.0f);
  // NaN is not above zero, so it needs its own test to be kept out of the "disabled" message.
  if (v > 0.0f || std::isnan(v)) {
    LogMessage("Playback panel auto-hide delay set to %g seconds", double(v));
  } else {
    LogMessage("Playback panel auto-hide disabled");
  }
}

void SkipSecondsChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  if (!value) return;
  const int32_t v = value->i32;
  // 0 becomes 1, 45 stays and 500 becomes 300; the declaration carries the same limits.
  skipSeconds.exchange(v < 1 ? 1 : v > 300 ? 300 : v);
  LogMessage("Playback skip length set to %d seconds", v);
}

// The panel is a template argument because the callback uses nothing from its parameters that
// tells which panel moved. Each panel gets its own function, whose address goes into its
// declaration.
template <OverlayPanel kPanel>
void PositionChanged(void*, int, const ConVarValue* value, const ConVarValue*) {
  if (value) OnPanelPositionSet(kPanel, value->vector2[0], value->vector2[1]);
}

// ---- Declarations -------------------------------------------------------------------

cs2::ConVarDeclaration Bool(const char* name, const char* help, bool value,
                            cs2::ConVarChangedFn changed) {
  // The union member set here must fit the type: the callbacks read the same member, `b`, through
  // NewBool.
  return {.name = name,
          .help = help,
          .flags = cs2::kFlagRelease,
          .type = ConVarType::kBool,
          .defaultValue = {.b = value},
          .changed = changed};
}

// A minimum is always declared, a maximum only with `hasMax`. Without it `max` is ignored and 0 is
// stored as a filler, as for the auto-hide delay.
cs2::ConVarDeclaration Float(const char* name, const char* help, float value, float min,
                             bool hasMax, float max, cs2::ConVarChangedFn changed) {
  return {.name = name,
          .help = help,
          .flags = cs2::kFlagRelease,
          .type = ConVarType::kFloat32,
          .hasMin = true,
          .hasMax = hasMax,
          .defaultValue = {.f32 = value},
          .minValue = {.f32 = min},
          .maxValue = {.f32 = hasMax ? max : 0.0f},
          .changed = changed};
}

// Both components share the range 0 to 1. The pair is x then y, so 0.98 and 0.5 mean near the
// right edge, halfway down.
cs2::ConVarDeclaration Position(const char* name, const char* help, float x, float y,
                                cs2::ConVarChangedFn changed) {
  return {.name = name,
          .help = help,
          .flags = cs2::kFlagRelease,
          .type = ConVarType::kVector2,
          .hasMin = true,
          .hasMax = true,
          .defaultValue = {.vector2 = {x, y}},
          .minValue = {.vector2 = {0.0f, 0.0f}},
          .maxValue = {.vector2 = {1.0f, 1.0f}},
          .changed = changed};
}

// Needs static storage, since DeclareConVar keeps the address of each entry instead of a copy. The
// order here is the order of registration. A new on/off or number setting needs its mirror, its
// callback and an entry whose default agrees with the mirror.
cs2::ConVarDeclaration declarations[] = {
    Bool(kButtonsOverlayVar,
         "Draws the buttons pressed by the currently spectated player, 0 to hide it, 1 to show it.",
         false, &ButtonsOverlayChanged),
    Bool(kVoiceIndicatorVar,
         "Shows who is talking in the overlay, the panel can be moved by dragging it.", true,
         &VoiceIndicatorChanged),
    Bool(kMatchTimelineVar,
         "Shows the timeline of the whole match in the playback panel, 0 to hide it, 1 to show it.",
         true, &MatchTimelineChanged),
    Bool(kRoundTimelineVar,
         "Shows the timeline of the current round in the playback panel, 0 to hide it, 1 to show "
         "it.",
         true, &RoundTimelineChanged),
    Bool(kRoundTimelineSpectatedOnlyVar,
         "Limits the round timeline and the highlight navigation to the spectated player, 0 for "
         "everyone, 1 for them only.",
         false, &RoundTimelineSpectatedOnlyChanged),
    Bool(kFollowKillerVar,
         "Spectates the killer after seeking to a kill (arrows, goto kill commands, round "
         "timeline), 0 to keep the current view, 1 to follow.",
         false, &FollowKillerChanged),
    Float(kBackgroundOpacityVar,
          "Opacity of the background of the overlays (playback panel and its menus, pressed keys, "
          "voice indicator), from 0 (transparent) to 1 (opaque).",
          kDefaultBackgroundOpacity, 0.0f, true, 1.0f, &BackgroundOpacityChanged),
    Float(kOverlayScaleVar,
          "Size of the overlays on top of their scaling to the resolution, from 0.5 (half) to 2 "
          "(double).",
          1.0f, 0.5f, true, 2.0f, &OverlayScaleChanged),
    Bool(kTooltipsVar,
         "Explains the controls of the overlays with tooltips, 0 to hide them, 1 to show them. The "
         "timelines keep theirs.",
         true, &TooltipsChanged),
    Float(kAutoHideDelayVar,
          "Seconds without moving the mouse before the playback panel hides, it comes back on the "
          "next mouse move or click. 0 to keep it always shown.",
          0.0f, 0.0f, false, 0.0f, &AutoHideDelayChanged),
    {.name = kSkipSecondsVar,
     .help = "Seconds the skip buttons of the playback panel go back or forward, from 1 to 300.",
     .flags = cs2::kFlagRelease,
     .type = ConVarType::kInt32,
     .hasMin = true,
     .hasMax = true,
     .defaultValue = {.i32 = 10},
     .minValue = {.i32 = 1},
     .maxValue = {.i32 = 300},
     .changed = &SkipSecondsChanged},
    Position(kButtonsOverlayPosVar,
             "Position of the pressed buttons panel as fractions of the screen size, \"x y\" from "
             "0 0 (top left) to 1 1 (bottom right).",
             0.98f, 0.5f, &PositionChanged<OverlayPanel::kButtons>),
    Position(kPlaybackOverlayPosVar,
             "Position of the playback panel as fractions of the screen size, \"x y\" from 0 0 "
             "(top left) to 1 1 (bottom right).",
             0.5f, 1.0f, &PositionChanged<OverlayPanel::kPlaybackPanel>),
    Position(kVoiceIndicatorPosVar,
             "Position of the voice indicator as fractions of the screen size, \"x y\" from 0 0 "
             "(top left) to 1 1 (bottom right).",
             0.02f, 0.5f, &PositionChanged<OverlayPanel::kVoiceIndicator>),
};

// Initialising this constant runs the declarations at library load; its value is not used. It must
// stay below `declarations`, because objects in one source file are initialised from top to bottom
// and the entries have to be built first. The loop takes references so that the addresses are
// those of the array's entries, not of a loop copy.
[[maybe_unused]] const bool declared = [] {
  for (cs2::ConVarDeclaration& d : declarations) DeclareConVar(&d);
  return true;
}();

}  // namespace
}  // namespace vexo
