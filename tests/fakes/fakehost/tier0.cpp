// The fake game's tier0: the exports the plugin resolves by name, and the
// services of fakehost.h.
#ifdef _WIN32
#include <windows.h>
#include <stdlib.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/cs2_game.h"
#include "fakehost.h"

namespace {

std::mutex mutex;
std::string transcriptPath;
std::map<const void*, std::string> objectNames;
std::map<void**, std::string> tableNames;
std::set<std::string> lockedTables;
std::vector<std::string> commandLine;
std::vector<const char*> commandLinePointers;
std::string gameDirectory;
std::atomic<long> stageCounts[8];

std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

void WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex);
  if (transcriptPath.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  if (std::FILE* f = std::fopen(transcriptPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", Escape(line).c_str());
    std::fclose(f);
  }
}

std::string Format(const char* format, va_list args) {
  char buffer[8192];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

// ---- Traps ------------------------------------------------------------------

[[noreturn]] void Trap(void* self, int slot) {
  std::string name = "unknown";
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = objectNames.find(self);
    if (it != objectNames.end()) {
      name = it->second;
    } else if (self) {
      auto table = tableNames.find(*static_cast<void***>(self));
      if (table != tableNames.end()) name = table->second;
    }
  }
  fakehost_log("TRAP %s slot %d", name.c_str(), slot);
  _exit(kFakeHostTrapStatus);
}

template <int N>
void* TrapSlot(void* self) {
  Trap(self, N);
}

template <int... N>
constexpr std::array<void*, sizeof...(N)> MakeTraps(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&TrapSlot<N>)...};
}

// ---- The command-line object ---------------------------------------------------

int ArgCount(void*) { return int(commandLine.size()); }
const char* Arg(void*, int i) {
  return i >= 0 && size_t(i) < commandLine.size() ? commandLinePointers[size_t(i)] : "";
}
const char** Args(void*) { return commandLinePointers.data(); }

struct CommandLineObject {
  void** vtable;
};

CommandLineObject* TheCommandLine() {
  static CommandLineObject* object = [] {
    auto* o = new CommandLineObject;
    o->vtable = fakehost_new_table("CommandLine");
    namespace cl = cs2::tier0::command_line;
    FakeHostSetSlot(o->vtable, cl::kArgCount, &ArgCount);
    FakeHostSetSlot(o->vtable, cl::kArg, &Arg);
    FakeHostSetSlot(o->vtable, cl::kArgs, &Args);
    fakehost_seal_table(o->vtable);
    return o;
  }();
  return object;
}

}  // namespace

// ---- fakehost.h -------------------------------------------------------------------

FAKEHOST_API void fakehost_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = Format(format, args);
  va_end(args);
  WriteLine(line);
}

FAKEHOST_API void fakehost_set_transcript(const char* path) {
  std::lock_guard<std::mutex> lock(mutex);
  transcriptPath = path;
}

FAKEHOST_API void** fakehost_new_table(const char* name) {
  static const auto traps = MakeTraps(std::make_integer_sequence<int, kFakeHostTableSlots>());
#ifdef _WIN32
  void* memory = VirtualAlloc(nullptr, kFakeHostTableSlots * sizeof(void*),
                              MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!memory) {
#else
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* memory = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
#endif
    fakehost_log("cannot map a table");
    _exit(2);
  }
  void** table = static_cast<void**>(memory);
  for (int i = 0; i < kFakeHostTableSlots; ++i) table[i] = traps[size_t(i)];
  std::lock_guard<std::mutex> lock(mutex);
  tableNames[table] = name;
  return table;
}

FAKEHOST_API void fakehost_seal_table(void** table) {
#ifdef _WIN32
  DWORD old = 0;
  VirtualProtect(table, kFakeHostTableSlots * sizeof(void*), PAGE_READONLY, &old);
#else
  mprotect(table, size_t(sysconf(_SC_PAGESIZE)), PROT_READ);
#endif
}

FAKEHOST_API void fakehost_lock_tables_of(const char* name) {
  std::lock_guard<std::mutex> lock(mutex);
  lockedTables.insert(name);
}

FAKEHOST_API bool fakehost_tables_locked(const char* name) {
  std::lock_guard<std::mutex> lock(mutex);
  return lockedTables.count(name) != 0;
}

FAKEHOST_API void** fakehost_maybe_lock_table(const char* name, void** table) {
  if (!fakehost_tables_locked(name)) return table;
  const size_t size = kFakeHostTableSlots * sizeof(void*);
#ifdef _WIN32
  // A read-only view of a section: its protection can never include write.
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size), nullptr);
  void* writable = section ? MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size) : nullptr;
  void* readable = section ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, size) : nullptr;
  if (!writable || !readable) {
    fakehost_log("cannot map a locked table");
    _exit(2);
  }
  std::memcpy(writable, table, size);
  UnmapViewOfFile(writable);
#else
  // A shared mapping of a file opened read-only: mprotect cannot add write.
  char path[] = "/tmp/fakehost-table.XXXXXX";
  const int fd = mkstemp(path);
  void* readable = MAP_FAILED;
  if (fd >= 0 && write(fd, table, size) == ssize_t(size)) {
    const int ro = open(path, O_RDONLY | O_CLOEXEC);
    if (ro >= 0) readable = mmap(nullptr, size, PROT_READ, MAP_SHARED, ro, 0);
    if (ro >= 0) close(ro);
  }
  if (fd >= 0) close(fd);
  unlink(path);
  if (readable == MAP_FAILED) {
    fakehost_log("cannot map a locked table");
    _exit(2);
  }
