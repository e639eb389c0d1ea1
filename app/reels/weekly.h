// The weekly movie: the week's best reels joined into one film of at most
// 60 s, "Лучшее за неделю · <date>.mp4" beside them.
#pragma once

#include <chrono>

#include "app/base/failure.h"
#include "app/reels/reels.h"

namespace orvane {

// The weekly run for the week that ends at `now`.
status weeklyMovie(batch& run, std::chrono::system_clock::time_point now,
                   const progressFn& progress);

}  // namespace orvane
