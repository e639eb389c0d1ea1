// The overlay's settings kept across game starts, the panel positions that
// their console variables carry both ways, and the restore of the game
// copy's gameinfo.gi. Everything here runs on the game's main thread.
//
// The settings file, <game>/csgo/cfg/vexo_settings.json, holds the fourteen
// variables of core/convars.h, written as the JSON library dumps an object
// (sorted keys, two-space indentation, CR LF line ends, no final line end).
// It is written through a temporary file renamed over the old one, and only
// when the settings differ from those last loaded or written.
// (LoadSettings, SaveSettingsIfChanged, SyncOverlayPositions,
// RestoreGameInfo and OnPanelPositionSet are the core's calls, in
// core/later.h.)
#pragma once

#include <string>

#include "json/json.h"

namespace vexo {

// The fourteen keys from the mirrors and positions; a placement's pending
// request wins over its current position.
Json BuildSettingsSnapshot();
// Sets the variables of the fourteen keys that hold a value of the right
// kind; anything else in the object is left alone.
void ApplySettings(const Json& settings);
// The key holds an array of exactly two numbers.
bool ReadSettingsPosition(const Json& settings, const char* key, float* x, float* y);
// The file's text for a snapshot.
std::string SettingsFileText(const Json& snapshot);

// How the settings reach the game (tests replace them; null is the game):
// console text run at once, whose variable's change callback fires inside
// the call, and a position variable's present pair.
extern bool (*settingsExecute)(const char* text);
extern bool (*settingsReadPair)(const char* name, float* x, float* y);

// Set only while SyncOverlayPositions writes a position variable.
extern bool positionSyncGuard;

}  // namespace vexo
