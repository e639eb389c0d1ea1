// Bit-level decoders on hand-made bit strings, the string-table entry
// format, the weapon numbering and the error text.
#include <gtest/gtest.h>

#include "bits.h"
#include "cs2demo/demo.h"
#include "fieldpaths.h"
#include "quantized_float.h"
#include "stringtables.h"

using namespace cs2demo;
using namespace cs2demo::detail;

namespace {

// Builds a byte buffer from bits written least significant first.
class Bits {
 public:
  Bits& put(uint64_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bits_ % 8)));
      ++bits_;
    }
    return *this;
  }
  Bits& str(const std::string& s) {
    for (char c : s) put(static_cast<uint8_t>(c), 8);
    return put(0, 8);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  size_t bits_ = 0;
};

TEST(Decoders, VarintsAndBitVars) {
  struct Case {
    std::string bytes;
    uint32_t u32;
  };
  const Case cases[] = {{std::string("\x00", 1), 0},
                        {"\x7F", 127},
                        {"\x80\x01", 128},
                        {"\xFF\xFF\xFF\xFF\x0F", 0xFFFFFFFF}};
  for (const Case& c : cases) {
    BitReader r(c.bytes);
    EXPECT_EQ(r.readVarU32(), c.u32);
    EXPECT_TRUE(r.atEnd());
  }
  {
    const std::string zigzag("\x03", 1);  // zigzag 3 -> -2
    BitReader r(zigzag);
    EXPECT_EQ(r.readVarS32(), -2);
  }
  // ubitvar: low 4 bits, then the 2 selector bits pick 0/4/8/28 more bits.
  Bits b;
  b.put(0x05, 6).put(0x1A | 0x10, 6).put(0x3, 4).put(0x2B | 0x20, 6).put(0xFF, 8);
  BitReader r(b.bytes());
  EXPECT_EQ(r.readUBitVar(), 5u);
  EXPECT_EQ(r.readUBitVar(), 0xAu | (0x3u << 4));
  EXPECT_EQ(r.readUBitVar(), 0xBu | (0xFFu << 4));
  // Reading past the end is an error, not garbage.
  BitReader empty("", 0);
  EXPECT_THROW(empty.readBits(1), Failure);
}

TEST(Decoders, CoordinatesAnglesAndNormals) {
  Bits b;
  b.put(0, 1).put(0, 1);                                   // coord 0
  b.put(1, 1).put(1, 1).put(1, 1).put(99, 14).put(16, 5);  // coord -(100 + 0.5)
  b.put(1u << 19, 20);                                     // angle 180 in 20 bits
  b.put(0, 1).put(2047, 11);                               // normal +1
  BitReader r(b.bytes());
  EXPECT_EQ(r.readCoord(), 0.0f);
  EXPECT_EQ(r.readCoord(), -100.5f);
  EXPECT_EQ(r.readAngle(20), 180.0f);
  EXPECT_EQ(r.readNormal(), 1.0f);
}

TEST(Decoders, QuantizedFloats) {
  // Cell offsets: 15 bits over [0, 1024) rounding down; the low end is
  // exact, so no flag bit precedes the value.
  {
    QuantizedFloat q(15, 1, 0.0f, 1024.0f);
    Bits b;
    b.put(16384, 15);  // half way
    BitReader r(b.bytes());
    EXPECT_NEAR(q.decode(r), 512.0f, 0.05f);
    EXPECT_EQ(r.position(), 15u);
  }
  // Zero encoded apart in a range around it costs one bit when it is hit.
  {
    QuantizedFloat q(8, 4, -10.0f, 10.0f);
    Bits b;
    b.put(1, 1).put(0, 1).put(255, 8);
    BitReader r(b.bytes());
    EXPECT_EQ(q.decode(r), 0.0f);
    EXPECT_NEAR(q.decode(r), 10.0f, 1e-4f);
  }
  // Round up with an exactly representable high value needs no flag bit.
  {
    QuantizedFloat q(12, 2, 0.0f, 64.0f);
    EXPECT_EQ(q.bits(), 12u);
    Bits b;
    b.put(4095, 12);
    BitReader r(b.bytes());
    EXPECT_NEAR(q.decode(r), 64.0f, 1e-4f);
    EXPECT_TRUE(r.atEnd() || r.bitsLeft() < 8);
  }
  // No bit count: a plain 32-bit float.
  {
    QuantizedFloat q(0, 0, 0.0f, 1.0f);
    EXPECT_TRUE(q.noScale());
  }
  // Both rounding flags together is malformed.
  EXPECT_THROW(QuantizedFloat(8, 3, -1.0f, 1.0f), Failure);
}

TEST(Decoders, FieldPathsStopAtTheFinishCodeAndBoundTheirDepth) {
  // All zero bits decode to one op repeatedly; whatever it is, the reader
  // must end with an error at the end of the data, not loop.
  std::string zeros(64, '\0');
  BitReader r(zeros);
  std::vector<FieldPath> paths;
  EXPECT_THROW(readFieldPaths(r, paths), Failure);
  std::string ones(64, '\xFF');
  BitReader r2(ones);
  EXPECT_THROW(readFieldPaths(r2, paths), Failure);
}

