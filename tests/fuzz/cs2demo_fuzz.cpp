// One pass of the reader over arbitrary bytes, with every handler
// registered so that entities, events and rounds are all decoded. Any
// input must end in a Status, never in a crash, a hang or a sanitizer
// report.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

#include "cs2demo/demo.h"

namespace {

// Reads a buffer in place.
struct MemoryBuf : std::streambuf {
  MemoryBuf(const uint8_t* data, size_t size) {
    char* p = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(p, p, p + size);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryBuf buf(data, size);
  std::istream in(&buf);
  cs2demo::Parser p(in);
  size_t seen = 0;
  p.onPovDetected([&] { ++seen; });
  p.onServerInfo([&](const cs2demo::ServerInfo& s) { seen += s.mapName.size(); });
  p.onRoundStart([&] { ++seen; });
  p.onFreezeTimeEnd([&] { ++seen; });
  p.onRoundEnd([&](const cs2demo::RoundEnd& e) { seen += static_cast<size_t>(e.winner); });
  p.onKill([&](const cs2demo::Kill& k) {
    if (k.killer) seen += k.killer->name.size();
    if (k.victim) seen += static_cast<size_t>(k.victim->health);
  });
  p.onGameEvent([&](std::string_view n) { seen += n.size(); });
  p.onWarning([&](const std::string& w) { seen += w.size(); });
  p.onFrameDone([&] {
    for (const cs2demo::Player* pl : p.state().participants()) seen += pl->alive ? 1 : 0;
  });
  cs2demo::Status st = p.parseToEnd();
  if (st) seen += st->describe().size();
  return seen == static_cast<size_t>(-1) ? 1 : 0;
}
