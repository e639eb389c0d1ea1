#include "stringtables.h"

#include <snappy.h>

#include <array>

#include "bits.h"

namespace cs2demo::detail {

namespace {
constexpr size_t max_user_data_bytes = 64u << 20;
constexpr size_t key_history = 32;
}  // namespace

void decodeStringTable(std::string_view data, int count, const StringTableSpec& desc,
                       const StringTableSink& sink) {
  if (count < 0 || count > max_string_table_entries)
    failCorrupt("string table change count out of range");
  if (data.empty()) return;
  BitReader r(data);
  std::array<std::string, key_history> history;
  size_t historyCount = 0;
  int index = -1;
  std::string key, value, plain;
  for (int i = 0; i < count; ++i) {
    if (r.readBool())
      ++index;
    else
      index = static_cast<int>(r.readVarU32() & 0x7FFFFFFF) + 1;
    if (index < 0 || index >= max_string_table_entries)
      failCorrupt("string table index out of range");

    key.clear();
    if (r.readBool()) {
      if (r.readBool()) {
        uint32_t pos = r.readBits(5);
        uint32_t len = r.readBits(5);
        // History positions count from the oldest key kept.
        if (pos < std::min(historyCount, key_history)) {
          size_t first = historyCount > key_history ? historyCount - key_history : 0;
          const std::string& base = history[(first + pos) % key_history];
          key.assign(base, 0, std::min<size_t>(len, base.size()));
        }
        std::string rest;
        r.readString(rest);
        key += rest;
      } else {
        r.readString(key);
      }
      history[historyCount % key_history] = key;
      ++historyCount;
    }

    const std::string* valuePtr = nullptr;
    if (r.readBool()) {
      size_t bits = 0;
      bool compressed = false;
      if (desc.userDataFixedSize) {
        bits = static_cast<size_t>(desc.userDataSizeBits);
      } else {
        if (desc.flags & 1) compressed = r.readBool();
        bits = desc.varintBitCounts ? size_t{r.readUBitVar()} * 8 : size_t{r.readBits(17)} * 8;
      }
      r.readBitsToBytes(value, bits);
      if (compressed) {
        size_t n = 0;
        if (!snappy::GetUncompressedLength(value.data(), value.size(), &n) ||
            n > max_user_data_bytes)
          failCorrupt("bad Snappy user data in string table " + desc.name);
        plain.resize(n);
        if (!snappy::RawUncompress(value.data(), value.size(), plain.data()))
          failCorrupt("bad Snappy user data in string table " + desc.name);
        value.swap(plain);
      }
      valuePtr = &value;
    }
    sink(index, key, valuePtr);
  }
}

}  // namespace cs2demo::detail
