// The title overlay: fonts, sprites, compositing, preparation and the volt
// look. The noir, rush and arcade looks are in title_styles.cpp.
//
// [SECTION] Fonts
// [SECTION] Sprites
// [SECTION] Compositing
// [SECTION] Preparation
// [SECTION] Frames and the volt look
#include "app/video/titles.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/base/files.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/platform/platform.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Fonts
//-----------------------------------------------------------------------------

struct font::impl {
  // The face belongs to this library instance and points into bytes, so all three live and die
  // together in one impl.
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::string bytes;  // the file; FreeType reads it in place
  int size = 0;       // the size the face is set to
  // The face goes before the library that made it. Members are destroyed after this body, so bytes
  // is still there while FreeType closes the face. The null checks cover an impl dropped halfway
  // through typeface().
  ~impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel, so 31 pixels is passed
  // as 1984. The size is recorded only on success, so a failed change is tried again on the next
  // call.
  bool setSize(int px) {
    if (px == size) return true;
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(px) * 64, 72, 72) != 0) return false;
    size = px;
    return true;
  }
};

font::font(std::unique_ptr<impl> p) : p_(std::move(p)) {}
font::~font() = default;

bool font::has(char32_t r) { return FT_Get_Char_Index(p_->face, FT_ULong(r)) != 0; }

result<std::shared_ptr<font>> typeface(const std::string& family) {
  const std::string path = fontPath(family);
  auto p = std::make_unique<font::impl>();
  {
    // A stale errno must not be reported as the reason the open failed; ENOENT stands in when the
    // stream sets none.
    errno = 0;
    std::ifstream in(pathFromUTF8(path), std::ios::binary);
    if (!in) return failure::wrap("шрифт " + family, fileFailure("open", path, errno ? errno : ENOENT));
    char buf[65536];
    // The last, short read puts the stream in a failed state but still delivers bytes, so gcount
    // decides. A file of 100000 bytes comes as 65536 and then 34464, and the next read gives 0 and
    // ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      p->bytes.append(buf, std::size_t(in.gcount()));
      if (p->bytes.size() > (std::size_t(64) << 20)) break;  // no font is this large
    }
    if (in.bad()) return failure::wrap("шрифт " + family, fileFailure("read", path, EIO));
  }
  if (FT_Init_FreeType(&p->lib) != 0) return failure("шрифт " + family + ": FreeType не запустился");
  // Index 0 picks the first face of a font collection. From here on bytes must not change; handing
  // over the unique_ptr moves only the pointer, so the buffer stays where FreeType expects it.
  FT_Error e = FT_New_Memory_Face(p->lib, reinterpret_cast<const FT_Byte*>(p->bytes.data()),
                                  FT_Long(p->bytes.size()), 0, &p->face);
  if (e != 0 || !p->face)
    return failure("шрифт " + family + ": " + path + " не читается как шрифт (FreeType " +
                   formatInt(e) + ")");
  return std::make_shared<font>(std::move(p));
}

//-----------------------------------------------------------------------------
// [SECTION] Sprites
//-----------------------------------------------------------------------------

double smooth(double v) {
  double s = std::min(std::max(v, 0.0), 1.0);
  // A NaN passes through min and max unchanged, so it is turned into 0 separately.
  if (std::isnan(v)) s = 0;
  return s * s * (3 - 2 * s);
}

namespace {

std::vector<char32_t> runesOf(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    decodedRune d = decodeRune(text, i);
    out.push_back(d.rune);
    // Stepping by at least one byte keeps a decoded size of 0 from looping forever.
    i += d.size ? d.size : 1;
  }
  return out;
}

// The advance of rune r at the face's size, in whole pixels.
int advanceOf(FT_Face face, char32_t r) {
  // A character that fails to load counts as 0 wide, as in the drawing loop of lettering(), where
  // it moves the pen by the spacing alone.
  if (FT_Load_Char(face, FT_ULong(r), FT_LOAD_NO_HINTING) != 0) return 0;
  // Advances are in 1/64 pixel and adding 32 rounds to the nearest: 671 gives 10 pixels, 672 gives
  // 11.
  return int((face->glyph->advance.x + 32) >> 6);
}

