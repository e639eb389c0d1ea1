// Shared by the reader's fuzz targets and their seed extractor: reading a
// buffer as a stream, and walking a real demo's frames and the messages of
// its packets, which is where the per-layer targets take their context
// (send tables, classes, baselines, event list) and their seeds from.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "bits.h"
#include "entities.h"
#include "frames.h"
#include "stringtables.h"
#include "wire.h"

namespace fuzz {

using namespace cs2demo::detail;

// Reads a buffer in place.
struct MemoryBuf : std::streambuf {
  MemoryBuf(const uint8_t* data, size_t size) {
    char* p = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(p, p, p + size);
  }
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real demo the context comes from: $ORVANE_FUZZ_DEMO, else 14090.dem.
inline std::string contextDemo() {
  if (const char* p = std::getenv("ORVANE_FUZZ_DEMO")) return p;
  return std::string(ORVANE_DEMOS_DIR) + "/14090.dem";
}

// Calls frameFn(command, payload) for each frame and messageFn(type,
// bytes) for each message of its packets (plain, signon and full).
inline void walkDemo(const std::string& demo,
                     const std::function<void(uint32_t, std::string_view)>& frameFn,
                     const std::function<void(uint32_t, std::string_view)>& messageFn) {
  std::istringstream in(demo);
  FrameReader frames(in);
  frames.readHeader();
  Frame f;
  std::string buf;
  while (frames.next(f)) {
    frameFn(f.command, f.payload);
    std::string_view data;
    if (f.command == 7 || f.command == 8) data = bytesField(f.payload, 3);
    if (f.command == 13) data = bytesField(bytesField(f.payload, 2), 3);
    BitReader r(data);
    while (r.bitsLeft() >= 14) {
      uint32_t type = r.readUBitVar();
      uint32_t size = r.readVarU32();
      buf.resize(size);
      r.readBytes(buf.data(), size);
      messageFn(type, buf);
    }
    if (f.command == 0) break;
  }
}

// What entity data needs before it can be read: send tables, classes, the
// class id width and the instance baselines.
struct EntityContext {
  std::string sendTables;  // CSVCMsg_FlattenedSerializer
  std::vector<std::string> classNames;
  std::vector<ClassEntry> classes;
  int maxClasses = 0;
  std::vector<std::pair<int, std::string>> baselines;
  std::string eventList;  // CMsgSource1LegacyGameEventList
};

inline EntityContext loadContext(const std::string& demo) {
  EntityContext c;
  std::vector<std::pair<int32_t, std::string>> classes;
  StringTables tables([](std::string_view name) { return name == "instancebaseline"; });
  auto sink = [&](const StringTableSpec&, int, std::string_view key, const std::string* value) {
    if (value && !key.empty()) c.baselines.emplace_back(std::atoi(std::string(key).c_str()), *value);
  };
  walkDemo(
      demo,
      [&](uint32_t command, std::string_view payload) {
        if (command == 4) {
          std::string_view data = bytesField(payload, 1);
          WireReader size(data);
          uint64_t n = size.varint();
          c.sendTables = std::string(data.substr(data.size() - size.left(), n));
        }
        if (command == 5) {
          WireReader w(payload);
          WireField x, y;
          while (w.next(x)) {
            std::pair<int32_t, std::string> e;
            WireReader cr(x.bytes);
            while (cr.next(y)) {
              if (y.number == 1) e.first = static_cast<int32_t>(y.value);
              if (y.number == 2) e.second = std::string(y.bytes);
            }
            classes.push_back(std::move(e));
          }
        }
      },
      [&](uint32_t type, std::string_view bytes) {
        if (type == 40) {  // svc_ServerInfo: max_classes (11)
          WireReader w(bytes);
          WireField x;
          while (w.next(x))
            if (x.number == 11) c.maxClasses = static_cast<int>(x.value);
        }
        if (type == 44) tables.create(bytes, sink);
        if (type == 45) tables.update(bytes, sink);
        if (type == 205 && c.eventList.empty()) c.eventList = std::string(bytes);
      });
  c.classNames.reserve(classes.size());
  for (auto& [id, name] : classes) c.classNames.push_back(name);
  for (size_t i = 0; i < classes.size(); ++i)
    c.classes.push_back({classes[i].first, c.classNames[i]});
  return c;
}

}  // namespace fuzz
