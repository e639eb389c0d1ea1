// The built-in songs as the build made them (bin/Soundtrack): their format,
// length, beat grid and loudness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/platform/media.h"
#include "app/video/music.h"
#include "app/video/soundtrack.h"
#include "kick.h"
#include "video_fixture.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

std::string song(const std::string& id) {
  return (fs::path(ORVANE_BINARY_DIR) / "bin" / "Soundtrack" / (id + ".m4a")).string();
}

}  // namespace

TEST(Songs, FormatLengthBeatAndLoudness) {
  if (!videotest::haveRealFFmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::vector<double> loudness;
  for (const std::string& id : builtinSongs()) {
    const std::string file = song(id);
    ASSERT_TRUE(fs::exists(file)) << file;
    auto info = probeJSON({"-v", "error", "-show_entries",
                           "stream=codec_name,codec_type,sample_rate,channels,duration", "-of",
                           "json", file});
    ASSERT_TRUE(info.ok()) << id;
    // A cover picture would count as a second stream.
    ASSERT_EQ(info->streams.size(), 1u) << id << ": audio only";
    EXPECT_EQ(info->streams[0].codecName, "aac") << id;
    auto more = runMedia("ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels",
                                     "-of", "csv=p=0", file});
    ASSERT_TRUE(more.ok());
    EXPECT_EQ(more->output, "48000,2\n") << id;
    // A beat lasts 60 / tempo seconds: at a tempo of 112 that is about 0.536 s.
    const double beat = 60 / trackTempo(id), seconds = *info->streams[0].duration;
    EXPECT_GE(seconds, 90) << id;
    const double bars = seconds / (4 * beat);
    // The reels loop the song without end, so a length that is not a whole number of bars would
    // throw the beat off after the first pass.
    EXPECT_NEAR(bars, std::round(bars), 0.01) << id << ": whole bars";

    // Kicks on the beat grid: beat 0 at 0, and every even beat of the
    // first 16 (steps 0 and 8 of each bar always kick).
    auto r = runMedia("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-t", "10",
                                 "-i", file, "-ac", "1",
                                 "-f", "f32le", "-"},
                      mediaErrors::collect);
    ASSERT_TRUE(r.ok());
    // The samples keep the rate of the file, which was checked to be 48 kHz above; the positions
    // from beatSample depend on that. Ten seconds are enough, as beat 14 at a tempo of 112 lies at
    // 7.5 s.
    std::vector<float> s(r->output.size() / 4);
    std::memcpy(s.data(), r->output.data(), s.size() * 4);
    for (int k = 0; k < 16; k += 2) {
      const long at = beatSample(k * beat);
      const long lag = videotest::kickLag(s, at, beatSample(0.03));
      // The tolerance is 5 ms, or 240 samples.
      EXPECT_LE(std::abs(lag), beatSample(0.005)) << id << " beat " << k << ": " << lag / 48.0 << " ms";
    }

    auto e = runMedia("ffmpeg", {"-hide_banner", "-nostdin", "-i", file, "-af", "ebur128",
                                 "-f", "null", "-"},
                      mediaErrors::collect);
    ASSERT_TRUE(e.ok());
    // ebur128 also logs running values while it measures, so the last match is taken: the
    // integrated loudness in the closing summary. stod skips the spaces in front of the number.
    const auto at = e->errors.rfind(" I:");
    ASSERT_NE(at, std::string::npos);
    loudness.push_back(std::stod(e->errors.substr(at + 3)));
  }
  const auto [lo, hi] = std::minmax_element(loudness.begin(), loudness.end());
  // What matters is the distance between the loudest and the quietest song, not a fixed level.
  EXPECT_LE(*hi - *lo, 3) << "LU apart";
}
