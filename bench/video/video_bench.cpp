// bench_video [MEDIA]: what renderPlan costs beyond ffmpeg's own work, and
// how fast the title overlay draws.
//
//   frames/s      frame() of the worked example's overlay, per look
//   ffmpeg only   the same ffmpeg arguments, the title frames read from a
//                 raw file drawn beforehand, the music input made beforehand
//   renderPlan    the whole run: plan, fonts and sprites, the beat file for
//                 "pulse", drawing every frame into the pipe, verification
// Each time is the median of three runs, in seconds of wall time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/files.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"
#include "app/video/montage.h"
#include "app/video/soundtrack.h"
#include "app/video/titles.h"
#include "tests/app/video/takes.h"

using namespace orvane;
using videotest::take;
namespace fs = std::filesystem;
using clock_ = std::chrono::steady_clock;

namespace {

double seconds(clock_::time_point a) { return std::chrono::duration<double>(clock_::now() - a).count(); }

template <class F>
double median3(F f) {
  std::vector<double> t;
  for (int i = 0; i < 3; ++i) {
    auto a = clock_::now();
    f();
    t.push_back(seconds(a));
  }
  std::sort(t.begin(), t.end());
  return t[1];
}


}  // namespace

int main(int argc, char** argv) {
  std::string mediaDir = argc > 1 ? argv[1] : ORVANE_TEST_MEDIA;
  if (!fs::exists(fs::path(mediaDir) / ".made")) {
    std::string cmd = "bash '" ORVANE_SOURCE_DIR "/tests/app/video/make_media.sh' '" + mediaDir + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  const std::vector<clip> parts{take(mediaDir + "/take8.mp4", 1000, {1320, 1384}, 8),
                                take(mediaDir + "/take6.mp4", 5000, {5256}, 6)};
  const orvane::orvane overlay = videotest::overlayOf(parts);

  std::printf("frame() of the worked example's overlay (318 frames of 1080x1350)\n");
  for (const char* style : {"volt", "rush", "noir", "arcade"}) {
    mix m;
    m.style = style;
    m.track = "overdrive";
    const timeline t = m.edit(parts, 64);
    auto made = newTitles("Dust II", overlay, t);
    if (!made) return std::fprintf(stderr, "%s\n", made.error().what().c_str()), 1;
    const double s = median3([&] {
      for (int n = 0; n < t.frames; ++n) made->frame(n);
    });
    std::printf("  %-7s %7.0f frames/s\n", style, t.frames / s);
  }

  auto work = makeWorkFolder(fs::temp_directory_path().string(), "orvane-bench-");
  if (!work) return 1;
  std::printf("\nworked example (rush, 318 frames), wall seconds, median of 3\n");
  std::printf("  %-6s %12s %12s %9s\n", "track", "ffmpeg only", "renderPlan", "overhead");
  int serial = 0;
  for (const char* track : {"off", "pulse"}) {
    mix m;
    m.style = "rush";
    m.track = track;
    const timeline t = m.edit(parts, 64);
    // The baseline's inputs, made outside the clock.
    auto music = m.audioArgs(work->path(), overlay.kills[0].tick.value, t);
    if (!music) return 1;
    auto made = newTitles("Dust II", overlay, t);
    const std::string raw = work->file("titles.rgba");
    {
      std::ofstream out(raw, std::ios::binary);
      for (int n = 0; n < t.frames; ++n) {
        auto b = made->frame(n).bytes();
        out.write(b.data(), std::streamsize(b.size()));
      }
    }
    std::vector<std::string> args = mix::renderArgs(t, *music, work->file("plain.mp4"));
    std::replace(args.begin(), args.end(), std::string("pipe:0"), raw);
    args.insert(args.begin() + 1, "-y");
    const double plain = median3([&] {
      auto r = runMedia("ffmpeg", args);
      if (!r) std::fprintf(stderr, "ffmpeg: %s\n", r.error().what().c_str());
    });
    const double ours = median3([&] {
      const std::string dest = work->file("reel-" + std::to_string(++serial) + ".mp4");
      if (auto f = m.renderPlan(dest, 64, "Dust II", overlay, parts))
        std::fprintf(stderr, "renderPlan: %s\n", f->what().c_str());
    });
    std::printf("  %-6s %12.2f %12.2f %8.1f%%\n", track, plain, ours, 100 * (ours - plain) / plain);
    fs::remove(raw);
  }
  return 0;
}
