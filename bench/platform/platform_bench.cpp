// Run: build/bin/bench_platform (fakechild lies beside it)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/platform/platform.h"
#include "app/platform/steam.h"
#include "app/store/profile.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

std::string fakechild() { return (fs::path(programPath()).parent_path() / "fakechild").string(); }

// Start and wait of a child that exits at once (each ffmpeg and ffprobe run
// pays this).
void StartAndWait(benchmark::State& state) {
  command c;
  c.program = fakechild();
  c.args = {"exit", "0"};
  c.out = stdio::capture;
  c.err = stdio::capture;
  for (auto _ : state) {
    auto ch = start(c);
    if (!ch || ch->wait()) state.SkipWithError("child failed");
  }
}
BENCHMARK(StartAndWait)->Unit(benchmark::kMicrosecond);

// Raw frames into a child's standard input and back out of its captured
// output, as frames go to ffmpeg: 64 MiB a run.
void PipeThroughput(benchmark::State& state) {
  const std::string frame(1920 * 1080 * 4 / 2, 'x');
  const int frames = 16;
  command c;
  c.program = fakechild();
  c.args = {"cat"};
  c.in = stdio::pipe;
  c.out = stdio::capture;
  for (auto _ : state) {
    auto ch = start(c);
    if (!ch) state.SkipWithError("start failed");
    for (int i = 0; i < frames; ++i)
      if (ch->write(frame)) state.SkipWithError("write failed");
    ch->closeInput();
    if (ch->wait() || ch->output().size() != frame.size() * frames) state.SkipWithError("short");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()) * frames);
}
BENCHMARK(PipeThroughput)->Unit(benchmark::kMillisecond);

// One scan of the process list (the watcher asks for the game often).
void RunningProgramScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(windowsApp("orvane-no-such-program"));
}
BENCHMARK(RunningProgramScan)->Unit(benchmark::kMicrosecond);

// Steam's account file with 200 accounts.
void SteamAccounts(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / "orvane-bench-steam";
  fs::create_directories(dir / "config");
  {
    std::ofstream f(dir / "config/loginusers.vdf");
    f << "\"users\"\n{\n";
    for (int i = 0; i < 200; ++i)
      f << "\t\"7656119800000" << 1000 + i << "\"\n\t{\n\t\t\"AccountName\"\t\t\"acc" << i
        << "\"\n\t\t\"PersonaName\"\t\t\"Player " << i << "\"\n\t\t\"MostRecent\"\t\t\""
        << (i == 150) << "\"\n\t\t\"Timestamp\"\t\t\"1766800000\"\n\t}\n";
    f << "}\n";
  }
  ::setenv("ORVANE_STEAM_DIR", dir.c_str(), 1);
  for (auto _ : state) {
    auto users = steamUsers("");
    if (users.size() != 200) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(users);
  }
  fs::remove_all(dir);
}
BENCHMARK(SteamAccounts)->Unit(benchmark::kMicrosecond);

}  // namespace
