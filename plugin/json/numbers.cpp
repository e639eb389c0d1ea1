// Number conversion (see numbers.h).
//
// Sections:
//   [integers]   overflow-tested decimal integers
//   [eisel]      Clinger's fast path and the Eisel-Lemire algorithm
//   [slow]       the exact comparison with the halfway point
//   [text]       ParseFloatFast and the grammar scanner
#include "json/numbers.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vexo::json_fast {

// 128-bit truncated powers of five for decimal exponents -342..308, generated
// at build time (powers_of_five.py).
extern const uint64_t kPowersOfFive128[651][2];

namespace {

constexpr int64_t kSmallestPower10 = -342;
constexpr int64_t kLargestPower10 = 308;
// Exponent digits stop changing the exponent at this value: far beyond any
// finite or non-zero double, and far from int64 overflow.
constexpr int64_t kExponentCap = 100000000000000000;  // 10^17
constexpr int kMaxMantissaDigits = 19;

constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool IsDigit(char c) { return uint8_t(c - '0') < 10; }

double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

constexpr uint64_t kInfinityBits = 0x7FF0000000000000;

// ---------------------------------------------------------------------------
// [integers]

}  // namespace

bool ParseSignedDecimal(const char* text, const char* end, int64_t* value) {
  constexpr uint64_t kLimit = uint64_t(1) << 63;  // magnitude of the smallest int64
  uint64_t magnitude = 0;
  for (const char* p = text + 1; p < end; ++p) {
    const unsigned d = unsigned(*p - '0');
    if (magnitude > (kLimit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  *value = magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  return true;
}

bool ParseUnsignedDecimal(const char* digits, const char* end, uint64_t* value) {
  constexpr uint64_t kTenth = 1844674407370955161;  // (2^64 - 1) / 10
  uint64_t v = 0;
  for (const char* p = digits; p < end; ++p) {
    const unsigned d = unsigned(*p - '0');
    if (v > kTenth || (v == kTenth && d > 5)) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// [eisel]

struct Product128 {
  uint64_t high, low;
};

inline Product128 Multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return {uint64_t(p >> 64), uint64_t(p)};
}

// Bits of a positive double from w × 10^q, w != 0, q in -342..308.
uint64_t EiselLemireBits(uint64_t w, int64_t q) {
  const int leadingZeros = std::countl_zero(w);
  w <<= leadingZeros;
  const uint64_t* power = kPowersOfFive128[q - kSmallestPower10];
  // The high word of w × 5^q to 55 good bits (52 of the significand, the
  // implicit bit, a rounding bit and one to spare); the second word of the
  // power is needed only when the low 9 bits of the high half are all ones.
  Product128 product = Multiply(w, power[0]);
  if ((product.high & 0x1FF) == 0x1FF) {
    const Product128 second = Multiply(w, power[1]);
    product.low += second.high;
    if (product.low < second.high) ++product.high;
  }
  const int upperBit = int(product.high >> 63);
  const int shift = upperBit + 64 - 52 - 3;
  uint64_t mantissa = product.high >> shift;
  // floor(q × log2(10)) + 63, then the normalisation shifts and the bias.
  int64_t biased = ((217706 * q) >> 16) + 63 + upperBit - leadingZeros + 1023;

  if (biased <= 0) {
    // Subnormal (or zero). No exact halfway case can reach this far down.
    if (-biased + 1 >= 64) return 0;
    mantissa >>= -biased + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    // Rounding may carry into the smallest normal exponent.
    biased = mantissa < (uint64_t(1) << 52) ? 0 : 1;
    return (uint64_t(biased) << 52) | (mantissa & ((uint64_t(1) << 52) - 1));
  }
  // Exactly halfway between two doubles (only possible for small |q|): round
  // to the even one instead of up.
  if (product.low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 &&
      (mantissa << shift) == product.high) {
    mantissa &= ~uint64_t(1);
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (uint64_t(2) << 52)) {
    mantissa = uint64_t(1) << 52;
    ++biased;
  }
  if (biased >= 0x7FF) return kInfinityBits;
  return (uint64_t(biased) << 52) | (mantissa & ((uint64_t(1) << 52) - 1));
}

// Steps 5 and 6 of the conversion: the limits, then Eisel-Lemire.
uint64_t LimitedBits(uint64_t w, int64_t q) {
  if (w == 0 || q < kSmallestPower10) return 0;
  if (q > kLargestPower10) return kInfinityBits;
  return EiselLemireBits(w, q);
}

// ---------------------------------------------------------------------------
// [slow]

// An unsigned big integer of 32-bit limbs, least significant first. The
// sizes reached are bounded by the conversion (a 769-digit value against a
// halfway point within a factor of two of it: about 3,300 bits); the
// capacity is checked all the same, and a value that would not fit marks the
// number as overflowed.
class BigInteger {
 public:
  static constexpr int kCapacity = 200;

  explicit BigInteger(uint64_t value = 0) {
    for (; value; value >>= 32) limbs_[size_++] = uint32_t(value);
  }

  void MultiplyAdd(uint32_t multiplier, uint32_t addend) {
    uint64_t carry = addend;
    for (int i = 0; i < size_; ++i) {
      const uint64_t v = uint64_t(limbs_[i]) * multiplier + carry;
      limbs_[i] = uint32_t(v);
      carry = v >> 32;
    }
    if (carry) Push(uint32_t(carry));
  }

  void MultiplyByPowerOfFive(int64_t exponent) {
    static constexpr uint32_t kSmall[] = {1,       5,        25,        125,       625,
                                          3125,    15625,    78125,     390625,    1953125,
                                          9765625, 48828125, 244140625, 1220703125};
    for (; exponent >= 13 && !overflow_; exponent -= 13) MultiplyAdd(kSmall[13], 0);
    if (exponent > 0) MultiplyAdd(kSmall[exponent], 0);
  }

  void ShiftLeft(int64_t bits) {
    if (size_ == 0 || bits == 0) return;
    const int64_t words = bits / 32;
    const int rest = int(bits % 32);
    if (words + size_ + 1 > kCapacity) {
      overflow_ = true;
      return;
    }
    if (rest) {
      uint32_t carry = 0;
      for (int i = 0; i < size_; ++i) {
        const uint32_t v = limbs_[i];
        limbs_[i] = (v << rest) | carry;
        carry = v >> (32 - rest);
      }
      if (carry) limbs_[size_++] = carry;
    }
    if (words) {
      std::memmove(limbs_ + words, limbs_, sizeof(uint32_t) * size_);
      std::memset(limbs_, 0, sizeof(uint32_t) * words);
      size_ += int(words);
    }
  }

  int Compare(const BigInteger& other) const {
    if (size_ != other.size_) return size_ < other.size_ ? -1 : 1;
    for (int i = size_ - 1; i >= 0; --i) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  bool overflow() const { return overflow_; }

 private:
  void Push(uint32_t limb) {
    if (size_ == kCapacity) {
      overflow_ = true;
      return;
    }
    limbs_[size_++] = limb;
  }

  uint32_t limbs_[kCapacity];
  int size_ = 0;
  bool overflow_ = false;
};

constexpr int kMaxSignificantDigits = 769;

// Adds the run of digits at `p` to *mantissa (modulo 2^64: exact only while
// fewer than 20 digits are read in all), 8 at a time where it can; the byte
// after the run.
const char* AccumulateDigits(const char* p, const char* end, uint64_t* mantissa) {
  uint64_t m = *mantissa;
  for (; end - p >= 8; p += 8) {
    const uint64_t w = LoadWord(p);
    if (!IsEightDigits(w)) break;
    m = m * 100000000 + EightDigitsValue(w);
  }
  while (p < end && IsDigit(*p)) m = m * 10 + unsigned(*p++ - '0');
  *mantissa = m;
  return p;
}

// Reads the exponent after an "e" or "E" at `p`: sign and digits, the value
// held at kExponentCap.
int64_t ReadExponent(const char* p, const char* end) {
  if (p >= end) return 0;
  ++p;  // the marker
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  for (; p < end && IsDigit(*p); ++p) {
    if (value < kExponentCap) value = value * 10 + (*p - '0');
  }
  return negative ? -value : value;
}

}  // namespace

double ParseFloatSlow(const char* text, const char* end, double lower) {
  // The decimal value as D × 10^e10, D of at most 769 significant digits.
  BigInteger decimal;
  int64_t e10 = 0;
  int kept = 0;
  bool droppedNonZero = false;
  uint32_t chunk = 0;
  int chunkDigits = 0;
  bool started = false;
  bool fraction = false;
  const char* p = text;
  if (p < end && *p == '-') ++p;
  for (; p < end; ++p) {
    const char c = *p;
    if (!IsDigit(c)) {
      if (c == 'e' || c == 'E') break;
      fraction = true;  // the decimal point, whatever byte stands for it
      continue;
    }
    const unsigned d = unsigned(c - '0');
    if (!started && d == 0) {
      if (fraction) --e10;
      continue;
    }
    started = true;
    if (kept < kMaxSignificantDigits) {
      chunk = chunk * 10 + d;
      if (++chunkDigits == 9) {
        decimal.MultiplyAdd(1000000000, chunk);
        chunk = 0;
        chunkDigits = 0;
      }
      ++kept;
      if (fraction) --e10;
    } else {
      droppedNonZero |= d != 0;
      if (!fraction) ++e10;
    }
  }
  if (chunkDigits) {
    static constexpr uint32_t kTens[] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};
    decimal.MultiplyAdd(kTens[chunkDigits], chunk);
  }
  e10 += ReadExponent(p, end);

  // The halfway point between `lower` and the next double: (2m + 1) × 2^(e2 - 1).
  const uint64_t bits = std::bit_cast<uint64_t>(lower);
  const int biased = int(bits >> 52);
  const uint64_t fractionBits = bits & ((uint64_t(1) << 52) - 1);
  const uint64_t m = biased == 0 ? fractionBits : fractionBits | (uint64_t(1) << 52);
  const int64_t e2 = (biased == 0 ? 1 : biased) - 1075;
  BigInteger halfway(2 * m + 1);
  const int64_t halfwayTwos = e2 - 1;

  // D × 5^e10 × 2^e10 against H × 2^halfwayTwos.
  const int64_t decimalTwos = e10;
  if (e10 >= 0) {
    decimal.MultiplyByPowerOfFive(e10);
  } else {
    halfway.MultiplyByPowerOfFive(-e10);
  }
  if (decimalTwos > halfwayTwos) {
    decimal.ShiftLeft(decimalTwos - halfwayTwos);
  } else {
    halfway.ShiftLeft(halfwayTwos - decimalTwos);
  }
  const double upper = FromBits(bits + 1);
  if (decimal.overflow() || halfway.overflow()) return lower;  // unreachable by the bounds above
  const int order = decimal.Compare(halfway);
  if (order > 0 || (order == 0 && droppedNonZero)) return upper;
  if (order < 0) return lower;
  return (bits & 1) ? upper : lower;
}

double DecimalToDouble(uint64_t mantissa, int64_t exponent10) {
  // Clinger: both operands exact, so one rounding.
  if (exponent10 >= -22 && exponent10 <= 22 && mantissa <= (uint64_t(1) << 53)) {
    const double m = double(mantissa);
    return exponent10 < 0 ? m / kExactPowersOf10[-exponent10] : m * kExactPowersOf10[exponent10];
  }
  return FromBits(LimitedBits(mantissa, exponent10));
}

// ---------------------------------------------------------------------------
// [text]

double ParseFloatFast(const char* text, const char* end, ptrdiff_t point, ptrdiff_t exponent) {
  const char* p = text;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* const integerEnd = text + (point >= 0 ? point : exponent);
  const char* const fractionEnd = text + exponent;

  uint64_t mantissa = 0;
  int digits = 0;
  int64_t e10 = 0;
  bool truncated = false;
  // Integer digits; a leading "0" contributes none.
  while (p < integerEnd && *p == '0') ++p;
  while (digits + 8 <= kMaxMantissaDigits && integerEnd - p >= 8) {
    mantissa = mantissa * 100000000 + EightDigitsValue(LoadWord(p));
    digits += 8;
    p += 8;
  }
  for (; p < integerEnd; ++p) {
    if (digits < kMaxMantissaDigits) {
      mantissa = mantissa * 10 + unsigned(*p - '0');
      ++digits;
    } else {
      ++e10;
      truncated |= *p != '0';
    }
  }
  // Fraction digits.
  if (point >= 0) {
    p = text + point + 1;
    if (mantissa == 0) {
      while (p < fractionEnd && *p == '0') {
        ++p;
        --e10;
      }
    }
    while (digits + 8 <= kMaxMantissaDigits && fractionEnd - p >= 8) {
      mantissa = mantissa * 100000000 + EightDigitsValue(LoadWord(p));
      digits += 8;
      e10 -= 8;
      p += 8;
    }
    for (; p < fractionEnd; ++p) {
      if (digits < kMaxMantissaDigits) {
        mantissa = mantissa * 10 + unsigned(*p - '0');
        ++digits;
        --e10;
      } else {
        truncated |= *p != '0';
      }
    }
  }
  e10 += ReadExponent(fractionEnd, end);

  double magnitude;
  if (!truncated) {
    magnitude = DecimalToDouble(mantissa, e10);
  } else {
    const uint64_t low = LimitedBits(mantissa, e10);
    const uint64_t high = LimitedBits(mantissa + 1, e10);
    magnitude = low == high ? FromBits(low) : ParseFloatSlow(text, end, FromBits(low));
  }
  return negative ? -magnitude : magnitude;
}

const char* ScanJsonNumberSlow(const char* p, const char* end, JsonNumber* number) {
  const char* const start = p;
  const bool negative = *p == '-';
  if (negative && ++p == end) return nullptr;
  const char* const integerBegin = p;
  uint64_t mantissa = 0;
  if (*p == '0') {
    ++p;
  } else if (IsDigit(*p)) {
    p = AccumulateDigits(p, end, &mantissa);
  } else {
    return nullptr;
  }
  const ptrdiff_t integerDigits = p - integerBegin;

  ptrdiff_t point = -1;
  ptrdiff_t fractionDigits = 0;
  if (p < end && *p == '.') {
    point = p - start;
    const char* const fractionBegin = ++p;
    p = AccumulateDigits(p, end, &mantissa);
    fractionDigits = p - fractionBegin;
    if (fractionDigits == 0) return nullptr;
  }

  const ptrdiff_t exponentIndex = p - start;
  int64_t exponent = 0;
  bool hasExponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    hasExponent = true;
    bool negativeExponent = false;
    if (++p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    if (p == end || !IsDigit(*p)) return nullptr;
    do {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
    } while (++p < end && IsDigit(*p));
    if (negativeExponent) exponent = -exponent;
  }

  if (point < 0 && !hasExponent) {
    if (integerDigits < kMaxMantissaDigits) {
      SetSmallInteger(number, negative, mantissa);
      return p;
    }
    if (negative ? ParseSignedDecimal(start, p, &number->i)
                 : ParseUnsignedDecimal(start, p, &number->u)) {
      number->kind = negative ? NumberKind::kSigned : NumberKind::kUnsigned;
      return p;
    }
    // Beyond 64 bits: a double.
  }
  double value;
  if (integerDigits + fractionDigits <= kMaxMantissaDigits) {
    value = DecimalToDouble(mantissa, exponent - fractionDigits);
    if (negative) value = -value;
  } else {
    value = ParseFloatFast(start, p, point, exponentIndex);
  }
  number->kind = NumberKind::kDouble;
  number->d = value;
  return p;
}

}  // namespace vexo::json_fast
