// The fake game's program: loads the plugin the way the game loads its
// server library, asks it for the server interfaces, calls Connect with an
// app-system factory that hands out the engine's interfaces, drives frames
// and demo ticks, interprets the console commands executed through the
// engine, and ends with Shutdown. Everything it sees goes to the transcript.
//
//   fakehost --plugin P --game DIR --transcript FILE [--arg A]... [options]
// (the screen, the console script and mouse input: direct3d.h)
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
// The world (world.h): --seed N and --identity-size 112|120 (its layout),
// --break NAME (repeatable), --leave-out-module engine2|schemasystem|
// networksystem, --factory-leaves-out NAME (an interface the app-system
// factory does not hand out), --voice-masks missing|readonly,
// --refuse-registration NAME, --no-bounds (console text sets the plugin's
// variables beyond their declared bounds).
// The demo player and the engine: --seek-frames K and --seek-offset J (a
// demo_gototick lands K frames later, J ticks off; the old tick until
// then), --level-name NAME, --null-texts (null level name and demo path),
// --game-var NAME=VALUE (a game variable: true/false a bool, else a 32-bit
// float, such as mp_roundtime=1.92), --console FRAME:TEXT (typed into the
// console before that frame's stages).
//
// A thread of the network system sends the demo's voice packets and user
// commands through the network-message interface while the demo plays.
// The transcript gets "net sent=.. unchanged=.. results-ok=.." at the end
// and "schema-lookups N" at every 1,000th tick and at the end.
// --frame-figures adds the time of stage 0 of the playing frames:
// "frame-figures frames=N mean-us=.. p99-us=.. refresh-us=.. first-us=..
// allocating-frames=.. allocations=..": the frames that execute no console
// text (the plan's own commands log), their mean and 99th percentile, the
// mean of every 32nd (the player list's refresh), the first one (the
// entity system and schema found), and the game-thread allocations in them
// (counted only in the benchmark's host, which replaces operator new).
//
// At the end the transcript gets "frame-gap-max-ms N" (the longest time
// between two frames), "memory-growth-kib N" (peak resident memory above
// the figure after Connect) and "shutdown-ms N" (how long Shutdown took).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/cs2_game.h"
#include "direct3d.h"
#include "fakehost.h"
#include "game.h"
#include "world.h"

