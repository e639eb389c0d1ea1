// The fake game's program: loads the plugin the way the game loads its
// server library, asks it for the server interfaces, calls Connect with an
// app-system factory that hands out the engine's interfaces, drives frames
// and demo ticks, interprets the console commands executed through the
// engine, and ends with Shutdown. Everything it sees goes to the transcript.
//
//   fakehost --plugin P --game DIR --transcript FILE [--arg A]... [options]
//
// Options: --interface NAME (repeatable; the game's usual set by default),
// --max-frames N, --max-seconds S (a safety limit: exit 3), --run-seconds S
// (then a normal end), --frame-ms M, --ticks-per-frame K, --total-ticks T,
// --autoplay-frame N (the game starts the "+playdemo" demo by itself at
// frame N), --preload-client, --client-via-factory (the client interface
// comes only from the app-system factory, as an object of this program),
// --no-cvar, --connect-twice, --null-command-record K, --late-interface
// FRAME:NAME (CreateInterface once more at that frame), --shutdown-at-frame
// N (Shutdown there, frames go on), --exit-without-shutdown (the process
// ends through exit() with no Shutdown), --lock-table NAME (that
// interface's table cannot be made writable).
//
// At the end the transcript gets "frame-gap-max-ms N" (the longest time
// between two frames), "memory-growth-kib N" (peak resident memory above
// the figure after Connect) and "shutdown-ms N" (how long Shutdown took).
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/cs2_game.h"
#include "fakehost.h"

namespace {

// ---- Modules and files: the system's calls, with UTF-8 paths as the game uses them
#ifdef _WIN32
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
void* OpenModule(const std::string& path, bool load) {
  return load ? static_cast<void*>(LoadLibraryW(Wide(path).c_str()))
              : static_cast<void*>(GetModuleHandleW(Wide(path).c_str()));
}
void* ModuleSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
std::string ModuleError() { return "error " + std::to_string(GetLastError()); }
bool Readable(const std::string& path) { return _waccess(Wide(path).c_str(), 4) == 0; }
// Resident memory now and at its peak, in KiB.
void Memory(long* now, long* peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  *now = long(counters.WorkingSetSize / 1024);
  *peak = long(counters.PeakWorkingSetSize / 1024);
}
#else
void* OpenModule(const std::string& path, bool load) {
  return dlopen(path.c_str(), load ? RTLD_NOW | RTLD_LOCAL : RTLD_NOW | RTLD_NOLOAD);
}
void* ModuleSymbol(void* module, const char* name) { return dlsym(module, name); }
std::string ModuleError() { return dlerror(); }
bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }
void Memory(long* now, long* peak) {
  *now = *peak = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      std::sscanf(line, "VmRSS: %ld", now);
      std::sscanf(line, "VmHWM: %ld", peak);
    }
    std::fclose(f);
  }
}
#endif

struct Options {
  std::string plugin, game, transcript;
  std::vector<std::string> args{"cs2"};
  std::vector<std::string> interfaces;
  long maxFrames = 1000000;
  double maxSeconds = 60;
  int frameMs = 1;
  int ticksPerFrame = 4;
  int totalTicks = 100000;
  long autoplayFrame = -1;
  bool preloadClient = false;
  bool clientViaFactory = false;
  bool noCvar = false;
  long nullCommandRecord = -1;
  bool connectTwice = false;
  long lateInterfaceFrame = -1;
  std::string lateInterface;
  double runSeconds = -1;
  long shutdownAtFrame = -1;
  bool exitWithoutShutdown = false;
} options;

// ---- Demo playback (game thread) ------------------------------------------------
struct Demo {
  bool playing = false;
  bool paused = false;
  int tick = 0;
  std::string path;
} demo;
bool quitRequested = false;

void StartDemo(const std::string& path) {
  if (!Readable(path)) {
    fakehost_log("demo missing %s", path.c_str());
    return;
  }
  demo = Demo{true, false, 0, path};
  fakehost_log("demo start %s", path.c_str());
}

