// Takes and highlights made by hand for the video tests and the bench.
#pragma once

#include <string>
#include <vector>

#include "app/match/highlights.h"

namespace videotest {

// A take of `file` starting at tick `start`, `seconds` long, with kills at
// the given ticks (round 12, by Partridge, headshots on Vox).
inline orvane::clip take(const std::string& file, int start, const std::vector<int>& kills,
                         double seconds, double rate = 64) {
  orvane::clip c;
  c.file = file;
  c.start = orvane::DemoTick{start};
  c.from = start / rate;
  c.to = c.from + seconds;
  c.end = orvane::DemoTick{start + int(seconds * rate)};
  c.round = 12;
  c.player = "Partridge";
  for (int t : kills) {
    orvane::kill k;
    k.tick = orvane::DemoTick{t};
    k.victim = "Vox";
    k.headshot = true;
    c.kills.push_back(k);
  }
  return c;
}

// The highlight a reel of `parts` shows: the first part with every kill.
inline orvane::orvane overlayOf(const std::vector<orvane::clip>& parts) {
  orvane::orvane o;
  static_cast<orvane::clip&>(o) = parts.front();
  o.title = "Triple";
  for (std::size_t i = 1; i < parts.size(); ++i)
    o.kills.insert(o.kills.end(), parts[i].kills.begin(), parts[i].kills.end());
  return o;
}

}  // namespace videotest
