// The timeline of the current demo, read from <demo>.timeline.json: rounds
// with both teams, kills, bomb events, highlights and lowlights, in the
// file's order. Readers hold timelineMutex for as long as they read.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "json/json.h"

namespace vexo {

struct TimelineTeam {
  char name[32] = {};
  int32_t side = 0;
  int32_t score = 0;
  int32_t economyType = 0;  // 1 pistol, 2 eco, 3 semi, 4 force-buy, 5 full, 0 other
};

struct TimelineRound {
  int32_t startTick = 0;
  int32_t freezeTimeEndTick = 0;
  int32_t endTick = 0;
  int32_t winnerSide = 0;
  int32_t endReason = 0;
  TimelineTeam teamA, teamB;
};

struct TimelineKill {
  int32_t tick = 0;
  int32_t killerSide = 0;
  int32_t victimSide = 0;
  uint64_t killerSteamId = 0;
  uint64_t victimSteamId = 0;
  char killerName[32] = {};
  char victimName[32] = {};
  char weaponName[32] = {};
  bool isHeadshot = false;
  bool wallbang = false;
};

struct TimelineBombPlant {
  int32_t tick = 0;
  char site = '?';
  uint64_t planterSteamId = 0;
};

struct TimelineBombDefuse {
  int32_t tick = 0;
  char site = '?';
  uint64_t defuserSteamId = 0;
};

struct TimelineBombExplosion {
  int32_t tick = 0;
  char site = '?';
};

struct TimelineHighlight {
  int32_t startTick = 0;
  int32_t endTick = 0;
  uint64_t steamId = 0;
  int32_t side = 0;
  char playerName[32] = {};
  int32_t eventCount = 0;
};

struct DemoTimeline {
  int32_t roundDurationSeconds = 0;
  std::vector<TimelineRound> rounds;
  std::vector<TimelineKill> kills;
  std::vector<TimelineBombPlant> bombPlants;
  std::vector<TimelineBombDefuse> bombDefuses;
  std::vector<TimelineBombExplosion> bombExplosions;
  std::vector<TimelineHighlight> highlights;
  std::vector<TimelineHighlight> lowlights;
};

// The current demo's timeline, replaced whole at every demo preparation.
extern std::mutex timelineMutex;
extern DemoTimeline timelineStore;

// Reads <demoPath>.timeline.json (app-link or start-up thread) and publishes
// it with its checksum: a file that is missing, broken or holds a member of
// the wrong kind gives an empty timeline and an empty checksum, logged.
// Takes demoPathMutex, then timelineMutex, never both at once.
// (LoadTimeline is declared with the core's calls in core/later.h.)
// The timeline of a parsed document; raises the JSON library's errors.
DemoTimeline ReadTimeline(const Json& document, std::string* checksum);
// Replaces the store with a copy, under timelineMutex.
void PublishTimeline(const DemoTimeline& timeline);

}  // namespace vexo