// Deltas that would carry a component past the int32 range fail cleanly:
// every op that adds a read value to a component goes through the checked
// arithmetic. First the crafted 32-byte stream (also a fuzz seed): the
// NonTopoComplex op adding -2^31 to the path's -1; then the other ops that
// add a signed varint. Op codes are given as length and bits, first bit
// lowest, as the reader's Huffman table has them.
TEST(Decoders, FieldPathDeltasOutOfRangeFailCleanly) {
  const std::string crafted = [] {
    const unsigned char b[32] = {0x1b, 0xff, 0xff, 0xff, 0xff, 0xff};
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
  }();
  struct Op {
    const char* name;
    unsigned length;
    uint32_t code;
    bool popFirst;  // reads a pop count (0 here) before the deltas
  };
  const Op ops[] = {
      {"PushNAndNonTopological", 9, 0x1bb, false},
      {"PopNAndNonTopographical", 16, 0x31b, true},
      {"NonTopoComplex", 11, 0x71b, false},
  };
  std::vector<std::string> streams = {crafted};
  for (const Op& op : ops)
    for (uint32_t zigzag : {0xFFFFFFFFu, 0xFFFFFFFEu}) {  // -2^31, 2^31 - 1
      Bits b;
      b.put(op.code, op.length);
      if (op.popFirst) b.put(1, 1).put(0, 2);
      b.put(1, 1);  // the first component changes
      for (int i = 0; i < 5; ++i) b.put(i < 4 ? ((zigzag >> (7 * i)) & 0x7F) | 0x80 : zigzag >> 28, 8);
      std::string bytes = b.bytes();
      bytes.resize(32, '\0');
      streams.push_back(bytes);
    }
  for (const std::string& s : streams) {
    BitReader r(s);
    std::vector<FieldPath> paths;
    try {
      readFieldPaths(r, paths);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message, "field path index out of range");
    }
  }
}

TEST(Decoders, StringTableEntries) {
  // Two entries: "alpha" with 3 bytes of data, then (next index) a key from
  // history "al" + "pine", no data.
  Bits b;
  b.put(1, 1).put(1, 1).put(0, 1).str("alpha").put(1, 1).put(3, 17).put('x', 8).put('y', 8).put('z',
                                                                                                8);
  b.put(1, 1).put(1, 1).put(1, 1).put(0, 5).put(2, 5).str("pine").put(0, 1);
  StringTableSpec desc;
  desc.name = "test";
  std::vector<std::tuple<int, std::string, std::string>> got;
  decodeStringTable(b.bytes(), 2, desc,
                    [&](const StringTableSpec&, int index, std::string_view key,
                        const std::string* value) {
                      got.emplace_back(index, std::string(key), value ? *value : std::string("-"));
                    });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_tuple(0, std::string("alpha"), std::string("xyz")));
  EXPECT_EQ(got[1], std::make_tuple(1, std::string("alpine"), std::string("-")));
  // An index far out of range (2^31 - 1 + 1 would overflow) is an error.
  Bits far;
  far.put(0, 1).put(0xFF, 8).put(0xFF, 8).put(0xFF, 8).put(0xFF, 8).put(0x07, 8);
  far.put(0, 1).put(0, 1);
  try {
    decodeStringTable(far.bytes(), 1, desc,
                      [](const StringTableSpec&, int, std::string_view, const std::string*) {});
    ADD_FAILURE() << "accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.message, "string table index out of range");
  }
  // A count beyond the data runs out of bits: an error.
  EXPECT_THROW(
      decodeStringTable(b.bytes(), 50, desc,
                        [](const StringTableSpec&, int, std::string_view, const std::string*) {}),
      Failure);
}

TEST(Equipment, NamesToNumbers) {
  struct Case {
    const char* name;
    Equipment eq;
  };
  const Case cases[] = {
      {"knife", eq_knife},
      {"knife_t", eq_knife},
      {"weapon_knife_karambit", eq_knife},
      {"bayonet", eq_knife},
      {"weapon_bayonet", eq_knife},
      {"taser", eq_zeus},
      {"decoy", eq_decoy},
      {"flashbang", eq_flash},
      {"smokegrenade", eq_smoke},
      {"hegrenade", eq_he},
      {"inferno", eq_molotov},
      {"ak47", eq_ak47},
      {"galilar", eq_galil},
      {"m4a1", eq_m4a4},
      {"m4a1_silencer", eq_m4a1},
      {"weapon_awp", eq_awp},
      {"ssg08", eq_scout},
      {"usp_silencer", eq_usps},
      {"hkp2000", eq_p2000},
      {"world", eq_world},
      {"smokegrenade_projectile", eq_smoke},
      {"", eq_unknown},
      {"banana", eq_unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(equipmentFromName(c.name), c.eq) << c.name;
}

TEST(Errors, DescribeNamesTickAndOffset) {
  EXPECT_EQ((Error{ErrorKind::corrupt, "bad", 120, DemoTick{7}}.describe()), "bad (tick 7, offset 120)");
  EXPECT_EQ((Error{ErrorKind::truncated, "cut", 99, DemoTick{-1}}.describe()), "cut (offset 99)");
  EXPECT_EQ((Error{ErrorKind::io, "gone", -1, DemoTick{-1}}.describe()), "gone");
}

}  // namespace
