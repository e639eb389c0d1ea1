// String tables: keyed entries with optional user data, created by
// svc_CreateStringTable and changed by svc_UpdateStringTable. The reader
// keeps only the two it reads ("userinfo", "instancebaseline"); the others
// are recorded by id so that updates find their table, and skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cs2demo::detail {

inline constexpr int max_string_table_entries = 1 << 16;
inline constexpr int max_string_tables = 256;

struct StringTableSpec {
  std::string name;
  bool userDataFixedSize = false;
  int userDataSizeBits = 0;
  int flags = 0;
  bool varintBitCounts = false;
};

// Called once per changed entry; `key` is empty when the entry keeps its key.
using StringTableSink =
    std::function<void(int index, std::string_view key, const std::string* value)>;

// Decodes `count` entries of bit-packed string-table data. Throws Failure
// on malformed data.
void decodeStringTable(std::string_view data, int count, const StringTableSpec& desc,
                       const StringTableSink& sink);

}  // namespace cs2demo::detail
