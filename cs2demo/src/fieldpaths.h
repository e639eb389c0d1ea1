// Field paths: which fields of an entity an update changes, as a stream of
// Huffman-coded operations on a path of up to seven indexes (a field of
// the class, then of the component, table or array it opens, ...).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bits.h"

namespace cs2demo::detail {

inline constexpr int max_field_path_depth = 7;
// Paths of one entity update; a real update changes a few hundred fields
// at most.
inline constexpr size_t max_field_paths = 1u << 18;
// A component is an index into a class, table or array; far beyond any real
// one, and small enough that no path arithmetic can overflow.
inline constexpr int64_t max_field_path_component = int64_t{1} << 24;

struct FieldPath {
  std::array<int32_t, max_field_path_depth> path{};
  int last = 0;  // index of the last component
};

// A path prefix (components 0..last) of up to four components, each below
// 2^14, packed into one key: the depth in the low three bits, then the
// components 14 bits apiece. 0 when it does not fit.
inline constexpr unsigned packed_component_bits = 14;
inline uint64_t packPath(const int32_t* path, int last) {
  uint64_t key = 0;
  uint32_t any = 0;
  auto put = [&](int i) {
    const auto c = static_cast<uint32_t>(path[i]);
    any |= c;
    key |= uint64_t{c} << (3 + packed_component_bits * static_cast<unsigned>(i));
  };
  switch (last) {  // unrolled: this runs once per changed field
    case 3: put(3); [[fallthrough]];
    case 2: put(2); [[fallthrough]];
    case 1: put(1); [[fallthrough]];
    case 0: put(0); break;
    default: return 0;
  }
  return any >> packed_component_bits ? 0 : key | static_cast<uint64_t>(last + 1);
}
inline uint64_t packPath(const FieldPath& fp) { return packPath(fp.path.data(), fp.last); }
// The path of a key packPath made.
inline FieldPath unpackPath(uint64_t key) {
  FieldPath fp;
  fp.last = static_cast<int>(key & 7) - 1;
  for (int i = 0; i <= fp.last; ++i)
    fp.path[static_cast<size_t>(i)] = static_cast<int32_t>(
        (key >> (3 + packed_component_bits * i)) & ((1u << packed_component_bits) - 1));
  return fp;
}

// Reads the field paths of one entity update, up to and excluding the
// finishing op, into `out` (cleared first). Throws Failure on a stream that
// runs out, nests too deep, pops too far or moves a component out of range.
void readFieldPaths(BitReader& r, std::vector<FieldPath>& out);
// The same, as the entity reader takes them: one packed key per path
// (packPath), and for each path that does not pack (key 0) its whole path
// in `unpacked`, in order.
void readFieldKeys(BitReader& r, std::vector<uint64_t>& keys, std::vector<FieldPath>& unpacked);

}  // namespace cs2demo::detail
