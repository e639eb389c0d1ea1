// The game state handlers read: players from the userinfo table and their
// controller and pawn entities, the two teams, and the game rules.
//
// The fields it reads are declared here, by group of Player members, in
// the same way as the application declares its own: adding a player value
// is its Player member and its line below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cs2demo/testing.h"
#include "entities.h"

namespace cs2demo::detail {

// Cell coordinates: a position on an axis is cell * cell_width + offset -
// cell_origin, the offset being a quantized float within the cell.
inline constexpr double cell_width = 512.0;
inline constexpr double cell_origin = 16384.0;

// The game rules as of the last entity update.
struct RulesSnapshot {
  bool known = false;  // the game-rules proxy exists
  bool warmup = false, freeze = false;
  uint64_t startCount = 0, endCount = 0;
  int winner = 0;
};

class StateReader {
 public:
  // Declares the fields of the asked-for player data (ParserOptions::
  // playerData) and of the teams and game rules.
  StateReader(GameState& state, Interest& interest, unsigned playerData);

  // One entry of the userinfo table; the entry index is the player slot.
  // Returns a warning text for an entry it cannot read, else empty.
  std::string userinfo(int index, std::string_view value);
  // After each entity update.
  void refresh(const EntityTable& entities);
  const RulesSnapshot& rules() const { return rules_; }

 private:
  struct ControllerFields {
    FieldId name, steamId, team, pawn, pawnAlive, pawnHealth;
  };
  struct PawnFields {
    FieldId cellX, cellY, cellZ, vecX, vecY, vecZ, eyeAngles, health, lifeState, viewOffsetZ,
        ducked;
  };
  struct RulesFields {
    FieldId warmup, freeze, roundStartCount, roundEndCount, roundEndWinner;
  };

  // The groups of ParserOptions::playerData being read.
  struct Groups {
    bool identity, team, life, position, view, eye, pawn;
  };

  GameStateEditor edit_;
  Groups on_;
  int controllerClass_ = -1, pawnClass_ = -1, teamClass_ = -1, rulesClass_ = -1;
  ControllerFields c_;
  PawnFields p_;
  FieldId teamNumber_;
  RulesFields r_;
  RulesSnapshot rules_;
};

}  // namespace cs2demo::detail
