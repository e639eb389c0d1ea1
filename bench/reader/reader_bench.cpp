// bench_reader: MB/s and time per demo of a full pass (events and player
// state at every frame) and of a header-only pass, on every real CS2 demo
// and on the demos listed in ORVANE_BENCH_DEMOS (colon-separated paths).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "pass.h"

namespace {

// A file that cannot be opened yields an empty string rather than an error; main relies on this to
// pass over absent demos.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The demo is already in memory, so disk reads stay out of the timing; each iteration builds a new
// parser over the same bytes.
void run(benchmark::State& state, const std::string* bytes, bool full) {
  for (auto _ : state) {
    bench::PassResult r = full ? bench::fullPass(*bytes) : bench::headerPass(*bytes);
    // A set status means the parse failed. SkipWithError does not leave the loop by itself, hence
    // the break.
    if (r.status) {
      state.SkipWithError(r.status->describe().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.checksum);
  }
  // Both kinds of pass are credited with the whole demo's size, so their rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes->size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (const char* n : {"14065.dem", "14090.dem", "14132.dem", "14155.dem", "14160.dem"})
    paths.push_back(std::string(ORVANE_DEMOS_DIR) + "/" + n);
  if (const char* extra = std::getenv("ORVANE_BENCH_DEMOS")) {
    std::stringstream ss(extra);
    // Empty pieces are dropped: "a.dem::b.dem" adds two paths.
    for (std::string p; std::getline(ss, p, ':');)
      if (!p.empty()) paths.push_back(p);
  }
  static std::vector<std::string> files;
  // The registered benchmarks keep pointers to these strings, so the vector must not reallocate
  // while it is filled.
  files.reserve(paths.size());
  for (const std::string& p : paths) {
    files.push_back(slurp(p));
    if (files.back().empty()) continue;
    std::string name = std::filesystem::path(p).filename().string();
    benchmark::RegisterBenchmark(("full/" + name).c_str(), run, &files.back(), true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("headers/" + name).c_str(), run, &files.back(), false)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
