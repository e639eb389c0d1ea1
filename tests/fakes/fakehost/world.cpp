// The fake game's world (world.h).
//
// Index
//   [SECTION] Memory
//   [SECTION] Breaks
//   [SECTION] The schema
//   [SECTION] The entity system
//   [SECTION] String tables
//   [SECTION] Network messages
//   [SECTION] Building the world
//   [SECTION] Content
//   [SECTION] The network thread
#include "world.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/cs2_game.h"
#include "fake_wire.pb.h"
#include "fakehost.h"

namespace fakeworld {
namespace {

namespace es = cs2::entity_system;
namespace sl = cs2::schema_layout;
namespace sn = cs2::schema_names;

// ---------------------------------------------------------------------------
// [SECTION] Memory
// ---------------------------------------------------------------------------
constexpr size_t kPage = 4096;

uint8_t* MapPages(size_t pages) {
#ifdef _WIN32
  void* p = VirtualAlloc(nullptr, pages * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) {
#else
  void* p = mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
#endif
    fakehost_log("world: cannot map memory");
    fakehost_exit(2);
  }
  return static_cast<uint8_t*>(p);
}

enum class Access { kReadWrite, kReadOnly, kNone, kGuard };

void Protect(void* p, size_t bytes, Access access) {
#ifdef _WIN32
  DWORD value = access == Access::kReadWrite  ? PAGE_READWRITE
                : access == Access::kReadOnly ? PAGE_READONLY
                : access == Access::kGuard    ? PAGE_READWRITE | PAGE_GUARD
                                              : PAGE_NOACCESS;
  DWORD old = 0;
  VirtualProtect(p, bytes, value, &old);
#else
  const int value = access == Access::kReadWrite ? PROT_READ | PROT_WRITE
                    : access == Access::kReadOnly ? PROT_READ
                                                  : PROT_NONE;
  mprotect(p, bytes, value);
#endif
}

// An address in a page that cannot be read: plausible as a pointer, but
// nothing is there.
uintptr_t NoAccessAddress(Access access) {
  uint8_t* page = MapPages(1);
  Protect(page, kPage, access);
  return reinterpret_cast<uintptr_t>(page) + 64;
}

// A bump allocator over mapped pages. Objects never share a page with the
// next allocation run unless asked.
class Arena {
 public:
  void* Alloc(size_t size, size_t align = 8, size_t misalign = 0) {
    uintptr_t at = (cursor_ + align - 1) / align * align + misalign;
    if (!cursor_ || at + size > end_) {
      const size_t pages = (size + misalign + align) / kPage + 1;
      const uintptr_t base = reinterpret_cast<uintptr_t>(MapPages(pages < 16 ? 16 : pages));
      cursor_ = base;
      end_ = base + (pages < 16 ? 16 : pages) * kPage;
      at = (cursor_ + align - 1) / align * align + misalign;
    }
    cursor_ = at + size;
    return reinterpret_cast<void*>(at);
  }
  // Pages of their own (for objects whose protection changes).
  uint8_t* Pages(size_t bytes) { return MapPages((bytes + kPage - 1) / kPage); }
  // A C string at an odd address.
  const char* String(const std::string& text, size_t misalign = 1) {
    char* p = static_cast<char*>(Alloc(text.size() + 1, 8, misalign));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
  }

