// Do-nothing definitions of the operations declared in later.h; each feature
// that implements one removes it from here.
#include "core/later.h"

namespace vexo {

void UpdatePlaybackState(const DemoFrameState&) {}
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

std::atomic<bool> buttonsOverlayEnabled{false};
std::atomic<bool> playbackUiShown{false};
std::atomic<bool> voiceIndicatorEnabled{false};
std::atomic<bool> draggingButtonsPanel{false};
void InstallOverlayHooks() {}
void RemoveOverlayHooks() {}

}  // namespace vexo
