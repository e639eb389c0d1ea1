// Settings and state files: one compact JSON value and a newline, read over
// defaults and written through a temporary file and a rename.
#include "app/base/settings.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/base/files.h"
#include "app/base/text.h"
#include "app/base/unicode.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Settings files
//-----------------------------------------------------------------------------

std::string jsonKind(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    // The signed, unsigned and floating kinds all count as "number".
    default: return "number";
  }
}

namespace {
// `value` is either a bare kind from jsonKind or, for a number that an integer field refuses, the
// kind with the number itself from numberText.
failure typeFailure(const std::string& value, const std::string& where, const char* type) {
  return failure("json: cannot unmarshal " + value + " into " + where + " of type " + type);
}

std::string numberText(const nlohmann::ordered_json& j) {
  if (j.is_number_float()) return "number " + formatShortest(j.get<double>());
  return "number " + j.dump();
}

// Compares in 64 bits before narrowing, so an out-of-range number is refused and never wrapped,
// and v changes only on success. For a 32-bit int, 3000000000 exceeds 2147483647 and fails as
// "number 3000000000". A floating value such as 64.0 is refused even though it is whole.
template <class Int>
status readInteger(const nlohmann::ordered_json& j, Int& v, const std::string& where,
                   const char* type) {
  // is_number_integer() is true for unsigned values as well, so they are excluded here. The parser
  // stores numbers without a minus sign as unsigned, and those above the signed 64-bit range could
  // not be read through int64.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    const std::int64_t x = j.get<std::int64_t>();
    if (x >= std::int64_t(std::numeric_limits<Int>::min()) &&
        x <= std::int64_t(std::numeric_limits<Int>::max())) {
      v = Int(x);
      return std::nullopt;
    }
  } else if (j.is_number_unsigned()) {
    const std::uint64_t x = j.get<std::uint64_t>();
    if (x <= std::uint64_t(std::numeric_limits<Int>::max())) {
      v = Int(x);
      return std::nullopt;
    }
  }
  return typeFailure(j.is_number() ? numberText(j) : jsonKind(j), where, type);
}
}  // namespace

// The typed overloads end here as well. The null handler starts empty, which makes read() leave
// the field alone on null.
jsonRecord& jsonRecord::field(std::string key, std::function<void(jsonWriter&)> write,
                              std::function<status(const nlohmann::ordered_json&)> read) {
  members_.push_back({std::move(key), std::move(write), std::move(read), nullptr});
  return *this;
}

// Both functions hold a reference to v, not a copy: the bound variable must outlive the record,
// and write() sees its value at the time of writing.
jsonRecord& jsonRecord::field(std::string key, std::string& v) {
  // Built before the call below, because key is moved from there.
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        if (!j.is_string()) return typeFailure(jsonKind(j), where, "string");
        v = j.get<std::string>();
        return std::nullopt;
      });
}

jsonRecord& jsonRecord::field(std::string key, bool& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        if (!j.is_boolean()) return typeFailure(jsonKind(j), where, "bool");
        v = j.get<bool>();
        return std::nullopt;
      });
}

jsonRecord& jsonRecord::field(std::string key, int& v) {
  const std::string where = name_ + "." + key;
  // Failures name this type int32, and the 64-bit field below int. The range check follows the C++
  // type, not this name.
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) { return readInteger(j, v, where, "int32"); });
}

jsonRecord& jsonRecord::field(std::string key, std::int64_t& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) { return readInteger(j, v, where, "int"); });
}

jsonRecord& jsonRecord::field(std::string key, double& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        // Integers are accepted too, so 1 reads as 1.0. Above 2^53 a whole number may be rounded
        // to the nearest double.
        if (!j.is_number()) return typeFailure(jsonKind(j), where, "float64");
        v = j.get<double>();
        return std::nullopt;
      });
}

// A bad element does not reject the list. It becomes an empty string, so the others keep their
// positions, and the first such failure is returned after the list is stored. ["a",null,5] stores
// "a", "", "" and reports the number; the null passes without a failure.
jsonRecord& jsonRecord::field(std::string key, std::vector<std::string>& v) {
  const std::string where = name_ + "." + key;
  field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        if (!j.is_array()) return typeFailure(jsonKind(j), where, "[]string");
        status first;
        std::vector<std::string> out;
        out.reserve(j.size());
        for (const auto& e : j) {
          if (e.is_string()) {
            out.push_back(e.get<std::string>());
          } else {
            out.emplace_back();
            if (!e.is_null() && !first) first = typeFailure(jsonKind(e), where, "string");
          }
        }
        // The new list is built aside and moved in whole, so it replaces the old elements instead
        // of adding to them.
        v = std::move(out);
        return first;
      });
  // back() is the member that field() has just added, so this must directly follow that call.
  members_.back().null = [&v] { v.clear(); };
  return *this;
}

