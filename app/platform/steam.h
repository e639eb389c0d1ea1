// Steam and the game: where they are installed, Steam's accounts, starting
// Steam, commands for the game, and the first missing set-up step.
//
// [SECTION] Steam        Steam and game folders, set-up steps
// [SECTION] Commands     commands for the game and the match-list tool
// [SECTION] Steam IDs    validSteam
// [SECTION] Steam users  steamUsers
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "app/base/context.h"
#include "app/base/failure.h"
#include "app/platform/platform.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Steam
//-----------------------------------------------------------------------------
// `home` is the user's home folder; Windows does not need it.

std::string steamRoot(const std::string& home);
std::string gameRoot(const std::string& home);
// The game folder through the libraries of the Steam folder `steam`, or the
// Steam folder's own game path when no library has the game.
std::string locateWindowsGame(const std::string& steam);
// Whether Steam reports a signed-in user.
bool activeSteamUser(const std::string& home);
// Starts Steam when needed and waits up to 180 s for a signed-in user.
status ensureSteam(const std::string& home);
// The first missing set-up step as a sentence for the user, or "".
std::string setupHint(const std::string& home);

//-----------------------------------------------------------------------------
// [SECTION] Commands
//-----------------------------------------------------------------------------

// A command for the game or the Steam match-list tool, killed when `ctx` is
// cancelled; only "zembrak-runner.exe" is started without a console window.
command winCommand(const context& ctx, const std::string& program, std::vector<std::string> args);

//-----------------------------------------------------------------------------
// [SECTION] Steam IDs
//-----------------------------------------------------------------------------
// Whether `text` is the SteamID64 of an individual account: 17 decimal
// digits (no sign, no blanks) with a value from 76561197960265729 to
// 76561202255233023, that is account numbers 1 to 4294967295.
bool validSteam(std::string_view text);

//-----------------------------------------------------------------------------
// [SECTION] Steam users
//-----------------------------------------------------------------------------
// The Steam accounts of this machine, from Steam's config/loginusers.vdf.
struct steamUser {
  std::string ID;    // SteamID64, 17 digits
  std::string Name;  // persona name
  bool Recent = false;
};

// Account blocks and their fields in loginusers.vdf.
const re2::RE2& steamUserPattern();
const re2::RE2& steamUserFieldPattern();
// In file order; an unreadable file gives none.
std::vector<steamUser> steamUsers(const std::string& home);

}  // namespace orvane
