// The game side of the fake game: engine objects, demo player, console
// commands, and the loader helpers (game.h).
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fakehost.h"
#include "game.h"
#include "world.h"

namespace fakegame {

// ---- Modules and files: the system's calls, with UTF-8 paths as the game uses them
#ifdef _WIN32
namespace {
// With length -1 the count includes the terminator, so "abc" gives 4 and the final resize trims
// the string to 3. If the conversion fails, n is 0, the second call writes nothing, and the result
// is an empty string.
std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}
std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  utf8.resize(std::strlen(utf8.c_str()));
  return utf8;
}
}  // namespace
// LoadLibraryW takes a reference on the module. GetModuleHandleW only finds one already in the
// process and takes none.
void* OpenModule(const std::string& path, bool load) {
  return load ? static_cast<void*>(LoadLibraryW(Wide(path).c_str()))
              : static_cast<void*>(GetModuleHandleW(Wide(path).c_str()));
}
void* ModuleSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
// The error code is per thread and later system calls may overwrite it, so read it right after the
// call that failed.
std::string ModuleError() { return "error " + std::to_string(GetLastError()); }
bool Readable(const std::string& path) { return _waccess(Wide(path).c_str(), 4) == 0; }
// The arguments of main are ignored because Windows hands them over in the ANSI code page. The
// wide command line is split again instead, which keeps every character of a path.
std::vector<std::string> Utf8Arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args.push_back(Utf8(wide[i]));
    // CommandLineToArgvW returns one block holding the array and its strings, so a single
    // LocalFree releases it, after the copies are made.
    LocalFree(wide);
  }
  return args;
}
// Bytes are divided by 1024 to give the same unit as the kB figures read on Linux. If the query
// fails, the zeroed struct makes both results 0.
void ResidentMemory(long* now, long* peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  *now = long(counters.WorkingSetSize / 1024);
  *peak = long(counters.PeakWorkingSetSize / 1024);
}
#else
void* OpenModule(const std::string& path, bool load) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so with load false
  // a null result means "not loaded yet".
  return dlopen(path.c_str(), load ? RTLD_NOW | RTLD_LOCAL : RTLD_NOW | RTLD_NOLOAD);
}
void* ModuleSymbol(void* module, const char* name) { return dlsym(module, name); }
std::string ModuleError() { return dlerror(); }
bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
void ResidentMemory(long* now, long* peak) {
  *now = *peak = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      // sscanf stores nothing when the literal prefix differs, so both patterns can be tried on
      // each line and the other lines of the file leave the values alone.
      std::sscanf(line, "VmRSS: %ld", now);
      std::sscanf(line, "VmHWM: %ld", peak);
    }
    std::fclose(f);
  }
}
#endif

Settings settings;

// ---- Demo playback (game thread) ------------------------------------------------
Demo demo;
bool quitRequested = false;
// Counts calls of the engine's ExecuteClientCmd slot, null texts included. Text given straight to
// Interpret is not counted.
long executedTexts = 0;
// Called at the end of Interpret for text the console did not take, whether or not the verb is
// known there. May be empty.
std::function<void(const std::string& verb, const std::string& rest)> onCommand;

namespace {
double tickFraction = 0;  // the part of a tick AdvanceDemo has not counted yet
}  // namespace

// An unreadable path returns before anything changes, so a demo already playing goes on.
void StartDemo(const std::string& path) {
  if (!Readable(path)) {
    fakehost_log("demo missing %s", path.c_str());
    return;
  }
  // Replacing the whole record drops the speed, pause and pending seek of the previous demo.
  demo = Demo{};
  demo.playing = true;
  demo.path = path;
  tickFraction = 0;
  fakehost_log("demo start %s", path.c_str());
  // The players and the rest of the demo's world.
  fakeworld::Content content;
  // The world's description sits beside the demo: "a.dem" is paired with "a.dem.fake.json". Having
  // no such file is normal and isn't logged; the default content is used then.
  const std::string world = path + ".fake.json";
  std::string error;
  if (Readable(world) && !fakeworld::ReadContent(world, &content, &error))
    fakehost_log("world content unreadable: %s", error.c_str());
  fakeworld::SetContent(content);
  fakehost_log("world content %lu controllers", static_cast<unsigned long>(content.controllers.size()));
}

