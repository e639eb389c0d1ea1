// The game's client library of the fake game: Source2Client002 with
// FrameStageNotify, which counts the stages it is called for.
#include <cstring>

#include "common/cs2_game.h"
#include "fakehost.h"

namespace {

struct FakeClient {
  void** vtable;
};

void FrameStageNotify(void*, int stage) { fakehost_count_stage(stage); }

}  // namespace

FAKEHOST_API void* CreateInterface(const char* name, int* returnCode) {
  static FakeClient* client = [] {
    auto* c = new FakeClient;
    c->vtable = fakehost_new_table(cs2::kClientInterface);
    FakeHostSetSlot(c->vtable, cs2::client::kFrameStageNotify, &FrameStageNotify);
    fakehost_seal_table(c->vtable);
    c->vtable = fakehost_maybe_lock_table(cs2::kClientInterface, c->vtable);
    fakehost_name_object(c, cs2::kClientInterface);
    return c;
  }();
  const bool ok = name && std::strcmp(name, cs2::kClientInterface) == 0;
  if (returnCode) *returnCode = ok ? cs2::kInterfaceOk : cs2::kInterfaceFailed;
  fakehost_log("client CreateInterface %s -> %s", name ? name : "(null)", ok ? "object" : "null");
  return ok ? client : nullptr;
}
