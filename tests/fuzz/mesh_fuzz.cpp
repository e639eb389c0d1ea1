// A map mesh from arbitrary bytes: the checks must refuse it cleanly or give
// a scene, which is then drawn into a small image from a camera taken from
// the input, so that any coordinate the checks let through reaches the
// clipping and the rasteriser. No crash, no sanitizer report.
#include <cstdint>
#include <cstring>

#include "app/internal/pov/pov.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto scene = orvane::pov::parseMesh(data, size);
  if (!scene) return 0;
  orvane::pov::Player cam;
  const orvane::pov::vec& p = scene->points.front();
  cam.X = p.x - 100;
  cam.Y = p.y;
  cam.Z = p.z;
  cam.Eye = p.z + 64;
  cam.Yaw = double(data[size - 1]) * 1.41;
  cam.Pitch = double(data[size - 2]) - 128;
  orvane::pov::Player fig = cam;
  fig.X += 150;
  fig.Phase = p.y;
  fig.Motion = 0.5;
  orvane::rgbaImage img(64, 36);
  scene->Draw(img, {fig}, cam, p.x);
  return 0;
}
