// The fake game's program: loads the plugin the way the game loads its
// server library, asks it for the server interfaces, calls Connect with an
// app-system factory that hands out the engine's interfaces, drives frames
// and demo ticks, interprets the console commands executed through the
// engine, and ends with Shutdown. Everything it sees goes to the transcript.
//
//   fakehost --plugin P --game DIR --transcript FILE [--arg A]... [options]
//
// Options: --interface NAME (repeatable; the game's usual set by default),
// --max-frames N, --max-seconds S, --frame-ms M, --ticks-per-frame K,
// --total-ticks T, --autoplay-frame N (the game starts the "+playdemo" demo
// by itself at frame N), --preload-client, --client-via-factory, --no-cvar,
// --connect-twice,
// --null-command-record K, --late-interface FRAME:NAME (CreateInterface once
// more at that frame).
#ifdef _WIN32
#include <io.h>
#include <windows.h>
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

// ---- Modules: the system loader, as the game uses it -------------------------------
#ifdef _WIN32
void* OpenModule(const std::string& path, bool load) {
  return load ? static_cast<void*>(LoadLibraryA(path.c_str()))
              : static_cast<void*>(GetModuleHandleA(path.c_str()));
}
void* ModuleSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
std::string ModuleError() { return "error " + std::to_string(GetLastError()); }
bool Readable(const std::string& path) { return _access(path.c_str(), 4) == 0; }
#else
void* OpenModule(const std::string& path, bool load) {
  return dlopen(path.c_str(), load ? RTLD_NOW | RTLD_LOCAL : RTLD_NOW | RTLD_NOLOAD);
}
void* ModuleSymbol(void* module, const char* name) { return dlsym(module, name); }
std::string ModuleError() { return dlerror(); }
bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }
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
Object engine, demoPlayer, cvar;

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

// ---- VEngineCvar007 -------------------------------------------------------------------
struct CommandRecord {
  char name[16];
  uint64_t flags;
  uint64_t more;
};
struct VariableRecord {
  char head[48];
  uint64_t flags;
  uint64_t more;
};
static_assert(offsetof(CommandRecord, flags) == cs2::kConCommandRecordFlagsOffset);
static_assert(offsetof(VariableRecord, flags) == cs2::kConVarRecordFlagsOffset);
CommandRecord commands[4] = {{"a", 0x12, 0}, {"b", 0x2, 0}, {"c", 0x11, 0}, {"d", 0x1, 0}};
CommandRecord commandEnd = {"end", 0x12, 0};
VariableRecord variables[3] = {{"x", 0x112, 0}, {"y", 0x0, 0}, {"z", 0x10, 0}};

void* CommandRecordAt(void*, uint64_t index) {
  if (index == cs2::kInvalidCvarIndex) return &commandEnd;
  if (options.nullCommandRecord >= 0 && index >= uint64_t(options.nullCommandRecord))
    return nullptr;
  return index < 4 ? &commands[index] : &commandEnd;
}
void* VariableRecordAt(void*, uint64_t index) { return index < 3 ? &variables[index] : nullptr; }

void LogFlags() {
  std::string line = "flags commands=";
  char b[32];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(b, sizeof b, "%s0x%llx", i ? "," : "", (unsigned long long)commands[i].flags);
    line += b;
  }
  std::snprintf(b, sizeof b, " end=0x%llx variables=", (unsigned long long)commandEnd.flags);
  line += b;
  for (int i = 0; i < 3; ++i) {
    std::snprintf(b, sizeof b, "%s0x%llx", i ? "," : "", (unsigned long long)variables[i].flags);
    line += b;
  }
  fakehost_log("%s", line.c_str());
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

  cvar.vtable = fakehost_new_table(kEngineCvarInterface);
  FakeHostSetSlot(cvar.vtable, cvar::kConCommandRecord, &CommandRecordAt);
  FakeHostSetSlot(cvar.vtable, cvar::kConVarRecord, &VariableRecordAt);
  fakehost_seal_table(cvar.vtable);
  fakehost_name_object(&cvar, kEngineCvarInterface);
}

cs2::CreateInterfaceFn clientCreateInterface = nullptr;

void* AppSystemFactory(const char* name, int* returnCode) {
  void* result = nullptr;
  if (!std::strcmp(name, cs2::kEngineToClientInterface)) result = &engine;
  if (!std::strcmp(name, cs2::kEngineCvarInterface) && !options.noCvar) result = &cvar;
  if (!std::strcmp(name, cs2::kClientInterface) && options.clientViaFactory &&
      clientCreateInterface) {
    result = clientCreateInterface(name, nullptr);
  }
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

void Shutdown(void* config, long frames) {
  cs2::SlotOf<cs2::server_config::ShutdownFn>(config, cs2::server_config::kShutdown)(config);
  fakehost_log("frames %ld stage0=%ld stage1=%ld stage5=%ld stage6=%ld", frames,
               fakehost_stage_count(0), fakehost_stage_count(1), fakehost_stage_count(5),
               fakehost_stage_count(6));
}

}  // namespace

int main(int argc, char** argv) {
  ParseOptions(argc, argv);
  fakehost_set_transcript(options.transcript.c_str());
  std::vector<const char*> args;
  for (const std::string& a : options.args) args.push_back(a.c_str());
  fakehost_set_command_line(int(args.size()), args.data());
  fakehost_set_game_directory(options.game.c_str());
  MakeEngineObjects();
  if (options.preloadClient || options.clientViaFactory) clientCreateInterface = LoadClient(true);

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

  if (!clientCreateInterface) clientCreateInterface = LoadClient(false);
  void* client =
      clientCreateInterface ? clientCreateInterface(cs2::kClientInterface, nullptr) : nullptr;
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
  const auto start = std::chrono::steady_clock::now();
  long frame = 0;
  for (; frame < options.maxFrames && !quitRequested; ++frame) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > options.maxSeconds) {
      fakehost_log("time limit");
      Shutdown(config, frame);
      fakehost_exit(3);
    }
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
  Shutdown(config, frame);
  fakehost_exit(0);
}
