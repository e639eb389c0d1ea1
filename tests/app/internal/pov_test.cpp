// Map meshes and the first-person renderer.

#include "app/internal/pov/pov.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <array>
#include <fstream>

#include "awmh.h"
#include "pictures.h"

namespace fs = std::filesystem;
namespace pov = orvane::pov;
using orvane::rgbaImage;

namespace {

// Checks the map mesh loader and the first-person renderer on meshes built in memory, either field
// by field with meshBytes, which can also produce damaged ones, or through awmh. sceneOf() sends
// an awmh mesh through the same parser that the loader tests use, and the resulting Scene is drawn
// into an image. Drawing tests compare finished pixels or look straight into the raster's colour
// and depth buffers, where depth is the inverse distance along the view axis and 0 means nothing
// was drawn. Tests that need files work in a fresh directory.
fs::path tempDir() {
  static int n = 0;
  fs::path d = fs::temp_directory_path() /
               ("pov-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Mesh bytes with any header values.
struct meshBytes {
  std::string b;
  void u32(uint32_t v) {
    // Low byte first whatever the host's byte order.
    for (int i = 0; i < 4; ++i) b += char(uint8_t(v >> (8 * i)));
  }
  void f32(float f) {
    uint32_t bits;
    // Copies the bit pattern unchanged, so NaN and infinity reach the parser as they are.
    std::memcpy(&bits, &f, 4);
    u32(bits);
  }
  // The counts are written as given and not compared with what is added afterwards, so a test can
  // make them disagree. The layout is magic, version, vertex count, triangle count: 16 bytes.
  meshBytes& header(uint32_t v, uint32_t t, const char* magic = "AWMH", uint32_t version = 1) {
    b += std::string(magic, 4);
    u32(version);
    u32(v);
    u32(t);
    return *this;
  }
  meshBytes& vertex(float x, float y, float z) {
    // The comma operator runs left to right, so the coordinates are written in order.
    f32(x), f32(y), f32(z);
    return *this;
  }
  meshBytes& tri(uint32_t a, uint32_t c, uint32_t d) {
    u32(a), u32(c), u32(d);
    return *this;
  }
};

// Gives the parser's error text, or an empty string when the mesh is accepted.
std::string loadText(const std::string& bytes) {
  auto r = pov::parseMesh(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return r ? "" : r.error().what();
}

// The smallest mesh the parser accepts: 16 + 3 * 12 + 12 = 64 bytes.
meshBytes oneTriangle() {
  meshBytes m;
  m.header(3, 1).vertex(0, 0, 0).vertex(100, 0, 0).vertex(0, 100, 0).tri(0, 1, 2);
  return m;
}

// The sky of row i of an image of height h.
std::array<int, 3> sky(int i, int h) {
  // Integer division, as the comparison is exact: at height 180 the top row gives 55 and the
  // bottom row 55 + 64 = 119, hence {59, 119, 145}.
  const int s = 55 + 65 * i / h;
  return {s / 2, s, s + 26};
}

// Exact on all four channels, so a single pixel of map, figure or shadow, or one that is not
// opaque, fails it.
bool onlySky(const rgbaImage& img) {
  for (int i = 0; i < img.height(); ++i)
    for (int j = 0; j < img.width(); ++j) {
      const uint8_t* p = img.at(j, i);
      const auto s = sky(i, img.height());
      if (p[0] != s[0] || p[1] != s[1] || p[2] != s[2] || p[3] != 255) return false;
    }
  return true;
}

pov::Scene sceneOf(const awmh::mesh& m) {
  const std::string b = m.bytes();
  auto r = pov::parseMesh(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  // EXPECT, since ASSERT returns without a value and cannot be used in a function that returns a
  // Scene.
  EXPECT_TRUE(r) << r.error().what();
  return std::move(*r);
}

}  // namespace

TEST(Mesh, ChecksEveryField) {
  const std::string size = "неверный размер карты AWMH или превышен лимит 96 МиБ";
  const std::string one = oneTriangle().b;
  meshBytes twoVertices;
  // Index 1 is repeated to keep the indices in range, so only the vertex count is at fault.
  twoVertices.header(2, 1).vertex(0, 0, 0).vertex(1, 0, 0).tri(0, 1, 1);
  meshBytes noTriangles;
  noTriangles.header(3, 0).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0);
  // 16 + 12V + 12T of V = 0x40000003, T = 1 is 64 in 32 bits.
  meshBytes wraps;
  // 12 * 0x40000000 is 3 * 2^32 and vanishes in 32 bits, leaving 16 + 36 + 12. Only wider
  // arithmetic notices that the file is too small.
  wraps.header(0x40000003, 1);
  wraps.b.resize(64, '\0');
  // The value goes into one vertex of an otherwise good triangle, so only the coordinate check can
  // refuse it.
  auto withVertex = [](float x) {
    meshBytes m;
    m.header(3, 1).vertex(0, 0, 0).vertex(x, 0, 0).vertex(0, 100, 0).tri(0, 1, 2);
    return m.b;
  };
  meshBytes badIndex;
  // With three vertices the valid indices are 0 to 2, so 3 is the first one outside.
  badIndex.header(3, 1).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).tri(0, 1, 3);
  meshBytes collinear;
  // Three points on a line span no area, and no other triangle is left to show.
  collinear.header(3, 1).vertex(0, 0, 0).vertex(1, 1, 1).vertex(2, 2, 2).tri(0, 1, 2);
  struct meshCase {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // The size cases expect the size message even where the counts are wrong. A coordinate of
  // exactly 1048576 is still allowed, and a float holds 1048577 exactly, so the next case really
  // is over the limit.
  const meshCase cases[] = {
      {"one triangle", one, ""},
      {"two vertices", twoVertices.b, size},
      {"no triangles", noTriangles.b, size},
      {"a byte more", one + "x", size},
      {"cut short", one.substr(0, one.size() - 1), size},
      {"32-bit wrap", wraps.b, size},
      {"magic", "AWMX" + one.substr(4), "ожидается карта Awpy в формате AWMH v1"},
      {"version", one.substr(0, 4) + std::string("\x02\0\0\0", 4) + one.substr(8),
       "ожидается карта Awpy в формате AWMH v1"},
      {"coordinate at the limit", withVertex(1048576), ""},
      {"coordinate beyond", withVertex(1048577), "недопустимые координаты вершины AWMH"},
      {"coordinate NaN", withVertex(std::nanf("")), "недопустимые координаты вершины AWMH"},
      {"coordinate infinite", withVertex(-INFINITY), "недопустимые координаты вершины AWMH"},
      {"index", badIndex.b, "недопустимый индекс вершины AWMH"},
      {"only a line", collinear.b, "в карте AWMH нет пригодных для отображения треугольников"},
  };
  for (const meshCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadText(c.bytes), c.want);
  }
  // A degenerate triangle beside a good one is dropped.
  meshBytes mixed;
  mixed.header(4, 2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).vertex(2, 0, 0);
  // The first triangle runs along the x axis and has no area.
  mixed.tri(0, 1, 3).tri(0, 1, 2);
  auto r = pov::parseMesh(reinterpret_cast<const uint8_t*>(mixed.b.data()), mixed.b.size());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->faces.size(), 1u);
  // Vertex 2 belongs only to the second triangle, so this shows which of the two was kept.
  EXPECT_EQ(r->faces[0].c, 2u);
  // Vertex 3 is used only by the dropped triangle but still counts, so the indices of the
  // remaining faces stay valid.
  EXPECT_EQ(r->view.size(), 4u);
}

TEST(Mesh, LoadsOnlyRegularFilesOfTheRightSize) {
  const fs::path dir = tempDir();
  const std::string one = oneTriangle().b;
  std::ofstream(dir / "one.mesh", std::ios::binary) << one;
  auto r = pov::Load((dir / "one.mesh").string());
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->points.size(), 3u);