namespace {
// The end of playback, after which the game may register a message.
void EndPlayback(const char* line) {
  // Only a demo that was playing gets its line, so a second disconnect logs nothing, but
  // CallFindOrCreate below runs either way. The flag is cleared first, so IsPlayingDemo already
  // answers false during that call.
  if (demo.playing) fakehost_log("%s", line);
  demo.playing = false;
  fakeworld::CallFindOrCreate();
}
}  // namespace

void Interpret(const std::string& text) {
  // The plugin's commands and every variable go to the console first.
  if (fakehost_console_execute(text.c_str())) return;
  const size_t space = text.find(' ');
  // Without a space, find gives npos and substr returns the whole text as the verb, with rest left
  // empty.
  const std::string verb = text.substr(0, space);
  std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
  if (verb == cs2::cmd::kPlaydemo) {
    // Strips one pair of quotes around the path. The size test comes first because front() needs a
    // non-empty string, and it keeps a lone quote from counting as both ends of a pair.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
      rest = rest.substr(1, rest.size() - 2);
    StartDemo(rest);
  } else if (verb == cs2::cmd::kGotoTick) {
    // The offset makes a seek land beside the tick asked for: target 1000 with offset -3 lands on
    // 997.
    demo.seekTarget = std::atoi(rest.c_str()) + settings.seekOffset;
    // The number of AdvanceDemo calls until landing: with 3, the third call lands. With 0 or less
    // the jump happens right here, without a "seek landed" line.
    demo.seekFramesLeft = settings.seekFrames;
    if (demo.seekFramesLeft <= 0) {
      demo.tick = demo.seekTarget;
      demo.seekTarget = -1;
    }
    tickFraction = 0;
  } else if (verb == cs2::cmd::kTimescale) {
    demo.speed = float(std::atof(rest.c_str()));
  } else if (verb == cs2::cmd::kPause) {
    demo.paused = true;
  } else if (verb == cs2::cmd::kResume) {
    demo.paused = false;
  } else if (verb == cs2::cmd::kStartMovie) {
    fakehost_log("movie start %s", rest.c_str());
  } else if (verb == cs2::cmd::kEndMovie) {
    fakehost_log("movie end");
  } else if (verb == cs2::cmd::kDisconnect) {
    EndPlayback("demo stop");
  } else if (verb == cs2::cmd::kQuit) {
    // Only raises the flag. Playback state is untouched and EndPlayback is not run.
    quitRequested = true;
  }
  // Comes after the state changes above, so the handler already sees the new tick, speed or pause.
  if (onCommand) onCommand(verb, rest);
}

void AdvanceDemo(double ticks) {
  // Stands before the playing and paused test, so a seek also lands while the demo is paused.
  // Until it lands, an unpaused demo keeps advancing from its old tick. A target of -1 means no
  // seek is pending.
  if (demo.seekTarget >= 0 && --demo.seekFramesLeft <= 0) {
    demo.tick = demo.seekTarget;
    demo.seekTarget = -1;
    tickFraction = 0;
    fakehost_log("seek landed %d", demo.tick);
  }
  if (!demo.playing || demo.paused) return;
  // Carries the part of a tick left over between calls, so slow speeds lose nothing: one tick per
  // call at speed 0.5 gives 0.5, then 1.0, so the demo moves on every second call.
  tickFraction += ticks * double(demo.speed);
  const double whole = std::floor(tickFraction);
  tickFraction -= whole;
  demo.tick += int(whole);
  // The last tick itself still plays; only going past it ends the demo. The tick then stays beyond
  // the total, and later calls return early because playing is false.
  if (demo.tick > settings.totalTicks) EndPlayback("demo end");
}

