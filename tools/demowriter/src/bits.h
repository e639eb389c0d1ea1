// Bit-level writing of the demo's packed streams: packet message framing,
// entity data, string-table data and field paths.
//
// Bits are written least significant first into bytes that fill from bit 0,
// the order the game's readers consume them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace demowriter {

class BitWriter {
 public:
  void bits(uint64_t value, int count);  // count 0..64
  void boolean(bool b) { bits(b ? 1 : 0, 1); }
  void byte(uint8_t b) { bits(b, 8); }
  void bytes(std::span<const uint8_t> data);
  void bytes(std::string_view data) {
    bytes({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  }
  // Protobuf-style base-128 varints, byte by byte (they need not be aligned).
  void varuint(uint64_t v);
  void varint32(int32_t v);  // zig-zag
  // Null-terminated string.
  void string(std::string_view s);
  // Raw IEEE single.
  void float32(float f);
  // The 6-bit-head variable integer used for message types and entity deltas.
  void ubitvar(uint32_t v);
  // The variant used inside field paths (1-bit prefixed widths 2, 4, 10, 17, 31).
  void ubitvarFP(uint32_t v);

  size_t bitCount() const { return bitsUsed_; }
  // The bytes written so far; the last byte is zero-padded.
  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t> take() {
    bitsUsed_ = 0;
    return std::move(buf_);
  }
  void append(const BitWriter& other);
  void clear() {
    buf_.clear();
    bitsUsed_ = 0;
  }

 private:
  std::vector<uint8_t> buf_;
  size_t bitsUsed_ = 0;
};

// A field path: indices into nested serializers, at most 7 deep.
struct FieldPath {
  int depth = 0;
  int index[7] = {};
  friend bool operator<(const FieldPath& a, const FieldPath& b);
  friend bool operator==(const FieldPath& a, const FieldPath& b);
};

inline FieldPath fieldPath(std::initializer_list<int> idx) {
  FieldPath p;
  for (int v : idx) p.index[p.depth++] = v;
  return p;
}

// Writes the Huffman-coded path operations that move the decoder's current
// path from `from` (start: the empty path, index -1) to `to`. Each operation
// emits exactly one path, so one call per changed field.
class FieldPathEncoder {
 public:
  void reset() {
    cur_ = FieldPath{};
    cur_.depth = 1;
    cur_.index[0] = -1;
  }
  FieldPathEncoder() { reset(); }
  void encode(BitWriter& w, const FieldPath& to);
  void finish(BitWriter& w);

 private:
  FieldPath cur_;
};

}  // namespace demowriter
