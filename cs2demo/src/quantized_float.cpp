/*
 * Turns a bit count, flags and a range into a scale, then reads values from the bit stream with
 * it. The constructor does the work once: it settles which flags apply, narrows or widens the
 * range, may raise the bit count, and derives the two multipliers. decode() and skip() then only
 * read that state, and they must consume the same bits for a value or later reads go out of step.
 */
#include "quantized_float.h"

#include <cmath>

namespace cs2demo::detail {

namespace {
constexpr uint32_t qf_round_down = 1u << 0;
constexpr uint32_t qf_round_up = 1u << 1;
constexpr uint32_t qf_encode_zero = 1u << 2;
constexpr uint32_t qf_encode_integers = 1u << 3;
}  // namespace

QuantizedFloat::QuantizedFloat(int bitCount, int flags, float low, float high) {
  // Outside 1 to 31 bits the value travels as a plain 32-bit float, and flags and range are
  // ignored.
  if (bitCount <= 0 || bitCount >= 32) {
    noScale_ = true;
    bits_ = 32;
    return;
  }
  noScale_ = false;
  bits_ = static_cast<unsigned>(bitCount);
  low_ = low;
  high_ = high;
  flags_ = static_cast<uint32_t>(flags);

  // Drop flags that cannot apply to this range.
  if (flags_ != 0) {
    if ((low_ == 0.0f && (flags_ & qf_round_down)) || (high_ == 0.0f && (flags_ & qf_round_up)))
      flags_ &= ~qf_encode_zero;
    // Zero at the low end is the same value as the low end, so the zero flag becomes the
    // round-down flag.
    if (low_ == 0.0f && (flags_ & qf_encode_zero)) {
      flags_ |= qf_round_down;
      flags_ &= ~qf_encode_zero;
    }
    if (high_ == 0.0f && (flags_ & qf_encode_zero)) {
      flags_ |= qf_round_up;
      flags_ &= ~qf_encode_zero;
    }
    if (low_ > 0.0f || high_ < 0.0f) flags_ &= ~qf_encode_zero;
    if (flags_ & qf_encode_integers) flags_ &= ~(qf_round_up | qf_round_down | qf_encode_zero);
    if ((flags_ & (qf_round_down | qf_round_up)) == (qf_round_down | qf_round_up))
      failCorrupt("quantized float rounds both up and down");
  }
  // Negated so that NaN bounds get here too; a finite empty or reversed range is let through.
  if (!(high_ > low_) && !(flags_ & qf_encode_integers)) {
    if (!(std::isfinite(low_) && std::isfinite(high_)))
      failCorrupt("quantized float with a non-finite range");
  }

  uint64_t steps = uint64_t{1} << bits_;
  if (flags_ & qf_round_down) {
    float offset = (high_ - low_) / static_cast<float>(steps);
    high_ -= offset;
  } else if (flags_ & qf_round_up) {
    float offset = (high_ - low_) / static_cast<float>(steps);
    low_ += offset;
  }
  // Widens the range to a power of two and takes enough bits for a step below 1. With 8 bits and 0
  // to 1000, range2 is 1024 and bits_ grows to 11, so offset is 0.5 and high_ becomes 1023.5.
  if (flags_ & qf_encode_integers) {
    float delta = high_ - low_;
    if (delta < 1.0f) delta = 1.0f;
    double log2 = std::ceil(std::log2(static_cast<double>(delta)));
    if (!(log2 >= 0 && log2 < 31)) failCorrupt("quantized float range too wide");
    uint64_t range2 = uint64_t{1} << static_cast<unsigned>(log2);
    unsigned bc = bits_;
    while ((uint64_t{1} << bc) <= range2) ++bc;
    if (bc > 31) failCorrupt("quantized float needs too many bits");
    if (bc > bits_) {
      bits_ = bc;
      steps = uint64_t{1} << bits_;
    }
    float offset = static_cast<float>(range2) / static_cast<float>(steps);
    high_ = low_ + static_cast<float>(range2) - offset;
  }

  // Multipliers.
  uint32_t highInt = bits_ == 32 ? 0xFFFFFFFEu : static_cast<uint32_t>((uint64_t{1} << bits_) - 1);
  float range = high_ - low_;
  float highMul =
      std::fabs(range) <= 0.0f ? static_cast<float>(highInt) : static_cast<float>(highInt) / range;
  // Float rounding can lift the product above highInt, giving a code that no longer fits in bits_;
  // the loop tries smaller multipliers until one fits.
  if (highMul * range > static_cast<float>(highInt) ||
      static_cast<double>(highMul * range) > static_cast<double>(highInt)) {
    for (float mult : {0.9999f, 0.99f, 0.9f, 0.8f, 0.7f}) {
      highMul = static_cast<float>(highInt) / range * mult;
      if (highMul * range > static_cast<float>(highInt) ||
          static_cast<double>(highMul * range) > static_cast<double>(highInt))
        continue;
      break;
    }
  }
  highLowMul_ = highMul;
  decMul_ = 1.0f / static_cast<float>(highInt);

  // Flags whose special value is hit exactly anyway need no extra bit.
  if ((flags_ & qf_round_down) && quantize(low_) == low_) flags_ &= ~qf_round_down;
  // quantize() uses both multipliers, so these tests must follow their assignment. Clearing a flag
  // leaves the shifted range as it is.
  if ((flags_ & qf_round_up) && quantize(high_) == high_) flags_ &= ~qf_round_up;
  if ((flags_ & qf_encode_zero) && quantize(0.0f) == 0.0f) flags_ &= ~qf_encode_zero;
}

float QuantizedFloat::quantize(float v) const {
  if (v < low_) return low_;
  if (v > high_) return high_;
  float scaled = (v - low_) * highLowMul_;
  // Converting a negative, NaN or too large float to an integer is undefined, hence the clamps.
  uint32_t i = !(scaled > 0)             ? 0
               : scaled >= 4294967295.0f ? 0xFFFFFFFFu
                                         : static_cast<uint32_t>(scaled);
  return low_ + (high_ - low_) * (static_cast<float>(i) * decMul_);
}

// Each flag still set costs one bit, in the order low, high, zero; a 1 ends the value there.
float QuantizedFloat::decode(BitReader& r) const {
  if (noScale_) return r.readFloat32();
  if ((flags_ & qf_round_down) && r.readBool()) return low_;
  if ((flags_ & qf_round_up) && r.readBool()) return high_;
  if ((flags_ & qf_encode_zero) && r.readBool()) return 0.0f;
  return low_ + (high_ - low_) * static_cast<float>(r.readBits(bits_)) * decMul_;
}

void QuantizedFloat::skip(BitReader& r) const {
  if (noScale_) return r.skipBits(32);
  if ((flags_ & qf_round_down) && r.readBool()) return;
  if ((flags_ & qf_round_up) && r.readBool()) return;
  if ((flags_ & qf_encode_zero) && r.readBool()) return;
  r.skipBits(bits_);
}

}  // namespace cs2demo::detail
