// The match as a function of the tick: who lives, which side they play and
// where they stand. Deterministic, so tests can ask for the same poses the
// demo records.
#pragma once

#include <demowriter/demowriter.h>

#include <climits>
#include <vector>

namespace demowriter {

// An angle as the demo stores it (20 bits over a full turn).
float quantizeAngle(float degrees);

struct Life {
  int spawn = 0;        // tick the player (re)appears
  int moveFrom = 0;     // tick movement starts (freeze-time end)
  int death = INT_MAX;  // tick of death, INT_MAX while alive
};

class Timeline {
 public:
  explicit Timeline(const Scenario& s);
  int teamAt(int player, int tick) const;
  Pose pose(int player, int tick) const;
  // Round index whose start is at or before tick, -1 before the first round.
  int roundAt(int tick) const;
  int playerIndex(const std::string& name) const;  // -1 for unknown / empty

 private:
  const Life* lifeAt(int player, int tick) const;
  void movingPose(int player, const Life& life, int tick, Pose& out) const;

  const Scenario& s_;
  std::vector<std::vector<Life>> lives_;  // per player, in tick order
};

}  // namespace demowriter
