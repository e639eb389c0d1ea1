// [SECTION] Numbers
// [SECTION] Strings
// [SECTION] Writer
#include "app/base/json_writer.h"

#include <charconv>
#include <cmath>

#include "app/base/text.h"
#include "app/base/unicode.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Numbers
//-----------------------------------------------------------------------------

namespace {
// F picks the overload of shortestDigits, so a float is written with its own shortest digits
// instead of those of the double it would widen to. The sign of the value plays no part in the
// choice of layout, because the limits are compared with the absolute value.
template <class F>
std::string jsonNumber(F v, F small, F large) {
  // The empty result marks NaN and infinities. A finite value gives at least one character, so
  // callers can tell the two apart.
  if (!std::isfinite(v)) return {};
  const decimalDigits d = shortestDigits(v);
  const F a = std::fabs(v);
  // Zero is excluded because it is below `small` and would otherwise come out as "0e+00". The
  // lower limit itself is laid out without exponent, the upper one with it: 1e-6 gives "0.000001",
  // 1e21 gives "1e+21".
  if (a != 0 && (a < small || a >= large)) {
    std::string s = layoutExponent(d);
    // "1e-07" becomes "1e-7"; longer and positive exponents stay.
    const std::size_t n = s.size();
    // layoutExponent pads the exponent to two digits. In "1e-07" n is 5, so s[1] is 'e', s[2] is
    // '-' and s[3] is the '0' that goes. "1e-10" has '1' in that place and stays.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return layoutFixed(d);
}
}  // namespace

std::string formatJSONNumber(double v) { return jsonNumber<double>(v, 1e-6, 1e21); }
std::string formatJSONNumber(float v) { return jsonNumber<float>(v, 1e-6f, 1e21f); }

//-----------------------------------------------------------------------------
// [SECTION] Strings
//-----------------------------------------------------------------------------

namespace {
// Bytes below 0x80 that are written as they are.
struct safeTable {
  // Indexed by byte value, so a byte of 0x80 or more must be sorted out before the lookup, as
  // appendJSONString does.
  bool safe[128];
  constexpr safeTable() : safe() {
    for (int c = 0; c < 128; ++c)
      safe[c] = c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c != 0x7F;
    // DEL ends up as a byte that is copied, whatever the loop stored for it. JSON requires escapes
    // only below 0x20, for the quote and for the backslash.
    safe[0x7F] = true;
  }
};
constexpr safeTable ascii;
constexpr char hexDigits[] = "0123456789abcdef";
}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (ascii.safe[b]) {
        ++i;
        continue;
      }
      out.append(s, start, i - start);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += hexDigits[b >> 4];
          out += hexDigits[b & 15];
      }
      start = ++i;
      continue;
    }
    const decodedRune d = decodeRune(s, i);
    // The size tells a bad byte from a real U+FFFD in the text, which takes three bytes in UTF-8
    // and is copied unchanged. Only one byte is skipped, so decoding resumes at the very next one.
    if (d.rune == runeError && d.size == 1) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Both are legal in JSON, but older JavaScript treats them as line ends inside a string
    // literal.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s, start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(s, start, s.size() - start);
  out += '"';
}

//-----------------------------------------------------------------------------
// [SECTION] Writer
//-----------------------------------------------------------------------------

void jsonWriter::fail(std::string text) {
  // Later faults are often consequences of the first one, so only the first text is kept.
  if (error_.empty()) error_ = std::move(text);
}

void jsonWriter::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * std::size_t(indent_), ' ');
}

// Must run once before the text of each value, and before a container is pushed, so that the value
// is counted in its parent. In an object, key() has already written the comma and line break, so
// only the pending key is used up here. In an array this is where the comma goes, before each
// element but the first.
void jsonWriter::beforeValue() {
  if (stack_.empty()) return;
  level& top = stack_.back();
  if (top.object) {
    if (!keyPending_) fail("json: value without key inside an object");
    keyPending_ = false;
    ++top.count;
    return;
  }
  if (top.count++ > 0) out_ += ',';
  if (indent_ > 0) newline(stack_.size());
}