// ---- Source2EngineToClient001 and the demo player ---------------------------------
namespace {

// Callers reach a slot through the pointer at the object's start, so vtable must stay the first
// member. The state lives in the globals above, which is why the slot functions ignore their
// object argument.
struct Object {
  void** vtable;
};
Object engine, demoPlayer;

bool IsPlayingDemo(void*) { return demo.playing; }

void ExecuteClientCmd(void*, int slot, const char* text, bool unrestricted, double delay,
                      int reserved) {
  // Arguments other than slot 0, unrestricted, a NaN delay and reserved 0 are reported, yet the
  // text is still run. NaN never equals itself, hence isnan.
  if (slot != 0 || !unrestricted || !std::isnan(delay) || reserved != 0) {
    fakehost_log("exec-bad-args slot=%d unrestricted=%d delay=%g reserved=%d", slot, unrestricted,
                 delay, reserved);
  }
  ++executedTexts;
  // Logged before Interpret, so the line carries the tick at which the command was issued, not the
  // one an immediate seek jumps to.
  fakehost_log("exec %d %s", demo.tick, text ? text : "(null)");
  if (text) Interpret(text);
}

void* GetDemoPlayer(void*) { return &demoPlayer; }
int CurrentTick(void*) { return demo.tick; }
int TotalTicks(void*) { return settings.totalTicks; }
bool PlaybackActive(void*) { return demo.playing; }
bool Paused(void*) { return demo.paused; }
float PlaybackSpeed(void*) { return demo.speed; }
int StartTick(void*) { return 0; }
// 64 ticks make a second: tick 96 is at 1.5.
float TimeOfTick(void*, int tick) { return float(tick) / 64.0f; }
bool IsConnected(void*) { return true; }
bool IsRecording(void*) { return false; }
// The pointer refers to the string inside demo, so it doesn't outlive the next StartDemo.
const char* DemoPath(void*) { return settings.nullTexts ? nullptr : demo.path.c_str(); }
const char* LevelName(void*) { return settings.nullTexts ? nullptr : settings.levelName.c_str(); }
void ScreenSize(void*, int* width, int* height) {
  *width = 1920;
  *height = 1080;
}

void HostFrameStageNotify(void*, int stage) { fakehost_count_stage(stage); }

}  // namespace

void LogFlags() {
  char line[256];
  fakehost_cvar_flags(line, sizeof line);
  fakehost_log("flags %s", line);
}

void* FactoryClient() {
  // The static is initialised once, so every request gets the same object. It is never freed, as
  // callers may keep the pointer.
  static Object* client = [] {
    auto* c = new Object;
    c->vtable = fakehost_new_table(cs2::kClientInterface);
    FakeHostSetSlot(c->vtable, cs2::client::kFrameStageNotify, &HostFrameStageNotify);
    fakehost_seal_table(c->vtable);
    fakehost_name_object(c, cs2::kClientInterface);
    return c;
  }();
  return client;
}

