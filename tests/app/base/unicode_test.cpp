/*
 * Checks UTF-8 decoding and encoding, the character properties, and the case mappings and
 * comparisons. Characters are handled as single code points, and the string functions must also
 * cope with bytes that are not valid UTF-8. The tests are independent of one another, and the
 * tables choose values at the borders of ranges and categories.
 */
#include "app/base/unicode.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Unicode, Decode) {
  // The size is what a caller moves on by. A bad sequence gives 1 whatever its length, so the next
  // byte gets its own chance, and an empty input gives 0, so a loop has to stop by itself. A real
  // U+FFFD has size 3, which tells it from a bad byte.
  struct {
    std::string in;
    char32_t rune;
    std::size_t size;
  } cases[] = {
      {"a", 'a', 1},
      {"\xd0\x96", 0x416, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"", runeError, 0},
      {"\x80", runeError, 1},
      {"\xc1\xbf", runeError, 1},          // overlong
      {"\xe0\x9f\xbf", runeError, 1},      // overlong
      {"\xed\xa0\x80", runeError, 1},      // surrogate
      {"\xf4\x90\x80\x80", runeError, 1},  // above U+10FFFF
      {"\xe2\x82", runeError, 1},          // cut off
      {"\xf5\x80\x80\x80", runeError, 1},
  };
  for (const auto& c : cases) {
    auto d = decodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
  }
  // The surrogate 0xD800 and 0x110000 have no valid encoding, so each is written as U+FFFD, the
  // two equal groups at the end of the expected text.
  std::string s;
  for (char32_t r : {char32_t('A'), char32_t(0x416), char32_t(0x20AC), char32_t(0x1F600),
                     char32_t(0xD800), char32_t(0x110000)})
    appendRune(s, r);
  EXPECT_EQ(s, "A\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
  // One for "a", one for the bad byte, one for the two bytes of Ж.
  EXPECT_EQ(runeCount("a\xff\xd0\x96"), 3u);
  EXPECT_TRUE(validUTF8("Жёлтый ★"));
  EXPECT_FALSE(validUTF8("ok\xc3"));
  EXPECT_EQ(toValidUTF8("a\xffz"), "a\xef\xbf\xbdz");
}

TEST(Unicode, Properties) {
  // The plain space counts as printable, the no-break space does not. Upper means category Lu
  // alone, so title case and Roman numerals are not upper.
  struct {
    char32_t r;
    bool letter, number, upper, print;
  } cases[] = {
      {'a', true, false, false, true},
      {'Z', true, false, true, true},
      {'5', false, true, false, true},
      {'_', false, false, false, true},
      {' ', false, false, false, true},
      {0x00A0, false, false, false, false},  // no-break space
      {0x0416, true, false, true, true},     // Ж
      {0x01C5, true, false, false, true},    // Dž, title case
      {0x02B0, true, false, false, true},    // modifier letter
      {0x4E2D, true, false, false, true},    // CJK, inside a range of the data file
      {0xAC00, true, false, false, true},    // Hangul syllable
      {0x0663, false, true, false, true},    // Arabic-Indic three
      {0x2167, false, true, false, true},    // Roman numeral eight: Nl, not Lu
      {0x00BD, false, true, false, true},    // one half: No
      {0x0301, false, false, false, true},   // combining acute: Mn
      {0x200B, false, false, false, false},  // zero-width space: Cf
      {0x0378, false, false, false, false},  // unassigned
      {0x10FFFF, false, false, false, false},
      {0x110000, false, false, false, false},
  };
  for (const auto& c : cases) {
    // The cast makes a failure show the code point as a hex number.
    EXPECT_EQ(isLetter(c.r), c.letter) << std::hex << unsigned(c.r);
    EXPECT_EQ(isNumber(c.r), c.number) << std::hex << unsigned(c.r);
    EXPECT_EQ(isUpper(c.r), c.upper) << std::hex << unsigned(c.r);
    EXPECT_EQ(isPrint(c.r), c.print) << std::hex << unsigned(c.r);
  }
  EXPECT_EQ(generalCategory(0x1F600), category::So);
  EXPECT_EQ(generalCategory(0xE000), category::Co);
  EXPECT_TRUE(isControl(0x85));
  EXPECT_TRUE(isMark(0x0301));
}

TEST(Unicode, Case) {
  EXPECT_EQ(toUpper(char32_t('a')), char32_t('A'));
  EXPECT_EQ(toUpper(char32_t(0x0451)), char32_t(0x0401));  // ё
  EXPECT_EQ(toUpper(char32_t(0x00DF)), char32_t(0x00DF));  // ß has no simple upper case
  EXPECT_EQ(toUpper(char32_t(0x01C6)), char32_t(0x01C4));  // dž → DŽ
  EXPECT_EQ(toTitle(char32_t(0x01C6)), char32_t(0x01C5));  // dž → Dž
  EXPECT_EQ(toLower(char32_t(0x0130)), char32_t('i'));     // İ
  // The string form maps the valid characters around a bad byte and passes the byte itself
  // through.
  EXPECT_EQ(toUpper("жёлтый \xff abc"), "ЖЁЛТЫЙ \xff ABC");

  EXPECT_EQ(foldCase(char32_t('K')), char32_t('k'));
  EXPECT_EQ(foldCase(char32_t(0x212A)), char32_t('k'));     // Kelvin sign
  EXPECT_EQ(foldCase(char32_t(0x03C2)), char32_t(0x03C3));  // final sigma
  EXPECT_EQ(foldCase(char32_t(0x0130)), char32_t(0x0130));  // only a Turkic or full folding
  EXPECT_TRUE(equalFold("Player ЁЖ", "pLAYER ёж"));
  EXPECT_TRUE(equalFold("\xe2\x84\xaa", "k"));  // Kelvin sign
  // Σ and both small sigmas fold to the same σ, so the final form does not break equality.
  EXPECT_TRUE(equalFold("ΣΑΣ", "σας"));
  // Folding maps one character to one, so ß does not match the two letters ss.
  EXPECT_FALSE(equalFold("strasse", "straße"));
  EXPECT_FALSE(equalFold("abc", "ab"));
  EXPECT_TRUE(equalFold("a\xff", "A\xff"));
  // Bad bytes are compared by value. If both were decoded to the error character first, these two
  // different strings would count as equal.
  EXPECT_FALSE(equalFold("a\xff", "a\xfe"));
}

}  // namespace
}  // namespace orvane
