// Playback control: the state the frame hook publishes for the overlay, the
// panel's frame and the requests it returns.
#include "playback/control.h"

#include <cstdio>
#include <string>

#include "core/app_link.h"
#include "core/commands.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/later.h"
#include "overlay/panels.h"

namespace vexo {

std::atomic<int32_t> shownTick{0};
std::atomic<int32_t> totalTicks{0};
std::atomic<bool> demoPaused{false};
std::atomic<float> playbackSpeed{1.0f};
std::atomic<bool> xrayOn{true};
std::atomic<int32_t> roundTimeSeconds{0};
std::atomic<int32_t> bombTimerSeconds{0};
std::atomic<uint32_t> heardVoiceMaskLow{0};
std::atomic<uint32_t> heardVoiceMaskHigh{0};
std::atomic<int32_t> loopStartTick{-1};
std::atomic<int32_t> loopEndTick{-1};
std::atomic<int32_t> videoSequenceStartTick{-1};
std::atomic<uint64_t> lockedSteamId{0};
std::atomic<int32_t> lockedSlot{-1};

std::mutex overlayPlayersMutex;
OverlayPlayer overlayPlayers[kMaxOverlayPlayers];
int overlayPlayerCount = 0;

void UpdatePlaybackState(const DemoFrameState& state) {
  shownTick = state.tick;
  totalTicks = state.totalTicks;
  demoPaused = state.paused;
  playbackSpeed = state.playbackSpeed;
}

void FillPlaybackOverlayState(PlaybackOverlayState* s) {
  *s = PlaybackOverlayState{};
  s->demoPlaying = demoPlaying;
  s->shownTick = shownTick;
  s->totalTicks = totalTicks;
  s->paused = demoPaused;
  s->playbackSpeed = playbackSpeed;
  s->xray = xrayOn;
  s->buttonsOverlay = buttonsOverlayEnabled;
  s->voiceIndicator = voiceIndicatorEnabled;
  s->matchTimeline = matchTimelineEnabled;
  s->roundTimeline = roundTimelineEnabled;
  s->spectatedOnly = roundTimelineSpectatedOnly;
  s->followKiller = followKiller;
  s->backgroundOpacity = backgroundOpacity;
  s->overlayScale = overlayScale;
  s->tooltips = tooltipsEnabled;
  s->autoHideDelay = autoHideDelay;
  s->skipSeconds = skipSeconds;
  s->heardVoiceMaskLow = heardVoiceMaskLow;
  s->heardVoiceMaskHigh = heardVoiceMaskHigh;
  {
    std::lock_guard<std::mutex> lock(overlayPlayersMutex);
    s->playerCount = overlayPlayerCount < 0                    ? 0
                     : overlayPlayerCount > kMaxOverlayPlayers ? kMaxOverlayPlayers
                                                               : overlayPlayerCount;
    for (int i = 0; i < s->playerCount; ++i) s->players[i] = overlayPlayers[i];
  }
  s->spectatedSteamId = spectatedSteamId;
  s->spectatedSlot = spectatedSlot;
  s->lockedSteamId = lockedSteamId;
  s->lockedSlot = lockedSlot;
  {
    std::lock_guard<std::mutex> lock(camerasMutex);
    s->cameraCount = cameraCount < 0 ? 0 : cameraCount > kMaxCameras ? kMaxCameras : cameraCount;
    for (int i = 0; i < s->cameraCount; ++i) s->cameras[i] = cameraList[i];
    s->currentCamera = currentCamera;
  }
  s->loopStartTick = loopStartTick;
  s->loopEndTick = loopEndTick;
  s->videoSequenceStartTick = videoSequenceStartTick;
  {
    std::lock_guard<std::mutex> lock(appSocketMutex);
    s->appConnected = appSocket != nullptr;
  }
  s->roundTimeSeconds = roundTimeSeconds;
  s->bombTimerSeconds = bombTimerSeconds;
}

void RunPlaybackOverlayFrame() {
  if (!playbackUiShown) return;
  static PlaybackOverlayState state;  // render thread only; kept off the stack
  FillPlaybackOverlayState(&state);
  OverlayActionList actions;
  {
    std::lock_guard<std::mutex> lock(timelineMutex);
    actions = DrawPlaybackPanel(state, timelineStore);
  }
  for (int i = 0; i < actions.count; ++i) ExecuteOverlayAction(actions.actions[i]);
}

namespace {

void QueueFormatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  QueueConsoleCommand(text);
}

void QueueToggle(const char* name, bool on) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %d", name, on ? 0 : 1);
  QueueConsoleCommand(text);
}

}  // namespace

