// The demo file container: stamp and offsets, then frames of
// (command, tick, size, payload), payloads over 512 bytes Snappy-compressed
// when that helps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace demowriter {

class BitWriter;

class DemoFile {
 public:
  explicit DemoFile(const std::filesystem::path& path);
  ~DemoFile();
  DemoFile(const DemoFile&) = delete;
  DemoFile& operator=(const DemoFile&) = delete;

  // Signon frames carry the tick -1 (all bits set).
  static constexpr uint32_t signonTick = 0xFFFFFFFFu;
  void frame(int command, uint32_t tick, const std::string& payload, bool compress = true);
  // Writes the stop and file-info frames and the header offsets; closes.
  void finish(uint32_t lastTick, float seconds);

  uint64_t bytes() const { return offset_; }
  int frames() const { return frames_; }

 private:
  void put(const void* data, size_t n);
  void varuint(uint64_t v);

  std::filesystem::path path_;
  FILE* f_ = nullptr;
  uint64_t offset_ = 0;
  int frames_ = 0;
  std::vector<char> scratch_;
  std::vector<char> buf_;
};

// Packet payload: messages of (ubitvar type, varuint size, bytes).
void appendMessage(BitWriter& w, int type, const std::string& bytes);

}  // namespace demowriter