 private:
  uintptr_t cursor_ = 0, end_ = 0;
};

Arena arena;

template <typename T>
void Put(void* base, int64_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}
template <typename T>
T Get(const void* base, int64_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
  return value;
}

// ---------------------------------------------------------------------------
// [SECTION] Breaks
// ---------------------------------------------------------------------------
Layout layout;
uintptr_t unmappedAddress = 0, guardedAddress = 0;

bool Broken(const std::string& name) { return layout.breaks.count(name) != 0; }

// The pointer steps the layout breaks, and how (read without allocating:
// the game's calls that spoil their answers run inside measured frames).
enum class Mode { kNull, kMisaligned, kUnmapped, kGuard };
std::map<std::string, Mode, std::less<>> spoiledSteps;

void NoteSpoiledSteps() {
  const std::pair<const char*, Mode> modes[] = {{":null", Mode::kNull},
                                                {":misaligned", Mode::kMisaligned},
                                                {":unmapped", Mode::kUnmapped},
                                                {":guard", Mode::kGuard}};
  for (const std::string& b : layout.breaks) {
    for (const auto& [suffix, mode] : modes) {
      const size_t at = b.size() - std::min(b.size(), std::strlen(suffix));
      if (b.compare(at, std::string::npos, suffix) == 0) spoiledSteps[b.substr(0, at)] = mode;
    }
  }
}

// The value a break puts at pointer step `step` in place of `p`.
uintptr_t Spoil(const char* step, uintptr_t p) {
  const auto found = spoiledSteps.find(std::string_view(step));
  if (found == spoiledSteps.end()) return p;
  switch (found->second) {
    case Mode::kNull: return 0;
    case Mode::kMisaligned: return p ? p + 4 : 0;
    case Mode::kUnmapped: return unmappedAddress;
    case Mode::kGuard: return guardedAddress;
  }
  return p;
}
template <typename T>
T* Spoil(const char* step, T* p) {
  return reinterpret_cast<T*>(Spoil(step, reinterpret_cast<uintptr_t>(p)));
}
// A name string for step `step`: a name pointer needs no alignment, so a
// misaligned one is only another odd address.
const char* NameFor(const char* step, const std::string& text) {
  const auto found = spoiledSteps.find(std::string_view(step));
  if (found != spoiledSteps.end() && found->second == Mode::kMisaligned)
    return arena.String(text, 3);
  return reinterpret_cast<const char*>(Spoil(step, reinterpret_cast<uintptr_t>(arena.String(text))));
}

long FewIdentitiesUntil() {
  for (const std::string& b : layout.breaks) {
    if (b.rfind("few-identities:", 0) == 0) return std::atol(b.c_str() + 15);
  }
  return -1;
}

// An object with a virtual table of traps and the given slots.
struct Object {
  void** vtable;
};
Object* NewObject(const char* name, std::initializer_list<std::pair<int, void*>> slots,
                  size_t size = sizeof(Object)) {
  auto* object = static_cast<Object*>(arena.Alloc(size < sizeof(Object) ? sizeof(Object) : size));
  object->vtable = fakehost_new_table(name);
  for (const auto& [slot, fn] : slots) object->vtable[slot] = fn;
  fakehost_seal_table(object->vtable);
  object->vtable = fakehost_maybe_lock_table(name, object->vtable);  // --lock-table
  fakehost_name_object(object, name);
  return object;
}

// ---------------------------------------------------------------------------
// [SECTION] The schema
// ---------------------------------------------------------------------------
// The fields of the fake's classes, with where they lie in an instance.
struct FieldSpec {
  const char* className;  // as the scope knows it
  const char* fieldName;
  const char* typeName;
  int width;      // bytes
  int count = 0;  // a fixed array's element count (element size 1)
  int offset = -1;
};

// Controllers and pawns share the entity part (the first 0x400 bytes).
constexpr int kInstanceBytes = 0x1000;
constexpr int kEntityPart = 0x400;
constexpr int kSmallObjectBytes = 0x100;

std::vector<FieldSpec> fieldSpecs;
std::map<std::string, std::vector<size_t>> classFields;  // class -> indices into fieldSpecs
std::map<std::string, uintptr_t> classRecords;           // the scope's answers
std::atomic<long> schemaLookups{0};

int OffsetOf(const char* fieldName) {
  for (const FieldSpec& f : fieldSpecs) {
    if (std::strcmp(f.fieldName, fieldName) == 0) return f.offset;
  }
  return -1;
}

// Places the fields of one region at random, non-overlapping, aligned offsets.
void PlaceFields(std::mt19937& random, std::vector<FieldSpec*> fields, int from, int to) {
  std::vector<std::pair<int, int>> taken;
  std::shuffle(fields.begin(), fields.end(), random);
  for (FieldSpec* f : fields) {
    const int align = f->width >= 8 ? 8 : f->width >= 4 ? 4 : 1;
    while (true) {
      const int at = from + int(random() % unsigned(to - from - f->width)) / align * align;
      bool free = true;
      for (const auto& [a, b] : taken) free = free && (at + f->width <= a || at >= b);
      if (!free) continue;
      taken.emplace_back(at, at + f->width);
      f->offset = at;
      break;
    }
  }
}

void DefineFields(std::mt19937& random) {
  const bool missingOptional = Broken("missing-optional");
  fieldSpecs = {
      {"C_BaseEntity", sn::kTeamNum, "uint8", 1},
      {"C_BaseEntity", sn::kGameSceneNodeField, "CGameSceneNode*", 8},
      {"C_BaseEntity", "m_fFlags", "uint32", 4},
      {sn::kBasePlayerController, sn::kIsLocalPlayerController, "bool", 1},
      {sn::kBasePlayerController, sn::kIsHltv, "bool", 1},
      {sn::kBasePlayerController, sn::kPawn, "CHandle< C_BasePlayerPawn >", 4},
      {sn::kBasePlayerController, sn::kSteamId, "uint64", 8},
      {sn::kBasePlayerController, sn::kPlayerName, "char[128]", 128, 128},
      {sn::kBasePlayerController, "m_nTickBase", "uint32", 4},
      {"C_CSPlayerController", sn::kPlayerPawn, "CHandle< C_CSPlayerPawn >", 4},
      {"C_CSPlayerController", sn::kObserverPawn, "CHandle< C_CSObserverPawn >", 4},
      {"C_CSPlayerController", sn::kSanitizedPlayerName, sn::kUtlStringType, 8},
      {"C_CSPlayerController", sn::kPlayerNameDirty, "bool", 1},
      {"C_CSPlayerController", sn::kPawnIsAlive, "bool", 1},
      {"C_CSPlayerController", "m_iPawnHealth", "uint32", 4},
      {"C_BasePlayerPawn", sn::kObserverServicesField, "CPlayer_ObserverServices*", 8},
      {"C_BasePlayerPawn", "m_pWeaponServices", "CPlayer_WeaponServices*", 8},
      {sn::kObserverServices, sn::kObserverTarget, "CHandle< C_BaseEntity >", 4},
      {sn::kObserverServices, sn::kObserverMode, "uint8", 1},
      {sn::kGameSceneNode, "m_nodeToWorld", "CTransform", 32},
      {sn::kGameSceneNode, sn::kAbsOrigin, "VectorWS", 12},
  };
  auto drop = [](const char* name) {
    fieldSpecs.erase(std::remove_if(fieldSpecs.begin(), fieldSpecs.end(),
                                    [&](const FieldSpec& f) {
                                      return std::strcmp(f.fieldName, name) == 0;
                                    }),
                     fieldSpecs.end());
  };
  if (Broken("missing-required")) drop(sn::kObserverTarget);
  if (missingOptional) {
    drop(sn::kSanitizedPlayerName);
    drop(sn::kPlayerNameDirty);
  }
  std::vector<FieldSpec*> entity, controller, pawn, services, node;
  for (FieldSpec& f : fieldSpecs) {
    const std::string c = f.className;
    if (c == "C_BaseEntity") entity.push_back(&f);
    else if (c == sn::kObserverServices) services.push_back(&f);
    else if (c == sn::kGameSceneNode) node.push_back(&f);
    else if (c == "C_BasePlayerPawn") pawn.push_back(&f);
    else controller.push_back(&f);
  }
  PlaceFields(random, entity, 0x10, kEntityPart);
  PlaceFields(random, controller, kEntityPart, kInstanceBytes - 0x40);
  PlaceFields(random, pawn, kEntityPart, kInstanceBytes - 0x40);
  PlaceFields(random, services, 0x10, kSmallObjectBytes);
  PlaceFields(random, node, 0x10, kSmallObjectBytes);
  for (size_t i = 0; i < fieldSpecs.size(); ++i) classFields[fieldSpecs[i].className].push_back(i);
}

uintptr_t MakeType(const FieldSpec& f, Object* typeObject) {
  auto* type = static_cast<uint8_t*>(arena.Alloc(sl::kTypeRecordBytes));
  std::memset(type, 0, sl::kTypeRecordBytes);
  Put(type, 0, typeObject->vtable);
  const bool sanitized = std::strcmp(f.fieldName, sn::kSanitizedPlayerName) == 0;
  Put(type, sl::kTypeNameOffset, sanitized ? NameFor("type-name", f.typeName) : arena.String(f.typeName));
  type[sl::kTypeCategoryOffset] = f.count ? sl::kFixedArrayCategory : 1;
  Put<int32_t>(type, sl::kTypeElementCountOffset, f.count);
  Put<uint16_t>(type, sl::kTypeElementSizeOffset, f.count ? 1 : 0);
  return reinterpret_cast<uintptr_t>(type);
}

// A class record with the given fields (and as many empty-named decoys as
// `total` asks for).
uintptr_t MakeClassRecord(const std::string& name, const std::vector<size_t>& fields, size_t total,
                          Object* typeObject) {
  auto* record = static_cast<uint8_t*>(arena.Alloc(sl::kClassRecordBytes));
  std::memset(record, 0, sl::kClassRecordBytes);
  Put(record, 0, arena.String(name));
  const size_t count = std::max(total, fields.size());
  auto* array = static_cast<uint8_t*>(arena.Alloc(count * sl::kFieldRecordBytes));
  std::memset(array, 0, count * sl::kFieldRecordBytes);
  const bool player = name == sn::kBasePlayerController;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* at = array + i * sl::kFieldRecordBytes;
    if (i >= fields.size()) {
      Put(at, sl::kFieldNameOffset, arena.String("m_unused" + std::to_string(i)));
      continue;
    }
    const FieldSpec& f = fieldSpecs[fields[i]];
    const bool pawnField = std::strcmp(f.fieldName, sn::kPawn) == 0;
    const bool nameField = std::strcmp(f.fieldName, sn::kPlayerName) == 0;
    const char* fieldName = pawnField ? NameFor("field-name", f.fieldName) : arena.String(f.fieldName);
    if (Broken("name-at-guard") && nameField) {
      // The field's name ends with its zero as the last byte before a page
      // nobody may read.
      uint8_t* pages = MapPages(2);
      Protect(pages + kPage, kPage, Access::kNone);
      char* text = reinterpret_cast<char*>(pages + kPage - std::strlen(f.fieldName) - 1);
      std::memcpy(text, f.fieldName, std::strlen(f.fieldName) + 1);
      fieldName = text;
    }
    Put(at, sl::kFieldNameOffset, fieldName);
    uintptr_t type = MakeType(f, typeObject);
    if (nameField) type = Spoil("field-type", type);
    Put(at, sl::kFieldTypeOffset, type);
    Put<int32_t>(at, sl::kFieldOffsetOffset, f.offset);
  }
  Put<uint16_t>(record, sl::kFieldCountOffset, uint16_t(count > 0xFFFF ? 0xFFFF : count));
  Put(record, sl::kFieldArrayOffset, player ? Spoil("field-array", array) : array);
  return reinterpret_cast<uintptr_t>(record);
}

void** FindDeclaredClass(void*, void** result, const char* name) {
  ++schemaLookups;
  const auto found = name ? classRecords.find(name) : classRecords.end();
  *result = found == classRecords.end() ? nullptr : reinterpret_cast<void*>(found->second);
  return result;
}

Object* typeScope = nullptr;

void* FindTypeScopeForModule(void*, const char* module, void*) {
  if (!module || std::strcmp(module, cs2::kClientSchemaScope) != 0) return nullptr;
  return Spoil("scope", typeScope);
}

Object* BuildSchema() {
  Object* typeObject = NewObject("SchemaType", {});
  typeScope = NewObject("SchemaScope", {{cs2::schema::kDeclaredClass,
                                         reinterpret_cast<void*>(&FindDeclaredClass)}});
  for (const auto& [name, fields] : classFields) {
    size_t total = fields.size() + 3;
    if (name == sn::kBasePlayerController && Broken("fields-5000")) total = 5000;
    uintptr_t record = MakeClassRecord(name, fields, total, typeObject);
    if (name == sn::kBasePlayerController) record = Spoil("class-record", record);
    classRecords[name] = record;
  }
  // The server's name without fields beside the client's one with them.
  classRecords[sn::kCSPlayerController] =
      MakeClassRecord(sn::kCSPlayerController, {}, 0, typeObject);
  return NewObject(cs2::kSchemaSystemInterface,
                   {{cs2::schema::kTypeScopeForModule,
                     reinterpret_cast<void*>(&FindTypeScopeForModule)}});
}

// ---------------------------------------------------------------------------
// [SECTION] The entity system
// ---------------------------------------------------------------------------
constexpr int kChunkBytes = 512 * es::kIdentitySizeLong;
uint8_t* entitySystem = nullptr;
uint8_t* chunks[es::kChunkCount] = {};
Content content;
std::vector<OriginKey> originsByIndex[es::kMaxPlayers + 1];

struct Player {
  uint8_t* instance = nullptr;  // a page of its own
  uint8_t* pawn = nullptr;
  uint8_t* node = nullptr;
  int pawnIndex = 0;
};
Player players[es::kMaxPlayers + 1];
uint8_t* observerPawn = nullptr;
uint8_t* observerServices = nullptr;
constexpr int kObserverPawnIndex = 2100;
const char* controllerName = nullptr;
const char* decoyName = nullptr;
std::vector<uint8_t*> otherInstances;
bool identitiesHidden = false;

uint32_t HandleOf(int index) { return uint32_t(index) | (uint32_t(1 + index % 5) << 15); }

uint8_t* Chunk(int chunk) {
  if (!chunks[chunk]) {
    chunks[chunk] = MapPages(kChunkBytes / kPage + 1);
    Put(entitySystem, es::kChunksOffset + 8 * chunk,
        chunk == 0 ? Spoil("chunk0", chunks[chunk]) : Spoil("pawn-chunk", chunks[chunk]));
  }
  return chunks[chunk];
}

uint8_t* IdentityOf(int index) {
  return Chunk(index >> es::kEntitiesPerChunkShift) +
         layout.identitySize * (index & es::kEntityPositionMask);
}

void SetIdentity(int index, const void* instance, const char* name) {
  uint8_t* identity = IdentityOf(index);
  std::memset(identity, 0, size_t(layout.identitySize));
  if (!instance) return;
  Put(identity, es::kIdentityInstanceOffset, instance);
  Put(identity, es::kIdentityHandleOffset, HandleOf(index));
  Put(identity, es::kIdentityNameOffset, name);
  // The previous and next identities, as the game links them.
  for (int at = 88; at + 8 <= layout.identitySize; at += 8)
    Put(identity, at, identity + (at == 88 ? -layout.identitySize : layout.identitySize));
}

// A small object of its own that identifies nothing in particular.
uint8_t* Dummy() {
  auto* p = static_cast<uint8_t*>(arena.Alloc(kSmallObjectBytes));
  std::memset(p, 0, kSmallObjectBytes);
  return p;
}

void ProtectControllers(Access access) {
  if (!Broken("readonly-controller")) return;
  for (Player& p : players) {
    if (p.instance) Protect(p.instance, kInstanceBytes, access);
  }
}

int PawnIndexOf(int controller) {
  return controller % 2 ? 512 + controller * 2 : 1536 + controller;  // chunks 1 and 3
}

void WriteController(const Controller& c) {
  Player& p = players[c.index];
  if (!p.instance) {
    p.instance = MapPages(kInstanceBytes / kPage);
    p.pawn = MapPages(kInstanceBytes / kPage);
    p.node = Dummy();
    p.pawnIndex = PawnIndexOf(c.index);
  }
  std::memset(p.instance, 0, kInstanceBytes);
  std::memset(p.pawn, 0, kInstanceBytes);
  uint8_t* i = p.instance;
  auto field = [](const char* name) { return OffsetOf(name); };
  auto put8 = [&](uint8_t* base, const char* name, uint8_t v) {
    if (field(name) >= 0) Put(base, field(name), v);
  };
  put8(i, sn::kIsLocalPlayerController, c.local);
  put8(i, sn::kIsHltv, c.hltv);
  put8(i, sn::kTeamNum, uint8_t(c.team));
  put8(i, sn::kPawnIsAlive, c.alive);
  put8(i, sn::kPlayerNameDirty, 0);
  const uint32_t pawnHandle =
      (c.local || c.hltv) ? HandleOf(kObserverPawnIndex) : HandleOf(p.pawnIndex);
  Put(i, field(sn::kPawn), pawnHandle);
  if (field(sn::kPlayerPawn) >= 0) Put(i, field(sn::kPlayerPawn), HandleOf(p.pawnIndex));
  if (field(sn::kObserverPawn) >= 0)
    Put(i, field(sn::kObserverPawn), (c.local || c.hltv) ? HandleOf(kObserverPawnIndex) : es::kNoHandle);
  Put(i, field(sn::kSteamId), c.steamId);
  const size_t n = std::min<size_t>(c.name.size(), 127);
  std::memcpy(i + field(sn::kPlayerName), c.name.data(), n);
  if (field(sn::kSanitizedPlayerName) >= 0)
    Put(i, field(sn::kSanitizedPlayerName), arena.String(c.name));
  Put(i, field(sn::kGameSceneNodeField), Dummy());
  // The pawn: a scene node with the origin.
  put8(p.pawn, sn::kTeamNum, uint8_t(c.team));
  Put(p.pawn, field(sn::kGameSceneNodeField), Spoil("scene-node", p.node));
  SetIdentity(p.pawnIndex, p.pawn, arena.String("player"));
  SetIdentity(c.index, Spoil("instance", p.instance), controllerName);
}

void BuildEntities(Object** service) {
  entitySystem = static_cast<uint8_t*>(arena.Alloc(es::kReadableBytes + 64));
  std::memset(entitySystem, 0, es::kReadableBytes + 64);
  Put(entitySystem, 0, NewObject("CGameEntitySystem", {})->vtable);
  if (Broken("name-at-guard")) {
    // The controllers' name ends at a page nobody may read; a decoy entity's
    // name runs into it without a zero.
    uint8_t* pages = MapPages(2);
    Protect(pages + kPage, kPage, Access::kNone);
    const size_t n = std::strlen(es::kPlayerControllerName) + 1;
    char* text = reinterpret_cast<char*>(pages + kPage - n);
    std::memcpy(text, es::kPlayerControllerName, n);
    controllerName = text;
    uint8_t* more = MapPages(2);
    Protect(more + kPage, kPage, Access::kNone);
    char* decoy = reinterpret_cast<char*>(more + kPage - 15);
    std::memcpy(decoy, es::kPlayerControllerName, 15);  // no zero
    decoyName = decoy;
  } else {
    controllerName = NameFor("designer-name", es::kPlayerControllerName);
    decoyName = arena.String("cs_player_controllers");
  }
  // The world and a few others in chunk 0, the observer's pawn far away.
  SetIdentity(0, Dummy(), arena.String("worldent"));
  for (int i = 65; i < 72; ++i) {
    otherInstances.push_back(Dummy());
    SetIdentity(i, otherInstances.back(), arena.String(i == 65 ? "cs_team_manager" : "info_target"));
  }
  observerPawn = MapPages(kInstanceBytes / kPage);
  observerServices = Dummy();
  if (OffsetOf(sn::kObserverServicesField) >= 0)
    Put(observerPawn, OffsetOf(sn::kObserverServicesField),
        Spoil("observer-services", observerServices));
  if (OffsetOf(sn::kObserverTarget) >= 0)
    Put(observerServices, OffsetOf(sn::kObserverTarget), es::kNoHandle);
  if (OffsetOf(sn::kObserverMode) >= 0) Put<uint8_t>(observerServices, OffsetOf(sn::kObserverMode), 4);
  SetIdentity(kObserverPawnIndex, observerPawn, arena.String("cs_observer"));

  // The service: decoys first, then the entity system at the seed's offset.
  std::mt19937 random(layout.seed * 7919u);
  auto* s = static_cast<uint8_t*>(arena.Alloc(2 * kPage, kPage));
  std::memset(s, 0, 2 * kPage);
  Put(s, 0, NewObject("GameResourceService", {})->vtable);
  const int realOffset = 0x100 + int(random() % 96) * 8;
  // A header with a plausible table but its chunk 0 wrong in each way.
  auto decoySystem = [](uintptr_t chunk0) {
    auto* d = static_cast<uint8_t*>(arena.Alloc(es::kReadableBytes + 8));
    std::memset(d, 0, es::kReadableBytes + 8);
    Put(d, 0, d + 64);
    Put(d, es::kChunksOffset, chunk0);
    return d;
  };
  uint8_t* mismatched = MapPages(kChunkBytes / kPage + 1);
  for (int j = 0; j < 10; ++j) {
    Put(mismatched + j * layout.identitySize, 0, Dummy());
    Put(mismatched + j * layout.identitySize, 16, uint32_t(j + 1));  // every index off by one
  }
  uint8_t* twoLive = MapPages(kChunkBytes / kPage + 1);
  for (int j = 0; j < 2; ++j) {
    Put(twoLive + j * layout.identitySize, 0, Dummy());
    Put(twoLive + j * layout.identitySize, 16, uint32_t(j));
  }
  uint8_t* shortPage = MapPages(2);
  Protect(shortPage + kPage, kPage, Access::kNone);
  const uintptr_t decoys[] = {
      unmappedAddress,
      reinterpret_cast<uintptr_t>(entitySystem) + 4,
      reinterpret_cast<uintptr_t>(decoySystem(0)),
      reinterpret_cast<uintptr_t>(decoySystem(0x1234)),
      reinterpret_cast<uintptr_t>(decoySystem(reinterpret_cast<uintptr_t>(mismatched))),
      reinterpret_cast<uintptr_t>(decoySystem(reinterpret_cast<uintptr_t>(twoLive))),
      reinterpret_cast<uintptr_t>(shortPage + kPage - 256),
      7,
      0xFFFFFFFFFFFF0000ull,
  };
  for (size_t i = 0; i < sizeof decoys / sizeof decoys[0]; ++i) {
    const int at = 8 + int(random() % unsigned((realOffset - 8) / 8)) * 8;
    if (Get<uintptr_t>(s, at) == 0) Put(s, at, decoys[i]);
  }
  Put(s, realOffset, Spoil("system", entitySystem));
  fakehost_log("world: entity system at offset %#x", unsigned(realOffset));
  Chunk(0);
  *service = Spoil("service", reinterpret_cast<Object*>(s));
}

// Chunk 0 with only the world and one other entity live (the instances of
// the others kept aside meanwhile).
uintptr_t hiddenInstances[512];
void ApplyHiddenIdentities(bool hide) {
  if (hide == identitiesHidden) return;
  identitiesHidden = hide;
  for (int i = 1; i < 512; ++i) {
    if (i == 65) continue;
    uint8_t* identity = IdentityOf(i);
    if (hide) {
      hiddenInstances[i] = Get<uintptr_t>(identity, es::kIdentityInstanceOffset);
      Put<uintptr_t>(identity, es::kIdentityInstanceOffset, 0);
    } else {
      Put<uintptr_t>(identity, es::kIdentityInstanceOffset, hiddenInstances[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// [SECTION] String tables
// ---------------------------------------------------------------------------
Object* userInfoTable = nullptr;
uint8_t* userInfoRecords[es::kMaxPlayers] = {};

int EntryCount(void*) { return es::kMaxPlayers; }
const void* EntryData(void*, int index) {
  if (index < 0 || index >= es::kMaxPlayers) return nullptr;
  return Spoil("userinfo-record", userInfoRecords[index]);
}
void* FindTable(void*, const char* name) {
  if (!name || std::strcmp(name, cs2::kUserInfoTable) != 0) return nullptr;
  return Spoil("userinfo-table", userInfoTable);
}

void WriteUserInfo() {
  for (uint8_t*& r : userInfoRecords) r = nullptr;
  for (const UserInfo& u : content.userinfo) {
    if (u.slot < 0 || u.slot >= es::kMaxPlayers) continue;
    fakewire::SlotInfo info;
    info.set_shown_name(u.name);
    info.set_account(u.xuid);
    info.set_user(u.slot + 1);
    const std::string bytes = info.SerializeAsString();
    auto* data = static_cast<uint8_t*>(arena.Alloc(bytes.size() + 1, 8, 1));
    std::memcpy(data, bytes.data(), bytes.size());
    auto* record = static_cast<uint8_t*>(arena.Alloc(cs2::string_tables::kUserDataRecordBytes));
    Put<int32_t>(record, cs2::string_tables::kUserDataLengthOffset,
                 Broken("userinfo-absurd") ? 0x7FFFFFF0 : int32_t(bytes.size()));
    Put(record, cs2::string_tables::kUserDataPointerOffset, Spoil("userinfo-data", data));
    userInfoRecords[u.slot] = record;
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Network messages
// ---------------------------------------------------------------------------
struct Registered {
  const char* name;
  int id;
};
Registered* voiceMessage = nullptr;
Registered* commandsMessage = nullptr;
Registered* tickMessage = nullptr;
std::vector<Registered*> registered;
Object* networkMessages = nullptr;
std::atomic<bool> interfaceFlag{false};

void* MessageById(void*, int id) {
  if (id == cs2::net_message::kUserCommandsId && Broken("usercmd-id-wrong")) return tickMessage;
  for (Registered* r : registered) {
    if (r->id == id) return r;
  }
  return nullptr;
}
void* MessageByPartialName(void*, const char* text) {
  static const char* const names[] = {"CNETMsg_Tick", "CSVCMsg_VoiceData", "CSVCMsg_UserCommands"};
  for (size_t i = 0; text && i < 3; ++i) {
    if (std::strstr(names[i], text)) return registered[i];
  }
  return nullptr;
}

// What the sender passed, checked by the game's own unserialize.
struct Expected {
  void* first;
  void* message;
  void* third;
  uint64_t fourth;
  bool result;
};
thread_local Expected expected;
std::atomic<long> sent{0}, unchanged{0}, resultsOk{0};

bool Unserialize(void* self, void* first, void* message, void* third, uint64_t fourth) {
  if (self == networkMessages && first == expected.first && message == expected.message &&
      third == expected.third && fourth == expected.fourth)
    ++unchanged;
  return expected.result;
}

void* findOrCreateResult = reinterpret_cast<void*>(uintptr_t(0x5150));
int findOrCreateArgument = 0;
void* FindOrCreate(void*, uint32_t a, void* b, uint32_t c, uint8_t d, uint8_t e, uint8_t f) {
  const bool same = a == 11 && b == &findOrCreateArgument && c == 22 && d == 1 && e == 2 && f == 3;
  fakehost_log("findorcreate args-unchanged=%d flag-during=%d", int(same),
               int(interfaceFlag.load()));
  return findOrCreateResult;
}
void SetFlag(void*, bool value) { interfaceFlag = value; }
bool GetFlag(void*) { return interfaceFlag.load(); }

// A network-message object: its registered message and its protobuf message.
struct NetMessage {
  void** vtable;
  Registered* registered;
  const google::protobuf::MessageLite* message;
};
void** netMessageTable = nullptr;
const void* ProtobufOf(void* self) { return static_cast<NetMessage*>(self)->message; }
void* RegisteredOf(void* self) { return static_cast<NetMessage*>(self)->registered; }

bool Send(Registered* kind, const google::protobuf::MessageLite& message, bool gameResult) {
  if (!networkMessages) return false;
  NetMessage object{netMessageTable, kind, &message};
  const long n = sent.fetch_add(1);
  expected = {reinterpret_cast<void*>(uintptr_t(0x1000 + n)), &object,
              reinterpret_cast<void*>(uintptr_t(0x2000 + n)), uint64_t(n) * 3, gameResult};
  void* self = networkMessages;
  const bool result = cs2::SlotOf<cs2::network_messages::UnserializeFn>(
      self, cs2::network_messages::kUnserialize)(self, expected.first, &object, expected.third,
                                                 expected.fourth);
  if (result == expected.result) ++resultsOk;
  return result;
}

Object* BuildNetworkMessages() {
  auto make = [](const char* name, int id) {
    auto* r = static_cast<Registered*>(arena.Alloc(sizeof(Registered)));
    r->name = arena.String(name);
    r->id = id;
    registered.push_back(r);
    return r;
  };
  tickMessage = make("CNETMsg_Tick", 4);
  voiceMessage = make("CSVCMsg_VoiceData", cs2::net_message::kVoiceDataId);
  commandsMessage = make("CSVCMsg_UserCommands", cs2::net_message::kUserCommandsId);
  voiceMessage->name = NameFor("message-name", "CSVCMsg_VoiceData");
  netMessageTable = fakehost_new_table("NetMessage");
  netMessageTable[cs2::net_message::kProtobufMessage] = reinterpret_cast<void*>(&ProtobufOf);
  netMessageTable[cs2::net_message::kRegisteredMessage] = reinterpret_cast<void*>(&RegisteredOf);
  fakehost_seal_table(netMessageTable);
  namespace nm = cs2::network_messages;
  return NewObject(cs2::kNetworkMessagesInterface,
                   {{nm::kMessageById, reinterpret_cast<void*>(&MessageById)},
                    {nm::kMessageByPartialName, reinterpret_cast<void*>(&MessageByPartialName)},
                    {nm::kUnserialize, reinterpret_cast<void*>(&Unserialize)},
                    {nm::kFindOrCreateNetMessage, reinterpret_cast<void*>(&FindOrCreate)},
                    {nm::kSetInterfaceFlag, reinterpret_cast<void*>(&SetFlag)},
                    {nm::kGetInterfaceFlag, reinterpret_cast<void*>(&GetFlag)}});
}

// ---------------------------------------------------------------------------
// [SECTION] Building the world
// ---------------------------------------------------------------------------
std::map<std::string, void*> interfaces;
bool built = false;
// The content's messages for the network thread.
std::mutex messagesMutex;
std::shared_ptr<const Content> currentMessages;

}  // namespace

void Build(const Layout& l) {
  if (built) return;
  built = true;
  layout = l;
  NoteSpoiledSteps();
  unmappedAddress = NoAccessAddress(Access::kNone);
  guardedAddress = NoAccessAddress(Access::kGuard);
  std::mt19937 random(layout.seed);
  DefineFields(random);
  Object* service = nullptr;
  BuildEntities(&service);
  Object* schema = BuildSchema();
  userInfoTable = NewObject("UserInfoTable",
                            {{cs2::string_tables::kEntryCount, reinterpret_cast<void*>(&EntryCount)},
                             {cs2::string_tables::kEntryData, reinterpret_cast<void*>(&EntryData)}});
  Object* tables = NewObject(cs2::kStringTableInterface,
                             {{cs2::string_tables::kFindTable, reinterpret_cast<void*>(&FindTable)}});
  interfaces[cs2::kGameResourceServiceInterface] = service;
  interfaces[cs2::kSchemaSystemInterface] = Spoil("schema-system", schema);
  interfaces[cs2::kStringTableInterface] = Spoil("string-tables", tables);
  if (!Broken("network-missing")) {
    networkMessages = BuildNetworkMessages();
    interfaces[cs2::kNetworkMessagesInterface] = networkMessages;
  }
  for (const auto& [name, object] : interfaces) fakehost_register_interface(name.c_str(), object);
}

const Layout& CurrentLayout() { return layout; }

void* Interface(const char* name) {
  const auto found = interfaces.find(name);
  return found == interfaces.end() ? nullptr : found->second;
}

std::vector<std::string> Describe() {
  std::vector<std::string> lines;
  char line[160];
  std::snprintf(line, sizeof line, "world seed %u identity size %d", layout.seed, layout.identitySize);
  lines.push_back(line);
  for (const FieldSpec& f : fieldSpecs) {
    std::snprintf(line, sizeof line, "world field %s::%s at %#x", f.className, f.fieldName,
                  unsigned(f.offset));
    lines.push_back(line);
  }
  return lines;
}

void SetContent(const Content& c) {
  content = c;
  // By tick, for SetTick's look-ups.
  const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
  std::stable_sort(content.observer.begin(), content.observer.end(), byTick);
  for (auto& keys : originsByIndex) keys.clear();
  for (const OriginKey& k : content.origins) {
    if (k.index >= 1 && k.index <= es::kMaxPlayers) originsByIndex[k.index].push_back(k);
  }
  for (auto& keys : originsByIndex) std::stable_sort(keys.begin(), keys.end(), byTick);
  {
    std::lock_guard<std::mutex> lock(messagesMutex);
    currentMessages = std::make_shared<const Content>(c);
  }
  // A game that never built its world (one playing without the plugin)
  // keeps the content only.
  if (!built) return;
  ProtectControllers(Access::kReadWrite);
  for (int i = 1; i <= es::kMaxPlayers; ++i) {
    // Where no controller stands, every other index holds a decoy entity.
    SetIdentity(i, i % 2 ? Dummy() : nullptr, decoyName);
  }
  for (const Controller& controller : content.controllers) {
    if (controller.index >= 1 && controller.index <= es::kMaxPlayers) WriteController(controller);
  }
  ProtectControllers(Access::kReadOnly);
  WriteUserInfo();
  identitiesHidden = false;
  SetTick(0, 0);
}

const Content& CurrentContent() { return content; }

void SetTick(int tick, long frame) {
  if (!built) return;
  const long until = FewIdentitiesUntil();
  ApplyHiddenIdentities(until >= 0 && frame < until);
  const int originOffset = OffsetOf(sn::kAbsOrigin);
  for (int index = 1; index <= es::kMaxPlayers; ++index) {
    const std::vector<OriginKey>& keys = originsByIndex[index];
    const auto after = std::upper_bound(keys.begin(), keys.end(), tick,
                                        [](int t, const OriginKey& k) { return t < k.tick; });
    if (after == keys.begin() || originOffset < 0 || !players[index].node) continue;
    const OriginKey& last = *(after - 1);
    const float xyz[3] = {last.x, last.y, last.z};
    std::memcpy(players[index].node + originOffset, xyz, sizeof xyz);
  }
  const auto after = std::upper_bound(content.observer.begin(), content.observer.end(), tick,
                                      [](int t, const ObserverKey& k) { return t < k.tick; });
  if (after != content.observer.begin()) SetObserverTarget((after - 1)->kind, (after - 1)->index);
}

std::string ControllerName(int index) {
  const int offset = OffsetOf(sn::kPlayerName);
  if (index < 1 || index > es::kMaxPlayers || !players[index].instance || offset < 0) return "";
  return std::string(reinterpret_cast<const char*>(players[index].instance + offset));
}

std::string SanitizedName(int index) {
  const int offset = OffsetOf(sn::kSanitizedPlayerName);
  if (index < 1 || index > es::kMaxPlayers || !players[index].instance || offset < 0) return "";
  const char* text = Get<const char*>(players[index].instance, offset);
  return text ? text : "";
}

bool NameDirty(int index) {
  const int offset = OffsetOf(sn::kPlayerNameDirty);
  return index >= 1 && index <= es::kMaxPlayers && players[index].instance && offset >= 0 &&
         players[index].instance[offset] != 0;
}

void SetNameDirty(int index, bool dirty) {
  const int offset = OffsetOf(sn::kPlayerNameDirty);
  if (index < 1 || index > es::kMaxPlayers || !players[index].instance || offset < 0) return;
  ProtectControllers(Access::kReadWrite);
  players[index].instance[offset] = dirty;
  ProtectControllers(Access::kReadOnly);
}

void SetControllerName(int index, const std::string& name) {
  const int offset = OffsetOf(sn::kPlayerName);
  if (index < 1 || index > es::kMaxPlayers || !players[index].instance || offset < 0) return;
  ProtectControllers(Access::kReadWrite);
  char* field = reinterpret_cast<char*>(players[index].instance + offset);
  std::memset(field, 0, 128);
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 127));
  ProtectControllers(Access::kReadOnly);
}

void SetOrigin(int index, float x, float y, float z) {
  const int offset = OffsetOf(sn::kAbsOrigin);
  if (index < 1 || index > es::kMaxPlayers || !players[index].node || offset < 0) return;
  const float xyz[3] = {x, y, z};
  std::memcpy(players[index].node + offset, xyz, sizeof xyz);
}

void SetObserverTarget(ObserverKey::Kind kind, int index) {
  const int offset = OffsetOf(sn::kObserverTarget);
  if (offset < 0) return;
  uint32_t handle = es::kNoHandle;
  if (kind == ObserverKey::kController) handle = HandleOf(index);
  if (kind == ObserverKey::kPawn && index >= 1 && index <= es::kMaxPlayers)
    handle = HandleOf(PawnIndexOf(index));
  Put(observerServices, offset, handle);
}

long SchemaLookups() { return schemaLookups.load(); }

// ---- Network messages -----------------------------------------------------------------

bool SendVoice(const VoicePacket& packet, bool gameResult) {
  fakewire::SpeakerPacket voice;
  if (packet.hasXuid) voice.set_speaker(packet.xuid);
  if (packet.hasEntity) voice.set_speaker_entity(packet.entity);
  voice.set_payload(std::string(40, '\x11'));
  return Send(voiceMessage, voice, gameResult);
}

bool SendUserCommands(const std::vector<UserCommand>& commands, bool gameResult) {
  fakewire::ExecutedCommands batch;
  for (const UserCommand& c : commands) {
    fakewire::ExecutedCommand* e = batch.add_list();
    e->set_number(c.tick);
    if (c.hasSlot) e->set_slot(c.slot);
    if (c.hasData) e->set_whole(c.data);
    if (c.hasDelta) e->set_delta(c.delta);
  }
  return Send(commandsMessage, batch, gameResult);
}

bool SendTickNotice(int tick) {
  fakewire::TickNotice notice;
  notice.set_tick(uint32_t(tick));
  return Send(tickMessage, notice, true);
}

void CallFindOrCreate() {
  if (!networkMessages) return;
  void* self = networkMessages;
  const bool before = interfaceFlag.load();
  void* result = cs2::SlotOf<cs2::network_messages::FindOrCreateNetMessageFn>(
      self, cs2::network_messages::kFindOrCreateNetMessage)(self, 11, &findOrCreateArgument, 22, 1,
                                                            2, 3);
  fakehost_log("findorcreate flag-before=%d flag-after=%d result-ok=%d", int(before),
               int(interfaceFlag.load()), int(result == findOrCreateResult));
}

NetStats Stats() { return {sent.load(), unchanged.load(), resultsOk.load()}; }
bool InterfaceFlag() { return interfaceFlag.load(); }

// ---------------------------------------------------------------------------
// [SECTION] Content
// ---------------------------------------------------------------------------
namespace {

uint64_t Id(const nlohmann::json& v) {
  if (v.is_string()) return std::strtoull(v.get<std::string>().c_str(), nullptr, 10);
  return v.get<uint64_t>();
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(char(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

}  // namespace

std::string CommandBytes(uint64_t buttons) {
  fakewire::GameCommand command;
  command.mutable_engine()->set_number(1);
  command.mutable_engine()->mutable_held()->set_first(buttons);
  return command.SerializeAsString();
}

bool ReadContent(const std::string& path, Content* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  try {
    const nlohmann::json j = nlohmann::json::parse(in);
    Content c;
    for (const auto& e : j.value("controllers", nlohmann::json::array())) {
      Controller p;
      p.index = e.at("index").get<int>();
      if (e.contains("steamId")) p.steamId = Id(e["steamId"]);
      p.name = e.contains("nameHex") ? FromHex(e["nameHex"].get<std::string>())
                                     : e.value("name", std::string());
      p.team = e.value("team", 0);
      p.alive = e.value("alive", true);
      p.local = e.value("local", false);
      p.hltv = e.value("hltv", false);
      c.controllers.push_back(p);
    }
    for (const auto& e : j.value("origins", nlohmann::json::array())) {
      c.origins.push_back({e.at("tick").get<int>(), e.at("index").get<int>(), e.value("x", 0.0f),
                           e.value("y", 0.0f), e.value("z", 0.0f)});
    }
    for (const auto& e : j.value("observer", nlohmann::json::array())) {
      ObserverKey k;
      k.tick = e.at("tick").get<int>();
      if (e.contains("controller")) {
        k.kind = ObserverKey::kController;
        k.index = e["controller"].get<int>();
      } else if (e.contains("pawn")) {
        k.kind = ObserverKey::kPawn;
        k.index = e["pawn"].get<int>();
      }
      c.observer.push_back(k);
    }
    for (const auto& e : j.value("voice", nlohmann::json::array())) {
      VoicePacket v;
      v.tick = e.at("tick").get<int>();
      v.hasXuid = e.contains("xuid");
      if (v.hasXuid) v.xuid = Id(e["xuid"]);
      v.hasEntity = e.contains("entity");
      if (v.hasEntity) v.entity = e["entity"].get<int>();
      c.voice.push_back(v);
    }
    for (const auto& e : j.value("commands", nlohmann::json::array())) {
      UserCommand u;
      u.tick = e.at("tick").get<int>();
      u.hasSlot = e.contains("slot");
      if (u.hasSlot) u.slot = e["slot"].get<int>();
      if (e.contains("buttons")) {
        u.hasData = true;
        u.data = CommandBytes(e["buttons"].get<uint64_t>());
      }
      if (e.contains("dataHex")) {
        u.hasData = true;
        u.data = FromHex(e["dataHex"].get<std::string>());
      }
      if (e.contains("deltaHex")) {
        u.hasDelta = true;
        u.delta = FromHex(e["deltaHex"].get<std::string>());
      }
      c.commands.push_back(u);
    }
    for (const auto& e : j.value("userinfo", nlohmann::json::array())) {
      c.userinfo.push_back({e.at("slot").get<int>(), Id(e.at("xuid")), e.value("name", std::string())});
    }
    *out = c;
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

// ---------------------------------------------------------------------------
// [SECTION] The network thread
// ---------------------------------------------------------------------------
NetworkThread::NetworkThread(std::function<int()> tick) : tick_(std::move(tick)) {
  thread_ = std::thread([this] {
    std::shared_ptr<const Content> messages;
    size_t nextVoice = 0, nextCommand = 0;
    int lastNotice = -1000;
    while (!stop_.load()) {
      {
        // A demo that starts brings its own messages.
        std::lock_guard<std::mutex> lock(messagesMutex);
        if (messages != currentMessages) {
          messages = currentMessages;
          nextVoice = nextCommand = 0;
          lastNotice = -1000;
        }
      }
      const int now = tick_();
      if (!messages || now < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      bool idle = true;
      while (nextVoice < messages->voice.size() && messages->voice[nextVoice].tick <= now) {
        SendVoice(messages->voice[nextVoice], nextVoice % 7 != 6);
        ++nextVoice;
        ++delivered_;
        idle = false;
      }
      while (nextCommand < messages->commands.size() &&
             messages->commands[nextCommand].tick <= now) {
        // Commands of one tick go in one message.
        std::vector<UserCommand> batch;
        const int tick = messages->commands[nextCommand].tick;
        while (nextCommand < messages->commands.size() &&
               messages->commands[nextCommand].tick == tick)
          batch.push_back(messages->commands[nextCommand++]);
        SendUserCommands(batch, nextCommand % 7 != 6);
        ++delivered_;
        idle = false;
      }
      if (now - lastNotice >= 64) {
        SendTickNotice(now);
        lastNotice = now;
      }
      if (idle) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

NetworkThread::~NetworkThread() { Stop(); }

void NetworkThread::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace fakeworld
