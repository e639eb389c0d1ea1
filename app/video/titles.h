// The title overlay: the animated text layer of a reel, one transparent
// 1080x1350 image per output frame at 60 frames per second. The reel's
// graph lays its top 600 rows over the top of the video and its lower 750
// rows over the video's bottom 750 rows.
//
// newTitles prepares what does not change over time (fonts, text sprites,
// the background shade); frame() composes frame n from them and the
// timeline's hits into one canvas that is reused for every frame. Images
// hold straight (not premultiplied) alpha, and every drawing is clipped to
// its image.
//
// [SECTION] Fonts    faces from the system's font files (FreeType)
// [SECTION] Sprites  text drawn into tight-cropped images
// [SECTION] Titles   the overlay and its looks (volt here, the others in
//                    title_styles.cpp)
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/match/highlights.h"
#include "app/video/frames.h"
#include "app/video/montage.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Fonts
//-----------------------------------------------------------------------------
// A parsed TrueType or OpenType font. Not safe for concurrent use.
class font {
 public:
  struct impl;
  explicit font(std::unique_ptr<impl> p);
  ~font();
  font(const font&) = delete;
  font& operator=(const font&) = delete;
  impl& face() { return *p_; }
  // Whether the font has a glyph for `r`.
  bool has(char32_t r);

 private:
  std::unique_ptr<impl> p_;
};

// Reads the file of a family (fontPath) and parses it. An unreadable or
// unparsable file is a failure ("шрифт <path>: ...").
result<std::shared_ptr<font>> typeface(const std::string& family);

//-----------------------------------------------------------------------------
// [SECTION] Sprites
//-----------------------------------------------------------------------------
// `text` at `size` pixels (no hinting), `spacing` extra pixels after each
// character, in one colour, leaned right by `slant` (0 upright). Texts wider
// than 820 pixels at a size above 30 are drawn smaller, to about 800. The
// sprite is cropped to its visible pixels; no visible pixel gives 0x0.
rgbaImage lettering(font& f, std::string_view text, int size, int spacing, colour c, double slant);
// The pixel-art form of `text`, blown up `scale` times (at most to about 820
// pixels wide, at least once).
rgbaImage pixels(font& f, std::string_view text, int scale);

// smooth(v): the smoothstep of v clamped to 0..1.
double smooth(double v);

//-----------------------------------------------------------------------------
// [SECTION] Titles
//-----------------------------------------------------------------------------
class titles {
 public:
  // The canvas holding frame n (n = 0, 1, 2, ... in order): valid until the
  // next call.
  const rgbaImage& frame(int n);

  // Draws `sprite` centred at (x, y) with its shadow, at `alpha` (0..1).
  void put(const rgbaImage& sprite, int x, int y, double alpha);
  // Blends a w x h rectangle from (x, y) in `c` at `alpha`.
  void block(int x, int y, int w, int h, colour c, double alpha);

  rgbaImage base, canvas;
  rgbaImage intro, player, place;
  std::vector<rgbaImage> count, caption;  // one per kill of the overlay
  timeline t;

 private:
  friend result<titles> newTitles(const std::string&, const orvane&, const timeline&);
  // The sprite of kill i, the index clamped to the overlay's kills (the
  // timeline's hits come from the takes); null without any.
  const rgbaImage* countOf(int i) const;
  const rgbaImage* captionOf(int i) const;
  bool lastHit(int i) const { return i + 1 == int(t.hits.size()); }
  void volt(int passed, double time);
  void noir(int passed, double time);
  void rush(int passed, double time);
  void arcade(int passed, double time);
  void band(const rgbaImage& big, const rgbaImage* small, int y, double t, double hold);
  // draws `sprite` at top-left (x, y) in its own colours at `alpha`, or in
  // `tint` masked by its alpha
  void over(const rgbaImage& sprite, int x, int y, double alpha, const colour* tint);
};

// The overlay of one reel: `arena` (the map) and the round, title, player
// and kills of `overlay`, in the look of `t.style`. Fails when a font
// cannot be read or parsed.
result<titles> newTitles(const std::string& arena, const orvane& overlay, const timeline& t);

}  // namespace orvane
