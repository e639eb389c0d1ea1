/*
 * Decodes string-table messages into a stream of sink calls, one per entry. A created table's spec
 * is appended to a list whose position is the table's id, and later updates look the spec up by
 * that id to know how to read their bits. Both paths end in the same bit-level decoder, while
 * snapshots carry plain protobuf items and go to the sink directly. The name filter is asked
 * before any entry is decoded, but a filtered table still takes its id. Creates and updates must
 * therefore arrive in stream order, and clearing the list restarts the ids at 0.
 */
#include "stringtables.h"

#include <snappy.h>

#include <array>

#include "bits.h"
#include "frames.h"
#include "wire.h"

namespace cs2demo::detail {

namespace {
// Matches the 5-bit positions read below, which can name 0 to 31. A change here needs the same
// change in that bit width.
constexpr size_t key_history = 32;
// Without varint bit counts, the byte count of an entry's data.
constexpr unsigned user_data_length_bits = 17;
constexpr int flag_user_data_compressed = 1;

// The length claimed by the Snappy header is checked against `max` and the input size before `out`
// is resized, so a corrupt header cannot cause a huge allocation. `table` only serves the error
// text.
void unsnappy(std::string_view in, std::string& out, size_t max, const std::string& table) {
  size_t n = 0;
  if (!snappy::GetUncompressedLength(in.data(), in.size(), &n) || n > max ||
      !plausibleSnappy(in.size(), n))
    failCorrupt("bad Snappy data in string table " + table);
  out.resize(n);
  if (!snappy::RawUncompress(in.data(), in.size(), out.data()))
    failCorrupt("bad Snappy data in string table " + table);
}
}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Entries
//-----------------------------------------------------------------------------

void decodeStringTable(std::string_view data, int count, const StringTableSpec& desc,
                       const StringTableSink& sink) {
  if (count < 0 || count > max_string_table_entries)
    failCorrupt("string table change count out of range");
  // Empty data yields no sink calls, even with a count above zero.
  if (data.empty()) return;
  BitReader r(data);
  std::array<std::string, key_history> history;
  size_t historyCount = 0;
  // Starts one before the first entry, so that a leading "next" bit gives index 0.
  int64_t index = -1;
  std::string key, value, plain, rest;
  for (int i = 0; i < count; ++i) {
    // A set bit means the entry after the last one; otherwise a varint gives the index less one,
    // so 4 names entry 5. The sum is made in 64 bits because a varint of 0xFFFFFFFF would wrap to
    // 0 in 32 bits and pass the range check.
    if (r.readBool())
      ++index;
    else
      index = int64_t{r.readVarU32()} + 1;
    if (index >= max_string_table_entries) failCorrupt("string table index out of range");

    // Stays empty when the key bit is not set, which tells the sink that the entry keeps its key.
    // Such entries add nothing to the history.
    key.clear();
    if (r.readBool()) {
      if (r.readBool()) {
        uint32_t pos = r.readBits(5);
        uint32_t len = r.readBits(5);
        // History positions count from the oldest key kept.
        if (pos < std::min(historyCount, key_history)) {
          // With 40 keys seen, `first` is 8: position 0 reads slot 8, the oldest kept, and
          // position 31 reads slot 39 % 32 = 7, the newest. A position beyond the keys seen so far
          // adds no prefix, and the key is then just the string that follows.
          size_t first = historyCount > key_history ? historyCount - key_history : 0;
          const std::string& base = history[(first + pos) % key_history];
          key.assign(base, 0, std::min<size_t>(len, base.size()));
        }
        r.readString(rest, max_string_table_key_bytes);
        key += rest;
      } else {
        r.readString(key, max_string_table_key_bytes);
      }
      // The complete key is stored, prefix included, since later entries may build on it. Once 32
      // keys are in, each new one overwrites the oldest.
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
        if (desc.flags & flag_user_data_compressed) compressed = r.readBool();
        // Both forms count bytes, hence the factor 8, whereas the fixed size above is already in
        // bits. The 17-bit form reaches 131071 bytes.
        bits = desc.varintBitCounts ? size_t{r.readUBitVar()} * 8
                                    : size_t{r.readBits(user_data_length_bits)} * 8;
      }
      r.readBitsToBytes(value, bits);
      if (compressed) {
        unsnappy(value, plain, max_user_data_bytes, desc.name);
        // Swapping instead of copying lets both buffers keep their capacity for the following
        // entries.
        value.swap(plain);
      }
      valuePtr = &value;
    }
    // `key` and `value` live in buffers that the next entry reuses, so a sink must copy whatever
    // it wants to keep.
    sink(desc, static_cast<int>(index), key, valuePtr);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Tables
//-----------------------------------------------------------------------------

void StringTables::create(std::string_view message, const StringTableSink& sink) {
  // name (1), num_entries (2), user_data_fixed_size (3), user_data_size_bits
  // (5), flags (6), string_data (7), data_compressed (9),
  // using_varint_bitcounts (10)
  if (tables_.size() >= max_string_tables) failCorrupt("too many string tables");
  // Added before the name is tested, because skipped tables must take up an id too. The reference
  // points into the vector and holds only until another table is added.
  StringTableSpec& desc = tables_.emplace_back();
  int64_t entries = 0;
  bool compressed = false;
  std::string_view data;
  WireReader w(message);
  WireField x;
  while (w.next(x)) {
    switch (x.number) {
      case 1: desc.name = std::string(x.bytes); break;
      // Protobuf sends a negative int32 as a 64-bit varint; the cast brings the sign back so that
      // the range check can reject it.
      case 2: entries = static_cast<int32_t>(x.value); break;
      case 3: desc.userDataFixedSize = x.value != 0; break;
      case 5: desc.userDataSizeBits = static_cast<int32_t>(x.value); break;
      case 6: desc.flags = static_cast<int32_t>(x.value); break;
      case 7: data = x.bytes; break;
      case 9: compressed = x.value != 0; break;
      case 10: desc.varintBitCounts = x.value != 0; break;
      default: break;
    }
  }
  // These limits are checked ahead of the name filter, so a malformed table fails even if nobody
  // wants it.
  if (desc.userDataSizeBits < 0 || desc.userDataSizeBits > (1 << 20))
    failCorrupt("string table entry size out of range");
  if (entries < 0 || entries > max_string_table_entries)
    failCorrupt("string table entry count out of range");
  if (!wanted_(desc.name)) return;
  if (compressed) {
    // `data` becomes a view into `plain_`, which must stay untouched until the decoding below is
    // done.
    unsnappy(data, plain_, max_frame_bytes, desc.name);
    data = plain_;
  }
  decodeStringTable(data, static_cast<int>(entries), desc, sink);
}

void StringTables::update(std::string_view message, const StringTableSink& sink) {
  // table_id (1), num_changed_entries (2), string_data (3)
  int64_t id = 0, entries = 0;
  std::string_view data;
  WireReader w(message);
  WireField x;
  while (w.next(x)) {
    // An absent id leaves 0, which names the first table. When a field is repeated, the last one
    // counts.
    if (x.number == 1) id = static_cast<int32_t>(x.value);
    if (x.number == 2) entries = static_cast<int32_t>(x.value);
    if (x.number == 3) data = x.bytes;
  }
  if (id < 0 || static_cast<size_t>(id) >= tables_.size())
    failCorrupt("update of an unknown string table");
  if (entries < 0 || entries > max_string_table_entries)
    failCorrupt("string table change count out of range");
  const StringTableSpec& desc = tables_[static_cast<size_t>(id)];
  if (!wanted_(desc.name)) return;
  decodeStringTable(data, static_cast<int>(entries), desc, sink);
}

void StringTables::snapshot(std::string_view message, const StringTableSink& sink) {
  // tables (1) { table_name (1), items (2) { str (1), data (2) } }
  WireReader w(message);
  WireField x, y, z;
  std::string value;
  while (w.next(x)) {
    if (x.number != 1 || x.type != 2) continue;
    StringTableSpec desc;
    // Items are collected first because the table's name may follow them in the message, and the
    // filter needs the name. They are views into `message`, so little is copied.
    std::vector<std::string_view> items;
    WireReader tr(x.bytes);
    while (tr.next(y)) {
      if (y.number == 1) desc.name = std::string(y.bytes);
      if (y.number != 2 || y.type != 2) continue;
      if (items.size() >= max_string_table_entries) failCorrupt("too many entries in a string table");
      items.push_back(y.bytes);
    }
    if (!wanted_(desc.name)) continue;
    for (size_t i = 0; i < items.size(); ++i) {
      std::string_view key;
      bool hasData = false;
      WireReader ir(items[i]);
      while (ir.next(z)) {
        if (z.number == 1) key = z.bytes;
        if (z.number == 2) {
          // Keeps an empty value apart from a missing one: the first reaches the sink as an empty
          // string, the second as null.
          hasData = true;
          value.assign(z.bytes);
        }
      }
      if (key.size() > max_string_table_key_bytes) failCorrupt("string table key too long");
      // The index is the item's position in the table. `desc` carries only the name here; its
      // other members keep their defaults.
      sink(desc, static_cast<int>(i), key, hasData ? &value : nullptr);
    }
  }
}

}  // namespace cs2demo::detail
