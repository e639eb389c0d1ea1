// AWMH v1 map meshes: building, the test meshes, OBJ conversion.

#include "awmh.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace awmh {

// Builds triangle meshes in memory and turns them into AWMH bytes. Points and indices grow in two
// lists: adding a point returns its zero-based index, and triangles, quads and the larger shapes
// are made from such indices, which are not checked against the point list. The corner order
// decides which way a face looks. The ready-made meshes and the OBJ reader build through the same
// calls.
uint32_t mesh::vertex(float x, float y, float z) {
  points_.push_back({x, y, z});
  return uint32_t(points_.size() - 1);
}

void mesh::triangle(uint32_t a, uint32_t b, uint32_t c) {
  indices_.insert(indices_.end(), {a, b, c});
}

// Splits along a-c and keeps the corner order, so both halves face the same way.
void mesh::quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  triangle(a, b, c);
  triangle(a, c, d);
}

namespace {

// The five outer faces of a box (no bottom), or their inner sides.
void boxFaces(mesh& m, float x0, float y0, float z0, float x1, float y1, float z1, bool inside,
              bool top) {
  auto q = [&](point a, point b, point c, point d) {
    const uint32_t ia = m.vertex(a.x, a.y, a.z), ib = m.vertex(b.x, b.y, b.z),
                   ic = m.vertex(c.x, c.y, c.z), id = m.vertex(d.x, d.y, d.z);
    // Reversing the corners turns the face round. Each face gets four points of its own, so a box
    // with its top adds 20 points and 10 triangles.
    if (inside)
      m.quad(id, ic, ib, ia);
    else
      m.quad(ia, ib, ic, id);
  };
  q({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});  // -y
  q({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1});  // +x
  q({x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1});  // +y
  q({x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1});  // -x
  if (top) q({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});  // +z
}

// Lays n by n tiles over a shared grid; n divides, so it must be at least 1. With n = 2 a row
// holds 3 points, and the last tile joins first + 4, 5, 8 and 7.
void floorTiles(mesh& m, float x0, float y0, float x1, float y1, float z, int n) {
  const uint32_t first = uint32_t(m.points().size());
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      m.vertex(x0 + (x1 - x0) * float(i) / float(n), y0 + (y1 - y0) * float(j) / float(n), z);
  const uint32_t row = uint32_t(n + 1);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const uint32_t a = first + uint32_t(j) * row + uint32_t(i);
      m.quad(a, a + 1, a + 1 + row, a + row);
    }
}

}  // namespace

void mesh::box(float x0, float y0, float z0, float x1, float y1, float z1) {
  boxFaces(*this, x0, y0, z0, x1, y1, z1, false, true);
}

void mesh::room(float x0, float y0, float z0, float x1, float y1, float z1, bool ceiling) {
  boxFaces(*this, x0, y0, z0, x1, y1, z1, true, false);
  // The order in which these vertex calls run is up to the compiler, so point order may vary, but
  // each argument still gets its own corner's index.
  quad(vertex(x0, y0, z0), vertex(x1, y0, z0), vertex(x1, y1, z0), vertex(x0, y1, z0));
  if (ceiling)
    quad(vertex(x0, y1, z1), vertex(x1, y1, z1), vertex(x1, y0, z1), vertex(x0, y0, z1));
}

std::string mesh::bytes() const {
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
  };
  out += "AWMH";
  u32(1);
  u32(uint32_t(points_.size()));
  u32(uint32_t(triangles()));
  for (const point& p : points_)
    for (float f : {p.x, p.y, p.z}) {
      uint32_t bits;
      // Copies the bit pattern, where a cast would convert the value: 1.5 is 0x3FC00000 and goes
      // out as 00 00 C0 3F.
      std::memcpy(&bits, &f, 4);
      u32(bits);
    }
  for (uint32_t i : indices_) u32(i);
  return out;
}

mesh roomMesh() {
  mesh m;
  m.room(-512, -384, 0, 512, 384, 256, true);
  m.box(160, 80, 0, 240, 160, 256);     // a pillar
  m.box(-300, -200, 0, -180, -80, 72);  // a crate
  return m;
}

mesh arenaMesh() {
  mesh m;
  m.room(-900, -900, -160, 900, 900, 120, false);
  const float crates[][2] = {{-300, 300}, {300, -300}, {0, 450}, {0, -450}, {-620, 40}, {620, -40}};
  for (const auto& c : crates) m.box(c[0] - 32, c[1] - 32, -160, c[0] + 32, c[1] + 32, -96);
  m.box(-200, -12, -160, 200, 12, -112);  // a low wall across the middle
  return m;
}

