// String tables. The first byte picks the input's kind: 0 a
// svc_CreateStringTable message (then read again as an update of the table
// it made), 1 a CDemoStringTables snapshot, 2 bit-packed entries with the
// table's description in the next four bytes.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using namespace fuzz;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t seen = 0;
  auto sink = [&](const StringTableSpec&, int index, std::string_view key, const std::string* v) {
    seen += static_cast<size_t>(index) + key.size() + (v ? v->size() : 0);
  };
  StringTables tables([](std::string_view) { return true; });
  try {
    switch (data[0] % 3) {
      case 0:
        tables.create(rest, sink);
        tables.update(rest, sink);
        break;
      case 1: tables.snapshot(rest, sink); break;
      case 2: {
        if (rest.size() < 4) return 0;
        StringTableSpec desc;
        desc.name = "fuzz";
        desc.userDataFixedSize = rest[0] & 1;
        desc.varintBitCounts = rest[0] & 2;
        desc.flags = (rest[0] >> 2) & 3;
        desc.userDataSizeBits = static_cast<uint8_t>(rest[1]);
        int count = static_cast<uint8_t>(rest[2]) | (static_cast<uint8_t>(rest[3]) << 8);
        decodeStringTable(rest.substr(4), count, desc, sink);
        break;
      }
    }
  } catch (const Failure&) {}
  return seen == static_cast<size_t>(-1) ? 1 : 0;
}
