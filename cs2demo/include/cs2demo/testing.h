// cs2demo — writing a GameState. Handlers only read the game state; tests
// that drive a consumer with hand-made states (the match model's builder)
// write it through this editor, and so does the reader's own state code.
#pragma once

#include "cs2demo/demo.h"

namespace cs2demo {

class GameStateEditor {
 public:
  explicit GameStateEditor(GameState& state) : s_(state) {}

  void setTick(DemoTick t) { s_.tick_ = t; }
  void setGameTick(GameTick t) { s_.gameTick_ = t; }
  void setWarmup(bool on) { s_.warmup_ = on; }
  void setFreezePeriod(bool on) { s_.freezePeriod_ = on; }
  void setTeamPresent(int team, bool present) {
    if (team == team_t) s_.tPresent_ = present;
    if (team == team_ct) s_.ctPresent_ = present;
  }
  void setEntities(const detail::EntityTable* entities) { s_.entities_ = entities; }

  // The player of a slot (0 .. GameState::max_slots - 1), created when
  // needed; a slot out of range is the caller's fault.
  Player& playerAt(int slot) {
    auto i = static_cast<size_t>(slot);
    if (i < s_.bySlot_.size() && s_.bySlot_[i]) [[likely]]
      return *s_.bySlot_[i];
    if (i >= s_.bySlot_.size()) s_.bySlot_.resize(i + 1);
    if (!s_.bySlot_[i]) {
      s_.bySlot_[i] = std::make_unique<Player>();
      s_.bySlot_[i]->slot = slot;
      s_.playerView_.clear();
      for (auto& p : s_.bySlot_)
        if (p) s_.playerView_.push_back(p.get());
    }
    return *s_.bySlot_[i];
  }
  // The players as the reader's state code writes them every frame.
  std::span<const std::unique_ptr<Player>> players() const { return s_.bySlot_; }

 private:
  GameState& s_;
};

}  // namespace cs2demo