  // Ten bytes do not even fill the 16-byte header.
  std::ofstream(dir / "short.mesh", std::ios::binary) << one.substr(0, 10);
  r = pov::Load((dir / "short.mesh").string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().what().find("unexpected end of file"), std::string::npos);

  EXPECT_FALSE(pov::Load((dir / "missing.mesh").string()));

  // Just over 96 MiB with matching counts (a sparse file): refused before
  // anything is read.
  {
    // 24 * 4194304 is exactly 96 MiB; the header and one extra vertex add 28 bytes. The size
    // agrees with the counts below, so only the limit can refuse the file.
    const uint64_t size = 16 + 12 * 4194304ull + 12 * 4194304ull + 12;
    ASSERT_GT(size, pov::maxMeshBytes);
    meshBytes h;
    h.header(4194305, 4194304);
    std::ofstream(dir / "big.mesh", std::ios::binary) << h.b;
    // Grows the file without writing data, which keeps the test fast and needs hardly any disk
    // space.
    fs::resize_file(dir / "big.mesh", size);
    r = pov::Load((dir / "big.mesh").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "неверный размер карты AWMH или превышен лимит 96 МиБ");
  }
#ifndef _WIN32
  // Never waits for a writer, never reads a folder or a device.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& p : {(dir / "fifo").string(), dir.string(), std::string("/dev/zero")}) {
    r = pov::Load(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().what(), p + ": не обычный файл");
  }
