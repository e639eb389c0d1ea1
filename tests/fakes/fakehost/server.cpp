// The game's own server library of the fake game (csgo/bin/.../libserver.so
// of the fixture game folder): the interfaces the game asks the server
// library for, Source2ServerConfig001 with Connect and Shutdown.
#include <cstring>

#include "common/cs2_game.h"
#include "fakehost.h"

namespace {

// The table pointer comes first, as in a C++ object with virtual methods, so callers find the
// slots through the object's address.
struct FakeObject {
  void** vtable;
};

bool Connect(void*, cs2::CreateInterfaceFn factory) {
  fakehost_log("game Connect factory=%s", factory ? "set" : "null");
  return true;
}

void Shutdown(void*) { fakehost_log("game Shutdown"); }

FakeObject* MakeObject(const char* name, bool serverConfig) {
  auto* o = new FakeObject;
  // Every slot starts as a trap that logs its number and ends the process; only the slots set
  // below can be called.
  o->vtable = fakehost_new_table(name);
  if (serverConfig) {
    FakeHostSetSlot(o->vtable, cs2::server_config::kConnect, &Connect);
    FakeHostSetSlot(o->vtable, cs2::server_config::kShutdown, &Shutdown);
  }
  // Slots must be filled before this makes the table read-only. The next step may return a locked
  // copy, which the object must then use.
  fakehost_seal_table(o->vtable);
  o->vtable = fakehost_maybe_lock_table(name, o->vtable);
  fakehost_name_object(o, name);
  return o;
}

const char* const kOtherInterfaces[] = {"Source2Server001", "Source2GameClients001",
                                        "Source2GameEntities001", "Source2GameDirector001"};

}  // namespace

FAKEHOST_API void* CreateInterface(const char* name, int* returnCode) {
  // Built on the first call, whatever the name, and kept, so repeated requests get the same
  // pointer.
  static FakeObject* config = MakeObject(cs2::kServerConfigInterface, true);
  static FakeObject* others[4] = {};
  void* result = nullptr;
  if (name && std::strcmp(name, cs2::kServerConfigInterface) == 0) result = config;
  // Skipped for a null name or a config match. "Source2GameClients001" fills others[1] once; later
  // requests reuse it.
  for (int i = 0; i < 4 && name && !result; ++i) {
    if (std::strcmp(name, kOtherInterfaces[i]) == 0) {
      if (!others[i]) others[i] = MakeObject(kOtherInterfaces[i], false);
      result = others[i];
    }
  }
  if (returnCode) *returnCode = result ? cs2::kInterfaceOk : cs2::kInterfaceFailed;
  fakehost_log("server CreateInterface %s -> %p", name ? name : "(null)", result);
  return result;
}
