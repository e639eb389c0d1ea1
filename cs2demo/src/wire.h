// Protobuf wire format read in place: byte fields stay views into the frame
// instead of being copied. The reader reads this way the messages that carry
// nearly all of a demo's bytes (packets and entity data) and every message
// with repeated parts (send tables, class list, string tables, game events),
// whose counts it checks before it builds anything. Small flat messages go
// through the generated classes.
#pragma once

#include <cstdint>
#include <string_view>

#include "bits.h"

namespace cs2demo::detail {

struct WireField {
  uint32_t number = 0;
  uint32_t type = 0;       // 0 varint, 1 fixed64, 2 bytes, 5 fixed32
  uint64_t value = 0;      // varint and fixed values
  std::string_view bytes;  // type 2
};

class WireReader {
 public:
  explicit WireReader(std::string_view s)
      : p_(reinterpret_cast<const uint8_t*>(s.data())), end_(p_ + s.size()) {}

  // The next field; false at the end. Throws Failure on malformed data.
  bool next(WireField& f) {
    if (p_ == end_) return false;
    uint64_t tag = varint();
    f.number = static_cast<uint32_t>(tag >> 3);
    f.type = static_cast<uint32_t>(tag & 7);
    f.value = 0;
    f.bytes = {};
    switch (f.type) {
      case 0: f.value = varint(); break;
      case 1: f.value = fixed(8); break;
      case 5: f.value = fixed(4); break;
      case 2: {
        uint64_t n = varint();
        if (n > static_cast<uint64_t>(end_ - p_))
          failCorrupt("protobuf field runs past its message");
        f.bytes = std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        break;
      }
      default: failCorrupt("unsupported protobuf wire type");
    }
    return true;
  }

  bool atEnd() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }

  // One varint (for packed repeated fields).
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) failCorrupt("protobuf varint runs past its message");
      uint8_t b = *p_++;
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return v;
    }
    failCorrupt("overlong protobuf varint");
  }

 private:
  uint64_t fixed(int n) {
    if (end_ - p_ < n) failCorrupt("protobuf field runs past its message");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p_[i]} << (8 * i);
    p_ += n;
    return v;
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

// The (last) bytes field `number` of a message, read in place; empty when
// it has none.
inline std::string_view bytesField(std::string_view message, uint32_t number) {
  WireReader w(message);
  WireField f;
  std::string_view out;
  while (w.next(f))
    if (f.number == number && f.type == 2) out = f.bytes;
  return out;
}

}  // namespace cs2demo::detail
