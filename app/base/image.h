// RGBA images drawn by the program itself (radar, first-person views).
//
// Pixels are four bytes, red, green, blue and alpha, row by row from the top,
// with no padding between rows. Colours composited onto an image are
// premultiplied by their alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

struct rgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pix;  // width x height x 4 bytes

  rgbaImage() = default;
  rgbaImage(int w, int h) : width(w), height(h), pix(size_t(w) * size_t(h) * 4) {}

  uint8_t* at(int x, int y) { return pix.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
  const uint8_t* at(int x, int y) const {
    return pix.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  }
};

}  // namespace orvane
