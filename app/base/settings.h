// The settings store: every small settings or state file of the application
// (jsonRecord, readLocal, writeLocal).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/failure.h"
#include "app/base/json_writer.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Settings files
//-----------------------------------------------------------------------------
// Every small settings or state file of the application is one compact JSON
// value and a newline. A record is described once by a jsonRecord that binds
// its fields, in declaration order, to their JSON keys; the same binding
// writes and reads it:
//
//   jsonRecord bind(editing& e) {
//     return jsonRecord("editing")
//         .field("style", e.style).field("track", e.track).field("volume", e.volume);
//   }
//   writeLocal(dir, "montage.json", bind(e));   // {"style":"auto",...}\n
//   readLocal(dir, "montage.json", bind(e));    // lays the file over e
//
// Reading matches keys to fields without regard to letter case, ignores
// unknown keys, keeps the value of absent members and of members that are
// null (a null list becomes empty), and lets a later duplicate key win. A
// member of the wrong kind is not stored; reading goes on with the other
// members and returns the first such failure, for example
//   json: cannot unmarshal string into preferences.limit of type int
class jsonRecord {
 public:
  explicit jsonRecord(std::string name) : name_(std::move(name)) {}

  jsonRecord& field(std::string key, std::string& v);
  jsonRecord& field(std::string key, bool& v);
  jsonRecord& field(std::string key, int& v);
  jsonRecord& field(std::string key, std::int64_t& v);
  jsonRecord& field(std::string key, double& v);
  jsonRecord& field(std::string key, std::vector<std::string>& v);
  // Any other kind of member: how to write it and how to read it. `read`
  // gets the member's value (never null) and returns a failure for a value of
  // the wrong kind.
  jsonRecord& field(std::string key, std::function<void(jsonWriter&)> write,
                    std::function<status(const nlohmann::ordered_json&)> read);

  // The record as one JSON object, members in the order they were bound.
  void write(jsonWriter& w) const;
  // Lays a decoded JSON value over the bound fields (see above). null leaves
  // everything as it is; a value that is not an object is a failure.
  status read(const nlohmann::ordered_json& j) const;

 private:
  struct member {
    std::string key;
    std::function<void(jsonWriter&)> write;
    std::function<status(const nlohmann::ordered_json&)> read;
    std::function<void()> null;  // what a JSON null does; nothing when empty
  };
  std::string name_;
  std::vector<member> members_;
};

// The name of a JSON value's kind as reading failures use it: "string",
// "number", "bool", "array", "object", "null".
std::string jsonKind(const nlohmann::ordered_json& j);

// The largest settings or state file that is read: far above any real one.
constexpr std::uint64_t settingsFileLimit = std::uint64_t(16) << 20;

// Reads folder/name as JSON into the record. A missing file is no failure
// and leaves the record as it was; another read failure ("open <path>:
// <reason>", "<path>: не обычный файл" for anything but a regular file,
// "<path>: файл настроек больше 16 МиБ") or a decoding failure (the JSON
// library's text) is returned. Bytes that are not UTF-8 read as U+FFFD and a
// byte-order mark at the start is passed over. Paths are UTF-8 strings, as
// everywhere in the application.
status readLocal(const std::string& folder, std::string_view name, const jsonRecord& destination);
// The same for a caller that decodes the value itself.
status readLocal(const std::string& folder, std::string_view name,
                 const std::function<status(const nlohmann::ordered_json&)>& decode);

// Writes the value as compact JSON and a newline to folder/name: through a
// temporary ".settings-<random>" file of mode 0600 in the same folder,
// then a rename over the old file. On any failure the old file is left as it
// was and the temporary file is removed; a value that cannot be encoded (a
// NaN) writes nothing and returns the encoder's failure.
status writeLocal(const std::string& folder, std::string_view name, const jsonRecord& value);
status writeLocal(const std::string& folder, std::string_view name,
                  const std::function<void(jsonWriter&)>& encode);

// A settings file that holds one JSON string (library.json, a studio
// account, a receipt): `into` is set from it, and stays as it was when the
// file is missing or holds null; any other kind of value is a failure.
status readLocalString(const std::string& folder, std::string_view name,
                       std::optional<std::string>& into);
status writeLocalString(const std::string& folder, std::string_view name, const std::string& value);

}  // namespace orvane