#endif
  fs::remove_all(dir);
}

TEST(Mesh, FaceTones) {
  struct toneCase {
    pov::vec n;
    pov::tone want;
  };
  // Each normal fixes both the shade and the kind. Up and down give the same tone, so a ceiling
  // counts as a floor, while opposite walls differ.
  const toneCase cases[] = {
      {{1, 0, 0}, {42, 59, 76, pov::kindWall}},   // a = 0.86
      {{0, 0, -1}, {39, 56, 72, pov::kindFloor}},  // a ceiling, a = 0.78
      {{0, 0, 1}, {39, 56, 72, pov::kindFloor}},
      {{0, -1, 0}, {40, 57, 74, pov::kindWall}},  // a = 0.82
      {{-1, 0, 0}, {16, 27, 40, pov::kindWall}},  // a = 0.14
  };
  for (const toneCase& c : cases) {
    const pov::tone t = pov::surface(c.n);
    EXPECT_EQ((std::array<int, 4>{t.red, t.green, t.blue, t.kind}),
              (std::array<int, 4>{c.want.red, c.want.green, c.want.blue, c.want.kind}))
        << c.n.x << " " << c.n.y << " " << c.n.z;
  }
  // In these cases the result is the distance to the nearest multiple of 96: -100 is 4 away from
  // -96, and 144 is 48 away from both neighbours.
  EXPECT_EQ(pov::grid(96), 0);
  EXPECT_EQ(pov::grid(-100), 4);
  EXPECT_EQ(pov::grid(144), 48);  // halves round away from zero
  EXPECT_EQ(pov::grid(-144), 48);
}

TEST(Draw, EmptyViewsShowOnlyTheSky) {
  pov::Scene s = sceneOf(awmh::arenaMesh());
  rgbaImage img(320, 180);
  pov::Player away{.X = 5000, .Y = 0, .Z = 0, .Eye = 64, .Yaw = 0};  // the arena behind it
  s.Draw(img, {}, away, 0);
  EXPECT_TRUE(onlySky(img));
  // A camera with a value that is not a number, or beyond any map.
  for (double bad : {std::nan(""), double(INFINITY)}) {
    pov::Player cam{.X = 0, .Y = 0, .Z = -160, .Eye = -96, .Yaw = bad};
    // The image already shows the sky from the draw before. Filling it with another value proves
    // that Draw writes every pixel even for a camera it cannot use.
    std::fill(img.data(), img.data() + img.size(), uint8_t(7));
    s.Draw(img, {}, cam, 0);
    EXPECT_TRUE(onlySky(img));
  }
  pov::Player far{.X = 1e300, .Y = -1e300, .Z = 0, .Eye = 1e300, .Yaw = 10, .Pitch = 1e9};
  // Nothing is checked afterwards; the draw only has to return with such extreme values.
  s.Draw(img, {far}, far, 1e300);
  // A figure that is not a number is left out of the frame.
  pov::Player cam{.X = 0, .Y = 0, .Z = -160, .Eye = -96, .Yaw = 30};
  pov::Player good{.X = 200, .Y = 100, .Z = -160, .Eye = -96, .Yaw = 180};
  pov::Player nan = good;
  nan.Y = std::nan("");
  s.Draw(img, {good}, cam, 0);
  // A copy, because the next draw overwrites the image.
  const std::string alone(img.bytes());
  s.Draw(img, {good, nan}, cam, 0);
  EXPECT_EQ(img.bytes(), alone);
}

