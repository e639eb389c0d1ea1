// [SECTION] Numbers
// [SECTION] Quoting
#include "app/base/text.h"

#include <charconv>
#include <cmath>

#include "app/base/unicode.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Numbers
//-----------------------------------------------------------------------------

namespace {
// Splits to_chars' shortest scientific form "-d.ddde±XX" into digits and point.
decimalDigits splitScientific(const char* b, const char* e) {
  // The value is 0.DIGITS times ten to the power of point, so point says how many digits stand
  // before the decimal point. "-1.25e+02" gives negative, digits "125" and point 3, which is -125.
  decimalDigits d;
  if (b < e && *b == '-') {
    d.negative = true;
    ++b;
  }
  while (b < e && *b != 'e') {
    if (*b != '.') d.digits += *b;
    ++b;
  }
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a '+' is stepped over.
  if (b < e) std::from_chars(b + 1 + (b[1] == '+'), e, exp);
  // The scientific form has one digit before its point, hence one more than the exponent.
  d.point = exp + 1;
  // Zero counts as one digit before the point and lays out as "0", or "-0" when the sign was
  // there.
  if (d.digits == "0") d.point = 1;
  return d;
}

std::string nonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// Plain notation covers exponents -4 to 5: 0.0001 stays "0.0001" and 100000 stays "100000", while
// 0.00001 becomes "1e-05" and 1000000 becomes "1e+06".
std::string layoutG(const decimalDigits& d) {
  const int exp = d.point - 1;
  if (exp < -4 || exp >= 6) return layoutExponent(d);
  return layoutFixed(d);
}
}  // namespace

// Without a precision, to_chars gives the fewest digits that read back as the same double. These
// are at most 17, so the buffer has ample room. The value must be finite, since the splitter
// expects digits.
decimalDigits shortestDigits(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return splitScientific(buf, r.ptr);
}

// Not the same as widening to double first: 0.1f gives the digit "1" here, but 0.10000000149011612
// as a double.
decimalDigits shortestDigits(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return splitScientific(buf, r.ptr);
}

// The place of the point picks one of three forms. Digits "25" with point -1 give "0.025", "64"
// with point 4 gives "6400", and "1234" with point 2 gives "12.34". Zeros are added only to reach
// the point, never after a fraction.
std::string layoutFixed(const decimalDigits& d) {
  std::string out;
  if (d.negative) out += '-';
  const int n = int(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(std::size_t(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(std::size_t(d.point - n), '0');
  } else {
    out.append(d.digits, 0, std::size_t(d.point));
    out += '.';
    out.append(d.digits, std::size_t(d.point));
  }
  return out;
}

// Needs at least one digit. The exponent has a sign and two digits or more: digits "15" with point
// -9 give "1.5e-10", and "1" with point 8 gives "1e+07".
std::string layoutExponent(const decimalDigits& d) {
  std::string out;
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  int exp = d.point - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

std::string formatShortest(double v) {
  if (!std::isfinite(v)) return nonFinite(v);
  return layoutG(shortestDigits(v));
}

std::string formatShortest(float v) {
  if (!std::isfinite(v)) return nonFinite(v);
  return layoutG(shortestDigits(v));
}

// Never uses an exponent, so very large or small values become long: 1e21 has 22 digits.
std::string formatShortestFixed(double v) {
  if (!std::isfinite(v)) return nonFinite(v);
  return layoutFixed(shortestDigits(v));
}

std::string formatFixed(double v, int decimals) {
  if (!std::isfinite(v)) return nonFinite(v);
  // The largest double has 309 digits before the point, so sign, point and up to 89 decimals
  // always fit. If more are asked for and do not fit, the shortest plain form is returned instead,
  // with its own number of decimals.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return layoutFixed(shortestDigits(v));
  return std::string(buf, r.ptr);
}

// to_chars ignores the locale, so the separator is a point everywhere: 1.5 gives "1.500000".
std::string fsec(double seconds) { return formatFixed(seconds, 6); }

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters, so 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first. A plain char may be signed, and a byte from 0x80
    // up would then spread ones over the higher bits.
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  // One or two bytes are left. Missing bits count as zero and '=' fills the group to four: "M"
  // gives "TQ==" and "Ma" gives "TWE=".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (left == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string formatInt(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string formatUint(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

//-----------------------------------------------------------------------------
// [SECTION] Quoting
//-----------------------------------------------------------------------------

namespace {
constexpr char hexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += hexDigits[b >> 4];
  out += hexDigits[b & 15];
}

void appendUnicodeEscape(std::string& out, char32_t r) {
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += hexDigits[(r >> s) & 15];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += hexDigits[(r >> s) & 15];
  }
}

// Named escapes shared by %q and the terminal form; 0 when there is none.
char namedEscape(char32_t r) {
  switch (r) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}
}  // namespace

// The order of the tests matters. Invalid bytes come first, so each keeps its own value as \x and
// is not shown as U+FFFD. Quote and backslash come before isPrint so that they are escaped and not
// copied. Named escapes come before the \x form, so a newline is \n and not \x0a.
std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeRune(s, i);
    const char32_t r = d.rune;
    if (r == runeError && d.size == 1) {
      appendHexByte(out, static_cast<unsigned char>(s[i]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += char(r);
    } else if (isPrint(r)) {
      out.append(s.substr(i, d.size));
    } else if (char n = namedEscape(r)) {
      out += '\\';
      out += n;
    } else if (r < ' ' || r == 0x7F) {
      appendHexByte(out, static_cast<unsigned char>(r));
    } else {
      appendUnicodeEscape(out, r);
    }
    i += d.size;
  }
  out += '"';
  return out;
}

// Counts code points, not bytes, and never cuts inside a valid sequence: two characters of a
// Cyrillic word are four bytes. A byte that is not valid UTF-8 counts as one character.
std::string truncateChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += decodeRune(s, i).size;
  return std::string(s.substr(0, i));
}

// Unlike quote, this adds no quotes and copies quote marks and backslashes as they are.
std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeRune(s, i);
    const char32_t r = d.rune;
    if (r == runeError && d.size == 1) {
      appendHexByte(out, static_cast<unsigned char>(s[i]));
    } else if (r == 0x2028 || r == 0x2029 || (r >= 0x80 && r < 0xA0)) {
      appendUnicodeEscape(out, r);
    } else if (r < ' ' || r == 0x7F) {
      if (char n = namedEscape(r)) {
        out += '\\';
        out += n;
      } else {
        appendHexByte(out, static_cast<unsigned char>(r));
      }
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace orvane
