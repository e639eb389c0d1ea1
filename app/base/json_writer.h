// JSON output where the bytes matter: settings and state files,
// highlights.json, progress lines and desktop API replies.
//
// The output follows one fixed set of rules, the same in every file the
// application writes:
//   - members in the order they are written (records: declaration order);
//     nlohmann::json objects (std::map) come out sorted by key, byte order;
//   - strings: \" \\ \n \r \t \b \f by name, other control characters as
//     \u00XX, the HTML characters < > & as \u003c \u003e \u0026, U+2028 and
//     U+2029 as \u2028 \u2029, each byte that is not valid UTF-8 as \ufffd;
//     all other text is written as it is (no \u for non-ASCII);
//   - numbers: integers as integers; doubles in the shortest form that reads
//     back exactly, without exponent from 1e-6 up to 1e21 ("64", "0.64",
//     "0.4033333333333333", "-0") and with one outside ("1e+21", "1e-7",
//     "1.5e-10"); NaN and infinities cannot be written (see ok());
//   - compact form: no blanks at all; indented form: one member or element
//     per line, `indent` spaces per level, "key": value with one blank, and
//     empty arrays and objects as [] and {}.
// No newline is added at the end: the caller adds the one its format needs.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// The JSON number text of a finite double (see the rules above); NaN and
// infinities give an empty string.
std::string formatJSONNumber(double v);
// Same for a float: its own shortest digits (0.98f gives "0.98").
std::string formatJSONNumber(float v);
// Appends the quoted JSON string of `s`.
void appendJSONString(std::string& out, std::string_view s);

//-----------------------------------------------------------------------------
// [SECTION] Writer
//-----------------------------------------------------------------------------
// A streaming writer: open containers, write keys and values, close them.
//
//   jsonWriter w(2);                  // 0 = compact
//   w.beginObject();
//   w.key("tick").value(64);
//   w.key("kills").beginArray().endArray();
//   w.endObject();
//   if (!w.ok()) ...                  // a NaN was written, or misuse
//   std::string text = w.take() + "\n";
//
// A key must precede every value inside an object; values go straight into
// arrays or stand alone at the top. The first fault (a non-finite number, a
// value without key, an unbalanced end) is kept in error() and later output
// should be thrown away.
class jsonWriter {
 public:
  explicit jsonWriter(int indent = 0) : indent_(indent) {}

  jsonWriter& beginObject();
  jsonWriter& endObject();
  jsonWriter& beginArray();
  jsonWriter& endArray();
  jsonWriter& key(std::string_view k);

  jsonWriter& value(std::string_view s);
  jsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  jsonWriter& value(const char* s) { return value(std::string_view(s)); }
  jsonWriter& value(bool b);
  jsonWriter& value(double v);
  jsonWriter& value(float v);
  template <std::integral T>
  requires(!std::same_as<T, bool>) jsonWriter& value(T v) {
    if constexpr (std::is_signed_v<T>)
      return integer(static_cast<std::int64_t>(v));
    else
      return unsignedInteger(static_cast<std::uint64_t>(v));
  }
  jsonWriter& null();
  // A list of strings as an array.
  jsonWriter& value(const std::vector<std::string>& list);
  // A whole nlohmann value: json objects sorted by key, ordered_json objects
  // in their order. Binary values are refused.
  jsonWriter& value(const nlohmann::json& j);
  jsonWriter& value(const nlohmann::ordered_json& j);
  // An already encoded JSON value, inserted as it stands.
  jsonWriter& raw(std::string_view encoded);

  // key(k).value(v) in one call.
  template <class T>
  jsonWriter& member(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct level {
    bool object;
    std::size_t count;
  };
  jsonWriter& integer(std::int64_t v);
  jsonWriter& unsignedInteger(std::uint64_t v);
  template <class J>
  jsonWriter& tree(const J& j);
  void beforeValue();
  void newline(std::size_t depth);
  void fail(std::string text);

  int indent_;
  std::string out_;
  std::vector<level> stack_;
  bool keyPending_ = false;
  std::string error_;
};

// One JSON value as a whole text, compact (indent 0) or indented. Empty
// string when the value cannot be written (NaN, binary).
std::string toJSON(const nlohmann::json& j, int indent = 0);
std::string toJSON(const nlohmann::ordered_json& j, int indent = 0);

}  // namespace orvane
