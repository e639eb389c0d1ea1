// Quantized floats of the send tables: a value in [low, high] sent in a
// given number of bits, with optional flag bits for values that must come
// out exact (the low end, the high end, zero).
#pragma once

#include <cstdint>

#include "bits.h"

namespace cs2demo::detail {

class QuantizedFloat {
 public:
  QuantizedFloat() = default;
  // Throws Failure for a combination of flags and range that cannot be sent.
  QuantizedFloat(int bitCount, int flags, float low, float high);
  float decode(BitReader& r) const;
  void skip(BitReader& r) const;  // walks over a value
  unsigned bits() const { return bits_; }
  // Bits of every value when no flag can end it early, else -1.
  int fixedBits() const {
    constexpr uint32_t early = 7;  // round down, round up, encode zero
    return noScale_ ? 32 : flags_ & early ? -1 : static_cast<int>(bits_);
  }
  bool noScale() const { return noScale_; }

 private:
  float quantize(float v) const;
  bool noScale_ = true;
  unsigned bits_ = 32;
  uint32_t flags_ = 0;
  float low_ = 0, high_ = 1, highLowMul_ = 0, decMul_ = 0;
};

}  // namespace cs2demo::detail
