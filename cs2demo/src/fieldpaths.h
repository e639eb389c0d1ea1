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

// Reads the field paths of one entity update, up to and excluding the
// finishing op, into `out` (cleared first). Throws Failure on a stream that
// runs out, nests too deep, pops too far or moves a component out of range.
void readFieldPaths(BitReader& r, std::vector<FieldPath>& out);

}  // namespace cs2demo::detail
