// Reading the members of a demo's side files (the playback plan, the
// timeline and the cameras file) from the plugin's JSON values.
//
// The readers below raise the JSON library's own type errors for a member
// of the wrong kind (null included), so that a broken file is reported with
// the library's text and nothing of it is kept. A missing member takes the
// default given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.h"

namespace vexo {

// A number as a 32-bit int: fractions cut toward zero, values beyond the
// range held at its ends, true and false as 1 and 0.
int32_t JsonInt32(const Json& value);
// A number as a 32-bit float, held within the float range; true and false
// as 1 and 0.
float JsonFloat32(const Json& value);

// Raises the library's type error unless `value` is an object (what at()
// says of any other kind).
void RequireObject(const Json& value);

// Members of an object; the default when the member is missing.
int32_t MemberInt32(const Json& object, const char* key, int32_t fallback = 0);
float MemberFloat32(const Json& object, const char* key, float fallback = 0);
bool MemberBool(const Json& object, const char* key, bool fallback = false);
// Empty when missing.
std::string_view MemberText(const Json& object, const char* key);

// A SteamID64 written as decimal text: leading white space and a sign are
// skipped (a minus negates modulo 2^64), reading stops at the first
// non-digit, no digits give 0 and a value beyond 64 bits the largest one.
uint64_t SteamIdFromText(std::string_view text);

// Copies `text` into `out` (size bytes with its terminating zero), cut to
// the longest prefix of at most size - 1 bytes that ends before the start
// of a UTF-8 character, so that no character is split.
void CopyWholeCharacters(char* out, size_t size, std::string_view text);

}  // namespace vexo
