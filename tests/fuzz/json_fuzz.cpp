// Differential fuzzing of the plugin's JSON reading against the stock
// nlohmann-json: for any bytes, every way the plugin reads JSON gives what
// the stock library gives (the same document, or the discarded value in
// memory, or the same exception text). The processor state alternates
// between the scalar and the SSSE3 UTF-8 path. A difference, a crash or a
// sanitizer report fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/scan.h"
#include "json_probe.h"
#include "json_stock.h"

namespace {

using Patched = jsonprobe::Probe<vexo::Json>;

// The probes and the library's dump() recurse on depth: deeper documents
// are only checked for being read or discarded alike.
bool Shallow(std::string_view text) {
  size_t open = 0;
  for (const char c : text) open += c == '[' || c == '{';
  return open < 512;
}

void Same(const char* path, const std::string& ours, const std::string& stock,
          std::string_view text) {
  if (ours == stock) return;
  std::fprintf(stderr, "%s differs on %zu bytes\n  plugin: %.300s\n  stock:  %.300s\n", path,
               text.size(), ours.c_str(), stock.c_str());
  std::abort();
}

bool ssse3 = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ssse3 = vexo::json_fast::HasSsse3();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vexo::json_fast::cpuSsse3State.store(ssse3 && (size & 1) ? 2 : 1);
  if (!Shallow(text)) {
    const bool ours = !vexo::ParseJsonText(text).is_discarded();
    if (ours != jsonstock::ReadsInMemory(text))
      Same("in memory (deep)", ours ? "read" : "discarded", "", text);
    return 0;
  }
  Same("in memory", Patched::InMemory(text), jsonstock::InMemory(text), text);
  Same("from a stream", Patched::FromStream(text), jsonstock::FromStream(text), text);
  Same("in memory with a callback", Patched::InMemoryWithCallback(text),
       jsonstock::InMemoryWithCallback(text), text);
  return 0;
}
