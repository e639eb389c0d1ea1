// The demo container: the 16-byte header and the frames after it.
//
// A frame is a varint command (bit 0x40: the payload is a Snappy block), a
// varint tick (0xFFFFFFFF = -1, before the game starts), a varint length and
// the payload. The reader keeps one frame in memory at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace cs2demo::detail {

inline constexpr size_t max_frame_bytes = 64u << 20;  // compressed or plain
inline constexpr uint32_t frame_compressed = 0x40;

// Snappy expands at most 64 bytes from a 3-byte copy element: a block that
// claims more than this from its size is not one, and is refused before
// its claimed size is allocated.
inline constexpr size_t max_snappy_ratio = 22;
inline bool plausibleSnappy(size_t compressed, size_t plain) {
  return plain <= compressed * max_snappy_ratio + 32;
}

struct Frame {
  uint32_t command = 0;  // without frame_compressed
  int32_t tick = -1;
  int64_t offset = 0;        // byte offset of the frame in the file
  std::string_view payload;  // plain bytes, valid until the next call
};

class FrameReader {
 public:
  explicit FrameReader(std::istream& in);

  // Reads and checks the stamp and the two offsets. Throws not_cs2 for
  // another stamp, truncated for a short file.
  void readHeader();
  uint32_t fileInfoOffset() const { return fileInfoOffset_; }

  // The next frame; false at the end of the file on a frame boundary.
  // A frame cut short throws truncated.
  bool next(Frame& frame);

  // Bytes consumed so far.
  int64_t position() const { return consumed_; }
  // Reads (and drops) the rest of the stream; returns its total length.
  int64_t drain();

 private:
  bool fill();  // false at end of stream
  // Makes the next n bytes (at most the buffer's size) lie in the buffer
  // in one piece; false when the stream ends first.
  bool gather(size_t n);
  bool readByte(uint8_t& b);
  void readExact(char* dst, size_t n);
  bool readVarU32(uint32_t& v, bool eofOk);

  std::istream& in_;
  std::vector<char> buf_;
  size_t bpos_ = 0, bend_ = 0;
  int64_t consumed_ = 0;
  uint32_t fileInfoOffset_ = 0;
  std::string raw_, plain_;
};

}  // namespace cs2demo::detail
