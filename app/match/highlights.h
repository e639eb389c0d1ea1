// Kill series, titled highlights, their scores and scenes, map display names.
//
// A kill series (`clip`) is one player's kills in one round with short pauses
// between them. The one-shot command line lists series by the user's
// selection; the reels pipeline works on `orvane`s: series with a title,
// scored, ranked and recorded scene by scene.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/match/demo.h"

namespace orvane {

// Which kill series to list.
struct selection {
  std::string player;  // a name or SteamID64; empty: every player
  int minKills = 2;    // the fewest kills of a series
  int top = 5;         // how many of the best to keep; 0 keeps all
  double gap = 8;      // seconds: the longest pause inside a series
  double before = 4;   // seconds of lead-in before the first kill
  double after = 2;    // seconds of run-out after the last kill
};

// A clip's place in a local video recording, in seconds.
struct videoRange {
  double videoFrom = 0;  // "video_start_seconds"
  double videoTo = 0;    // "video_end_seconds"
};

// One stretch of a match with the kills it shows (a record of highlights.json).
struct clip {
  std::string file;                   // "file": written or recorded as; empty for none
  int round = 0;                      // "round": the round's number
  std::string player;                 // "player": the killer's name
  std::string id;                     // "player_id": the killer's player id
  DemoTick start;                     // "start_tick": first tick
  DemoTick end;                       // "end_tick_exclusive": the tick after the last one
  double from = 0;                    // "start_seconds" = start / rate
  double to = 0;                      // "end_seconds" = end / rate
  std::optional<videoRange> video;    // set by the video sync, else absent
  std::optional<DemoTick> demoStart;  // "snapshot_tick" of a demo excerpt
  std::vector<kill> kills;            // "kills" (tick, victim, headshot)
  int heads = 0;                      // headshots among the kills
  int clutch = 0;                     // the clutch size; 0 when none
  double span = 0;                    // seconds from the first to the last kill
};

// A titled highlight: the unit that is scored, ranked and edited into a reel.
struct orvane : clip {
  std::string title;
};

// Seconds around the kills of a titled highlight and of its scenes.
constexpr double leadIn = 2.75;       // before the first kill (highlights and scenes)
constexpr double runOut = 2;          // after the last kill of a highlight
constexpr double sceneRunOut = 1.25;  // after the last kill of a scene that another follows
constexpr double sceneGap = 3.6;      // kills further apart start a new scene
constexpr double roundGap = 3600;     // a titled highlight joins all of a round's kills

// Seconds to ticks: round(seconds * rate), halves away from zero.
int64_t ticksOf(double seconds, double rate);

// The ranked kill series of `m` by `sel` (most kills, then most headshots,
// then the shortest, then the earliest), at most sel.top of them when top > 0.
std::vector<clip> highlights(const match& m, const selection& sel);

// The titled highlights of one player id: at most one per round in which the
// player killed, in round order; series without a title are left out.
std::vector<orvane> orvanes(const match& m, const std::string& id);

// Points of one kill: its label's worth plus 4 for a headshot.
int shotPoints(const kill& k);

// The score of a highlight, a whole number.
double scoreOrvane(const orvane& o);

// The takes the game records for a highlight at tick rate `rate`: kills more
// than sceneGap apart start a new scene; files "r<round>-<scene>.mp4".
std::vector<clip> scenes(double rate, const orvane& o);

// The display name of a map: "de_dust2" -> "Dust II", "cs_office" -> "Office".
std::string mapTitle(std::string_view name);

}  // namespace orvane