// Straight-alpha "over" of one pixel: colour (r, g, b) at alpha a (0..255).
inline void blendPixel(std::uint8_t* d, int r, int g, int b, int a) {
  if (a <= 0) return;
  // A fully transparent pixel may hold any colour, so it is replaced rather than mixed in.
  if (a >= 255 || d[3] == 0) {
    d[0] = std::uint8_t(r), d[1] = std::uint8_t(g), d[2] = std::uint8_t(b);
    d[3] = std::uint8_t(std::min(a, 255));
    return;
  }
  // Colours are weighted by alpha and divided by the new alpha, because the image is not
  // premultiplied. White at 128 over black at 128 gives a2 = 48896, colour 170 and alpha 192. Here
  // a is at least 1, so a2 is never 0.
  const int da = d[3], inv = 255 - a;
  const int a2 = a * 255 + da * inv;  // the new alpha times 255
  d[0] = std::uint8_t((r * a * 255 + d[0] * da * inv + a2 / 2) / a2);
  d[1] = std::uint8_t((g * a * 255 + d[1] * da * inv + a2 / 2) / a2);
  d[2] = std::uint8_t((b * a * 255 + d[2] * da * inv + a2 / 2) / a2);
  d[3] = std::uint8_t((a2 + 127) / 255);
}

}  // namespace

rgbaImage lettering(font& f, std::string_view text, int size, int spacing, colour c,
                    double slant) {
  // Measures the text, shrinks it if needed, draws it into an image with room to spare, then crops
  // and leans the result. It leaves the font set to the size last used, so each call sets its own.
  font::impl& im = f.face();
  if (size < 1 || !im.setSize(size)) return {};
  const std::vector<char32_t> runes = runesOf(text);
  long sum = 0;
  for (char32_t r : runes) sum += spacing + advanceOf(im.face, r);
  // A sum of 1240 at size 248 leads to size 160. The spacing does not shrink with the glyphs, so
  // the smaller text is measured again and may shrink once more; the size falls each time and the
  // recursion ends at 30 at the latest.
  if (sum > 820 && size > 30) {
    int smaller = int(800.0 * size / double(sum));
    if (smaller < size) return lettering(f, text, std::max(smaller, 1), spacing, c, slant);
  }
  const long wide = std::max<long>(sum + size, 1);
  if (wide > 16384) return {};  // a text no title shows
  rgbaImage img(int(wide), 2 * size);
  // Starting half a size in leaves room for glyphs that reach left of their origin; the other half
  // is left over on the right.
  long pen = size / 2;
  for (char32_t r : runes) {
    if (FT_Load_Char(im.face, FT_ULong(r), FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot g = im.face->glyph;
      const FT_Bitmap& bm = g->bitmap;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        for (unsigned y = 0; y < bm.rows; ++y)
          for (unsigned x = 0; x < bm.width; ++x) {
            // The baseline is row `size` of an image twice that high, and bitmap_top counts
            // upwards from it: at size 31 a glyph with bitmap_top 22 starts at row 9.
            int px = int(pen) + g->bitmap_left + int(x), py = size - g->bitmap_top + int(y);
            if (!img.contains(px, py)) continue;
            // Rows are pitch bytes apart, which can be more than the bitmap's width.
            int cov = bm.buffer[long(y) * bm.pitch + x];
            blendPixel(img.at(px, py), c.r, c.g, c.b, cov);
          }
      }
      pen += (g->advance.x + 32) >> 6;
    }
    pen += spacing;
  }
  // Crop to the visible pixels, then lean.
  int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.at(x, y)[3] != 0) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  // x1 is still -1 when no pixel was visible, as for a text of spaces.
  if (x1 < 0) return {};
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  // The lean equals the shift of row 0, the largest one, so each shifted row fits the wider image.
  // With h = 180 and slant 0.19 the top row moves 34 pixels, row 90 moves 17 and the last row 0.
  const int lean = slant > 0 ? int(h * slant) : 0;
  rgbaImage out(w + lean, h);
  for (int r = 0; r < h; ++r) {
    const int shift = slant > 0 ? int((h - r) * slant) : 0;
    std::memcpy(out.at(shift, r), img.at(x0, y0 + r), std::size_t(w) * 4);
  }
  return out;
}

