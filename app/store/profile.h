// Folders and the player's profile and montage settings.
//
// [SECTION] Modes    directorMode, the profile's choice of reel
// [SECTION] Folders  paths, preferences, editing, directories, guard
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "app/base/failure.h"
#include "app/base/json_writer.h"
#include "app/base/settings.h"
#include "app/platform/platform.h"
#include "app/platform/steam.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Modes
//-----------------------------------------------------------------------------
// The four ways a reel is made (app/match/director.h chooses its highlights
// by them). The profile stores the mode's name; modeName and modeNamed turn
// it into text and back ("best", "pov", "deaths", "squad", exactly).
enum class directorMode : std::uint8_t { best, pov, deaths, squad };
std::string_view modeName(directorMode mode);
std::optional<directorMode> modeNamed(std::string_view name);

//-----------------------------------------------------------------------------
// [SECTION] Folders
//-----------------------------------------------------------------------------
// The application's folders. `home` is the user's home folder, `data` the
// configuration folder + "Orvane", `cache` the cache folder + "Orvane", `out`
// home/Videos/Orvane where reels land, `resources` the program's own folder.

// The player's profile, profile.json in `data`.
struct preferences {
  std::string Steam;                 // the player's SteamID64; empty: pick one
  std::vector<std::string> Friends;  // up to four SteamID64s (squad mode)
  std::string Mode = "best";         // the name of a directorMode
  std::int64_t Limit = 0;            // reels per match; 0: automatic
  bool Auto = false;                 // the watcher builds reels after each game
  bool Weekly = false;               // the weekly movie on Sunday evening
  bool Notify = false;               // each finished reel to Telegram
  bool Faceit = false;               // fetch FACEIT demos before a run

  // The profile rules; the first that fails gives its message.
  status validate() const;
  // Whose matches are processed: the SteamID64 of the profile, else the
  // machine's recent (or only) Steam account.
  result<std::string> player(const std::string& home) const;
};

// The montage settings, montage.json in `data`.
struct editing {
  std::string Style = "auto";
  std::string Track = "auto";
  double Volume = 0.64;

  // The settings as run options: -style, -track, -volume.
  std::vector<std::string> args() const;
};

jsonRecord bind(preferences& p);
jsonRecord bind(editing& e);

struct loadedSettings {
  preferences profile;
  editing montage;
  status err;  // the first failure; the records are filled either way
};

struct paths {
  std::string home, data, cache, out, resources;

  // Defaults, then profile.json and montage.json over them, then the
  // profile's rules.
  loadedSettings load() const;
  // Takes the lock cache/<name>.lock ("session", "watcher"); closing the
  // returned file releases it. A lock held elsewhere is errBusy().
  result<osFile> guard(const std::string& name) const;
};

// "Orvane уже выполняет эту задачу": the lock of a run or watcher is held.
const failure& errBusy();

// Resolves the folders and creates cache, data, out and cache/demos (mode
// 0700, with parents). On failure the folders resolved so far come back.
std::pair<paths, status> directories();

}  // namespace orvane
