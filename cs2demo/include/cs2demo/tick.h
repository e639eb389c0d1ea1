// cs2demo — the two tick numbers of a demo, apart so that the type system
// keeps them apart. Header only and free of the reader, so that code which
// stores or shows ticks (the match model, clip bounds, playback plans) can
// use them without reading demos.
#pragma once

#include <compare>
#include <cstdint>

namespace cs2demo {

// The demo's own frame tick, counted from the start of the recording (-1
// before the game starts). Every tick the application shows, stores or
// seeks to ("demo_gototick") is a DemoTick.
struct DemoTick {
  int32_t value = 0;
  friend constexpr auto operator<=>(DemoTick, DemoTick) = default;
};

// The server's tick as carried by net_Tick: DemoTick + the header's
// server_start_tick. For diagnostics; never mixed with DemoTick.
struct GameTick {
  int32_t value = 0;
  friend constexpr auto operator<=>(GameTick, GameTick) = default;
};

}  // namespace cs2demo
