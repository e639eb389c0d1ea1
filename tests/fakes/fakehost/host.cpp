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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/cs2_game.h"
#include "fakehost.h"
#include "game.h"

namespace {

struct Options {
  std::string plugin, transcript;
  std::vector<std::string> args{"cs2"};
  std::vector<std::string> interfaces;
  long maxFrames = 1000000;
  double maxSeconds = 60;
  int frameMs = 1;
  int ticksPerFrame = 4;
  long autoplayFrame = -1;
  bool preloadClient = false;
  bool connectTwice = false;
  long lateInterfaceFrame = -1;
  std::string lateInterface;
  double runSeconds = -1;
  long shutdownAtFrame = -1;
  bool exitWithoutShutdown = false;
} options;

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
      fakegame::settings.game = value();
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
      fakegame::settings.totalTicks = std::atoi(value().c_str());
    else if (a == "--autoplay-frame")
      options.autoplayFrame = std::atol(value().c_str());
    else if (a == "--preload-client")
      options.preloadClient = true;
    else if (a == "--client-via-factory")
      fakegame::settings.clientViaFactory = true;
    else if (a == "--no-cvar")
      fakegame::settings.noCvar = true;
    else if (a == "--connect-twice")
      options.connectTwice = true;
    else if (a == "--null-command-record")
      fakegame::settings.nullCommandRecord = std::atol(value().c_str());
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

[[noreturn]] void End(void* config, long frames, int status) {
  long now = 0, peak = 0;
  fakegame::ResidentMemory(&now, &peak);
  fakehost_log("frame-gap-max-ms %ld", longestFrameGapMs);
  fakehost_log("memory-growth-kib %ld", peak - memoryAfterConnect);
  if (options.exitWithoutShutdown) {
    fakehost_log("exit without shutdown");
    std::fflush(nullptr);
    std::exit(status);
  }
  fakegame::Shutdown(config, frames);
  fakehost_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fakegame;
  const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (const std::string& a : arguments) utf8Argv.push_back(const_cast<char*>(a.c_str()));
  ParseOptions(int(utf8Argv.size()), utf8Argv.data());
  fakehost_set_transcript(options.transcript.c_str());
  std::vector<const char*> args;
  for (const std::string& a : options.args) args.push_back(a.c_str());
  fakehost_set_command_line(int(args.size()), args.data());
  fakehost_set_game_directory(settings.game.c_str());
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

  if (!clientCreateInterface && !settings.clientViaFactory) clientCreateInterface = LoadClient(false);
  void* client = settings.clientViaFactory ? FactoryClient()
                 : clientCreateInterface   ? clientCreateInterface(cs2::kClientInterface, nullptr)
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
  ResidentMemory(&memoryAfterConnect, &peak);
  const auto start = std::chrono::steady_clock::now();
  auto previousFrame = start;
  long frame = 0;
  for (; frame < options.maxFrames && !quitRequested; ++frame) {
    const auto now = std::chrono::steady_clock::now();
    const long gapMs =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(now - previousFrame).count());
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
    AdvanceDemo(options.ticksPerFrame);
    if (options.frameMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.frameMs));
  }
  if (quitRequested) fakehost_log("quit");
  End(config, frame, 0);
}
