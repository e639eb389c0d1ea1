// The video tools on real files: durations, placing clips in a recording,
// cutting them, and rendering a drawn view.
#include <gtest/gtest.h>

#include "app/platform/media.h"
#include "app/video/video.h"
#include "video_fixture.h"

using namespace orvane;
namespace fs = std::filesystem;
using videotest::fakeFFmpeg;
using videotest::media;
using videotest::tempDir;

namespace {

clip killsAt(std::vector<int> ticks, int start, int end, double rate = 64) {
  clip c;
  c.round = 3;
  c.player = "Partridge";
  c.start = orvane::DemoTick{start};
  c.end = orvane::DemoTick{end};
  c.from = start / rate;
  c.to = end / rate;
  for (int t : ticks) {
    orvane::kill k;
    k.tick = orvane::DemoTick{t};
    c.kills.push_back(k);
  }
  return c;
}

probeStream streamOf(const std::string& file, const std::string& type) {
  auto info = probeJSON({"-v", "error", "-show_entries",
                         "stream=codec_type,codec_name,width,height,avg_frame_rate,nb_frames,duration",
                         "-of", "json", file});
  EXPECT_TRUE(info.ok());
  if (info.ok())
    for (const auto& s : info->streams)
      if (s.codecType == type) return s;
  return {};
}

}  // namespace

TEST(Duration, StreamOrContainer) {
  NEEDS_MEDIA();
  EXPECT_NEAR(*videoDuration(media("rec.mp4")), 10.0, 1e-6);
  // Matroska streams report no duration: the container's.
  EXPECT_NEAR(*videoDuration(media("rec.mkv")), 10.021, 1e-6);
  auto none = videoDuration(media("track.m4a"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().what(), "нет видеодорожки");
  tempDir d;
  std::ofstream(d.path() / "x.mp4") << "not a video";
  EXPECT_FALSE(videoDuration(d.str("x.mp4")).ok());
}

TEST(Sync, ClipsInTheRecording) {
  NEEDS_MEDIA();
  const std::string rec = media("rec.mp4");  // 10 s
  // A first kill at tick 0 with offset 0 is inside; bounds are clamped.
  std::vector<clip> clips{killsAt({0, 64}, -128, 192), killsAt({320}, 256, 704)};
  ASSERT_FALSE(syncVideo(rec, clips, 0, 64));
  EXPECT_DOUBLE_EQ(clips[0].video->videoFrom, 0);
  EXPECT_DOUBLE_EQ(clips[0].video->videoTo, 3);
  EXPECT_DOUBLE_EQ(clips[1].video->videoFrom, 4);
  EXPECT_DOUBLE_EQ(clips[1].video->videoTo, 10);

  // A kill at the very end is outside; the clips before keep their ranges.
  clips = {killsAt({64}, 0, 192), killsAt({600}, 500, 640)};
  auto f = syncVideo(rec, clips, 0.625, 64);  // 600 / 64 + 0.625 = 10
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "R3, Partridge: орвейн вне записи (10.00 с), проверьте -offset");
  ASSERT_TRUE(clips[0].video);
  EXPECT_DOUBLE_EQ(clips[0].video->videoFrom, 0.625);
  EXPECT_FALSE(clips[1].video);
  clips = {killsAt({64}, 0, 192)};
  EXPECT_TRUE(syncVideo(rec, clips, -1.5, 64));  // before the start
  EXPECT_TRUE(syncVideo(media("missing.mp4"), clips, 0, 64));
}

TEST(Cut, ClipsOfTheRecording) {
  NEEDS_MEDIA();
  tempDir d;
  clip c = killsAt({320}, 128, 448);
  c.video = videoRange{2, 7};
  ASSERT_FALSE(cutVideo(media("rec.mp4"), d.str("a.mp4"), c));
  probeStream v = streamOf(d.str("a.mp4"), "video");
  EXPECT_EQ(v.avgFrameRate, "30/1");
  EXPECT_NEAR(*v.duration, 5, 0.05);
  EXPECT_EQ(streamOf(d.str("a.mp4"), "audio").codecName, "aac");

  // A silent recording of odd size: even sizes, no sound.
  ASSERT_FALSE(cutVideo(media("odd.mp4"), d.str("odd.mp4"), c));
  v = streamOf(d.str("odd.mp4"), "video");
  EXPECT_EQ(v.width, 322);
  EXPECT_EQ(v.height, 182);
  EXPECT_EQ(streamOf(d.str("odd.mp4"), "audio").codecName, "");

  // ffmpeg refuses to overwrite.
  EXPECT_TRUE(cutVideo(media("rec.mp4"), d.str("a.mp4"), c));
}

