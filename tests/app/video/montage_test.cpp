// The reel montage without encoding: the cut list, the filter graph against
// hand-checked files, and the render run against the fake ffmpeg (its exact
// arguments and frames, its failures).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "app/base/text.h"
#include "app/video/montage.h"
#include "app/video/soundtrack.h"
#include "takes.h"
#include "video_fixture.h"

using namespace orvane;
namespace fs = std::filesystem;
using videotest::fakeFFmpeg;
using videotest::readFile;
using videotest::overlayOf;
using videotest::tempDir;

#ifdef _WIN32
const auto* const installFonts = ::testing::AddGlobalTestEnvironment(new videotest::windowsFonts);
#endif

namespace {


// The worked example: rush with "overdrive" (0.4 s beat).
std::vector<clip> worked(const std::string& a = "a.mp4", const std::string& b = "b.mp4") {
  return {videotest::take(a, 1000, {1320, 1384}, 8), videotest::take(b, 5000, {5256}, 6)};
}
mix look(const std::string& style, const std::string& track) {
  mix m;
  m.style = style;
  m.track = track;
  return m;
}

struct want {
  double start, length;
  int frames;
};
void expectCuts(const timeline& t, const std::vector<want>& cuts) {
  ASSERT_EQ(t.cuts.size(), cuts.size());
  int total = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    EXPECT_NEAR(t.cuts[i].start, cuts[i].start, 1e-9) << i;
    EXPECT_NEAR(t.cuts[i].length, cuts[i].length, 1e-9) << i;
    EXPECT_EQ(t.cuts[i].frames, cuts[i].frames) << i;
    total += cuts[i].frames;
  }
  EXPECT_EQ(t.frames, total);
}

std::string golden(const std::string& name) {
  std::string s = readFile(fs::path(ORVANE_SOURCE_DIR) / "tests/app/data" / name);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// One take of 1 s ending at its one kill: one cut and one hit.
timeline oneCut(const std::string& style, double volume = 0.64) {
  mix m = look(style, "off");
  m.volume = volume;
  m.week = editionTable()[0];  // "VHS": arcade, with a grade
  return m.edit({videotest::take("a.mp4", 0, {64}, 1)}, 64);
}

}  // namespace

TEST(Edit, WorkedExample) {
  timeline t = look("rush", "overdrive").edit(worked(), 64);
  expectCuts(t, {{3.52, 1.48, 89}, {5.0, 1.46, 76}, {2.87, 1.13, 68}, {4.0, 0.2, 12},
                 {4.2, 1.45, 73}});
  ASSERT_EQ(t.hits.size(), 3u);
  EXPECT_NEAR(t.hits[0], 1.48, 1e-9);
  EXPECT_NEAR(t.hits[1], 2.283333333333, 1e-9);
  EXPECT_NEAR(t.hits[2], 3.88, 1e-9);
  EXPECT_NEAR(t.hits[2] - t.hits[0], 6 * 0.4, 1e-9);  // six beats after the first
  EXPECT_EQ(t.frames, 318);
  EXPECT_EQ(t.cuts[0].file, "a.mp4");
  EXPECT_EQ(t.cuts[4].file, "b.mp4");
  EXPECT_EQ(t.style, "rush");
  EXPECT_EQ(t.grade, "");
}

