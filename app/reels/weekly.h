// The weekly movie: the week's best reels, found in the player's output
// folder from the statistics, joined whole into one film of at most 60 s,
// "Лучшее за неделю · <date>.mp4" beside them, with the best reel last.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/reels/reels.h"
#include "app/video/montage.h"

namespace orvane {

// The weekly run for the week that ends at `now`.
status weeklyMovie(batch& run, std::chrono::system_clock::time_point now,
                   const progressFn& progress);

// The reels of the week's highlights (the seven days up to `now`, both
// ends included), best first, each round of each demo once; a plain reel is
// taken before its re-cuts.
result<std::vector<std::string>> weeklySources(const batch& run,
                                               std::chrono::system_clock::time_point now);

// The cut list of `files` (best first): at most 6 whole reels and 3600
// frames, one reel per map first, then the rest in order; the best plays
// last. Reels whose duration cannot be had, shorter than 1 s or too long for
// what is left, are left out.
using durationFn = std::function<result<double>(const std::string& file)>;
timeline planWeek(const mix& look, const std::vector<std::string>& files, const durationFn& duration);
// planWeek with the reels' durations from ffprobe.
timeline weeklyCuts(const mix& look, const std::vector<std::string>& files);

// Renders the movie of `t` in `look`'s music and hard-links it to `dest`
// (which must not exist); the work folder ".weekly-*" beside dest goes on
// every way out. Failures: "монтаж недели: <failure> · <ffmpeg output>",
// verifyReel's, the link's.
status renderWeek(const mix& look, const std::string& dest, std::int64_t seed, double volume,
                  const timeline& t);

}  // namespace orvane
