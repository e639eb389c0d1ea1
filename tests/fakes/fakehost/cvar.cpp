// The fake game's VEngineCvar007 (fakehost.h): the game's own command and
// variable records, variables found by name, and the registration of the
// plugin's commands and variables.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/cs2_game.h"
#include "fakehost.h"

namespace {

struct CommandRecord {
  char name[16];
  uint64_t flags;
  uint64_t more;
};
struct VariableRecord {
  const char* name;
  char head[32];
  int16_t type;
  char pad[6];
  uint64_t flags;
  uint64_t more;
  cs2::ConVarValue value;
};
static_assert(offsetof(CommandRecord, flags) == cs2::kConCommandRecordFlagsOffset);
static_assert(offsetof(VariableRecord, type) == cs2::kConVarRecordTypeOffset);
static_assert(offsetof(VariableRecord, flags) == cs2::kConVarRecordFlagsOffset);
static_assert(offsetof(VariableRecord, value) == cs2::kConVarRecordValueOffset);

struct Variable {
  std::string name;
  VariableRecord record{};
  bool registered = true;  // false once unregistered
};

std::mutex mutex;
CommandRecord commands[4] = {{"a", 0x12, 0}, {"b", 0x2, 0}, {"c", 0x11, 0}, {"d", 0x1, 0}};
CommandRecord commandEnd = {"end", 0x12, 0};
long nullCommandRecordFrom = -1;
// The game's three variables with hiding flags come first; defined and
// registered variables follow. A deque keeps the records in place.
std::deque<Variable> variables;
std::deque<std::string> pluginCommands;  // registered command names, by index
std::set<std::string> refused;
std::map<std::string, long> finds;

void InitVariables() {
  if (!variables.empty()) return;
  const std::pair<const char*, uint64_t> own[] = {{"x", 0x112}, {"y", 0x0}, {"z", 0x10}};
  for (const auto& [name, flags] : own) {
    Variable v;
    v.name = name;
    v.record.flags = flags;
    v.record.type = int16_t(cs2::ConVarType::kInt32);
    variables.push_back(v);
  }
  for (Variable& v : variables) v.record.name = v.name.c_str();
}

// ---- Slots ---------------------------------------------------------------------

cs2::CvarHandle* FindConVar(void*, cs2::CvarHandle* result, const char* name, uint64_t) {
  std::lock_guard<std::mutex> lock(mutex);
  InitVariables();
  *result = cs2::CvarHandle{};
  ++finds[name ? name : ""];
  for (size_t i = 0; name && i < variables.size(); ++i) {
    if (variables[i].registered && variables[i].name == name) {
      result->index = uint16_t(i);
      result->serial = 7;
      break;
    }
  }
  return result;
}

void* VariableRecordAt(void*, uint64_t handleOrIndex) {
  std::lock_guard<std::mutex> lock(mutex);
  InitVariables();
  const uint64_t index = handleOrIndex & 0xFFFF;
  return index < variables.size() ? &variables[index].record : nullptr;
}

void* CommandRecordAt(void*, uint64_t index) {
  if (index == cs2::kInvalidCvarIndex) return &commandEnd;
  if (nullCommandRecordFrom >= 0 && index >= uint64_t(nullCommandRecordFrom)) return nullptr;
  return index < 4 ? &commands[index] : &commandEnd;
}

cs2::CvarHandle* RegisterConCommand(void*, cs2::CvarHandle* result, void* declaration, void*) {
  const auto* d = static_cast<const cs2::ConCommandDeclaration*>(declaration);
  std::lock_guard<std::mutex> lock(mutex);
  *result = cs2::CvarHandle{};
  if (!refused.count(d->name)) {
    result->index = uint16_t(pluginCommands.size());
    result->serial = 9;
    pluginCommands.push_back(d->name);
  }
  fakehost_log("register command %s -> %d", d->name, int(result->index));
  return result;
}

void UnregisterConCommand(void*, uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex);
  const uint64_t index = handle & 0xFFFF;
  fakehost_log("unregister command %s",
               index < pluginCommands.size() ? pluginCommands[index].c_str() : "(unknown)");
}