// Allocations on the game thread so far (only the benchmark's host counts).
#ifdef FAKEHOST_COUNT_ALLOCATIONS
long GameThreadAllocations();
#else
static long GameThreadAllocations() { return 0; }
#endif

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
  bool frameFigures = false;
  std::vector<std::pair<long, std::string>> console;  // --console FRAME:TEXT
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
    else if (a == "--seed")
      fakegame::settings.seed = unsigned(std::atol(value().c_str()));
    else if (a == "--identity-size")
      fakegame::settings.identitySize = std::atoi(value().c_str());
    else if (a == "--break")
      fakegame::settings.breaks.push_back(value());
    else if (a == "--leave-out-module")
      fakegame::settings.modulesLeftOut.push_back(value());
    else if (a == "--factory-leaves-out")
      fakegame::settings.factoryLeavesOut.push_back(value());
    else if (a == "--voice-masks")
      fakegame::settings.voiceMasks = value();
    else if (a == "--refuse-registration")
      fakehost_cvar_refuse(value().c_str());
    else if (a == "--no-bounds")
      fakehost_cvar_bounds(false);
    else if (a == "--frame-figures")
      options.frameFigures = true;
    else if (a == "--seek-frames")
      fakegame::settings.seekFrames = std::atoi(value().c_str());
    else if (a == "--seek-offset")
      fakegame::settings.seekOffset = std::atoi(value().c_str());
    else if (a == "--level-name")
      fakegame::settings.levelName = value();
    else if (a == "--null-texts")
      fakegame::settings.nullTexts = true;
    else if (a == "--game-var")
      fakegame::settings.gameVars.push_back(value());
    else if (a == "--console") {
      const std::string v = value();
      options.console.emplace_back(std::atol(v.c_str()), v.substr(v.find(':') + 1));
    }
    else if (a == "--late-interface") {
      const std::string v = value();
      options.lateInterfaceFrame = std::atol(v.c_str());
      options.lateInterface = v.substr(v.find(':') + 1);
    } else if (!fakedirect3d::TakeOption(a, value)) {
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

// Stage 0 of each playing frame: how long it took, how many game-thread
// allocations it made, whether it executed console text.
struct StageFigure {
  double us;
  long allocations;
  bool executed;
};
std::vector<StageFigure> stageFigures;

void LogFrameFigures() {
  std::vector<double> steady;
  double refresh = 0;
  long refreshes = 0, allocating = 0, allocations = 0;
  for (size_t k = 1; k < stageFigures.size(); ++k) {
    const StageFigure& f = stageFigures[k];
    if (f.executed) continue;
    steady.push_back(f.us);
    if (k % 32 == 0) {
      refresh += f.us;
      ++refreshes;
    }
    allocating += f.allocations > 0;
    allocations += f.allocations;
  }
  if (steady.empty()) return;
  double sum = 0;
  for (double us : steady) sum += us;
  std::vector<double> sorted = steady;
  std::sort(sorted.begin(), sorted.end());
  fakehost_log(
      "frame-figures frames=%lu mean-us=%.2f p99-us=%.2f refresh-us=%.2f first-us=%.1f "
      "allocating-frames=%ld allocations=%ld",
      static_cast<unsigned long>(steady.size()), sum / double(steady.size()), sorted[sorted.size() * 99 / 100],
      refreshes ? refresh / double(refreshes) : 0.0, stageFigures[0].us, allocating, allocations);
}
std::atomic<int> sharedTick{-1};  // the demo's tick while it plays, for the network thread
std::unique_ptr<fakeworld::NetworkThread> network;

[[noreturn]] void End(void* config, long frames, int status) {
  if (network) network->Stop();
  if (options.frameFigures) LogFrameFigures();
  fakeworld::CallFindOrCreate();  // a message registered after playback
  const fakeworld::NetStats net = fakeworld::Stats();
  fakehost_log("net sent=%ld unchanged=%ld results-ok=%ld", net.sent, net.unchanged,
               net.resultsOk);
  fakehost_log("schema-lookups %ld", fakeworld::SchemaLookups());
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
  fakedirect3d::Finish();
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
  fakedirect3d::Start();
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
  network = std::make_unique<fakeworld::NetworkThread>([] { return sharedTick.load(); });
  int lastReportedThousand = 0;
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
    fakedirect3d::BeforeFrame(frame);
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
    for (const auto& [at, text] : options.console) {
      if (at != frame) continue;
      fakehost_log("console %s", text.c_str());
      Interpret(text);
    }
    fakeworld::SetTick(demo.tick, frame);
    sharedTick = demo.playing ? demo.tick : -1;
    if (demo.playing && demo.tick / 1000 > lastReportedThousand) {
      lastReportedThousand = demo.tick / 1000;
      fakehost_log("schema-lookups %ld", fakeworld::SchemaLookups());
    }
    if (options.frameFigures && demo.playing) {
      const long executed = executedTexts, allocations = GameThreadAllocations();
      const auto before = std::chrono::steady_clock::now();
      frameStageNotify(client, 0);
      const double us = std::chrono::duration<double, std::micro>(
                            std::chrono::steady_clock::now() - before)
                            .count();
      stageFigures.push_back({us, GameThreadAllocations() - allocations, executedTexts != executed});
      for (int stage = 1; stage <= 6; ++stage) frameStageNotify(client, stage);
    } else {
      for (int stage = 0; stage <= 6; ++stage) frameStageNotify(client, stage);
    }
    AdvanceDemo(options.ticksPerFrame);
    fakedirect3d::AfterFrame(frame);
    if (options.frameMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.frameMs));
  }
  if (quitRequested) fakehost_log("quit");
  End(config, frame, 0);
}
