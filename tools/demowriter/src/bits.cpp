/*
 * Packs values into a bit stream and codes the steps between field paths on top of it. Every write
 * ends in the one routine that splits a value over bytes, low bits first, so fields need no
 * alignment. The path encoder remembers the last path written and picks an operation by comparing
 * depth and indices with the next one. It therefore has to be reset before a new list of paths and
 * closed with the finish operation.
 */
#include "bits.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace demowriter {

void BitWriter::bits(uint64_t value, int count) {
  // A shift by 64 would be undefined, so a full-width value skips the mask.
  if (count < 64) value &= (uint64_t{1} << count) - 1;
  while (count > 0) {
    size_t bitPos = bitsUsed_ & 7;
    // The last byte is the only partly filled one. With 3 bits used, a 10-bit value puts its low 5
    // bits there and the other 5 in a new byte.
    if (bitPos == 0) buf_.push_back(0);
    int room = 8 - static_cast<int>(bitPos);
    int take = count < room ? count : room;
    buf_.back() |= static_cast<uint8_t>((value & ((1u << take) - 1)) << bitPos);
    value >>= take;
    count -= take;
    bitsUsed_ += static_cast<size_t>(take);
  }
}

void BitWriter::bytes(std::span<const uint8_t> data) {
  if ((bitsUsed_ & 7) == 0) {
    buf_.insert(buf_.end(), data.begin(), data.end());
    bitsUsed_ += data.size() * 8;
    return;
  }
  for (uint8_t b : data) bits(b, 8);
}

