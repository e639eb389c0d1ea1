// The benchmarked work: one pass over a demo in memory, with the events
// and the player state every frame (what the match model reads when it
// samples players), or with the header and server info only.
#pragma once

#include <filesystem>
#include <istream>
#include <streambuf>
#include <string>

#include "cs2demo/demo.h"

namespace bench {

struct MemoryBuf : std::streambuf {
  explicit MemoryBuf(const std::string& s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

struct PassResult {
  cs2demo::Status status;
  long kills = 0, frames = 0;
  double checksum = 0;  // keeps the state reads from being optimised away
};

inline PassResult fullPass(cs2demo::Parser& p) {
  PassResult r;
  p.onKill([&](const cs2demo::Kill& k) {
    ++r.kills;
    if (k.killer) r.checksum += k.killer->position.x;
  });
  p.onRoundStart([&] { r.checksum += 1; });
  p.onFreezeTimeEnd([&] { r.checksum += 1; });
  p.onRoundEnd([&](const cs2demo::RoundEnd& e) { r.checksum += e.winner; });
  p.onFrameDone([&] {
    ++r.frames;
    for (const cs2demo::Player* pl : p.state().players()) {
      if (!pl->connected || !pl->alive) continue;
      r.checksum +=
          pl->position.x + pl->position.y + pl->position.z + pl->yaw + pl->pitch + pl->health;
    }
  });
  r.status = p.parseToEnd();
  return r;
}

inline PassResult fullPass(std::istream& in) {
  cs2demo::Parser p(in);
  return fullPass(p);
}

// From a file, side by side on `threads` threads (0: by the cores).
inline PassResult fullPass(const std::filesystem::path& file, unsigned threads) {
  cs2demo::ParserOptions options;
  options.threads = threads;
  cs2demo::Parser p(file, std::move(options));
  return fullPass(p);
}

inline PassResult fullPass(const std::string& bytes) {
  MemoryBuf buf(bytes);
  std::istream in(&buf);
  return fullPass(in);
}

inline PassResult headerPass(std::istream& in) {
  cs2demo::Parser p(in);
  PassResult r;
  p.onServerInfo([&](const cs2demo::ServerInfo& s) { r.checksum += s.tickInterval; });
  r.status = p.parseToEnd();
  return r;
}

inline PassResult headerPass(const std::string& bytes) {
  MemoryBuf buf(bytes);
  std::istream in(&buf);
  return headerPass(in);
}

}  // namespace bench
