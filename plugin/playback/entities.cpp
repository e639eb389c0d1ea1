// The entity system and the schema.
//
// Index
//   [SECTION] The field table
//   [SECTION] Reading an entity's fields
//   [SECTION] Finding the entity system
//   [SECTION] Resolving the fields
//   [SECTION] Controllers, pawns and observers
//   [SECTION] Diagnostics
#include "playback/entities.h"

#include <cmath>
#include <cstring>

#include "common/cs2_game.h"
#include "core/core.h"
#include "core/game_memory.h"
#include "core/log.h"

namespace vexo {
namespace {

namespace es = cs2::entity_system;
namespace sl = cs2::schema_layout;
namespace sn = cs2::schema_names;

// ---------------------------------------------------------------------------
// [SECTION] The field table
// ---------------------------------------------------------------------------
SchemaField schemaFields[kSchemaRowCount] = {
    {sn::kBasePlayerController, sn::kIsLocalPlayerController, false},
    {sn::kBasePlayerController, sn::kIsHltv, true},
    {sn::kBasePlayerController, sn::kPawn, false},
    {sn::kCSPlayerController, sn::kPlayerPawn, true},
    {sn::kCSPlayerController, sn::kObserverPawn, true},
    {sn::kBasePlayerController, sn::kSteamId, true},
    {sn::kBasePlayerPawn, sn::kObserverServicesField, false},
    {sn::kObserverServices, sn::kObserverTarget, false},
    {sn::kObserverServices, sn::kObserverMode, true},
    {sn::kBasePlayerController, sn::kPlayerName, true},
    {sn::kCSPlayerController, sn::kSanitizedPlayerName, true},
    {sn::kCSPlayerController, sn::kPlayerNameDirty, true},
    {sn::kBaseEntity, sn::kTeamNum, true},
    {sn::kCSPlayerController, sn::kPawnIsAlive, true},
    {sn::kBaseEntity, sn::kGameSceneNodeField, true},
    {sn::kGameSceneNode, sn::kAbsOrigin, true},
};

// The enum value is used directly as the array index, so the rows of schemaFields must stand in
// the order of SchemaRow. A row inserted in one place only would silently shift the offsets of all
// rows after it.
SchemaField& Row(SchemaRow row) { return schemaFields[int(row)]; }
// A negative offset marks a field that hasn't been found. OffsetOf returns it unchanged, so check
// this first for optional rows. The required rows are certain to be resolved once
// ResolveSchemaFields has returned true.
bool Resolved(SchemaRow row) { return Row(row).offset >= 0; }
int32_t OffsetOf(SchemaRow row) { return Row(row).offset; }

// The bytes read of each field.
constexpr size_t kNameBytes = 128;
// The widths must agree with the type each reader passes to ReadField: 4 for handles, 8 for
// pointers and the SteamID, 12 for three floats. SpanOf sizes the checked range from them, so a
// width that is too small leaves the end of a field outside the check.
size_t WidthOf(SchemaRow row) {
  switch (row) {
    case SchemaRow::kPawn:
    case SchemaRow::kPlayerPawn:
    case SchemaRow::kObserverPawn:
    case SchemaRow::kObserverTarget: return 4;
    case SchemaRow::kSteamId:
    case SchemaRow::kObserverServices:
    case SchemaRow::kSanitizedPlayerName:
    case SchemaRow::kGameSceneNode: return 8;
    case SchemaRow::kAbsOrigin: return 12;
    case SchemaRow::kPlayerName: {
      const int32_t size = Row(row).size;
      // The size comes from the schema when the field is a fixed array. A 64-byte array gives 64,
      // while an unknown size (0) or one of 128 and more gives 128, which is what the buffer in
      // NameOf holds.
      return size > 0 && size_t(size) < kNameBytes ? size_t(size) : kNameBytes;
    }
    default: return 1;
  }
}

// The span of an instance that the fields of `rows` cover, for one check.
struct Span {
  // Byte offsets from the start of the instance; `to` is one past the last byte, so the length is
  // to - from.
  int64_t from = 0, to = 0;
};
// With fields at 0x10 (4 bytes) and 0x40 (8 bytes) the result is 0x10 to 0x48. Unresolved rows
// don't count, and when none is resolved the span stays 0 to 0.
Span SpanOf(std::initializer_list<SchemaRow> rows) {
  Span span;
  bool any = false;
  for (SchemaRow r : rows) {
    if (!Resolved(r)) continue;
    const int64_t from = OffsetOf(r), to = from + int64_t(WidthOf(r));
    // `any` keeps the initial 0 out of the comparison; without it the minimum would be 0 whatever
    // the offsets are.
    span.from = any && span.from < from ? span.from : from;
    span.to = any && span.to > to ? span.to : to;
    any = true;
  }
  return span;
}

// Computed once the fields are resolved.
Span controllerSpan, pawnSpan;

// Must run after the offsets are known and before an object is built from the spans;
// ResolveSchemaFields calls it just before it first returns true. A field read through such an
// object has to be listed here, or it may fall outside the checked range.
void ComputeSpans() {
  using R = SchemaRow;
  controllerSpan = SpanOf({R::kIsLocalPlayerController, R::kIsHltv, R::kPawn, R::kPlayerPawn,
                           R::kObserverPawn, R::kSteamId, R::kPlayerName, R::kTeamNum,
                           R::kPawnIsAlive});
  pawnSpan = SpanOf({R::kObserverServices, R::kGameSceneNode});
}

// ---------------------------------------------------------------------------
// [SECTION] Reading an entity's fields
// ---------------------------------------------------------------------------
GameObject ControllerObject(uintptr_t instance) {
  return GameObject(instance, controllerSpan.from, controllerSpan.to);
}

// Fails for an unresolved row without touching `out`, so the callers set a default first and
// return their fallback on false.
template <typename T>
bool ReadField(const GameObject& object, SchemaRow row, T* out) {
  return Resolved(row) && object.Get(OffsetOf(row), out);
}

// A handle field; kNoHandle when unresolved or unreadable.
uint32_t HandleField(const GameObject& object, SchemaRow row) {
  uint32_t handle = es::kNoHandle;
  if (!ReadField(object, row, &handle)) return es::kNoHandle;
  return handle;
}

// The fallback covers both a missing schema field and a failed read. The callers choose it by
// meaning: "alive" falls back to true, so that a schema without that optional field doesn't turn
// every player dead.
bool FlagField(const GameObject& object, SchemaRow row, bool fallback) {
  uint8_t value = 0;
  if (!ReadField(object, row, &value)) return fallback;
  return value != 0;
}

// 0 stands for an unknown SteamID, the same value that ControllerWithSteamId takes as "don't
// compare".
uint64_t SteamIdOf(const GameObject& controller) {
  uint64_t steamId = 0;
  if (!ReadField(controller, SchemaRow::kSteamId, &steamId)) return 0;
  return steamId;
}

// The controller's name: the bytes up to the first zero, at most 127.
void NameOf(const GameObject& controller, char out[128]) {
  // Set before the first early return, so a caller gets an empty string on every failure. A name
  // that fills all 128 bytes without a zero is cut to 127 to leave room for the terminator.
  out[0] = '\0';
  if (!Resolved(SchemaRow::kPlayerName)) return;
  char bytes[kNameBytes];
  const size_t width = WidthOf(SchemaRow::kPlayerName);
  if (!controller.Read(OffsetOf(SchemaRow::kPlayerName), bytes, width)) return;
  size_t length = 0;
  while (length < width && length < 127 && bytes[length] != '\0') ++length;
  std::memcpy(out, bytes, length);
  out[length] = '\0';
}

// -1 means unknown and can't collide with a real value, since the field is read as one unsigned
// byte (0 to 255).
int32_t TeamOf(const GameObject& controller) {
  uint8_t team = 0;
  if (!ReadField(controller, SchemaRow::kTeamNum, &team)) return -1;
  return team;
}

// ---------------------------------------------------------------------------
// [SECTION] Finding the entity system
// ---------------------------------------------------------------------------
uintptr_t gameResourceService = 0;
// -1 until the scan in AcquireSystem succeeds, then kept. Like the identity size below (0 until
// known), it is plain state without a lock, so the functions that use it must not run on two
// threads at once.
int entitySystemOffset = -1;
int entityIdentitySize = 0;
bool serviceMissingLogged = false;

// The chunk-0 test with one identity size: every live identity among the
// first 64 carries its own position as its index, and there are at least 3.
bool ChunkZeroMatches(uintptr_t chunk0, int size) {
  // Reads memory directly, so the caller must have checked the whole range of the first 64
  // identities for either size.
  int live = 0;
  for (int j = 0; j < es::kValidatedIdentities; ++j) {
    const uintptr_t identity = chunk0 + uintptr_t(size) * uintptr_t(j);
    uintptr_t instance;
    uint32_t handle;
    std::memcpy(&instance, reinterpret_cast<const void*>(identity + es::kIdentityInstanceOffset),
                sizeof instance);
    // A slot without a plausible instance is treated as free and proves nothing for or against the
    // size.
    if (!IsPlausiblePointer(instance)) continue;
    std::memcpy(&handle, reinterpret_cast<const void*>(identity + es::kIdentityHandleOffset),
                sizeof handle);
    // One live slot that disagrees is enough to reject. At position 5 the index bits of the handle
    // must be 5; with the wrong stride the read lands elsewhere in an identity and this soon
    // fails.
    if (handle == es::kNoHandle || int(handle & es::kHandleIndexMask) != j) return false;
    ++live;
  }
  // Without a minimum, a block with no plausible instance pointers would pass, as nothing in it
  // contradicts the test.
  return live >= es::kMinLiveIdentities;
}

// Reads and validates the candidate's header and chunk 0 (the chunk 0 range
// is checked here, so reads of its first identities need no more checks).
bool ValidateSystem(uintptr_t candidate, EntitySystem* out, const CheckedSpans* spans = nullptr) {
  if (!IsPlausiblePointer(candidate)) return false;
  const CheckedSpans none;
  // An empty set stands in for a missing one, so the reads below go through the same calls whether
  // or not the caller prepared spans.
  if (!spans) spans = &none;
  unsigned char head[es::kReadableBytes];
  // One copy of the header yields both the vtable and the chunk 0 pointer. It also establishes
  // that the header is readable, which EntityAtWith relies on when it fetches the pointers of
  // later chunks.
  if (!spans->Read(candidate, head, sizeof head)) return false;
  uintptr_t vtable, chunk0;
  std::memcpy(&vtable, head, sizeof vtable);
  std::memcpy(&chunk0, head + es::kChunksOffset, sizeof chunk0);
  if (!IsPlausiblePointer(vtable) || !IsPlausiblePointer(chunk0) ||
      !spans->Readable(chunk0, es::kChunkZeroCheckedBytes))
    return false;
  // Once a size is known it is the only one tried, so a later candidate can't switch the stride.
  // While it is 0, the short size is tested before the long one.
  int size = entityIdentitySize;
  if (size != 0) {
    if (!ChunkZeroMatches(chunk0, size)) return false;
  } else if (ChunkZeroMatches(chunk0, es::kIdentitySizeShort)) {
    size = es::kIdentitySizeShort;
  } else if (ChunkZeroMatches(chunk0, es::kIdentitySizeLong)) {
    size = es::kIdentitySizeLong;
  } else {
    return false;
  }
  // The first candidate that validates settles the size for the whole program run, also when the
  // call came through IsEntitySystem.
  if (entityIdentitySize == 0) {
    entityIdentitySize = size;
    LogMessage("Entity system: identity size is %#x", unsigned(size));
  }
  if (out) {
    out->address = candidate;
    out->chunk0 = chunk0;
    out->identitySize = size;
  }
  return true;
}

}  // namespace

const SchemaField& SchemaFieldOf(SchemaRow row) { return Row(row); }

// Besides answering, a success may settle the identity size for later calls. `chunk0` may be null
// and is written only on success.
bool IsEntitySystem(uintptr_t candidate, uintptr_t* chunk0) {
  EntitySystem system;
  if (!ValidateSystem(candidate, &system)) return false;
  if (chunk0) *chunk0 = system.chunk0;
  return true;
}

namespace {

// Where the entity system and its chunk 0 were last time: checked together
// with the service's word in one call while they stay where they were.
uintptr_t lastSystem = 0, lastChunk0 = 0;

// Adds nothing until the service and the offset are known. The last addresses are only a forecast
// of what will be read: AcquireSystem reads the current pointer again and follows it if the system
// has moved.
void AddSystemSpans(CheckedSpans* spans) {
  if (!gameResourceService || entitySystemOffset < 0) return;
  spans->Add(gameResourceService + uintptr_t(entitySystemOffset), sizeof(uintptr_t));
  spans->Add(lastSystem, es::kReadableBytes);
  spans->Add(lastChunk0, es::kChunkZeroCheckedBytes);
}

// GetEntitySystem with the spans of AddSystemSpans already checked.
bool AcquireSystem(EntitySystem* out, const CheckedSpans& spans);

}  // namespace

// The order matters: the spans are added, then checked together, and only then read from. Spans
// added after Check would not be part of the combined check.
bool GetEntitySystem(EntitySystem* out) {
  CheckedSpans spans;
  AddSystemSpans(&spans);
  spans.Check();
  return AcquireSystem(out, spans);
}

namespace {
bool AcquireSystem(EntitySystem* out, const CheckedSpans& spans) {
  // The service is looked up again on each call until it is found, while the message about its
  // absence is logged once.
  if (!gameResourceService) {
    const auto found = reinterpret_cast<uintptr_t>(
        FindGameInterface(cs2::kEngine2ModuleName, cs2::kGameResourceServiceInterface));
    if (IsPlausiblePointer(found)) gameResourceService = found;
    if (!gameResourceService) {
      if (!serviceMissingLogged)
        LogMessage("Entity system: %s not found", cs2::kGameResourceServiceInterface);
      serviceMissingLogged = true;
      return false;
    }
  }
  // With a known offset only that one word is read, fresh each time, so a system that was replaced
  // is picked up. A null word or a failed validation returns false and keeps the offset; there is
  // no new scan, and the next call tries the same place again.
  if (entitySystemOffset >= 0) {
    uintptr_t word = 0;
    EntitySystem system;
    if (!spans.Read(gameResourceService + uintptr_t(entitySystemOffset), &word, sizeof word) ||
        !word || !ValidateSystem(word, &system, &spans))
      return false;
    // Remembered only on this path. After the scan has found the offset both are still 0, and the
    // next successful call fills them.
    lastSystem = system.address;
    lastChunk0 = system.chunk0;
    if (out) *out = system;
    return true;
  }
  // The service's words, checked once for the whole scan.
  const GameObject service(gameResourceService, 0, es::kServiceScanLast + 8);
  // The last offset is included in the loop, which is why the checked range above extends 8 bytes
  // past it. The first word that passes the full validation wins, and null words are skipped
  // cheaply before it.
  for (int offset = 0; offset <= es::kServiceScanLast; offset += es::kServiceScanStep) {
    uintptr_t word = 0;
    if (!service.Get(offset, &word) || !word) continue;
    if (!ValidateSystem(word, out)) continue;
    entitySystemOffset = offset;
    LogMessage("Entity system: found at offset %#x of the game resource service",
               unsigned(offset));
    return true;
  }
  return false;
}
}  // namespace

namespace {
bool EntityAtWith(const EntitySystem& system, int entityIndex, EntityRef* out,
                  const CheckedSpans* spans);
}  // namespace

// For callers without prepared spans: identities outside the checked part of chunk 0 are probed
// one by one.
bool EntityAt(const EntitySystem& system, int entityIndex, EntityRef* out) {
  return EntityAtWith(system, entityIndex, out, nullptr);
}

namespace {
bool EntityAtWith(const EntitySystem& system, int entityIndex, EntityRef* out,
                  const CheckedSpans* spans) {
  // An identity size of 0 means the EntitySystem was never filled; with it, every index would lead
  // to the start of the chunk.
  if (system.identitySize == 0 || entityIndex < 0 || entityIndex > es::kMaxEntityIndex)
    return false;
  // The high bits of the index choose the chunk and the low bits the position inside it. Chunk 0
  // needs no lookup, because its address is already in `system`.
  const int chunk = entityIndex >> es::kEntitiesPerChunkShift;
  const int position = entityIndex & es::kEntityPositionMask;
  uintptr_t chunkPointer = system.chunk0;
  if (chunk != 0) {
    // The header's 528 bytes were checked when the system was validated.
    std::memcpy(&chunkPointer,
                reinterpret_cast<const void*>(system.address + es::kChunksOffset +
                                              sizeof(uintptr_t) * uintptr_t(chunk)),
                sizeof chunkPointer);
    if (!IsPlausiblePointer(chunkPointer)) return false;
  }
  const uintptr_t identity = chunkPointer + uintptr_t(system.identitySize) * uintptr_t(position);
  unsigned char bytes[es::kIdentityReadBytes];
  // True only when the whole identity record ends inside the range that ValidateSystem checked, so
  // it can be copied without another probe. This holds for a system obtained just now; an
  // EntitySystem kept across frames would carry an outdated check.
  const bool checked = chunk == 0 && uintptr_t(system.identitySize) * uintptr_t(position) +
                                             es::kIdentityReadBytes <=
                                         uintptr_t(es::kChunkZeroCheckedBytes);
  if (checked) {
    std::memcpy(bytes, reinterpret_cast<const void*>(identity), sizeof bytes);
  } else if (spans ? !spans->Read(identity, bytes, sizeof bytes)
                   : !ReadGameBytes(identity, bytes, sizeof bytes)) {
    return false;
  }
  EntityRef e;
  e.identity = identity;
  std::memcpy(&e.instance, bytes + es::kIdentityInstanceOffset, sizeof e.instance);
  std::memcpy(&e.handle, bytes + es::kIdentityHandleOffset, sizeof e.handle);
  std::memcpy(&e.name, bytes + es::kIdentityNameOffset, sizeof e.name);
  // A free slot has no instance. The result is built in a local first, so `out` stays untouched on
  // every failure.
  if (!IsPlausiblePointer(e.instance)) return false;
  *out = e;
  return true;
}
}  // namespace

namespace {

// ---------------------------------------------------------------------------
// [SECTION] Resolving the fields
// ---------------------------------------------------------------------------
bool schemaResolved = false;
// Shared by all schema failures: the first one logged silences the later ones, including the list
// of missing fields. Callers retry often, and each attempt would otherwise log again.
bool schemaFailureLogged = false;
bool scopeFoundLogged = false;
uintptr_t schemaSystem = 0;

// A class record the resolution may use.
struct ClassRecord {
  // `usable` promises that `fields` points to fieldCount readable records, so ResolveField can
  // copy from them without further checks. A usable record may have no fields at all.
  uintptr_t address = 0;
  int fieldCount = 0;
  uintptr_t fields = 0;
  bool usable = false;
};

ClassRecord LookUpClass(uintptr_t scope, const char* name) {
  ClassRecord record;
  // The function pointer is taken from the vtable through a check, so a null or unreadable scope
  // gives an unusable record instead of a call into nowhere.
  const uintptr_t function = CheckedSlot(scope, cs2::schema::kDeclaredClass);
  if (!function) return record;
  void* slot = nullptr;
  void** found = reinterpret_cast<cs2::schema::DeclaredClassFn>(function)(
      reinterpret_cast<void*>(scope), &slot, name);
  uintptr_t address = 0;
  // The call returns the address of a pointer to the class, not the class itself, hence one more
  // checked read before the record.
  if (!found || !ReadGamePointer(reinterpret_cast<uintptr_t>(found), &address)) return record;
  unsigned char bytes[sl::kClassRecordBytes];
  if (!ReadGameBytes(address, bytes, sizeof bytes)) return record;
  uint16_t count;
  uintptr_t fields;
  std::memcpy(&count, bytes + sl::kFieldCountOffset, sizeof count);
  std::memcpy(&fields, bytes + sl::kFieldArrayOffset, sizeof fields);
  // The bound keeps a garbage count from turning into a huge range. With a count of 0 the array
  // pointer isn't examined, since nothing will be read through it.
  if (count > sl::kMaxFields) return record;
  if (count != 0 && (!IsPlausiblePointer(fields) ||
                     !IsReadableMemory(fields, size_t(count) * sl::kFieldRecordBytes)))
    return record;
  record.address = address;
  record.fieldCount = count;
  record.fields = fields;
  record.usable = true;
  return record;
}

// The class record of `name`, or of its client name "C_..." when the schema
// has only that one (or only that one with fields).
ClassRecord FindClass(uintptr_t scope, const char* name) {
  ClassRecord first = LookUpClass(scope, name);
  if (first.usable && first.fieldCount > 0) return first;
  // Only names of the form "CName" have a client form to try: "CBaseEntity" becomes the client
  // prefix followed by "BaseEntity". A name that already starts with "C_" is returned as it was
  // found.
  if (name[0] != 'C' || name[1] == '_') return first;
  char client[128];
  std::snprintf(client, sizeof client, "%s%s", sl::kClientClassPrefix, name + 1);
  ClassRecord second = LookUpClass(scope, client);
  // The client record wins when it has fields or when the first lookup gave nothing usable. If
  // both are usable and empty, the first is kept.
  if (second.usable && (!first.usable || second.fieldCount > 0)) return second;
  return first;
}

// The field's offset, size and type, when the class has it.
void ResolveField(const ClassRecord& record, SchemaField* field) {
  // Stops at the first field with the right name. When there is none the row keeps its offset, so
  // it stays unresolved and a later pass can try again.
  for (int i = 0; i < record.fieldCount; ++i) {
    const uintptr_t at = record.fields + uintptr_t(i) * sl::kFieldRecordBytes;
    uintptr_t name, type;
    int32_t offset;
    std::memcpy(&name, reinterpret_cast<const void*>(at + sl::kFieldNameOffset), sizeof name);
    if (!GameStringEquals(name, field->fieldName) || name == 0) continue;
    std::memcpy(&type, reinterpret_cast<const void*>(at + sl::kFieldTypeOffset), sizeof type);
    std::memcpy(&offset, reinterpret_cast<const void*>(at + sl::kFieldOffsetOffset),
                sizeof offset);
    // The offset is accepted before the type is examined: size and type name are extras, and a
    // type that can't be read leaves them as 0 and unknown without losing the field.
    field->offset = offset;
    field->size = 0;
    field->typeKnown = false;
    field->typeName[0] = '\0';
    unsigned char t[sl::kTypeRecordBytes];
    uintptr_t vtable = 0;
    const bool whole = IsPlausiblePointer(type) && ReadGameBytes(type, t, sl::kTypeRecordBytes);
    // A second, shorter read for a type record whose tail isn't readable. The name can still be
    // had from it, but not the array size, which needs the whole record.
    const bool head = whole || (IsPlausiblePointer(type) && ReadGameBytes(type, t, sl::kTypeNameBytes));
    if (head) std::memcpy(&vtable, t, sizeof vtable);
    if (whole && IsPlausiblePointer(vtable) && t[sl::kTypeCategoryOffset] == sl::kFixedArrayCategory) {
      int32_t count;
      uint16_t elementSize;
      std::memcpy(&count, t + sl::kTypeElementCountOffset, sizeof count);
      std::memcpy(&elementSize, t + sl::kTypeElementSizeOffset, sizeof elementSize);
      // Total bytes of a fixed array: 128 elements of 1 byte give 128. Other types keep size 0,
      // which WidthOf takes as unknown.
      if (count > 0 && elementSize != 0) field->size = count * int32_t(elementSize);
    }
    if (head && IsPlausiblePointer(vtable)) {
      uintptr_t typeName;
      std::memcpy(&typeName, t + sl::kTypeNameOffset, sizeof typeName);
      field->typeKnown = ReadGameString(typeName, field->typeName, sizeof field->typeName);
    }
    return;
  }
}

void LogSchemaFailure(const char* format, const char* what) {
  if (schemaFailureLogged) return;
  schemaFailureLogged = true;
  LogMessage(format, what);
}

}  // namespace

bool ResolveSchemaFields() {
  // Success is final and makes later calls cheap, so readers can call this every frame. It also
  // means that optional rows missing at that moment are not looked for again.
  if (schemaResolved) return true;
  if (!schemaSystem) {
    const auto found = reinterpret_cast<uintptr_t>(
        FindGameInterface(cs2::kSchemaSystemModuleName, cs2::kSchemaSystemInterface));
    // Tests the needed vtable slot rather than just the pointer, and schemaSystem is stored only
    // after that, so a bad result is looked up again next time.
    if (!CheckedSlot(found, cs2::schema::kTypeScopeForModule)) {
      LogSchemaFailure("Schema: %s not found", cs2::kSchemaSystemInterface);
      return false;
    }
    schemaSystem = found;
  }
  const uintptr_t scopeFunction = CheckedSlot(schemaSystem, cs2::schema::kTypeScopeForModule);
  const auto scope =
      scopeFunction ? reinterpret_cast<uintptr_t>(
                          reinterpret_cast<cs2::schema::TypeScopeForModuleFn>(scopeFunction)(
                              reinterpret_cast<void*>(schemaSystem), cs2::kClientSchemaScope,
                              nullptr))
                    : 0;
  // A null scope ends here too. The function returns false without latching anything but the log
  // flag, so the next call asks again.
  if (!CheckedSlot(scope, cs2::schema::kDeclaredClass)) {
    LogSchemaFailure("Schema: no scope for %s", cs2::kClientSchemaScope);
    return false;
  }
  if (!scopeFoundLogged) LogMessage("Schema: scope of %s found", cs2::kClientSchemaScope);
  scopeFoundLogged = true;
  // Rows of one class share its record within this pass.
  const char* lastClass = nullptr;
  ClassRecord record;
  for (SchemaField& field : schemaFields) {
    // Rows found in an earlier pass keep their offsets; a retry works only on the rest.
    if (field.offset >= 0) continue;
    // Sharing works for neighbouring rows only. On a first pass the first three rows need one
    // class lookup, the next two another, and the SteamID row, back in the first class, a third.
    // Reordering changes the number of lookups, not the result.
    if (!lastClass || std::strcmp(lastClass, field.className) != 0) {
      record = FindClass(scope, field.className);
      lastClass = field.className;
    }
    if (record.usable) ResolveField(record, &field);
  }
  bool complete = true;
  // A missing optional field doesn't hold up the others; its readers return their fallback. A
  // missing required one keeps the whole feature off.
  for (const SchemaField& field : schemaFields) complete = complete && (field.optional || field.offset >= 0);
  if (complete) {
    schemaResolved = true;
    ComputeSpans();
    LogMessage("Schema: fields resolved");
    return true;
  }
  if (!schemaFailureLogged) {
    schemaFailureLogged = true;
    LogMessage("Schema: some fields are missing, the overlay can't follow the spectated player");
    for (const SchemaField& field : schemaFields) {
      if (field.offset < 0) LogMessage("Schema: %s::%s not found", field.className, field.fieldName);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// [SECTION] Controllers, pawns and observers
// ---------------------------------------------------------------------------
namespace {

// The answer holds for one pair of instance and name pointer. When another entity takes the index,
// either one differs and the name is compared again.
struct ControllerCacheEntry {
  uintptr_t instance = 0;
  uintptr_t name = 0;
  bool answer = false;
  bool valid = false;
};
// Indexed by entity index directly, hence the extra element: indices 0 to kMaxPlayers are valid.
ControllerCacheEntry playerControllerCache[es::kMaxPlayers + 1];

// Both the system and the fields, as every reader needs them.
bool Ready(EntitySystem* system) { return GetEntitySystem(system) && ResolveSchemaFields(); }

// The instance of the entity a handle designates, or 0.
uintptr_t InstanceOfHandle(const EntitySystem& system, uint32_t handle,
                           const CheckedSpans* spans = nullptr, uintptr_t* identity = nullptr) {
  if (handle == es::kNoHandle) return 0;
  EntityRef entity;
  // The index bits of the handle select the slot. `spans` lets the read of the identity use a
  // check already made, and `identity` gives the caller the address to include in the next one.
  if (!EntityAtWith(system, int(handle & es::kHandleIndexMask), &entity, spans)) return 0;
  if (identity) *identity = entity.identity;
  return entity.instance;
}

bool ControllerAt(const EntitySystem& system, int entityIndex, EntityRef* out) {
  // `out` may already be filled when the class test fails, so use it only after a true result.
  return EntityAt(system, entityIndex, out) && IsPlayerController(*out, entityIndex);
}

// The player controllers at indices 1 to 64, their instances checked in one
// go (the probe is a system call; one for all of them).
struct ControllerSet {
  // The three arrays run in parallel. A position k in the set is not an entity index: if only
  // entities 2 and 7 are controllers, they sit at positions 0 and 1, and index[1] is 7.
  int count = 0;
  int index[es::kMaxPlayers];
  EntityRef entity[es::kMaxPlayers];
  GameObject object[es::kMaxPlayers];
};

void ReadControllers(const EntitySystem& system, ControllerSet* set) {
  // Works in two passes, first collecting the controllers and their ranges, then checking the
  // ranges together. The ranges come from controllerSpan, so the schema fields must be resolved
  // before the objects are of use.
  set->count = 0;
  platform::MemoryRange spans[es::kMaxPlayers];
  for (int i = 1; i <= es::kMaxPlayers; ++i) {
    EntityRef e;
    if (!ControllerAt(system, i, &e)) continue;
    set->index[set->count] = i;
    set->entity[set->count] = e;
    spans[set->count] = {e.instance + uintptr_t(controllerSpan.from),
                         size_t(controllerSpan.to - controllerSpan.from)};
    ++set->count;
  }
  bool readable[es::kMaxPlayers];
  CheckReadableMemory(spans, size_t(set->count), readable);
  for (int k = 0; k < set->count; ++k) {
    // Hands over the answer of the combined check. An unreadable controller stays in the set and
    // is recognised by spanReadable().
    set->object[k] = GameObject(set->entity[k].instance, controllerSpan.from, controllerSpan.to,
                                readable[k]);
  }
}

// The local controller of the set (or its first HLTV one): its position, -1.
int LocalOf(const ControllerSet& set) {
  int hltv = -1;
  for (int k = 0; k < set.count; ++k) {
    // A controller flagged local wins at once, even after an HLTV one was seen: HLTV at position 0
    // and local at 3 gives 3. Only without a local one does the remembered HLTV position count.
    if (FlagField(set.object[k], SchemaRow::kIsLocalPlayerController, false)) return k;
    if (hltv < 0 && FlagField(set.object[k], SchemaRow::kIsHltv, false)) hltv = k;
  }
  return hltv;
}

// The controller a handle designates, itself or through its pawn.
bool ControllerOfHandle(const EntitySystem& system, const ControllerSet& set, uint32_t handle,
                        EntityRef* out) {
  if (handle == es::kNoHandle) return false;
  const int index = int(handle & es::kHandleIndexMask);
  // An observer target is often a pawn, so this direct test may fail and the owner is then
  // searched for. With target index 300 and a controller 5 whose pawn handle has index 300, the
  // result is controller 5.
  if (ControllerAt(system, index, out)) return true;
  for (int k = 0; k < set.count; ++k) {
    uint32_t pawn = HandleField(set.object[k], SchemaRow::kPawn);
    // The player pawn is consulted only when the first handle is empty, not when it merely points
    // at a different entity.
    if (pawn == es::kNoHandle) pawn = HandleField(set.object[k], SchemaRow::kPlayerPawn);
    if (pawn != es::kNoHandle && int(pawn & es::kHandleIndexMask) == index) {
      *out = set.entity[k];
      return true;
    }
  }
  return false;
}

}  // namespace

// Comparing the class name means reading a string from game memory, and ReadControllers asks for
// up to 64 entities per call. The cache reduces that to comparing two pointers while a slot is
// unchanged.
bool IsPlayerController(const EntityRef& entity, int entityIndex) {
  const bool cacheable = entityIndex >= 0 && entityIndex <= es::kMaxPlayers;
  if (cacheable) {
    const ControllerCacheEntry& c = playerControllerCache[entityIndex];
    if (c.valid && c.instance == entity.instance && c.name == entity.name) return c.answer;
  }
  const bool answer =
      entity.name != 0 && GameStringEquals(entity.name, es::kPlayerControllerName);
  // Negative answers are stored too, so slots held by other entities don't cost a string read each
  // time.
  if (cacheable) playerControllerCache[entityIndex] = {entity.instance, entity.name, answer, true};
  return answer;
}

bool FindLocalPlayerController(const EntitySystem& system, EntityRef* out) {
  ControllerSet set;
  ReadControllers(system, &set);
  const int k = LocalOf(set);
  if (k < 0) return false;
  *out = set.entity[k];
  return true;
}

bool FindControllerOfHandle(const EntitySystem& system, uint32_t handle, EntityRef* out) {
  ControllerSet set;
  ReadControllers(system, &set);
  return ControllerOfHandle(system, set, handle, out);
}

uintptr_t FindObserverServices(const EntitySystem& system, const EntityRef& controller) {
  const GameObject object = ControllerObject(controller.instance);
  // The current pawn comes first and the observer pawn is the fallback. A candidate is dropped for
  // the next one if its services pointer or the target field can't be read.
  for (SchemaRow row : {SchemaRow::kPawn, SchemaRow::kObserverPawn}) {
    const uint32_t handle = HandleField(object, row);
    const uintptr_t pawn = InstanceOfHandle(system, handle);
    if (!pawn) continue;
    uintptr_t services = 0;
    if (!ReadGamePointer(pawn + uintptr_t(OffsetOf(SchemaRow::kObserverServices)), &services))
      continue;
    // Checks the four bytes of the target, so callers can copy that field directly. Other fields
    // of the services, such as the mode, need a check of their own. The offsets are used without a
    // test, so the schema must be resolved by then.
    if (!IsReadableMemory(services + uintptr_t(OffsetOf(SchemaRow::kObserverTarget)), 4)) continue;
    return services;
  }
  return 0;
}

namespace {

// The controller at `entityIndex` with `steamId` unless that is 0, and its
// instance.
bool ControllerWithSteamId(const EntitySystem& system, int entityIndex, uint64_t steamId,
                           EntityRef* out, GameObject* object,
                           const CheckedSpans* spans = nullptr) {
  if (entityIndex < 0 || entityIndex > es::kMaxEntityIndex) return false;
  EntityRef controller;
  if (!ControllerAt(system, entityIndex, &controller)) return false;
  // When the controller is still where it was at the last origin read, its range is among the
  // spans checked already and no new probe is needed; otherwise the object does its own check.
  const uintptr_t from = controller.instance + uintptr_t(controllerSpan.from);
  const size_t length = size_t(controllerSpan.to - controllerSpan.from);
  *object = spans && spans->Covers(from, length)
                ? GameObject(controller.instance, controllerSpan.from, controllerSpan.to, true)
                : ControllerObject(controller.instance);
  // Guards against a slot that now belongs to somebody else: index and SteamID must both match.
  // With a SteamID of 0 whoever holds the index is accepted, and an unreadable SteamID counts as a
  // mismatch.
  if (steamId != 0) {
    uint64_t id = 0;
    if (!ReadField(*object, SchemaRow::kSteamId, &id) || id != steamId) return false;
  }
  *out = controller;
  return true;
}

}  // namespace

bool GetPlayerController(const EntitySystem& system, int entityIndex, uint64_t steamId,
                         EntityRef* out) {
  GameObject object;
  return ControllerWithSteamId(system, entityIndex, steamId, out, &object);
}

// Follows the chain from the local controller over its pawn and observer services to the target
// handle, and from there back to a controller. A break at any link returns false with `out`
// untouched.
bool FindSpectatedPlayer(SpectatedPlayer* out) {
  EntitySystem system;
  if (!Ready(&system)) return false;
  ControllerSet set;
  ReadControllers(system, &set);
  const int local = LocalOf(set);
  if (local < 0) return false;
  const uintptr_t services = FindObserverServices(system, set.entity[local]);
  if (!services) return false;
  uint32_t target = es::kNoHandle;
  // A plain copy is enough, because FindObserverServices returns only services whose target field
  // was checked as readable.
  std::memcpy(&target,
              reinterpret_cast<const void*>(services + uintptr_t(OffsetOf(SchemaRow::kObserverTarget))),
              sizeof target);
  EntityRef controller;
  if (!ControllerOfHandle(system, set, target, &controller)) return false;
  // Built anew rather than taken from the set: a target that is itself a controller is looked up
  // by its index and comes back without its position in the set.
  const GameObject object = ControllerObject(controller.instance);
  if (!object.spanReadable()) return false;
  out->steamId = SteamIdOf(object);
  out->entityIndex =
      controller.handle == es::kNoHandle ? -1 : int(controller.handle & es::kHandleIndexMask);
  NameOf(object, out->name);
  return true;
}

namespace {
// The objects of the last origin read, checked in one call with the entity
// system's when the same player is read again (every frame).
struct OriginChain {
  // These addresses only predict which ranges to check. GetPlayerOrigin walks the chain again from
  // the entity system each time, so an outdated address costs extra probes but never supplies a
  // position.
  int entityIndex = 0;
  uint64_t steamId = 0;
  uintptr_t controller = 0, pawnIdentity = 0, pawn = 0, node = 0;
} lastOrigin;
}  // namespace

bool GetPlayerOrigin(int entityIndex, uint64_t steamId, float* x, float* y, float* z) {
  if (!ResolveSchemaFields() || !Resolved(SchemaRow::kGameSceneNode) ||
      !Resolved(SchemaRow::kAbsOrigin))
    return false;
  const int64_t originOffset = OffsetOf(SchemaRow::kAbsOrigin);
  CheckedSpans spans;
  AddSystemSpans(&spans);
  // For a different player the old addresses are useless, so only the spans of the entity system
  // are checked and the rest is probed during the walk.
  if (lastOrigin.entityIndex == entityIndex && lastOrigin.steamId == steamId) {
    spans.Add(lastOrigin.controller + uintptr_t(controllerSpan.from),
              size_t(controllerSpan.to - controllerSpan.from));
    spans.Add(lastOrigin.pawnIdentity, es::kIdentityReadBytes);
    spans.Add(lastOrigin.pawn + uintptr_t(pawnSpan.from), size_t(pawnSpan.to - pawnSpan.from));
    spans.Add(lastOrigin.node + uintptr_t(originOffset), 3 * sizeof(float));
  }
  spans.Check();
  // Cleared after its spans were added and before the walk, so that a failure further down doesn't
  // leave addresses of a broken chain for the next call.
  lastOrigin = OriginChain{};
  EntitySystem system;
  if (!AcquireSystem(&system, spans)) return false;
  EntityRef controller;
  GameObject object;
  if (!ControllerWithSteamId(system, entityIndex, steamId, &controller, &object, &spans))
    return false;
  uintptr_t pawn = 0, pawnIdentity = 0;
  // The player pawn comes first here, the opposite preference to ControllerOfHandle, and the other
  // handle is tried when it yields no entity.
  for (SchemaRow row : {SchemaRow::kPlayerPawn, SchemaRow::kPawn}) {
    pawn = InstanceOfHandle(system, HandleField(object, row), &spans, &pawnIdentity);
    if (pawn) break;
  }
  if (!pawn) return false;
  const uintptr_t pawnFrom = pawn + uintptr_t(pawnSpan.from);
  const size_t pawnLength = size_t(pawnSpan.to - pawnSpan.from);
  const GameObject pawnObject = spans.Covers(pawnFrom, pawnLength)
                                    ? GameObject(pawn, pawnSpan.from, pawnSpan.to, true)
                                    : GameObject(pawn, pawnSpan.from, pawnSpan.to);
  uintptr_t node = 0;
  if (!pawnObject.GetPointer(OffsetOf(SchemaRow::kGameSceneNode), &node)) return false;
  float origin[3];
  if (!spans.Read(node + uintptr_t(originOffset), origin, sizeof origin)) return false;
  // Stored before the test for finite values: the chain itself was sound, so the next read can
  // profit from it even if this position is rejected.
  lastOrigin = {entityIndex, steamId, controller.instance, pawnIdentity, pawn, node};
  // The outputs are written only when all three coordinates are finite, so a caller never gets a
  // partly updated position.
  if (!std::isfinite(origin[0]) || !std::isfinite(origin[1]) || !std::isfinite(origin[2]))
    return false;
  *x = origin[0];
  *y = origin[1];
  *z = origin[2];
  return true;
}

// `out` needs room for es::kMaxPlayers entries. The order is that of the entity indices, and 0
// means either no players or no entity system or schema yet.
int ListPlayers(PlayerControllerInfo* out) {
  EntitySystem system;
  if (!Ready(&system)) return 0;
  ControllerSet set;
  ReadControllers(system, &set);
  int count = 0;
  for (int k = 0; k < set.count; ++k) {
    const GameObject& object = set.object[k];
    // Skipped entries leave no gap, as `count` advances only for readable controllers. The entity
    // index therefore has to be taken from the entry, not from its place in the list.
    if (!object.spanReadable()) continue;
    PlayerControllerInfo& info = out[count++];
    info.entityIndex = set.index[k];
    info.steamId = SteamIdOf(object);
    NameOf(object, info.name);
    info.team = TeamOf(object);
    info.isLocal = FlagField(object, SchemaRow::kIsLocalPlayerController, false);
    info.isHltv = FlagField(object, SchemaRow::kIsHltv, false);
    info.alive = FlagField(object, SchemaRow::kPawnIsAlive, true);
  }
  return count;
}

// ---------------------------------------------------------------------------
// [SECTION] Diagnostics
// ---------------------------------------------------------------------------
void PrintEntityDiagnostics() {
  // Follows the same path as the readers and stops at the first stage that fails, so the last line
  // logged shows how far it got.
  EntitySystem system;
  const bool found = GetEntitySystem(&system);
  LogMessage("Client entity system: %s", found ? "found" : "not found");
  if (!found) return;
  LogMessage("Entity system offset: %#x, entity identity size: %#x", unsigned(entitySystemOffset),
             unsigned(entityIdentitySize));
  if (!ResolveSchemaFields()) {
    LogMessage("Schema fields not resolved");
    return;
  }
  for (const SchemaField& f : schemaFields) {
    // The offset of an unresolved row is negative and shows up as a very large hexadecimal number;
    // -1 would print as 0xffffffff.
    LogMessage("%s::%s offset: %#x, size: %#x, type: %s", f.className, f.fieldName,
               unsigned(f.offset), unsigned(f.size), f.typeKnown ? f.typeName : "unknown");
  }
  ControllerSet set;
  ReadControllers(system, &set);
  for (int k = 0; k < set.count; ++k) {
    const int i = set.index[k];
    const GameObject& object = set.object[k];
    const uint32_t pawn = HandleField(object, SchemaRow::kPawn);
    char name[128];
    NameOf(object, name);
    LogMessage("Controller %d: local %d, HLTV %d, pawn %d, SteamID %llu, team %d, alive %d, name %s",
               i, int(FlagField(object, SchemaRow::kIsLocalPlayerController, false)),
               int(FlagField(object, SchemaRow::kIsHltv, false)),
               pawn == es::kNoHandle ? -1 : int(pawn & es::kHandleIndexMask),
               static_cast<unsigned long long>(SteamIdOf(object)), TeamOf(object),
               int(FlagField(object, SchemaRow::kPawnIsAlive, true)), name);
  }
  const int localAt = LocalOf(set);
  if (localAt < 0) {
    LogMessage("No local player controller found");
    return;
  }
  const uintptr_t services = FindObserverServices(system, set.entity[localAt]);
  if (!services) {
    LogMessage("Local player controller %d has no observer services", set.index[localAt]);
    return;
  }
  uint8_t mode = 0;
  // The mode is optional and lies outside the bytes FindObserverServices checked, so it takes both
  // the test for a resolved row and a checked read. -1 is logged when either fails.
  const bool haveMode =
      Resolved(SchemaRow::kObserverMode) &&
      ReadGame(services + uintptr_t(OffsetOf(SchemaRow::kObserverMode)), &mode);
  uint32_t target = es::kNoHandle;
  std::memcpy(&target,
              reinterpret_cast<const void*>(services + uintptr_t(OffsetOf(SchemaRow::kObserverTarget))),
              sizeof target);
  LogMessage("Observer mode: %d, target: %d", haveMode ? int(mode) : -1,
             target == es::kNoHandle ? -1 : int(target & es::kHandleIndexMask));
  SpectatedPlayer spectated;
  // Runs the full lookup again from the start instead of using the values above, so the log shows
  // what other callers of FindSpectatedPlayer get.
  if (FindSpectatedPlayer(&spectated)) {
    LogMessage("Spectated player: SteamID %llu, controller %d, name %s",
               static_cast<unsigned long long>(spectated.steamId), spectated.entityIndex,
               spectated.name);
  } else {
    LogMessage("Spectated player: none");
  }
}

}  // namespace vexo