#endif
  void** copy = static_cast<void**>(readable);
  std::lock_guard<std::mutex> lock(mutex);
  tableNames[copy] = name;
  return copy;
}

FAKEHOST_API void fakehost_name_object(void* object, const char* name) {
  std::lock_guard<std::mutex> lock(mutex);
  objectNames[object] = name;
}

FAKEHOST_API void fakehost_protection(const void* address, char out[4]) {
  std::strcpy(out, "???");
#ifdef _WIN32
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(address, &info, sizeof info) || info.State != MEM_COMMIT) return;
  switch (info.Protect & 0xff) {
    case PAGE_NOACCESS: std::strcpy(out, "---"); break;
    case PAGE_READONLY: std::strcpy(out, "r--"); break;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: std::strcpy(out, "rw-"); break;
    case PAGE_EXECUTE: std::strcpy(out, "--x"); break;
    case PAGE_EXECUTE_READ: std::strcpy(out, "r-x"); break;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: std::strcpy(out, "rwx"); break;
  }
#else
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return;
  char line[1024];
  const auto a = reinterpret_cast<unsigned long>(address);
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    char perms[8];
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) {
      std::memcpy(out, perms, 3);
      out[3] = '\0';
      break;
    }
  }
  std::fclose(f);
#endif
}

FAKEHOST_API void fakehost_set_command_line(int argc, const char* const* argv) {
  commandLine.assign(argv, argv + argc);
  commandLinePointers.clear();
  for (const std::string& a : commandLine) commandLinePointers.push_back(a.c_str());
  commandLinePointers.push_back(nullptr);
}

FAKEHOST_API void fakehost_set_game_directory(const char* path) { gameDirectory = path; }

FAKEHOST_API void fakehost_count_stage(int stage) {
  if (stage >= 0 && stage < 8) ++stageCounts[stage];
}

FAKEHOST_API long fakehost_stage_count(int stage) {
  return stage >= 0 && stage < 8 ? stageCounts[stage].load() : 0;
}

FAKEHOST_API void fakehost_exit(int status) {
  fakehost_log("exit %d", status);
  _exit(status);
}

// ---- tier0 exports ------------------------------------------------------------------

FAKEHOST_API void* CommandLine() { return TheCommandLine(); }

FAKEHOST_API const char* Plat_GetGameDirectory(int) { return gameDirectory.c_str(); }

FAKEHOST_API void ConColorMsg(const cs2::tier0::Color& color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  fakehost_log("console %d,%d,%d,%d %s", color.r, color.g, color.b, color.a, text.c_str());
}

FAKEHOST_API void Plat_MessageBox(const char* title, const char* text, int flags) {
  fakehost_log("messagebox %s|%s|%d", title, text, flags);
}

FAKEHOST_API void Plat_ExitProcess(int status) { fakehost_exit(status); }

FAKEHOST_API void Plat_FatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  fakehost_log("fatal %s", text.c_str());
  fakehost_exit(1);
}

FAKEHOST_API bool Plat_IsInDebugSession() { return false; }

// ---- Interfaces of the game's other libraries ---------------------------------------

namespace {
std::mutex interfacesMutex;
std::map<std::string, void*> interfaces;
}  // namespace

FAKEHOST_API void fakehost_register_interface(const char* name, void* object) {
  std::lock_guard<std::mutex> lock(interfacesMutex);
  interfaces[name] = object;
}

FAKEHOST_API void* fakehost_interface(const char* name) {
  std::lock_guard<std::mutex> lock(interfacesMutex);
  const auto found = interfaces.find(name ? name : "");
  return found == interfaces.end() ? nullptr : found->second;
}

// ---- CUtlString::Set ------------------------------------------------------------------
// Exported under its decorated name (on Windows through tier0.def). Texts go
// to mapped pages of their own, never the heap, like every other string
// the plugin reads.
namespace {
std::mutex textsMutex;
char* textCursor = nullptr;
size_t textLeft = 0;

char* CopyText(const char* text) {
  const size_t size = std::strlen(text) + 1;
  std::lock_guard<std::mutex> lock(textsMutex);
  if (textLeft < size) {
    const size_t bytes = size > 65536 ? size : 65536;
#ifdef _WIN32
    textCursor = static_cast<char*>(
        VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    textCursor = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
    if (!textCursor) fakehost_exit(2);
    textLeft = bytes;
  }
  char* copy = textCursor;
  std::memcpy(copy, text, size);
  textCursor += size;
  textLeft -= size;
  return copy;
}
}  // namespace

extern "C" void fakehost_utl_string_set(void* self, const char* text) {
  *static_cast<char**>(self) = CopyText(text ? text : "");
  fakehost_log("CUtlString::Set %s", text ? text : "(null)");
}

#ifndef _WIN32
class CUtlString {
 public:
  void Set(const char* text);
};
__attribute__((visibility("default"))) void CUtlString::Set(const char* text) {
  fakehost_utl_string_set(this, text);
}
#endif
