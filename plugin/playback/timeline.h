// The timeline of the current demo, read from <demo>.timeline.json: rounds
// with both teams, kills, bomb events, highlights and lowlights, in the
// file's order. Readers hold timelineMutex for as long as they read.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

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

extern std::mutex timelineMutex;
extern DemoTimeline timelineStore;

}  // namespace vexo
