// demo_census DEMO...: what a demo's traffic is made of, to hold the
// synthetic matches against real recordings.
//
// For each demo: how many packets are Snappy-compressed, and per entity
// class how many entities exist on an average frame and how many of them
// move on an average frame (their body component's position changes).
// Classes are found in the demo's class list; a class without a team number
// or a body position is passed over for that measure.
#include <snappy.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cs2demo/demo.h"
#include "demo.pb.h"

namespace {

bool varint(std::istream& in, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    int c = in.get();
    if (c == EOF) return false;
    v |= uint64_t(c & 0x7f) << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

struct Frames {
  int packets = 0, compressed = 0;
  std::vector<std::string> classes;
};

// Walks the frame container: the packet counts and the class list.
Frames scan(const std::filesystem::path& path) {
  Frames out;
  std::ifstream in(path, std::ios::binary);
  in.seekg(16);
  std::string body, plain;
  for (;;) {
    uint64_t cmd, tick, size;
    if (!varint(in, cmd) || !varint(in, tick) || !varint(in, size)) break;
    body.resize(size);
    if (!in.read(body.data(), std::streamsize(size))) break;
    const bool packed = cmd & cs2proto::DEM_IsCompressed;
    cmd &= ~uint64_t(cs2proto::DEM_IsCompressed);
    if (cmd == cs2proto::DEM_Packet) {
      ++out.packets;
      out.compressed += packed;
    }
    if (cmd == cs2proto::DEM_ClassInfo) {
      if (packed) snappy::Uncompress(body.data(), body.size(), &plain);
      cs2proto::CDemoClassInfo ci;
      if (ci.ParseFromString(packed ? plain : body))
        for (const auto& c : ci.classes()) out.classes.push_back(c.network_name());
    }
    if (cmd == cs2proto::DEM_Stop) break;
  }
  return out;
}

struct Count {
  double present = 0, moving = 0;
};

// One pass that declares each (class, field) pair; a pair the demo lacks is
// dropped and the pass started again.
std::map<std::string, Count> census(const std::filesystem::path& path,
                                    const std::vector<std::string>& classes, int& frames,
                                    double& updates) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const std::string& c : classes) {
    pairs.insert({c, "m_iTeamNum"});
    pairs.insert({c, "CBodyComponent.m_vecX"});
  }
  for (;;) {
    cs2demo::ParserOptions options;
    options.threads = 1;
    std::vector<std::pair<std::string, cs2demo::FieldId>> team, body;
    for (const auto& [c, f] : pairs)
      (f == "m_iTeamNum" ? team : body).emplace_back(c, options.field(c, f));
    cs2demo::Parser p(path, std::move(options));
    std::map<std::string, Count> out;
    std::map<int, float> lastX;
    frames = 0;
    p.onFrameDone([&] {
      ++frames;
      for (const auto& [c, id] : team) out[c].present += double(p.state().entities(id).size());
      for (const auto& [c, id] : body)
        for (const cs2demo::EntityView& e : p.state().entities(id)) {
          const cs2demo::FieldValue* v = e.get(id);
          if (!v) continue;
          auto [it, fresh] = lastX.try_emplace(e.index(), v->real());
          if (!fresh && it->second != v->real()) out[c].moving += 1;
          it->second = v->real();
        }
    });
    cs2demo::Status st = p.parseToEnd();
    if (!st) {
      updates = double(p.stats().entityUpdates);
      return out;
    }
    bool dropped = false;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
      const auto& [c, f] = *it;
      const std::string& m = st->message;
      if (m == "class " + c + " has no send table" || m == "class " + c + " has no field " + f ||
          m == "the demo has no class " + c || m == "field " + f + " of class " + c + " lies too deep") {
        pairs.erase(it);
        dropped = true;
        break;
      }
    }
    if (!dropped) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), st->describe().c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: demo_census DEMO...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    const Frames f = scan(path);
    int frames = 0;
    double updates = 0;
    const auto counts = census(path, f.classes, frames, updates);
    std::printf("%s: %d of %d packets compressed (%.2f); %d frames, %.1f entity updates a frame\n",
                path.filename().c_str(), f.compressed, f.packets,
                f.packets ? double(f.compressed) / f.packets : 0.0, frames,
                frames ? updates / frames : 0.0);
    for (const auto& [c, n] : counts) {
      if (n.present == 0 && n.moving == 0) continue;
      std::printf("  %-32s present %6.2f  moving %6.2f\n", c.c_str(), n.present / frames,
                  n.moving / frames);
    }
  }
  return 0;
}
