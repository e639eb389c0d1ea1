// Playback control: the playback state the frame hook publishes for the
// overlay, seeks and their landing, the playback loop, video sequences, the
// camera lock, the panel's frame and the requests it returns.
#include "playback/control.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/app_link.h"
#include "core/commands.h"
#include "core/console.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/later.h"
#include "core/log.h"
#include "overlay/host.h"
#include "overlay/panels.h"
#include "playback/players.h"

namespace vexo {

// Publishes the game's playback state for the overlay and turns the panel's requests into console
// commands. UpdatePlaybackState settles a pending seek, wraps the loop and stores the tick, while
// UpdateCameraLock brings the view back to the locked player or lets the lock follow the view.
// RunPlaybackOverlayFrame copies the shared values, draws from that copy and passes the returned
// actions to ExecuteOverlayAction. Single values cross threads as atomics; the seek, the player
// list, the cameras and the timeline have mutexes, which are released before commands are queued.
std::atomic<int32_t> shownTick{0};
std::atomic<int32_t> totalTicks{0};
std::atomic<bool> demoPaused{false};
std::atomic<float> playbackSpeed{1.0f};
std::atomic<bool> xrayOn{true};
std::atomic<int32_t> roundTimeSeconds{0};
std::atomic<int32_t> bombTimerSeconds{0};
std::atomic<uint32_t> heardVoiceMaskLow{0};
std::atomic<uint32_t> heardVoiceMaskHigh{0};
// -1 means unset. Marking keeps the end above the start: MarkLoopStart drops an end that is no
// longer later, and SetLoopEnd swaps the two when needed.
std::atomic<int32_t> loopStartTick{-1};
std::atomic<int32_t> loopEndTick{-1};
std::atomic<int32_t> videoSequenceStartTick{-1};
std::atomic<uint64_t> lockedSteamId{0};
std::atomic<int32_t> lockedSlot{-1};
// A slot chosen in the panel while the lock is on. UpdateCameraLock takes it with an exchange, so
// each pick is considered once.
std::atomic<int32_t> lockPickedSlot{-1};

// Keeps the target, its start time and the player to spectate in step. The target is atomic as
// well, so that UpdateCameraLock can test for a pending seek without this lock.
std::mutex seekMutex;
std::atomic<int32_t> seekTargetTick{-1};
int64_t seekStartMs = 0;
uint64_t seekSpectateSteamId = 0;

std::mutex overlayPlayersMutex;
OverlayPlayer overlayPlayers[kMaxOverlayPlayers];
int overlayPlayerCount = 0;

namespace {

// Seeks land within this many ticks of their target, and are given up after
// this long; a loop wraps when playback is up to 5 s past its end.
constexpr int64_t kLandingTicks = 64;
constexpr int64_t kSeekGiveUpMs = 15000;
constexpr int64_t kLoopWindowTicks = 320;
// The camera lock: steady playback for 2 s means the game moved the camera
// itself; a lost player is spectated again at most 5 times, 500 ms apart.
constexpr int64_t kLockSteadyMs = 2000;
constexpr int64_t kLockRetryMs = 500;
constexpr int kLockRetries = 5;

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The camera lock's follow state (game thread only).
int32_t lockLastTick = -1;
int64_t lockSteadySinceMs = 0;
uint64_t lockPrevSpectatedSteamId = 0;
uint64_t lockRetrySteamId = 0;
int lockRetryCount = 0;
int64_t lockRetryLastMs = 0;

// The player list of the seek landing and the camera lock, both on the game
// thread: kept here so that a frame does not build 64 records anew.
PlayerControllerInfo gameThreadPlayers[64];

// Takes camerasMutex, so it must not be called with that lock held.
bool CameraViewActive() {
  std::lock_guard<std::mutex> lock(camerasMutex);
  return currentCamera >= 0;
}

void LockOn(uint64_t steamId) {
  if (lockedSteamId.exchange(steamId) != steamId)
    LogMessage("Camera locked on SteamID %llu", static_cast<unsigned long long>(steamId));
}

void MarkLoopStart(int32_t tick) {
  const int32_t start = tick < 0 ? 0 : tick;
  loopStartTick = start;
  const int32_t end = loopEndTick.load();
  // A start placed at or after the end would leave nothing to loop over. With a loop of 1000 to
  // 2000, a new start at 2500 clears the end, and playback wraps again only after a new end is
  // marked.
  if (end >= 0 && end <= start) loopEndTick = -1;
  LogTickTime("Loop start set at", start);
}

void MarkVideoSequenceStart(int32_t tick) {
  const int32_t start = tick < 0 ? 0 : tick;
  videoSequenceStartTick = start;
  LogTickTime("Video sequence start set at", start);
}

// The round length in seconds from the game's variables, for the map's
// prefix; 0 when unavailable.
int32_t RoundTimeSeconds(const char* levelName) {
  const std::string_view map = levelName ? levelName : "";
  const char* specific = map.rfind("de_", 0) == 0   ? "mp_roundtime_defuse"
                         : map.rfind("cs_", 0) == 0 ? "mp_roundtime_hostage"
                                                    : nullptr;
  double minutes = 0;
  // The variable for the map's kind comes first; the general one serves when the prefix is
  // another, the read fails or the value is not positive. Writing the test as !(minutes > 0)
  // rejects NaN too.
  if (!specific || !ReadGameConVarFloat(specific, &minutes) || !(minutes > 0)) {
    if (!ReadGameConVarFloat("mp_roundtime", &minutes)) minutes = 0;
  }
  if (!(minutes > 0)) return 0;
  // The added 0.5 rounds to the nearest second: 1.92 minutes is 115.2 s, then 115.7, cut to 115.
  // The limit below keeps the conversion to int32_t defined for huge values.
  const double seconds = minutes * 60 + 0.5;
  return seconds >= 2147483647.0 ? INT32_MAX : int32_t(seconds);
}

int32_t BombTimerSeconds() {
  double seconds = 0;
  if (!ReadGameConVarFloat("mp_c4timer", &seconds) || !(seconds > 0)) return 0;
  return seconds + 0.5 >= 2147483647.0 ? INT32_MAX : int32_t(seconds + 0.5);
}

void UpdateRoundClock(const char* levelName) {
  const int32_t round = RoundTimeSeconds(levelName);
  const int32_t bomb = BombTimerSeconds();
  // This runs with each state update, so only a change is logged and stored.
  if (round != roundTimeSeconds.load() || bomb != bombTimerSeconds.load()) {
    LogMessage("Round clock convars: round time %d s, bomb timer %d s (0 when unavailable)", round,
               bomb);
    roundTimeSeconds = round;
    bombTimerSeconds = bomb;
  }
}

const PlayerControllerInfo* FindListed(const PlayerControllerInfo* players, int count,
                                       uint64_t steamId) {
  for (int i = 0; i < count; ++i)
    if (players[i].steamId == steamId) return &players[i];
  return nullptr;
}

}  // namespace

int ListedPlayers(PlayerControllerInfo* out) {
  // `out` needs room for 64 records. The clamp bounds the loops of the callers, whatever count the
  // source returns.
  const int n = playbackListPlayers ? playbackListPlayers(out) : ListPlayers(out);
  return n < 0 ? 0 : n > 64 ? 64 : n;
}

// When set, these two replace the steady clock and the game's player list.
int64_t (*playbackClock)() = nullptr;
int (*playbackListPlayers)(PlayerControllerInfo* out) = nullptr;

int64_t NowMilliseconds() { return playbackClock ? playbackClock() : SteadyMilliseconds(); }

void LogTickTime(const char* label, int32_t tick) {
  // 3840 ticks are a minute at 64 ticks per second. Tick 10000 gives 2 minutes, and 10000 / 64 =
  // 156 less 120 leaves 36, shown as 2:36.
  const int32_t minutes = tick / 3840;
  LogMessage("%s %d:%02d (tick %d)", label, int(minutes), int(tick / 64 - minutes * 60), int(tick));
}

// ---------------------------------------------------------------------------
// [SECTION] The frame's playback state
// ---------------------------------------------------------------------------
void UpdatePlaybackState(const DemoFrameState& state) {
  int32_t shown = state.tick;
  uint64_t landed = 0;
  bool seeking = false;
  {
    std::lock_guard<std::mutex> lock(seekMutex);
    const int32_t target = seekTargetTick.load();
    if (target >= 0) {
      // Landing counts on either side of the target: for 5000, ticks 4936 to 5064 end the seek.
      // The difference is taken in 64 bits so that it can't overflow.
      if (std::llabs(int64_t(target) - state.tick) <= kLandingTicks) {
        seekTargetTick = -1;
        landed = seekSpectateSteamId;
        seekSpectateSteamId = 0;
      } else if (NowMilliseconds() - seekStartMs <= kSeekGiveUpMs) {
        shown = target;  // the panel does not jump back while the game seeks
        seeking = true;
      } else {
        // Giving up drops the player as well, so that reaching the tick later does not move the
        // view unexpectedly.
        seekTargetTick = -1;
        seekSpectateSteamId = 0;
      }
    }
  }
  // Called after seekMutex is released, since it lists the players and queues commands.
  if (landed != 0) SpectateOnSeekLanding(landed);
  shownTick = shown;
  totalTicks = state.totalTicks;
  demoPaused = state.paused;

  // Each bound read once, so that a loop changed meanwhile is seen whole or
  // not at all in this frame.
  const int32_t end = loopEndTick.load();
  const int32_t start = loopStartTick.load();
  // An end at 1000 wraps from ticks 1000 to 1319; from 1320 on, playback is left alone, so one can
  // seek beyond a loop without being pulled back. The wrap makes its own seek pending, and the
  // `seeking` test then stops the following frames from queueing the same jump until it lands or
  // is given up.
  if (end >= 0 && !state.paused && !seeking && end <= state.tick &&
      int64_t(state.tick) < int64_t(end) + kLoopWindowTicks)
    SeekToTick(start, 0);

  playbackSpeed = std::isfinite(state.playbackSpeed) ? state.playbackSpeed : 1.0f;
  bool xray = true;
  // A variable that can't be read counts as x-ray on.
  if (!ReadGameConVarBool("spec_show_xray", &xray)) xray = true;
  xrayOn = xray;
  UpdateRoundClock(state.levelName);
}

void ResetPlaybackControlOnStop() {
  {
    std::lock_guard<std::mutex> lock(seekMutex);
    seekSpectateSteamId = 0;
  }
  lockedSteamId = 0;
  lockedSlot = -1;
  lockPickedSlot = -1;
  // With -1 here, the first frame of the next demo restarts the steady-playback clock in
  // UpdateCameraLock instead of being compared with a tick of the old demo.
  lockLastTick = -1;
  lockPrevSpectatedSteamId = 0;
  lockRetryCount = 0;
  if (loopStartTick.load() >= 0 || loopEndTick.load() >= 0) {
    loopStartTick = -1;
    loopEndTick = -1;
    LogMessage("Loop cleared");
  }
  if (videoSequenceStartTick.exchange(-1) >= 0) LogMessage("Video sequence start cleared");
}

// ---------------------------------------------------------------------------
// [SECTION] Seeks, spectating and the camera lock
// ---------------------------------------------------------------------------
void SeekToTick(int32_t tick, uint64_t steamId) {
  const int32_t target = tick < 0 ? 0 : tick;
  {
    // The seek is recorded before its command is queued, so the next frame already shows the
    // target. A newer seek replaces the older one together with its player; a steamId of 0 leaves
    // nobody to spectate on landing.
    std::lock_guard<std::mutex> lock(seekMutex);
    seekStartMs = NowMilliseconds();
    seekSpectateSteamId = steamId;
    seekTargetTick = target;
  }
  // Seeking to a player moves an active lock to them; otherwise the lock would draw the view back
  // to the former player after the landing.
  if (steamId != 0 && lockedSteamId.load() != 0) LockOn(steamId);
  char text[64];
  std::snprintf(text, sizeof text, "demo_gototick %d", int(target));
  QueueConsoleCommand(text);
}

void SpectateSlot(int32_t slot) {
  if (slot < 0 || slot > 63) return;
  // Comes first so that the current camera is cleared and its commands are queued ahead of
  // spec_player.
  LeaveCameras();
  char text[64];
  // The command counts from 1: slot 5 becomes "spec_player 6".
  std::snprintf(text, sizeof text, "spec_player %d", int(slot + 1));
  QueueConsoleCommand(text);
}

void SpectateOnSeekLanding(uint64_t steamId) {
  PlayerControllerInfo* players = gameThreadPlayers;
  const int count = ListedPlayers(players);
  const PlayerControllerInfo* player = FindListed(players, count, steamId);
  const auto id = static_cast<unsigned long long>(steamId);
  if (!player) {
    LogMessage("Seek landed, player with SteamID %llu not found", id);
    return;
  }
  // Nothing needs queueing if the player is already watched. With a camera view in use the ID
  // alone does not prove that, so the command is sent anyway.
  if (spectatedSteamId.load() == steamId && !CameraViewActive()) return;
  LogMessage("Seek landed, spectating slot %d, SteamID %llu", int(player->entityIndex - 1), id);
  SpectateSlot(player->entityIndex - 1);
}

bool LockCameraOnSpectated() {
  // The lock needs a player to hold on to: with nobody spectated, or with a camera view in use,
  // the lock stays as it was.
  const uint64_t spectated = spectatedSteamId.load();
  if (spectated == 0 || CameraViewActive()) return false;
  LockOn(spectated);
  return true;
}

void UpdateCameraLock(int32_t tick) {
  const int64_t now = NowMilliseconds();
  // Steady time starts over on the first frame, when the tick goes back, when it jumps by more
  // than 128 ticks and for as long as a seek is pending. From tick 1000, 1128 still counts as
  // steady and 1129 does not. An unchanged tick, as in a pause, lets the time run on.
  if (lockLastTick < 0 || tick < lockLastTick || int64_t(tick) - lockLastTick > 128 ||
      seekTargetTick.load() >= 0)
    lockSteadySinceMs = now;
  lockLastTick = tick;
  const int64_t elapsed = now - lockSteadySinceMs;

  const bool cameraActive = CameraViewActive();
  const uint64_t spectated = cameraActive ? 0 : spectatedSteamId.load();
  const uint64_t previous = lockPrevSpectatedSteamId;
  // The previous player and the pick are updated before the early return for an open lock.
  // Otherwise a lock set later would act on a stale player or an old pick.
  lockPrevSpectatedSteamId = spectated;
  const int32_t picked = lockPickedSlot.exchange(-1);

  const uint64_t locked = lockedSteamId.load();
  if (locked == 0) {
    lockedSlot = -1;
    return;
  }
  PlayerControllerInfo* players = gameThreadPlayers;
  const int count = ListedPlayers(players);
  const PlayerControllerInfo* target = FindListed(players, count, locked);
  lockedSlot = target ? target->entityIndex - 1 : -1;
  const bool alive = target && target->alive;

  // A pick moves the lock unless the locked player is listed and dead. In that case it only
  // changes whom one watches meanwhile, and the lock waits for the respawn.
  if (picked >= 0 && !(target && !alive)) {
    for (int i = 0; i < count; ++i) {
      const PlayerControllerInfo& p = players[i];
      if (p.entityIndex - 1 != picked) continue;
      if (p.steamId != 0 && p.steamId != locked) {
        LogMessage("Camera lock moved to %s, picked in the panel", p.name);
        LockOn(p.steamId);
        // The rest of the method still works with the old `locked` and `target`, and would send
        // the view back to the player just left.
        return;
      }
      break;
    }
  }
  // Clearing the count in these states gives a full set of attempts the next time the view loses
  // the player, for example after a respawn.
  if (!target || !alive || cameraActive || spectated == locked) {
    lockRetryCount = 0;
    return;
  }
  // The view has left the locked player since the last frame, in steady playback, so the lock
  // follows it to the new player. The same change within 2 s of a seek or a jump falls through to
  // the retries instead. If nobody is spectated now, the lock stays where it is.
  if (elapsed >= kLockSteadyMs && previous == locked) {
    if (spectated != 0) {
      const PlayerControllerInfo* other = FindListed(players, count, spectated);
      LogMessage("Camera lock moved to %s", other ? other->name : "another player");
      LockOn(spectated);
    }
    return;
  }
  // With nobody spectated in steady playback there is nothing to correct. Shortly after a jump,
  // the same state does lead to a retry.
  if (spectated == 0 && elapsed >= kLockSteadyMs) return;
  // Attempts are counted per locked player. The time of the last one is kept, so the 500 ms
  // spacing holds across a change of player too.
  if (lockRetrySteamId != locked) {
    lockRetrySteamId = locked;
    lockRetryCount = 0;
  }
  // At the earliest, attempts fall at 0, 500, 1000, 1500 and 2000 ms; after that nothing is sent
  // until the count is cleared. Only the first and the last are logged.
  if (lockRetryCount < kLockRetries && now - lockRetryLastMs >= kLockRetryMs) {
    ++lockRetryCount;
    lockRetryLastMs = now;
    if (lockRetryCount == 1)
      LogMessage("[%d] Camera locked on %s, spectating them again", int(tick), target->name);
    if (lockRetryCount == kLockRetries)
      LogMessage(
          "[%d] Camera locked on %s, still not spectated after %d attempts, giving up until they "
          "respawn",
          int(tick), target->name, kLockRetries);
    SpectateSlot(target->entityIndex - 1);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Loops, video sequences and relative navigation
// ---------------------------------------------------------------------------
void SetLoopEnd(int32_t tick) {
  if (tick < 0) tick = 0;
  const int32_t start = loopStartTick.load();
  // An end without a start has nothing to close, so the tick becomes the start and the next mark
  // can end the loop.
  if (start < 0) {
    MarkLoopStart(tick);
    return;
  }
  if (tick == start) {
    LogTickTime("Loop end ignored, it is the start:", tick);
    return;
  }
  // The two marks may come in either order: with a start at 3000, an end at 2000 gives a loop from
  // 2000 to 3000.
  if (tick < start) {
    loopStartTick = tick;
    loopEndTick = start;
  } else {
    loopEndTick = tick;
  }
  LogTickTime("Loop start at", loopStartTick.load());
  LogTickTime("Loop end at", loopEndTick.load());
}

// Returns true only once the message is sent. When the path is unknown or the app can't be
// reached, the start mark stays, so that ending the sequence can be tried again.
bool FinishVideoSequence(int32_t tick) {
  if (tick < 0) tick = 0;
  const int32_t start = videoSequenceStartTick.load();
  if (start < 0) {
    MarkVideoSequenceStart(tick);
    return false;
  }
  if (tick == start) {
    LogTickTime("Video sequence end ignored, it is the start:", tick);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(demoPathMutex);
    if (currentDemoPath.empty()) {
      LogMessage("Video sequence not sent, the demo path is unknown");
      return false;
    }
  }
  bool connected;
  {
    // The lock covers only the look at the socket and is released before the send. The connection
    // can still drop in between, which is why the result of SendAppMessage is tested too.
    std::lock_guard<std::mutex> lock(appSocketMutex);
    connected = appSocket && !appSocket->IsClosed();
  }
  if (!connected || !SendAppMessage(AddVideoSequenceMessage(tick, start))) {
    LogMessage("Video sequence not sent, the app is not connected");
    return false;
  }
  // Ordered for the log and the toast, as the end may have been marked before the start.
  const int32_t first = tick < start ? tick : start;
  const int32_t last = tick < start ? start : tick;
  LogTickTime("Video sequence sent to the app, start at", first);
  LogTickTime("Video sequence end at", last);
  char toast[96];
  std::snprintf(toast, sizeof toast, "Video sequence %d:%02d - %d:%02d sent to Vexodeck",
                int(first / 3840), int(first / 64 - first / 3840 * 60), int(last / 3840),
                int(last / 64 - last / 3840 * 60));
  ShowToast(toast);
  int32_t expected = start;  // a start marked meanwhile stays
  videoSequenceStartTick.compare_exchange_strong(expected, -1);
  return true;
}

bool GoToRelativeKill(bool next) {
  int32_t leadIn;
  uint64_t killer;
  {
    std::lock_guard<std::mutex> lock(timelineMutex);
    const TimelineKill* kill =
        FindAdjacentKill(timelineStore, shownTick.load(), spectatedSteamId.load(), next);
    if (!kill) return false;
    // `kill` points into timelineStore, so what is needed is copied out before the lock goes. The
    // seek aims 192 ticks, 3 s, ahead of the kill: tick 5000 gives 4808, and kills in the first 3
    // s give 0.
    leadIn = kill->tick - 192 < 0 ? 0 : kill->tick - 192;
    killer = kill->killerSteamId;
  }
  ExecuteOverlayAction(OverlayAction{OverlayActionKind::SeekToKill, leadIn, 0, killer});
  return true;
}

bool GoToRelativeRound(int delta) {
  int32_t tick;
  {
    std::lock_guard<std::mutex> lock(timelineMutex);
    const int32_t shown = shownTick.load();
    const auto& rounds = timelineStore.rounds;
    int64_t current = 0;
    // `current` is the 1-based number of the last listed round begun by the shown tick, 0 before
    // the first. With starts at 0, 5000 and 9000 and tick 6000 shown, it is 2: a delta of -1 goes
    // to tick 0, 0 to 5000 and 1 to 9000. This counts on rounds listed in order of their start.
    for (size_t i = 0; i < rounds.size(); ++i)
      if (rounds[i].startTick <= shown) current = int64_t(i) + 1;
    const int64_t target = current + delta;
    if (target < 1 || target > int64_t(rounds.size())) return false;
    tick = rounds[size_t(target - 1)].startTick;
  }
  ExecuteOverlayAction(OverlayAction{OverlayActionKind::Seek, tick, 0, 0});
  return true;
}

void PublishOverlayPlayers(int64_t lowMask, int64_t highMask, int playerCount) {
  // The casts keep the low 32 bits, so a mask of -1 becomes all bits set.
  heardVoiceMaskLow = uint32_t(lowMask);
  heardVoiceMaskHigh = uint32_t(highMask);
  // The clamp keeps the copy below within overlayPlayers, whatever count is passed.
  const int count = playerCount < 0                    ? 0
                    : playerCount > kMaxOverlayPlayers ? kMaxOverlayPlayers
                                                       : playerCount;
  std::lock_guard<std::mutex> lock(overlayPlayersMutex);
  for (int i = 0; i < count; ++i) overlayPlayers[i] = playerList[i];
  overlayPlayerCount = count;
}

// ---------------------------------------------------------------------------
// [SECTION] The panel's frame and its requests
// ---------------------------------------------------------------------------
void FillPlaybackOverlayState(PlaybackOverlayState* s) {
  *s = PlaybackOverlayState{};
  // The atomics are read one after another, so neighbouring values can stem from different game
  // frames. Only what is copied under one lock, such as a list with its count, is sure to fit
  // together.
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
    // Copied under the same lock as the list, so that the index refers to the cameras copied with
    // it.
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
  // The actions run in the order the panel returned them, after timelineMutex is released, so that
  // queueing commands never holds up users of the timeline.
  for (int i = 0; i < actions.count; ++i) ExecuteOverlayAction(actions.actions[i]);
}

namespace {

void QueueFormatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  QueueConsoleCommand(text);
}

void QueueToggle(const char* name, bool on) {
  // `on` is the present state and the command asks for the opposite. Nothing is stored here.
  char text[64];
  std::snprintf(text, sizeof text, "%s %d", name, on ? 0 : 1);
  QueueConsoleCommand(text);
}

}  // namespace

// Settings are changed through console commands rather than by writing their variables here.
// Actions with a fractional value carry it in the integer argument, from which ArgumentFloat takes
// it. An unknown kind does nothing.
void ExecuteOverlayAction(const OverlayAction& a) {
  switch (a.kind) {
    case OverlayActionKind::TogglePause:
      QueueConsoleCommand(demoPaused ? "demo_resume" : "demo_pause");
      break;
    case OverlayActionKind::Seek:
      SeekToTick(a.argument, 0);
      break;
    case OverlayActionKind::SeekToKill:
      // With followKiller off the ID becomes 0, so the seek spectates nobody on landing and leaves
      // an active lock where it is.
      SeekToTick(a.argument, followKiller ? a.steamId : 0);
      break;
    case OverlayActionKind::SeekAndSpectate:
      SeekToTick(a.argument, a.steamId);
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
    case OverlayActionKind::MarkLoopStart:
      MarkLoopStart(a.argument);
      break;
    case OverlayActionKind::MarkLoopEnd:
      SetLoopEnd(a.argument);
      break;
    case OverlayActionKind::ClearLoop:
      // The test keeps a second clear from logging again.
      if (loopStartTick.load() >= 0 || loopEndTick.load() >= 0) {
        loopStartTick = -1;
        loopEndTick = -1;
        LogMessage("Loop cleared");
      }
      break;
    case OverlayActionKind::StartVideoSequence:
      MarkVideoSequenceStart(a.argument);
      break;
    case OverlayActionKind::EndVideoSequence:
      FinishVideoSequence(a.argument);
      break;
    case OverlayActionKind::CancelVideoSequence:
      if (videoSequenceStartTick.exchange(-1) >= 0) {
        LogMessage("Video sequence start cleared");
        ShowToast("Video sequence cancelled");
      }
      break;
    case OverlayActionKind::EndPlayback:
      QueueConsoleCommand("disconnect");
      break;
    case OverlayActionKind::ReplayDemo: {
      std::string path;
      {
        std::lock_guard<std::mutex> lock(demoPathMutex);
        // Copied so that the command is built and queued without holding demoPathMutex.
        path = currentDemoPath;
      }
      // The whole path, however long; one that could leave its quotes is not
      // played.
      if (!path.empty() && IsPlayableDemoPath(path)) QueueConsoleCommand("playdemo \"" + path + "\"");
      break;
    }
    case OverlayActionKind::SetHeardVoices: {
      // Stored at once, so the panel shows the choice before PublishOverlayPlayers next overwrites
      // the masks.
      heardVoiceMaskLow = uint32_t(a.argument);
      heardVoiceMaskHigh = uint32_t(a.secondArgument);
      char text[64];
      // The masks are sent as signed numbers: all 32 bits set is written as -1.
      std::snprintf(text, sizeof text, "tv_listen_voice_indices %d", int(a.argument));
      QueueConsoleCommand(text);
      std::snprintf(text, sizeof text, "tv_listen_voice_indices_h %d", int(a.secondArgument));
      QueueConsoleCommand(text);
      break;
    }
    case OverlayActionKind::ShowCamera:
      GoToCamera(a.argument);
      break;
    case OverlayActionKind::CameraOff:
      LeaveCameras();
      break;
    case OverlayActionKind::SpectatePlayer:
      // Stored before the command is queued, so that UpdateCameraLock can take the change of view
      // for a choice and move the lock, rather than spectate the old player again. Without a lock
      // there is nothing to move.
      if (lockedSteamId.load() != 0) lockPickedSlot = a.argument;
      SpectateSlot(a.argument);
      break;
    case OverlayActionKind::ToggleCameraLock:
      // The exchange tests and clears in one step. If no lock was on, one is tried on the
      // spectated player, and nothing changes when there is none.
      if (lockedSteamId.exchange(0) != 0) {
        LogMessage("Camera unlocked");
      } else {
        LockCameraOnSpectated();
      }
      break;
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
      std::snprintf(text, sizeof text, "vexo_playback_skip_seconds %d", int(a.argument));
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
    // A killerSteamId of 0 accepts kills by anyone.
    if (killerSteamId != 0 && k.killerSteamId != killerSteamId) continue;
    const int64_t leadIn = k.tick - int64_t(192) < 0 ? 0 : k.tick - int64_t(192);
    // Compares the ticks a jump would go to, with a 64-tick margin so that repeated steps do not
    // find the same kill. At 4808, the lead-in of a kill at 5000, the next needs a lead-in above
    // 4872 and the previous one below 4744. The whole list is scanned, so its order matters only
    // for equal lead-ins, where the first one stays.
    if (next ? leadIn > int64_t(tick) + 64 && (!best || leadIn < bestLeadIn)
             : leadIn < int64_t(tick) - 64 && (!best || leadIn > bestLeadIn)) {
      best = &k;
      bestLeadIn = leadIn;
    }
  }
  // The pointer refers into `timeline`, so a caller must keep its lock for as long as it uses the
  // result; null means no kill fits.
  return best;
}

}  // namespace vexo
