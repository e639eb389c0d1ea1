// An excerpt of arbitrary bytes taken as a demo file, for two stretches: the
// cutter must refuse it with a failure or write a file, never crash. The
// input lives in a file of this process's own, as the cutter reads paths.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/internal/demcut/demcut.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("orvane-cut-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  const std::string in = (dir / "in.dem").string(), out = (dir / "out.dem").string();
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  for (auto [a, b] : {std::pair{0, 1 << 30}, std::pair{200, 300}}) {
    (void)orvane::demcut::Cut(in, out, a, b, 64);
    std::error_code ec;
    fs::remove(out, ec);
  }
  return 0;
}
