// The beat synthesiser: its limits, the file it writes, and its bars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/video/music.h"
#include "video_fixture.h"

using namespace orvane;
namespace fs = std::filesystem;
using videotest::readFile;
using videotest::tempDir;

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
int peakOf(const std::string& wav) {
  int peak = 0;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + i, 2);
    peak = std::max(peak, std::abs(int(v)));
  }
  return peak;
}

}  // namespace

TEST(Beat, Durations) {
  tempDir d;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {600.01, 0.0, -1.0, 1.0 / 96000, nan}) {
    auto f = writeBeat(d.str("x.wav"), {2.4}, 1, bad);
    ASSERT_TRUE(f) << bad;
    EXPECT_EQ(f->what(), "invalid music duration");
  }
  EXPECT_FALSE(fs::exists(d.path() / "x.wav"));
  // The longest piece: one kill, so the bars stay few; the buses are whole.
  ASSERT_FALSE(writeBeat(d.str("long.wav"), {2.4}, 1, 600));
  EXPECT_EQ(fs::file_size(d.path() / "long.wav"), 44u + 4u * 48000u * 600u);
}

TEST(Beat, TheFile) {
  tempDir d;
  const std::vector<double> hits{2.4, 3.4, 4.2};
  ASSERT_FALSE(writeBeat(d.str("a.wav"), hits, 1320, 6));
  ASSERT_FALSE(writeBeat(d.str("b.wav"), hits, 1320, 6));
  ASSERT_FALSE(writeBeat(d.str("c.wav"), hits, 1321, 6));
  const std::string a = readFile(d.path() / "a.wav");
  EXPECT_EQ(a, readFile(d.path() / "b.wav"));  // the same inputs, the same bytes
  EXPECT_NE(a, readFile(d.path() / "c.wav"));
  ASSERT_EQ(a.size(), 44u + 4u * 288000u);
  EXPECT_EQ(a.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(a, 4), 36u + 4u * 288000u);
  EXPECT_EQ(a.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(a, 16), 16u);
  EXPECT_EQ(le32(a, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(le32(a, 24), 48000u);
  EXPECT_EQ(le32(a, 28), 192000u);
  EXPECT_EQ(le32(a, 32), 4u | 16u << 16);
  EXPECT_EQ(a.substr(36, 4), "data");
  EXPECT_EQ(le32(a, 40), 4u * 288000u);
  EXPECT_EQ(peakOf(a), 29204);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(d.str("a.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
#endif
  // A file of that name is replaced.
  ASSERT_FALSE(writeBeat(d.str("a.wav"), hits, 1321, 6));
  EXPECT_EQ(readFile(d.path() / "a.wav"), readFile(d.path() / "c.wav"));
}

TEST(Beat, SilentPiecesAreZeros) {
  tempDir d;
  // One frame: the kick at frame 0 has not risen yet, so all is silence.
  ASSERT_FALSE(writeBeat(d.str("one.wav"), {}, 5, 1.0 / 48000));
  const std::string one = readFile(d.path() / "one.wav");
  ASSERT_EQ(one.size(), 48u);
  EXPECT_EQ(one.substr(44), std::string(4, '\0'));
  ASSERT_FALSE(writeBeat(d.str("few.wav"), {0.0001}, 5, 4.0 / 48000));
  EXPECT_EQ(fs::file_size(d.path() / "few.wav"), 44u + 16u);
  auto f = writeBeat(d.str("missing/x.wav"), {}, 5, 1);
  ASSERT_TRUE(f);
  EXPECT_NE(f->what().find("missing"), std::string::npos);
}

TEST(Beat, KicksOfTheGrooves) {
  // Bar steps with a kick, by groove, in an even and an odd bar.
  for (int groove : {0, 1}) {
    beatPiece p(1, 4, pulseBeat);
    beatLook l;
    l.groove = groove;
    p.bars(0, 3.2, [&](int) { return l; });
    std::set<int> even, odd;
    for (std::int64_t k : p.kicks) {
      const int step = int(std::llround(k / (0.1 * beatRate)));
      (step < 16 ? even : odd).insert(step % 16);
    }
    if (groove == 0) {
      EXPECT_EQ(even, (std::set<int>{0, 6, 8, 11}));
      EXPECT_EQ(odd, (std::set<int>{0, 6, 8, 11, 14}));
    } else {
      EXPECT_EQ(even, (std::set<int>{0, 4, 8, 12}));
      EXPECT_EQ(odd, (std::set<int>{0, 4, 8, 12, 14}));
    }
  }
  // Frame 0 always kicks, also with no bars at all.
  beatPiece none(1, 1);
  EXPECT_EQ(none.kicks, std::set<std::int64_t>{0});
}