mesh bigMesh(size_t triangles) {
  mesh m;
  // Walls of fine panels all round, 40 panels high.
  const int along = 120, high = 20;
  const float lo = -900, hi = 900, z0 = -160, z1 = 120;
  for (int side = 0; side < 4; ++side) {
    const uint32_t first = uint32_t(m.points().size());
    for (int j = 0; j <= high; ++j)
      for (int i = 0; i <= along; ++i) {
        const float t = lo + (hi - lo) * float(i) / float(along);
        const float z = z0 + (z1 - z0) * float(j) / float(high);
        switch (side) {
          case 0: m.vertex(t, lo, z); break;
          // Negating t here and on the next side keeps the columns running on round the yard, so
          // one winding faces all four walls inwards.
          case 1: m.vertex(hi, t, z); break;
          case 2: m.vertex(-t, hi, z); break;
          default: m.vertex(lo, -t, z); break;
        }
      }
    const uint32_t row = uint32_t(along + 1);
    for (int j = 0; j < high; ++j)
      for (int i = 0; i < along; ++i) {
        const uint32_t a = first + uint32_t(j) * row + uint32_t(i);
        m.quad(a + row, a + row + 1, a + 1, a);  // facing the inside
      }
  }
  // Small crates scattered outside the walked area, then the floor tiles
  // make up the rest.
  for (int i = 0; i < 1500; ++i) {
    const double a = i * 2.399963, r = 700 + 180 * std::fmod(i * 0.618034, 1.0);
    const float x = float(r * std::cos(a)), y = float(r * std::sin(a));
    const float s = 8 + float(i % 5) * 4, h = 12 + float(i % 7) * 10;
    m.box(x - s, y - s, z0, x + s, y + s, z0 + h);
  }
  // The walls give 19,200 triangles and the crates 15,000. A request for 200,000 leaves 165,800,
  // so n = 288 and the floor adds 165,888. The comparison keeps the unsigned subtraction from
  // wrapping on small requests.
  const size_t left = triangles > m.triangles() ? triangles - m.triangles() : 0;
  const int n = std::max(1, int(std::ceil(std::sqrt(double(left) / 2))));
  floorTiles(m, lo, lo, hi, hi, z0, n);
  return m;
}

mesh fromOBJ(const std::string& text, bool yUp) {
  mesh m;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& what) {
    throw objError("line " + std::to_string(number) + ": " + what);
  };
  auto toFloat = [&](const std::string& word) {
    float f = 0;
    // The whole word must be consumed, so "1.5x" fails, and so does a leading plus sign, which
    // from_chars does not accept.
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), f);
    if (ec != std::errc() || p != word.data() + word.size()) fail("not a number: " + word);
    return f;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    if (kind == "v") {
      std::string x, y, z;
      if (!(words >> x >> y >> z)) fail("a vertex needs three coordinates");
      // The y-up case is a rotation, not a mirroring, so faces keep their winding: (0, 1, 0)
      // becomes (0, 0, 1).
      const float fx = toFloat(x), fy = toFloat(y), fz = toFloat(z);
      if (yUp)
        m.vertex(fx, -fz, fy);
      else
        m.vertex(fx, fy, fz);
    } else if (kind == "f") {
      std::vector<uint32_t> corners;
      std::string word;
      while (words >> word) {
        const std::string first = word.substr(0, word.find('/'));
        long long i = 0;
        auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), i);
        if (ec != std::errc() || p != first.data() + first.size() || i == 0)
          fail("not a vertex index: " + word);
        const long long n = (long long)m.points().size();
        // Negative indices count back from the latest vertex read so far: with 8 vertices, -1
        // becomes 8 and is stored as 7.
        if (i < 0) i += n + 1;
        if (i < 1 || i > n) fail("no vertex " + word);
        corners.push_back(uint32_t(i - 1));
      }
      if (corners.size() < 3) fail("a face needs three corners");
      // Five corners give 0-1-2, 0-2-3 and 0-3-4, a fan that suits convex polygons.
      for (size_t k = 1; k + 1 < corners.size(); ++k)
        m.triangle(corners[0], corners[k], corners[k + 1]);
    }
  }
  // A face may repeat an index, so having a triangle does not prove there are three points.
  if (m.points().size() < 3 || m.triangles() == 0) throw objError("no triangles in the file");
  return m;
}

}  // namespace awmh
