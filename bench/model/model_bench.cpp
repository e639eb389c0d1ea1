// The competitive sample match (24 rounds, about 13 MB, 50,000 ticks) as a
// plain demo and in each compressed form: unpacking, reading at 0, 16 and 32
// samples per second (with the process's peak memory), and listing series.
#include <benchmark/benchmark.h>
#include <demowriter/demowriter.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "app/match/demo.h"
#include "app/match/highlights.h"

namespace fs = std::filesystem;
namespace dw = demowriter;

namespace {

const fs::path& folder() {
  // The static is filled on the first call, so whichever benchmark runs first writes the four
  // demos and the others reuse them. Callers fetch their paths before the timed loop, which keeps
  // this work out of the figures.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("orvane-bench-model-" + std::to_string(::getpid()));
    fs::create_directories(d);
    dw::Scenario s = dw::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                      "tools/demowriter/scenarios/competitive.json");
    dw::writeDemo(s, d / "m.dem");
    dw::writeDemo(s, d / "m.dem.gz", dw::Compression::gz);
    dw::writeDemo(s, d / "m.dem.bz2", dw::Compression::bz2);
    dw::writeDemo(s, d / "m.dem.zst", dw::Compression::zst);
    std::atexit([] { fs::remove_all(folder()); });
    return d;
  }();
  return dir;
}

double peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in KiB, hence the division. It is the highest value since the process
  // started and never falls, so a later benchmark's figure includes peaks reached by earlier ones.
  return double(u.ru_maxrss) / 1024.0;
}

void unpack(benchmark::State& st, const char* name) {
  const std::string path = (folder() / name).string();
  // Throughput counts unpacked bytes, not compressed ones, so the three formats can be compared
  // directly.
  const auto plainSize = fs::file_size(folder() / "m.dem");
  for (auto _ : st) {
    auto r = orvane::unpackLimited(path, orvane::demoLimit);
    if (!r) {
      st.SkipWithError(r.error().what().c_str());
      // SkipWithError only records the failure; leaving the loop is up to the caller, and r holds
      // no result to go on with.
      break;
    }
  }
  st.SetBytesProcessed(int64_t(st.iterations() * plainSize));
}
BENCHMARK_CAPTURE(unpack, gz, "m.dem.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, bz2, "m.dem.bz2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, zst, "m.dem.zst")->Unit(benchmark::kMillisecond);

void parse(benchmark::State& st) {
  const std::string path = (folder() / "m.dem").string();
  const int fps = int(st.range(0));
  size_t frames = 0;
  for (auto _ : st) {
    // A new match each time keeps one pass from adding to the last. Its construction and
    // destruction are part of the time.
    orvane::match m;
    if (auto f = orvane::parseDemo(path, fps, m)) {
      st.SkipWithError(f->what().c_str());
      break;
    }
    frames = m.frames.size();
  }
  st.SetBytesProcessed(int64_t(st.iterations() * fs::file_size(path)));
  st.counters["frames"] = double(frames);
  st.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(parse)->Arg(0)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

void series(benchmark::State& st) {
  orvane::match m;
  // Parsed once, outside the loop and at 0 samples per second, so only the highlights call is
  // measured.
  if (auto f = orvane::parseDemo((folder() / "m.dem").string(), 0, m)) {
    st.SkipWithError(f->what().c_str());
    return;
  }
  orvane::selection sel;
  sel.minKills = 1;
  sel.top = 0;
  for (auto _ : st) benchmark::DoNotOptimize(orvane::highlights(m, sel));
}
BENCHMARK(series);

}  // namespace