TEST(Edit, Cases) {
  // One kill 5 s into its take, default pacing, no beat.
  timeline t = look("volt", "off").edit({videotest::take("a", 0, {320}, 8)}, 64);
  expectCuts(t, {{2.6, 2.4, 144}, {5.0, 0.2, 12}, {5.2, 1.45, 132}});
  EXPECT_EQ(t.hits, std::vector<double>{2.4});

  // A first kill earlier than the lead-in: the cut starts at 0, the hit earlier.
  t = look("volt", "off").edit({videotest::take("a", 0, {64}, 1.1)}, 64);
  expectCuts(t, {{0, 1.0, 60}, {1.0, 0.1, 6}});  // 0.1 s left: no slow motion
  EXPECT_EQ(t.hits, std::vector<double>{1.0});

  // A last take that ends at its kill: neither the real-speed piece nor slow motion.
  t = look("volt", "off").edit({videotest::take("a", 0, {64}, 1)}, 64);
  expectCuts(t, {{0, 1.0, 60}});

  // Kills 0.85 s apart make a gap; 0.84 s apart stay in one real-time cut.
  t = look("volt", "off").edit({videotest::take("a", 0, {200, 285}, 4, 100)}, 100);
  EXPECT_EQ(t.cuts.size(), 4u);
  t = look("volt", "off").edit({videotest::take("a", 0, {200, 284}, 4, 100)}, 100);
  EXPECT_EQ(t.cuts.size(), 3u);
  EXPECT_NEAR(t.hits[1] - t.hits[0], 0.84, 1e-9);

  // A gap is beat-snapped: "pulse" to 0.4 s, a song to 60 / its tempo; a
  // user track is not snapped.
  const std::vector<clip> gap{videotest::take("a", 0, {128, 128 + 70}, 5)};  // 1.09375 s apart
  for (auto [track, beat] : {std::pair{"pulse", 0.4}, std::pair{"apex", 60.0 / 160}}) {
    t = look("volt", track).edit(gap, 64);
    const double r = t.hits[1] - t.hits[0] - (t.cuts[0].frames / 60.0 - t.hits[0]);
    EXPECT_NEAR(std::fmod(r + 1e-9, beat), 0, 1e-6) << track;
  }
  t = look("volt", "mine.m4a").edit(gap, 64);
  EXPECT_NEAR(t.hits[1] - t.hits[0], 70 / 64.0, 1 / 60.0);

  // Parts without kills are passed over.
  t = look("volt", "off").edit({videotest::take("a", 0, {}, 3)}, 64);
  EXPECT_TRUE(t.cuts.empty());
  EXPECT_TRUE(t.hits.empty());
}

TEST(Edit, DropPlansWithTheWeeksEdition) {
  mix m = look("drop", "auto");
  m.week = editionTable()[2];  // "Silver"
  timeline t = m.edit({videotest::take("a", 0, {64}, 1)}, 64);
  EXPECT_EQ(t.style, "noir");
  EXPECT_EQ(t.grade, "hue=s=0,eq=contrast=1.09");
  m.week.reset();  // without one, the present week
  t = m.edit({videotest::take("a", 0, {64}, 1)}, 64);
  EXPECT_EQ(t.style, currentEdition(std::chrono::system_clock::now()).style);
}

TEST(Filters, HandCheckedGraphs) {
  EXPECT_EQ(look("rush", "overdrive").edit(worked(), 64).filters(),
            golden("filters-worked-rush.txt"));
  EXPECT_EQ(oneCut("volt").filters(), golden("filters-one-volt.txt"));
  EXPECT_EQ(oneCut("noir", 0.5).filters(), golden("filters-one-noir.txt"));
  EXPECT_EQ(oneCut("drop").filters(), golden("filters-one-drop.txt"));
}

TEST(Filters, SlowMotionBelowHalfSpeedChainsAtempo) {
  // noir with 0.23 s after the last kill: 0.03 s of take over 4 frames.
  timeline t = look("noir", "off").edit({videotest::take("a", 0, {64}, 1.23)}, 64);
  ASSERT_EQ(t.cuts.back().frames, 4);
  const std::string g = t.filters();
  EXPECT_NE(g.find("[2:a]aresample=48000,asetpts=PTS-STARTPTS,atempo=0.5,atempo=0.900000,apad,"),
            std::string::npos)
      << g;
  EXPECT_NE(g.find("[2:v]setpts=(PTS-STARTPTS)/0.450000,"), std::string::npos);
  EXPECT_NE(g.find("[0:a]aresample=48000,asetpts=PTS-STARTPTS,atempo=1.000000,apad,"),
            std::string::npos);
}

#ifndef _WIN32
// Numbers do not follow the locale: a comma locale compiled for the test.
TEST(Filters, TheSameUnderACommaLocale) {
  tempDir loc;
  const std::string cmd = "localedef -i ru_RU -f UTF-8 " + loc.str("ru_RU.UTF-8") + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0 && !fs::exists(loc.path() / "ru_RU.UTF-8"))
    GTEST_SKIP() << "localedef could not build ru_RU";
  videotest::scopedEnv path("LOCPATH", loc.str());
  ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr);
  EXPECT_EQ(*std::localeconv()->decimal_point, ',');
  EXPECT_EQ(fsec(1.5), "1.500000");
  EXPECT_EQ(fsec(-0.24), "-0.240000");
  const std::string graph = look("rush", "overdrive").edit(worked(), 64).filters();
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(graph, golden("filters-worked-rush.txt"));
}
#endif

//-----------------------------------------------------------------------------
// The render run, against the fake ffmpeg
//-----------------------------------------------------------------------------

