// JSON reading and writing of the plugin (nlohmann-json underneath).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexo {

using Json = nlohmann::json;

// Parses one JSON value held in memory; white space around it is allowed.
// Text that is not valid JSON, the empty text included, gives a value whose
// is_discarded() is true; nothing is thrown.
Json ParseJsonText(std::string_view text);

// Compact JSON text: no spaces or line breaks, object members in byte order
// of their names, strings in UTF-8 with the standard escapes (invalid UTF-8
// becomes U+FFFD).
std::string WriteCompactJson(const Json& value);

// JSON text indented by `indent` spaces per level, one member or element a
// line, members in byte order of their names.
std::string WriteIndentedJson(const Json& value, int indent);

}  // namespace vexo
