// Field paths: the Huffman code of the path operations, and reading them.
//
// [SECTION] Operations and their code
// [SECTION] Checked path arithmetic
// [SECTION] Reading
#include "fieldpaths.h"

#include <algorithm>
#include <bit>
#include <queue>

namespace cs2demo::detail {

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Operations and their code
//-----------------------------------------------------------------------------

enum Op : uint8_t {
  // The order is part of the code: an op's value indexes op_weights and breaks ties while the tree
  // is built, so moving an op changes the bit codes.
  PlusOne,
  PlusTwo,
  PlusThree,
  PlusFour,
  PlusN,
  PushOneLeftDeltaZeroRightZero,
  PushOneLeftDeltaZeroRightNonZero,
  PushOneLeftDeltaOneRightZero,
  PushOneLeftDeltaOneRightNonZero,
  PushOneLeftDeltaNRightZero,
  PushOneLeftDeltaNRightNonZero,
  PushOneLeftDeltaNRightNonZeroPack6Bits,
  PushOneLeftDeltaNRightNonZeroPack8Bits,
  PushTwoLeftDeltaZero,
  PushTwoPack5LeftDeltaZero,
  PushThreeLeftDeltaZero,
  PushThreePack5LeftDeltaZero,
  PushTwoLeftDeltaOne,
  PushTwoPack5LeftDeltaOne,
  PushThreeLeftDeltaOne,
  PushThreePack5LeftDeltaOne,
  PushTwoLeftDeltaN,
  PushTwoPack5LeftDeltaN,
  PushThreeLeftDeltaN,
  PushThreePack5LeftDeltaN,
  PushN,
  PushNAndNonTopological,
  PopOnePlusOne,
  PopOnePlusN,
  PopAllButOnePlusOne,
  PopAllButOnePlusN,
  PopAllButOnePlusNPack3Bits,
  PopAllButOnePlusNPack6Bits,
  PopNPlusOne,
  PopNPlusN,
  PopNAndNonTopographical,
  NonTopoComplex,
  NonTopoPenultimatePlusOne,
  NonTopoComplexPack4Bits,
  FieldPathEncodeFinish,
  op_count
};

// How often each op occurs in real data: the weights of the Huffman code.
constexpr int op_weights[op_count] = {
    36271, 10334, 1375, 646, 4128, 35, 3, 521, 2942, 560, 471, 10530, 251, 0,
    0,     0,     0,    0,   0,    0,  0, 0,   0,    0,   0,   0,     310, 2,
    0,     1837,  149,  300, 634,  0,  0, 1,   76,   271, 99,  25474,
};

// The code as a table: for the next `table_bits` bits, the op and its length.
constexpr unsigned table_bits = 17;

// Codes longer than this leave 0 in the small table, which sends the reader to the full one. A
// filled entry is never 0, as its length is at least 1.
constexpr unsigned fast_bits = 8;

// Entries are op | length << 8; the small table answers the short codes
// (nearly all of them) from one cache line or two.
struct HuffmanTable {
  std::vector<uint16_t> entry;
  uint16_t fast[1u << fast_bits] = {};
  unsigned maxLength = 0;
  // PlusOne, the commonest op, has a one-bit code: this bit. Runs of it
  // (the elements of an array, one after another) are taken at once.
  int plusOneBit = -1;

