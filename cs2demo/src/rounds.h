// Round events: round start, freeze-time end and round end, from the
// demo's round game events when it carries them, and otherwise from the
// changes of the game rules, each raised once.
#pragma once

#include <cstdint>
#include <limits>

#include "gamestate.h"

namespace cs2demo::detail {

enum class RoundEvent : uint8_t { start, freeze_end, end };
inline constexpr int round_event_kinds = 3;

class RoundTracker {
 public:
  // A round game event at tick `now`: true when it is to be raised (not
  // when the same change was raised from the game rules a moment before).
  bool fromEvent(RoundEvent kind, int64_t now, double tickRate);
  // The game rules before and after an entity update.
  void fromRules(const RulesSnapshot& before, const RulesSnapshot& now);

  // At the end of a frame: calls raise(kind, winner) for each change of the
  // game rules in this frame that no game event stands for, the round end
  // before the round start.
  template <class Raise>
  void endFrame(int64_t now, Raise&& raise) {
    if (pendingEnd_ && derive(RoundEvent::end, now)) raise(RoundEvent::end, pendingWinner_);
    if (pendingStart_ && derive(RoundEvent::start, now)) raise(RoundEvent::start, 0);
    if (pendingFreezeEnd_ && derive(RoundEvent::freeze_end, now)) raise(RoundEvent::freeze_end, 0);
    pendingEnd_ = pendingStart_ = pendingFreezeEnd_ = false;
  }

 private:
  bool derive(RoundEvent kind, int64_t now);

  bool realSeen_[round_event_kinds] = {};
  int64_t derivedAt_[round_event_kinds] = {std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::min()};
  bool pendingStart_ = false, pendingFreezeEnd_ = false, pendingEnd_ = false;
  int pendingWinner_ = 0;
};

}  // namespace cs2demo::detail
