// Unicode for names, titles and file names.
//
// [SECTION] UTF-8       decoding and encoding with the usual strictness
// [SECTION] Properties  general category, letters, numbers, printable runes
// [SECTION] Case        simple case mappings and simple case folding
//
// The property tables are generated at build time from the Unicode
// Character Database (UnicodeData.txt, CaseFolding.txt) by
// app/unicode_tables.py, so every platform's build gives the same answers,
// whatever the system's locale or C library says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] UTF-8
//-----------------------------------------------------------------------------
// decodeRune reads one rune at `at`. A byte that does not start a valid,
// shortest-form sequence of a scalar value (no surrogates, nothing above
// U+10FFFF, nothing cut off) decodes as U+FFFD with size 1, so the caller
// steps over exactly one bad byte. At or after the end: U+FFFD with size 0.
// A U+FFFD that the text really holds decodes with size 3.
constexpr char32_t runeError = 0xFFFD;
constexpr char32_t maxRune = 0x10FFFF;
struct decodedRune {
  char32_t rune;
  std::size_t size;
};
decodedRune decodeRune(std::string_view s, std::size_t at = 0);

// Appends the UTF-8 form of `r`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void appendRune(std::string& out, char32_t r);

// Whether every byte of `s` belongs to a valid sequence.
bool validUTF8(std::string_view s);
// Runes in `s`, every bad byte counting as one.
std::size_t runeCount(std::string_view s);
// `s` with every bad byte replaced by U+FFFD.
std::string toValidUTF8(std::string_view s);

//-----------------------------------------------------------------------------
// [SECTION] Properties
//-----------------------------------------------------------------------------
// The general category of a code point; Cn for unassigned ones and for
// values outside the code space.
enum class category : std::uint8_t {
  Cn,
  Lu,
  Ll,
  Lt,
  Lm,
  Lo,
  Mn,
  Mc,
  Me,
  Nd,
  Nl,
  No,
  Pc,
  Pd,
  Ps,
  Pe,
  Pi,
  Pf,
  Po,
  Sm,
  Sc,
  Sk,
  So,
  Zs,
  Zl,
  Zp,
  Cc,
  Cf,
  Cs,
  Co,
};
category generalCategory(char32_t r);

bool isLetter(char32_t r);   // L: Lu, Ll, Lt, Lm, Lo
bool isNumber(char32_t r);   // N: Nd, Nl, No
bool isUpper(char32_t r);    // Lu
bool isLower(char32_t r);    // Ll
bool isMark(char32_t r);     // M: Mn, Mc, Me
bool isControl(char32_t r);  // Cc: C0 controls, DEL, C1 controls
// Printable: letters, marks, numbers, punctuation, symbols and the ASCII
// space U+0020 only (other spaces, format characters, private use and
// unassigned code points are not). This is what %q keeps unescaped.
bool isPrint(char32_t r);
// White space: \t, \n, \v, \f, \r, U+0085 and the separators (Zs, Zl, Zp).
bool isSpace(char32_t r);
// `s` without white space at either end.
std::string_view trimSpace(std::string_view s);

//-----------------------------------------------------------------------------
// [SECTION] Case
//-----------------------------------------------------------------------------
// Simple (one rune to one rune) mappings of UnicodeData.txt; a rune without
// a mapping maps to itself.
char32_t toUpper(char32_t r);
char32_t toLower(char32_t r);
char32_t toTitle(char32_t r);
// Simple case folding (CaseFolding.txt, statuses C and S): the rune that
// stands for the whole case class of `r` ("K", "k" and the Kelvin sign all
// fold to "k").
char32_t foldCase(char32_t r);

// Upper case of every rune of `s`; bad bytes are kept as they are.
std::string toUpper(std::string_view s);
// Whether `a` and `b` are equal under simple case folding, rune by rune.
// Bad bytes only equal the same bad byte.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace orvane