// Each table is filled before it is sealed, since sealing makes it read-only. Slots not set here
// stay traps, so a call to one ends the process.
void MakeEngineObjects() {
  using namespace cs2;
  engine.vtable = fakehost_new_table(kEngineToClientInterface);
  FakeHostSetSlot(engine.vtable, engine::kIsPlayingDemo, &IsPlayingDemo);
  FakeHostSetSlot(engine.vtable, engine::kExecuteClientCmd, &ExecuteClientCmd);
  FakeHostSetSlot(engine.vtable, engine::kDemoPlayer, &GetDemoPlayer);
  FakeHostSetSlot(engine.vtable, engine::kIsConnected, &IsConnected);
  FakeHostSetSlot(engine.vtable, engine::kDemoPath, &DemoPath);
  FakeHostSetSlot(engine.vtable, engine::kIsRecording, &IsRecording);
  FakeHostSetSlot(engine.vtable, engine::kScreenSize, &ScreenSize);
  FakeHostSetSlot(engine.vtable, engine::kLevelName, &LevelName);
  fakehost_seal_table(engine.vtable);
  fakehost_name_object(&engine, kEngineToClientInterface);

  demoPlayer.vtable = fakehost_new_table("DemoPlayer");
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kCurrentTick, &CurrentTick);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kTotalTicks, &TotalTicks);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kPlaybackActive, &PlaybackActive);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kPaused, &Paused);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kPlaybackSpeed, &PlaybackSpeed);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kStartTick, &StartTick);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kTimeOfTick, &TimeOfTick);
  fakehost_seal_table(demoPlayer.vtable);
  fakehost_name_object(&demoPlayer, "DemoPlayer");

  // VEngineCvar007 lives in tier0 (cvar.cpp), with the game's variables
  // that the plugin reads by name.
  fakehost_cvar_null_command_record(settings.nullCommandRecord);
  ConVarValue low{}, high{};
  // Bits 0 and 2 are set in the low mask, while the high one stays zero.
  low.u64 = 0x5;
  if (settings.voiceMasks != "missing") {
    fakehost_cvar_define(convar::kVoiceIndices, int(ConVarType::kUInt64), &low);
    fakehost_cvar_define(convar::kVoiceIndicesHigh, int(ConVarType::kUInt64), &high);
  }
  for (const std::string& v : settings.gameVars) {
    const std::string name = v.substr(0, v.find('='));
    // Splits at the first '='. Without one, npos + 1 wraps to 0 and the text is the whole entry,
    // so a plain name normally becomes a float variable of value 0.
    const std::string text = v.substr(v.find('=') + 1);
    ConVarValue value{};
    // Only these two words make a bool; "1" becomes the float 1.0.
    if (text == "true" || text == "false") {
      value.b = text == "true";
      fakehost_cvar_define(name.c_str(), int(ConVarType::kBool), &value);
    } else {
      value.f32 = float(std::atof(text.c_str()));
      fakehost_cvar_define(name.c_str(), int(ConVarType::kFloat32), &value);
    }
  }
  // Comes after the definitions, so that the records exist and hold their values before writing is
  // barred.
  if (settings.voiceMasks == "readonly") {
    fakehost_cvar_read_only(convar::kVoiceIndices, true);
    fakehost_cvar_read_only(convar::kVoiceIndicesHigh, true);
  }

  fakeworld::Layout layout;
  layout.seed = settings.seed;
  layout.identitySize = settings.identitySize;
  layout.breaks.insert(settings.breaks.begin(), settings.breaks.end());
  // The world is built before the libraries below are loaded, because those hand out the
  // interfaces registered for it.
  fakeworld::Build(layout);
  for (const std::string& line : fakeworld::Describe()) fakehost_log("%s", line.c_str());
  fakeworld::SetContent({});
  const std::pair<const char*, const char*> modules[] = {
      {"engine2", kEngine2ModuleName},
      {"schemasystem", kSchemaSystemModuleName},
      {"networksystem", kNetworkSystemModuleName}};
  for (const auto& [key, file] : modules) {
    bool leftOut = false;
    // Compares the short key, not the file name, which differs between platforms.
    for (const std::string& m : settings.modulesLeftOut) leftOut = leftOut || m == key;
    const std::string path = EngineLibraryFolder() + "/" + file;
    // A module left out on purpose logs the same line as one that failed to load. The handle isn't
    // kept, so a loaded library stays for the life of the process.
    if (leftOut || !OpenModule(path, true)) fakehost_log("module %s not loaded", file);
  }
}

std::string EngineLibraryFolder() {
#ifdef _WIN32
  return settings.game + "/bin/win64";
#else
  return settings.game + "/bin/linuxsteamrt64";
#endif
}

