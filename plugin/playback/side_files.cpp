/*
 * Turns JSON values into the fixed-width numbers, texts and ids that the side-file loaders store.
 * The Member functions look a key up through Member, which separates a missing key (the fallback)
 * from a value of the wrong kind (an exception), and pass what they find to the converters.
 * Numbers out of range are clamped, not rejected.
 */
#include "playback/side_files.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vexo {

int32_t JsonInt32(const Json& value) {
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d)) return 0;
    // The bounds are tested before the cast because converting an out-of-range double to int is
    // undefined; 3e9 gives 2147483647.
    return d <= lo ? int32_t(lo) : d >= hi ? int32_t(hi) : int32_t(d);
  }
  // Tested before is_number_integer, which also accepts unsigned values: one above the int64 range
  // would turn negative there.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    return u > uint64_t(hi) ? int32_t(hi) : int32_t(u);
  }
  if (value.is_number_integer()) {
    const int64_t i = value.get<int64_t>();
    return i < int64_t(lo) ? int32_t(lo) : i > int64_t(hi) ? int32_t(hi) : int32_t(i);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return value.get<int32_t>();  // throws type_error
}

float JsonFloat32(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
  const double d = value.get<double>();  // throws type_error for what is no number
  constexpr double hi = std::numeric_limits<float>::max();
  if (std::isnan(d)) return 0.0f;
  return d >= hi ? float(hi) : d <= -hi ? float(-hi) : float(d);
}

void RequireObject(const Json& value) {
  if (!value.is_object()) (void)value.at("");  // the library's "cannot use at() with ..."
}

namespace {

// The pointer refers into `object` and is valid only as long as that value is.
const Json* Member(const Json& object, const char* key) {
  RequireObject(object);
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

int32_t MemberInt32(const Json& object, const char* key, int32_t fallback) {
  const Json* member = Member(object, key);
  return member ? JsonInt32(*member) : fallback;
}

float MemberFloat32(const Json& object, const char* key, float fallback) {
  const Json* member = Member(object, key);
  return member ? JsonFloat32(*member) : fallback;
}

bool MemberBool(const Json& object, const char* key, bool fallback) {
  const Json* member = Member(object, key);
  return member ? member->get<bool>() : fallback;
}

// The view points at the string inside `object`, so copy it before the document goes away.
std::string_view MemberText(const Json& object, const char* key) {
  const Json* member = Member(object, key);
  if (!member) return {};
  if (!member->is_string()) (void)member->get<std::string>();  // "type must be string, ..."
  return member->get_ref<const std::string&>();
}

uint64_t SteamIdFromText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = uint64_t(text[i] - '0');
    // Tests whether value * 10 + digit would pass 18446744073709551615: after 1844674407370955161
    // a 5 still fits, a 6 overflows.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (overflow) return std::numeric_limits<uint64_t>::max();
  return negative ? uint64_t(0) - value : value;
}

// With size 4 and the four bytes of "abé", n starts at 3, inside the "é", and backs off to 2,
// giving "ab".
void CopyWholeCharacters(char* out, size_t size, std::string_view text) {
  if (size == 0) return;
  size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    // text[n] is the first byte left out: back off until it starts a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  if (n > 0) std::memcpy(out, text.data(), n);  // an empty view may have no data
  out[n] = '\0';
}

}  // namespace vexo
