// rendersystemvulkan.dll: stands for the game's Vulkan renderer, which the
// overlay recognises by its loaded module alone (fakehost --vulkan-dll).
#include "fakehost.h"

FAKEHOST_API int fakehost_vulkan_renderer() { return 1; }
