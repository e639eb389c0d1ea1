// First-person views from a map mesh, drawn on the processor.
//
// [SECTION] Map meshes
// [SECTION] Figures and the camera
// [SECTION] Inside the renderer
// [SECTION] Drawing
//
// `Load` reads a map mesh in the AWMH v1 format; `Draw` of `Scene` draws what
// a player saw from its eye: flat-shaded surfaces with grid lines on floors,
// outlines at depth edges, distance fog and a sky gradient, and simple
// procedural figures for the other players. A Scene is owned by its caller,
// reuses its buffers from frame to frame and is not safe for concurrent use.
//
// The AWMH v1 file (little-endian, map units):
//   0   4        "AWMH"
//   4   4        version, uint32, 1
//   8   4        vertex count V, uint32, > 2
//   12  4        triangle count T, uint32, > 0
//   16  12 V     vertices: x, y, z as float32
//   ..  12 T     triangles: three uint32 vertex indices
// The size is exactly 16 + 12 V + 12 T bytes and at most 96 MiB; every
// coordinate lies within +-1,048,576.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/base/image.h"

namespace orvane::pov {

// The largest mesh file.
constexpr uint64_t maxMeshBytes = 96u << 20;
// The largest absolute value of a vertex coordinate (2 to the 20th).
constexpr double maxCoordinate = 1048576;

//-----------------------------------------------------------------------------
// [SECTION] Map meshes
//-----------------------------------------------------------------------------

struct vec {
  double x = 0, y = 0, z = 0;
  vec sub(const vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
  double dot(const vec& o) const { return x * o.x + y * o.y + z * o.z; }
};

// How `paint` finishes a pixel.
enum toneKind : uint8_t {
  kindWall = 0,    // a steep surface
  kindFloor = 1,   // floor or ceiling: |normal z| > 0.7
  kindFigure = 2,  // a figure, in its own colour
  kindMark = 3,    // a ground mark, only over floor pixels at about its depth
};

struct tone {
  uint8_t red = 0, green = 0, blue = 0, kind = kindWall;
};

struct face {
  uint32_t a = 0, b = 0, c = 0;
  tone color;  // fixed when the mesh is loaded
};

// A point in camera space: x and y already times the focal length, z the
// depth; `out` the outcode bits of `transform`.
struct vertex : vec {
  uint8_t out = 0;
};

// Outcode bits.
enum : uint8_t {
  outNear = 1,  // depth below 2
  outLeft = 2,
  outRight = 4,
  outTop = 8,
  outBottom = 16,
};
constexpr double nearPlane = 2;

//-----------------------------------------------------------------------------
// [SECTION] Figures and the camera
//-----------------------------------------------------------------------------

// One figure, or the camera. Angles in degrees; positive pitch looks down.
struct Player {
  double X = 0, Y = 0, Z = 0;  // the feet
  double Eye = 0;              // absolute eye height
  double Yaw = 0, Pitch = 0;
  double Phase = 0;   // radians: where in its walking cycle
  double Motion = 0;  // 0 standing to 1 running
  bool CT = false;
};

//-----------------------------------------------------------------------------
// [SECTION] Inside the renderer
//-----------------------------------------------------------------------------

// The frame's camera and buffers.
struct raster {
  int w = 0, h = 0;
  double focus = 0;
  vec eye, right, down, forward;
  std::vector<float> depth;  // inverse depth of the nearest surface; 0: nothing
  std::vector<tone> colors;

  // Sets the camera axes and the image size (buffers cleared, or made anew
  // when the size changed).
  void begin(int width, int height, const Player& camera);
  vertex transform(const vec& p) const;
  // Clips one triangle at the near plane and fills what is left.
  void triangle(const vertex& a, const vertex& b, const vertex& c, tone t);
  // Rasterises a triangle whose vertices all lie at depth 2 or more.
  void fill(tone t, const vertex& a, const vertex& b, const vertex& c);
  // Shades the buffers into the image (alpha 255 everywhere).
  void paint(rgbaImage& img) const;
  // One figure (624 triangles) at frame time `time` seconds.
  void person(const Player& p, double time);
  // Camera space to the screen: x, y in pixels and z = 1 / depth.
  vec project(const vertex& v) const;
};

// A face's tone from its unit normal.
tone surface(const vec& n);
// Distance of c to the nearest multiple of 96.
double grid(double c);
// The unit normal of a triangle; the zero vector when it has no area.
vec normal(const vec& a, const vec& b, const vec& c);
// Where the edge p-q crosses the near plane.
vertex intersect(const vertex& p, const vertex& q);

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

class Scene {
 public:
  // Draws one frame into the whole image: the map from the camera's eye,
  // then every figure, then the finishing pass. The time (seconds) drives the
  // figures' breathing; the camera's Phase, Motion and CT are not used. A
  // camera with a value that is not a finite number sees only the sky; such
  // a figure is left out.
  void Draw(rgbaImage& img, const std::vector<Player>& figures, const Player& camera,
            double time);

  std::vector<vec> points;
  std::vector<face> faces;
  std::vector<vertex> view;  // one per point, rewritten every frame
  raster r;
};

// Reads and checks a mesh file. Errors:
//   "ожидается карта Awpy в формате AWMH v1"                  magic or version
//   "неверный размер карты AWMH или превышен лимит 96 МиБ"    counts or size
//   "недопустимые координаты вершины AWMH"                    beyond +-2^20 or NaN
//   "недопустимый индекс вершины AWMH"                        an index >= V
//   "в карте AWMH нет пригодных для отображения треугольников" all degenerate
// A folder, a FIFO or a device is refused at once; open and read failures
// keep the system's text.
result<Scene> Load(const std::string& path);
// The same checks on a mesh already in memory.
result<Scene> parseMesh(const uint8_t* bytes, uint64_t size);

}  // namespace orvane::pov
