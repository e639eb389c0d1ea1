// The plugin's cost per game frame: the fake game plays a demo of 64
// players with the buttons overlay and the voice indicator on, and the same
// demo with no players and both off; stage 0 of every playing frame is
// timed by the host (--frame-figures). Prints both runs, their ratio and
// difference, the refresh frame (every 32nd, the player list), the first
// playing frame (the entity system and the schema found) and the
// game-thread allocations of the steady frames. Turns alternate; the median
// turn of each side is shown. Before them, in this process: the one-time
// search for the entity system and the schema resolution.
//
//   bench_plugin [frames] [turns]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/cs2_game.h"
#include "core/core.h"
#include "core/log.h"
#include "fakehost.h"
#include "host_runner.h"
#include "playback/entities.h"
#include "world.h"

using namespace plugintest;
using nlohmann::json;

namespace {

struct Figures {
  double mean = 0, p99 = 0, refresh = 0, first = 0;
  long frames = 0, allocatingFrames = 0, allocations = 0;
};

json World(bool players, int ticks) {
  json controllers = json::array(), origins = json::array(), voice = json::array(),
       commands = json::array(), userinfo = json::array();
  if (players) {
    controllers.push_back({{"index", 1}, {"steamId", "0"}, {"name", "GOTV"}, {"team", 1}, {"hltv", true}});
    for (int i = 2; i <= 64; ++i) {
      const std::string id = std::to_string(76561198000000000ull + uint64_t(i));
      controllers.push_back({{"index", i}, {"steamId", id}, {"name", "Player number " + std::to_string(i)},
                             {"team", 2 + i % 2}});
      userinfo.push_back({{"slot", i - 1}, {"xuid", id}, {"name", "Player number " + std::to_string(i)}});
    }
    for (int t = 0; t < ticks; t += 2)
      for (int p : {5, 17, 33}) origins.push_back({{"tick", t}, {"index", p}, {"x", t * 3 % 4000}, {"y", p}});
    for (int t = 32; t < ticks; t += 16)
      voice.push_back({{"tick", t}, {"xuid", std::to_string(76561198000000000ull + uint64_t(2 + t % 63))},
                       {"entity", 2 + t % 63}});
    for (int t = 8; t < ticks; t += 8)
      for (int s = 0; s < 10; ++s) commands.push_back({{"tick", t}, {"slot", s + 1}, {"buttons", t + s}});
  }
  json observer = json::array();
  for (int t = 0; t < ticks; t += 640)
    observer.push_back({{"tick", t}, {"controller", 2 + (t / 640) % 10}});
  return {{"controllers", controllers}, {"origins", origins}, {"observer", observer},
          {"voice", voice}, {"commands", commands}, {"userinfo", userinfo}};
}

Figures Run(bool loaded, long frames) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  const int ticks = int(frames) * 4;
  const std::string demo = setup.dir + "/match-1.dem";
  WriteFile(demo, "demo");
  WriteFile(demo + ".fake.json", World(loaded, ticks + 100).dump());
  const std::string on = loaded ? "1" : "0";
  const json plan = json::array(
      {{{"actions", json::array({{{"tick", 0}, {"cmd", "vexo_buttons_overlay " + on}},
                                 {{"tick", 0}, {"cmd", "vexo_voice_indicator " + on}},
                                 {{"tick", ticks}, {"cmd", "quit"}}})}}});
  WriteFile(demo + ".json", plan.dump());
  setup.gameArgs = {"-insecure", "+playdemo", demo};
  setup.hostArgs = {"--autoplay-frame", "1", "--frame-ms", "0", "--frame-figures", "--max-seconds", "600"};
  setup.timeoutSeconds = 600;
  const HostRun run = RunHost(setup);
  Figures f;
  const auto lines = WithPrefix(run.transcript, "frame-figures ");
  static const std::regex line(
      R"(frames=(\d+) mean-us=([\d.]+) p99-us=([\d.]+) refresh-us=([\d.]+) first-us=([\d.]+) allocating-frames=(\d+) allocations=(\d+))");
  std::smatch m;
  if (run.status != 0 || lines.empty() || !std::regex_match(lines[0], m, line)) {
    std::fprintf(stderr, "bench_plugin: the game run failed (status %d)\n", run.status);
    std::exit(1);
  }
  f.frames = std::stol(m[1]);
  f.mean = std::stod(m[2]);
  f.p99 = std::stod(m[3]);
  f.refresh = std::stod(m[4]);
  f.first = std::stod(m[5]);
  f.allocatingFrames = std::stol(m[6]);
  f.allocations = std::stol(m[7]);
  return f;
}