  // Builds the Huffman tree by joining the two lightest nodes until one is left, then walks it and
  // writes each leaf's op into every table slot that begins with its code.
  HuffmanTable() {
    struct Node {
      int weight, value, left = -1, right = -1;
    };
    std::vector<Node> nodes;
    // The lightest node pops first, and among equal weights the one with the higher value. So the
    // first pair is op 35 (weight 1) and op 34 (0, counted as 1), joined as node 40 with weight 2.
    // Any other tie rule would give different codes.
    auto lower = [&](int a, int b) {  // true when a pops after b
      if (nodes[a].weight != nodes[b].weight) return nodes[a].weight > nodes[b].weight;
      return nodes[a].value < nodes[b].value;
    };
    std::priority_queue<int, std::vector<int>, decltype(lower)> heap(lower);
    for (int i = 0; i < op_count; ++i) {
      // An op with weight 0 counts as 1.
      nodes.push_back({op_weights[i] == 0 ? 1 : op_weights[i], i});
      heap.push(i);
    }
    int next = op_count;
    while (heap.size() > 1) {
      int a = heap.top();
      heap.pop();
      int b = heap.top();
      heap.pop();
      // The first node popped becomes the left child, bit 0. PlusOne weighs 36271 against 60965
      // for all the rest together, so it is the left child of the root and its code is the single
      // bit 0. The running number in next equals the node's index and keeps the tie rule decisive
      // for inner nodes.
      nodes.push_back({nodes[a].weight + nodes[b].weight, next++, a, b});
      heap.push(static_cast<int>(nodes.size() - 1));
    }
    entry.assign(size_t{1} << table_bits, 0);
    // Codes are read a bit at a time, first bit lowest: 0 = left, 1 = right.
    struct Item {
      int node;
      uint32_t code;
      unsigned len;
    };
    std::vector<Item> stack{{heap.top(), 0, 0}};
    while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      const Node& n = nodes[static_cast<size_t>(it.node)];
      if (n.left < 0) {
        maxLength = std::max(maxLength, it.len);
        if (n.value == PlusOne && it.len == 1) plusOneBit = static_cast<int>(it.code);
        uint16_t e = static_cast<uint16_t>(n.value | (it.len << 8));
        // The bits after the code may be anything, so each combination gets the same entry.
        // FieldPathEncodeFinish (39) has the bits 1, 0, which makes code 1 with length 2; its
        // entry 39 | 2 << 8 = 551 fills every slot whose low two bits are 01. The longest codes of
        // these weights have 17 bits, exactly table_bits; weights that make a deeper tree need a
        // larger table.
        for (uint32_t rest = 0; rest < (1u << (table_bits - it.len)); ++rest)
          entry[it.code | (rest << it.len)] = e;
        if (it.len <= fast_bits)
          for (uint32_t rest = 0; rest < (1u << (fast_bits - it.len)); ++rest)
            fast[it.code | (rest << it.len)] = e;
        continue;
      }
      stack.push_back({n.left, it.code, it.len + 1});
      stack.push_back({n.right, it.code | (1u << it.len), it.len + 1});
    }
  }
};

// Built on first use; the language makes initialization of a local static safe across threads.
const HuffmanTable& huffman() {
  static const HuffmanTable table;
  return table;
}

//-----------------------------------------------------------------------------
// [SECTION] Checked path arithmetic
//-----------------------------------------------------------------------------

// Field path arithmetic: every change of a component goes through one
// checked operation in 64 bits, so that a corrupt stream of deltas fails
// cleanly instead of overflowing a component.
inline int32_t checkedComponent(int64_t v) {
  if (v < -max_field_path_component || v > max_field_path_component)
    failCorrupt("field path index out of range");
  return static_cast<int32_t>(v);
}
// Lets the ops below write top(fp) += d and still pass through the range check.
struct ComponentRef {
  int32_t& c;
  void operator+=(int64_t d) { c = checkedComponent(int64_t{c} + d); }
};

inline void push(FieldPath& fp, int64_t v) {
  if (fp.last + 1 >= max_field_path_depth) failCorrupt("field path too deep");
  fp.path[static_cast<size_t>(++fp.last)] = checkedComponent(v);
}
// At most fp.last components can go, so the first one always stays. Popped components return to
// zero.
inline void pop(FieldPath& fp, uint32_t n) {
  if (n > static_cast<uint32_t>(fp.last)) failCorrupt("field path pops too far");
  for (uint32_t i = 0; i < n; ++i) fp.path[static_cast<size_t>(fp.last--)] = 0;
}
inline ComponentRef at(FieldPath& fp, int i) { return {fp.path[static_cast<size_t>(i)]}; }
inline ComponentRef top(FieldPath& fp) { return at(fp, fp.last); }
// Widens before the caller adds its offset: 0xFFFFFFFF + 5 becomes 4294967300 and fails the range
// check, where 32-bit arithmetic would wrap to 4.
inline int64_t u(uint32_t v) { return v; }
inline int64_t i64(int32_t v) { return v; }

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------

