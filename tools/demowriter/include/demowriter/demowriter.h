// demowriter — writes synthetic CS2 demo files from a match scenario.
//
// A scenario (JSON, see tools/demowriter/scenarios/) names the map, the tick
// rate, the players, the warm-up, the rounds with their kills and how the
// players move. `writeDemo` turns it into a demo in the game's own format
// (frame container, send tables, class info, string tables, entity packets,
// legacy game events) that independent demo parsers read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace demowriter {

// A scenario that cannot be written: the text says what and where.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Waypoint {
  int tick = 0;
  float x = 0, y = 0, z = 0;
};

struct Player {
  std::string name;
  uint64_t steamId = 0;  // 0 for bots
  bool bot = false;
  int team = 2;  // team of the first half: 2 terrorists, 3 counter-terrorists
  // Explicit path; empty = generated movement around the team's spawn.
  std::vector<Waypoint> waypoints;
};

struct Kill {
  int tick = 0;
  std::string killer;  // player name; empty = the world
  std::string victim;
  std::string assister;         // empty = none
  std::string weapon = "ak47";  // the game's short weapon name (ak47, knife, awp, ...)
  bool headshot = false;
  int penetrated = 0;  // objects the bullet went through
  bool noScope = false;
  bool throughSmoke = false;
  bool attackerBlind = false;
};

// The bomb of a round: planted, then defused or exploded (or neither).
struct Bomb {
  std::string planter;  // player name; empty = no bomb this round
  int planted = 0;      // tick
  int site = 0;         // the bomb site's entity index, as the game's events carry it
  std::string defuser;  // player name; empty = not defused
  int defused = 0;      // tick of the defuse (0: none)
  int exploded = 0;     // tick of the explosion (0: none)
};

struct Round {
  int start = 0;      // round start (freeze time begins)
  int freezeEnd = 0;  // freeze time ends, players may move
  int end = 0;        // the round is decided
  int winner = 2;     // 2 or 3
  int reason = 0;     // the game's round-end reason (0: from the bomb, else the winner)
  std::vector<Kill> kills;
  Bomb bomb;
};

struct Scenario {
  std::string map = "de_mirage";
  int tickRate = 64;
  int serverStartTick = 1000;
  bool roundEvents = true;  // false: round state only in the game-rules entity
  int halftimeAfter = 12;   // teams swap after this many rounds (0: never)
  int fullPacketSeconds = 60;
  uint32_t seed = 1;
  // Extra per-tick entity traffic of a real match (weapons, animation, ...)
  bool fullTraffic = false;
  std::vector<Player> players;
  int warmupEnd = 0;  // warm-up from tick 1 to this tick (0: none)
  std::vector<Kill> warmupKills;
  std::vector<Round> rounds;
  int endTick = 0;  // last tick of the recording (0: last round end + 5 s)
};

// Reads and checks a scenario; throws ScenarioError.
Scenario parseScenario(const std::string& jsonText);
Scenario loadScenario(const std::filesystem::path& path);
// The same checks for a scenario built in code; fills endTick when 0.
void validate(Scenario& s);

enum class Compression { none, gz, bz2, zst };

struct WriteStats {
  uint64_t bytes = 0;
  int frames = 0;
  int lastTick = 0;
};

// Writes the demo (plain, or compressed by the given method); throws
// ScenarioError for a bad scenario and std::runtime_error for I/O failures.
WriteStats writeDemo(const Scenario& s, const std::filesystem::path& out,
                     Compression c = Compression::none);

// Where the scenario puts a player (index into players) at a tick, as the
// demo records it: the pawn's origin, view yaw and pitch in degrees.
struct Pose {
  float x = 0, y = 0, z = 0, yaw = 0, pitch = 0;
  bool alive = false;
  int team = 0;
};
Pose poseAt(const Scenario& s, int player, int tick);

}  // namespace demowriter
