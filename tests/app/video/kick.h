// Finding the synthesiser's kick in decoded sound.
#pragma once

#include <cmath>
#include <vector>

#include "app/video/music.h"

namespace videotest {

// The lag (in samples) within ±`reach` of `at` where the sound best matches
// the kick's waveform.
inline long kickLag(const std::vector<float>& s, long at, long reach) {
  orvane::beatRandom noise(1);
  orvane::beatBus bus(orvane::beatSample(0.1), noise);
  bus.kick(0);
  std::vector<double> k(bus.left.begin(), bus.left.end());
  long best = 0;
  double bestScore = -1e300;
  for (long lag = -reach; lag <= reach; ++lag) {
    double dot = 0, energy = 1e-12;
    for (std::size_t i = 0; i < k.size(); ++i) {
      long j = at + lag + long(i);
      if (j < 0 || j >= long(s.size())) continue;
      dot += k[i] * s[std::size_t(j)];
      energy += double(s[std::size_t(j)]) * s[std::size_t(j)];
    }
    const double score = dot / std::sqrt(energy);
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

}  // namespace videotest