TEST(Cut, AShortCutFails) {
  NEEDS_MEDIA();
  tempDir d;
  fakeFFmpeg fake("shorten:0.05");
  clip c = killsAt({320}, 128, 448);
  c.video = videoRange{2, 7};
  EXPECT_FALSE(cutVideo(media("rec.mp4"), d.str("a.mp4"), c));
  fake.mode("shorten:0.2");
  auto f = cutVideo(media("rec.mp4"), d.str("b.mp4"), c);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "неполный клип 4.80 из 5.00 с");
  EXPECT_TRUE(fs::exists(d.path() / "b.mp4"));  // left where ffmpeg wrote it
}

namespace {
// Paints each frame one grey by its number, and keeps the ticks it was asked for.
struct testDrawer : frameSource {
  std::vector<double> ticks;
  void draw(rgbaImage& frame, double tick) override {
    ticks.push_back(tick);
    std::fill(frame.data(), frame.data() + frame.size(), std::uint8_t(ticks.size() * 2));
  }
};
}  // namespace

TEST(Render, FramesOfAClip) {
  if (!videotest::haveRealFFmpeg()) GTEST_SKIP() << "no ffmpeg";
  tempDir d;
  clip c = killsAt({180, 250}, 64, 64 + 192);  // 3 s
  c.to = c.from + 3.01;                         // 90.3 frames: 91
  testDrawer drawer;
  ASSERT_FALSE(render(drawer, d.str("r.mp4"), c, 64));
  ASSERT_EQ(drawer.ticks.size(), 91u);
  EXPECT_DOUBLE_EQ(drawer.ticks[0], 64);
  EXPECT_DOUBLE_EQ(drawer.ticks[1], 64 + 64.0 / 30);
  EXPECT_DOUBLE_EQ(drawer.ticks[90], std::max(64 + 90 * 64.0 / 30, 250.0));
  probeStream v = streamOf(d.str("r.mp4"), "video");
  EXPECT_EQ(v.frames, 91);
  EXPECT_EQ(v.avgFrameRate, "30/1");
  EXPECT_EQ(v.width, viewWidth);
  EXPECT_EQ(v.height, viewHeight);
  EXPECT_EQ(streamOf(d.str("r.mp4"), "audio").codecName, "");
  // The last frame shows at least the last kill.
  testDrawer late;
  clip k = killsAt({64 + 300}, 64, 64 + 192);
  render(late, d.str("late.mp4"), k, 64);
  EXPECT_DOUBLE_EQ(late.ticks.back(), 364);

  // An existing output is refused and kept.
  const auto size = fs::file_size(d.path() / "r.mp4");
  testDrawer again;
  EXPECT_TRUE(render(again, d.str("r.mp4"), c, 64));
  EXPECT_EQ(fs::file_size(d.path() / "r.mp4"), size);
}

TEST(Render, ADyingFfmpegIsAFailedWrite) {
  tempDir d;
  fakeFFmpeg fake("exit0");
  clip c = killsAt({100}, 64, 64 + 640);
  testDrawer drawer;
  auto f = render(drawer, d.str("r.mp4"), c, 64);
  ASSERT_TRUE(f);
  EXPECT_LT(drawer.ticks.size(), 300u);
  fake.mode("exit1");
  f = render(drawer, d.str("r.mp4"), c, 64);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "exit status 1");
  ASSERT_EQ(fake.runs().size(), 2u);
  EXPECT_EQ(fake.runs()[0]["argv"][0], "-hide_banner");
}
