// What the network-message hooks publish for the overlay.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexo {

// The held-buttons mask of the spectated player (bit 0 attack, 1 jump,
// 2 duck, 3 forward, 4 back, 5 use, 9 left, 10 right, 11 attack 2,
// 13 reload, 16 walk, 35 inspect).
extern std::atomic<uint64_t> spectatedButtons;

}  // namespace vexo
