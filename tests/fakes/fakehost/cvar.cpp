// The fake game's VEngineCvar007 and console (fakehost.h): the game's own
// command and variable records, variables found by name (slot 11) and read
// by record (slot 41), the plugin's registrations (slots 38, 39, 42, 43),
// and console text: a registered command is called with its arguments, a
// variable is set from text through tier0's converters, held within its
// bounds, and its change callback runs at once.
//
// Variable records live in pages of their own, so that one can be made
// read-only; the fake itself lifts that protection around its own writes.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/cs2_game.h"
#include "fakehost.h"

namespace {

// The program gets the address of such a record from CommandRecordAt and reads its flags at a
// fixed offset, so the 16 bytes of name are part of the layout and not just room for text.
struct CommandRecord {
  char name[16];
  uint64_t flags;
  uint64_t more;
};
// The head and pad members only move type, flags and value to the offsets asserted below. The name
// points into the owning Variable's string, so it is good only while that Variable stays at its
// address.
struct VariableRecord {
  const char* name;
  char head[32];
  int16_t type;
  char pad[6];
  uint64_t flags;
  uint64_t more;
  cs2::ConVarValue value;
};
// The other side works with offsets and not with these types, so a changed member must stop the
// build here rather than make it read the wrong bytes.
static_assert(offsetof(CommandRecord, flags) == cs2::kConCommandRecordFlagsOffset);
static_assert(offsetof(VariableRecord, type) == cs2::kConVarRecordTypeOffset);
static_assert(offsetof(VariableRecord, flags) == cs2::kConVarRecordFlagsOffset);
static_assert(offsetof(VariableRecord, value) == cs2::kConVarRecordValueOffset);

// Protection works on whole pages, so each variable record gets one to itself: making one
// read-only leaves its neighbours writable.
constexpr size_t kPage = 4096;

// Maps one page for one record. Nothing unmaps it, so a record pointer once handed out stays
// readable until the process ends, even after its variable is unregistered.
VariableRecord* NewRecordPage() {
#ifdef _WIN32
  void* p = VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
  void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED and not as null; folding the two lets one check serve both
  // platforms.
  if (p == MAP_FAILED) p = nullptr;
#endif
  if (!p) {
    fakehost_log("cvar: cannot map a record");
    fakehost_exit(2);
  }
  // Value-initialisation leaves type, flags and value zero, so callers set only what differs.
  return new (p) VariableRecord{};
}

// Changes the whole page, so the record has to be the start of one, as NewRecordPage returns it.
void SetWritable(VariableRecord* record, bool writable) {
#ifdef _WIN32
  DWORD old = 0;
  VirtualProtect(record, kPage, writable ? PAGE_READWRITE : PAGE_READONLY, &old);
#else
  mprotect(record, kPage, writable ? PROT_READ | PROT_WRITE : PROT_READ);
#endif
}

// The fake's own notes on a variable, kept apart from the record the plugin sees. Copying a
// Variable copies the page pointer but not the string's address, so record->name has to be set
// again from the final copy.
struct Variable {
  std::string name;
  VariableRecord* record = nullptr;
  const cs2::ConVarDeclaration* declaration = nullptr;  // a plugin variable's
  // An unregistered entry keeps its place, because the handles given out are positions in the
  // deque.
  bool registered = true;  // false once unregistered
  bool readOnly = false;
};

// The record writable for the fake's own write.
struct Unlocked {
  // Acts only on a record marked read-only; the destructor puts the protection back however the
  // scope is left. Hold the mutex around it, since another writer could otherwise lose its access
  // halfway.
  explicit Unlocked(Variable& v) : v_(v) {
    if (v_.readOnly) SetWritable(v_.record, true);
  }
  ~Unlocked() {
    if (v_.readOnly) SetWritable(v_.record, false);
  }
  Variable& v_;
};

// The console runs the plugin's callbacks outside this lock: a callback may
// read or write variables itself.
std::recursive_mutex mutex;
CommandRecord commands[4] = {{"a", 0x12, 0}, {"b", 0x2, 0}, {"c", 0x11, 0}, {"d", 0x1, 0}};
// Answers both the invalid index and indexes past the four commands, so a walk over the records
// can end on it.
CommandRecord commandEnd = {"end", 0x12, 0};
// Negative means off; otherwise CommandRecordAt returns null from this index on.
long nullCommandRecordFrom = -1;
// The game's three variables with hiding flags come first; defined and
// registered variables follow. A deque keeps the entries in place.
std::deque<Variable> variables;
// An unregistered command leaves a null here, so loops over this list must skip nulls.
std::deque<const cs2::ConCommandDeclaration*> pluginCommands;  // by index
// Names whose registration fails: the caller gets a default handle and nothing is stored.
std::set<std::string> refused;
// Lookups through FindConVar by name, failed ones included; a null name counts under the empty
// string.
std::map<std::string, long> finds;
bool applyBounds = true;

// Runs under the caller's lock and does its work once, as the deque is no longer empty afterwards.
// It has to come before any other entry is added, because fakehost_cvar_flags takes indexes 0 to 2
// for these three.
void InitVariables() {
  if (!variables.empty()) return;
  const std::pair<const char*, uint64_t> own[] = {{"x", 0x112}, {"y", 0x0}, {"z", 0x10}};
  for (const auto& [name, flags] : own) {
    Variable v;
    v.name = name;
    v.record = NewRecordPage();
    v.record->flags = flags;
    v.record->type = int16_t(cs2::ConVarType::kInt32);
    variables.push_back(v);
  }
  // Done after the last copy: a short string keeps its characters inside the object, so a pointer
  // taken from the local v would dangle.
  for (Variable& v : variables) v.record->name = v.name.c_str();
}

// Skips unregistered entries, so a name registered anew leads to its newer entry. The result stays
// good after the lock is released, because entries are only appended to the deque and not erased.
Variable* Find(const std::string& name) {
  for (Variable& v : variables) {
    if (v.registered && v.name == name) return &v;
  }
  return nullptr;
}

// ---- Values as text ----------------------------------------------------------------

std::string Text(cs2::ConVarType type, const cs2::ConVarValue& v) {
  char b[96];
  using T = cs2::ConVarType;
  switch (type) {
    case T::kBool: std::snprintf(b, sizeof b, "%d", int(v.b)); break;
    case T::kInt16: std::snprintf(b, sizeof b, "%d", v.i16); break;
    case T::kUInt16: std::snprintf(b, sizeof b, "%u", v.u16); break;
    case T::kInt32: std::snprintf(b, sizeof b, "%d", v.i32); break;
    case T::kUInt32: std::snprintf(b, sizeof b, "%u", v.u32); break;
    case T::kInt64: std::snprintf(b, sizeof b, "%lld", (long long)v.i64); break;
    case T::kUInt64: std::snprintf(b, sizeof b, "%llu", (unsigned long long)v.u64); break;
    // Six significant digits: 0.5 prints as 0.5, but 1234567 as 1.23457e+06. Tests that compare
    // logged text have to expect the rounded form.
    case T::kFloat32: std::snprintf(b, sizeof b, "%g", double(v.f32)); break;
    case T::kFloat64: std::snprintf(b, sizeof b, "%g", v.f64); break;
    case T::kVector2:
      std::snprintf(b, sizeof b, "%g %g", double(v.vector2[0]), double(v.vector2[1]));
      break;
    default: std::snprintf(b, sizeof b, "?"); break;
  }
  return b;
}

// Names the type in the declaration log; types without a case here, such as int16 or float64,
// share "other".
const char* TypeName(cs2::ConVarType type) {
  using T = cs2::ConVarType;
  switch (type) {
    case T::kBool: return "bool";
    case T::kInt32: return "int32";
    case T::kFloat32: return "float32";
    case T::kVector2: return "vector2";
    case T::kUInt64: return "uint64";
    default: return "other";
  }
}

// Holds a value within the declaration's bounds (a NaN stays what it is).
template <typename T>
T Bounded(T v, bool hasMin, T min, bool hasMax, T max) {
  // Both comparisons are false for a NaN, which is why it passes through. The maximum is applied
  // last and so wins if the two bounds cross.
  if (hasMin && v < min) v = min;
  if (hasMax && v > max) v = max;
  return v;
}

// Only int32, float32 and vector2 are held; other types pass unchanged even when the declaration
// has bounds. A vector is held per component: (-1, 5) within (0, 0) and (1, 1) becomes (0, 1).
void ApplyBounds(const cs2::ConVarDeclaration& d, cs2::ConVarValue* v) {
  using T = cs2::ConVarType;
  switch (d.type) {
    case T::kInt32: v->i32 = Bounded(v->i32, d.hasMin, d.minValue.i32, d.hasMax, d.maxValue.i32); break;
    case T::kFloat32:
      v->f32 = Bounded(v->f32, d.hasMin, d.minValue.f32, d.hasMax, d.maxValue.f32);
      break;
    case T::kVector2:
      for (int i = 0; i < 2; ++i)
        v->vector2[i] =
            Bounded(v->vector2[i], d.hasMin, d.minValue.vector2[i], d.hasMax, d.maxValue.vector2[i]);
      break;
    default: break;
  }
}

// ---- Console text ---------------------------------------------------------------------

// The words of a command line: split at blanks, a double-quoted group one
// word without its quotes.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string word;
    // A quote groups only at the start of a word: say "a b" c gives three words, while a"b c gives
    // a"b and c. An empty pair of quotes gives an empty word, which still counts as an argument.
    if (text[i] == '"') {
      // Without a closing quote the rest of the line is one word.
      const size_t close = text.find('"', i + 1);
      word = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
      i = close == std::string::npos ? text.size() : close + 1;
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') word.push_back(text[i++]);
    }
    words.push_back(word);
  }
  return words;
}

