// Frames that the program draws itself: the image buffer they are drawn
// into and the source of a clip's rendered view.
//
// A frame is an rgbaImage (app/base/image.h): the title overlay draws
// straight alpha into it, the clip renderers premultiplied colours.
#pragma once

#include <array>
#include <cstdint>

#include "app/base/image.h"

namespace orvane {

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