// The requests that become console commands. Seeks, loops, video sequences,
// cameras, spectating and the camera lock are carried out by the playback
// control's navigation, which handles them on its own.
void ExecuteOverlayAction(const OverlayAction& a) {
  switch (a.kind) {
    case OverlayActionKind::TogglePause:
      QueueConsoleCommand(demoPaused ? "demo_resume" : "demo_pause");
      break;
    case OverlayActionKind::SetSpeed:
      QueueFormatted("demo_timescale %g", ArgumentFloat(a.argument));
      break;
    case OverlayActionKind::ToggleXray:
      QueueConsoleCommand(xrayOn ? "spec_show_xray 0" : "spec_show_xray 1");
      break;
    case OverlayActionKind::ToggleButtonsOverlay:
      QueueToggle("vexo_buttons_overlay", buttonsOverlayEnabled);
      break;
    case OverlayActionKind::ToggleVoiceIndicator:
      QueueToggle("vexo_voice_indicator", voiceIndicatorEnabled);
      break;
    case OverlayActionKind::ToggleMatchTimeline:
      QueueToggle("vexo_match_timeline", matchTimelineEnabled);
      break;
    case OverlayActionKind::ToggleRoundTimeline:
      QueueToggle("vexo_round_timeline", roundTimelineEnabled);
      break;
    case OverlayActionKind::ToggleSpectatedOnly:
      QueueToggle("vexo_round_timeline_spectated_only", roundTimelineSpectatedOnly);
      break;
    case OverlayActionKind::ToggleFollowKiller:
      QueueToggle("vexo_follow_killer", followKiller);
      break;
    case OverlayActionKind::EndPlayback:
      QueueConsoleCommand("disconnect");
      break;
    case OverlayActionKind::ReplayDemo: {
      std::string path;
      {
        std::lock_guard<std::mutex> lock(demoPathMutex);
        path = currentDemoPath;
      }
      if (!path.empty()) QueueConsoleCommand("playdemo \"" + path + "\"");
      break;
    }
    case OverlayActionKind::SetHeardVoices: {
      heardVoiceMaskLow = uint32_t(a.argument);
      heardVoiceMaskHigh = uint32_t(a.secondArgument);
      char text[64];
      std::snprintf(text, sizeof text, "tv_listen_voice_indices %d", a.argument);
      QueueConsoleCommand(text);
      std::snprintf(text, sizeof text, "tv_listen_voice_indices_h %d", a.secondArgument);
      QueueConsoleCommand(text);
      break;
    }
    case OverlayActionKind::SetBackgroundOpacity:
      QueueFormatted("vexo_overlay_background_opacity %g", ArgumentFloat(a.argument));
      break;
    case OverlayActionKind::SetTooltips:
      QueueConsoleCommand(a.argument != 0 ? "vexo_overlay_tooltips 1" : "vexo_overlay_tooltips 0");
      break;
    case OverlayActionKind::SetAutoHideDelay:
      QueueFormatted("vexo_playback_overlay_auto_hide_delay %g", ArgumentFloat(a.argument));
      break;
    case OverlayActionKind::SetOverlayScale:
      QueueFormatted("vexo_overlay_scale %g", ArgumentFloat(a.argument));
      break;
    case OverlayActionKind::SetSkipSeconds: {
      char text[64];
      std::snprintf(text, sizeof text, "vexo_playback_skip_seconds %d", a.argument);
      QueueConsoleCommand(text);
      break;
    }
    default:
      break;
  }
}

const TimelineKill* FindAdjacentKill(const DemoTimeline& timeline, int32_t tick,
                                     uint64_t killerSteamId, bool next) {
  const TimelineKill* best = nullptr;
  int64_t bestLeadIn = 0;
  for (const TimelineKill& k : timeline.kills) {
    if (killerSteamId != 0 && k.killerSteamId != killerSteamId) continue;
    const int64_t leadIn = k.tick - int64_t(192) < 0 ? 0 : k.tick - int64_t(192);
    if (next ? leadIn > int64_t(tick) + 64 && (!best || leadIn < bestLeadIn)
             : leadIn < int64_t(tick) - 64 && (!best || leadIn > bestLeadIn)) {
      best = &k;
      bestLeadIn = leadIn;
    }
  }
  return best;
}

}  // namespace vexo
