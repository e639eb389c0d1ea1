// The players of the demo being played, read from the game's client-side
// entities: the client entity system found inside the game's resource
// service, and 16 fields of the entity classes whose byte offsets the game's
// schema system gives by class and field name at run time.
//
// Everything runs on the game thread; the caches below are kept for the life
// of the process (a later demo is read through what the first one found).
// Every pointer read out of the game is checked before it is followed
// (core/game_memory.h); a hostile or unexpected layout gives false, null or
// empty results and at most one log line of each kind per process.
#pragma once

#include <cstdint>

namespace vexo {

// ---- Records ------------------------------------------------------------------
// One player controller of the entity system.
struct PlayerControllerInfo {
  int32_t entityIndex = 0;  // 1 to 64
  uint64_t steamId = 0;     // 0 for bots and when unknown
  char name[128] = {};      // UTF-8, at most 127 bytes
  int32_t team = -1;        // 2 terrorists, 3 counter-terrorists, -1 unknown
  bool isLocal = false;
  bool isHltv = false;
  bool alive = true;
};

// The player the local observer is spectating.
struct SpectatedPlayer {
  uint64_t steamId = 0;
  int32_t entityIndex = -1;  // of the player's controller
  char name[128] = {};
};

// The 16 fields, in this order (the first four without a "no" are needed
// for anything to work; the others only add detail).
enum class SchemaRow : int {
  kIsLocalPlayerController,
  kIsHltv,
  kPawn,
  kPlayerPawn,
  kObserverPawn,
  kSteamId,
  kObserverServices,
  kObserverTarget,
  kObserverMode,
  kPlayerName,
  kSanitizedPlayerName,
  kPlayerNameDirty,
  kTeamNum,
  kPawnIsAlive,
  kGameSceneNode,
  kAbsOrigin,
};
inline constexpr int kSchemaRowCount = 16;

struct SchemaField {
  const char* className;
  const char* fieldName;
  bool optional;
  int32_t offset = -1;  // in an instance of the class; -1 until resolved
  int32_t size = 0;     // bytes, for fixed arrays only
  bool typeKnown = false;
  char typeName[64] = {};  // copied when the field was resolved
};
const SchemaField& SchemaFieldOf(SchemaRow row);

// ---- The entity system ------------------------------------------------------------
// The client entity system with its chunk 0, validated this call.
struct EntitySystem {
  uintptr_t address = 0;
  uintptr_t chunk0 = 0;
  int identitySize = 0;
};

// One entity reached by index: its identity and the words read from it.
struct EntityRef {
  uintptr_t identity = 0;
  uintptr_t instance = 0;  // plausible
  uintptr_t name = 0;      // designer name, may be null
  uint32_t handle = 0;
};

// Finds (once) and validates the entity system; false when there is none.
bool GetEntitySystem(EntitySystem* out);
// Whether `candidate` is the entity system; the first acceptance fixes the
// identity size (112 or 120). `chunk0` receives its chunk 0.
bool IsEntitySystem(uintptr_t candidate, uintptr_t* chunk0);
// True once every required field has an offset; looked up again on each
// call until then.
bool ResolveSchemaFields();

bool EntityAt(const EntitySystem& system, int entityIndex, EntityRef* out);
bool IsPlayerController(const EntityRef& entity, int entityIndex);
bool FindLocalPlayerController(const EntitySystem& system, EntityRef* out);
bool FindControllerOfHandle(const EntitySystem& system, uint32_t handle, EntityRef* out);
// The observer services of the controller's pawn (0 when none).
uintptr_t FindObserverServices(const EntitySystem& system, const EntityRef& controller);
// The player controller at `entityIndex`, with `steamId` unless that is 0.
bool GetPlayerController(const EntitySystem& system, int entityIndex, uint64_t steamId,
                         EntityRef* out);

// ---- What the other parts use ------------------------------------------------------
bool FindSpectatedPlayer(SpectatedPlayer* out);
// The origin of the pawn of that player (a finite position), or false.
bool GetPlayerOrigin(int entityIndex, uint64_t steamId, float* x, float* y, float* z);
// Every player controller of indices 1 to 64, ascending: the number of
// records filled into `out` (64 entries). HLTV controllers and bots too.
int ListPlayers(PlayerControllerInfo* out);
// The state of all the above, into the log (vexo_info).
void PrintEntityDiagnostics();

}  // namespace vexo
