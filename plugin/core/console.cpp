/*
 * Gathers the plugin's own console commands and variables, hands them to the game's cvar
 * interface, and reads or writes the game's variables by name. Declarations collect in two
 * function-local lists during static initialisation; registration walks those lists, and removal
 * later uses the handles that registration left in them. Access by name is separate: ConVarRecord
 * turns a name into the game's record through the interface given to SetConVarInterface, and the
 * typed readers and the writer work on that record's bytes.
 */
#include "core/console.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/game_memory.h"
#include "core/tier0.h"

namespace vexo {
namespace {

// Pairs a declaration, which is not owned and must outlive the registration, with the handle
// RegisterAll fills in and UnregisterAll needs.
template <typename Declaration>
struct Registration {
  Declaration* declaration;
  cs2::CvarHandle handle;
};

// Function-local, so that declarations from other files' static objects
// find them built whatever the order of initialisation.
std::vector<Registration<cs2::ConCommandDeclaration>>& Commands() {
  static std::vector<Registration<cs2::ConCommandDeclaration>> list;
  return list;
}
std::vector<Registration<cs2::ConVarDeclaration>>& Variables() {
  static std::vector<Registration<cs2::ConVarDeclaration>> list;
  return list;
}
// Not cleared by UnregisterPluginConsoleItems, so items taken out are not registered a second time
// in the same process.
bool registered = false;  // game thread

// Registers each declaration through `slot`; a refusal is fatal with
// `format` and the item's name.
template <typename Declaration>
void RegisterAll(void* cvar, int slot, std::vector<Registration<Declaration>>& list,
                 const char* format) {
  auto registerFn = cs2::SlotOf<cs2::cvar::RegisterConVarFn>(cvar, slot);
  for (Registration<Declaration>& r : list) {
    registerFn(cvar, &r.handle, r.declaration, nullptr);
    // The outcome is read from the handle, which the game writes through the pointer passed above.
    if (r.handle.index == cs2::kInvalidCvarIndex) {
      char text[512];
      std::snprintf(text, sizeof text, format, r.declaration->name);
      tier0::PlatFatalError(text);
    }
  }
}

template <typename Declaration>
void UnregisterAll(void* cvar, int slot, std::vector<Registration<Declaration>>& list) {
  auto unregisterFn = cs2::SlotOf<cs2::cvar::UnregisterConVarFn>(cvar, slot);
  for (Registration<Declaration>& r : list) {
    // An invalid index means there is no registration to take out.
    if (r.handle.index == cs2::kInvalidCvarIndex) continue;
    unregisterFn(cvar, cs2::cvar::PackHandle(r.handle));
    r.handle = cs2::CvarHandle{};
  }
}

// ---- Reading by name ---------------------------------------------------------
std::atomic<void*> conVarInterface{nullptr};
std::mutex conVarHandlesMutex;
// std::less<> lets find compare a const char* directly, without building a std::string for each
// read.
std::map<std::string, cs2::CvarHandle, std::less<>> conVarHandles;  // under the mutex

// A value as both kinds: `integer` from an integer type (a float's is
// derived by the reader), `real` from every type.
struct Number {
  bool isFloat = false;
  int64_t integer = 0;
  double real = 0;
};

// The record of the game variable `name`, or null.
unsigned char* ConVarRecord(const char* name) {
  void* cvar = conVarInterface.load();
  if (!cvar || !name) return nullptr;
  cs2::CvarHandle handle;
  bool known = false;
  {
    // The lock covers the map alone and is released before the game is called. Two threads may
    // thus look up the same new name at once; both then store their result under the one key.
    std::lock_guard<std::mutex> lock(conVarHandlesMutex);
    const auto found = conVarHandles.find(name);
    if (found != conVarHandles.end()) {
      handle = found->second;
      known = true;
    }
  }
  if (!known) {
    cs2::SlotOf<cs2::cvar::FindConVarFn>(cvar, cs2::cvar::kFindConVar)(cvar, &handle, name, 0);
    if (handle.index == cs2::kInvalidCvarIndex) return nullptr;
    std::lock_guard<std::mutex> lock(conVarHandlesMutex);
    conVarHandles[name] = handle;
  }
  void* record = cs2::SlotOf<cs2::cvar::ConVarRecordFn>(cvar, cs2::cvar::kConVarRecord)(
      cvar, cs2::cvar::PackHandle(handle));
  // A handle that yields no record is forgotten, so the next read looks the name up afresh instead
  // of failing on it again.
  if (!record) {
    std::lock_guard<std::mutex> lock(conVarHandlesMutex);
    conVarHandles.erase(name);
  }
  return static_cast<unsigned char*>(record);
}

// `out` must be a fresh Number: isFloat is set for the float types but not reset for the others,
// and the last conversion depends on it.
bool ReadNumber(const char* name, Number* out) {
  const unsigned char* bytes = ConVarRecord(name);
  if (!bytes) return false;
  int16_t type;
  std::memcpy(&type, bytes + cs2::kConVarRecordTypeOffset, sizeof type);
  cs2::ConVarValue v;
  std::memcpy(&v, bytes + cs2::kConVarRecordValueOffset, sizeof v);
  using T = cs2::ConVarType;
  switch (static_cast<T>(type)) {
    case T::kBool: out->integer = v.bytes[0] != 0; break;
    case T::kInt16: out->integer = v.i16; break;
    case T::kUInt16: out->integer = v.u16; break;
    case T::kInt32: out->integer = v.i32; break;
    case T::kUInt32: out->integer = v.u32; break;
    case T::kInt64: out->integer = v.i64; break;
    // Returns early so that the conversion below does not replace `real`. UINT64_MAX gives integer
    // -1 but real about 1.8e19; derived from the integer, real would be -1.
    case T::kUInt64:
      out->integer = int64_t(v.u64);
      out->real = double(v.u64);
      return true;
    case T::kFloat32:
      out->isFloat = true;
      out->real = v.f32;
      break;
    case T::kFloat64:
      out->isFloat = true;
      out->real = v.f64;
      break;
    default: return false;
  }
  if (!out->isFloat) out->real = double(out->integer);
  return true;
}

// The size of T decides how many bytes are written, so the caller must pass the variable's exact
// type; a wider one would write past the value.
template <typename T>
bool StoreValue(unsigned char* record, T value) {
  return WriteGameBytes(reinterpret_cast<uintptr_t>(record + cs2::kConVarRecordValueOffset),
                        &value, sizeof value);
}

// `value` held within [lo, hi].
template <typename T>
T Within(int64_t value) {
  const int64_t lo = int64_t(std::numeric_limits<T>::min());
  // The comparison is made in int64_t, so a larger maximum is capped at INT64_MAX.
  // Within<int16_t>(70000) gives 32767 and Within<uint16_t>(-5) gives 0.
  const int64_t hi = std::numeric_limits<T>::max() > uint64_t(INT64_MAX)
                         ? INT64_MAX
                         : int64_t(std::numeric_limits<T>::max());
  return T(value < lo ? lo : value > hi ? hi : value);
}

}  // namespace

void DeclareConCommand(cs2::ConCommandDeclaration* declaration) {
  Commands().push_back({declaration, cs2::CvarHandle{}});
}

std::vector<const cs2::ConCommandDeclaration*> DeclaredConCommands() {
  std::vector<const cs2::ConCommandDeclaration*> declared;
  for (const auto& registration : Commands()) declared.push_back(registration.declaration);
  return declared;
}

void DeclareConVar(cs2::ConVarDeclaration* declaration) {
  Variables().push_back({declaration, cs2::CvarHandle{}});
}

void RegisterPluginConsoleItems(void* cvar) {
  if (registered) return;
  registered = true;
  RegisterAll(cvar, cs2::cvar::kRegisterConCommand, Commands(),
              "RegisterConCommand: Unknown error registering con command \"%s\"!\n");
  RegisterAll(cvar, cs2::cvar::kRegisterConVar, Variables(),
              "RegisterConVar: Unknown error registering convar \"%s\"!\n");
}

void UnregisterPluginConsoleItems(void* cvar) {
  UnregisterAll(cvar, cs2::cvar::kUnregisterConCommand, Commands());
  UnregisterAll(cvar, cs2::cvar::kUnregisterConVar, Variables());
}

void SetConVarInterface(void* cvar) {
  conVarInterface = cvar;
  std::lock_guard<std::mutex> lock(conVarHandlesMutex);
  conVarHandles.clear();
}

bool ReadGameConVarBool(const char* name, bool* value) {
  // A float is true unless it equals zero, so 0.5 is true here although ReadGameConVarInt cuts it
  // to 0.
  Number n;
  if (!ReadNumber(name, &n)) return false;
  *value = n.isFloat ? n.real != 0 : n.integer != 0;
  return true;
}

bool ReadGameConVarInt(const char* name, int64_t* value) {
  Number n;
  if (!ReadNumber(name, &n)) return false;
  // NaN has its own branch because it fails both range tests and would reach the cast, which is
  // undefined for it.
  if (!n.isFloat) {
    *value = n.integer;
  } else if (std::isnan(n.real)) {
    *value = 0;
  } else {
    // Cuts 2.9 to 2 and -2.9 to -2. As a double the upper literal rounds to 2^63, one past
    // INT64_MAX, so the test must include equality. Infinities end at the limits.
    const double t = std::trunc(n.real);
    *value = t <= -9223372036854775808.0  ? INT64_MIN
             : t >= 9223372036854775807.0 ? INT64_MAX
                                          : int64_t(t);
  }
  return true;
}

bool ReadGameConVarFloat(const char* name, double* value) {
  Number n;
  if (!ReadNumber(name, &n)) return false;
  *value = n.real;
  return true;
}

bool WriteGameConVarInt(const char* name, int64_t value) {
  unsigned char* record = ConVarRecord(name);
  if (!record) return false;
  int16_t type;
  std::memcpy(&type, record + cs2::kConVarRecordTypeOffset, sizeof type);
  using T = cs2::ConVarType;
  switch (static_cast<T>(type)) {
    case T::kBool: return StoreValue(record, value != 0);
    case T::kInt16: return StoreValue(record, Within<int16_t>(value));
    case T::kUInt16: return StoreValue(record, Within<uint16_t>(value));
    case T::kInt32: return StoreValue(record, Within<int32_t>(value));
    case T::kUInt32: return StoreValue(record, Within<uint32_t>(value));
    case T::kInt64: return StoreValue(record, value);
    case T::kUInt64: return StoreValue(record, uint64_t(value));  // a mask keeps its bits
    case T::kFloat32: return StoreValue(record, float(value));
    case T::kFloat64: return StoreValue(record, double(value));
    default: return false;
  }
}

bool ReadGameConVarPair(const char* name, float* x, float* y) {
  const unsigned char* record = ConVarRecord(name);
  if (!record) return false;
  int16_t type;
  std::memcpy(&type, record + cs2::kConVarRecordTypeOffset, sizeof type);
  // Tested before the outputs are written, so x and y keep their old contents on failure.
  if (static_cast<cs2::ConVarType>(type) != cs2::ConVarType::kVector2) return false;
  cs2::ConVarValue v;
  std::memcpy(&v, record + cs2::kConVarRecordValueOffset, sizeof v);
  *x = v.vector2[0];
  *y = v.vector2[1];
  return true;
}

}  // namespace vexo
