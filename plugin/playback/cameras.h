// The named cameras of a demo's cameras file.
#pragma once

#include <cstdint>

namespace vexo {

struct DemoCamera {
  char name[64] = {};  // UTF-8, at most 63 bytes
  float x = 0, y = 0, z = 0, pitch = 0, yaw = 0;
  uint32_t color = 0;  // 0xFFBBGGRR, 0 when the file gives no usable colour
};
inline constexpr int kMaxCameras = 64;

}  // namespace vexo
