// JSON reading and writing of the plugin: nlohmann-json, in the plugin's
// patched copy with the fast reading of one_pass.h, scan.h and numbers.h
// inside it (see nlohmann_hooks.h).
//
// Text in memory parsed without a callback (ParseJsonText, the link
// messages) is read in one pass; text that is not valid JSON gives the
// library's discarded value there, even when exceptions are asked for.
// Streams (the file readers) go through the library's parser, with its error
// texts ("[json.exception.parse_error.101] ...") unchanged.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#ifndef VEXO_NLOHMANN_PATCHED
#error "the plugin builds against its patched copy of nlohmann-json (link vexo_json)"
#endif

namespace vexo {

using Json = nlohmann::json;

// Parses one JSON value held in memory, on the one-pass path; white space
// around it is allowed. Text that is not valid JSON, the empty text
// included, gives a value whose is_discarded() is true; nothing is thrown.
Json ParseJsonText(std::string_view text);

// Compact JSON text: no spaces or line breaks, object members in byte order
// of their names, strings in UTF-8 with the standard escapes (invalid UTF-8
// becomes U+FFFD).
std::string WriteCompactJson(const Json& value);

// JSON text indented by `indent` spaces per level, one member or element a
// line, members in byte order of their names.
std::string WriteIndentedJson(const Json& value, int indent);

}  // namespace vexo
