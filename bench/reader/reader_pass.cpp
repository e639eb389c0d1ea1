// reader_pass DEMO [REPEATS] [THREADS|frames]: runs the full pass (events
// and player state at every frame) over DEMO, streamed from the file
// (THREADS absent), or read from the file side by side on THREADS threads
// (0: by the cores), or only its frames read and unpacked ("frames": the
// limit of any pass on one thread), REPEATS times and
// prints one JSON line: the median milliseconds per pass, MB/s, kills,
// frames. The reader's memory stays flat however large the demo is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "pass.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_pass DEMO [REPEATS]\n");
    return 2;
  }
  int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::ifstream probe(argv[1], std::ios::binary | std::ios::ate);
  if (!probe) {
    std::fprintf(stderr, "reader_pass: cannot read %s\n", argv[1]);
    return 2;
  }
  const double bytes = static_cast<double>(probe.tellg());
  std::vector<double> ms;
  bench::PassResult last;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (argc > 3 && std::string(argv[3]) == "frames") {
      std::ifstream in(argv[1], std::ios::binary);
      last = bench::headerPass(in);
    } else if (argc > 3) {
      last = bench::fullPass(std::filesystem::path(argv[1]),
                             static_cast<unsigned>(std::atoi(argv[3])));
    } else {
      std::ifstream in(argv[1], std::ios::binary);
      last = bench::fullPass(in);
    }
    auto t1 = std::chrono::steady_clock::now();
    if (last.status) {
      std::fprintf(stderr, "reader_pass: %s\n", last.status->describe().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  std::printf(
      "{\"ms\": %.3f, \"mb_per_s\": %.1f, \"kills\": %ld, \"frames\": %ld, \"checksum\": %.3f}\n",
      median, bytes / 1e6 / (median / 1e3), last.kills, last.frames, last.checksum);
  return 0;
}