// The plugin calls through the table alone, so the object needs no other state; that lives in this
// file's globals.
struct Object {
  void** vtable;
};

}  // namespace

// ---- tier0's converters ----------------------------------------------------------------

FAKEHOST_API bool fakehost_convert_text(int type, const char* text, void* out) {
  // The result tells whether the type is supported, not whether the text was a number: "abc" as an
  // int32 gives 0 and true. Out must have room for a whole ConVarValue, whatever the type.
  auto* v = static_cast<cs2::ConVarValue*>(out);
  // Clears the bytes a small type leaves unused, since callers copy the whole value and not just
  // the member.
  std::memset(v, 0, sizeof *v);
  using T = cs2::ConVarType;
  char* end = nullptr;
  switch (T(type)) {
    case T::kBool:
      if (!std::strcmp(text, "true")) {
        v->b = true;
      } else if (!std::strcmp(text, "false")) {
        v->b = false;
      } else {
        // Any other text is read as a number, so "2" and "0.5" are true, and a word such as "yes"
        // is false because strtod finds no number in it.
        v->b = std::strtod(text, &end) != 0;
      }
      return true;
    // Narrowed and not clamped, unlike int32 below: "70000" becomes 4464, which is 70000 - 65536.
    case T::kInt16: v->i16 = int16_t(std::strtol(text, &end, 10)); return true;
    case T::kUInt16: v->u16 = uint16_t(std::strtoul(text, &end, 10)); return true;
    case T::kInt32: {
      // Read as long long because long has 32 bits on Windows; the wider value lets both platforms
      // clamp alike, so "3000000000" becomes 2147483647.
      const long long n = std::strtoll(text, &end, 10);
      v->i32 = int32_t(n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : n);
      return true;
    }
    case T::kUInt32: v->u32 = uint32_t(std::strtoul(text, &end, 10)); return true;
    case T::kInt64: v->i64 = std::strtoll(text, &end, 10); return true;
    case T::kUInt64: v->u64 = std::strtoull(text, &end, 10); return true;
    case T::kFloat32: v->f32 = std::strtof(text, &end); return true;
    case T::kFloat64: v->f64 = std::strtod(text, &end); return true;
    case T::kVector2:
      // The second number is read from where the first one ended, and strtof skips the blank
      // between: "0.5 1" gives (0.5, 1). With "0.5" alone the second component is 0.
      v->vector2[0] = std::strtof(text, &end);
      v->vector2[1] = std::strtof(end, nullptr);
      return true;
    default: return false;
  }
}