namespace {

// Reads the paths of one update, calling sink.path(fp) for each, and
// sink.plusOnes(fp, n) for a run of n PlusOne ops (the paths fp with its
// last component as it is, then one, two, ... n - 1 above it).
template <class Sink>
inline void walkFieldPaths(BitReader& r, Sink& sink) {
  const HuffmanTable& h = huffman();
  // Makes the PlusOne bit read as 0 whichever value it has, so that counting trailing zeros counts
  // PlusOne ops.
  const uint64_t flip = h.plusOneBit == 1 ? ~uint64_t{0} : 0;
  size_t count = 0;
  FieldPath fp;
  // Starts one before the first field, so that a first PlusOne lands on component 0.
  fp.path[0] = -1;
  for (;;) {
    const uint64_t word = r.peekWord();
    const size_t left = r.bitsLeft();
    if (h.plusOneBit >= 0) {
      const unsigned valid = static_cast<unsigned>(std::min<size_t>(56, left));
      // The bit set at position valid stops the count there, so no bit past the data is taken for
      // an op. With flip 0, low bits 01000 give a run of 3.
      const unsigned run = static_cast<unsigned>(std::countr_zero((word ^ flip) | (uint64_t{1} << valid)));
      if (run > 0) {
        int32_t& last = fp.path[static_cast<size_t>(fp.last)];
        // The whole run is checked before anything changes, because it bypasses checkedComponent.
        if (int64_t{last} + run > max_field_path_component)
          failCorrupt("field path index out of range");
        count += run;
        if (count > max_field_paths) failCorrupt("too many field paths in one entity");
        // The sink sees the first path of the run, and last then moves on to the final one. From 4
        // with a run of 3, the sink gets 5 and n = 3 (paths 5, 6, 7), and last ends at 7.
        ++last;
        sink.plusOnes(fp, run);
        last += static_cast<int32_t>(run - 1);
        r.skipBits(run);
        // Peeks again, since a run may be longer than the bits one word offers.
        continue;
      }
    }
    // The next table_bits bits (fewer near the end of the data).
    const unsigned avail = static_cast<unsigned>(std::min<size_t>(table_bits, left));
    const auto peek = static_cast<uint32_t>(word & ((1u << table_bits) - 1));
    uint16_t e = h.fast[peek & ((1u << fast_bits) - 1)];
    if (e == 0) e = h.entry[peek];
    unsigned len = e >> 8;
    // Near the end the peeked bits may reach past the data; a code longer than what is left is
    // rejected before it is used.
    if (len == 0 || len > avail) failCorrupt("field path code runs past the end");
    Op op = static_cast<Op>(e & 0xFF);
    // The code must be skipped before the switch, as an op's operands follow it directly in the
    // stream.
    r.skipBits(len);

    switch (op) {
      // Reached only if PlusOne has no one-bit code; otherwise the run above has taken it.
      case PlusOne: top(fp) += 1; break;
      case PlusTwo: top(fp) += 2; break;
      case PlusThree: top(fp) += 3; break;
      case PlusFour: top(fp) += 4; break;
      // Steps of 1 to 4 have ops of their own, so N counts from 5.
      case PlusN: top(fp) += u(r.readUBitVarFieldPath()) + 5; break;
      case PushOneLeftDeltaZeroRightZero: push(fp, 0); break;
      case PushOneLeftDeltaZeroRightNonZero: push(fp, u(r.readUBitVarFieldPath())); break;
      case PushOneLeftDeltaOneRightZero:
        top(fp) += 1;
        push(fp, 0);
        break;
      case PushOneLeftDeltaOneRightNonZero:
        top(fp) += 1;
        push(fp, u(r.readUBitVarFieldPath()));
        break;
      // The step is taken as read here, without the + 2 of the NonZero variants below.
      case PushOneLeftDeltaNRightZero:
        top(fp) += u(r.readUBitVarFieldPath());
        push(fp, 0);
        break;
      // The offsets skip what other ops cover: reading 0 and 0 turns path 3 into 5/1.
      case PushOneLeftDeltaNRightNonZero:
        top(fp) += u(r.readUBitVarFieldPath()) + 2;
        push(fp, u(r.readUBitVarFieldPath()) + 1);
        break;
      // Three bits each: the left step is 2 to 9 and the pushed component 1 to 8.
      case PushOneLeftDeltaNRightNonZeroPack6Bits:
        top(fp) += u(r.readBits(3)) + 2;
        push(fp, u(r.readBits(3)) + 1);
        break;
      case PushOneLeftDeltaNRightNonZeroPack8Bits:
        top(fp) += u(r.readBits(4)) + 2;
        push(fp, u(r.readBits(4)) + 1);
        break;
      case PushTwoLeftDeltaZero:
        push(fp, u(r.readUBitVarFieldPath()));
        push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushTwoPack5LeftDeltaZero:
        push(fp, u(r.readBits(5)));
        push(fp, u(r.readBits(5)));
        break;
      case PushThreeLeftDeltaZero:
        for (int i = 0; i < 3; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushThreePack5LeftDeltaZero:
        for (int i = 0; i < 3; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushTwoLeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushTwoPack5LeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushThreeLeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushThreePack5LeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushTwoLeftDeltaN:
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushTwoPack5LeftDeltaN:
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushThreeLeftDeltaN:
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushThreePack5LeftDeltaN:
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushN: {
        // The number of pushes comes first in the stream, then the step of the last component,
        // then the pushed values. These reads cannot be reordered.
        uint32_t n = r.readUBitVar();
        top(fp) += u(r.readUBitVar());
        if (n > static_cast<uint32_t>(max_field_path_depth)) failCorrupt("field path too deep");
        for (uint32_t i = 0; i < n; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      }
      case PushNAndNonTopological: {
        // Each component has a flag bit, and a signed delta only if it is set. The + 1 belongs to
        // this op alone; the other flagged ops with a varint take the delta as read.
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) at(fp, i) += i64(r.readVarS32()) + 1;
        uint32_t n = r.readUBitVar();
        if (n > static_cast<uint32_t>(max_field_path_depth)) failCorrupt("field path too deep");
        for (uint32_t i = 0; i < n; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      }
      case PopOnePlusOne:
        pop(fp, 1);
        top(fp) += 1;
        break;
      case PopOnePlusN:
        pop(fp, 1);
        top(fp) += u(r.readUBitVarFieldPath()) + 1;
        break;
      case PopAllButOnePlusOne:
        // Popping fp.last components leaves just the first, whatever the depth was.
        pop(fp, static_cast<uint32_t>(fp.last));
        at(fp, 0) += 1;
        break;
      case PopAllButOnePlusN:
        pop(fp, static_cast<uint32_t>(fp.last));
        at(fp, 0) += u(r.readUBitVarFieldPath()) + 1;
        break;
      case PopAllButOnePlusNPack3Bits:
        pop(fp, static_cast<uint32_t>(fp.last));
        at(fp, 0) += u(r.readBits(3)) + 1;
        break;
      case PopAllButOnePlusNPack6Bits:
        pop(fp, static_cast<uint32_t>(fp.last));
        at(fp, 0) += u(r.readBits(6)) + 1;
        break;
      case PopNPlusOne:
        pop(fp, r.readUBitVarFieldPath());
        top(fp) += 1;
        break;
      case PopNPlusN:
        pop(fp, r.readUBitVarFieldPath());
        // Signed and without offset, so the component may also move back.
        top(fp) += i64(r.readVarS32());
        break;
      case PopNAndNonTopographical:
        pop(fp, r.readUBitVarFieldPath());
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) at(fp, i) += i64(r.readVarS32());
        break;
      case NonTopoComplex:
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) at(fp, i) += i64(r.readVarS32());
        break;
      case NonTopoPenultimatePlusOne:
        // With a single component there is no one before the last, and the index would be -1.
        if (fp.last < 1) failCorrupt("field path too shallow");
        at(fp, fp.last - 1) += 1;
        break;
      case NonTopoComplexPack4Bits:
        // Four bits less 7 give deltas from -7 to 8. The subtraction is done in signed 64 bits, so
        // it can go below zero.
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) at(fp, i) += u(r.readBits(4)) - 7;
        break;
      // The end op yields no path and is not counted.
      case FieldPathEncodeFinish: return;
      default: failCorrupt("unknown field path op");
    }
    if (++count > max_field_paths) failCorrupt("too many field paths in one entity");
    sink.path(fp);
  }
}

}  // namespace

