// Statistics store: one small file per game a player's matches were read
// for, and a month of them read back with each highlight ranked against
// everything the player did before it.
//
// Files: <data>/stats/<SteamID64>/<demo key>.json, one compact JSON object
// and a newline, written through the settings-file helpers. Times are Unix
// seconds; months follow the local time zone.
//
// [SECTION] Saving and reading
// [SECTION] JSON
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/match/demo.h"
#include "app/base/failure.h"

namespace orvane {

class jsonWriter;

// One highlight in the statistics.
struct rankedOrvane {
  std::string key;                // "key": the demo's key
  std::string map;                // "map": the map's display name
  int64_t round = 0;              // "round"
  std::string title;              // "title"
  int64_t played = 0;             // "played": when the game was played, Unix seconds
  double score = 0;               // "score"
  std::optional<int> percentile;  // "percentile": share of earlier highlights scoring lower, in %
  int64_t compared = 0;           // "compared": how many earlier highlights it was measured against
};

// A month of one player. The sums of a month stop at the largest int64_t.
struct playerStats {
  std::string month;  // "month": "2026-12"
  int64_t matches = 0;
  int64_t kills = 0;
  int64_t headshots = 0;
  int64_t deaths = 0;
  int64_t aces = 0;
  int64_t clutches = 0;
  std::vector<rankedOrvane> highlights;
};

// One game's file: `played` first, then the fields of playerStats at the
// same level.
struct gameStats : playerStats {
  int64_t played = 0;
};

// The failure of saveStats for a player who took no part in the match;
// recognise it with failure::is(errNotInMatch).
inline const failure errNotInMatch = failure::sentinel("игрок не участвовал в матче");

//-----------------------------------------------------------------------------
// [SECTION] Saving and reading
//-----------------------------------------------------------------------------
// A time point of zero (the epoch) stands for "unknown": the demo file's
// modification time in saveStats, now in readStats.
using statsTime = std::chrono::system_clock::time_point;

// Folders and the demo path are UTF-8 text, like every path of the
// application.
status saveStats(const std::string& data, const std::string& steam, const std::string& demo,
                 statsTime played, const match& m);
status readStats(const std::string& data, const std::string& steam, statsTime month,
                 playerStats& out);

// The ranking order: negative when a ranks before b. Higher score first, then
// the later game, then the lower round, then the smaller key.
int rankHigher(const rankedOrvane& a, const rankedOrvane& b);

//-----------------------------------------------------------------------------
// [SECTION] JSON
//-----------------------------------------------------------------------------
// The records as the files and the desktop API write them. A game file holds
// null for a game without highlights; a month always holds a list.
void writeJSON(jsonWriter& w, const rankedOrvane& r);
void writeJSON(jsonWriter& w, const playerStats& s);
void writeJSON(jsonWriter& w, const gameStats& g);

}  // namespace orvane
