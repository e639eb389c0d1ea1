// Operations of the plugin that the core calls at fixed points but that
// belong to features built on top of it: playback control, timeline and
// cameras files, players and voices, entity access, console variables and
// commands, settings, network-message hooks and the overlay. Each is
// defined by its feature; the call sites in the core stay as they are.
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
  const char* levelName = nullptr;  // the engine's, null read as empty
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

// ---- Players ------------------------------------------------------------------
// Copies the player list of playback/players.h into the overlay's list.
void PublishOverlayPlayers(int64_t lowMask, int64_t highMask, int playerCount);

// ---- Console variables and commands ----------------------------------------
// Built in core/console.h: each feature declares its commands and variables
// there (DeclareConCommand, DeclareConVar) at library load, and reads game
// variables by name with ReadGameConVar*. The variables are core/convars.h.

// ---- Settings and gameinfo.gi ----------------------------------------------
void LoadSettings();
void SaveSettingsIfChanged();
void SyncOverlayPositions();
void RestoreGameInfo();
// A position variable was set (its callback, on the game thread): the pair
// as the game handed it, not clamped yet.
enum class OverlayPanel { kButtons, kPlaybackPanel, kVoiceIndicator };
void OnPanelPositionSet(OverlayPanel panel, float x, float y);

// ---- Overlay ----------------------------------------------------------------
// Built in overlay/host.h and host_windows.cpp.
extern std::atomic<bool> draggingButtonsPanel;
void InstallOverlayHooks();
void RemoveOverlayHooks();

}  // namespace vexo
