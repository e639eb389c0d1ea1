// The clip renderer: primitives, fonts, the frame and the heads-up display.
// (The radar picture is in radar.cpp.)
//
// [SECTION] Colours and primitives
// [SECTION] Fonts
// [SECTION] Set-up
// [SECTION] Frames
// [SECTION] Heads-up display

#include "app/video/render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/video/fonts.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Colours and primitives
//-----------------------------------------------------------------------------

rgba paletteColour(int i) {
  const colour& c = overlayPalette[size_t(i)];
  return {c.r, c.g, c.b, 255};
}

// All four channels are scaled, not just the opacity, because the drawing functions below take
// premultiplied colours: {200, 100, 50, 255} at k 0.5 becomes {100, 50, 25, 127}. A k above 1
// saturates at 255 channel by channel.
rgba alpha(rgba c, double k) {
  auto f = [k](uint8_t v) { return uint8_t(std::clamp(double(v) * k, 0.0, 255.0)); };
  return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

namespace {

bool finiteAll(std::initializer_list<double> vs) {
  for (double v : vs)
    if (!std::isfinite(v)) return false;
  return true;
}

// A double as a whole number within [lo, hi], truncated toward zero.
int clampInt(double v, int lo, int hi) {
  // Written as a negated comparison so that NaN also gives lo. Both range checks come before the
  // cast, since converting a double that does not fit an int is undefined.
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return int(v);
}

}  // namespace

// Fills whole pixels without a soft edge: x 40 and w 5 cover columns 40 to 44. A negative w or h
// extends the box to the left or upwards, and the part outside the image is clipped.
void box(rgbaImage& img, double x, double y, double w, double h, rgba c) {
  if (!finiteAll({x, y, w, h})) return;
  const int x0 = clampInt(std::min(x, x + w), 0, img.width());
  const int x1 = clampInt(std::max(x, x + w), 0, img.width());
  const int y0 = clampInt(std::min(y, y + h), 0, img.height());
  const int y1 = clampInt(std::max(y, y + h), 0, img.height());
  // Premultiplied "over": the colour is added as it is and only the background is weakened. With
  // c.r 90, c.a 229 and a background of 200, keep is 26 and the result 90 + 20 = 110. The sum
  // stays within a byte as long as no channel of c exceeds c.a.
  const unsigned keep = 255u - c.a;
  for (int i = y0; i < y1; ++i) {
    uint8_t* p = img.at(x0, i);
    for (int j = x0; j < x1; ++j, p += 4) {
      p[0] = uint8_t(c.r + p[0] * keep / 255);
      p[1] = uint8_t(c.g + p[1] * keep / 255);
      p[2] = uint8_t(c.b + p[2] * keep / 255);
      p[3] = uint8_t(c.a + p[3] * keep / 255);
    }
  }
}

// Measures the distance from a pixel to the nearest point of the segment, which gives round ends.
// Coverage is full up to radius - 0.5 and falls to nothing at radius + 0.5: for radius 5,
// distances 4.5, 5 and 5.5 give 1, 0.5 and 0. The image's own alpha byte is left alone, unlike in
// box and textAt.
void stroke(rgbaImage& img, rgba c, double x0, double y0, double x1, double y1, double radius) {
  if (!finiteAll({x0, y0, x1, y1, radius}) || radius < 0) return;
  // The search area is a little larger than the stroke, with exclusive upper ends: a point at x
  // 100 with radius 5 scans columns 94 to 106, while coverage needs only 95 to 105.
  const int j0 = clampInt(std::floor(std::min(x0, x1) - radius - 1), 0, img.width());
  const int j1 = clampInt(std::max(x0, x1) + radius + 2, 0, img.width());
  const int i0 = clampInt(std::floor(std::min(y0, y1) - radius - 1), 0, img.height());
  const int i1 = clampInt(std::max(y0, y1) + radius + 2, 0, img.height());
  const double dx = x1 - x0, dy = y1 - y0;
  // The lower limit keeps a segment of no length, as dot passes, from dividing 0 by 0; t is then 0
  // and the distance is taken from the point itself.
  const double len2 = std::max(dx * dx + dy * dy, 0.0001);
  const double reach = radius + 0.5;
  const double a = c.a / 255.0;
  for (int i = i0; i < i1; ++i) {
    uint8_t* p = img.at(j0, i);
    for (int j = j0; j < j1; ++j, p += 4) {
      const double px = j - x0, py = i - y0;
      const double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
      const double ex = px - t * dx, ey = py - t * dy;
      const double d2 = ex * ex + ey * ey;
      if (d2 > reach * reach) continue;
      const double cov = std::min(1.0, reach - std::sqrt(d2));
      // Opacity enters only here, because c is premultiplied: its channels are scaled by coverage
      // alone below.
      const double keep = 1 - a * cov;
      p[0] = uint8_t(p[0] * keep + c.r * cov);
      p[1] = uint8_t(p[1] * keep + c.g * cov);
      p[2] = uint8_t(p[2] * keep + c.b * cov);
    }
  }
}

void dot(rgbaImage& img, rgba c, double x, double y, double radius) {
  stroke(img, c, x, y, x, y, radius);
}

// Limits text to n runes, the ellipsis included, and cuts only at rune starts: "abcdef" with n 4
// becomes "abc…". Text that fits is returned whole, apart from its replaced bad bytes.
std::string shorten(std::string_view text, size_t n) {
  // Runs of bad bytes become one "?", as runes are counted.
  std::string valid;
  std::vector<size_t> starts;  // byte offset of each rune in `valid`
  bool inBad = false;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    // The size test separates a decoding failure from a runeError character properly encoded in
    // the text, which takes more than one byte and is kept.
    if (d.rune == runeError && d.size == 1) {
      if (!inBad) {
        starts.push_back(valid.size());
        valid += '?';
      }
      inBad = true;
      i += 1;
      continue;
    }
    inBad = false;
    starts.push_back(valid.size());
    valid.append(text.substr(i, d.size));
    i += d.size;
  }
  if (starts.size() <= n) return valid;
  if (n == 0) return "";
  return valid.substr(0, starts[n - 1]) + "…";
}