// ---- Slots -----------------------------------------------------------------------------
namespace {

// The handle's index is the position in the deque. An unknown or null name leaves the default
// handle, which is how the caller sees a miss.
cs2::CvarHandle* FindConVar(void*, cs2::CvarHandle* result, const char* name, uint64_t) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  InitVariables();
  *result = cs2::CvarHandle{};
  // Counted before the search, so a test can also see repeated lookups of a name that does not
  // exist.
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

// Gives the record of an unregistered variable too; only an index past the end gives null.
void* VariableRecordAt(void*, uint64_t handleOrIndex) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  InitVariables();
  // A full handle and a bare index both work, since only the low 16 bits are used.
  const uint64_t index = handleOrIndex & 0xFFFF;
  return index < variables.size() ? variables[index].record : nullptr;
}

// The invalid index is tested first, so the end record can be fetched even while
// nullCommandRecordFrom is set. With that at 2, indexes 0 and 1 give records, 2 gives null and the
// invalid index gives the end record. Commands the plugin registered are not reachable here.
void* CommandRecordAt(void*, uint64_t index) {
  if (index == cs2::kInvalidCvarIndex) return &commandEnd;
  if (nullCommandRecordFrom >= 0 && index >= uint64_t(nullCommandRecordFrom)) return nullptr;
  return index < 4 ? &commands[index] : &commandEnd;
}

