// Playback control as the overlay meets it: the shared playback state, the
// snapshot the panels draw from once per overlay frame, the requests they
// hand back, and the operations that carry the requests out.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "playback/cameras.h"
#include "playback/entities.h"
#include "playback/players.h"
#include "playback/timeline.h"

namespace vexo {

// ---- Shared playback state ---------------------------------------------------
// Written by the game thread each frame (and by the actions for the loop,
// mark and lock values).
extern std::atomic<int32_t> shownTick;
extern std::atomic<int32_t> totalTicks;
extern std::atomic<bool> demoPaused;
extern std::atomic<float> playbackSpeed;
extern std::atomic<bool> xrayOn;
extern std::atomic<int32_t> roundTimeSeconds;
extern std::atomic<int32_t> bombTimerSeconds;
extern std::atomic<uint32_t> heardVoiceMaskLow;
extern std::atomic<uint32_t> heardVoiceMaskHigh;
extern std::atomic<int32_t> loopStartTick;
extern std::atomic<int32_t> loopEndTick;
extern std::atomic<int32_t> videoSequenceStartTick;
extern std::atomic<uint64_t> lockedSteamId;
extern std::atomic<int32_t> lockedSlot;
// A slot picked in the panel while the lock is on (render thread writes,
// the game thread's camera lock takes it); -1 for none.
extern std::atomic<int32_t> lockPickedSlot;

// The seek under way: its target (-1 for none), when it was queued and the
// player to spectate when it lands (0 for none). The three are written and
// read together under seekMutex, so that a new target never meets the start
// time of an older seek; seekTargetTick may also be read alone.
extern std::mutex seekMutex;
extern std::atomic<int32_t> seekTargetTick;
extern int64_t seekStartMs;
extern uint64_t seekSpectateSteamId;

// The overlay's player list, published by the game thread.
extern std::mutex overlayPlayersMutex;
extern OverlayPlayer overlayPlayers[kMaxOverlayPlayers];
extern int overlayPlayerCount;

// ---- Requests of the panels ----------------------------------------------------
enum class OverlayActionKind : int32_t {
  TogglePause = 0,
  Seek = 1,
  SeekToKill = 2,
  SeekAndSpectate = 3,
  SetSpeed = 4,
  ToggleXray = 5,
  ToggleButtonsOverlay = 6,
  ToggleVoiceIndicator = 7,
  ToggleMatchTimeline = 8,
  ToggleRoundTimeline = 9,
  ToggleSpectatedOnly = 10,
  ToggleFollowKiller = 11,
  MarkLoopStart = 12,
  MarkLoopEnd = 13,
  ClearLoop = 14,
  StartVideoSequence = 15,
  EndVideoSequence = 16,
  CancelVideoSequence = 17,
  EndPlayback = 18,
  ReplayDemo = 19,
  SetHeardVoices = 20,
  ShowCamera = 21,
  CameraOff = 22,
  SpectatePlayer = 23,
  ToggleCameraLock = 24,
  SetBackgroundOpacity = 25,
  SetTooltips = 26,
  SetAutoHideDelay = 27,
  SetOverlayScale = 28,
  SetSkipSeconds = 29,
};

// One request: speeds, opacities, scales and delays travel as the bits of a
// 32-bit float in `argument`.
struct OverlayAction {
  OverlayActionKind kind = OverlayActionKind::TogglePause;
  int32_t argument = 0;
  int32_t secondArgument = 0;
  uint64_t steamId = 0;
};

inline int32_t FloatArgument(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline float ArgumentFloat(int32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// At most eight requests a panel frame; later ones are dropped.
struct OverlayActionList {
  static constexpr int kCapacity = 8;
  int32_t count = 0;
  OverlayAction actions[kCapacity];

  void Append(OverlayActionKind kind, int32_t argument = 0, int32_t second = 0,
              uint64_t steamId = 0) {
    if (count >= kCapacity) return;
    actions[count++] = OverlayAction{kind, argument, second, steamId};
  }
};

// ---- The snapshot the panels draw from ------------------------------------------
struct PlaybackOverlayState {
  bool demoPlaying = false;
  int32_t shownTick = 0;
  int32_t totalTicks = 0;
  bool paused = false;
  float playbackSpeed = 0;
  bool xray = false, buttonsOverlay = false, voiceIndicator = false, matchTimeline = false,
       roundTimeline = false, spectatedOnly = false, followKiller = false;
  float backgroundOpacity = 0;
  float overlayScale = 0;
  bool tooltips = false;
  float autoHideDelay = 0;
  int32_t skipSeconds = 0;
  uint32_t heardVoiceMaskLow = 0, heardVoiceMaskHigh = 0;
  int32_t playerCount = 0;
  OverlayPlayer players[kMaxOverlayPlayers];
  uint64_t spectatedSteamId = 0;
  int32_t spectatedSlot = 0;
  uint64_t lockedSteamId = 0;
  int32_t lockedSlot = 0;
  int32_t cameraCount = 0;
  DemoCamera cameras[kMaxCameras];
  int32_t currentCamera = 0;
  int32_t loopStartTick = 0, loopEndTick = 0, videoSequenceStartTick = 0;
  bool appConnected = false;
  int32_t roundTimeSeconds = 0, bombTimerSeconds = 0;
};

// ---- Operations --------------------------------------------------------------------
// Steady milliseconds, and the player list the seeks and the camera lock
// read; both replaceable by tests (null restores the game's).
int64_t NowMilliseconds();
extern int64_t (*playbackClock)();
extern int (*playbackListPlayers)(PlayerControllerInfo* out);  // 64 entries
// ListPlayers, or the test's list: the number of entries filled (0 to 64).
int ListedPlayers(PlayerControllerInfo* out);

// "%s %d:%02d (tick %d)" of a label and a tick, as the loop and video
// sequence lines show times.
void LogTickTime(const char* label, int32_t tick);

// Game thread, every stage-0 frame with a demo player (core/later.h):
// UpdatePlaybackState, UpdateCameraLock (playing frames) and
// ResetPlaybackControlOnStop.
// Queues "demo_gototick" to max(tick, 0); with a SteamID64, that player is
// spectated when the seek lands, and a camera lock moves to them.
void SeekToTick(int32_t tick, uint64_t steamId);
void SetLoopEnd(int32_t tick);
// The end mark of a video sequence: true when the sequence went to the app.
bool FinishVideoSequence(int32_t tick);
bool GoToRelativeRound(int delta);
bool GoToRelativeKill(bool next);
bool LockCameraOnSpectated();
void SpectateSlot(int32_t slot);
void SpectateOnSeekLanding(uint64_t steamId);
// Render thread, inside the overlay frame, while the panel is shown: fills a
// snapshot, draws the panel with the timeline locked, then carries out what
// it returned.
void RunPlaybackOverlayFrame();
void FillPlaybackOverlayState(PlaybackOverlayState* state);
// Any thread.
void ExecuteOverlayAction(const OverlayAction& action);
// The nearest kill whose lead-in (tick - 192, at least 0) lies more than 64
// ticks after (next) or before `tick`, by `killerSteamId` when it isn't 0;
// null when none. The caller holds timelineMutex.
const TimelineKill* FindAdjacentKill(const DemoTimeline& timeline, int32_t tick,
                                     uint64_t killerSteamId, bool next);

}  // namespace vexo
