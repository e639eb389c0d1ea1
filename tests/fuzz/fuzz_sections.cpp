// The side-by-side reader against the one-thread reader over arbitrary
// bytes: the input is written to a file, read once from a stream on one
// thread and once from the file with workers, and anything the handlers
// see (calls, game state, counts, the error) must be the same; a
// difference aborts. Seeds: written matches with many full packets, so that
// the sections' starts are what the fuzzer mutates.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>

#include "cs2demo/demo.h"
#include "fuzz_common.h"

namespace {

std::string readAll(cs2demo::Parser& p) {
  std::string log;
  auto state = [&] {
    for (const cs2demo::Player* pl : p.state().players())
      log += std::to_string(pl->slot) + pl->name + std::to_string(pl->team) +
             std::to_string(pl->health) + std::to_string(pl->position.x) +
             std::to_string(pl->position.y) + std::to_string(pl->yaw) + ";";
  };
  p.onRoundStart([&] { log += "start "; state(); });
  p.onRoundEnd([&](const cs2demo::RoundEnd& e) { log += "end" + std::to_string(e.winner); });
  p.onKill([&](const cs2demo::Kill& k) {
    log += "kill" + (k.killer ? k.killer->name : "") + (k.victim ? k.victim->name : "");
    state();
  });
  p.onWarning([&](const std::string& w) { log += w; });
  size_t frames = 0;
  p.onFrameDone([&] {
    if (++frames % 64 == 0) state();
  });
  cs2demo::Status st = p.parseToEnd();
  if (st) log += st->describe() + std::to_string(static_cast<int>(st->kind));
  const cs2demo::PassStats s = p.stats();
  log += " " + std::to_string(frames) + " " + std::to_string(s.entityUpdates) + " " +
         std::to_string(s.fieldsDecoded) + " " + std::to_string(s.valuesStored);
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fuzz-sections-" + std::to_string(::getpid()) + ".dem");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fuzz::MemoryBuf buf(data, size);
  std::istream in(&buf);
  cs2demo::Parser one(in);
  const std::string a = readAll(one);
  cs2demo::ParserOptions options;
  options.threads = 3;
  cs2demo::Parser side(file, options);
  const std::string b = readAll(side);
  if (a != b) {
    std::fprintf(stderr, "one thread:   %s\nside by side: %s\n", a.substr(0, 2000).c_str(),
                 b.substr(0, 2000).c_str());
    std::abort();
  }
  return 0;
}