void Interpret(const std::string& text) {
  const size_t space = text.find(' ');
  const std::string verb = text.substr(0, space);
  std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
  if (verb == cs2::cmd::kPlaydemo) {
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
      rest = rest.substr(1, rest.size() - 2);
    StartDemo(rest);
  } else if (verb == cs2::cmd::kGotoTick) {
    demo.tick = std::atoi(rest.c_str());
  } else if (verb == cs2::cmd::kPause) {
    demo.paused = true;
  } else if (verb == cs2::cmd::kResume) {
    demo.paused = false;
  } else if (verb == cs2::cmd::kStartMovie) {
    fakehost_log("movie start %s", rest.c_str());
  } else if (verb == cs2::cmd::kEndMovie) {
    fakehost_log("movie end");
  } else if (verb == cs2::cmd::kDisconnect) {
    if (demo.playing) fakehost_log("demo stop");
    demo.playing = false;
  } else if (verb == cs2::cmd::kQuit) {
    quitRequested = true;
  }
}

// ---- Source2EngineToClient001 and the demo player ---------------------------------
struct Object {
  void** vtable;
};
Object engine, demoPlayer;

bool IsPlayingDemo(void*) { return demo.playing; }

void ExecuteClientCmd(void*, int slot, const char* text, bool unrestricted, double delay,
                      int reserved) {
  if (slot != 0 || !unrestricted || !std::isnan(delay) || reserved != 0) {
    fakehost_log("exec-bad-args slot=%d unrestricted=%d delay=%g reserved=%d", slot, unrestricted,
                 delay, reserved);
  }
  fakehost_log("exec %d %s", demo.tick, text ? text : "(null)");
  if (text) Interpret(text);
}

void* GetDemoPlayer(void*) { return &demoPlayer; }
int CurrentTick(void*) { return demo.tick; }
int TotalTicks(void*) { return options.totalTicks; }
bool PlaybackActive(void*) { return demo.playing; }
bool Paused(void*) { return demo.paused; }
float PlaybackSpeed(void*) { return 1.0f; }

void LogFlags() {
  char line[256];
  fakehost_cvar_flags(line, sizeof line);
  fakehost_log("flags %s", line);
}

// The game's variables the plugin reads by name.
void DefineGameVariables() {
  cs2::ConVarValue low{}, high{};
  low.u64 = 0x5;
  fakehost_cvar_define(cs2::convar::kVoiceIndices, int(cs2::ConVarType::kUInt64), &low);
  fakehost_cvar_define(cs2::convar::kVoiceIndicesHigh, int(cs2::ConVarType::kUInt64), &high);
}

// ---- A client object of this program, for --client-via-factory ----------------
void HostFrameStageNotify(void*, int stage) { fakehost_count_stage(stage); }
Object* HostClient() {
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

void MakeEngineObjects() {
  using namespace cs2;
  engine.vtable = fakehost_new_table(kEngineToClientInterface);
  FakeHostSetSlot(engine.vtable, engine::kIsPlayingDemo, &IsPlayingDemo);
  FakeHostSetSlot(engine.vtable, engine::kExecuteClientCmd, &ExecuteClientCmd);
  FakeHostSetSlot(engine.vtable, engine::kDemoPlayer, &GetDemoPlayer);
  fakehost_seal_table(engine.vtable);
  fakehost_name_object(&engine, kEngineToClientInterface);

  demoPlayer.vtable = fakehost_new_table("DemoPlayer");
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kCurrentTick, &CurrentTick);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kTotalTicks, &TotalTicks);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kPlaybackActive, &PlaybackActive);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kPaused, &Paused);
  FakeHostSetSlot(demoPlayer.vtable, demo_player::kPlaybackSpeed, &PlaybackSpeed);
  fakehost_seal_table(demoPlayer.vtable);
  fakehost_name_object(&demoPlayer, "DemoPlayer");
}

cs2::CreateInterfaceFn clientCreateInterface = nullptr;

void* AppSystemFactory(const char* name, int* returnCode) {
  void* result = nullptr;
  if (!std::strcmp(name, cs2::kEngineToClientInterface)) result = &engine;
  if (!std::strcmp(name, cs2::kEngineCvarInterface) && !options.noCvar) result = fakehost_cvar();
  if (!std::strcmp(name, cs2::kClientInterface) && options.clientViaFactory) result = HostClient();
  if (returnCode) *returnCode = result ? cs2::kInterfaceOk : cs2::kInterfaceFailed;
  fakehost_log("factory %s -> %s", name, result ? "object" : "null");
  return result;
}

// ---- Helpers ------------------------------------------------------------------------------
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