rgbaImage pixels(font& f, std::string_view text, int scale) {
  // Only the alpha of this small drawing is used, as an on/off mask cut at 128. Size 21 is below
  // the limit at which lettering() shrinks wide texts, so the width is held by k further down.
  const rgbaImage s = lettering(f, text, 21, 2, overlayPalette[11], 0);
  const int w = s.width(), h = s.height();
  if (w == 0 || h == 0) return {};
  // The extra 2 columns and 4 rows hold the 3 x 5 dark stamp of the last mask pixel.
  rgbaImage art(w + 2, h + 4);
  auto set = [&](int x, int y, colour c) {
    if (!art.contains(x, y)) return;
    std::uint8_t* p = art.at(x, y);
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (s.at(x, y)[3] >= 128)
        for (int dy = 0; dy < 5; ++dy)
          for (int dx = 0; dx < 3; ++dx) set(x + dx, y + dy, overlayPalette[0]);
  // The fill is a second pass so that no neighbour's dark stamp covers it. Going down the rows, a
  // mask pixel below repaints the upper shade row of the one above with its face colour, so entry
  // 9 remains only under the foot of each vertical stroke.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (s.at(x, y)[3] >= 128) {
        set(x + 1, y + 3, overlayPalette[9]);
        set(x + 1, y + 2, overlayPalette[9]);
        set(x + 1, y + 1, y < h / 3 ? overlayPalette[11] : overlayPalette[8]);
      }
  // Whole-number division keeps the result within 820: art 90 wide asked for scale 11 gets 9,
  // which is 810 pixels. Art wider than 820 gives 0 and is raised to 1.
  const int k = std::max(1, std::min(scale, 820 / (w + 2)));
  if (k == 1) return art;
  rgbaImage big(art.width() * k, art.height() * k);
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x) std::memcpy(big.at(x, y), art.at(x / k, y / k), 4);
  return big;
}

//-----------------------------------------------------------------------------
// [SECTION] Compositing
//-----------------------------------------------------------------------------

void titles::over(const rgbaImage& sprite, int x, int y, double alpha, const colour* tint) {
  const int scale = int(255 * std::min(alpha, 1.0));
  if (scale <= 0) return;
  // The loop runs over the sprite's own columns and rows that fall on the canvas: at x = -5 it
  // starts with column 5.
  const int xa = std::max(0, -x), xb = std::min(sprite.width(), canvas.width() - x);
  const int ya = std::max(0, -y), yb = std::min(sprite.height(), canvas.height() - y);
  for (int sy = ya; sy < yb; ++sy) {
    const std::uint8_t* s = sprite.at(xa, sy);
    std::uint8_t* d = canvas.at(x + xa, y + sy);
    for (int sx = xa; sx < xb; ++sx, s += 4, d += 4) {
      if (s[3] == 0) continue;
      const int a = (s[3] * scale + 127) / 255;
      if (tint)
        blendPixel(d, tint->r, tint->g, tint->b, a);
      else
        blendPixel(d, s[0], s[1], s[2], a);
    }
  }
}

void titles::put(const rgbaImage& sprite, int x, int y, double alpha) {
  // The negated test also turns away a NaN, which must not reach the integer conversions below.
  if (!(alpha > 0) || sprite.width() == 0) return;
  alpha = std::min(alpha, 1.0);
  const int left = x - sprite.width() / 2, top = y - sprite.height() / 2;
  static constexpr colour shadow{6, 8, 12};
  const double shade = int(155 * alpha) / 255.0;
  // The sprite's alpha serves as a mask for the shadow colour. Both shadow copies go down first so
  // that the sprite lies on top, and where they overlap the shadow is darker.
  over(sprite, left + 1, top + 4, shade, &shadow);
  over(sprite, left + 2, top + 6, shade, &shadow);
  over(sprite, left, top, int(255 * alpha) / 255.0, nullptr);
}

