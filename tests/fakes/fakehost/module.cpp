// One of the game's libraries that the plugin finds among the loaded modules
// (engine2, schemasystem, networksystem): its CreateInterface hands out the
// interface the fake world registered under the name it offers
// (FAKEHOST_MODULE_OFFERS), and nothing else.
#include <cstring>

#include "common/cs2_game.h"
#include "fakehost.h"

FAKEHOST_API void* CreateInterface(const char* name, int* returnCode) {
  void* result = nullptr;
  if (name && std::strcmp(name, FAKEHOST_MODULE_OFFERS) == 0) result = fakehost_interface(name);
  if (returnCode) *returnCode = result ? cs2::kInterfaceOk : cs2::kInterfaceFailed;
  return result;
}
