// [SECTION] UTF-8
// [SECTION] Properties
// [SECTION] Case
#include "app/base/unicode.h"

#include <algorithm>

namespace orvane {

namespace unicode_tables {
// Written by app/unicode_tables.py at build time.
extern const std::uint32_t category_start[];
// The two category arrays describe runs: category_value[i] holds from category_start[i] up to just
// before category_start[i + 1].
extern const std::uint8_t category_value[];
extern const std::size_t category_count;
// Each from array has to be in ascending order, because lookup does a binary search in it; the to
// entry at the same index is the mapping.
extern const std::uint32_t upper_from[], upper_to[];
extern const std::size_t upper_count;
extern const std::uint32_t lower_from[], lower_to[];
extern const std::size_t lower_count;
extern const std::uint32_t title_from[], title_to[];
extern const std::size_t title_count;
extern const std::uint32_t fold_from[], fold_to[];
extern const std::size_t fold_count;
}  // namespace unicode_tables

namespace ut = unicode_tables;

//-----------------------------------------------------------------------------
// [SECTION] UTF-8
//-----------------------------------------------------------------------------

decodedRune decodeRune(std::string_view s, std::size_t at) {
  // Size 0 comes only from here, so a loop that steps by size has to test for the end itself or it
  // would stand still.
  if (at >= s.size()) return {runeError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const std::size_t left = s.size() - at;
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const decodedRune bad{runeError, 1};
  auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  // C0 and C1 could only spell values below 0x80, so two-byte leads start at C2; stray
  // continuation bytes also fall through to the last return. C3 A9 gives (0x03 << 6) | 0x29 =
  // 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !cont(p[1])) return bad;
    return {char32_t(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return bad;
    // The second byte has a narrower range after two leads: below A0 after E0 would be an overlong
    // form of a value under 0x800, and above 9F after ED would be a surrogate.
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    // Only the lead is given up on failure, so E2 82 41 decodes as two bad bytes and then "A".
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return bad;
    return {char32_t(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return bad;
    // After F0 a second byte below 90 would be overlong (under 0x10000); after F4 one above 8F
    // would pass 0x10FFFF.
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return bad;
    return {char32_t(((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                     (p[3] & 0x3F)),
            4};
  }
  return bad;
}

void appendRune(std::string& out, char32_t r) {
  // Replacing first means the branches below only see values UTF-8 can hold. U+20AC takes the
  // three-byte branch and becomes E2 82 AC.
  if (r > maxRune || (r >= 0xD800 && r <= 0xDFFF)) r = runeError;
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decodeRune(s, i);
    // The size is what tells a bad byte from a real U+FFFD, which has the same rune but takes
    // three bytes.
    if (d.rune == runeError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  // Inside the text decodeRune returns a size of at least 1, so the loop ends even on garbage.
  for (std::size_t i = 0; i < s.size(); ++n) i += decodeRune(s, i).size;
  return n;
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeRune(s, i);
    // One bad byte grows to three here, so the result can outgrow the reserved size.
    if (d.rune == runeError && d.size == 1)
      appendRune(out, runeError);
    else
      out.append(s.substr(i, d.size));
    i += d.size;
  }
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Properties
//-----------------------------------------------------------------------------

category generalCategory(char32_t r) {
  if (r > maxRune) return category::Cn;
  const std::uint32_t* begin = ut::category_start;
  const std::uint32_t* end = begin + ut::category_count;
  // upper_bound finds the first run that starts after r, and the run before it holds r. The table
  // has to start at 0, or a low rune would index before the array.
  const std::uint32_t* it = std::upper_bound(begin, end, std::uint32_t(r));
  return static_cast<category>(ut::category_value[(it - begin) - 1]);
}

namespace {
// Relies on the declaration order of category: moving an enumerator changes what the range tests
// below accept, and the generated values have to match too.
bool between(category c, category lo, category hi) { return c >= lo && c <= hi; }

char32_t lookup(const std::uint32_t* from, const std::uint32_t* to, std::size_t n, char32_t r) {
  const std::uint32_t* it = std::lower_bound(from, from + n, std::uint32_t(r));
  if (it != from + n && *it == r) return to[it - from];
  return r;
}
}  // namespace

bool isLetter(char32_t r) {
  // Setting bit 0x20 merges the two cases without letting neighbours in: "@" becomes 0x60, just
  // below "a", and "[" becomes 0x7B, just above "z".
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return between(generalCategory(r), category::Lu, category::Lo);
}
bool isNumber(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return between(generalCategory(r), category::Nd, category::No);
}
bool isUpper(char32_t r) { return generalCategory(r) == category::Lu; }
bool isLower(char32_t r) { return generalCategory(r) == category::Ll; }
bool isMark(char32_t r) { return between(generalCategory(r), category::Mn, category::Me); }
bool isControl(char32_t r) { return generalCategory(r) == category::Cc; }
bool isSpace(char32_t r) {
  // These are controls (Cc) by category, so the separator test below would miss them.
  if ((r >= '\t' && r <= '\r') || r == 0x85) return true;
  const category c = generalCategory(r);
  return c == category::Zs || c == category::Zl || c == category::Zp;
}

std::string_view trimSpace(std::string_view s) {
  // begin == s.size() means no text found yet. For " a b " the scan ends with begin 1 and end 4;
  // for all white space end stays 0 and the result is empty. Bad bytes count as text, and the
  // result points into the caller's storage.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t at = 0; at < s.size();) {
    decodedRune d = decodeRune(s, at);
    bool bad = d.rune == runeError && d.size == 1;
    if (bad || !isSpace(d.rune)) {
      if (begin == s.size()) begin = at;
      end = at + d.size;
    }
    at += d.size;
  }
  return begin >= end ? std::string_view() : s.substr(begin, end - begin);
}
bool isPrint(char32_t r) {
  // The space is Zs, which lies outside the Lu to So range tested next.
  if (r == ' ') return true;
  return between(generalCategory(r), category::Lu, category::So);
}

//-----------------------------------------------------------------------------
// [SECTION] Case
//-----------------------------------------------------------------------------

char32_t toUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 0x20 : r;
  return lookup(ut::upper_from, ut::upper_to, ut::upper_count, r);
}
char32_t toLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  return lookup(ut::lower_from, ut::lower_to, ut::lower_count, r);
}
char32_t toTitle(char32_t r) { return lookup(ut::title_from, ut::title_to, ut::title_count, r); }
char32_t foldCase(char32_t r) { return lookup(ut::fold_from, ut::fold_to, ut::fold_count, r); }

std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeRune(s, i);
    // A bad byte is copied raw, since appendRune would turn it into U+FFFD. Valid runes may change
    // length: the two-byte U+0131 becomes the one-byte "I".
    if (d.rune == runeError && d.size == 1)
      out += s[i];
    else
      appendRune(out, toUpper(d.rune));
    i += d.size;
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto x = decodeRune(a, i), y = decodeRune(b, j);
    const bool badX = x.rune == runeError && x.size == 1;
    const bool badY = y.rune == runeError && y.size == 1;
    // Tested before the runes, because two different bad bytes both decode to U+FFFD and would
    // otherwise compare equal.
    if (badX || badY) {
      if (!(badX && badY && a[i] == b[j])) return false;
    } else if (x.rune != y.rune && foldCase(x.rune) != foldCase(y.rune)) {
      return false;
    }
    // The positions move separately, as equal runes can differ in length: the Kelvin sign takes
    // three bytes and "k" one.
    i += x.size;
    j += y.size;
  }
  // Both texts have to be used up, so a mere prefix is not equal.
  return i == a.size() && j == b.size();
}

}  // namespace orvane