cs2::CreateInterfaceFn clientCreateInterface = nullptr;

// Unknown names and those the settings withhold give null with the failed code. returnCode may be
// null.
void* AppSystemFactory(const char* name, int* returnCode) {
  void* result = nullptr;
  if (!std::strcmp(name, cs2::kEngineToClientInterface)) result = &engine;
  if (!std::strcmp(name, cs2::kEngineCvarInterface) && !settings.noCvar) result = fakehost_cvar();
  if (!std::strcmp(name, cs2::kClientInterface) && settings.clientViaFactory)
    result = FactoryClient();
  // The world's interfaces that the engine hands out too.
  for (const char* offered : {cs2::kGameResourceServiceInterface, cs2::kSchemaSystemInterface,
                              cs2::kStringTableInterface}) {
    if (std::strcmp(name, offered) != 0) continue;
    bool leftOut = false;
    for (const std::string& n : settings.factoryLeavesOut) leftOut = leftOut || n == name;
    if (!leftOut) result = fakeworld::Interface(name);
  }
  if (returnCode) *returnCode = result ? cs2::kInterfaceOk : cs2::kInterfaceFailed;
  // Each answer once: the plugin asks again while it has none.
  static std::set<std::string> logged;
  const std::string line = std::string(name) + " -> " + (result ? "object" : "null");
  // The set holds name and answer together, so a name that is first null and later found logs two
  // lines, while repeats log none.
  if (logged.insert(line).second) fakehost_log("factory %s", line.c_str());
  return result;
}

// ---- Helpers ------------------------------------------------------------------------------
namespace {
// Gives the file that contains an address, or "?" when it lies in no loaded module. On Windows the
// reference count is left unchanged, so the lookup doesn't keep a library loaded.
std::string LibraryOf(void* address) {
#ifdef _WIN32
  HMODULE module = nullptr;
  char name[MAX_PATH];
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) ||
      !GetModuleFileNameA(module, name, sizeof name)) {
    return "?";
  }
  return name;
#else
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return "?";
  return info.dli_fname;
#endif
}
}  // namespace

// Naming the library behind each slot shows whether it still points at the fake game's own code or
// at a replacement, and the page protection shows whether the table was left writable.
void LogTable(const char* name, void* object, std::initializer_list<int> slots) {
  void** table = cs2::VTableOf(object);
  char perms[4];
  fakehost_protection(table, perms);
  std::string line = std::string("table ") + name + " " + perms;
  for (int s : slots) line += " slot" + std::to_string(s) + "=" + LibraryOf(table[s]);
  fakehost_log("%s", line.c_str());
}

// With load false this only finds a client library already in the process. Null means the library
// or its export isn't there.
cs2::CreateInterfaceFn LoadClient(bool load) {
  const std::string path = settings.game + cs2::kClientLibraryPath;
  void* handle = OpenModule(path, load);
  return handle ? reinterpret_cast<cs2::CreateInterfaceFn>(
                      ModuleSymbol(handle, cs2::kCreateInterfaceExport))
                : nullptr;
}

void CallShutdown(void* config) {
  static bool called = false;
  if (called) return;
  // Set before the call, so a nested or later request returns at once and the server's Shutdown
  // runs at most once.
  called = true;
  const auto start = std::chrono::steady_clock::now();
  cs2::SlotOf<cs2::server_config::ShutdownFn>(config, cs2::server_config::kShutdown)(config);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  fakehost_log("shutdown-ms %ld", long(ms));
}

void Shutdown(void* config, long frames) {
  // Does nothing if CallShutdown has already run. The counts are read afterwards, so stages
  // notified during the shutdown are included.
  CallShutdown(config);
  fakehost_log("frames %ld stage0=%ld stage1=%ld stage5=%ld stage6=%ld", frames,
               fakehost_stage_count(0), fakehost_stage_count(1), fakehost_stage_count(5),
               fakehost_stage_count(6));
}

}  // namespace fakegame
