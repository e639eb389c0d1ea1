// Demo excerpts: a small CS2 demo holding one stretch of a match.
//
// [SECTION] Frames
// [SECTION] Cutting
//
// An excerpt keeps the source's opening (file header, signon, tables and
// everything up to the first sync tick), restarts from the last full
// snapshot before the wanted start, copies every frame up to the wanted end
// with its tick made relative to that snapshot, and ends with a stop frame,
// the source's spawn groups and a new file info, whose offsets go into the
// header. It plays in the game and reads in demo tools.
//
// The container: the 8 bytes "PBDEMS2\0", the file-info frame's offset
// (bytes 8-11, little-endian) and the spawn-groups frame's offset (12-15;
// 0 or 0xFFFFFFFF for none), then frames of a varint command (bit 0x40: the
// data is a Snappy block), a varint of the tick's 32 bits (-1 is
// 0xFFFFFFFF), a varint length and the data.
#pragma once

#include <cstdint>
#include <string>

#include "app/base/failure.h"
#include "app/base/files.h"

namespace google::protobuf {
class MessageLite;
}

namespace orvane::demcut {

//-----------------------------------------------------------------------------
// [SECTION] Frames
//-----------------------------------------------------------------------------

// Frame kinds (the command without the compression bit).
enum kind : uint32_t {
  kindStop = 0,
  kindFileHeader = 1,
  kindFileInfo = 2,
  kindSyncTick = 3,
  kindStringTables = 6,
  kindPacket = 7,
  kindFullPacket = 13,
  kindSpawnGroups = 15,
};
constexpr uint32_t compressedBit = 0x40;
// The most a frame's data may hold, as read and as decompressed.
constexpr uint64_t maxFrameData = 64u << 20;

// A file read through a buffer of its own, from a given offset on.
class reader {
 public:
  reader(ioFile& file, size_t bufferSize);
  // Reads exactly n bytes into dst, appending; the end of the file is a
  // failure ("read <path>: unexpected end of file").
  status append(std::string& dst, size_t n);
  status byte(uint8_t& b);
  // Continues reading at `offset` of the file.
  status seek(uint64_t offset);
  // The operating system failed a read (rather than the file ending).
  bool broken() const { return broken_; }

 private:
  status fill();
  ioFile& file_;
  std::string buf_;
  size_t at_ = 0, end_ = 0;
  bool broken_ = false;
};

struct frame {
  uint32_t cmd = 0;  // as read, compression bit included
  int32_t tick = 0;  // the 32 bits read as a signed number: 0xFFFFFFFF is -1
  std::string data;

  uint32_t kind() const { return cmd & ~compressedBit; }
  // The next frame. A command of 128 or more, a tick beyond 32 bits or data
  // over 64 MiB is "повреждён заголовок кадра демо"; read failures (the end
  // of the file included) keep their own text. `data` keeps its storage.
  status read(reader& in);
  // The frame's encoding, appended to `out`.
  void appendTo(std::string& out) const;
  // The data (decompressed when the compression bit is set) parsed into m;
  // a bad or oversized Snappy block is "повреждён сжатый кадр демо".
  status decode(google::protobuf::MessageLite& m) const;
};

//-----------------------------------------------------------------------------
// [SECTION] Cutting
//-----------------------------------------------------------------------------

// Writes the excerpt of the plain demo `source` from tick `first` to tick
// `last` (inclusive) at tick rate `rate` into the new file `out` (mode
// 0644, never replacing a file; nothing is left after a failure). Returns
// the snapshot tick: the source tick that is tick 0 of the excerpt.
result<int> Cut(const std::string& source, const std::string& out, int first, int last,
                double rate);

}  // namespace orvane::demcut
