#include "rounds.h"

namespace cs2demo::detail {

bool RoundTracker::derive(RoundEvent kind, int64_t now) {
  auto k = static_cast<size_t>(kind);
  if (realSeen_[k]) return false;
  derivedAt_[k] = now;
  return true;
}

bool RoundTracker::fromEvent(RoundEvent kind, int64_t now, double tickRate) {
  auto k = static_cast<size_t>(kind);
  bool first = !realSeen_[k];
  realSeen_[k] = true;
  // The same change may have been raised from the game rules a moment ago:
  // within two seconds, the first game event of its kind stands for it.
  int64_t window = tickRate > 0 && tickRate <= 1024 ? static_cast<int64_t>(tickRate * 2) : 128;
  return !(first && now - derivedAt_[k] <= window);
}

void RoundTracker::fromRules(const RulesSnapshot& before, const RulesSnapshot& now) {
  if (!before.known || !now.known) return;
  if (now.endCount != before.endCount && now.endCount != 0) {
    pendingEnd_ = true;
    pendingWinner_ = now.winner;
  }
  if (now.startCount != before.startCount && now.startCount != 0) pendingStart_ = true;
  if (before.freeze && !now.freeze) pendingFreezeEnd_ = true;
}

}  // namespace cs2demo::detail