cs2::CvarHandle* RegisterConVar(void*, cs2::CvarHandle* result, void* declaration, void*) {
  const auto* d = static_cast<const cs2::ConVarDeclaration*>(declaration);
  std::lock_guard<std::mutex> lock(mutex);
  InitVariables();
  *result = cs2::CvarHandle{};
  if (!refused.count(d->name)) {
    Variable v;
    v.name = d->name;
    v.record.type = int16_t(d->type);
    v.record.flags = d->flags;
    v.record.value = d->defaultValue;
    variables.push_back(v);
    variables.back().record.name = variables.back().name.c_str();
    result->index = uint16_t(variables.size() - 1);
    result->serial = 7;
  }
  fakehost_log("register convar %s -> %d", d->name, int(result->index));
  return result;
}

void UnregisterConVar(void*, uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex);
  const uint64_t index = handle & 0xFFFF;
  if (index < variables.size()) variables[index].registered = false;
  fakehost_log("unregister convar %s",
               index < variables.size() ? variables[index].name.c_str() : "(unknown)");
}

struct Object {
  void** vtable;
};

}  // namespace

FAKEHOST_API void* fakehost_cvar() {
  static Object* object = [] {
    auto* o = new Object;
    using namespace cs2::cvar;
    o->vtable = fakehost_new_table(cs2::kEngineCvarInterface);
    FakeHostSetSlot(o->vtable, kFindConVar, &FindConVar);
    FakeHostSetSlot(o->vtable, kRegisterConVar, &RegisterConVar);
    FakeHostSetSlot(o->vtable, kUnregisterConVar, &UnregisterConVar);
    FakeHostSetSlot(o->vtable, kConVarRecord, &VariableRecordAt);
    FakeHostSetSlot(o->vtable, kRegisterConCommand, &RegisterConCommand);
    FakeHostSetSlot(o->vtable, kUnregisterConCommand, &UnregisterConCommand);
    FakeHostSetSlot(o->vtable, kConCommandRecord, &CommandRecordAt);
    fakehost_seal_table(o->vtable);
    fakehost_name_object(o, cs2::kEngineCvarInterface);
    return o;
  }();
  return object;
}

FAKEHOST_API void fakehost_cvar_define(const char* name, int type, const void* value) {
  std::lock_guard<std::mutex> lock(mutex);
  InitVariables();
  for (Variable& v : variables) {
    if (v.registered && v.name == name) {
      v.record.type = int16_t(type);
      std::memcpy(&v.record.value, value, sizeof v.record.value);
      return;
    }
  }
  Variable v;
  v.name = name;
  v.record.type = int16_t(type);
  std::memcpy(&v.record.value, value, sizeof v.record.value);
  variables.push_back(v);
  variables.back().record.name = variables.back().name.c_str();
}

FAKEHOST_API void fakehost_cvar_refuse(const char* name) {
  std::lock_guard<std::mutex> lock(mutex);
  refused.insert(name);
}

FAKEHOST_API void fakehost_cvar_null_command_record(long index) { nullCommandRecordFrom = index; }

FAKEHOST_API long fakehost_cvar_finds(const char* name) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = finds.find(name);
  return found == finds.end() ? 0 : found->second;
}

FAKEHOST_API void fakehost_cvar_flags(char* out, size_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  InitVariables();
  std::string line = "commands=";
  char b[32];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(b, sizeof b, "%s0x%llx", i ? "," : "", (unsigned long long)commands[i].flags);
    line += b;
  }
  std::snprintf(b, sizeof b, " end=0x%llx variables=", (unsigned long long)commandEnd.flags);
  line += b;
  for (int i = 0; i < 3; ++i) {
    std::snprintf(b, sizeof b, "%s0x%llx", i ? "," : "",
                  (unsigned long long)variables[size_t(i)].record.flags);
    line += b;
  }
  std::snprintf(out, size, "%s", line.c_str());
}
