// Operations of the plugin that the core calls at fixed points but that
// belong to features built on top of it: playback control, timeline and
// cameras files, players and voices, entity access, console variables and
// commands, settings, network-message hooks and the overlay. Each has a
// do-nothing definition in later.cpp until its feature replaces it; the
// call sites in the core stay as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/commands.h"
#include "core/convars.h"

namespace vexo {

// ---- Playback control -----------------------------------------------------
// What the frame hook reads from the demo player every frame.
struct DemoFrameState {
  int32_t tick = 0;
  int32_t totalTicks = 0;
  bool paused = false;
  float playbackSpeed = 1.0f;
};
void UpdatePlaybackState(const DemoFrameState& state);
void UpdateCameraLock(int32_t tick);
// Camera lock, seek, loop and video-sequence state back to "none" when a
// demo stops playing (logs "Loop cleared" / "Video sequence start cleared"
// when those were set).
void ResetPlaybackControlOnStop();

// ---- Side files of a demo -------------------------------------------------
void LoadTimeline(const std::string& demoPath);
void LoadCameras(const std::string& demoPath);

// ---- Players, voices and the spectated player -----------------------------
struct SpectatedPlayer {
  uint64_t steamId = 0;
  int32_t entityIndex = 0;
  std::string name;
};
bool FindSpectatedPlayer(SpectatedPlayer* out);
void FollowSpectatedPlayer(int32_t tick, const SpectatedPlayer* lookup, bool valid);
void ResetSpectatedTracking();
// Returns the number of players listed.
int RefreshPlayerList();
void PublishOverlayPlayers(int64_t lowMask, int64_t highMask, int playerCount);
void RefreshTalkingPlayers(int64_t lowMask, int64_t highMask);
void PublishTalkingPlayers();  // with none
void ReapplyReplacedNames();
void DropReplacedNames();

// ---- Network-message hooks -------------------------------------------------
void HookNetworkMessageUnserialize();
void HookFindOrCreateNetMessage();
void ResetVoiceTracking();
void ClearPlayerButtons();

// ---- Console variables and commands ----------------------------------------
// Built in core/console.h: each feature declares its commands and variables
// there (DeclareConCommand, DeclareConVar) at library load, and reads game
// variables by name with ReadGameConVar*.

// ---- Settings and gameinfo.gi ----------------------------------------------
void LoadSettings();
void SaveSettingsIfChanged();
void SyncOverlayPositions();
void RestoreGameInfo();

// ---- Overlay ----------------------------------------------------------------
// Built in overlay/host.h and host_windows.cpp.
extern std::atomic<bool> draggingButtonsPanel;
void InstallOverlayHooks();
void RemoveOverlayHooks();

}  // namespace vexo