// Keeps the pointer to the declaration and not a copy, so the plugin has to leave it in place
// until it unregisters the command.
cs2::CvarHandle* RegisterConCommand(void*, cs2::CvarHandle* result, void* declaration, void*) {
  const auto* d = static_cast<const cs2::ConCommandDeclaration*>(declaration);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  *result = cs2::CvarHandle{};
  if (!refused.count(d->name)) {
    // Taken before the append, so it is the position the declaration is about to get.
    result->index = uint16_t(pluginCommands.size());
    result->serial = 9;
    pluginCommands.push_back(d);
  }
  fakehost_log("register command %s -> %d", d->name, int(result->index));
  return result;
}

// Clears the entry instead of erasing it, which would shift the index in every later handle. A
// second call with the same handle only logs "(unknown)".
void UnregisterConCommand(void*, uint64_t handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const uint64_t index = handle & 0xFFFF;
  const bool known = index < pluginCommands.size() && pluginCommands[index];
  fakehost_log("unregister command %s", known ? pluginCommands[index]->name : "(unknown)");
  if (known) pluginCommands[index] = nullptr;
}

// The declaration stays in use after this call: console text reads its bounds and change callback
// from it. The default value goes into the record as declared, without being held to the bounds.
cs2::CvarHandle* RegisterConVar(void*, cs2::CvarHandle* result, void* declaration, void*) {
  const auto* d = static_cast<const cs2::ConVarDeclaration*>(declaration);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  InitVariables();
  *result = cs2::CvarHandle{};
  if (!refused.count(d->name)) {
    Variable v;
    v.name = d->name;
    v.declaration = d;
    v.record = NewRecordPage();
    v.record->type = int16_t(d->type);
    v.record->flags = d->flags;
    v.record->value = d->defaultValue;
    variables.push_back(v);
    // The record must name the string of the deque's entry; the one in the local v ends with this
    // block.
    variables.back().record->name = variables.back().name.c_str();
    result->index = uint16_t(variables.size() - 1);
    result->serial = 7;
  }
  fakehost_log("register convar %s -> %d", d->name, int(result->index));
  // The temporary strings live until the whole call ends, so their c_str() pointers hold for the
  // log. A missing bound prints as "-".
  fakehost_log("declared convar %s type=%s flags=%#llx default=%s min=%s max=%s help=%s", d->name,
               TypeName(d->type), (unsigned long long)d->flags,
               Text(d->type, d->defaultValue).c_str(),
               d->hasMin ? Text(d->type, d->minValue).c_str() : "-",
               d->hasMax ? Text(d->type, d->maxValue).c_str() : "-", d->help ? d->help : "");
  return result;
}

// Only console text and lookups by name lose the variable; its record and index stay, so a handle
// used late still reads valid memory.
void UnregisterConVar(void*, uint64_t handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const uint64_t index = handle & 0xFFFF;
  if (index < variables.size()) variables[index].registered = false;
  fakehost_log("unregister convar %s",
               index < variables.size() ? variables[index].name.c_str() : "(unknown)");
}

}  // namespace

FAKEHOST_API void* fakehost_cvar() {
  static Object* object = [] {
    auto* o = new Object;
    using namespace cs2::cvar;
    // Built once, on the first call, and not freed. Slots are set before the table is sealed, so a
    // new one belongs above that call.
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

// The value has to point at a whole ConVarValue, even for a bool, because all its bytes are
// copied. A known name keeps its index, record and flags, and no change callback runs.
FAKEHOST_API void fakehost_cvar_define(const char* name, int type, const void* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  InitVariables();
  if (Variable* v = Find(name)) {
    Unlocked unlocked(*v);
    v->record->type = int16_t(type);
    std::memcpy(&v->record->value, value, sizeof v->record->value);
    return;
  }
  Variable v;
  v.name = name;
  v.record = NewRecordPage();
  v.record->type = int16_t(type);
  std::memcpy(&v.record->value, value, sizeof v.record->value);
  variables.push_back(v);
  variables.back().record->name = variables.back().name.c_str();
}

// A write to the record from outside the fake then faults, while the fake's own writes go through
// Unlocked, which relies on this flag. An unknown name is ignored.
FAKEHOST_API void fakehost_cvar_read_only(const char* name, bool readOnly) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (Variable* v = Find(name)) {
    v->readOnly = readOnly;
    SetWritable(v->record, !readOnly);
  }
}

// Copies the raw value without its type; an unknown name returns false and leaves out as it was.
FAKEHOST_API bool fakehost_cvar_value(const char* name, void* out) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Variable* v = Find(name);
  if (!v) return false;
  std::memcpy(out, &v->record->value, sizeof v->record->value);
  return true;
}

