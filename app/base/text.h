// Text helpers shared by every part of the desktop application.
//
// [SECTION] Numbers  locale-independent number texts (never printf's %f or %g)
// [SECTION] Quoting  %q quoting, character-counted truncation, terminal-safe text
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Numbers
//-----------------------------------------------------------------------------
// Doubles in the shortest form that reads back as the same value. The
// layouts differ only in when an exponent is used:
//   formatShortest       %v of a number (flag defaults, messages): exponent
//                        when the decimal exponent is below -4 or at least 6
//                        ("8", "0.64", "1e+06", "1.234567e+06", "1e-05",
//                        "NaN", "+Inf", "-Inf").
//   formatShortestFixed  never an exponent ("0.64", "1000000", "0.00001").
//   formatJSONNumber     in json_writer.h: fixed from 1e-6 up to 1e21,
//                        exponent outside ("1e+21", "1e-7").
// Exponents carry a sign and at least two digits ("1e-05"), except the JSON
// form, which drops the leading zero of a negative one-digit exponent.
std::string formatShortest(double v);
std::string formatShortestFixed(double v);
// float variants use the shortest digits that read back as the same float.
std::string formatShortest(float v);

// Fixed-point with `decimals` digits after the point, correctly rounded
// (formatFixed(2.5, 0) is "2", formatFixed(0.125, 2) is "0.12").
std::string formatFixed(double v, int decimals);

// Seconds for ffmpeg and ffprobe arguments and filter expressions:
// fixed-point with six decimals ("1.500000", "-0.040000").
std::string fsec(double seconds);

std::string formatInt(std::int64_t v);
// Standard base64 (RFC 4648, with padding) of bytes.
std::string base64(std::string_view bytes);
std::string formatUint(std::uint64_t v);

// Shortest decimal digits of a finite double: value = 0.digits × 10^point.
// Zero gives digits "0" and point 1. Used by the JSON writer; exposed for
// other exact formatters.
struct decimalDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};
decimalDigits shortestDigits(double v);
decimalDigits shortestDigits(float v);
// Lays out digits without exponent / with exponent ("d.ddde+XX").
std::string layoutFixed(const decimalDigits& d);
std::string layoutExponent(const decimalDigits& d);

//-----------------------------------------------------------------------------
// [SECTION] Quoting
//-----------------------------------------------------------------------------
// %q: the text in double quotes; \" and \\ backslashed; \a \b \f \n \r \t \v
// by name; other C0 controls and DEL as \xNN; printable runes (isPrint) kept
// as they are; other runes as \uNNNN or \UNNNNNNNN; every byte that is not
// part of valid UTF-8 as \xNN.
std::string quote(std::string_view s);

// %.Ns: the first `n` characters of `s` (runes; a bad byte counts as one
// character), never cutting a rune in half.
std::string truncateChars(std::string_view s, std::size_t n);

// Text from outside (map and player names from a demo) made safe to print on
// a terminal: control characters (C0, DEL, C1) are written as \n, \t, \xNN or
// \u0085-style escapes and bad UTF-8 bytes as \xNN; everything else,
// backslashes included, is kept. Line and paragraph separators (U+2028,
// U+2029) are escaped too.
std::string escapeControls(std::string_view s);

}  // namespace orvane
