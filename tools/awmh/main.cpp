// awmh: writes the test meshes of the first-person renderer and converts
// OBJ files into AWMH v1 meshes.
//
//   awmh room OUT.mesh              a closed room with a pillar and a crate
//   awmh arena OUT.mesh             the yard where the demo writer's players walk
//   awmh big OUT.mesh [TRIANGLES]   the yard with at least TRIANGLES (200000)
//   awmh obj IN.obj OUT.mesh [--y-up]
//                                   an OBJ file's vertices and faces; with
//                                   --y-up the file's y axis becomes up (z)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "awmh.h"

namespace {

int usage() {
  std::cerr << "usage: awmh room|arena OUT.mesh | awmh big OUT.mesh [TRIANGLES] | "
               "awmh obj IN.obj OUT.mesh [--y-up]\n";
  return 2;
}

int save(const awmh::mesh& m, const std::string& out) {
  const std::string bytes = m.bytes();
  if (bytes.size() > (96u << 20)) {
    std::cerr << "awmh: " << bytes.size() << " bytes, more than the renderer's 96 MiB\n";
    return 1;
  }
  for (const awmh::point& p : m.points())
    if (!(std::abs(p.x) <= 1048576 && std::abs(p.y) <= 1048576 && std::abs(p.z) <= 1048576)) {
      std::cerr << "awmh: a coordinate beyond +-1048576\n";
      return 1;
    }
  std::ofstream f(out, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  f.close();
  if (!f) {
    std::cerr << "awmh: cannot write " << out << "\n";
    return 1;
  }
  std::cout << out << ": " << m.points().size() << " vertices, " << m.triangles()
            << " triangles\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  if (what == "room" && argc == 3) return save(awmh::roomMesh(), argv[2]);
  if (what == "arena" && argc == 3) return save(awmh::arenaMesh(), argv[2]);
  if (what == "big" && (argc == 3 || argc == 4)) {
    const long n = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 200000;
    if (n <= 0) return usage();
    return save(awmh::bigMesh(size_t(n)), argv[2]);
  }
  if (what == "obj" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "--y-up"))) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::cerr << "awmh: cannot read " << argv[2] << "\n";
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
      return save(awmh::fromOBJ(text.str(), argc == 5), argv[3]);
    } catch (const awmh::objError& e) {
      std::cerr << "awmh: " << argv[2] << ": " << e.what() << "\n";
      return 1;
    }
  }
  return usage();
}
