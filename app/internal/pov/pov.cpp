// First-person views from a map mesh.
//
// [SECTION] Loading
// [SECTION] Camera and clipping
// [SECTION] Rasterising
// [SECTION] Finishing
// [SECTION] Figures

#include "app/internal/pov/pov.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

#include "app/base/files.h"

namespace orvane::pov {
namespace {

// Draws a map mesh and its figures in software, as seen from a player's eye. Loading checks the
// whole file once and gives each kept face a fixed tone, so drawing needs no further checks of the
// mesh. Draw then takes the camera with raster::begin, moves the points into camera space, and
// sends faces and figures through triangle, which clips, and fill, which keeps the nearest surface
// in a buffer of inverse depths. paint finally turns depths and tones into pixels. The scene's
// buffers are reused between calls, so one scene can draw one image at a time.
constexpr double degrees = std::numbers::pi / 180;

// Put together byte by byte, so neither the alignment of p nor the host's byte order matters.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float leFloat(const uint8_t* p) {
  const uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

failure badSize() { return failure("неверный размер карты AWMH или превышен лимит 96 МиБ"); }

// The 16-byte header against the file's size, before anything is allocated.
status checkHeader(const uint8_t* h, uint64_t size) {
  if (std::memcmp(h, "AWMH", 4) != 0 || le32(h + 4) != 1)
    return failure("ожидается карта Awpy в формате AWMH v1");
  // Held in 64 bits so that the size sum cannot overflow. A mesh of 8 vertices and 12 triangles
  // must be 16 + 96 + 144 = 256 bytes long.
  const uint64_t v = le32(h + 8), t = le32(h + 12);
  if (v <= 2 || t == 0 || size != 16 + 12 * v + 12 * t || size > maxMeshBytes) return badSize();
  return std::nullopt;
}

bool finite(const Player& p) {
  return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z) &&
         std::isfinite(p.Eye) && std::isfinite(p.Yaw) && std::isfinite(p.Pitch) &&
         std::isfinite(p.Phase) && std::isfinite(p.Motion);
}

// A double of any size as a whole number within [lo, hi] (NaN gives lo).
int clampToInt(double v, int lo, int hi) {
  // The negated comparison also catches NaN. Both bounds are settled before the cast, because
  // converting a double outside int's range is undefined.
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return int(v);
}

uint8_t channel(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(v);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Loading
//-----------------------------------------------------------------------------

vec normal(const vec& a, const vec& b, const vec& c) {
  // The cross product of two edges, scaled to length 1; its direction follows the order of the
  // corners. (0,0,0), (1,0,0), (0,1,0) give (0,0,1). A triangle without area gives the zero
  // vector, which parseMesh takes as the sign to drop it.
  const vec u = b.sub(a), w = c.sub(a);
  const vec n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
  const double len = std::sqrt(n.dot(n));
  if (len == 0 || !std::isfinite(len)) return {};
  return {n.x / len, n.y / len, n.z / len};
}

tone surface(const vec& n) {
  // The sign is ignored, so the corner order does not matter here and undersides count as floor
  // too. The limit 0.7 is a tilt of about 45 degrees.
  const double s = std::fabs(n.z);
  tone t;
  double a;
  if (s > 0.7) {
    t.kind = kindFloor;
    a = 0.15 * n.x + 0.78 - 0.1 * n.y;
  } else {
    t.kind = kindWall;
    a = 0.5 + 0.36 * n.x - 0.32 * n.y;
  }
  // `a` stays between 0 and 1 for a unit normal, so the channels fit a byte. A level floor facing
  // up has a = 0.78 and gets 39, 56, 72.
  t.red = uint8_t(12 + 35 * a);
  t.green = uint8_t(21 + 45 * a);
  t.blue = uint8_t(34 + 49 * a);
  return t;
}

result<Scene> parseMesh(const uint8_t* bytes, uint64_t size) {
  // checkHeader reads 16 bytes without knowing how many there are.
  if (size < 16) return badSize();
  if (auto f = checkHeader(bytes, size)) return *f;
  const uint32_t v = le32(bytes + 8), t = le32(bytes + 12);
  Scene s;
  s.points.resize(v);
  const uint8_t* p = bytes + 16;
  for (uint32_t i = 0; i < v; ++i, p += 12) {
    vec& q = s.points[i];
    q = {leFloat(p), leFloat(p + 4), leFloat(p + 8)};
    // Written so that NaN fails too.
    if (!(std::fabs(q.x) <= maxCoordinate && std::fabs(q.y) <= maxCoordinate &&
          std::fabs(q.z) <= maxCoordinate))
      return failure("недопустимые координаты вершины AWMH");
  }
  s.faces.reserve(t);
  for (uint32_t i = 0; i < t; ++i, p += 12) {
    face f{le32(p), le32(p + 4), le32(p + 8), {}};
    // Checked here once; Draw uses these indices on `view` without another look.
    if (f.a >= v || f.b >= v || f.c >= v) return failure("недопустимый индекс вершины AWMH");
    const vec n = normal(s.points[f.a], s.points[f.b], s.points[f.c]);
    // Skipped faces make the reserved room larger than needed, which is why the list is shrunk
    // below.
    if (n.x == 0 && n.y == 0 && n.z == 0) continue;
    f.color = surface(n);
    s.faces.push_back(f);
  }
  if (s.faces.empty()) return failure("в карте AWMH нет пригодных для отображения треугольников");
  s.faces.shrink_to_fit();
  // One slot for each point, which Draw overwrites with the point's camera-space vertex.
  s.view.resize(v);
  return s;
}

result<Scene> Load(const std::string& path) {
  // A FIFO without a writer does not hold us up: it opens and is refused.
  auto file = openForReading(path);
  if (!file) return file.error();
  auto st = file->stat();
  if (!st) return st.error();
  if (!st->regular) return failure(path + ": не обычный файл");
  const uint64_t size = st->size;
  // Repeats short reads until n bytes have arrived; a file that ends earlier than its stated size
  // is a failure.
  auto readExact = [&](uint8_t* dst, uint64_t n) -> status {
    while (n > 0) {
      auto got = file->read(dst, std::size_t(std::min<uint64_t>(n, 1u << 30)));
      if (!got) return got.error();
      if (*got == 0) return failure("read " + path + ": unexpected end of file");
      dst += *got;
      n -= *got;
    }
    return std::nullopt;
  };
  uint8_t head[16];
  if (auto f = readExact(head, 16)) return *f;
  // The header must agree with the file size before a buffer of that size is allocated.
  if (auto f = checkHeader(head, size)) return *f;
  std::vector<uint8_t> bytes(size);
  // parseMesh expects the whole file, so the header already read is put back in front.
  std::memcpy(bytes.data(), head, 16);
  if (auto f = readExact(bytes.data() + 16, size - 16)) return *f;
  return parseMesh(bytes.data(), size);
}

//-----------------------------------------------------------------------------
// [SECTION] Camera and clipping
//-----------------------------------------------------------------------------

void raster::begin(int width, int height, const Player& camera) {
  const double phi = camera.Yaw * degrees, theta = camera.Pitch * degrees;
  // Three perpendicular unit axes. At yaw 0 and pitch 0 the camera looks along +x, with right
  // along -y and down along -z; a positive pitch looks downwards.
  right = {std::sin(phi), -std::cos(phi), 0};
  down = {-std::cos(phi) * std::sin(theta), -std::sin(phi) * std::sin(theta), -std::cos(theta)};
  forward = {std::cos(phi) * std::cos(theta), std::sin(phi) * std::cos(theta), -std::sin(theta)};
  // Eye is a height in the map's coordinates, not one above the feet: Z plays no part here.
  eye = {camera.X, camera.Y, camera.Eye};
  w = width;
  h = height;
  // The focal length in pixels: a height of 720 gives 480. The vertical angle of view is thus
  // about 74 degrees at any size, and a wider image shows more at the sides.
  focus = h * 2.0 / 3.0;
  const size_t n = size_t(w) * size_t(h);
  if (depth.size() != n) {
    depth.assign(n, 0.0f);
    colors.assign(n, tone{});
  } else {
    // Depth 0 means that nothing was drawn. Old tones may stay, because they are looked at only
    // where the depth is not 0.
    std::fill(depth.begin(), depth.end(), 0.0f);
  }
}

vertex raster::transform(const vec& p) const {
  const vec d = p.sub(eye);
  vertex v;
  // x and y are scaled but not yet divided by depth, so that points beside or behind the eye can
  // still be clipped. project does the division.
  v.x = focus * right.dot(d);
  v.y = focus * down.dot(d);
  v.z = forward.dot(d);
  // Half the image at this depth: a point projects onto the border when |x| = z * w / 2.
  const double hw = v.z * w / 2, hh = v.z * h / 2;
  v.out = uint8_t((v.z < nearPlane ? outNear : 0) | (v.x < -hw ? outLeft : 0) |
                  (v.x > hw ? outRight : 0) | (v.y < -hh ? outTop : 0) |
                  (v.y > hh ? outBottom : 0));
  return v;
}

vertex intersect(const vertex& p, const vertex& q) {
  // p and q must lie on different sides of the near plane, otherwise the divisor can be 0. The
  // flags of the result are not worked out, as fill does not read them.
  const double t = (nearPlane - p.z) / (q.z - p.z);
  vertex v;
  v.x = p.x + t * (q.x - p.x);
  v.y = p.y + t * (q.y - p.y);
  v.z = nearPlane;
  return v;
}

void raster::triangle(const vertex& a, const vertex& b, const vertex& c, tone t) {
  // A flag shared by all three corners puts the whole triangle beyond one border.
  if (a.out & b.out & c.out) return;
  if (!((a.out | b.out | c.out) & outNear)) {
    // Overlap with the sides of the image needs no clipping, since fill limits its rows and
    // columns. The near plane does need it, because the division by depth fails there.
    fill(t, a, b, c);
    return;
  }
  // Deepest first: A, B, then C, which lies before the near plane.
  const vertex* s[3] = {&a, &b, &c};
  if (s[0]->z < s[1]->z) std::swap(s[0], s[1]);
  if (s[1]->z < s[2]->z) std::swap(s[1], s[2]);
  if (s[0]->z < s[1]->z) std::swap(s[0], s[1]);
  const vertex &A = *s[0], &B = *s[1], &C = *s[2];
  // With one corner in front, a single smaller triangle is left. With two, the rest is a
  // quadrilateral, drawn as two triangles that share the edge from cb to A.
  if (B.z < nearPlane) {
    fill(t, intersect(C, A), intersect(B, A), A);
  } else {
    const vertex cb = intersect(C, B);
    fill(t, cb, B, A);
    fill(t, intersect(C, A), cb, A);
  }
}

vec raster::project(const vertex& v) const {
  const double q = 1 / v.z;
  // Pixel centres lie at whole numbers, so the view axis meets the image at (w - 1) / 2. The third
  // value is 1 / z, which, unlike z, changes linearly across the screen.
  return {v.x * q + (w - 1) / 2.0, v.y * q + (h - 1) / 2.0, q};
}

//-----------------------------------------------------------------------------
// [SECTION] Rasterising
//-----------------------------------------------------------------------------

void raster::fill(tone t, const vertex& a, const vertex& b, const vertex& c) {
  vec p[3] = {project(a), project(b), project(c)};
  for (const vec& v : p)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return;
  // top (smallest y), middle, bottom
  if (p[0].y > p[1].y) std::swap(p[0], p[1]);
  if (p[1].y > p[2].y) std::swap(p[1], p[2]);
  if (p[0].y > p[1].y) std::swap(p[0], p[1]);
  const vec &top = p[0], &mid = p[1], &bot = p[2];
  // Twice the signed area on the screen. A sliver near 0 is skipped, as it is the divisor of the
  // gradients; its sign cancels out there.
  const double D = (mid.x - top.x) * (bot.y - top.y) - (bot.x - top.x) * (mid.y - top.y);
  if (std::fabs(D) < 1e-8) return;
  // The inverse depth as a plane over the screen.
  const double dqdx = ((mid.z - top.z) * (bot.y - top.y) - (bot.z - top.z) * (mid.y - top.y)) / D;
  const double dqdy = ((mid.x - top.x) * (bot.z - top.z) - (bot.x - top.x) * (mid.z - top.z)) / D;
  if (!std::isfinite(dqdx) || !std::isfinite(dqdy)) return;

  // Rows with top <= y < bottom are drawn: 2.3 to 5.0 gives rows 3 and 4. Columns follow the same
  // rule, so triangles with a common edge neither leave a gap nor draw a pixel twice.
  const int y0 = clampToInt(std::ceil(top.y), 0, h);
  const int y1 = clampToInt(std::ceil(bot.y), 0, h);
  // Edge slopes (x per row); a flat edge's is never used.
  const double longSlope = (bot.x - top.x) / (bot.y - top.y);
  const double upperSlope = mid.y > top.y ? (mid.x - top.x) / (mid.y - top.y) : 0;
  const double lowerSlope = bot.y > mid.y ? (bot.x - mid.x) / (bot.y - mid.y) : 0;
  const bool mark = t.kind == kindMark;
  for (int y = y0; y < y1; ++y) {
    const double yy = y;
    const double xl = top.x + (yy - top.y) * longSlope;
    const double xs =
        yy < mid.y ? top.x + (yy - top.y) * upperSlope : mid.x + (yy - mid.y) * lowerSlope;
    // The long edge may be on either side. `right` hides the camera axis of that name within this
    // loop.
    const double left = std::min(xl, xs), right = std::max(xl, xs);
    const int x0 = clampToInt(std::ceil(left), 0, w);
    const int x1 = clampToInt(std::ceil(right), 0, w);
    if (x0 >= x1) continue;
    // Worked out anew for each row at its first pixel, then stepped by dqdx, so rounding does not
    // build up from row to row.
    double q = top.z + (x0 - top.x) * dqdx + (yy - top.y) * dqdy;
    float* dep = depth.data() + size_t(y) * size_t(w);
    tone* col = colors.data() + size_t(y) * size_t(w);
    if (mark) {
      for (int x = x0; x < x1; ++x, q += dqdx) {
        const double stored = dep[x];
        // Divided by q * stored, this asks whether the two depths differ by less than 8 units. A
        // mark thus colours floor close to it and skips walls, figures and empty pixels. The depth
        // is left alone, so the floor stays the surface there.
        if (stored != 0 && col[x].kind == kindFloor && std::fabs(q - stored) < 8 * q * stored)
          col[x] = t;
      }
    } else {
      for (int x = x0; x < x1; ++x, q += dqdx) {
        // Rounded before the comparison, so that equal depths compare equal and the surface drawn
        // first stays.
        const float qf = float(q);
        if (dep[x] < qf) {
          dep[x] = qf;
          col[x] = t;
        }
      }
    }
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Finishing
//-----------------------------------------------------------------------------

double grid(double c) {
  const double t = c / 96;
  // Halves away from zero; the integer conversion only where it is exact.
  const double r = std::fabs(t) < 1e15 ? double(int64_t(t + (t < 0 ? -0.5 : 0.5))) : std::round(t);
  // The distance to the nearest multiple of 96: 100 gives 4, and -50 gives 46.
  return std::fabs(c - 96 * r);
}

void raster::paint(rgbaImage& img) const {
  // The same centre as in project, so a pixel's ray leads back to the point that was drawn there.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  for (int i = 0; i < h; ++i) {
    uint8_t* out = img.at(0, i);
    const float* dep = depth.data() + size_t(i) * size_t(w);
    const tone* col = colors.data() + size_t(i) * size_t(w);
    // Brightens down the image, from 55 in the top row to just under 120; with h = 720, row 360
    // gets 87.
    const int sky = 55 + (65 * i) / h;
    const double v = (i - cy) / focus;
    // The view ray of the pixel, less its column's share: forward + down v.
    const vec rowRay{forward.x + down.x * v, forward.y + down.y * v, forward.z + down.z * v};
    for (int j = 0; j < w; ++j, out += 4) {
      const float d = dep[j];
      if (d == 0) {
        out[0] = uint8_t(sky / 2);
        out[1] = uint8_t(sky);
        out[2] = uint8_t(sky + 26);
        out[3] = 255;
        continue;
      }
      const tone c = col[j];
      // Figures keep their plain colour, without grid, outline or haze, and so stand out at any
      // distance.
      if (c.kind == kindFigure) {
        out[0] = c.red;
        out[1] = c.green;
        out[2] = c.blue;
        out[3] = 255;
        continue;
      }
      const double z = 1.0 / d;
      // The ray forward + right * u + down * v advances by 1 in depth, so z times it is the offset
      // from the eye to the surface.
      const double u = (j - cx) / focus;
      double L = 0;
      if (c.kind == kindFloor) {
        const double px = eye.x + z * (right.x * u + rowRay.x);
        const double py = eye.y + z * (right.y * u + rowRay.y);
        const double g = std::min(grid(px), grid(py));
        // A line fades out over 0.6 units plus the width of one pixel at this depth, so distant
        // lines do not break up. With focus 480 and z = 480 that is 1.6 units, and a point 0.8
        // from the line gets 8 of the 16.
        L = 16 * std::max(0.0, 1 - g / (0.6 + z / focus));
      } else if (c.kind == kindWall) {
        const double above = z * (right.z * u + rowRay.z);
        // Walls are lighter above the eye and darker below it, by one step for 8 units: 80 units
        // up adds 10.
        L = std::clamp(above / 8, -8.0, 18.0);
      }
      // A neighbour below 0.91 of this inverse depth is about 10% farther away, or is sky at 0.
      // The nearer side of such a jump gets the outline, which replaces the grid or height light.
      const float edge = 0.91f * d;
      if ((j > 0 && dep[j - 1] < edge) || (j + 1 < w && dep[j + 1] < edge) ||
          (i > 0 && dep[ptrdiff_t(j) - w] < edge) || (i + 1 < h && dep[j + w] < edge))
        L = 27;
      // The share of haze grows with depth and is one half at 1700 units. Grid and outline fade
      // with the surface's own colour.
      const double f = z / (1700 + z), k = 1 - f;
      out[0] = channel(59 * f + (c.red + L) * k);
      out[1] = channel(104 * f + (c.green + L) * k);
      out[2] = channel(130 * f + (c.blue + L) * k);
      out[3] = 255;
    }
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Figures
//-----------------------------------------------------------------------------

namespace {

// One ring of a tube: height above the feet, forward and sideways offsets,
// forward and sideways radii, in the figure's own frame.
struct ring {
  double h, f, s, rf, rs;
};

}  // namespace

void raster::person(const Player& p, double time) {
  const double phi = p.Yaw * degrees;
  const double cp = std::cos(phi), sp = std::sin(phi);
  // The sides' facing factors depend only on the yaw.
  double facing[8];
  // Between 0.74 and 1, taken at the middle of each 45-degree side, so the light stays fixed in
  // the map while the figure turns.
  for (int k = 0; k < 8; ++k) facing[k] = 0.87 + 0.13 * std::cos(phi + (k + 0.5) * 45 * degrees + 0.8);
  static const double ringCos[8] = {1, std::numbers::sqrt2 / 2, 0, -std::numbers::sqrt2 / 2,
                                    -1, -std::numbers::sqrt2 / 2, 0, std::numbers::sqrt2 / 2};
  static const double ringSin[8] = {0, std::numbers::sqrt2 / 2, 1, std::numbers::sqrt2 / 2,
                                    0, -std::numbers::sqrt2 / 2, -1, -std::numbers::sqrt2 / 2};

  // Joins each ring to the next with eight four-cornered sides of two triangles. Ends stay open
  // unless a ring with radii 0 closes them; the triangles that collapse there have no area and are
  // dropped in fill.
  auto tube = [&](std::initializer_list<ring> rings, tone base, double shade) {
    tone sides[8];
    for (int k = 0; k < 8; ++k) {
      const double m = shade * facing[k];
      // Both factors are at most 1 in the calls below, so no channel outgrows its byte.
      sides[k] = {uint8_t(base.red * m), uint8_t(base.green * m), uint8_t(base.blue * m),
                  base.kind};
    }
    vertex prev[8], cur[8];
    bool first = true;
    for (const ring& r : rings) {
      for (int k = 0; k < 8; ++k) {
        // Offsets in the figure's frame, turned by the yaw below; a positive sideways offset is to
        // the figure's left.
        const double lf = r.f + r.rf * ringCos[k], ls = r.s + r.rs * ringSin[k];
        cur[k] = transform({p.X + lf * cp - ls * sp, p.Y + lf * sp + ls * cp, p.Z + r.h});
      }
      if (!first)
        for (int k = 0; k < 8; ++k) {
          const int n = (k + 1) & 7;
          triangle(prev[k], prev[n], cur[n], sides[k]);
          triangle(prev[k], cur[n], cur[k], sides[k]);
        }
      std::copy(cur, cur + 8, prev);
      first = false;
    }
  };

  const tone body = p.CT ? tone{87, 207, 255, kindFigure} : tone{255, 166, 99, kindFigure};
  // The eye's height above the feet sets the whole posture, and is limited so that odd input
  // cannot stretch or flatten the figure.
  const double e = std::clamp(p.Eye - p.Z, 44.0, 66.0);
  // At e = 64 the legs are straight: C and F are 0, and D and E are 35. At e = 44, C = 9 pushes
  // the middle of the legs forward, F = -4.05 moves their upper end back, and E = 18.6 lowers it.
  const double C = 0.45 * (64 - e), D = e - 29, E = 0.4 * C + D, F = -0.45 * C;
  // Moves the head forward with the pitch: 2 when level, 4 looking straight down, 0 looking
  // straight up.
  const double P = 2 + 2 * std::sin(p.Pitch * degrees);

  // A flat disc just above the feet. Its mark kind lets fill put it on nearby floor only.
  tube({{0.6, 0, 0, 16, 13}, {0.6, 0, 0, 0, 0}}, tone{23, 35, 46, kindMark}, 1);
  for (double s : {-1.0, 1.0}) {
    // Lifts the foot during half of the cycle; through the factor s the two sides take turns. With
    // Motion 0 there is no lift or swing, and J leaves the feet 5 units apart from the middle, one
    // ahead and one behind.
    const double H = 6 * p.Motion * std::max(0.0, s * std::cos(p.Phase));
    const double I = s * p.Motion * std::sin(p.Phase);
    const double J = 12 * I - 5 * s * (1 - p.Motion);
    const double K = 6 * s, M = 5 * I, S = 10 * s;
    tube({{H, 2 + J, K, 6, 3}, {3 + H, 2 + J, K, 6, 3}, {6 + H, J, K, 3, 2}}, body, 0.61);
    tube({{4 + H, J, K, 2.7, 2.7}, {11 + 0.6 * H, 0.5 * C + 0.8 * J, K, 3.8, 3.3},
          {17, C + 0.5 * J, K, 3, 3}},
         body, 0.8);
    tube({{15, C + 0.5 * J, K, 3.2, 3.2}, {E - 4, F, 4 * s, 5, 4.6}, {E + 2, F, 4 * s, 4, 4}}, body,
         0.95);
    tube({{e - 24, 0, S, 2.8, 2.8}, {e - 13, 1, S, 4, 3.6}, {e - 10, 1, S, 3, 2.7},
          {e - 9, 1, S, 0, 0}},
         body, 1);
    // M is subtracted here but J, which grows with the same I, is added for the leg, so an arm
    // swings against the leg on its side.
    tube({{e - 33, 9 - M, S, 1.8, 2}, {D, 6 - 3 * I, S, 2.8, 2.8}, {e - 23, 0, S, 3, 3}}, body,
         0.82);
    tube({{e - 37, 12 - M, S, 0, 0}, {e - 35, 11 - M, S, 2.6, 2.2}, {e - 32, 8 - M, S, 2, 2.2}},
         body, 0.64);
  }
  tube({{E - 5, F, 0, 0, 0}, {E - 3, F, 0, 4, 7}, {E, F, 0, 5.5, 8}, {E + 4, 0, 0, 5, 7}}, body,
       0.64);
  // One ring rises and falls by 0.4 units with time, so a standing figure still moves a little.
  tube({{E + 2, F, 0, 5, 7}, {e - 16, 1, 0, 6, 10}, {e - 10 + 0.4 * std::sin(3 * time), 1, 0, 5, 9},
        {e - 6, 1, 0, 2.8, 3}},
       body, 1);
  tube({{e - 9, 1, 0, 2.5, 2.8}, {e - 6, P, 0, 4.5, 4}, {e - 1, P, 0, 5, 5}}, body, 0.75);
  tube({{e - 2, P + 0.8, 0, 5.2, 5.1}, {e + 1.4, P + 0.8, 0, 5.2, 5.1}}, body, 0.23);
  tube({{e + 0.8, P, 0, 5.8, 5.4}, {e + 4, P, 0, 4.8, 4.8}, {e + 6, P, 0, 2.6, 2.6},
        {e + 6.7, P, 0, 0, 0}},
       body, 1);
}

//-----------------------------------------------------------------------------
// Drawing
//-----------------------------------------------------------------------------

void Scene::Draw(rgbaImage& img, const std::vector<Player>& figures, const Player& camera,
                 double time) {
  const bool seen = finite(camera);
  // Runs for an unusable camera as well: the cleared depths make paint fill the image with sky
  // instead of leaving the previous view.
  r.begin(img.width(), img.height(), seen ? camera : Player{});
  if (seen) {
    // Done once for each point, as neighbouring faces share corners.
    for (size_t i = 0; i < points.size(); ++i) view[i] = r.transform(points[i]);
    for (const face& f : faces) r.triangle(view[f.a], view[f.b], view[f.c], f.color);
    // Figures come after the mesh, because their marks need the floor's depth and tone in place. A
    // figure with a number that is not finite is left out alone.
    for (const Player& p : figures)
      if (finite(p)) r.person(p, std::isfinite(time) ? time : 0);
  }
  r.paint(img);
}

}  // namespace orvane::pov
