// The clip renderer: the frames of the one-shot command line's "radar" and
// "pov" exports, 1280x720 RGBA images that render() (video.h) pipes to
// ffmpeg.
//
// [SECTION] Colours and primitives
// [SECTION] Fonts
// [SECTION] The radar
// [SECTION] The renderer
//
// "radar" draws a top-down view: a background built from where the players
// went during the whole match, the players as dots with view cones and name
// labels, fading trails, shot lines and bursts at the clip's kills, and
// crosses where the victims fell. "pov" draws the first-person view from a
// map mesh (app/internal/pov) with figures for the other players and a
// crosshair. Both get the same heads-up display: round, map, player, side,
// kill counter, kill feed, a progress bar with kill marks, the mode and a
// clock.
//
// Every primitive clips to the image, computes its bounds in double before
// any conversion to an integer, and skips a shape with a value that is not
// a finite number, so nothing from a demo can make it write outside the
// image.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/internal/pov/pov.h"
#include "app/match/demo.h"
#include "app/match/highlights.h"
#include "app/video/frames.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Colours and primitives
//-----------------------------------------------------------------------------

// A premultiplied colour: red, green, blue, alpha.
struct rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(rgba, rgba) = default;
};

// overlayPalette entry i, opaque.
rgba paletteColour(int i);
// The colour faded by k: each of its four channels times k, truncated.
rgba alpha(rgba c, double k);

// Fills the rectangle from (x, y) to (x + w, y + h), corners put in order,
// compositing the colour over the pixels (alpha too).
void box(rgbaImage& img, double x, double y, double w, double h, rgba c);
// An anti-aliased capsule of `radius` around the segment; red, green and
// blue are blended by coverage, the image's alpha is left alone.
void stroke(rgbaImage& img, rgba c, double x0, double y0, double x1, double y1, double radius);
// A disc: a stroke of zero length.
void dot(rgbaImage& img, rgba c, double x, double y, double radius);
// At most n characters: invalid UTF-8 becomes "?", and a longer text its
// first n - 1 characters and "…". (The renderer's `short`.)
std::string shorten(std::string_view text, size_t n);

//-----------------------------------------------------------------------------
// [SECTION] Fonts
//-----------------------------------------------------------------------------

// One of the built-in fonts at a size in pixels (72 dots per inch, fully
// hinted), with the glyphs it drew kept for the next frame.
class fontFace {
 public:
  struct impl;
  ~fontFace();
  fontFace(fontFace&&) noexcept;
  fontFace& operator=(fontFace&&) noexcept;
  // The width of `text`, rounded up to whole pixels.
  int width(std::string_view text);
  impl& get() { return *p_; }

 private:
  friend result<fontFace> openFace(bool mono, int size);
  explicit fontFace(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

// The bold sans-serif font (mono false) or the monospaced one at `size`
// pixels; a font that does not parse fails with FreeType's error.
result<fontFace> openFace(bool mono, int size);

// Draws `text` with its baseline starting at (x, y), composited over the
// image; glyphs are clipped to the image.
void textAt(rgbaImage& img, fontFace& face, double x, double y, rgba c, std::string_view text);

//-----------------------------------------------------------------------------
// [SECTION] The radar
//-----------------------------------------------------------------------------

struct radar {
  point center;
  double scale = 1;  // pixels per map unit
  rgbaImage bg;      // 1280x720, opaque

  // The screen position of a map point: map y grows upwards, screen y down.
  point screen(point p) const {
    return {640 + (p.x - center.x) * scale, 375 - (p.y - center.y) * scale};
  }
};

// The view's centre and scale around the clip's kills and its player's
// path, and the background of where every player went during the match.
// The clip has at least one kill.
radar makeRadar(const match& m, const clip& c);

//-----------------------------------------------------------------------------
// [SECTION] The renderer
//-----------------------------------------------------------------------------

// One clip's drawer, used from one task; frames are drawn in order.
class renderer : public frameSource {
 public:
  // Draws the whole frame that shows tick t.
  void draw(rgbaImage& img, double t) override;
  // The radar picture with `actors` at tick t, and the heads-up display.
  void drawRadar(rgbaImage& img, std::vector<actor> actors, double t);
  void hud(rgbaImage& img, double t);
  // The side colour of an actor: entry 3 for the clip's player, else 5 for
  // a CT and 4 for a T.
  rgba team(const actor& a) const;
  rgba team(const std::string& id, bool ct) const;

  const match& m;
  clip c;
  pov::Scene* scene = nullptr;  // the map mesh, or none for the radar
  actor camera;                 // the clip player's last known state
  std::map<std::string, pov::Player> previous;  // figures of the last frame
  radar view;
  fontFace bold, small, mono;
  // The rectangles (left, top, right, bottom) of the labels of the last
  // radar frame.
  std::vector<std::array<int, 4>> labels;

 private:
  friend result<std::unique_ptr<renderer>> newRenderer(const match&, pov::Scene*, const clip&);
  renderer(const match& mm, fontFace b, fontFace s, fontFace mo)
      : m(mm), bold(std::move(b)), small(std::move(s)), mono(std::move(mo)) {}
  void firstPerson(rgbaImage& img, const std::vector<actor>& actors, double t);
  // scratch of drawRadar
  std::vector<std::pair<std::string, point>> trail_;
  std::vector<std::array<int, 4>> taken_;
};

// The renderer of clip `c` of match `m` (sampled at 16 frames a second for
// the radar, 32 with eye heights and pitch for the first-person view, whose
// `scene` the caller owns). Fails with "нет позиций %q в этом фрагменте"
// when the clip's player was never sampled from half a second before the
// clip to its end, with "в серии нет убийств" or "пустой фрагмент серии" for
// a clip without kills or without length, and when a font does not parse.
result<std::unique_ptr<renderer>> newRenderer(const match& m, pov::Scene* scene, const clip& c);

}  // namespace orvane