//-----------------------------------------------------------------------------
// [SECTION] Fonts
//-----------------------------------------------------------------------------

struct fontFace::impl {
  // The defaults also serve as the entry for a character that failed to load: no advance, nothing
  // to draw, and index 0, which turns kerning off beside it.
  struct glyph {
    FT_UInt index = 0;
    long advance = 0;  // 26.6
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> cover;
  };
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool kerning = false;
  // Filled on demand and kept as long as the face. The bitmaps stay valid because openFace sets
  // the size once, before the first lookup.
  std::unordered_map<char32_t, glyph> glyphs;

  // The face goes first, since closing the library also destroys the faces it still owns. The null
  // checks matter when openFace fails halfway and drops a partly built impl.
  ~impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }

  // The returned reference survives later insertions, because an unordered_map does not move its
  // elements when it rehashes.
  const glyph& get(char32_t r) {
    auto it = glyphs.find(r);
    if (it != glyphs.end()) return it->second;
    glyph g;
    if (FT_Load_Char(face, FT_ULong(r), FT_LOAD_DEFAULT | FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot s = face->glyph;
      g.index = s->glyph_index;
      g.advance = long(s->advance.x);
      const FT_Bitmap& bm = s->bitmap;
      // A space has an advance but no pixels, so it skips this block and still moves the pen.
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
        g.left = s->bitmap_left;
        g.top = s->bitmap_top;
        g.w = int(bm.width);
        g.h = int(bm.rows);
        g.cover.resize(size_t(g.w) * size_t(g.h));
        // Copied row by row because FreeType's pitch may be wider than the row, and copied at all
        // because the next load reuses the slot. The result is w bytes a row without padding, as
        // textAt expects.
        for (int y = 0; y < g.h; ++y)
          std::copy_n(bm.buffer + std::ptrdiff_t(y) * bm.pitch, g.w,
                      g.cover.begin() + std::ptrdiff_t(y) * g.w);
      }
    }
    return glyphs.emplace(r, std::move(g)).first->second;
  }

  // Kerning in 26.6 units. Index 0 stands for the start of the text or a missing glyph, and
  // neither is kerned.
  long kern(FT_UInt prev, FT_UInt cur) {
    if (!kerning || !prev || !cur) return 0;
    FT_Vector d{};
    if (FT_Get_Kerning(face, prev, cur, FT_KERNING_DEFAULT, &d) != 0) return 0;
    return long(d.x);
  }
};

