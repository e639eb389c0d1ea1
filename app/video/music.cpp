// The beat synthesiser: voices, bars, echo, ducking and mastering.
//
// [SECTION] Voices
// [SECTION] Bars
// [SECTION] Mastering and file
// [SECTION] The piece
#include "app/video/music.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

#include "app/base/files.h"

namespace orvane {

namespace {
constexpr double tau = 2 * std::numbers::pi;

// Entries are semitones above the root; the callers add two or three octaves (24 or 36) on top.
constexpr int melodyPatterns[4][8] = {{7, 7, 8, 3, 0, 3, 7, 12},
                                      {12, 7, 12, 8, 7, 3, 0, 1},
                                      {0, 7, 3, 7, 1, 8, 7, 3},
                                      {3, 0, 3, 7, 8, 12, 7, 0}};
constexpr int bassProgressions[3][4] = {{0, -4, -5, -2}, {0, 0, -4, 1}, {0, -2, -4, -5}};
// Steps within a bar of sixteen at which the eight bells sound: the first row in even bars, the
// second in odd ones.
constexpr int bellRhythms[2][8] = {{0, 3, 4, 6, 8, 11, 12, 14}, {0, 2, 3, 6, 8, 10, 12, 15}};
constexpr int introChord[4] = {0, 7, 15, 19};
constexpr int barChord[3] = {0, 7, 12};
struct tap {
  std::int64_t delay;
  double gain;
};
// Delays count samples. The gains add up to 0.65, so echoes that feed on each other die away.
constexpr tap echoTaps[4] = {{1361, 0.14}, {2497, 0.12}, {4253, 0.11}, {14400, 0.28}};

double note(double root, double semitones) { return root * std::exp2(semitones / 12); }
}  // namespace

std::int64_t beatSample(double t) { return std::llround(beatRate * t); }

// The draws come from the shared generator in this fixed order; changing it gives the same seed a
// different piece. The root is 41.2 Hz raised by 0 to 4 semitones, at most about 51.9 Hz.
beatLook drawLook(beatRandom& r) {
  beatLook l;
  l.root = 41.20344 * std::exp2(r.below(5) / 12.0);
  l.groove = r.below(2);
  l.melody = r.below(4);
  l.progression = r.below(3);
  return l;
}

//-----------------------------------------------------------------------------
// [SECTION] Voices
//-----------------------------------------------------------------------------

void beatBus::mix(const voice& v, double start, double length, double pan) {
  const std::int64_t s0 = beatSample(start), m = beatSample(length);
  const std::int64_t end = std::min(s0 + m, size());
  // A voice that starts before sample 0 loses its beginning rather than moving: t still counts
  // from s0. Samples are asked for in order, once each, which the voices with filter state rely
  // on.
  for (std::int64_t i = std::max<std::int64_t>(0, s0); i < end; ++i) {
    double x = v(double(i - s0) / beatRate);
    left[std::size_t(i)] += (1 - pan) * x;
    right[std::size_t(i)] += (1 + pan) * x;
  }
}

void beatBus::pad(double start, double f, double length) {
  for (double d : {-0.77, 0.77}) {
    mix(
        [=](double t) {
          double p = (1 + 0.006 * d) * tau * f * t + 0.09 * std::sin(24 * t);
          // Full after 1/16 s apart from the steady decay; the last 0.25 s runs down to zero
          // exactly where the voice ends.
          double env = std::min({1.0, 16 * t, 4 * (0.22 + length - t)}) * std::exp(-0.85 * t);
          return env * 0.041 * (std::sin(p) + 0.42 * std::sin(2 * p) + 0.17 * std::sin(3 * p));
        },
        start, length + 0.22, d);
  }
}

void beatBus::bell(double start, double f, double level, double pan) {
  mix(
      [=](double t) {
        double a = 0.71 * (1 - std::exp(-420 * t)) + tau * f * t;
        // The multiples 1.493, 4.479 and 6.41 are not whole, which gives the metallic ring. The
        // upper ones fade faster, so a bright strike leaves a purer tone.
        double body = std::tanh(0.95 * std::exp(-12 * t) *
                                    (std::sin(3 * a) + 0.6 * std::sin(4.479 * a) +
                                     0.45 * std::sin(5 * a)) +
                                1.9 * (std::sin(a) + 0.72 * std::sin(1.493 * a)));
        return std::min(1.0, 1500 * t) * level * std::exp(-10 * t) *
               (0.28 * std::exp(-34 * t) * std::sin(6.41 * a) + body);
      },
      start, 0.48, pan);
}

void beatBus::bass(double start, double f, bool glide, double length) {
  mix(
      [=](double t) {
        double c = tau * f * t;
        if (glide) {
          double g = std::max(0.0, t - length + 0.12);
          // The added phase grows with the square of g, so the pitch climbs evenly to 1.96 times
          // f, nearly an octave, over the last 0.12 s.
          c += 4 * tau * f * g * g;
        }
        return (0.153 * std::sin(c) + 0.079 * std::sin(2 * c) + 0.05 * std::sin(4 * c) +
                0.206 * std::tanh(3.2 * std::sin(c) + 1.33 * std::sin(2 * c) +
                                  0.59 * std::sin(3 * c))) *
               std::min({1.0, 150 * t, 45 * (length - t)});
      },
      start, length, 0);
}

void beatBus::snare(double start, double gain) {
  mix(
      [=](double t) {
        return 0.38 * gain * std::sin(tau * (183 * t + 0.34 * (1 - std::exp(-260 * t)))) *
               std::exp(-39 * t);
      },
      start, 0.3, 0);
  for (double pan : {-0.52, 0.52}) {
    double y1 = 0, y2 = 0;
    mix(
        [=, this](double t) mutable {
          double w = 2 * noise_->uniform() - 1;
          // y1 - y2, a fast low-pass minus a slow one, keeps a middle band of the noise.
          y1 += 0.64 * (w - y1);
          y2 += 0.12 * (y1 - y2);
          double env = std::exp(-16 * t);
          // Three quick bursts 11 ms apart in the first 33 ms sound like a clap before the tail.
          if (t < 0.033) env += 0.77 * std::exp(-215 * std::fmod(t, 0.011));
          return env * (y1 - y2) * 0.36 * gain;
        },
        start + 0.002 * pan, 0.37, pan);
  }
}

void beatBus::hat(double start, double gain, double decay, double pan) {
  double y = 0;
  mix(
      [=, this](double t) mutable {
        double w = 2 * noise_->uniform() - 1 + 0.3 * std::sin(41100 * t) * std::sin(13200 * t);
        y += 0.58 * (w - y);
        // Subtracting the low-pass y leaves the high part of the noise.
        return (w - y) * gain * std::exp(-decay * t);
      },
      start, 0.44, pan);
}

void beatBus::impact(double hit, bool big) {
  const double S = big ? 0.57 : 0.3, G = big ? 0.24 : 0.18;
  for (double pan : {-0.8, 0.8}) {
    double y1 = 0, y2 = 0;
    mix(
        [=, this](double t) mutable {
          // The noise swells up to S and dies after it, and the voice starts at hit - S, so the
          // peak lands on the kill. The same curve opens the filter, making the peak brighter too.
          double e = std::exp(-6 * std::fabs(t - S));
          double w = 2 * noise_->uniform() - 1;
          y1 += (0.025 + 0.66 * e) * (w - y1);
          y2 += 0.06 * (y1 - y2);
          return G * e * (y1 - y2);
        },
        hit - S, S + 1, pan);
  }
  mix(
      [=](double t) {
        return 1.1 * G * std::sin(tau * (29 * t + 12 * (1 - std::exp(-3 * t)))) *
               std::exp(-3.3 * t);
      },
      hit, 1.5, 0);
}

void beatBus::kick(double start) {
  mix(
      [this](double t) {
        double e = std::exp(-62 * t);
        // The pitch starts near 588 Hz (49 + 1.9 * 62 + 0.61 * 690) and drops to 49 Hz within a
        // fraction of the voice.
        double body = std::tanh(
            1.75 * std::sin(tau * (1.9 * (1 - e) + 49 * t + 0.61 * (1 - std::exp(-690 * t)))));
        double n = noise_->uniform();
        return (0.97 * std::exp(-17 * t) * body + 0.79 * std::exp(-740 * t) * (n - 0.5)) *
               std::min(1.0, 3200 * t);
      },
      start, 0.27, 0);
}

void beatBus::drop(double start, double root) {
  mix(
      [=](double t) {
        // The pitch starts at 8.8 times the root, about 363 Hz for a root of 41.2, and falls away
        // exponentially.
        double q = tau * 8 * root * 1.1 * (1 - std::exp(-t));
        return 0.14 * std::exp(-3.8 * t) * std::tanh(std::sin(q) + std::sin(1.49 * q));
      },
      start, 1.8, 0);
}

void beatBus::echo() {
  const std::int64_t n = size();
  // Works in place, so a sample that already holds echoes is echoed again. Each tap crosses sides,
  // left from right and right from left, which makes the repeats bounce.
  for (std::int64_t i = 0; i < n; ++i)
    for (const tap& p : echoTaps) {
      if (i < p.delay) continue;
      left[std::size_t(i)] += p.gain * right[std::size_t(i - p.delay)];
      right[std::size_t(i)] += p.gain * left[std::size_t(i - p.delay)];
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Bars
//-----------------------------------------------------------------------------

beatPiece::beatPiece(std::int64_t seed, double duration, double beat)
    : random(std::uint64_t(seed)),
      music(beatSample(duration), random),
      drums(beatSample(duration), random),
      beat(beat) {}

void beatPiece::bars(double first, double last, const std::function<beatLook(int)>& look) {
  const double g = beat / pulseBeat;
  // A bar starts only with more than 0.04 s left before last; the voices inside are shortened or
  // skipped as they near it.
  for (int K = 0; first + bar() * K < last - 0.04; ++K) {
    const double d = first + bar() * K;
    const beatLook l = look(K);
    const int* melody = melodyPatterns[l.melody];
    const int S = bassProgressions[l.progression][K % 4];
    const bool odd = K % 2 == 1;
    for (int c : barChord) music.pad(d, note(l.root, S + c + 24), std::min(bar() - 0.02 * g, last - d));

    const int* row = bellRhythms[odd ? 1 : 0];
    for (int j = 0; j < 8; ++j) {
      const double m = d + step() * row[j];
      // Even bars leave out the seventh bell. Odd bars play the first four melody notes again
      // backwards, j = 4 taking melody[3] and j = 7 melody[0].
      if (m > last - 0.11 || (!odd && j == 6)) continue;
      const int p = odd && j >= 4 ? melody[7 - j] : melody[j];
      music.bell(m, note(l.root, p + 36), 0.16 + 0.06 * random.uniform(), 0.15 * std::sin(j));
      if (j == 0 || row[j] == 6 || (odd && j == 6))
        music.bell(m + 0.016, note(l.root, p + 24), 0.1, -0.18);
    }

    for (int k = 0; k < 16; ++k) {
      const double t = d + step() * k;
      if (t > last - 0.055) break;
      // Groove 0 kicks on steps 0, 6, 8 and 11, groove 1 on every fourth step; odd bars add step
      // 14.
      const bool kick = k % 8 == 0 || (l.groove == 0 && (k == 6 || k == 11)) ||
                        (l.groove == 1 && k % 8 == 4) || (odd && k == 14);
      // Kicks are only noted here; kickAll plays them later, when the music to be ducked is
      // complete.
      if (kick) kicks.insert(beatSample(t));
      if ((l.groove == 0 && k == 8) || (l.groove == 1 && (k == 4 || k == 12))) drums.snare(t, 1);
      if (k % 4 == 2) {
        drums.hat(t + 0.005, 0.17, 15, 0.16);
      } else if (k % 4 == 0) {
        drums.hat(t, 0.105, 68, -0.3);
      } else if (random.uniform() < 0.32) {
        drums.hat(t, 0.105, 68, -0.3);
      }
      if (k == 15 && odd)
        for (int l3 = 0; l3 < 3; ++l3) drums.hat(t + l3 * step() / 3, 0.12, 85, 0.3);
    }
  }
}

void beatPiece::bassLine(double first, double last, const std::function<beatLook(int)>& look) {
  const double g = beat / pulseBeat;
  for (int K = 0; first + bar() * K < last - 0.04; ++K) {
    const double b = first + bar() * K;
    const beatLook l = look(K);
    const double F = note(l.root, bassProgressions[l.progression][K % 4]);
    const double r = last - b;
    // Even bars with room play the root and then its fifth (1.498 is seven semitones up);
    // requiring 1.28 g leaves the second note at least 0.08 g.
    if (K % 2 == 0 && r > 1.28 * g) {
      music.bass(b, F, false, 1.2 * g);
      music.bass(b + 1.2 * g, 1.498 * F, false, std::min(0.4 * g, r - 1.2 * g));
    } else {
      music.bass(b, F, true, std::min(bar(), r));
    }
  }
}

void beatPiece::kickAll() {
  const std::int64_t n = music.size();
  for (std::int64_t i : kicks) {
    drums.kick(double(i) / beatRate);
    const std::int64_t lo = std::max<std::int64_t>(0, i - 1200), hi = std::min(n, i + 7680);
    for (std::int64_t j = lo; j < hi; ++j) {
      // Dips only the music: from 1 down to 0.25 over the 1200 samples before the kick, held for
      // 960, then back to 1 at 7680. Kicks close together multiply their dips.
      double f = 0.25 + 0.75 * std::min(1.0, std::max(double(i - j) / 1200,
                                                       double(j - i - 960) / 6720));
      music.left[std::size_t(j)] *= f;
      music.right[std::size_t(j)] *= f;
    }
  }
}

status beatPiece::write(const std::string& path) {
  // Comes after all voices because it scales the music written so far; a second call would dip it
  // again.
  kickAll();
  return music.writeWAV(path, drums);
}

//-----------------------------------------------------------------------------
// [SECTION] Mastering and file
//-----------------------------------------------------------------------------

namespace {

void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

}  // namespace

status beatBus::writeWAV(const std::string& path, beatBus& drums) {
  const std::int64_t n = size();
  // The fade-out takes 14400 samples, or a fifth of the piece when it has fewer than 72000.
  const double fade = std::min(14400.0, n / 5.0);
  double sum = 0;
  std::vector<double>* ch[2] = {&left, &right};
  std::vector<double>* dr[2] = {&drums.left, &drums.right};
  for (int c = 0; c < 2; ++c) {
    double z = 0;
    std::vector<double>& out = *ch[c];
    const std::vector<double>& d = *dr[c];
    for (std::int64_t i = 0; i < n; ++i) {
      double g = std::min(1.0, double(n - i) / fade);
      double v = (out[std::size_t(i)] + d[std::size_t(i)]) * g;
      // z follows the slow drift of the signal; taking it off removes a constant offset, which
      // would waste headroom.
      z += 0.0022 * (v - z);
      out[std::size_t(i)] = v - z;
      sum += (v - z) * (v - z);
    }
  }
  // The drums are in the mix now.
  std::vector<double>().swap(drums.left);
  std::vector<double>().swap(drums.right);

  double peak = 0;  // a silent piece stays silent: no gain from a zero RMS
  if (n > 0 && sum > 0 && std::isfinite(sum)) {
    // Brings the RMS over both channels to 0.2; tanh then rounds off the peaks, so the final peak
    // is measured after it.
    const double gain = 0.2 / std::sqrt(sum / (2.0 * n));
    for (auto* c : ch)
      for (double& s : *c) {
        s = std::tanh(gain * s);
        peak = std::max(peak, std::fabs(s));
      }
    if (!std::isfinite(peak)) peak = 0;
  }

  const std::uint64_t dataSize = std::uint64_t(n) * 4;
  // The RIFF size field has 32 bits and counts 36 header bytes besides the samples.
  if (dataSize > 0xffffffffu - 36) return failure("invalid music duration");
  auto file = openForWriting(path, 0644);
  if (!file) return file.error();
  unsigned char head[44];
  std::memcpy(head, "RIFF", 4);
  put32(head + 4, std::uint32_t(36 + dataSize));
  std::memcpy(head + 8, "WAVEfmt ", 8);
  put32(head + 16, 16);
  put16(head + 20, 1);
  put16(head + 22, 2);
  put32(head + 24, beatRate);
  put32(head + 28, beatRate * 4);
  put16(head + 32, 4);
  put16(head + 34, 16);
  std::memcpy(head + 36, "data", 4);
  put32(head + 40, std::uint32_t(dataSize));
  status err = file->writeAll(head, sizeof head);
  std::vector<unsigned char> block;
  const std::int64_t chunk = 1 << 16;
  for (std::int64_t i = 0; i < n && !err; i += chunk) {
    const std::int64_t m = std::min(chunk, n - i);
    block.resize(std::size_t(m) * 4);
    for (std::int64_t k = 0; k < m; ++k)
      for (int c = 0; c < 2; ++c) {
        // The loudest sample becomes 29204, about 1 dB below full scale.
        double v = peak > 0 ? std::round((*ch[c])[std::size_t(i + k)] * 29204 / peak) : 0;
        v = std::clamp(v, -32768.0, 32767.0);
        put16(block.data() + k * 4 + c * 2, unsigned(std::int16_t(v)) & 0xffff);
      }
    err = file->writeAll(block.data(), block.size());
  }
  status closed = file->close();
  return err ? err : closed;
}

//-----------------------------------------------------------------------------
// [SECTION] The piece
//-----------------------------------------------------------------------------

status writeBeat(const std::string& path, const std::vector<double>& hits, std::int64_t seed,
                 double duration) {
  // NaN fails the comparisons and is refused by the negation; the lower bound asks for at least
  // one sample period.
  if (!(duration >= 1.0 / beatRate && duration <= 600)) return failure("invalid music duration");
  beatPiece p(seed, duration);
  // Drawn before the voices use the generator for noise, so the kills cannot change a seed's look.
  const beatLook look = drawLook(p.random);
  auto same = [&](int) { return look; };
  const double first = hits.empty() ? 2.4 : hits.front();
  const double last = hits.empty() ? duration : hits.back();

  // Every kill: a kick and an impact; after a pause, three hats lead in.
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const double h = hits[k];
    p.kicks.insert(beatSample(h));
    p.drums.impact(h, h == last);
    // The hats fall 0.2, 0.133 and 0.067 s before the kill, growing louder and moving from left to
    // right.
    if (k > 0 && h - hits[k - 1] > 0.8)
      for (int j = 0; j < 3; ++j)
        p.drums.hat(h - (3 - j) / 15.0, 0.12 + 0.035 * j, 62, 0.45 * j - 0.5);
  }

  // The intro up to the first kill: a chord, a bell melody, a snare roll.
  for (int i = 0; i < 4; ++i) p.music.pad(0.03 * i, note(look.root, introChord[i] + 12), first);
  for (int s = 0; 0.2 * s < first - 0.1; ++s) {
    const double e = 0.2 * s;
    if (s % 4 != 3)
      p.music.bell(e, note(look.root, melodyPatterns[look.melody][s % 8] + 24), 0.11,
                   0.26 * std::sin(s));
    // The snare roll grows from about 0.15 to 0.33 as the kill nears.
    if (e >= first - 0.8) {
      p.drums.snare(e, 0.36 - 0.26 * (first - e));
      p.drums.hat(e + 0.1, 0.13, 61, -0.2);
    }
  }

  p.bars(first, last, same);
  // The echo runs before the bass line and the closing drop are added, which keeps the low end
  // clear of repeats.
  p.music.echo();
  p.bassLine(first, last, same);
  if (duration > last) {
    p.music.bass(last, look.root, false, std::min(0.82, duration - last));
    p.music.drop(last, look.root);
    p.drums.snare(last, 0.88);
  }
  return p.write(path);
}

}  // namespace orvane
