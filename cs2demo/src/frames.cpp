/*
 * Turns a byte stream into a demo's frames through one fixed buffer: gather slides the unread
 * bytes to its front and tops it up, and the byte, block and varint readers draw on it. readHeader
 * has to run first, then next once per frame, and drain last to learn the stream's length.
 * consumed_ advances with the bytes handed out, not with those buffered, so it can serve as the
 * offset of a frame.
 */
#include "frames.h"

#include <snappy.h>

#include <algorithm>
#include <cstring>

#include "bits.h"

namespace cs2demo::detail {

namespace {
constexpr size_t chunk_bytes = 256 * 1024;
constexpr char stamp[8] = {'P', 'B', 'D', 'E', 'M', 'S', '2', '\0'};
}  // namespace

FrameReader::FrameReader(std::istream& in) : in_(in), buf_(chunk_bytes) {}

bool FrameReader::gather(size_t n) {
  // A request the buffer already meets moves nothing. Otherwise the unread bytes slide to the
  // front, which invalidates views made into the buffer earlier, such as the payload of the
  // previous frame.
  if (bend_ - bpos_ >= n) return true;
  std::memmove(buf_.data(), buf_.data() + bpos_, bend_ - bpos_);
  bend_ -= bpos_;
  bpos_ = 0;
  while (bend_ < n && in_.good()) {
    in_.read(buf_.data() + bend_, static_cast<std::streamsize>(buf_.size() - bend_));
    const std::streamsize got = in_.gcount();
    if (got <= 0) {
      // A plain end of stream is no error here; the caller learns of it from the false result.
      if (in_.bad()) fail(ErrorKind::io, "the demo could not be read");
      break;
    }
    bend_ += static_cast<size_t>(got);
  }
  return bend_ - bpos_ >= n;
}

bool FrameReader::fill() { return gather(1); }

bool FrameReader::readByte(uint8_t& b) {
  if (!fill()) return false;
  b = static_cast<uint8_t>(buf_[bpos_++]);
  ++consumed_;
  return true;
}

void FrameReader::readExact(char* dst, size_t n) {
  while (n > 0) {
    if (!fill()) fail(ErrorKind::truncated, "the demo ends inside a frame");
    size_t take = std::min(n, bend_ - bpos_);
    std::memcpy(dst, buf_.data() + bpos_, take);
    bpos_ += take;
    dst += take;
    n -= take;
    consumed_ += static_cast<int64_t>(take);
  }
}

bool FrameReader::readVarU32(uint32_t& v, bool eofOk) {
  v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b;
    if (!readByte(b)) {
      // An end before the first byte lies on a frame boundary; after it, the varint is cut short.
      if (eofOk && i == 0) return false;
      fail(ErrorKind::truncated, "the demo ends inside a frame");
    }
    // The low seven bits come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
    v |= uint32_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) return true;
  }
  failCorrupt("overlong varint in a frame header");
}

void FrameReader::readHeader() {
  char head[16];
  size_t got = 0;
  while (got < sizeof head) {
    if (!fill()) break;
    size_t take = std::min(sizeof head - got, bend_ - bpos_);
    std::memcpy(head + got, buf_.data() + bpos_, take);
    bpos_ += take;
    got += take;
  }
  consumed_ = static_cast<int64_t>(got);
  if (got >= 8 && std::memcmp(head, stamp, 8) != 0)
    fail(ErrorKind::not_cs2, "not a CS2 demo (no PBDEMS2 stamp)");
  // Under 8 bytes, a file that matches the stamp so far passes on to the truncated check below,
  // and another is not_cs2.
  if (got < 8 && (got == 0 || std::memcmp(head, stamp, got) != 0))
    fail(got == 0 ? ErrorKind::truncated : ErrorKind::not_cs2,
         got == 0 ? "the demo is empty" : "not a CS2 demo (no PBDEMS2 stamp)");
  if (got < sizeof head) fail(ErrorKind::truncated, "the demo ends inside its header");
  std::memcpy(&fileInfoOffset_, head + 8, 4);
}

bool FrameReader::next(Frame& frame) {
  frame.offset = consumed_;
  uint32_t command, tick, size;
  if (!readVarU32(command, true)) return false;
  readVarU32(tick, false);
  readVarU32(size, false);
  if (size > max_frame_bytes)
    failCorrupt("frame of " + std::to_string(size) + " bytes is larger than 64 MiB");
  bool compressed = (command & frame_compressed) != 0;
  frame.command = command & ~frame_compressed;
  frame.tick = static_cast<int32_t>(tick);  // 0xFFFFFFFF reads as -1
  std::string_view stored;
  // When the stream ends before size bytes, gather returns false and the copying branch runs into
  // readExact, which throws truncated.
  if (size <= buf_.size() && gather(size)) {
    // Most frames are read where they lie in the buffer, without a copy.
    stored = std::string_view(buf_.data() + bpos_, size);
    bpos_ += size;
    consumed_ += static_cast<int64_t>(size);
  } else {
    // The buffer grows as the bytes arrive, so that a frame cut short never
    // costs the memory its length claims.
    // (Only bytes beyond the buffer's present size are filled when it grows.)
    for (size_t have = 0; have < size;) {
      // The steps double what is there: 256 KiB, 256 KiB, 512 KiB, 1 MiB, the last one cut to what
      // remains.
      size_t step = std::min<size_t>(size - have, std::max<size_t>(have, chunk_bytes));
      if (raw_.size() < have + step) raw_.resize(have + step);
      readExact(raw_.data() + have, step);
      have += step;
    }
    stored = std::string_view(raw_.data(), size);
  }
  if (!compressed) {
    frame.payload = stored;
    return true;
  }
  size_t plainSize = 0;
  if (!snappy::GetUncompressedLength(stored.data(), stored.size(), &plainSize))
    failCorrupt("bad Snappy block in a frame");
  if (plainSize > max_frame_bytes) failCorrupt("Snappy frame inflates beyond 64 MiB");
  if (!plausibleSnappy(stored.size(), plainSize)) failCorrupt("bad Snappy block in a frame");
  // plain_ grows to the largest frame so far and is reused, so the payload view must carry
  // plainSize rather than the string's own size.
  if (plain_.size() < plainSize) plain_.resize(plainSize);
  if (!snappy::RawUncompress(stored.data(), stored.size(), plain_.data()))
    failCorrupt("bad Snappy block in a frame");
  frame.payload = std::string_view(plain_.data(), plainSize);
  return true;
}

int64_t FrameReader::drain() {
  while (fill()) {
    consumed_ += static_cast<int64_t>(bend_ - bpos_);
    bpos_ = bend_;
  }
  return consumed_;
}

}  // namespace cs2demo::detail