// Each member's write function must emit exactly one value. With none, the next key() fails; with
// two, the second has no key.
void jsonRecord::write(jsonWriter& w) const {
  w.beginObject();
  for (const auto& m : members_) {
    w.key(m.key);
    m.write(w);
  }
  w.endObject();
}

// The record is const, yet the bound variables change through the references held in its members.
// Members are handled in the order of the JSON object, so of "Style" and "style" the later one
// stays in the field.
status jsonRecord::read(const nlohmann::ordered_json& j) const {
  if (j.is_null()) return std::nullopt;
  if (!j.is_object()) return failure("json: cannot unmarshal " + jsonKind(j) + " into " + name_);
  status first;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const member* m = nullptr;
    for (const auto& candidate : members_)
      if (candidate.key == it.key()) m = &candidate;
    // Folded matching is tried only when no exact key exists, so two fields that differ just in
    // letter case can each still be reached by their exact names.
    if (!m)
      for (const auto& candidate : members_)
        if (equalFold(candidate.key, it.key())) m = &candidate;
    if (!m) continue;
    if (it.value().is_null()) {
      // null keeps the field, except that a list becomes empty.
      if (m->null) m->null();
      continue;
    }
    status s = m->read(it.value());
    // A failure does not end the loop. Members before and after it are still stored, so a caller
    // that gets a failure may hold a partly updated record.
    if (s && !first) first = std::move(s);
  }
  return first;
}

status readLocal(const std::string& folder, std::string_view name,
                 const std::function<status(const nlohmann::ordered_json&)>& decode) {
  const std::string path = joinPath(folder, std::string(name));
  auto in = openForReading(path);
  if (!in) {
    // errno is tested right after the failed open, before another call can change it.
    if (errno == ENOENT) return std::nullopt;
    return in.error();
  }
  // Only a regular file of a sane size: a pipe would never end, a device
  // never stop growing.
  auto info = in->stat();
  if (!info) return info.error();
  if (!info->regular) return failure(path + ": не обычный файл");
  // Checked before reading so that a huge file is not loaded into memory. The length is checked
  // again after the read, because the file may grow in between.
  if (info->size > settingsFileLimit) return failure(path + ": файл настроек больше 16 МиБ");
  auto text = in->readAll();
  if (!text) return text.error();
  if (text->size() > settingsFileLimit) return failure(path + ": файл настроек больше 16 МиБ");
  nlohmann::ordered_json j;
  try {
    // A byte that is not UTF-8 reads as U+FFFD, as the writer would have
    // written it; a byte-order mark at the start is passed over.
    j = nlohmann::ordered_json::parse(toValidUTF8(*text));
  } catch (const nlohmann::json::exception& e) {
    // An empty file ends here as a parse failure, unlike a missing one. The bound fields are still
    // untouched, since decode has not run.
    return failure(e.what());
  }
  return decode(j);
}

status readLocal(const std::string& folder, std::string_view name, const jsonRecord& destination) {
  return readLocal(folder, name,
                   [&](const nlohmann::ordered_json& j) { return destination.read(j); });
}

status writeLocal(const std::string& folder, std::string_view name,
                  const std::function<void(jsonWriter&)>& encode) {
  // The whole text is built in memory and checked before the disk is touched, so an encoding
  // failure cannot harm the existing file.
  jsonWriter w;
  encode(w);
  if (!w.ok()) return failure(w.error());
  std::string text = w.take();
  text += '\n';

  return replaceFile(joinPath(folder, std::string(name)), text, ".settings-", 0600);
}

status writeLocal(const std::string& folder, std::string_view name, const jsonRecord& value) {
  return writeLocal(folder, name, [&](jsonWriter& w) { value.write(w); });
}

status readLocalString(const std::string& folder, std::string_view name,
                       std::optional<std::string>& into) {
  // An absent file and a JSON null both leave `into` alone, so a caller that passes an empty
  // optional can tell "not set" from a stored empty string.
  return readLocal(folder, name, [&](const nlohmann::ordered_json& j) -> status {
    if (j.is_null()) return std::nullopt;
    if (!j.is_string()) return failure("json: cannot unmarshal " + jsonKind(j) + " into string");
    into = j.get<std::string>();
    return std::nullopt;
  });
}

status writeLocalString(const std::string& folder, std::string_view name, const std::string& value) {
  return writeLocal(folder, name, [&](jsonWriter& w) { w.value(value); });
}

}  // namespace orvane
