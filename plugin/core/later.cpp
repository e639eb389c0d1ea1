// Do-nothing definitions of the operations declared in later.h; each feature
// that implements one removes it from here.
#include "core/later.h"

namespace vexo {

void UpdatePlaybackState(const DemoFrameState&) {}
void UpdateCameraLock(int32_t) {}
void ResetPlaybackControlOnStop() {}

void LoadTimeline(const std::string&) {}
void LoadCameras(const std::string&) {}

void PublishOverlayPlayers(int64_t, int64_t, int) {}

void LoadSettings() {}
void SaveSettingsIfChanged() {}
void SyncOverlayPositions() {}
void RestoreGameInfo() {}
void OnPanelPositionSet(OverlayPanel, float, float) {}

std::atomic<bool> playbackUiShown{false};
std::atomic<bool> draggingButtonsPanel{false};
void InstallOverlayHooks() {}
void RemoveOverlayHooks() {}

}  // namespace vexo
