// The overlay host outside Windows: the game renders with Direct3D 11 only
// on Windows, so there is no swap chain to hook here. The frame, the input
// rules and the panels (host.cpp) still build and run, headless in the tests.
#include "core/later.h"

namespace vexo {

void InstallOverlayHooks() {}
void RemoveOverlayHooks() {}

}  // namespace vexo