namespace {


// Nothing is left beside dest but what the test put there.
void expectNoWorkFolder(const tempDir& d) {
  for (const auto& name : d.names()) EXPECT_NE(name.rfind(".studio-", 0), 0u) << name;
}

}  // namespace

TEST(RenderPlan, TheFakeSeesTheArgumentsAndEveryTitleFrame) {
  tempDir out;
  fakeFFmpeg fake;
  mix m = look("rush", "overdrive");
  m.file = out.str("overdrive.m4a");
  std::ofstream(m.file) << "song";
  const std::vector<clip> parts = worked(out.str("a.mp4"), out.str("b.mp4"));
  auto f = m.renderPlan(out.str("reel.mp4"), 64, "Dust II", overlayOf(parts), parts);
  ASSERT_TRUE(f);  // the fake writes no reel: the check fails
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> argv = runs[0]["argv"].get<std::vector<std::string>>();
  ASSERT_FALSE(argv.empty());
  const std::string output = argv.back();
  EXPECT_EQ(fs::path(output).filename(), "reel.mp4");
  EXPECT_EQ(fs::path(output).parent_path().parent_path(), out.path());
  EXPECT_EQ(fs::path(output).parent_path().filename().string().rfind(".studio-", 0), 0u);
  const std::vector<std::string> expected{
      "-hide_banner", "-v", "error", "-nostdin", "-xerror", "-filter_complex_threads", "4",
      "-ss", "3.520000", "-t", "1.480000", "-i", out.str("a.mp4"),
      "-ss", "5.000000", "-t", "1.460000", "-i", out.str("a.mp4"),
      "-ss", "2.870000", "-t", "1.130000", "-i", out.str("b.mp4"),
      "-ss", "4.000000", "-t", "0.200000", "-i", out.str("b.mp4"),
      "-ss", "4.200000", "-t", "1.450000", "-i", out.str("b.mp4"),
      "-stream_loop", "-1", "-ss", "1.720000", "-t", "5.300000", "-i", m.file,
      "-f", "rawvideo", "-pix_fmt", "rgba", "-video_size", "1080x1350", "-framerate", "60",
      "-i", "pipe:0", "-filter_complex", golden("filters-worked-rush.txt"),
      "-map", "[out]", "-map", "[mix]", "-c:v", "libx264", "-crf", "17", "-preset", "veryfast",
      "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_trc", "bt709",
      "-color_primaries", "bt709", "-c:a", "aac", "-b:a", "224k", "-movflags", "+faststart",
      output};
  EXPECT_EQ(argv, expected);
  EXPECT_EQ(runs[0]["stdin"].get<long long>(), 318LL * 5832000);
  EXPECT_FALSE(fs::exists(out.path() / "reel.mp4"));
  expectNoWorkFolder(out);
}

TEST(RenderPlan, FfmpegFailuresComeBackAndLeaveNothing) {
  tempDir out;
  fakeFFmpeg fake("exit1");
  std::ofstream(out.path() / "kept.mp4") << "old";
  const std::vector<clip> parts = worked();
  auto f = look("volt", "off").renderPlan(out.str("reel.mp4"), 64, "Dust II", overlayOf(parts),
                                          parts);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "монтаж FFmpeg: exit status 1");
  EXPECT_EQ(out.names(), std::vector<std::string>{"kept.mp4"});

  // An ffmpeg that ends well before taking the frames: the write failure.
  fake.mode("exit0");
  f = look("volt", "off").renderPlan(out.str("reel.mp4"), 64, "Dust II", overlayOf(parts), parts);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what().rfind("монтаж", 0), std::string::npos) << f->what();
  EXPECT_NE(f->what().find("write"), std::string::npos) << f->what();
  EXPECT_EQ(out.names(), std::vector<std::string>{"kept.mp4"});
}

TEST(RenderPlan, AReelWithoutKillsIsRefusedUpFront) {
  tempDir out;
  fakeFFmpeg fake;
  orvane::orvane o;
  for (const std::vector<clip>& parts :
       {std::vector<clip>{}, std::vector<clip>{videotest::take("a", 0, {64}, 2), videotest::take("b", 0, {}, 2)}}) {
    auto f = look("volt", "off").renderPlan(out.str("reel.mp4"), 64, "X", o, parts);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->what(), "нет убийств для монтажа");
  }
  // A take whose kill comes at its very first tick: no frame before it.
  auto f = look("volt", "off").renderPlan(out.str("reel.mp4"), 64, "X", o, {videotest::take("a", 0, {0}, 0)});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "нет убийств для монтажа");
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_TRUE(out.names().empty());
}