void titles::block(int x, int y, int w, int h, colour c, double alpha) {
  if (!(alpha > 0) || w <= 0 || h <= 0) return;
  const int a = int(std::min(alpha, 1.0) * 255);
  const int xa = std::max(0, x), xb = std::min(canvas.width(), x + w);
  const int ya = std::max(0, y), yb = std::min(canvas.height(), y + h);
  for (int yy = ya; yy < yb; ++yy) {
    // The start may lie outside the canvas when the span is empty, so a pointer is taken only for
    // a real span.
    std::uint8_t* d = xa < xb ? canvas.at(xa, yy) : nullptr;
    for (int xx = xa; xx < xb; ++xx, d += 4) blendPixel(d, c.r, c.g, c.b, a);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Preparation
//-----------------------------------------------------------------------------

namespace {

// The look's sprite settings: size, spacing, colour entry, slant; a size of
// 0 means the pixel-art form at `spacing` as its scale.
struct spriteLook {
  int size, spacing, entry;
  double slant;
};
// The display font draws intro and count, the label font place, player and caption. The entries
// are indexes into overlayPalette.
struct styleLook {
  const char* display;
  const char* label;
  spriteLook place, intro, player, count, caption;
};

const styleLook& lookOf(const std::string& style) {
  static const styleLook volt{"Impact",           "Arial Black",      {31, 4, 11, 0},
                              {248, 0, 11, 0.19}, {32, 4, 10, 0},     {176, 1, 10, 0.19},
                              {29, 2, 11, 0.08}};
  static const styleLook rush{"Impact",           "Arial Black",      {32, 2, 11, 0.22},
                              {238, 1, 11, 0.26}, {35, 2, 11, 0.19},  {148, 1, 11, 0.26},
                              {31, 2, 11, 0.2}};
  static const styleLook noir{"Georgia",         "Arial Bold",    {28, 7, 7, 0},
                              {160, 10, 7, 0},   {29, 6, 7, 0},   {72, 4, 7, 0},
                              {25, 6, 7, 0}};
  static const styleLook arcade{"Arial Black", "Courier New Bold", {37, 2, 11, 0},
                                {0, 11, 0, 0}, {40, 2, 11, 0},     {0, 7, 0, 0},
                                {40, 1, 11, 0}};
  if (style == "rush") return rush;
  if (style == "noir") return noir;
  if (style == "arcade") return arcade;
  // Any other style falls back to volt, just as in titles::frame(), so sprites and animation
  // always match.
  return volt;
}

rgbaImage draw(font& f, const spriteLook& l, const std::string& text) {
  if (l.size == 0) return pixels(f, text, l.spacing);
  return lettering(f, text, l.size, l.spacing, overlayPalette[std::size_t(l.entry)], l.slant);
}

// At most `n` characters: longer texts keep n - 1 and "…".
std::string shorten(const std::string& s, std::size_t n) {
  // With n = 15 a text of 16 characters keeps 14 and the ellipsis. n must be at least 1, or n - 1
  // would wrap around.
  if (runeCount(s) <= n) return s;
  return truncateChars(s, n - 1) + "…";
}

std::string twoDigits(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

result<titles> newTitles(const std::string& arena, const orvane& overlay, const timeline& t) {
  const styleLook& look = lookOf(t.style);
  // Both fonts are needed only during this call: the result keeps finished images, so composing
  // frames never touches FreeType.
  auto display = typeface(look.display);
  if (!display) return display.error();
  auto label = typeface(look.label);
  if (!label) return label.error();

  titles o;
  o.t = t;
  o.base = rgbaImage(titleWidth, titleHeight);
  o.canvas = rgbaImage(titleWidth, titleHeight);
  auto shadeRow = [&](int y, int alpha) {
    for (int x = 0; x < titleWidth; ++x) {
      std::uint8_t* p = o.base.at(x, y);
      p[0] = 6, p[1] = 9, p[2] = 13, p[3] = std::uint8_t(alpha);
    }
  };
  // Full strength 246 down to row 108, 123 at row 334 and nothing from row 560 on.
  for (int y = 0; y < 560; ++y)
    if (int a = int(246 * (1 - smooth((y - 108) / 452.0))); a > 0) shadeRow(y, a);
  // The lower shade grows from 0 at row 1040 through 107 at row 1195 towards 215 at the bottom
  // edge.
  for (int y = 1040; y < titleHeight; ++y)
    if (int a = int(215 * smooth((y - 1040) / 310.0)); a > 0) shadeRow(y, a);

  const std::string title = toUpper(overlay.title);
  const std::string who = toUpper(shorten(overlay.player, 22));
  const std::string where = toUpper(shorten(arena, 15)) + "   /   R" + twoDigits(overlay.round);
  o.place = draw(**label, look.place, where);
  o.intro = draw(**display, look.intro, title);
  o.player = draw(**label, look.player, who);

  const int n = int(overlay.kills.size());
  for (int m = 1; m <= n; ++m) {
    const kill& k = overlay.kills[std::size_t(m - 1)];
    // The caption is chosen in order: the kill's own text, the summary on the last kill, the
    // special label, then headshot or not. The last of three kills reads "3 KILLS", while a single
    // kill shows the player's name.
    const bool last = m == n;
    std::string caption;
    if (!k.caption.empty())
      caption = shorten(toUpper(k.caption), 22);
    else if (last)
      caption = n == 1 ? who : formatInt(n) + " KILLS";
    else if (k.special != killLabel::none)
      caption = toUpper(labelText(k.special));
    else
      caption = k.headshot ? "HEADSHOT" : "ELIMINATION";
    // A badge wins, then the title on the last kill, then the running number: kill 2 of 5 is "02
    // /  05" in noir, "x2" in arcade and "2" otherwise.
    std::string count;
    if (!k.badge.empty())
      count = k.badge;
    else if (last)
      count = title;
    else if (t.style == "noir")
      count = twoDigits(m) + "  /  " + twoDigits(n);
    else if (t.style == "arcade")
      count = "x" + formatInt(m);
    else
      count = formatInt(m);
    // One push to each list per kill keeps count and caption on the same index.
    o.count.push_back(draw(**display, look.count, count));
    o.caption.push_back(draw(**label, look.caption, caption));
  }
  return o;
}

//-----------------------------------------------------------------------------
// [SECTION] Frames and the volt look
//-----------------------------------------------------------------------------

const rgbaImage* titles::countOf(int i) const {
  if (count.empty() || i < 0) return nullptr;
  // With more hits than kills the last sprite is repeated: index 6 of 5 sprites gives sprite 4.
  return &count[std::size_t(std::min<int>(i, int(count.size()) - 1))];
}
const rgbaImage* titles::captionOf(int i) const {
  if (caption.empty() || i < 0) return nullptr;
  return &caption[std::size_t(std::min<int>(i, int(caption.size()) - 1))];
}

const rgbaImage& titles::frame(int n) {
  // Copying the shade over the whole canvas also wipes the previous frame, so the looks can blend
  // onto it freely.
  std::memcpy(canvas.data(), base.data(), std::min(canvas.size(), base.size()));
  const double time = n / double(reelRate);
  // Counts the hits up to now. The walk stops at the first later hit, so hits must be in ascending
  // order; the extra millisecond lets a hit exactly on a frame count despite rounding.
  int passed = 0;
  while (passed < int(t.hits.size()) && t.hits[std::size_t(passed)] <= time + 0.001) ++passed;
  if (t.style == "noir")
    noir(passed, time);
  else if (t.style == "rush")
    rush(passed, time);
  else if (t.style == "arcade")
    arcade(passed, time);
  else
    volt(passed, time);
  return canvas;
}

void titles::volt(int passed, double time) {
  const colour lime = overlayPalette[10];
  put(place, 540, 184, 1);

  // The kill meter: one segment a kill, swelling as its kill lands.
  const int H = int(t.hits.size());
  if (H > 0) {
    // Five hits get a pitch of 111, three are capped at 150. Each segment is 12 narrower than the
    // pitch, and with so many hits that nothing is left, block() draws nothing.
    const int pitch = std::min(556 / H, 150);
    for (int j = 0; j < H; ++j) {
      const bool reached = j < passed;
      // A segment is 23 rows high as its kill lands, 16 after 0.1 s and settles at 13.
      const int c = reached ? int(10 * std::exp(-12 * (time - t.hits[std::size_t(j)]))) + 13 : 13;
      for (int k = 0; k < c; ++k) {
        // 1092 is the canvas width plus the gap after the last segment, which centres the visible
        // row. Moving each row left by k / 2 slants the segment.
        const int x = (1092 - H * pitch) / 2 + pitch * j - k / 2 + 3;
        const int y = 234 + k - c / 2;
        if (reached)
          block(x, y, pitch - 12, 1, lime, 1);
        else
          block(x, y, pitch - 12, 1, colour{242, 247, 252}, 95 / 255.0);
      }
    }
  }

  if (time < 1.65) {
    // a runs from 1 to 0 over the first 0.19 s and brings the two texts in from opposite sides; m
    // runs from 0 to 1 between 1.24 and 1.52 s and carries them off while fading.
    const double a = 1 - smooth(time / 0.19), m = smooth((time - 1.24) / 0.28);
    put(intro, 540 + int(100 * a - 60 * m), 387 + int(12 * a), 1 - m);
    put(player, 540 - int(100 * a), 533 - int(28 * m), 1 - m);
  }

  if (passed > 0) {
    // Only the latest hit is shown, so a new one replaces its predecessor at once. The last holds
    // for 1.8 s before fading, the others for 0.7 s.
    const double tt = time - t.hits[std::size_t(passed - 1)];
    const double g = lastHit(passed - 1) ? 1 - smooth((tt - 1.8) / 0.36)
                                         : 1 - smooth((tt - 0.7) / 0.28);
    if (g > 0) {
      // The sprites start 44 pixels low, settle within 0.15 s and drift up by 12 as g falls to 0.
      const int o = int(44 * (1 - smooth(tt / 0.15)) - 12 * (1 - g));
      if (const rgbaImage* s = countOf(passed - 1)) put(*s, 540, 810 + o, g);
      if (const rgbaImage* s = captionOf(passed - 1)) put(*s, 540, 915 + o, g * smooth(tt / 0.12));
    }
  }
}

}  // namespace orvane
