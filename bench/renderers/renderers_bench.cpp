// Frames per second of the clip renderers at 1280x720 on one thread, against
// ffmpeg encoding the same frames with one thread (the export's encoder
// settings, output thrown away):
//   radar  mid-clip in the competitive match, 10 players
//   pov    the same clip on a mesh of at least 200,000 triangles, 9 figures
//   bench_renderers [FRAMES]   (default 240)
#include <demowriter/demowriter.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/match/demo.h"
#include "app/match/highlights.h"
#include "app/platform/platform.h"
#include "app/video/render.h"
#include "awmh.h"

namespace fs = std::filesystem;
namespace o = orvane;
using clk = std::chrono::steady_clock;

namespace {

double seconds(clk::time_point a) { return std::chrono::duration<double>(clk::now() - a).count(); }

// Draws `n` frames of the clip from its middle on; keeps up to `keep` of them.
double drawFrames(o::renderer& r, const o::clip& c, double rate, int n,
                  std::vector<std::string>& kept, size_t keep) {
  o::rgbaImage img(1280, 720);
  const double mid = (c.start.value + c.end.value) / 2.0;
  const auto t0 = clk::now();
  for (int i = 0; i < n; ++i) {
    r.draw(img, mid + i * rate / 30);
    if (kept.size() < keep) kept.emplace_back(img.bytes());
  }
  return n / seconds(t0);
}

// ffmpeg with one thread encoding `n` frames taken in turn from `frames`.
double encodeFrames(const std::vector<std::string>& frames, int n) {
  o::command cmd = o::mediaCmd(
      "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "rawvideo",
                 "-pixel_format", "rgba", "-video_size", "1280x720", "-framerate", "30", "-i",
                 "pipe:0", "-an", "-threads", "1", "-c:v", "libx264", "-preset", "veryfast",
                 "-crf", "18", "-pix_fmt", "yuv420p", "-f", "null", "-"});
  cmd.in = o::stdio::pipe;
  cmd.err = o::stdio::inherit;
  const auto t0 = clk::now();
  auto ch = o::start(cmd);
  if (!ch) return 0;
  for (int i = 0; i < n; ++i)
    if (ch->write(frames[size_t(i) % frames.size()])) break;
  ch->closeInput();
  if (auto f = ch->wait()) {
    std::fprintf(stderr, "ffmpeg: %s\n", f->what().c_str());
    return 0;
  }
  return n / seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 240;
  const fs::path dir = fs::temp_directory_path() / ("orvane-bench-render-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  demowriter::writeDemo(demowriter::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                                 "tools/demowriter/scenarios/competitive.json"),
                        dir / "m.dem");
  o::match radarMatch, povMatch;
  if (auto f = o::parseDemo((dir / "m.dem").string(), 16, radarMatch)) return 1;
  if (auto f = o::parseDemo((dir / "m.dem").string(), 32, povMatch)) return 1;
  fs::remove_all(dir);
  // The 5K of round 2, whose middle has all ten players alive.
  o::selection sel;
  sel.minKills = 5;
  const auto clips = o::highlights(radarMatch, sel);
  if (clips.empty()) return 1;
  const o::clip& c = clips.front();

  const awmh::mesh big = awmh::bigMesh(200000);
  const std::string bytes = big.bytes();
  auto scene = o::pov::parseMesh(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!scene) return 1;

  std::printf("frames: %d, mesh: %zu triangles, clip %d-%d\n", n, big.triangles(), c.start, c.end);
  std::printf("%-6s %12s %12s %8s\n", "", "draw fps", "ffmpeg fps", "ratio");
  for (bool pov : {false, true}) {
    const o::match& m = pov ? povMatch : radarMatch;
    auto r = o::newRenderer(m, pov ? &*scene : nullptr, c);
    if (!r) return 1;
    std::vector<std::string> frames;
    const double draw = drawFrames(**r, c, m.rate, n, frames, 60);
    const double enc = encodeFrames(frames, n);
    std::printf("%-6s %12.1f %12.1f %8.2f\n", pov ? "pov" : "radar", draw, enc,
                enc > 0 ? draw / enc : 0);
  }
  return 0;
}
