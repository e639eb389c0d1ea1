// Do-nothing definitions of the operations declared in later.h; each feature
// that implements one removes it from here.
#include "core/later.h"

#include "playback/control.h"
#include "playback/net_messages.h"
#include "playback/players.h"
#include "playback/timeline.h"

namespace vexo {

void UpdateCameraLock(int32_t) {}
void ResetPlaybackControlOnStop() {}

void LoadTimeline(const std::string&) {}
void LoadCameras(const std::string&) {}

bool FindSpectatedPlayer(SpectatedPlayer*) { return false; }
void FollowSpectatedPlayer(int32_t, const SpectatedPlayer*, bool) {}
void ResetSpectatedTracking() {}
int RefreshPlayerList() { return 0; }
void PublishOverlayPlayers(int64_t, int64_t, int) {}
void RefreshTalkingPlayers(int64_t, int64_t) {}
void PublishTalkingPlayers() {}
void ReapplyReplacedNames() {}
void DropReplacedNames() {}

void HookNetworkMessageUnserialize() {}
void HookFindOrCreateNetMessage() {}
void ResetVoiceTracking() {}
void ClearPlayerButtons() {}

void LoadSettings() {}
void SaveSettingsIfChanged() {}
void SyncOverlayPositions() {}
void RestoreGameInfo() {}

// Console-variable mirrors at their variables' defaults.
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

// Players, voices and buttons as the overlay reads them.
std::mutex talkingMutex;
TalkingPlayer talkingPlayers[kMaxTalkingPlayers];
int talkingPlayerCount = 0;
std::atomic<float> spectatedSpeed{0.0f};
std::atomic<uint64_t> spectatedButtons{0};

// The side files of the current demo.
std::mutex timelineMutex;
DemoTimeline timelineStore;
std::mutex camerasMutex;
DemoCamera cameraList[kMaxCameras];
int cameraCount = 0;
int currentCamera = -1;

}  // namespace vexo