// The one-time work in this process, against the fake game's world of the
// first seed: finding the entity system behind the decoys, resolving the 16
// fields, and each again once found.
void MeasureDiscovery() {
  for (const char* module : {cs2::kEngine2ModuleName, cs2::kSchemaSystemModuleName}) {
    const std::string path = std::string(FAKEHOST_ENGINE_DIR) + "/" + module;
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      std::fprintf(stderr, "bench_plugin: cannot load %s\n", path.c_str());
      std::exit(1);
    }
  }
  const std::string folder = MakeTempDir();
  fakehost_set_transcript((folder + "/transcript.txt").c_str());
  if (chdir(folder.c_str()) != 0) std::exit(1);
  fakeworld::Build(fakeworld::Layout{});
  fakeworld::SetContent({});
  using Clock = std::chrono::steady_clock;
  auto time = [](auto&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  vexo::EntitySystem system;
  const double found = time([&] { vexo::GetEntitySystem(&system); });
  const double again = time([&] { vexo::GetEntitySystem(&system); });
  const double resolved = time([] { vexo::ResolveSchemaFields(); });
  const double resolvedAgain = time([] { vexo::ResolveSchemaFields(); });
  std::printf("| one-time work in process | first call | later calls |\n|---|---|---|\n");
  std::printf("| entity system behind the decoys | %.1f us | %.1f us |\n", found, again);
  std::printf("| schema: 16 fields of 6 classes (%ld class look-ups) | %.1f us | %.2f us |\n\n",
              fakeworld::SchemaLookups(), resolved, resolvedAgain);
  vexo::CloseLogFile();
}

Figures Median(std::vector<Figures> turns) {
  std::sort(turns.begin(), turns.end(), [](const Figures& a, const Figures& b) { return a.mean < b.mean; });
  return turns[turns.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::atol(argv[1]) : 20000;
  const int turns = argc > 2 ? std::atoi(argv[2]) : 5;
  MeasureDiscovery();
  std::vector<Figures> loaded, idle;
  for (int t = 0; t < turns; ++t) {
    loaded.push_back(Run(true, frames));
    idle.push_back(Run(false, frames));
  }
  const Figures a = Median(loaded), b = Median(idle);
  std::printf("| stage 0 of a playing frame | 64 players, overlay and indicator on | none, both off |\n");
  std::printf("|---|---|---|\n");
  std::printf("| frames measured | %ld | %ld |\n", a.frames, b.frames);
  std::printf("| mean | %.2f us | %.2f us |\n", a.mean, b.mean);
  std::printf("| 99th percentile | %.2f us | %.2f us |\n", a.p99, b.p99);
  std::printf("| refresh frame (every 32nd) | %.2f us | %.2f us |\n", a.refresh, b.refresh);
  std::printf("| first playing frame | %.1f us | %.1f us |\n", a.first, b.first);
  std::printf("| frames that allocate | %ld (%ld allocations) | %ld (%ld allocations) |\n",
              a.allocatingFrames, a.allocations, b.allocatingFrames, b.allocations);
  std::printf("\nmean: ratio %.2f, difference %.2f us (target: under 50 us); median of %d turns each\n",
              a.mean / b.mean, a.mean - b.mean, turns);
  return 0;
}