// A floor 64 units below the eye that reaches behind the camera: the part
// before the near plane is cut off and the rest keeps the floor's exact
// inverse depth at every pixel.
TEST(Draw, TrianglesCutAtTheNearPlane) {
  pov::raster r;
  const pov::Player cam{.X = 0, .Y = 0, .Z = 0, .Eye = 64, .Yaw = 0, .Pitch = 20};
  r.begin(320, 180, cam);
  const pov::tone t{10, 20, 30, pov::kindFloor};
  // Ahead left, ahead right, behind the camera.
  const pov::vertex a = r.transform({3000, 2000, 0}), b = r.transform({3000, -2000, 0}),
                    c = r.transform({-200, 0, 0});
  // These two checks make sure that the triangle really crosses the near plane; otherwise the test
  // would pass without any cutting.
  ASSERT_TRUE(c.out & pov::outNear);
  ASSERT_FALSE(a.out & pov::outNear);
  r.triangle(a, b, c, t);
  int drawn = 0;
  for (int i = 0; i < r.h; ++i)
    for (int j = 0; j < r.w; ++j) {
      const float q = r.depth[size_t(i) * size_t(r.w) + size_t(j)];
      // Pixel to view plane, measured from the image centre, which lies between pixels: column 0
      // is 159.5 pixels left of it.
      const double u = (j - (r.w - 1) / 2.0) / r.focus, v = (i - (r.h - 1) / 2.0) / r.focus;
      // The ray advances by 1 along the forward axis, so multiplying it by the depth gives the
      // offset from the eye to the point seen.
      const pov::vec ray{r.forward.x + r.right.x * u + r.down.x * v,
                         r.forward.y + r.right.y * u + r.down.y * v,
                         r.forward.z + r.right.z * u + r.down.z * v};
      // Pixels the floor does not cover keep the cleared value 0, which would also be a division
      // by zero below.
      if (q == 0) continue;
      ++drawn;
      // The floor point seen through the pixel lies on the plane z = 0.
      const double z = 1 / double(q);
      // The eye is 64 above the floor, so the point's height must come out as 0. The tolerance
      // grows with distance, because the rounding error of the stored float is relative.
      EXPECT_NEAR(64 + z * ray.z, 0, 1e-4 * z + 1e-3) << i << " " << j;
      EXPECT_GE(z, pov::nearPlane - 1e-6);
    }
  // The bottom rows right below the eye are floor up close.
  EXPECT_NE(r.depth[size_t(r.h - 1) * size_t(r.w) + size_t(r.w / 2)], 0.0f);
  // Uncovered pixels are skipped above, so without a minimum an empty picture would pass.
  EXPECT_GT(drawn, r.w * r.h / 3);

  // All three corners left of the view: nothing is drawn.
  r.begin(320, 180, cam);
  r.triangle(r.transform({1000, 5000, 0}), r.transform({1200, 6000, 0}),
             r.transform({900, 7000, 50}), t);
  // Also shows that begin() cleared the depths of the first triangle.
  for (float q : r.depth) ASSERT_EQ(q, 0.0f);
}