fontFace::fontFace(std::unique_ptr<impl> p) : p_(std::move(p)) {}
fontFace::~fontFace() = default;
fontFace::fontFace(fontFace&&) noexcept = default;
fontFace& fontFace::operator=(fontFace&&) noexcept = default;

result<fontFace> openFace(bool mono, int size) {
  const embeddedFont f = mono ? monoFont() : boldFont();
  const char* name = mono ? "DejaVuSansMono" : "DejaVuSans-Bold";
  auto p = std::make_unique<fontFace::impl>();
  if (FT_Init_FreeType(&p->lib) != 0)
    return failure(std::string("шрифт ") + name + ": FreeType не запустился");
  // FreeType reads from this memory without copying it, so the font bytes must outlive the face.
  if (FT_Error e = FT_New_Memory_Face(p->lib, f.data, FT_Long(f.size), 0, &p->face); e != 0)
    return failure(std::string("шрифт ") + name + ": ошибка FreeType " + formatInt(e));
  // At 72 dpi a point is a pixel, so size 38 is passed as 2432 in 26.6 units and gives 38 pixels
  // to the em.
  if (FT_Error e = FT_Set_Char_Size(p->face, 0, FT_F26Dot6(size) * 64, 72, 72); e != 0)
    return failure(std::string("шрифт ") + name + ": ошибка FreeType " + formatInt(e));
  p->kerning = FT_HAS_KERNING(p->face);
  return fontFace(std::move(p));
}

// Adds up the same kerning and advances as textAt, so boxes and right-aligned text sized with it
// match what is drawn. The sum is rounded up to whole pixels: 640 gives 10, 641 gives 11.
int fontFace::width(std::string_view text) {
  long sum = 0;
  FT_UInt prev = 0;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    i += d.size ? d.size : 1;
    const auto& g = p_->get(d.rune);
    sum += p_->kern(prev, g.index) + g.advance;
    prev = g.index;
  }
  return int((sum + 63) >> 6);
}