void BitWriter::varuint(uint64_t v) {
  while (v >= 0x80) {
    byte(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  byte(static_cast<uint8_t>(v));
}

void BitWriter::varint32(int32_t v) {
  // Zig-zag keeps small negative numbers short: -1 becomes 1, 1 becomes 2 and -3 becomes 5.
  uint32_t u = (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
  varuint(u);
}

void BitWriter::string(std::string_view s) {
  bytes(s);
  byte(0);
}

void BitWriter::float32(float f) { bits(std::bit_cast<uint32_t>(f), 32); }

// The head holds the low 4 bits, and its upper two bits tell how many more follow: 0, 4, 8 or 28.
// For 100 it is 4 | 16 = 20, followed by 6 in 4 bits.
void BitWriter::ubitvar(uint32_t v) {
  if (v < 16) {
    bits(v, 6);
  } else if (v < 256) {
    bits((v & 15) | 16, 6);
    bits(v >> 4, 4);
  } else if (v < 4096) {
    bits((v & 15) | 32, 6);
    bits(v >> 4, 8);
  } else {
    bits((v & 15) | 48, 6);
    bits(v >> 4, 28);
  }
}

void BitWriter::ubitvarFP(uint32_t v) {
  if (v < 4) {
    bits(1, 1);
    bits(v, 2);
  } else if (v < 16) {
    // Low bits go out first, so this prefix reads as 0 then 1; the position of the first 1 gives
    // the width.
    bits(0b10, 2);
    bits(v, 4);
  } else if (v < 1024) {
    bits(0b100, 3);
    bits(v, 10);
  } else if (v < 131072) {
    bits(0b1000, 4);
    bits(v, 17);
  } else {
    bits(0, 4);
    bits(v, 31);
  }
}

void BitWriter::append(const BitWriter& other) {
  size_t full = other.bitsUsed_ / 8;
  bytes({other.buf_.data(), full});
  // The unfinished last byte passes on only its used bits: 19 bits are two whole bytes and 3 bits.
  if (size_t rest = other.bitsUsed_ & 7) bits(other.buf_[full], static_cast<int>(rest));
}

bool operator<(const FieldPath& a, const FieldPath& b) {
  int n = a.depth < b.depth ? a.depth : b.depth;
  for (int i = 0; i < n; ++i)
    if (a.index[i] != b.index[i]) return a.index[i] < b.index[i];
  // On a shared prefix the shorter path sorts first: {2}, {2, 0}, {3}.
  return a.depth < b.depth;
}

bool operator==(const FieldPath& a, const FieldPath& b) {
  if (a.depth != b.depth) return false;
  for (int i = 0; i < a.depth; ++i)
    if (a.index[i] != b.index[i]) return false;
  return true;
}

namespace {

// The operations' Huffman codes, first bit first, as the decoders build
// them from the fixed operation weights.
enum Op {
  plusOne,
  plusTwo,
  plusThree,
  plusFour,
  plusN,
  pushZeroZero,
  pushZeroN,
  pushOneZero,
  pushOneN,
  pushNZero,
  pushNN,
  pushNNPack6,
  popAllPlusOne,
  popAllPlusN,
  popAllPlusNPack3,
  popAllPlusNPack6,
  nonTopoComplex,
  pushNNonTopo,
  popNNonTopo,
  finishOp,
};
// Indexed by Op, so both lists must stay in the same order.
const char* const opCode[] = {
    "0",           "1110",         "110010",           "11011111",
    "11010",       "110110001101", "110110001100101",  "11011010",
    "11000",       "11011100",     "11011001",         "1111",
    "110011",      "110110000",    "110111010",        "11011110",
    "11011000111", "110111011",    "1101100011000000", "10",
};

void op(BitWriter& w, Op o) {
  for (const char* c = opCode[o]; *c; ++c) w.bits(*c == '1', 1);
}

}  // namespace

void FieldPathEncoder::encode(BitWriter& w, const FieldPath& to) {
  const int cd = cur_.depth, td = to.depth;
  auto samePrefix = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (cur_.index[i] != to.index[i]) return false;
    return true;
  };
  if (td == cd && samePrefix(td - 1) && to.index[td - 1] > cur_.index[td - 1]) {
    // From the starting index -1, path {0} is a step of 1. Steps of 5 or more store the excess
    // over 5, so 7 stores 2.
    int d = to.index[td - 1] - cur_.index[td - 1];
    switch (d) {
      case 1: op(w, plusOne); break;
      case 2: op(w, plusTwo); break;
      case 3: op(w, plusThree); break;
      case 4: op(w, plusFour); break;
      default: op(w, plusN); w.ubitvarFP(static_cast<uint32_t>(d - 5));
    }
  } else if (td == cd) {
    // Same depth, but an earlier level changed or the last went back: each level gets a flag, then
    // its signed delta if it moved.
    op(w, nonTopoComplex);
    for (int i = 0; i < td; ++i) {
      int d = to.index[i] - cur_.index[i];
      w.boolean(d != 0);
      if (d != 0) w.varint32(d);
    }
  } else if (td == cd + 1 && samePrefix(cd - 1) && to.index[cd - 1] >= cur_.index[cd - 1]) {
    // One level deeper: d moves the current last index and c is the new one. Going from {4} to {7,
    // 3} gives d = 3 and c = 3, packed as 1 and 2 because smaller values have operations of their
    // own.
    int d = to.index[cd - 1] - cur_.index[cd - 1];
    int c = to.index[cd];
    if (d == 0) {
      if (c == 0)
        op(w, pushZeroZero);
      else {
        op(w, pushZeroN);
        w.ubitvarFP(static_cast<uint32_t>(c));
      }
    } else if (d == 1) {
      if (c == 0)
        op(w, pushOneZero);
      else {
        op(w, pushOneN);
        w.ubitvarFP(static_cast<uint32_t>(c));
      }
    } else if (c == 0) {
      op(w, pushNZero);
      w.ubitvarFP(static_cast<uint32_t>(d));
    } else if (d - 2 < 8 && c - 1 < 8) {
      op(w, pushNNPack6);
      w.bits(static_cast<uint32_t>(d - 2), 3);
      w.bits(static_cast<uint32_t>(c - 1), 3);
    } else {
      op(w, pushNN);
      w.ubitvarFP(static_cast<uint32_t>(d - 2));
      w.ubitvarFP(static_cast<uint32_t>(c - 1));
    }
  } else if (td == 1 && cd > 1 && to.index[0] > cur_.index[0]) {
    // Back to the top level and forwards. From {2, 6, 1} to {5}, d is 3 and 2 is stored in 3 bits.
    int d = to.index[0] - cur_.index[0];
    if (d == 1) {
      op(w, popAllPlusOne);
    } else if (d - 1 < 8) {
      op(w, popAllPlusNPack3);
      w.bits(static_cast<uint32_t>(d - 1), 3);
    } else if (d - 1 < 64) {
      op(w, popAllPlusNPack6);
      w.bits(static_cast<uint32_t>(d - 1), 6);
    } else {
      op(w, popAllPlusN);
      w.ubitvarFP(static_cast<uint32_t>(d - 1));
    }
  } else if (td >= cd) {
    // Any deeper step: shift the levels we have, then push the new ones.
    op(w, pushNNonTopo);
    // Deltas are stored less one here, unlike in the other flagged forms. From {1} to {1, 0, 4}
    // this writes a clear flag, the count 2, then 0 and 4.
    for (int i = 0; i < cd; ++i) {
      int d = to.index[i] - cur_.index[i];
      w.boolean(d != 0);
      if (d != 0) w.varint32(d - 1);
    }
    w.ubitvar(static_cast<uint32_t>(td - cd));
    for (int i = cd; i < td; ++i) w.ubitvarFP(static_cast<uint32_t>(to.index[i]));
  } else {
    // Any shallower step: drop levels, then shift what is left.
    op(w, popNNonTopo);
    // The count of dropped levels comes first, so flags follow only for those that remain: {3, 1,
    // 4} to {3, 2} drops one and moves the second by 1.
    w.ubitvarFP(static_cast<uint32_t>(cd - td));
    for (int i = 0; i < td; ++i) {
      int d = to.index[i] - cur_.index[i];
      w.boolean(d != 0);
      if (d != 0) w.varint32(d);
    }
  }
  // The next call measures its deltas from here, so paths must be encoded in the order the decoder
  // reads them.
  cur_ = to;
}

void FieldPathEncoder::finish(BitWriter& w) { op(w, finishOp); }

}  // namespace demowriter
