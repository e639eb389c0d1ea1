// The demo container alone: header, frames (plain and Snappy) and the rest
// of the stream.
#include <istream>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBuf buf(data, size);
  std::istream in(&buf);
  fuzz::FrameReader frames(in);
  try {
    frames.readHeader();
    fuzz::Frame f;
    size_t bytes = 0;
    while (frames.next(f)) bytes += f.payload.size();
    frames.drain();
    return bytes == static_cast<size_t>(-1) ? 1 : 0;
  } catch (const fuzz::Failure&) {
    return 0;
  }
}
