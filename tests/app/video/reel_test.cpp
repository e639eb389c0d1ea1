// Whole reels rendered by the real ffmpeg from the test takes: every look,
// every kind of soundtrack, the worked example; their sound measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/platform/media.h"
#include "app/video/montage.h"
#include "app/video/music.h"
#include "app/video/soundtrack.h"
#include "kick.h"
#include "takes.h"
#include "video_fixture.h"

using namespace orvane;
namespace fs = std::filesystem;
using videotest::media;
using videotest::overlayOf;
using videotest::tempDir;
// Kill ticks count on the same demo clock as `start`, not from the start of the take. With start
// 1000 and a kill at 1320, at the 64 ticks a second these tests pass to renderPlan, the kill lies
// (1320 - 1000) / 64 = 5 s into the take.
clip take(const std::string& file, int start, const std::vector<int>& kills, double seconds) {
  return videotest::take(media(file), start, kills, seconds);
}

namespace {



mix look(const std::string& style, const std::string& track, const std::string& file = "") {
  mix m;
  m.style = style;
  m.track = track;
  m.file = file;
  return m;
}

std::string song(const std::string& id) {
  return (fs::path(ORVANE_BINARY_DIR) / "bin" / "Soundtrack" / (id + ".m4a")).string();
}

// The reel's sound, mono float samples at 48 kHz (optionally low-passed).
std::vector<float> soundOf(const std::string& file, const std::string& filter = "") {
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", file};
  if (!filter.empty()) args.insert(args.end(), {"-af", filter});
  args.insert(args.end(), {"-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
  auto r = runMedia("ffmpeg", args, mediaErrors::collect);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().what());
  std::vector<float> s(r.ok() ? r->output.size() / 4 : 0);
  if (!s.empty()) std::memcpy(s.data(), r->output.data(), s.size() * 4);
  return s;
}

// The window [from, from + n) must lie inside `s` and n must be positive; neither is checked here.
double rms(const std::vector<float>& s, long from, long n) {
  double sum = 0;
  for (long i = from; i < from + n; ++i) sum += double(s[std::size_t(i)]) * s[std::size_t(i)];
  return std::sqrt(sum / double(n));
}

class Reel : public ::testing::Test {
 protected:
  void SetUp() override { NEEDS_MEDIA(); }
  void expectReel(const std::string& path, int frames) {
    EXPECT_FALSE(verifyReel(path, frames));
    EXPECT_TRUE(out.names() == std::vector<std::string>{fs::path(path).filename().string()} ||
                !fs::path(path).parent_path().empty());
    // rfind with position 0 looks at the start of the name only, so this fails for a working file
    // or folder left behind under the ".studio-" prefix.
    for (const auto& n : out.names()) EXPECT_NE(n.rfind(".studio-", 0), 0u) << n;
  }
  tempDir out;
};

}  // namespace

TEST_F(Reel, WorkedExampleWithAKickOnTheFirstHit) {
  const std::vector<clip> parts{take("take8.mp4", 1000, {1320, 1384}, 8),
                                take("take6.mp4", 5000, {5256}, 6)};
  const mix m = look("rush", "overdrive", song("overdrive"));
  ASSERT_FALSE(m.renderPlan(out.str("worked.mp4"), 64, "Dust II", overlayOf(parts), parts));
  // 318 frames at 60 a second are 5.3 s of reel.
  expectReel(out.str("worked.mp4"), 318);
  // The song's beat 8 meets the first kill (1.48 s): a kick there.
  const std::vector<float> s = soundOf(out.str("worked.mp4"), "lowpass=f=200");
  // Overdrive has a beat of 0.4 s, so its beat 8 lies at 3.2 s and the song must be entered at 3.2
  // - 1.48 = 1.72 s. At 48 kHz, 48 samples are 1 ms, and the tolerance below is 10 ms, or 480
  // samples.
  const long lag = videotest::kickLag(s, beatSample(1.48), beatSample(0.03));
  EXPECT_LE(std::abs(lag), beatSample(0.010)) << lag / 48.0 << " ms";
}

TEST_F(Reel, VoltWithoutMusicThenDropNeverReplacesAReel) {
  const std::vector<clip> parts{take("take8.mp4", 0, {64}, 1.7)};
  ASSERT_FALSE(look("volt", "off").renderPlan(out.str("volt.mp4"), 64, "Nuke", overlayOf(parts),
                                                parts));
  expectReel(out.str("volt.mp4"), 126);
  // The whole content is kept, so a partly overwritten reel would be noticed as well as a replaced
  // one.
  const std::string before = videotest::readFile(out.path() / "volt.mp4");

  // "drop" in a fixed week, rendered over the existing reel: made and checked,
  // then refused at the move; the old reel stays.
  mix drop = look("drop", "off");
  drop.week = editionTable()[0];  // "VHS": arcade with a grain grade
  auto f = drop.renderPlan(out.str("volt.mp4"), 64, "Nuke", overlayOf(parts), parts);
  ASSERT_TRUE(f);
  // The word "rename" shows that the failure came from the final move and not from an earlier step
  // of the rendering.
  EXPECT_NE(f->what().find("rename"), std::string::npos) << f->what();
  EXPECT_EQ(videotest::readFile(out.path() / "volt.mp4"), before);
  // The refused render must also have removed its own output: the old reel is the only name left.
  EXPECT_EQ(out.names(), std::vector<std::string>{"volt.mp4"});
}

TEST_F(Reel, NoirWithPulseAndASlowMotionBelowHalfSpeed) {
  // 0.23 s after the kill: the slow cut plays at 0.45.
  const std::vector<clip> parts{take("take8.mp4", 0, {96}, 1.73)};
  ASSERT_FALSE(look("noir", "pulse").renderPlan(out.str("noir.mp4"), 64, "Ancient",
                                                 overlayOf(parts), parts));
  expectReel(out.str("noir.mp4"), 106);
}

TEST_F(Reel, ArcadeWithAUserTrackDucksTheMusicAtTheKill) {
  const std::vector<clip> parts{take("silent8.mp4", 0, {64}, 1.7)};
  mix m = look("arcade", "track.m4a", media("track.m4a"));
  ASSERT_FALSE(m.renderPlan(out.str("arcade.mp4"), 64, "Inferno", overlayOf(parts), parts));
  // The edit is computed again from the same takes, so the expected length and the time of the hit
  // follow the timeline code instead of being fixed numbers.
  const timeline t = m.edit(parts, 64);
  expectReel(out.str("arcade.mp4"), t.frames);
  const std::vector<float> s = soundOf(out.str("arcade.mp4"));
  const long hit = beatSample(t.hits[0]), w = beatSample(0.02);
  double deepest = 1e9;
  // The lowest 20 ms window is searched in 1 ms steps within 30 ms of the hit, so a small shift of
  // the dip does not spoil the measurement.
  for (long at = hit - beatSample(0.03); at <= hit + beatSample(0.03); at += 48)
    deepest = std::min(deepest, rms(s, at - w / 2, w));
  // The dip reaches 0.15 s to each side of a hit, so half a second earlier the music is at its
  // full volume.
  const double away = rms(s, hit - beatSample(0.5) - w / 2, w);
  // At the hit the volume is multiplied by 1 - 0.32 = 0.68.
  EXPECT_NEAR(deepest / away, 0.68, 0.04);
  auto peak = runMedia("ffmpeg", {"-hide_banner", "-nostdin", "-i", out.str("arcade.mp4"), "-af",
                                  "volumedetect", "-f", "null", "-"},
                       mediaErrors::collect);
  ASSERT_TRUE(peak.ok());
  // volumedetect reports through the log, so the figure is read from the error output. The label
  // is 12 characters long, and stod stops at the unit behind the number.
  const auto at = peak->errors.find("max_volume: ");
  ASSERT_NE(at, std::string::npos) << peak->errors;
  EXPECT_LE(std::stod(peak->errors.substr(at + 12)), -1.5);
}

TEST(Verify, RefusesWrongFiles) {
  NEEDS_MEDIA();
  EXPECT_FALSE(verifyReel(media("reel-ok.mp4"), 60));
  // One property is wrong in each pair; the second takes the file accepted above and asks for a
  // single frame more.
  for (auto [file, frames] : {std::pair{"reel-30fps.mp4", 60}, std::pair{"reel-ok.mp4", 61},
                              std::pair{"reel-mute.mp4", 60}}) {
    auto f = verifyReel(media(file), frames);
    ASSERT_TRUE(f) << file;
    // Only the beginning of the message is compared, up to the opening brace; what follows it is
    // left free.
    EXPECT_EQ(f->what().rfind("проверка рилса (" + std::to_string(frames) + " кадров): {", 0), 0u)
        << f->what();
  }
}
