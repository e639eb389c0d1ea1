// Frames that the program draws itself: the image buffer they are drawn
// into and the source of a clip's rendered view.
//
// A frame is a width x height RGBA image, four bytes a pixel, rows top to
// bottom with no padding between them, so its bytes go to ffmpeg's
// "-f rawvideo -pixel_format rgba" input as they stand. Whether the colours
// are straight or premultiplied is the drawer's business (the title overlay
// draws straight alpha, the clip renderers premultiplied colours).
#pragma once

#include <algorithm>
#include <array>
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

// An opaque colour.
struct colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The colour table of the drawn frames: the clip renderers use entries 0 to
// 5, the title overlay entries 0 and 6 to 11.
constexpr std::array<colour, 12> overlayPalette{{{8, 15, 23},
                                                 {235, 245, 251},
                                                 {154, 179, 196},
                                                 {197, 251, 89},
                                                 {255, 166, 99},
                                                 {87, 207, 255},
                                                 {255, 72, 43},
                                                 {255, 229, 182},
                                                 {62, 255, 234},
                                                 {127, 55, 246},
                                                 {206, 255, 53},
                                                 {251, 251, 244}}};

// The rendered views of the one-shot command line ("radar" and "pov") are
// 1280x720 at 30 frames per second, without sound.
constexpr int viewWidth = 1280;
constexpr int viewHeight = 720;
constexpr int viewRate = 30;

// The drawer of one clip's view. render (video.h) calls draw once per frame,
// in order, with the same viewWidth x viewHeight image every time: draw
// paints the whole frame that shows demo tick `tick` (fractional: frames fall
// between ticks). A source is used from one task and may keep state from one
// frame to the next (trails, the previous frame's figures).
class frameSource {
 public:
  virtual ~frameSource() = default;
  virtual void draw(rgbaImage& frame, double tick) = 0;
};

}  // namespace orvane
