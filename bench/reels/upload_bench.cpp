// Memory of a Telegram upload: the peak resident size of a process that
// sends a 1 MB and a 49 MB reel to the Telegram fake. The upload streams
// the file from disk, so the two should differ by little.
// Run: build/bin/bench_reels_upload
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/internal/cloud/cloud.h"
#include "app/platform/platform.h"
#include "web.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// The child: one upload, nothing else.
int upload(const std::string& file, const std::string& port) {
  orvane::serviceConfig s;
  s.telegramBase = "http://127.0.0.1:" + port;
  auto f = orvane::cloud::TelegramVideo("1:bench", "42", file, "bench", s);
  if (f) std::fprintf(stderr, "%s\n", f->what().c_str());
  return f ? 1 : 0;
}

// Peak resident size in KiB of one upload run in a fresh process.
long peakOf(const fs::path& file, int port) {
  const std::string self = orvane::programPath(), p = std::to_string(port), f = file.string();
  std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--upload"),
                          const_cast<char*>(f.c_str()), const_cast<char*>(p.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--upload") == 0) return upload(argv[2], argv[3]);
  const fs::path dir = fs::temp_directory_path() / ("orvane-bench-upload-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  webfake::telegram bot;
  std::printf("| reel | peak RSS of the sending process |\n|---|---|\n");
  long small = 0, large = 0;
  for (std::uint64_t mb : {1, 49}) {
    const fs::path file = dir / (std::to_string(mb) + ".mp4");
    {
      std::ofstream out(file, std::ios::binary);
      out << std::string("\0\0\0\x18", 4) << "ftypisom";
      std::mt19937 rng(1);
      std::string block(1000000, '\0');
      for (auto& c : block) c = char(rng());
      for (std::uint64_t i = 0; i < mb; ++i) out << block;  // decimal megabytes, as the bot counts
    }
    const long kib = peakOf(file, bot.port());
    (mb == 1 ? small : large) = kib;
    std::printf("| %llu MB | %.1f MB |\n", (unsigned long long)mb, kib / 1024.0);
  }
  std::printf("\ndifference: %.1f MB (limit 20 MB)\n", (large - small) / 1024.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return small > 0 && large > 0 && large - small <= 20 * 1024 ? 0 : 1;
}
