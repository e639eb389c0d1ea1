// Clip file names and the index file highlights.json.

#include "app/program/oneshot.h"

#include <gtest/gtest.h>

namespace o = orvane;

namespace {

// Only the number of kills matters to a file name, so the kills stay default-built; id, end, from
// and to are left for the caller to fill in.
o::clip clipOf(int round, const std::string& player, int kills, int start) {
  o::clip c;
  c.round = round;
  c.player = player;
  c.start = o::DemoTick{start};
  c.kills.resize(size_t(kills));
  return c;
}

}  // namespace

TEST(ClipFileName, SafeNamesCutTo32Characters) {
  struct nameCase {
    size_t place;
    o::clip c;
    const char* ext;
    std::string want;
  };
  // The widths are minimums: place 3 gives 03 while 100 stays whole. A space, a dot, an emoji or a
  // byte that isn't UTF-8 turns into one underscore, while letters and digits of other scripts
  // stay. The cut counts characters, not bytes: Ж and 31 y are 33 bytes and all fit.
  const nameCase cases[] = {
      {3, clipOf(12, "Player One", 4, 58112), "mp4", "03_r12_Player_One_4k_58112.mp4"},
      {1, clipOf(2, "a/b\\c:d*e?\"<>|.", 1, 0), "dem", "01_r02_a_b_c_d_e_______1k_0.dem"},
      {100, clipOf(123, "Ёжик_٣", 2, 7), "mp4", "100_r123_Ёжик_٣_2k_7.mp4"},
      {2, clipOf(1, std::string(40, 'x'), 5, 9), "mp4",
       "02_r01_" + std::string(32, 'x') + "_5k_9.mp4"},
      {2, clipOf(1, "Ж" + std::string(39, 'y'), 5, 9), "mp4",
       "02_r01_Ж" + std::string(31, 'y') + "_5k_9.mp4"},
      {4,
       clipOf(3,
              "bad\xff\xfe"
              "byte 🙂",
              3, 1),
       "mp4", "04_r03_bad__byte___3k_1.mp4"},
  };
  for (const nameCase& c : cases) EXPECT_EQ(o::clipFileName(c.place, c.c, c.ext), c.want);
}

TEST(HighlightsJSON, OptionalKeys) {
  o::match m;
  m.map = "de_<nuke>&";
  m.rate = 64;
  // Asks for no kills because the list is replaced below. The numbers agree at 64 ticks a second:
  // tick 64 is second 1, tick 100 is 1.5625.
  o::clip plain = clipOf(1, "Orvane", 0, 64);
  plain.id = "76561198012345678";
  plain.end = o::DemoTick{100};
  plain.from = 1;
  plain.to = 1.5625;
  o::kill k;
  k.tick = o::DemoTick{80};
  k.victim = "Halden";
  k.headshot = true;
  plain.kills = {k};
  o::clip full = plain;
  full.file = "01_r01_Orvane_1k_64.dem";
  full.video = o::videoRange{10.5, 11};
  // A snapshot tick of zero is set, not absent, so its key must still be written.
  full.demoStart = o::DemoTick{0};

  auto json = o::highlightsJSON("m.dem.gz", m, "json", 0, {plain});
  ASSERT_TRUE(json.ok());
  // The whole text is compared, so key order, indentation, the escaped <, > and & and the final
  // newline all count. No file, video or snapshot keys may appear for the plain clip.
  EXPECT_EQ(*json, R"({
  "input": "m.dem.gz",
  "map": "de_\u003cnuke\u003e\u0026",
  "tick_rate": 64,
  "mode": "json",
  "clips": [
    {
      "round": 1,
      "player": "Orvane",
      "player_id": "76561198012345678",
      "start_tick": 64,
      "end_tick_exclusive": 100,
      "start_seconds": 1,
      "end_seconds": 1.5625,
      "kills": [
        {
          "tick": 80,
          "victim": "Halden",
          "headshot": true
        }
      ]
    }
  ]
}
)");

  json = o::highlightsJSON("m.dem", m, "video", -2.25, {full});
  ASSERT_TRUE(json.ok());
  // Each fragment spans neighbouring keys, which fixes where an optional key goes as well as its
  // value.
  EXPECT_NE(json->find("  \"mode\": \"video\",\n  \"video_offset\": -2.25,\n  \"clips\": ["),
            std::string::npos)
      << *json;
  EXPECT_NE(json->find("    {\n      \"file\": \"01_r01_Orvane_1k_64.dem\",\n      \"round\": 1,"),
            std::string::npos);
  EXPECT_NE(
      json->find(
          "      \"end_seconds\": 1.5625,\n      \"video_start_seconds\": 10.5,\n"
          "      \"video_end_seconds\": 11,\n      \"snapshot_tick\": 0,\n      \"kills\": ["),
      std::string::npos)
      << *json;
}
