// Malformed input ends a pass with an error, never with a crash: empty and
// short files, cut-off demos, a header offset outside the file, other
// stamps, and random bit flips of real demos.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "cs2demo/demo.h"
#include "demo_files.h"

using namespace cs2demo;
using cs2demo::testing::readDemo;

namespace {

// Runs a full pass (every handler registered, so entities are decoded).
Status parseBytes(const std::string& bytes) {
  std::istringstream in(bytes);
  Parser p(in);
  p.onKill([](const Kill&) {});
  p.onFrameDone([] {});
  p.onRoundStart([] {});
  p.onRoundEnd([](const RoundEnd&) {});
  p.onGameEvent([](std::string_view) {});
  return p.parseToEnd();
}

TEST(Malformed, ShortAndForeignFiles) {
  struct Case {
    std::string bytes;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"", ErrorKind::truncated},
      {"PBDEMS2", ErrorKind::truncated},
      {std::string("PBDEMS2\0", 8), ErrorKind::truncated},
      {"HL2DEMO\0 and the rest of a Source 1 demo", ErrorKind::not_cs2},
      {"PBDEMS1\0xxxxxxxxxxxxxxxxxxxx", ErrorKind::not_cs2},
      {std::string("PBDEMS2\0\0\0\0\0\0\0\0\0", 16), ErrorKind::truncated},
  };
  for (const Case& c : cases) {
    Status st = parseBytes(c.bytes);
    ASSERT_TRUE(st) << c.bytes.size();
    EXPECT_EQ(st->kind, c.kind) << st->describe();
  }
}

TEST(Malformed, CutOffDemosAreTruncatedNotFinished) {
  std::string demo = readDemo("14090.dem");
  ASSERT_GT(demo.size(), 100000u);
  // Cuts inside the header, the signon frames, the first full update and
  // the last frames.
  for (size_t cut : {size_t{12}, size_t{17}, size_t{300}, size_t{5000}, size_t{116000},
                     demo.size() / 2, demo.size() - 200}) {
    Status st = parseBytes(demo.substr(0, cut));
    ASSERT_TRUE(st) << "cut at " << cut;
    EXPECT_EQ(st->kind, ErrorKind::truncated) << "cut at " << cut << ": " << st->describe();
    EXPECT_GE(st->offset, 0);
  }
}

TEST(Malformed, HeaderOffsetOutsideTheFile) {
  std::string demo = readDemo("14132.dem");
  uint32_t outside = static_cast<uint32_t>(demo.size() + 1000);
  std::memcpy(demo.data() + 8, &outside, 4);
  Status st = parseBytes(demo);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, ErrorKind::corrupt);
  EXPECT_NE(st->message.find("outside the file"), std::string::npos) << st->message;
}

TEST(Malformed, HugeFrameLengthIsRefusedBeforeReading) {
  std::string demo = readDemo("14132.dem").substr(0, 16);
  // command 1, tick 0, length 0x7FFFFFFF
  demo += std::string("\x01\x00\xFF\xFF\xFF\xFF\x07", 7);
  Status st = parseBytes(demo);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, ErrorKind::corrupt) << st->describe();
}

TEST(Malformed, RandomBitFlipsNeverCrash) {
  std::mt19937 rng(20261227);
  for (const char* name : {"14065.dem", "14090.dem", "14160.dem"}) {
    const std::string demo = readDemo(name);
    for (int round = 0; round < 12; ++round) {
      std::string bad = demo;
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < flips; ++i) {
        size_t at = 16 + rng() % (bad.size() - 16);
        bad[at] = static_cast<char>(bad[at] ^ (1 << (rng() % 8)));
      }
      Status st = parseBytes(bad);
      if (st) {
        EXPECT_FALSE(st->message.empty());
      }
    }
  }
}

}  // namespace
