// The named cameras of a demo's cameras file (<demo>.cameras.json): fixed
// positions on the map that the view can be moved to with spec_goto.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vexo {

struct DemoCamera {
  char name[64] = {};  // UTF-8, at most 63 bytes
  float x = 0, y = 0, z = 0, pitch = 0, yaw = 0;
  uint32_t color = 0;  // 0xFFBBGGRR, 0 when the file gives no usable colour
};
inline constexpr int kMaxCameras = 64;

// The cameras of the current demo, the count and the camera view in use
// (-1 for none), all under camerasMutex. Each operation below holds the lock
// only for its own reads and writes, never while queueing commands.
extern std::mutex camerasMutex;
extern DemoCamera cameraList[kMaxCameras];
extern int cameraCount;
extern int currentCamera;

// (LoadCameras is declared with the core's calls in core/later.h.)
// Every camera of a parsed document, in order; raises the JSON library's
// errors.
std::vector<DemoCamera> ReadCameras(const Json& document);
// "#RRGGBB" as 0xFFBBGGRR; 0 for anything else.
uint32_t ParseCameraColor(std::string_view text);

// Moves the view to camera `index` (0-based): queues "cl_demo_freecam 0"
// and a spec_goto; false, with nothing queued, when there is no such camera.
bool GoToCamera(int index);
// The next (+1) or previous (-1) camera, wrapping around; from no camera the
// first or the last. False when there are none.
bool StepCamera(int direction);
// Back to the players: queues "spec_mode 1" and "cl_demo_freecam 1".
void LeaveCameras();
// A 1-based number, else the first name equal to `text` ignoring ASCII
// case, else the first that begins with it; -1 when none.
int FindCamera(std::string_view text);

}  // namespace vexo
