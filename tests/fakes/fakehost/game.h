// The game side of the fake game, shared by the programs that load the
// plugin (fakehost, fakecs2): the engine's objects that the app-system
// factory hands out, the demo player, the console commands executed through
// the engine, and the helpers that load the plugin and the game's libraries
// the way the game does. Everything it sees goes to the transcript
// (fakehost.h).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/cs2_game.h"

namespace fakegame {

// ---- Modules and files: the system's calls, with UTF-8 paths as the game uses them
void* OpenModule(const std::string& path, bool load);
void* ModuleSymbol(void* module, const char* name);
std::string ModuleError();
bool Readable(const std::string& path);
// The program's command line in UTF-8 (on Windows from the wide command
// line, whatever the code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Resident memory now and at its peak, in KiB.
void ResidentMemory(long* now, long* peak);

// ---- Settings the program sets before MakeEngineObjects ---------------------------
struct Settings {
  std::string game;             // the game folder
  int totalTicks = 100000;      // the demo player's total ticks
  bool clientViaFactory = false;  // the client interface only from the factory, as our own object
  bool noCvar = false;
  long nullCommandRecord = -1;  // command records from this index on are null
  // The world (world.h): its layout, the game libraries not loaded, the
  // interfaces the app-system factory does not hand out.
  unsigned seed = 1;
  int identitySize = 120;
  std::vector<std::string> breaks;
  std::vector<std::string> modulesLeftOut;   // "engine2", "schemasystem", "networksystem"
  std::vector<std::string> factoryLeavesOut;  // interface names
  std::string voiceMasks = "present";         // or "missing", "readonly"
  // The demo player: a demo_gototick lands after this many frames (the old
  // tick is reported until then), this many ticks off its target.
  int seekFrames = 0;
  int seekOffset = 0;
  // What the engine reports; `nullTexts` makes the level name and the demo
  // path null.
  std::string levelName = "de_mirage";
  bool nullTexts = false;
  std::vector<std::string> gameVars;  // "NAME=VALUE": true/false a bool, else a float
};
extern Settings settings;

// ---- Demo playback (game thread) ------------------------------------------------
struct Demo {
  bool playing = false;
  bool paused = false;
  int tick = 0;
  std::string path;
  float speed = 1.0f;       // demo_timescale
  int seekTarget = -1;      // a demo_gototick still on its way
  int seekFramesLeft = 0;
};
extern Demo demo;
extern bool quitRequested;
// Console texts the engine executed (slot 51).
extern long executedTexts;

void StartDemo(const std::string& path);
// Carries out one console text the engine executes.
void Interpret(const std::string& text);
// Called after Interpret with the text's first word and the rest; the
// program adds what the game does beyond demo playback (its movie recorder).
extern std::function<void(const std::string& verb, const std::string& rest)> onCommand;
// Moves a playing, unpaused demo on by `ticks` (fractions add up over frames);
// a demo that passes its total ticks ends.
void AdvanceDemo(double ticks);

// ---- The engine's objects --------------------------------------------------------
// Also builds the world and loads the game's engine2, schemasystem and
// networksystem libraries from <game>/bin/<platform>/.
void MakeEngineObjects();
// The game's library folder beside cs2's own executable.
std::string EngineLibraryFolder();
void* AppSystemFactory(const char* name, int* returnCode);
extern cs2::CreateInterfaceFn clientCreateInterface;
// The game's client library: CreateInterface of the library, loaded or only
// looked up among the loaded ones.
cs2::CreateInterfaceFn LoadClient(bool load);
void LogFlags();
void LogTable(const char* name, void* object, std::initializer_list<int> slots);
// The client object handed out with settings.clientViaFactory.
void* FactoryClient();
// Calls the server's Shutdown once (later calls do nothing) and writes
// "shutdown-ms N", how long it took.
void CallShutdown(void* config);
// CallShutdown, then the frames line.
void Shutdown(void* config, long frames);

}  // namespace fakegame
