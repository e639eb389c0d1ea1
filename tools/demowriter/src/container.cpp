#include "container.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <snappy.h>

#include "bits.h"
#include "demo.pb.h"

namespace demowriter {

namespace {
constexpr int kIsCompressed = 64;
constexpr size_t kBufSize = 1 << 20;
}  // namespace

DemoFile::DemoFile(const std::filesystem::path& path) : path_(path) {
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  buf_.reserve(kBufSize);
  // Stamp and two offsets, patched by finish().
  const char head[16] = {'P', 'B', 'D', 'E', 'M', 'S', '2', '\0'};
  put(head, sizeof head);
}

DemoFile::~DemoFile() {
  if (f_) std::fclose(f_);
}

void DemoFile::put(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  if (buf_.size() + n > kBufSize) {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
      throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
    buf_.clear();
  }
  if (n > kBufSize) {
    if (std::fwrite(p, 1, n, f_) != n)
      throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
  } else {
    buf_.insert(buf_.end(), p, p + n);
  }
  offset_ += n;
}

void DemoFile::varuint(uint64_t v) {
  uint8_t b[10];
  int n = 0;
  while (v >= 0x80) {
    b[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  b[n++] = static_cast<uint8_t>(v);
  put(b, static_cast<size_t>(n));
}

void DemoFile::frame(int command, uint32_t tick, const std::string& payload, bool compress) {
  const std::string* body = &payload;
  std::string packed;
  // As the game writes them: a payload of more than 512 bytes is compressed
  // when that makes it smaller (no real recording has a smaller one
  // compressed, nor a larger one left plain unless Snappy could not shrink it).
  if (compress && payload.size() > 512) {
    snappy::Compress(payload.data(), payload.size(), &packed);
    if (packed.size() < payload.size()) {
      body = &packed;
      command |= kIsCompressed;
    }
  }
  varuint(static_cast<uint32_t>(command));
  varuint(tick);
  varuint(body->size());
  put(body->data(), body->size());
  ++frames_;
}

void DemoFile::finish(uint32_t lastTick, float seconds) {
  // As the game writes it: the stop frame, an empty spawn-groups frame that
  // bytes 12-15 point at, then the file info that bytes 8-11 point at.
  frame(cs2proto::DEM_Stop, lastTick, std::string(), false);
  const int counted = frames_;
  const uint64_t spawnAt = offset_;
  frame(cs2proto::DEM_SpawnGroups, lastTick, std::string(), false);
  const uint64_t infoAt = offset_;
  cs2proto::CDemoFileInfo info;
  info.set_playback_time(seconds);
  info.set_playback_ticks(static_cast<int>(lastTick));
  info.set_playback_frames(counted);
  frame(cs2proto::DEM_FileInfo, lastTick, info.SerializeAsString(), false);
  if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
    throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
  buf_.clear();
  if (infoAt > 0x7FFFFFFF) throw std::runtime_error("demo larger than 2 GiB");
  uint8_t offs[8];
  for (int i = 0; i < 4; ++i) {
    offs[i] = static_cast<uint8_t>(infoAt >> (8 * i));
    offs[4 + i] = static_cast<uint8_t>(spawnAt >> (8 * i));
  }
  if (std::fseek(f_, 8, SEEK_SET) != 0 || std::fwrite(offs, 1, 8, f_) != 8)
    throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
  if (std::fclose(f_) != 0) {
    f_ = nullptr;
    throw std::runtime_error("cannot close " + path_.string() + ": " + std::strerror(errno));
  }
  f_ = nullptr;
}

void appendMessage(BitWriter& w, int type, const std::string& bytes) {
  w.ubitvar(static_cast<uint32_t>(type));
  w.varuint(bytes.size());
  w.bytes(bytes);
}

}  // namespace demowriter
