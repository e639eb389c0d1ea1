// The demo excerpt cutter on a big demo: the time of Cut of 20 s from a
// given minute against a plain copy, through a 128 KiB buffer, of the bytes
// it reads; and, run once more as a child process of its own, its peak
// resident memory against the excerpt's size.
//   bench_cut DEMO MINUTE [RUNS]
//   bench_cut --once DEMO OUT FIRST LAST      (the child)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/internal/demcut/demcut.h"

extern char** environ;

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

double seconds(clk::time_point a) { return std::chrono::duration<double>(clk::now() - a).count(); }

// The byte offset just past the first frame after `last` (where Cut stops).
uint64_t stopOffset(const std::string& demo, int last) {
  auto file = orvane::openForReading(demo);
  if (!file) return 0;
  orvane::demcut::reader in(*file, 128 * 1024);
  std::string head;
  (void)in.append(head, 16);
  uint64_t at = 16;
  orvane::demcut::frame f;
  while (!f.read(in)) {
    std::string enc;
    f.appendTo(enc);
    at += enc.size();
    if (f.kind() == orvane::demcut::kindStop || f.tick > last) break;
  }
  return at;
}

double copyPrefix(const std::string& from, const std::string& to, uint64_t n) {
  const auto t0 = clk::now();
  const int in = ::open(from.c_str(), O_RDONLY), out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  std::vector<char> buf(128 * 1024);
  while (n > 0) {
    const ssize_t got = ::read(in, buf.data(), std::min<uint64_t>(n, buf.size()));
    if (got <= 0) break;
    if (::write(out, buf.data(), size_t(got)) != got) break;
    n -= uint64_t(got);
  }
  ::close(in);
  ::close(out);
  const double s = seconds(t0);
  fs::remove(to);
  return s;
}

// Peak resident memory (MiB) of a child process that cuts once.
double childPeak(const char* self, const std::string& demo, const std::string& out, int a, int b) {
  std::vector<std::string> args = {self, "--once", demo, out, std::to_string(a), std::to_string(b)};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  rusage u{};
  ::wait4(pid, &st, 0, &u);
  return u.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--once") {
    auto r = orvane::demcut::Cut(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), 64);
    if (!r) std::fprintf(stderr, "%s\n", r.error().what().c_str());
    return r ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_cut DEMO MINUTE [RUNS]\n");
    return 2;
  }
  const std::string demo = argv[1];
  const int minute = std::atoi(argv[2]), runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const int a = minute * 60 * 64, b = a + 20 * 64 - 1;
  const std::string out = (fs::temp_directory_path() / ("bench-cut-" + std::to_string(::getpid()) + ".dem")).string();
  const uint64_t read = stopOffset(demo, b);
  std::vector<double> cut, copy;
  uint64_t size = 0;
  int snapshot = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = clk::now();
    auto r = orvane::demcut::Cut(demo, out, a, b, 64);
    cut.push_back(seconds(t0));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().what().c_str());
      return 1;
    }
    snapshot = *r;
    size = fs::file_size(out);
    fs::remove(out);
    copy.push_back(copyPrefix(demo, out, read));
  }
  std::sort(cut.begin(), cut.end());
  std::sort(copy.begin(), copy.end());
  const double peak = childPeak(argv[0], demo, out, a, b);
  fs::remove(out);
  const double excerpt = size / 1048576.0;
  std::printf("minute %d: snapshot %d, read %.1f MiB, excerpt %.2f MiB\n", minute, snapshot,
              read / 1048576.0, excerpt);
  std::printf("  cut %.3f s, copy %.3f s (medians of %d): %.0f %% of the copy's speed\n",
              cut[cut.size() / 2], copy[copy.size() / 2], runs,
              100 * copy[copy.size() / 2] / cut[cut.size() / 2]);
  std::printf("  peak resident %.1f MiB, limit excerpt + 32 = %.1f MiB: %s\n", peak, excerpt + 32,
              peak < excerpt + 32 ? "within" : "OVER");
  return 0;
}