// x is the pen's start and y the baseline, not the top of the text.
void textAt(rgbaImage& img, fontFace& face, double x, double y, rgba c, std::string_view text) {
  if (!finiteAll({x, y})) return;
  // Far outside the image nothing shows; keep the pen within int range.
  if (std::fabs(x) > 1e7 || std::fabs(y) > 1e7) return;
  fontFace::impl& f = face.get();
  // The pen stays in 26.6 units so fractions carry over from glyph to glyph; only the drawing
  // position is rounded. An x of 60.5 is 3872, and its glyph is placed from column 61.
  long pen = long(std::lround(x * 64));
  const int base = int(std::lround(y));
  FT_UInt prev = 0;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    i += d.size ? d.size : 1;
    const auto& g = f.get(d.rune);
    pen += f.kern(prev, g.index);
    prev = g.index;
    const int gx = int((pen + 32) >> 6) + g.left, gy = base - g.top;
    pen += g.advance;
    // Only the rows and columns of the glyph inside the image.
    const int c0 = std::max(0, -gx), c1 = std::min(g.w, img.width() - gx);
    const int r0 = std::max(0, -gy), r1 = std::min(g.h, img.height() - gy);
    for (int row = r0; row < r1; ++row) {
      const uint8_t* cov = g.cover.data() + size_t(row) * size_t(g.w);
      uint8_t* p = img.at(gx + c0, gy + row);
      for (int col = c0; col < c1; ++col, p += 4) {
        const unsigned m = cov[col];
        if (!m) continue;
        // 65025 is 255 * 255, the largest product of opacity and coverage. With c.a 255, m 128 and
        // c.r 200 over black, the result is 200 * 128 * 255 / 65025 = 100.
        const unsigned keep = 65025u - c.a * m;
        p[0] = uint8_t((c.r * m * 255u + p[0] * keep) / 65025u);
        p[1] = uint8_t((c.g * m * 255u + p[1] * keep) / 65025u);
        p[2] = uint8_t((c.b * m * 255u + p[2] * keep) / 65025u);
        p[3] = uint8_t((c.a * m * 255u + p[3] * keep) / 65025u);
      }
    }
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Set-up
//-----------------------------------------------------------------------------

result<std::unique_ptr<renderer>> newRenderer(const match& m, pov::Scene* scene, const clip& c) {
  // draw falls back on the last kill, so the list must not be empty; the progress bar in hud
  // divides by the clip's length, so that must be positive.
  if (c.kills.empty()) return failure("в серии нет убийств");
  if (c.end <= c.start) return failure("пустой фрагмент серии");
  // The clip player's first sample from half a second before the clip on.
  const sample* found = nullptr;
  const double from = c.start.value - std::floor(0.5 * m.rate);
  auto it = std::lower_bound(m.frames.begin(), m.frames.end(), from,
                             [](const frame& f, double t) { return f.tick.value < t; });
  for (; it != m.frames.end() && it->tick < c.end && !found; ++it)
    for (const sample& a : m.samplesOf(*it))
      if (m.idOf(a) == c.id) {
        found = &a;
        break;
      }
  if (!found) return failure("нет позиций " + quote(c.player) + " в этом фрагменте");

  auto bold = openFace(false, 38);
  if (!bold) return bold.error();
  auto small = openFace(false, 17);
  if (!small) return small.error();
  auto mono = openFace(true, 16);
  if (!mono) return mono.error();
  std::unique_ptr<renderer> r(
      new renderer(m, std::move(*bold), std::move(*small), std::move(*mono)));
  r->c = c;
  r->scene = scene;
  // Gives the camera a position before the first frame, since draw updates it only when the clip's
  // player is among the actors.
  r->camera = m.actorOf(*found);
  if (!scene) r->view = makeRadar(m, c);
  return r;
}

rgba renderer::team(const actor& a) const { return team(a.id, a.ct); }

rgba renderer::team(const std::string& id, bool ct) const {
  if (id == c.id) return paletteColour(3);
  return paletteColour(ct ? 5 : 4);
}

//-----------------------------------------------------------------------------
// [SECTION] Frames
//-----------------------------------------------------------------------------

void renderer::draw(rgbaImage& img, double t) {
  std::vector<actor> actors = m.at(t);
  // With nobody present at t, the players are shown as they stood at the last kill.
  if (actors.empty()) actors = m.at(c.kills.back().tick.value);
  // If the clip's player is missing at t, the camera keeps its last state, so a frame can depend
  // on those drawn before it.
  for (const actor& a : actors)
    if (a.id == c.id) camera = a;
  if (scene)
    firstPerson(img, actors, t);
  else
    drawRadar(img, std::move(actors), t);
  hud(img, t);
}

// Walking animation is carried from call to call in `previous`, so frames should be drawn once
// each and in time order.
void renderer::firstPerson(rgbaImage& img, const std::vector<actor>& actors, double t) {
  std::map<std::string, pov::Player> next;
  std::vector<pov::Player> figures;
  for (const actor& a : actors) {
    if (a.id == c.id) continue;
    if (!finiteAll({a.x, a.y, a.z, a.eye, a.yaw, a.pitch})) continue;
    pov::Player p{.X = a.x, .Y = a.y, .Z = a.z, .Eye = a.eye, .Yaw = a.yaw, .Pitch = a.pitch,
                  .Phase = 0, .Motion = 0, .CT = a.ct};
    if (auto was = previous.find(a.id); was != previous.end()) {
      const double d = std::hypot(a.x - was->second.X, a.y - was->second.Y);
      // A full cycle takes 96 units of travel. The cap of 12 units a frame limits a jump in
      // position to an eighth of a cycle.
      p.Phase = was->second.Phase + std::min(d, 12.0) * 2 * std::numbers::pi / 96;
      // Smoothed so figures ease in and out of walking: a move of 7 units counts as 1, so from
      // rest Motion goes to 0.35 and then 0.5775.
      p.Motion = 0.65 * was->second.Motion + 0.35 * std::min(30 * d / 140, 1.0);
    }
    next[a.id] = p;
    figures.push_back(p);
  }
  // Players absent or skipped this frame are dropped here and start again from phase 0 when they
  // return.
  previous.swap(next);
  const pov::Player eye{.X = camera.x, .Y = camera.y, .Z = camera.z, .Eye = camera.eye,
                        .Yaw = camera.yaw, .Pitch = camera.pitch, .Phase = 0, .Motion = 0,
                        .CT = camera.ct};
  scene->Draw(img, figures, eye, t / m.rate);
  const rgba accent = paletteColour(3);
  for (int v : {-10, 5}) {
    box(img, 640 + v, 359, 6, 2, accent);
    box(img, 639, 360 + v, 2, 6, accent);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Heads-up display
//-----------------------------------------------------------------------------

void renderer::hud(rgbaImage& img, double t) {
  const rgba dark = paletteColour(0), light = paletteColour(1), grey = paletteColour(2),
             accent = paletteColour(3);
  if (scene)
    for (int i = 0; i <= 144; ++i) {
      // Opacity falls from 0.86 at the edge row to about 0.006 at row 144, the same at top and
      // bottom, so text stays readable over the scene.
      const rgba band = alpha(dark, (145 - i) * 0.86 / 145);
      box(img, 0, i, 1280, 1, band);
      box(img, 0, 719 - i, 1280, 1, band);
    }
  box(img, 40, 37, 5, 69, accent);

  std::string_view map = m.map;
  if (map.substr(0, 3) == "de_") map.remove_prefix(3);
  char round[16];
  std::snprintf(round, sizeof round, "R%02d  /  ", c.round);
  textAt(img, mono, 60, 51, grey, round + shorten(toUpper(map), 24));

  const std::string name = shorten(c.player, 24);
  textAt(img, bold, 58, 98, light, name);
  textAt(img, small, 74 + bold.width(name), 96, paletteColour(camera.ct ? 5 : 4),
         camera.ct ? "CT" : "T");

  int n = 0;
  for (const kill& k : c.kills)
    if (k.tick.value <= t) ++n;
  const std::string count = formatInt(n) + "K";
  textAt(img, bold, 1240 - bold.width(count), 65, accent, count);

  // At most the last four kills, the newest on top at y 82 and the oldest at 187. Indexing by n
  // relies on the kills being in time order.
  for (int j = std::max(0, n - 4); j < n; ++j) {
    const kill& k = c.kills[size_t(j)];
    const int y = 47 + 35 * (n - j);
    const std::string victim = shorten(k.victim, 18);
    const int W = small.width(victim);
    const double age = (t - k.tick.value) / m.rate;
    // A new entry starts 18 pixels to the right and slides home in a seventh of a second; at 0.1 s
    // it is 5 pixels off.
    const int s = int(std::floor(18 * std::clamp(1 - 7 * age, 0.0, 1.0)));
    // Chosen so that the panel's right edge is at 1240 + s whatever the name's width, in line with
    // the accent bar.
    const int R = s - W;
    box(img, R + 1212, y, W + 28, 31, alpha(dark, 0.9));
    box(img, s + 1237, y, 3, 31, accent);
    textAt(img, small, R + 1224, y + 22, light, victim);
    if (k.headshot) textAt(img, mono, R + 1184, y + 21, accent, "HS");
  }

  const double span = double(ticksBetween(c.start, c.end));
  box(img, 40, 674, 1200, 4, rgba{56, 74, 89, 255});
  box(img, 40, 674, std::floor(std::clamp((t - c.start.value) / span, 0.0, 1.0) * 1200), 4, accent);
  for (const kill& k : c.kills) {
    const double x = 40 + std::floor(ticksBetween(c.start, k.tick) * 1200 / span);
    dot(img, dark, x, 676, 8);
    dot(img, k.tick.value <= t ? accent : light, x, 676, 5);
  }

  textAt(img, mono, 40, 653, grey, scene ? "POV" : "TRACKS");
  const double seconds = t / m.rate;
  // Clamped before the cast so the value fits and the clock text fits its buffer. 75.49 s is 754
  // tenths, shown as 01:15.4; minutes run on past 59.
  const int64_t tenths = std::isfinite(seconds) ? int64_t(std::clamp(seconds * 10, 0.0, 1e12)) : 0;
  char clock[48];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld.%lld", (long long)(tenths / 600),
                (long long)(tenths / 10 % 60), (long long)(tenths % 10));
  textAt(img, mono, 1240 - mono.width(clock), 653, light, clock);
}

}  // namespace orvane