jsonWriter& jsonWriter::key(std::string_view k) {
  // A second key in a row is refused too. Nothing is written in these cases, and the earlier key
  // stays pending.
  if (stack_.empty() || !stack_.back().object || keyPending_) {
    fail("json: key outside an object");
    return *this;
  }
  // The count grows when a value is written, not when a key is, so above 0 means that a complete
  // member stands before this one.
  if (stack_.back().count > 0) out_ += ',';
  if (indent_ > 0) newline(stack_.size());
  appendJSONString(out_, k);
  out_ += indent_ > 0 ? ": " : ":";
  keyPending_ = true;
  return *this;
}

jsonWriter& jsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, 0});
  return *this;
}

jsonWriter& jsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, 0});
  return *this;
}

jsonWriter& jsonWriter::endObject() {
  if (stack_.empty() || !stack_.back().object || keyPending_) {
    fail("json: unbalanced end of object");
    return *this;
  }
  // The count is read before the pop removes it. The line break comes after the pop, so the brace
  // lines up with the parent's level; an empty object skips it and stays {}.
  const bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any && indent_ > 0) newline(stack_.size());
  out_ += '}';
  return *this;
}

jsonWriter& jsonWriter::endArray() {
  // No test for a pending key is needed: key() refuses to work in an array, and opening the array
  // used up the key before it.
  if (stack_.empty() || stack_.back().object) {
    fail("json: unbalanced end of array");
    return *this;
  }
  const bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any && indent_ > 0) newline(stack_.size());
  out_ += ']';
  return *this;
}

jsonWriter& jsonWriter::value(std::string_view s) {
  beforeValue();
  appendJSONString(out_, s);
  return *this;
}

jsonWriter& jsonWriter::value(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

jsonWriter& jsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

jsonWriter& jsonWriter::integer(std::int64_t v) {
  beforeValue();
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run out
  // of room.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

jsonWriter& jsonWriter::unsignedInteger(std::uint64_t v) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

jsonWriter& jsonWriter::value(double v) {
  beforeValue();
  if (!std::isfinite(v)) {
    // null takes the place of the number so that commas and keys still add up, but ok() is false
    // from here on.
    fail("json: unsupported value: " + formatShortest(v));
    out_ += "null";
    return *this;
  }
  out_ += formatJSONNumber(v);
  return *this;
}

jsonWriter& jsonWriter::value(float v) {
  beforeValue();
  if (!std::isfinite(v)) {
    fail("json: unsupported value: " + formatShortest(v));
    out_ += "null";
    return *this;
  }
  out_ += formatJSONNumber(v);
  return *this;
}

jsonWriter& jsonWriter::value(const std::vector<std::string>& list) {
  beginArray();
  for (const auto& s : list) value(std::string_view(s));
  return endArray();
}

// Only the comma, line break and key handling apply. The text is neither checked nor indented
// again, so it must be exactly one JSON value.
jsonWriter& jsonWriter::raw(std::string_view encoded) {
  beforeValue();
  out_ += encoded;
  return *this;
}

// Walks the value recursively through the public calls, so nested values get the same commas and
// indentation as hand-written ones. Signed and unsigned integers take separate paths, which keeps
// values above the signed 64-bit range exact.
template <class J>
jsonWriter& jsonWriter::tree(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return null();
    case nlohmann::json::value_t::boolean: return value(j.template get<bool>());
    case nlohmann::json::value_t::number_integer: return integer(j.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return unsignedInteger(j.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return value(j.template get<double>());
    case nlohmann::json::value_t::string:
      return value(std::string_view(j.template get_ref<const std::string&>()));
    case nlohmann::json::value_t::array:
      beginArray();
      for (const auto& e : j) tree(e);
      return endArray();
    case nlohmann::json::value_t::object:
      beginObject();
      for (auto it = j.begin(); it != j.end(); ++it) {
        key(it.key());
        tree(it.value());
      }
      return endObject();
    default: fail("json: unsupported value: binary"); return null();
  }
}

jsonWriter& jsonWriter::value(const nlohmann::json& j) { return tree(j); }
jsonWriter& jsonWriter::value(const nlohmann::ordered_json& j) { return tree(j); }

std::string toJSON(const nlohmann::json& j, int indent) {
  jsonWriter w(indent);
  w.value(j);
  // Partial text is dropped after a failure. No JSON value is empty text, so an empty result can
  // only mean failure.
  return w.ok() ? w.take() : std::string();
}

std::string toJSON(const nlohmann::ordered_json& j, int indent) {
  jsonWriter w(indent);
  w.value(j);
  return w.ok() ? w.take() : std::string();
}

}  // namespace orvane