void LogTable(const char* name, void* object, std::initializer_list<int> slots) {
  void** table = cs2::VTableOf(object);
  char perms[4];
  fakehost_protection(table, perms);
  std::string line = std::string("table ") + name + " " + perms;
  for (int s : slots) line += " slot" + std::to_string(s) + "=" + LibraryOf(table[s]);
  fakehost_log("%s", line.c_str());
}

cs2::CreateInterfaceFn LoadClient(bool load) {
  const std::string path = options.game + cs2::kClientLibraryPath;
  void* handle = OpenModule(path, load);
  return handle ? reinterpret_cast<cs2::CreateInterfaceFn>(
                      ModuleSymbol(handle, cs2::kCreateInterfaceExport))
                : nullptr;
}

void ParseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fakehost: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--plugin")
      options.plugin = value();
    else if (a == "--game")
      options.game = value();
    else if (a == "--transcript")
      options.transcript = value();
    else if (a == "--arg")
      options.args.push_back(value());
    else if (a == "--interface")
      options.interfaces.push_back(value());
    else if (a == "--max-frames")
      options.maxFrames = std::atol(value().c_str());
    else if (a == "--max-seconds")
      options.maxSeconds = std::atof(value().c_str());
    else if (a == "--frame-ms")
      options.frameMs = std::atoi(value().c_str());
    else if (a == "--ticks-per-frame")
      options.ticksPerFrame = std::atoi(value().c_str());
    else if (a == "--total-ticks")
      options.totalTicks = std::atoi(value().c_str());
    else if (a == "--autoplay-frame")
      options.autoplayFrame = std::atol(value().c_str());
    else if (a == "--preload-client")
      options.preloadClient = true;
    else if (a == "--client-via-factory")
      options.clientViaFactory = true;
    else if (a == "--no-cvar")
      options.noCvar = true;
    else if (a == "--connect-twice")
      options.connectTwice = true;
    else if (a == "--null-command-record")
      options.nullCommandRecord = std::atol(value().c_str());
    else if (a == "--run-seconds")
      options.runSeconds = std::atof(value().c_str());
    else if (a == "--shutdown-at-frame")
      options.shutdownAtFrame = std::atol(value().c_str());
    else if (a == "--exit-without-shutdown")
      options.exitWithoutShutdown = true;
    else if (a == "--lock-table")
      fakehost_lock_tables_of(value().c_str());
    else if (a == "--late-interface") {
      const std::string v = value();
      options.lateInterfaceFrame = std::atol(v.c_str());
      options.lateInterface = v.substr(v.find(':') + 1);
    } else {
      std::fprintf(stderr, "fakehost: unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  if (options.interfaces.empty()) {
    options.interfaces = {"Source2ServerConfig001", "Source2Server001",   "Source2GameClients001",
                          "Source2GameEntities001", "NoSuchInterface001", "Source2ServerConfig001"};
  }
}

long memoryAfterConnect = 0;
long longestFrameGapMs = 0;
bool shutDown = false;

void CallShutdown(void* config) {
  if (shutDown) return;
  shutDown = true;
  const auto start = std::chrono::steady_clock::now();
  cs2::SlotOf<cs2::server_config::ShutdownFn>(config, cs2::server_config::kShutdown)(config);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  fakehost_log("shutdown-ms %ld", long(ms));
}

void End(void* config, long frames, int status) {
  long now = 0, peak = 0;
  Memory(&now, &peak);
  fakehost_log("frame-gap-max-ms %ld", longestFrameGapMs);
  fakehost_log("memory-growth-kib %ld", peak - memoryAfterConnect);
  if (options.exitWithoutShutdown) {
    fakehost_log("exit without shutdown");
    std::fflush(nullptr);
    std::exit(status);
  }
  CallShutdown(config);
  fakehost_log("frames %ld stage0=%ld stage1=%ld stage5=%ld stage6=%ld", frames,
               fakehost_stage_count(0), fakehost_stage_count(1), fakehost_stage_count(5),
               fakehost_stage_count(6));
  fakehost_exit(status);
}