void readFieldPaths(BitReader& r, std::vector<FieldPath>& out) {
  struct Sink {
    std::vector<FieldPath>& out;
    void path(const FieldPath& fp) {
      // Copied a component at a time: a block copy right after the op's
      // narrow store would stall on store forwarding.
      FieldPath& copy = out.emplace_back();
      copy.last = fp.last;
      // Falls through from the deepest component down to the first. A last above 6 would copy only
      // path[0], so a greater maximum depth needs more cases here.
      switch (fp.last) {
        case 6: copy.path[6] = fp.path[6]; [[fallthrough]];
        case 5: copy.path[5] = fp.path[5]; [[fallthrough]];
        case 4: copy.path[4] = fp.path[4]; [[fallthrough]];
        case 3: copy.path[3] = fp.path[3]; [[fallthrough]];
        case 2: copy.path[2] = fp.path[2]; [[fallthrough]];
        case 1: copy.path[1] = fp.path[1]; [[fallthrough]];
        default: copy.path[0] = fp.path[0];
      }
    }
    void plusOnes(const FieldPath& fp, unsigned n) {
      FieldPath step = fp;
      for (unsigned i = 0; i < n; ++i, ++step.path[static_cast<size_t>(step.last)]) out.push_back(step);
    }
  } sink{out};
  out.clear();
  walkFieldPaths(r, sink);
}

