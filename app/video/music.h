// The beat synthesiser: the soundtrack "pulse", made for one reel from its
// kill times, so that every kill lands on an impact and a kick and the piece
// ends with a drop on the last kill. The built-in songs (tools/songs) are
// made from the same voices, bars and mastering on a grid of their own.
//
// Everything is computed in memory as double-precision stereo at 48000
// frames a second and written once as a 16-bit PCM WAV file. The same
// inputs always give the same bytes: the one generator is a seeded
// std::mt19937_64 mapped to [0, 1) by our own code, drawn in a fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/base/failure.h"

namespace orvane {

constexpr int beatRate = 48000;
// The grid of "pulse": one beat is 0.4 s (150 beats a minute).
constexpr double pulseBeat = 0.4;

// Seconds to a frame index, halves away from zero.
std::int64_t beatSample(double t);

// The piece's generator: uniform numbers in [0, 1) and whole numbers below n.
class beatRandom {
 public:
  explicit beatRandom(std::uint64_t seed) : rng_(seed) {}
  double uniform() { return double(rng_() >> 11) * 0x1.0p-53; }
  int below(int n) { return int(uniform() * n); }

 private:
  std::mt19937_64 rng_;
};

// A list of stereo frames, with the voices that add notes to it. A voice
// is a function of the time since its note began; one made per note, so
// filter state starts fresh with every note.
class beatBus {
 public:
  using voice = std::function<double(double t)>;
  beatBus(std::int64_t frames, beatRandom& noise)
      : left(std::size_t(frames), 0.0), right(std::size_t(frames), 0.0), noise_(&noise) {}

  std::int64_t size() const { return std::int64_t(left.size()); }
  // Adds a note from `start` for `length` seconds; frames before 0 and past
  // the end are left out. `pan` -1 is left, +1 right.
  void mix(const voice& v, double start, double length, double pan);

  void pad(double start, double f, double length);
  void bell(double start, double f, double level, double pan);
  void bass(double start, double f, bool glide, double length);
  void snare(double start, double gain);
  void hat(double start, double gain, double decay, double pan);
  void impact(double hit, bool big);
  void kick(double start);
  void drop(double start, double root);
  // Four cross-feeding taps, each reading frames already echoed.
  void echo();
  // Masters this bus plus `drums` to an RMS of 0.2, soft-clips, scales the
  // loudest sample to 29204 and writes a 16-bit stereo WAV (mode 0644,
  // replacing a file of that name). A piece that is all silence is written
  // as zeros.
  status writeWAV(const std::string& path, beatBus& drums);

  std::vector<double> left, right;

 private:
  beatRandom* noise_;
};

// What a bar plays: the root in Hz, the groove (0 or 1), the melody (a row
// of 4) and the bass progression (a row of 3).
struct beatLook {
  double root = 41.20344;
  int groove = 0;
  int melody = 0;
  int progression = 0;
};
// Draws a look from the generator, in the order root, groove, melody,
// progression.
beatLook drawLook(beatRandom& r);

// A piece being made: the generator, the music bus (pads, bells, bass,
// drop), the drum bus (impacts, snares, hats, kicks) and the kick set.
// `beat` is the grid: a step is a quarter beat, a bar 16 steps.
struct beatPiece {
  beatPiece(std::int64_t seed, double duration, double beat = pulseBeat);
  beatRandom random;
  beatBus music, drums;
  std::set<std::int64_t> kicks{0};
  double beat;

  double step() const { return beat / 4; }
  double bar() const { return 4 * beat; }
  // The bars from `first` while they start before `last`: pads, bells and
  // drums, bar K played with look(K).
  void bars(double first, double last, const std::function<beatLook(int)>& look);
  // The bass line of the same bars.
  void bassLine(double first, double last, const std::function<beatLook(int)>& look);
  // Every kick of the kick set on the drum bus, the music ducked under it.
  void kickAll();
  // kickAll, then the master into `path`.
  status write(const std::string& path);
};

// The soundtrack "pulse" of a reel: kills at `hits` (output seconds), the
// generator seeded with `seed`, `duration` seconds long (1/48000 to 600,
// else "invalid music duration").
status writeBeat(const std::string& path, const std::vector<double>& hits, std::int64_t seed,
                 double duration);

}  // namespace orvane
