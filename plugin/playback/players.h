// Players and voices as the overlay sees them: the published player list
// entry, the talking list of the voice indicator and the spectated player's
// ground speed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vexo {

// One player of the overlay's list.
struct OverlayPlayer {
  char name[64] = {};   // UTF-8, at most 63 bytes
  int32_t slot = 0;     // entity index - 1, 0 .. 63
  int32_t team = 0;     // 2 terrorists, 3 counter-terrorists, else as stored
  bool alive = false;
  int32_t numberKey = -1;  // 1 .. 9, 0 for the tenth, -1 for none
};
inline constexpr int kMaxOverlayPlayers = 24;

// One entry of the voice indicator.
struct TalkingPlayer {
  char name[64] = {};
  int32_t team = 0;
  bool muted = false;
};
inline constexpr int kMaxTalkingPlayers = 16;

// Under talkingMutex: the count is stored, then the entries.
extern std::mutex talkingMutex;
extern TalkingPlayer talkingPlayers[kMaxTalkingPlayers];
extern int talkingPlayerCount;

// The tracked player's ground speed in units per second.
extern std::atomic<float> spectatedSpeed;

}  // namespace vexo
