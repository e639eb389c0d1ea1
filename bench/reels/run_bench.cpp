// A whole reels run against its two heavy steps alone: `orvane_testhooks
// auto` on the three-reel machine of the end-to-end tests (Steam's list,
// the download from the Valve fake, the fake game, three reels with real
// ffmpeg, three uploads to the Telegram fake), beside captureGames and
// renderPlan called directly on the same jobs in a fresh machine. The
// difference is what the run adds: settings, Steam, the match list, the
// download, reading the demo, statistics, planning, progress, delivery.
// Wall seconds, three rounds each, alternating; the medians.
// Run: build/bin/bench_reels_run
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/capture/cs2.h"
#include "app/platform/platform.h"
#include "app/reels/reels.h"
#include "reels_machine.h"

using namespace reelse2e;
using steady = std::chrono::steady_clock;

namespace {

double seconds(steady::time_point from) {
  return std::chrono::duration<double>(steady::now() - from).count();
}

double wholeRun() {
  reelsMachine m;
  m.setUp();
  const auto t0 = steady::now();
  e2e::outcome o = m.run({"auto"});
  const double s = seconds(t0);
  if (o.status != 0 || m.reels().size() != 3) {
    std::fprintf(stderr, "run failed: %s\n", o.err.c_str());
    std::exit(1);
  }
  return s;
}

double direct() {
  reelsMachine m;
  m.setUp();
  fakecs2::scopedEnvironment env(m.environment());
  // The demo where the run's download puts it, and the run's own plan.
  fs::create_directories(m.demos);
  const fs::path demo = m.demos / (matchID + ".dem");
  fs::copy_file(m.demo, demo);
  orvane::paths folders;
  folders.home = m.fx.home.string();
  folders.data = (m.config / "Orvane").string();
  folders.cache = (m.cache / "Orvane").string();
  folders.out = m.videos.string();
  fs::create_directories(m.videos);
  orvane::preferences profile;
  profile.Steam = player;
  profile.Limit = 3;
  auto made = orvane::makeProduction(folders, profile);
  orvane::batch run;
  run.style = "volt";
  run.track = "off";
  run.run = *made;
  orvane::match match;
  if (orvane::parseDemo(demo.string(), 0, match)) std::exit(1);
  orvane::reelPlan plan;
  if (plan.add(run, demo.string(), orvane::takes(run, demo.string()), folders.out, match)) std::exit(1);

  const auto t0 = steady::now();
  if (auto f = orvane::captureGames(folders.home, plan.jobs, {})) {
    std::fprintf(stderr, "capture: %s\n", f->what().c_str());
    std::exit(1);
  }
  for (const auto& p : plan.projects)
    if (auto f = p.preset.renderPlan(p.dest, p.rate, p.arena, orvane::shotOverlay(p.parts, p), p.parts)) {
      std::fprintf(stderr, "render: %s\n", f->what().c_str());
      std::exit(1);
    }
  const double s = seconds(t0);
  m.fx.stopSteam();
  return s;
}

}  // namespace

int main() {
  std::vector<double> runs, directs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(wholeRun());
    directs.push_back(direct());
    std::printf("round %d: run %.2f s, direct %.2f s\n", i + 1, runs.back(), directs.back());
    std::fflush(stdout);
  }
  std::sort(runs.begin(), runs.end());
  std::sort(directs.begin(), directs.end());
  const double r = runs[1], d = directs[1];
  std::printf("\n| | wall s (median of 3) |\n|---|---|\n| orvane_testhooks auto | %.2f |\n"
              "| captureGames + renderPlan | %.2f |\n| (run - direct) / direct | %+.1f %% |\n",
              r, d, 100 * (r - d) / d);
  return 0;
}