// Gives one key per path, in stream order. A path that does not pack gets key 0 and is kept whole
// in unpacked, so the k-th zero key belongs to unpacked[k], counting from 0; a reader must walk
// both lists together.
void readFieldKeys(BitReader& r, std::vector<uint64_t>& keys, std::vector<FieldPath>& unpacked) {
  struct Sink {
    std::vector<uint64_t>& keys;
    std::vector<FieldPath>& unpacked;
    void path(const FieldPath& fp) {
      const uint64_t key = packPath(fp);
      keys.push_back(key);
      if (key == 0) [[unlikely]]
        unpacked.push_back(fp);
    }
    void plusOnes(const FieldPath& fp, unsigned n) {
      // Keys of the run differ by one step of the last component, as long
      // as the last one still packs. (fp is read in place: a copy right
      // after the walk's narrow store would stall on store forwarding.)
      const int32_t last = fp.path[static_cast<size_t>(fp.last)];
      const uint64_t first = packPath(fp);
      // The run's last path has component last + n - 1, which must fit in packed_component_bits
      // bits; hence the bound on last + n includes the power of two itself. A larger value would
      // carry into the bits above the component.
      if (first != 0 && int64_t{last} + n <= (int64_t{1} << packed_component_bits)) [[likely]] {
        if (n == 1) {
          keys.push_back(first);
          return;
        }
        // One step of the last component as it sits in the key: components start above the low 3
        // bits, each packed_component_bits wide. With fp.last 0 the unit is 8, so a run of 3 gives
        // first, first + 8 and first + 16.
        const uint64_t unit = uint64_t{1} << (3 + packed_component_bits * static_cast<unsigned>(fp.last));
        const size_t at = keys.size();
        keys.resize(at + n);
        uint64_t* out = keys.data() + at;
        for (unsigned i = 0; i < n; ++i) out[i] = first + unit * i;
        return;
      }
      // The run starts or ends outside what packs, so each path is packed on its own and those
      // that fail go to unpacked.
      FieldPath step = fp;
      for (unsigned i = 0; i < n; ++i, ++step.path[static_cast<size_t>(step.last)]) path(step);
    }
  } sink{keys, unpacked};
  keys.clear();
  unpacked.clear();
  walkFieldPaths(r, sink);
}

}  // namespace cs2demo::detail
