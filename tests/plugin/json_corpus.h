// JSON texts for the JSON tests, the fuzz target's seeds and the benchmark:
// the side files of a demo as their writers make them (a timeline of a
// whole match, a cameras file), link messages, random documents of every
// kind, number texts chosen to be hard to round, and broken copies of all
// of these. Text only (no JSON library), the same on every platform for a
// given seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jsoncorpus {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // 0 <= n < bound (bound > 0).
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  int Between(int low, int high) { return low + int(Below(uint64_t(high - low + 1))); }
  bool Chance(int percent) { return Below(100) < uint64_t(percent); }

 private:
  uint64_t state_;
};

// The timeline file of a demo (<demo>.timeline.json) for a match of
// `rounds` rounds: rounds with both teams, about seven kills a round, bomb
// plants, defuses and explosions, highlights and lowlights, indented by two
// spaces like the file's writer does.
std::string TimelineText(int rounds, uint64_t seed);

// The cameras file of a demo (<demo>.cameras.json) with `count` cameras.
std::string CamerasText(int count, uint64_t seed);

// A "playdemo" message of the desktop application, as sent over the link
// (compact, ending in a newline).
std::string LinkMessage(uint64_t seed);

// A random valid JSON text: every kind of value, nesting up to `depth`,
// strings with escapes, multi-byte UTF-8 and long plain runs, numbers of
// every form, white space of every kind between tokens.
std::string RandomDocument(Random& random, int depth);

// A random valid JSON number text: integers near the 64-bit limits, short
// and long decimals, exponents across the whole range and beyond it (zeros
// and overflows), and values next to or exactly halfway between two doubles
// written out to hundreds of digits.
std::string NumberText(Random& random);

// `text` with one to three random changes: a byte replaced, inserted or
// removed, or the text cut short.
std::string Damage(const std::string& text, Random& random);

// Invalid or unusual texts worth checking one by one: the edge cases of the
// number and string grammar, byte-order marks, zero bytes, broken UTF-8,
// cut texts.
std::vector<std::string> TrickyTexts();

}  // namespace jsoncorpus
