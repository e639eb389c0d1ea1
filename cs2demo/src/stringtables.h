// String tables: keyed entries with optional user data, created by
// svc_CreateStringTable, changed by svc_UpdateStringTable and sent whole in
// the demo's string-table snapshots. The reader decodes only the tables it
// is asked for; the others are recorded by id, so that updates find their
// table, and skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cs2demo::detail {

inline constexpr int max_string_table_entries = 1 << 16;
inline constexpr int max_string_tables = 256;
// Keys are class ids, slots and resource names.
inline constexpr size_t max_string_table_key_bytes = 4096;
// User data of one entry after Snappy.
inline constexpr size_t max_user_data_bytes = 64u << 20;

struct StringTableSpec {
  std::string name;
  bool userDataFixedSize = false;
  int userDataSizeBits = 0;
  int flags = 0;
  bool varintBitCounts = false;
};

// Called once per changed entry of a decoded table; `key` is empty when the
// entry keeps its key, `value` null when it has no user data.
using StringTableSink =
    std::function<void(const StringTableSpec& table, int index, std::string_view key,
                       const std::string* value)>;

// Decodes `count` entries of bit-packed string-table data. Throws Failure
// on malformed data.
void decodeStringTable(std::string_view data, int count, const StringTableSpec& desc,
                       const StringTableSink& sink);

class StringTables {
 public:
  // Which tables are decoded, by name.
  explicit StringTables(std::function<bool(std::string_view)> wanted)
      : wanted_(std::move(wanted)) {}

  void create(std::string_view message, const StringTableSink& sink);  // svc_CreateStringTable
  void update(std::string_view message, const StringTableSink& sink);  // svc_UpdateStringTable
  void clear() { tables_.clear(); }                                     // svc_ClearAllStringTables
  // A CDemoStringTables snapshot: the entries of whole tables.
  void snapshot(std::string_view message, const StringTableSink& sink);

 private:
  std::function<bool(std::string_view)> wanted_;
  std::vector<StringTableSpec> tables_;  // by table id
  std::string plain_;
};

}  // namespace cs2demo::detail