TEST(Draw, ShadowsLieOnlyOnFloorsNearTheFigure) {
  pov::Scene s = sceneOf(awmh::arenaMesh());
  rgbaImage img(640, 360);
  // A figure against the side of the crate at (-300, 300), whose shadow
  // reaches under the crate's wall, and one in the air before the far wall.
  const pov::Player cam{.X = -500, .Y = 150, .Z = -160, .Eye = -96, .Yaw = 28.4, .Pitch = 10};
  const pov::Player fig{.X = -300, .Y = 258, .Z = -160, .Eye = -96, .Yaw = 90};
  const pov::Player floating{.X = 0, .Y = 300, .Z = -20, .Eye = 44, .Yaw = 0};
  s.Draw(img, {}, cam, 0);
  // Copies, since the second draw writes into the same buffers.
  const std::vector<pov::tone> bare = s.r.colors;
  const std::vector<float> bareDepth = s.r.depth;
  s.Draw(img, {fig, floating}, cam, 0);
  int shadow = 0, figure = 0;
  for (size_t p = 0; p < bare.size(); ++p) {
    if (s.r.colors[p].kind == pov::kindMark) {
      ++shadow;
      // A shadow pixel must have been floor in the picture without figures, so shadows never lie
      // on the crate or on walls.
      ASSERT_EQ(bare[p].kind, pov::kindFloor) << p;
      ASSERT_EQ(s.r.depth[p], bareDepth[p]) << "a mark leaves the depth alone";
    }
    if (s.r.colors[p].kind == pov::kindFigure) ++figure;
  }
  // The checks in the loop hold trivially when nothing is drawn, so a minimum of shadow and figure
  // pixels is required.
  EXPECT_GT(shadow, 20);
  EXPECT_GT(figure, 200);
  orvane::testing::savePicture("pov-arena-figure", img);
}

TEST(Draw, BuffersAreKeptWhileTheSizeStays) {
  pov::Scene s = sceneOf(awmh::roomMesh());
  rgbaImage img(1280, 720);
  const pov::Player cam{.X = -420, .Y = -300, .Z = 0, .Eye = 64, .Yaw = 35, .Pitch = 8};
  s.Draw(img, {}, cam, 0);
  const float* depth = s.r.depth.data();
  s.Draw(img, {}, cam, 0.5);
  // The same address after a second draw of the same size means that the buffer was not allocated
  // again.
  EXPECT_EQ(s.r.depth.data(), depth);
  EXPECT_FALSE(onlySky(img));
  orvane::testing::savePicture("room", img);
  rgbaImage small(64, 36);
  s.Draw(small, {}, cam, 0);
  // A smaller image reduces the buffer's size to match, 2304 entries, so no stale depths remain at
  // its end.
  EXPECT_EQ(s.r.depth.size(), 64u * 36u);
}

// OBJ files through awmh: polygons as fans, "i/j/k" and negative indices,
// the y-up turn, and the line of a fault.
TEST(Mesh, FromOBJ) {
  const std::string obj =
      "# a quad and a triangle\n"
      "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\r\n"
      "vt 0 0\nvn 0 0 1\n"
      "f 1/1/1 2/1/1 3//1 4\n"
      "v 0 0 5\n"
      "f -1 1 2\n";
  const awmh::mesh m = awmh::fromOBJ(obj, false);
  ASSERT_EQ(m.triangles(), 3u);
  // The quad becomes a fan around its first corner, 0 1 2 and 0 2 3. In the last face -1 means the
  // newest vertex so far, index 4.
  EXPECT_EQ(m.indices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 0, 1}));
  pov::Scene s = sceneOf(m);
  EXPECT_EQ(s.faces.size(), 3u);
  EXPECT_EQ(s.faces[0].color.kind, pov::kindFloor);

  const awmh::mesh up = awmh::fromOBJ("v 1 2 3\nv 0 0 0\nv 1 0 0\nf 1 2 3\n", true);
  EXPECT_EQ(up.points()[0].x, 1);
  // With y up, (x, y, z) becomes (x, -z, y), so (1, 2, 3) turns into (1, -3, 2).
  EXPECT_EQ(up.points()[0].y, -3);
  EXPECT_EQ(up.points()[0].z, 2);

  struct badCase {
    std::string text, want;
  };
  // Faults name the line, counted from 1. Vertex indices count from 1 as well, so 4 is missing
  // among three vertices and 0 is not an index at all.
  const badCase cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "line 4: no vertex 4"},
      {"v 0 0\n", "line 1: a vertex needs three coordinates"},
      {"v 0 0 x\n", "line 1: not a number: x"},
      {"v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs three corners"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "line 4: not a vertex index: 0"},
      {"# nothing\n", "no triangles in the file"},
  };
  for (const badCase& c : cases) {
    try {
      awmh::fromOBJ(c.text, false);
      // Reached only when no exception came, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const awmh::objError& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}