// The command line in UTF-8, as the game passes it on.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args.push_back(Utf8(wide[i]));
    LocalFree(wide);
  }
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (const std::string& a : arguments) utf8Argv.push_back(const_cast<char*>(a.c_str()));
  ParseOptions(int(utf8Argv.size()), utf8Argv.data());
  fakehost_cvar_null_command_record(options.nullCommandRecord);
  DefineGameVariables();
  fakehost_set_transcript(options.transcript.c_str());
  std::vector<const char*> args;
  for (const std::string& a : options.args) args.push_back(a.c_str());
  fakehost_set_command_line(int(args.size()), args.data());
  fakehost_set_game_directory(options.game.c_str());
  MakeEngineObjects();
  if (options.preloadClient) clientCreateInterface = LoadClient(true);

  void* plugin = OpenModule(options.plugin, true);
  if (!plugin) {
    fakehost_log("cannot load the plugin: %s", ModuleError().c_str());
    return 2;
  }
  auto createInterface =
      reinterpret_cast<cs2::CreateInterfaceFn>(ModuleSymbol(plugin, cs2::kCreateInterfaceExport));
  if (!createInterface) {
    fakehost_log("the plugin has no CreateInterface");
    return 2;
  }

  void* config = nullptr;
  for (const std::string& name : options.interfaces) {
    int rc = -1;
    void* iface = createInterface(name.c_str(), &rc);
    fakehost_log("plugin CreateInterface %s -> %p rc=%d", name.c_str(), iface, rc);
    if (name == cs2::kServerConfigInterface && iface) config = iface;
  }
  if (!config) {
    fakehost_log("no server config interface");
    return 2;
  }
  LogTable(cs2::kServerConfigInterface, config,
           {cs2::server_config::kConnect, cs2::server_config::kShutdown});
  for (int i = 0; i < (options.connectTwice ? 2 : 1); ++i) {
    const bool connected = cs2::SlotOf<cs2::server_config::ConnectFn>(
        config, cs2::server_config::kConnect)(config, &AppSystemFactory);
    fakehost_log("connect -> %d", connected);
  }
  LogFlags();
  LogTable(cs2::kServerConfigInterface, config,
           {cs2::server_config::kConnect, cs2::server_config::kShutdown});

  if (!clientCreateInterface && !options.clientViaFactory) clientCreateInterface = LoadClient(false);
  void* client = options.clientViaFactory ? HostClient()
                 : clientCreateInterface  ? clientCreateInterface(cs2::kClientInterface, nullptr)
                                          : nullptr;
  if (!client) {
    fakehost_log("no client interface");
    return 2;
  }
  LogTable(cs2::kClientInterface, client, {cs2::client::kFrameStageNotify});
  auto frameStageNotify =
      cs2::SlotOf<cs2::client::FrameStageNotifyFn>(client, cs2::client::kFrameStageNotify);

  std::string commandLineDemo;
  for (size_t i = 0; i + 1 < options.args.size(); ++i) {
    if (options.args[i] == cs2::kPlaydemoOption) commandLineDemo = options.args[i + 1];
  }
  long peak = 0;
  Memory(&memoryAfterConnect, &peak);
  const auto start = std::chrono::steady_clock::now();
  auto previousFrame = start;
  long frame = 0;
  for (; frame < options.maxFrames && !quitRequested; ++frame) {
    const auto now = std::chrono::steady_clock::now();
    const long gapMs = long(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - previousFrame).count());
    if (gapMs > longestFrameGapMs) longestFrameGapMs = gapMs;
    previousFrame = now;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (options.runSeconds >= 0 && elapsed > options.runSeconds) break;
    if (elapsed > options.maxSeconds) {
      fakehost_log("time limit");
      End(config, frame, 3);
    }
    if (frame == options.shutdownAtFrame) CallShutdown(config);
    if (frame == options.autoplayFrame && !commandLineDemo.empty()) {
      fakehost_log("game plays the command-line demo");
      StartDemo(commandLineDemo);
    }
    if (frame == options.lateInterfaceFrame) {
      int rc = -1;
      void* iface = createInterface(options.lateInterface.c_str(), &rc);
      fakehost_log("plugin CreateInterface %s -> %p rc=%d", options.lateInterface.c_str(), iface,
                   rc);
    }
    for (int stage = 0; stage <= 6; ++stage) frameStageNotify(client, stage);
    if (demo.playing && !demo.paused) {
      demo.tick += options.ticksPerFrame;
      if (demo.tick > options.totalTicks) {
        demo.playing = false;
        fakehost_log("demo end");
      }
    }
    if (options.frameMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.frameMs));
  }
  if (quitRequested) fakehost_log("quit");
  End(config, frame, 0);
}
