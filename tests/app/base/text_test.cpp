/*
 * Checks the helpers that turn text and numbers into printable form: quoting, cutting to a length,
 * escaping control characters and formatting numbers. The tests are tables of input and exact
 * output and share no state. A last test formats many random doubles and reads them back, which
 * covers values no table would list.
 */
#include "app/base/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "app/base/json_writer.h"

namespace orvane {
namespace {

TEST(Text, Quote) {
  struct {
    std::string in, out;
  } cases[] = {
      {"Player One", R"("Player One")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"Игрок ★ 😀 \xef\xbf\xbd", "\"Игрок ★ 😀 \xef\xbf\xbd\""},
      {"\xc2\x85\xc2\xa0\xe2\x80\x8b\xe3\x80\x80",
       R"("\u0085\u00a0\u200b\u3000")"},        // not printable
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // tag character (Cf)
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xcd\xb8", R"("\u0378")"},              // unassigned
      {"bad\xff\xe2\x82z", R"("bad\xff\xe2\x82z")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(Text, TruncateCountsCharacters) {
  // The limit counts characters, not bytes: 3 of "Жёлтый" is 6 bytes. A bad byte counts as one
  // character and is kept as it is.
  struct {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"abc", 32, "abc"},
      {"Жёлтый", 3, "Жёл"},
      {"a😀b", 2, "a😀"},
      {"\xff\xfe"
       "ab",
       3,
       "\xff\xfe"
       "a"},
      {"x", 0, ""},
      {std::string(40, 'q'), 32, std::string(32, 'q')},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateChars(c.in, c.n), c.out) << c.in;
}

TEST(Text, EscapeControls) {
  EXPECT_EQ(escapeControls("de_dust2"), "de_dust2");
  EXPECT_EQ(escapeControls("a\nb\tc\x1b[31m\x7f"), "a\\nb\\tc\\x1b[31m\\x7f");
  EXPECT_EQ(escapeControls("\xc2\x9b"
                           "2J \xe2\x80\xa8 \x9b"),
            "\\u009b2J \\u2028 \\x9b");
  // Backslashes and quotes pass unchanged, so the result is for showing and cannot be turned back
  // without doubt.
  EXPECT_EQ(escapeControls("Игрок \\ \"★\""), "Игрок \\ \"★\"");
}

TEST(Text, Numbers) {
  // The short form takes an exponent of at least two digits from 1e6 up and below 1e-4; the fixed
  // form spells the digits out. A null fixed text skips that check.
  struct {
    double in;
    const char* shortest;
    const char* fixed;
  } cases[] = {
      {8.0, "8", "8"},
      {0.64, "0.64", "0.64"},
      {-0.0, "-0", "-0"},
      {123456, "123456", "123456"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {1e21, "1e+21", "1000000000000000000000"},
      {1.5e300, "1.5e+300", nullptr},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {INFINITY, "+Inf", "+Inf"},
      {-INFINITY, "-Inf", "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatShortest(c.in), c.shortest) << c.shortest;
    if (c.fixed) {
      EXPECT_EQ(formatShortestFixed(c.in), c.fixed) << c.shortest;
    }
  }
  EXPECT_EQ(formatShortest(0.98f), "0.98");
  EXPECT_EQ(fsec(1.5), "1.500000");
  EXPECT_EQ(fsec(-0.04), "-0.040000");
  EXPECT_EQ(fsec(1.0 / 3), "0.333333");
  EXPECT_EQ(fsec(2.0000005), "2.000001");  // 2.00000050000000005... rounds up
  EXPECT_EQ(fsec(906.25), "906.250000");
  // 2.5 and 0.125 are exact in binary and so true ties, which go to the even digit.
  EXPECT_EQ(formatFixed(2.5, 0), "2");
  EXPECT_EQ(formatFixed(0.125, 2), "0.12");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
  // before the minus is applied.
  EXPECT_EQ(formatInt(-9223372036854775807 - 1), "-9223372036854775808");
  EXPECT_EQ(formatUint(18446744073709551615u), "18446744073709551615");
}

// Every layout reads back as the very same double.
TEST(Text, ShortestFormsReadBack) {
  std::mt19937_64 rng(64);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    // Random bits taken as a double reach all exponents. Copying the bytes is the defined way to
    // reinterpret them.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    // The shift leaves 53 bits, as many as a double holds exactly, scaled by 2^-80 to 2^39.
    if (i % 2) v = std::ldexp(double(bits >> 11), int(rng() % 120) - 80);  // ordinary sizes too
    for (const std::string& s : {formatShortest(v), formatShortestFixed(v), formatJSONNumber(v)}) {
      double back = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      // The number must use up the whole string, or trailing text would go unnoticed.
      ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
      EXPECT_EQ(back, v) << s;
    }
  }
}

}  // namespace
}  // namespace orvane
