// The known demos: replays() over 1,000 demos of the game's replays folder,
// each with its .dem.info, against the least any scan must do: stat each
// entry and read 16 bytes of it.
// Run: build/bin/bench_reels_scan
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/platform/platform.h"
#include "app/reels/matches.h"
#include "gcmessages.pb.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

struct tree {
  fs::path root;
  paths folders;
  tree() {
    root = fs::temp_directory_path() / ("orvane-bench-scan-" + std::to_string(std::random_device()()));
    const fs::path replays = root / "game/csgo/replays";
    fs::create_directories(replays);
    fs::create_directories(root / "cache/demos");
    // The explicit length of 16 keeps the zero bytes in the literal, which a plain C string
    // conversion would cut after the first 7 characters.
    std::string demo("PBDEMS2\0\x00\x08\0\0\0\0\0\0", 16);
    demo.resize(4096, 'd');
    cs2proto::CDataGCCStrike15_v2_MatchInfo info;
    for (int i = 0; i < 1000; ++i) {
      // Adding i to 10000 keeps every id the same length and distinct: i = 7 gives
      // 3051234567890110007_1234567890.
      const std::string id = "30512345678901" + std::to_string(10000 + i) + "_1234567890";
      std::ofstream(replays / ("match730_" + id + "_1.dem"), std::ios::binary) << demo;
      info.set_matchtime(1700000000 + i);
      std::ofstream(replays / ("match730_" + id + "_1.dem.info"), std::ios::binary) << info.SerializeAsString();
    }
    folders.home = root.string();
    folders.cache = (root / "cache").string();
    ::setenv("ORVANE_GAME_DIR", (root / "game").string().c_str(), 1);
  }
  ~tree() {
    // With an error code, remove_all reports a filesystem failure instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

tree& shared() {
  // Built on the first call and kept until the program exits, so both benchmarks use one tree and
  // its creation stays outside their timed loops.
  static tree t;
  return t;
}

void Replays1000(benchmark::State& state) {
  tree& t = shared();
  for (auto _ : state) {
    auto known = replays(t.folders);
    // The folder holds 2,000 files, so 1000 means each demo and its .dem.info came back as one
    // entry.
    if (known.size() != 1000) state.SkipWithError("wrong count");
  }
}
BENCHMARK(Replays1000)->Unit(benchmark::kMillisecond);

void StatAndRead16(benchmark::State& state) {
  tree& t = shared();
  const std::string folder = (t.root / "game/csgo/replays").string();
  for (auto _ : state) {
    auto entries = listFolder(folder);
    std::size_t n = 0;
    for (const auto& e : *entries) {
      const std::string p = folder + "/" + e.name;
      struct stat st;
      if (::stat(p.c_str(), &st) != 0) continue;
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      char head[16];
      // Only the demos add to n: a .dem.info holds one integer field, under 16 bytes, so its read
      // comes back short.
      if (fd >= 0 && ::read(fd, head, sizeof head) == 16) ++n;
      if (fd >= 0) ::close(fd);
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(StatAndRead16)->Unit(benchmark::kMillisecond);

}  // namespace
