// The demo intake's decompressors (gzip, bzip2, Zstandard) on a file of
// the input's bytes, with a limit of 16 MiB for the unpacked demo.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "app/match/demo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("orvane-fuzz-input", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  // A decompressed copy goes with the result.
  (void)orvane::unpackLimited(path, 16u << 20);
  return 0;
}
