// A source of bytes that arrive in pieces: an upload, a download, a pipe.
#pragma once

#include <cstddef>

#include "app/base/failure.h"

namespace orvane {

class byteSource {
 public:
  virtual ~byteSource() = default;
  // Up to n bytes into buf: how many were read, 0 at the end, or a failure
  // when the bytes cannot be had (the source is then of no further use).
  virtual result<std::size_t> read(char* buf, std::size_t n) = 0;
};

}  // namespace orvane