// Switched off, console text can bring a value outside the declared bounds to the plugin's change
// callback.
FAKEHOST_API void fakehost_cvar_bounds(bool apply) { applyBounds = apply; }

// Affects registrations that come later; one already made stays.
FAKEHOST_API void fakehost_cvar_refuse(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  refused.insert(name);
}

FAKEHOST_API void fakehost_cvar_null_command_record(long index) { nullCommandRecordFrom = index; }

FAKEHOST_API long fakehost_cvar_finds(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const auto found = finds.find(name);
  return found == finds.end() ? 0 : found->second;
}

// Gives the current flags in a fixed order, so a test can tell whether they were changed and
// restored. Untouched they read "commands=0x12,0x2,0x11,0x1 end=0x12 variables=0x112,0x0,0x10".
FAKEHOST_API void fakehost_cvar_flags(char* out, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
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
                  (unsigned long long)variables[size_t(i)].record->flags);
    line += b;
  }
  std::snprintf(out, size, "%s", line.c_str());
}

// True means the name was known, not that a value changed; an empty line or an unknown name gives
// false. A command goes before a variable of the same name.
FAKEHOST_API bool fakehost_console_execute(const char* line) {
  const std::string text = line ? line : "";
  const std::vector<std::string> words = Words(text);
  if (words.empty()) return false;
  const cs2::ConCommandDeclaration* command = nullptr;
  const cs2::ConVarDeclaration* declaration = nullptr;
  Variable* variable = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const cs2::ConCommandDeclaration* c : pluginCommands) {
      // No break: of two commands with one name the later registration runs.
      if (c && words[0] == c->name) command = c;
    }
    variable = Find(words[0]);
    if (variable) declaration = variable->declaration;
  }
  if (command) {
    // The text after the name and the blanks that follow it.
    size_t at = text.find(words[0]) + words[0].size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // The raw text keeps its quotes, while argv has them removed: for name "a b" c the rest is "a
    // b" c and argv[1] is a b.
    const std::string rest = text.substr(at);
    // These pointers lead into words, and the rest is a local too, so a callback that needs an
    // argument later has to copy it.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const cs2::ConCommandArguments arguments{int64_t(words.size()), argv.data(), rest.c_str()};
    fakehost_log("command %s argc=%d", command->name, int(words.size()));
    if (command->callback) command->callback(nullptr, &arguments);
    return true;
  }
  if (!variable) return false;
  // A name alone prints the value and changes nothing.
  if (words.size() == 1) {
    fakehost_log("cvar %s = %s", words[0].c_str(),
                 Text(cs2::ConVarType(variable->record->type), variable->record->value).c_str());
    return true;
  }
  const size_t at = text.find(words[0]) + words[0].size();
  // A vector may come quoted or not. With v "0.5 1" there are two words and the second is the
  // value; with v 0.5 1 there are three, so the text after the name is used, whose leading blank
  // the converter skips.
  std::string value = words.size() == 2 ? words[1] : text.substr(at);
  cs2::ConVarValue next{};
  if (!fakehost_convert_text(variable->record->type, value.c_str(), &next)) return true;
  // The game's own variables and those from fakehost_cvar_define have no declaration, hence
  // neither bounds nor a callback.
  if (declaration && applyBounds) ApplyBounds(*declaration, &next);
  cs2::ConVarValue previous;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    previous = variable->record->value;
    // Declared after the lock, so it is destroyed first and the protection is back before another
    // thread can enter.
    Unlocked unlocked(*variable);
    variable->record->value = next;
  }
  fakehost_log("cvar set %s %s", words[0].c_str(),
               Text(cs2::ConVarType(variable->record->type), next).c_str());
  // Called with the record already updated and the mutex free. It also runs when the new value
  // equals the old one, and its two value pointers last only for the call.
  if (declaration && declaration->changed)
    declaration->changed(variable->record, 0, &next, &previous);
  return true;
}
