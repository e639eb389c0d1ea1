// RGBA images drawn by the program itself (titles, radar and first-person
// views): width x height pixels of four bytes, red, green, blue, alpha, rows
// top to bottom with no padding between them, so the bytes go to ffmpeg's
// "-f rawvideo -pixel_format rgba" input as they stand. Whether the colours
// are straight or premultiplied is the drawer's business.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane {

class rgbaImage {
 public:
  rgbaImage() = default;
  // A transparent black image.
  rgbaImage(int width, int height)
      : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0),
        pix_(std::size_t(width_) * std::size_t(height_) * 4, 0) {}

  int width() const { return width_; }
  int height() const { return height_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // The pixel at (x, y), which must lie inside: red, green, blue, alpha.
  std::uint8_t* at(int x, int y) { return pix_.data() + (std::size_t(y) * width_ + x) * 4; }
  const std::uint8_t* at(int x, int y) const {
    return pix_.data() + (std::size_t(y) * width_ + x) * 4;
  }
  std::uint8_t* data() { return pix_.data(); }
  const std::uint8_t* data() const { return pix_.data(); }
  std::size_t size() const { return pix_.size(); }
  // The whole image as the bytes of one raw frame.
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(pix_.data()), pix_.size()};
  }
  // Every byte set to 0.
  void clear() { std::fill(pix_.begin(), pix_.end(), std::uint8_t(0)); }

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pix_;
};

}  // namespace orvane
