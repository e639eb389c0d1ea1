// AWMH v1 map meshes for the first-person renderer: the meshes the tests and
// benchmarks draw, and conversion from Wavefront OBJ files.
//
// The format (little-endian, map units): "AWMH", version 1, vertex count V,
// triangle count T (uint32 each), V vertices of three float32, T triangles
// of three uint32 indices. The renderer refuses files over 96 MiB and
// coordinates beyond +-1,048,576.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace awmh {

struct point {
  float x = 0, y = 0, z = 0;
};

class mesh {
 public:
  uint32_t vertex(float x, float y, float z);
  void triangle(uint32_t a, uint32_t b, uint32_t c);
  // A quad a-b-c-d (in order round its edge) as two triangles.
  void quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  // A box from (x0, y0, z0) to (x1, y1, z1), faces wound outwards, without
  // its bottom.
  void box(float x0, float y0, float z0, float x1, float y1, float z1);
  // The inside of a room: floor, four walls and (when `ceiling`) a ceiling,
  // faces wound towards the inside.
  void room(float x0, float y0, float z0, float x1, float y1, float z1, bool ceiling);

  const std::vector<point>& points() const { return points_; }
  const std::vector<uint32_t>& indices() const { return indices_; }
  size_t triangles() const { return indices_.size() / 3; }
  // The file's bytes.
  std::string bytes() const;

 private:
  std::vector<point> points_;
  std::vector<uint32_t> indices_;
};

// A closed room of 1,024 x 768 x 256 units around the origin, floor at
// z = 0, with a pillar and a crate.
mesh roomMesh();
// An open yard around where the demo writer's players walk (within +-650
// units, feet about z = -160): floor at z = -160, walls at +-900, crates.
mesh arenaMesh();
// The yard on a floor of fine tiles with walls of fine panels and many
// small crates, at least
// `triangles` triangles.
mesh bigMesh(size_t triangles);

struct objError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The mesh of a Wavefront OBJ text: its "v" vertices and "f" faces (fans
// for polygons; "i/j/k" forms and negative indices understood). With
// `yUp` the file's y axis is up and becomes the map's z. Throws objError
// with the line number.
mesh fromOBJ(const std::string& text, bool yUp);

}  // namespace awmh
