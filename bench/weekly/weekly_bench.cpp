// The weekly movie against a plain join of the same reels: six 8-s
// 1080x1920 60 fps reels with sound (made once with ffmpeg, six maps, so
// every one is in the movie), each round on a fresh machine:
//   program   `orvane weekly` (the shipped program), wall seconds
//   in render renderWeek alone, timed in process from weeklyMovie's own
//             progress ("Монтирую…" to "Готово…")
//   out       the rest of that in-process run: the statistics, the sources,
//             the durations (ffprobe), the plan
//   concat    ffmpeg's concat demuxer re-encoding the six with the movie's
//             codecs and settings (libx264 veryfast crf 18, AAC 224k)
// Three rounds, alternating; the medians.
// Run: build/bin/bench_weekly
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/platform.h"
#include "app/reels/delivery.h"
#include "app/reels/weekly.h"
#include "program.h"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using sysclock = std::chrono::system_clock;

namespace {

const std::string player = "76561198000000001";
const char* maps[] = {"Mirage", "Nuke", "Inferno", "Anubis", "Ancient", "Vertigo"};

double since(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string reelName(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "%08x", 0x1000 + i);
  return std::string(maps[i]) + " — ACE — R0" + std::to_string(i + 1) + " — " + key + ".mp4";
}

// A machine: home, configuration with the profile, the look and the six
// reels' statistics, the video folder holding (links to) the reels.
struct machine {
  fs::path root, home, data, cache, videos;
  explicit machine(const fs::path& r, const fs::path& reels) : root(r) {
    home = root / "home";
    data = root / "config/Orvane";
    cache = root / "cache";
    videos = home / "Videos/Orvane";
    fs::create_directories(videos);
    fs::create_directories(data / "stats" / player);
    fs::create_directories(cache);
    std::ofstream(data / "profile.json") << R"({"steam":")" << player << R"(","notify":false})" "\n";
    std::ofstream(data / "montage.json") << R"({"style":"volt","track":"off","volume":0.64})" "\n";
    const auto now = sysclock::to_time_t(sysclock::now());
    for (int i = 0; i < 6; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%08x", 0x1000 + i);
      nlohmann::ordered_json g = {{"played", now - 3600 * (i + 1)}};
      g["highlights"] = {{{"key", key}, {"map", maps[i]}, {"round", i + 1}, {"title", "ACE"},
                          {"played", now - 3600 * (i + 1)}, {"score", 10 - i}}};
      std::ofstream(data / "stats" / player / (std::string(key) + ".json")) << g.dump() << "\n";
      fs::create_hard_link(reels / reelName(i), videos / reelName(i));
    }
  }
  ~machine() { fs::remove_all(root); }
};

double program(const fs::path& root, const fs::path& reels) {
  machine m(root, reels);
  const auto t0 = steady::now();
  e2e::outcome o = e2e::runProgram(ORVANE_PROGRAM, m.root, {"weekly"},
                                   e2e::environmentWith({{"HOME", m.home.string()},
                                                         {"XDG_CONFIG_HOME", (m.root / "config").string()},
                                                         {"XDG_CACHE_HOME", m.cache.string()},
                                                         {"TZ", "UTC"}}));
  const double s = since(t0);
  if (o.status != 0) {
    std::fprintf(stderr, "orvane weekly: %s\n", o.err.c_str());
    std::exit(1);
  }
  return s;
}

// In process: {out of the render, in it}.
std::pair<double, double> split(const fs::path& root, const fs::path& reels) {
  machine m(root, reels);
  auto p = std::make_shared<orvane::production>();
  p->home = m.home.string();
  p->data = m.data.string();
  p->cache = m.cache.string();
  p->out = m.videos.string();
  p->playerID = player;
  orvane::batch run;
  run.run = p;
  run.style = "volt";
  run.track = "off";
  steady::time_point rendering{}, done{};
  const auto t0 = steady::now();
  auto f = orvane::weeklyMovie(run, sysclock::now(), [&](const std::string& m, double) {
    if (m.rfind("Монтирую", 0) == 0) rendering = steady::now();
    if (m.rfind("Готово", 0) == 0) done = steady::now();
  });
  if (f) {
    std::fprintf(stderr, "weeklyMovie: %s\n", f->what().c_str());
    std::exit(1);
  }
  const double in = std::chrono::duration<double>(done - rendering).count();
  return {since(t0) - in, in};
}

double concat(const fs::path& root, const fs::path& reels) {
  fs::create_directories(root);
  std::ofstream list(root / "list.txt");
  for (int i = 5; i >= 0; --i) list << "file '" << (reels / reelName(i)).string() << "'\n";
  list.close();
  const auto t0 = steady::now();
  sh("ffmpeg -v error -nostdin -y -f concat -safe 0 -i '" + (root / "list.txt").string() +
     "' -r 60 -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 224k "
     "-movflags +faststart '" + (root / "joined.mp4").string() + "'");
  const double s = since(t0);
  fs::remove_all(root);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("orvane-bench-weekly-" + std::to_string(::getpid()));
  const fs::path reels = base / "reels";
  fs::create_directories(reels);
  const char* colours[] = {"red", "lime", "blue", "yellow", "cyan", "magenta"};
  for (int i = 0; i < 6; ++i)
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1080x1920:r=60:d=8,hue=H=" +
       std::to_string(i) + ",drawbox=c=" + colours[i] + ":t=40 -f lavfi -i sine=frequency=" +
       std::to_string(330 + 110 * i) + ":sample_rate=48000:duration=8 -c:v libx264 -preset veryfast "
       "-crf 18 -pix_fmt yuv420p -c:a aac -b:a 224k -shortest '" + (reels / reelName(i)).string() + "'");

  std::vector<double> programs, outs, ins, concats;
  for (int r = 0; r < 3; ++r) {
    programs.push_back(program(base / "program", reels));
    auto [out, in] = split(base / "split", reels);
    outs.push_back(out);
    ins.push_back(in);
    concats.push_back(concat(base / "concat", reels));
    std::printf("round %d: orvane weekly %.2f s · in process %.3f s out of the render, %.2f s in it · "
                "concat %.2f s\n",
                r + 1, programs.back(), outs.back(), ins.back(), concats.back());
    std::fflush(stdout);
  }
  fs::remove_all(base);
  const double p = median(programs), c = median(concats);
  std::printf("\n| median of 3 | wall s |\n|---|---|\n| orvane weekly | %.2f |\n"
              "| in process, out of the render | %.3f |\n| in process, in the render | %.2f |\n"
              "| concat demuxer, re-encoded | %.2f |\n| (orvane weekly - concat) / concat | %+.1f %% |\n",
              p, median(outs), median(ins), c, 100 * (p - c) / c);
  return 0;
}
