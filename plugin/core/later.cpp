// Do-nothing definitions of the operations declared in later.h; each feature
// that implements one removes it from here.
#include "core/later.h"

#include "playback/control.h"
#include "playback/net_messages.h"
#include "playback/players.h"
#include "playback/timeline.h"

namespace vexo {



void LoadSettings() {}
void SaveSettingsIfChanged() {}
void SyncOverlayPositions() {}
void RestoreGameInfo() {}
void OnPanelPositionSet(OverlayPanel, float, float) {}

}  // namespace vexo
