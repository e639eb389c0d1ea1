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

void PublishOverlayPlayers(int64_t, int64_t, int) {}

void LoadSettings() {}
void SaveSettingsIfChanged() {}
void SyncOverlayPositions() {}
void RestoreGameInfo() {}
void OnPanelPositionSet(OverlayPanel, float, float) {}

// The side files of the current demo.
std::mutex timelineMutex;
DemoTimeline timelineStore;
std::mutex camerasMutex;
DemoCamera cameraList[kMaxCameras];
int cameraCount = 0;
int currentCamera = -1;

}  // namespace vexo
