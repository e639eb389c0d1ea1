// Number conversion of the plugin's JSON reading: JSON number texts to
// 64-bit integers and correctly rounded doubles (nearest, ties to even, the
// same doubles as the C library's strtod in its default mode), without the C
// library's locale-dependent routines.
//
//   ScanJsonNumber        the number grammar of RFC 8259 at a position, with
//                         its value (the one-pass reader and the library's
//                         lexer for text in memory)
//   Parse*Decimal         overflow-tested integer conversion
//   ParseFloatFast        any decimal text to a double: Clinger's fast path,
//                         the Eisel-Lemire algorithm, and ParseFloatSlow, the
//                         exact big-integer comparison, where 19 significant
//                         digits do not decide the result
//   DecimalToDouble       an exact mantissa and a decimal exponent to a double
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexo::json_fast {

// ---------------------------------------------------------------------------
// Integers. `text` holds only digits after the optional sign; false when the
// value does not fit, and *value is then unchanged.

// `text` starts with "-"; the range reaches down to -9223372036854775808.
bool ParseSignedDecimal(const char* text, const char* end, int64_t* value);
// Up to 18446744073709551615.
bool ParseUnsignedDecimal(const char* digits, const char* end, uint64_t* value);

// ---------------------------------------------------------------------------
// Doubles.

// The double of a well-formed number text [text, end) with an optional "-":
// `point` is the index of its decimal point (any byte: the library's lexer
// writes the locale's) or -1, `exponent` the index of its "e" or "E", or the
// text's length. Infinite when the value is beyond the largest double.
double ParseFloatFast(const char* text, const char* end, ptrdiff_t point, ptrdiff_t exponent);

// The correctly rounded magnitude of the number text when it lies between
// `lower` (a non-negative finite double) and the next larger double.
double ParseFloatSlow(const char* text, const char* end, double lower);

// mantissa × 10^exponent10, correctly rounded; the mantissa is exact.
double DecimalToDouble(uint64_t mantissa, int64_t exponent10);

// ---------------------------------------------------------------------------
// The number grammar.

enum class NumberKind : uint8_t { kUnsigned, kSigned, kDouble };

struct JsonNumber {
  NumberKind kind;
  union {
    uint64_t u;
    int64_t i;
    double d;
  };
};

// Scans the longest number of the JSON grammar that starts at `p` (p < end):
// an optional "-", "0" or a digit 1-9 and digits, optionally "." and digits,
// optionally "e" or "E", a sign and digits. Returns the byte after it, or
// nullptr when the text there is not such a number ("-", "1.", "1e", ".5",
// "+1"). Integers that fit become kSigned (with "-") or kUnsigned, all others
// kDouble, which may be infinite (1e400).
const char* ScanJsonNumberSlow(const char* p, const char* end, JsonNumber* number);

// An integer of fewer than 19 digits: the negated magnitude with "-".
inline void SetSmallInteger(JsonNumber* number, bool negative, uint64_t magnitude) {
  if (negative) {
    number->kind = NumberKind::kSigned;
    number->i = -int64_t(magnitude);
  } else {
    number->kind = NumberKind::kUnsigned;
    number->u = magnitude;
  }
}

inline const char* ScanJsonNumber(const char* p, const char* end, JsonNumber* number) {
  // Integers of up to 18 digits, most numbers of the side files, here; all
  // others in ScanJsonNumberSlow.
  const char* q = p + (*p == '-');
  uint64_t v = 0;
  if (q < end && uint8_t(*q - '1') < 9) {
    const char* const limit = end - q > 18 ? q + 18 : end;
    v = uint64_t(*q++ - '0');
    while (q < limit && uint8_t(*q - '0') < 10) v = v * 10 + uint64_t(*q++ - '0');
  } else if (q < end && *q == '0') {
    ++q;
  } else {
    return ScanJsonNumberSlow(p, end, number);
  }
  if (q < end && (uint8_t(*q - '0') < 10 || *q == '.' || *q == 'e' || *q == 'E')) {
    return ScanJsonNumberSlow(p, end, number);
  }
  SetSmallInteger(number, *p == '-', v);
  return q;
}

// ---------------------------------------------------------------------------
// Eight digits at a time (little-endian words).

inline uint64_t LoadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline bool IsEightDigits(uint64_t w) {
  // Every byte 0x30..0x39: high nibble 3, and adding 6 keeps it 3.
  return ((w & 0xF0F0F0F0F0F0F0F0) | (((w + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}

// The value of eight digit bytes, the first byte the most significant digit.
inline uint32_t EightDigitsValue(uint64_t w) {
  w -= 0x3030303030303030;
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FF;    // pairs
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFF;  // fours
  return uint32_t((w * 10000 + (w >> 32)) & 0xFFFFFFFF);
}

}  // namespace vexo::json_fast
