/*
 * Fixes the library's arguments for the plugin: no callback and no exceptions when parsing, and
 * invalid UTF-8 replaced when writing.
 */
#include "json/json.h"

namespace vexo {

Json ParseJsonText(std::string_view text) {
  return Json::parse(text.data(), text.data() + text.size(), nullptr, false);
}

std::string WriteCompactJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string WriteIndentedJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vexo
