// The plugin core.
//
// Index
//   [SECTION] State
//   [SECTION] Helpers
//   [SECTION] CreateInterface
//   [SECTION] ConnectHook
//   [SECTION] FrameStageNotifyHook
//   [SECTION] ShutdownHook
#include "core/core.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <vector>

#include "core/app_link.h"
#include "core/console.h"
#include "core/convars.h"
#include "core/later.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/tier0.h"
#include "playback/entities.h"
#include "playback/net_messages.h"
#include "playback/players.h"
#include "playback/sequences.h"

namespace vexo {

// ---------------------------------------------------------------------------
// [SECTION] State
// ---------------------------------------------------------------------------
std::string gameDirectory;
// Raised first in ShutdownImpl; from then on the frame hook only passes calls through to the game.
std::atomic<bool> shuttingDown{false};
std::atomic<bool> demoPlaying{false};
// Stays -1 until the first frame of playback. OnPlaybackStopped does not reset it, so it then
// holds the last tick played.
std::atomic<int32_t> currentTick{-1};
std::atomic<bool> capturingPlayerView{false};
// On the SteadyNowNs clock. Store it before raising capturingPlayerView: with an old or zero start
// time, EndPlayerViewCapture would find the second already over and end the movie at once.
std::atomic<int64_t> captureStartNs{0};
std::atomic<bool> drawPanelsInCapturedFrames{true};
// Zero means nobody is spectated; the matching slot is then -1 and the name empty.
std::atomic<uint64_t> spectatedSteamId{0};
std::atomic<int32_t> spectatedSlot{-1};
// Held while the id, slot and name are written together. A reader that needs the three to belong
// to one player must hold it too, even though two of them are atomic.
std::mutex spectatedMutex;
char spectatedName[128] = {};
std::mutex demoPathMutex;
std::string currentDemoPath;
std::string timelineChecksum;
// Null until ConnectImpl stores the factory the game hands over, so code running earlier must
// allow for that.
cs2::CreateInterfaceFn appSystemFactory = nullptr;

namespace {

// Taken while the library is being loaded; the wait in ForceCommandLineDemo is counted from here.
const int64_t pluginStartNs = SteadyNowNs();

// Also marks whether the real server library is loaded: CreateInterfaceImpl loads it while this is
// null.
cs2::CreateInterfaceFn gameServerCreateInterface = nullptr;
// The game's own functions, read from the tables before the hooks replace them. The hooks call
// through these pointers, so each must be set before its slot is patched.
cs2::server_config::ConnectFn gameConnect = nullptr;
cs2::server_config::ShutdownFn gameShutdown = nullptr;
cs2::client::FrameStageNotifyFn gameFrameStageNotify = nullptr;
void* engineCvar = nullptr;
void* engineToClient = nullptr;

// Guards commandQueue, which can be filled from other threads and is emptied by the frame hook.
std::mutex commandQueueMutex;
std::deque<std::string> commandQueue;

// Start-up thread: the first CreateInterface call; the command-line demo,
// looked for until found once in this process.
bool firstCreateInterface = true;
bool commandLineDemoSeen = false;
// Game thread: the command-line demo waiting to be seen playing or forced.
bool playdemoPending = false;
std::string playdemoArgument;

// Game thread only.
bool firstStageZero = true;
bool demoWasPlaying = false;
int settingsCounter = 0;
// Starts at its limit, so the first frame of playback looks the player up at once instead of seven
// frames later. playerListCounter does the same with 32.
int spectatedCounter = 8;
int playerListCounter = 32;
SpectatedPlayer spectatedLookup;
bool spectatedLookupValid = false;
bool engineMissingLogged = false;
bool demoPlayerMissingLogged = false;
bool voiceMasksLogged = false;
bool frameFailureLogged = false;

constexpr int64_t kForcedPlaydemoDelayNs = 8'000'000'000;
constexpr int64_t kPlayerViewCaptureNs = 1'000'000'000;

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------
int64_t SteadyNowNs() {
  // Steady time never jumps when the system clock is set, but its zero point is arbitrary: only
  // differences between two readings mean anything.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// For callers on other threads, or before the engine can be reached: the text waits until
// RunQueuedCommands runs it on a later frame.
void QueueConsoleCommand(std::string text) {
  std::lock_guard<std::mutex> lock(commandQueueMutex);
  commandQueue.push_back(std::move(text));
}

// Swapping the whole queue out keeps the lock short and lets the commands run without it. A
// command that queues another therefore does not deadlock.
std::deque<std::string> TakeQueuedConsoleCommands() {
  std::deque<std::string> taken;
  std::lock_guard<std::mutex> lock(commandQueueMutex);
  taken.swap(commandQueue);
  return taken;
}

// Calls through the engine's virtual table, so `engine` must not be null.
void ExecuteConsoleText(void* engine, const char* text) {
  using namespace cs2::engine;
  cs2::SlotOf<ExecuteClientCmdFn>(engine, kExecuteClientCmd)(
      engine, kExecSplitScreenSlot, text, kExecUnrestricted,
      std::numeric_limits<double>::quiet_NaN(), kExecReserved);
}

// Objects of one class share a table, so the change reaches all of them, not just the one it was
// read from.
bool PatchVtableSlot(void** table, int index, void* pointer) {
  platform::SavedProtection saved;
  long error = 0;
  // The range runs from the start of the table through the slot: for index 3 that is four
  // pointers, 32 bytes on a 64-bit build.
  if (!platform::MakeWritable(table, size_t(index + 1) * sizeof(void*), &saved, &error)) {
    LogMessage("VirtualProtect PAGE_EXECUTE_READWRITE failed: %d", int(error));
    return false;
  }
  table[index] = pointer;
  // By now the pointer is in place, so a failed restore is only logged and the patch still counts
  // as done.
  if (!platform::RestoreProtection(saved, &error))
    LogMessage("VirtualProtect restore failed: %d", int(error));
  return true;
}

bool IsReadableMemory(uintptr_t address, size_t length) {
  // Turns down the lowest 64 KB, where null pointers with a small offset land, and addresses above
  // the 47-bit user range, without a system query.
  if (address < 0x10000 || address > 0x7FFFFFFFFFFEull) return false;
  return platform::QueryReadable(address, length);
}

// ForceCommandLineDemo puts the path between double quotes in a console command. A quote inside
// would end the argument early and a line break could start another command.
bool IsPlayableDemoPath(std::string_view path) {
  // The character must be unsigned: as a signed char, the UTF-8 byte 0xC3 would be -61, fall below
  // 0x20 and reject a path with accented letters.
  for (unsigned char c : path) {
    if (c == '"' || c < 0x20) return false;
  }
  return true;
}

// Asks the loaded module's own factory first, then the game's app-system factory. Null means
// neither knows the name, or the module is not loaded and Connect has not run yet.
void* FindGameInterface(const char* module, const char* name) {
  if (platform::Module loaded = platform::FindLoadedModule(module)) {
    if (auto create = reinterpret_cast<cs2::CreateInterfaceFn>(
            platform::FindExport(loaded, cs2::kCreateInterfaceExport, nullptr))) {
      if (void* found = create(name, nullptr)) return found;
    }
  }
  return appSystemFactory ? appSystemFactory(name, nullptr) : nullptr;
}

void PrepareDemoFiles(const std::string& demoPath) {
  LoadSequences(demoPath);
  LoadTimeline(demoPath);
  LoadCameras(demoPath);
  // The path is published only after the three loads, and the lock covers just the assignment, so
  // readers do not wait for file work.
  std::lock_guard<std::mutex> lock(demoPathMutex);
  currentDemoPath = demoPath;
}

namespace {

template <typename Fn>
Fn FunctionFrom(void* p) {
  return reinterpret_cast<Fn>(p);
}

// Clears the development-only and hidden bits of one record's flags word.
void ClearHidingFlags(void* record, int offset) {
  auto* word = static_cast<unsigned char*>(record) + offset;
  uint64_t flags;
  // Copied with memcpy because the record is raw game memory at a byte offset; reading it through
  // a uint64_t pointer would assume a type and an alignment.
  std::memcpy(&flags, word, sizeof flags);
  // Written back only when a bit was set, which leaves other records untouched.
  if (flags & cs2::kHidingFlags) {
    flags &= ~cs2::kHidingFlags;
    std::memcpy(word, &flags, sizeof flags);
  }
}

// Makes every game console command and variable visible. Both walks stop at
// the end marker or past the last record, and also at a null record.
void UnhideGameConsoleItems(void* cvar) {
  using namespace cs2::cvar;
  auto commandRecord = cs2::SlotOf<ConCommandRecordFn>(cvar, kConCommandRecord);
  // Asking for the invalid index returns the record that stands for "no such command". The loop
  // compares against it, since an index past the end need not give null.
  void* endMarker = commandRecord(cvar, cs2::kInvalidCvarIndex);
  for (uint64_t i = 0; i < cs2::kInvalidCvarIndex; ++i) {
    void* record = commandRecord(cvar, i);
    if (!record || record == endMarker) break;
    ClearHidingFlags(record, cs2::kConCommandRecordFlagsOffset);
  }
  auto variableRecord = cs2::SlotOf<ConVarRecordFn>(cvar, kConVarRecord);
  for (uint64_t i = 0; i < cs2::kInvalidCvarIndex; ++i) {
    void* record = variableRecord(cvar, i);
    if (!record) break;
    ClearHidingFlags(record, cs2::kConVarRecordFlagsOffset);
  }
}

}  // namespace

// Looked up on first use and kept. A null answer is not kept, so the next call asks again, and the
// frame hook recovers once the interface appears.
void* EngineToClient() {
  if (!engineToClient && appSystemFactory)
    engineToClient = appSystemFactory(cs2::kEngineToClientInterface, nullptr);
  return engineToClient;
}

// Runs the text on the calling thread before returning, ahead of commands still queued. False
// means the engine could not be reached and nothing ran.
bool ExecuteConsoleTextNow(const char* text) {
  void* engine = EngineToClient();
  if (!engine) return false;
  ExecuteConsoleText(engine, text);
  return true;
}

// True from the end of the start-up work on the first playing frame until the last step of
// OnPlaybackStopped. The flag is a plain bool, so ask on the game thread only.
bool DemoWasPlaying() { return demoWasPlaying; }

namespace {

// The game's client interface: from the client library when it is loaded,
// from the app-system factory, or by loading the client library.
void* FindClientInterface() {
  if (void* client = FindGameInterface(cs2::kClientModuleName, cs2::kClientInterface)) {
    LogMessage("Client interface found");
    return client;
  }
  // Needs gameDirectory, which LoadGameServerLibrary sets while CreateInterface is handled, before
  // the game can call Connect.
  const std::string path = gameDirectory + cs2::kClientLibraryPath;
  LogMessage("Client interface not found, loading %s", path.c_str());
  std::string error;
  platform::Module module = platform::LoadModule(path, &error);
  if (!module) {
    LogMessage("Could not load client lib %s: %s", path.c_str(), error.c_str());
    return nullptr;
  }
  auto create = FunctionFrom<cs2::CreateInterfaceFn>(
      platform::FindExport(module, cs2::kCreateInterfaceExport, nullptr));
  if (!create) {
    LogMessage("CreateInterface not found in %s", path.c_str());
    return nullptr;
  }
  // May still be null if the library does not offer this interface; ConnectImpl treats that as
  // fatal.
  return create(cs2::kClientInterface, nullptr);
}

uint64_t ThreadHash() {
  const uint32_t id = platform::CurrentThreadId();
  uint64_t hash = 0xcbf29ce484222325ull;
  // Mixes in the id's four bytes, lowest first: 0x1234 gives 0x34, 0x12, 0, 0. The multiplication
  // is meant to wrap at 64 bits. The value only labels the thread in the log.
  for (int i = 0; i < 4; ++i) {
    hash ^= (id >> (8 * i)) & 0xFF;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// ---------------------------------------------------------------------------
// [SECTION] CreateInterface
// ---------------------------------------------------------------------------
void LoadGameServerLibrary(const std::vector<std::string>& args) {
  bool insecure = false;
  for (const std::string& a : args) insecure = insecure || a == cs2::kInsecureOption;
  // Checked before the game's server library is loaded, so a launch without the option gets no
  // further.
  if (!insecure) FatalError("Plugin loaded without the -insecure launch option.");
  gameDirectory = tier0::GameDirectory();
  const std::string path = gameDirectory + cs2::kServerLibraryPath;
  std::string error;
  platform::Module module = platform::LoadModule(path, &error);
  if (!module) FatalError("Could not load server lib %s: %s", path.c_str(), error.c_str());
  gameServerCreateInterface = FunctionFrom<cs2::CreateInterfaceFn>(
      platform::FindExport(module, cs2::kCreateInterfaceExport, &error));
  if (!gameServerCreateInterface) FatalError("Could not find CreateInterface: %s", error.c_str());
}

// Takes over Connect and Shutdown in the server config's table; from there ConnectHook sets up the
// rest of the plugin.
void HookServerConfig(void* serverConfig) {
  void** table = cs2::VTableOf(serverConfig);
  // A second request for the interface finds the hooks in place already.
  if (table[cs2::server_config::kConnect] == reinterpret_cast<void*>(&ConnectHook)) return;
  // Both originals are saved before either slot changes. Read afterwards, they would be the hooks
  // themselves and each call would recurse without end.
  gameConnect = FunctionFrom<cs2::server_config::ConnectFn>(table[cs2::server_config::kConnect]);
  gameShutdown = FunctionFrom<cs2::server_config::ShutdownFn>(table[cs2::server_config::kShutdown]);
  if (!PatchVtableSlot(table, cs2::server_config::kConnect,
                       reinterpret_cast<void*>(&ConnectHook)) ||
      !PatchVtableSlot(table, cs2::server_config::kShutdown,
                       reinterpret_cast<void*>(&ShutdownHook))) {
    FatalError("Hooking Source2ServerConfig001 failed.");
  }
}

// The demo named by "+playdemo" on the command line, prepared once per
// process.
void PickUpCommandLineDemo(const std::vector<std::string>& args) {
  if (commandLineDemoSeen) return;
  // Written as i + 1 < size, so an option in last place, with no path after it, is skipped and an
  // empty list does not underflow.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != cs2::kPlaydemoOption) continue;
    // Set before the path is checked, so a refused path is logged once and not again for each
    // interface the game asks for.
    commandLineDemoSeen = true;
    const std::string& path = args[i + 1];
    if (!IsPlayableDemoPath(path)) {
      LogMessage("Demo path not played, it holds a double quote or a control character: %s",
                 path.c_str());
      return;
    }
    playdemoArgument = path;
    // From here ForceCommandLineDemo watches whether the game starts the demo by itself.
    playdemoPending = true;
    PrepareDemoFiles(path);
    return;
  }
}

// Stands in for the server library's factory: it loads the real library on the first call, passes
// each request on and returns the game's own object. Only the server config is altered on the way,
// which is how the plugin gets its later calls.
void* CreateInterfaceImpl(const char* name, int* returnCode) {
  if (firstCreateInterface) {
    // Cleared first, and the log is restarted before the first message goes into it.
    firstCreateInterface = false;
    StartFreshLog();
  }
  // The name is printed and compared below, and neither works with a null pointer.
  if (!name) name = "";
  LogMessage("CreateInterface called with %s", name);
  const std::vector<std::string> args = tier0::CommandLineArguments();
  if (!gameServerCreateInterface) LoadGameServerLibrary(args);
  void* iface = gameServerCreateInterface(name, returnCode);
  if (!iface) {
    LogMessage("serverCreateInterface returned NULL for %s", name);
    return nullptr;
  }
  if (std::strcmp(name, cs2::kServerConfigInterface) == 0) HookServerConfig(iface);
  PickUpCommandLineDemo(args);
  return iface;
}

// ---------------------------------------------------------------------------
// [SECTION] ConnectHook
// ---------------------------------------------------------------------------
bool ConnectImpl(void* self, cs2::CreateInterfaceFn factory) {
  LogMessage("Connect called");
  // Stored before the game's own Connect runs; EngineToClient and FindGameInterface depend on it.
  appSystemFactory = factory;
  const bool result = gameConnect(self, factory);
  engineCvar = factory(cs2::kEngineCvarInterface, nullptr);
  if (!engineCvar) FatalError("Cvar interface not found.");
  SetConVarInterface(engineCvar);
  // Comes before the plugin registers its own items, so the walk meets only records that exist
  // already.
  UnhideGameConsoleItems(engineCvar);
  RegisterPluginConsoleItems(engineCvar);
  LoadSettings();
  void* client = FindClientInterface();
  if (!client) FatalError("Source2Client002 interface not found.");
  LogMessage("Hooking FrameStageNotify");
  void** table = cs2::VTableOf(client);
  void* hook = reinterpret_cast<void*>(&FrameStageNotifyHook);
  // If Connect runs twice the hook is already in the slot. Saving it as the game's function would
  // make the hook call itself.
  if (table[cs2::client::kFrameStageNotify] != hook) {
    gameFrameStageNotify =
        FunctionFrom<cs2::client::FrameStageNotifyFn>(table[cs2::client::kFrameStageNotify]);
    if (!PatchVtableSlot(table, cs2::client::kFrameStageNotify, hook))
      FatalError("Hooking FrameStageNotify failed.");
  }
  LogMessage("Hooked FrameStageNotify");
  // Queued, not run: the first frame that has an engine interface carries them out in this order.
  QueueConsoleCommand("demo_ui_mode 0");
  QueueConsoleCommand("spec_usenumberkeys_nobinds 1");
  StartAppLink();
  RestoreGameInfo();
  // The game gets its own Connect's answer, unchanged by the set-up above.
  return result;
}

// ---------------------------------------------------------------------------
// [SECTION] FrameStageNotifyHook
// ---------------------------------------------------------------------------
void RunQueuedCommands(void* engine) {
  {
    // (an empty queue costs no allocation: a queue object takes memory)
    std::lock_guard<std::mutex> lock(commandQueueMutex);
    if (commandQueue.empty()) return;
  }
  // The commands are taken out first, so text queued while this loop runs waits for the next
  // frame.
  for (const std::string& text : TakeQueuedConsoleCommands()) {
    LogMessage("Executing queued command: %s", text.c_str());
    ExecuteConsoleText(engine, text.c_str());
    LogMessage("Executed queued command: %s", text.c_str());
  }
}

void ForceCommandLineDemo(void* engine) {
  if (!playdemoPending) return;
  // The game has started a demo by itself, so nothing needs forcing.
  if (cs2::SlotOf<cs2::engine::BoolFn>(engine, cs2::engine::kIsPlayingDemo)(engine)) {
    playdemoPending = false;
    return;
  }
  if (SteadyNowNs() - pluginStartNs < kForcedPlaydemoDelayNs) return;
  // Cleared before the command runs, so the demo is forced once at most, even if it fails to
  // start.
  playdemoPending = false;
  // The quotes keep a path with spaces as one argument; IsPlayableDemoPath has already ruled out a
  // quote inside it.
  const std::string text = "playdemo \"" + playdemoArgument + "\"";
  LogMessage("Force playing demo: %s", text.c_str());
  ExecuteConsoleText(engine, text.c_str());
  LogMessage("Forced playing demo: %s", text.c_str());
}

void EndPlayerViewCapture(void* engine) {
  // Called each frame, but acts only on the first one at least a second after the capture began.
  if (!capturingPlayerView.load() || SteadyNowNs() - captureStartNs.load() < kPlayerViewCaptureNs)
    return;
  LogMessage("Ending movie capture");
  ExecuteConsoleText(engine, "endmovie");
  // Panels are switched back on only after "endmovie" has been issued, and the app is told last,
  // when the state is settled.
  drawPanelsInCapturedFrames = true;
  capturingPlayerView = false;
  SendAppMessage(AppMessage::object({{"name", "capture-player-view-result"}}));
}

// Reads the two voice masks; -1 each when unreadable (logged once).
void ReadVoiceMasks(int64_t* low, int64_t* high) {
  *low = -1;
  *high = -1;
  // The high mask is read only when the low one was. The -1 is written again after a failure, so
  // the result does not depend on what a failed read left behind.
  if (ReadGameConVarInt(cs2::convar::kVoiceIndices, low)) {
    if (!ReadGameConVarInt(cs2::convar::kVoiceIndicesHigh, high)) *high = -1;
  } else {
    *low = -1;
  }
  if ((*low < 0 || *high < 0) && !voiceMasksLogged) {
    voiceMasksLogged = true;
    LogMessage("Player voices: the %s/%s convars can't be read, the voice menu won't work",
               cs2::convar::kVoiceIndices, cs2::convar::kVoiceIndicesHigh);
  }
}

void PublishSpectated() {
  // Without a valid lookup the values are 0, -1 and "". Entity indexes start at 1 and slots at 0,
  // so entity 5 becomes slot 4.
  const uint64_t steamId = spectatedLookupValid ? spectatedLookup.steamId : 0;
  const int32_t slot =
      spectatedLookupValid && spectatedLookup.entityIndex > 0 ? spectatedLookup.entityIndex - 1 : -1;
  const char* name = spectatedLookupValid ? spectatedLookup.name : "";
  std::lock_guard<std::mutex> lock(spectatedMutex);
  // Only the 127 characters that fit the buffer are compared. A longer name would otherwise differ
  // from its cut copy on each frame and be rewritten each time.
  if (steamId != spectatedSteamId.load() || slot != spectatedSlot.load() ||
      std::strncmp(name, spectatedName, sizeof spectatedName - 1) != 0) {
    spectatedSteamId = steamId;
    spectatedSlot = slot;
    std::snprintf(spectatedName, sizeof spectatedName, "%s", name);
  }
}

void OnPlayingFrame(void* engine, int32_t tick) {
  // Runs once per playback, on the first frame that sees the demo playing. The tracking state is
  // reset before it is used further down.
  if (!demoWasPlaying) {
    LogMessage("[%d] Demo playback started, sequences %d", tick, GetSequenceCount());
    LogMessage("Frame hook thread: %llu", static_cast<unsigned long long>(ThreadHash()));
    HookNetworkMessageUnserialize();
    HookFindOrCreateNetMessage();
    ResetVoiceTracking();
    ResetSequencePlayback();
    ExecuteConsoleText(engine, "sv_cheats 1");
  }
  demoWasPlaying = true;
  // The lookup is repeated every eighth frame; the seven between reuse the last result, valid or
  // not.
  if (++spectatedCounter >= 8) {
    spectatedCounter = 0;
    spectatedLookupValid = FindSpectatedPlayer(&spectatedLookup);
  }
  FollowSpectatedPlayer(tick, &spectatedLookup, spectatedLookupValid);
  // Voice masks and player list are kept up only while something on screen uses them.
  if (playbackUiShown || voiceIndicatorEnabled) {
    int64_t low, high;
    ReadVoiceMasks(&low, &high);
    if (++playerListCounter >= 32) {
      playerListCounter = 0;
      playerListCount = RefreshPlayerList();
    }
    if (playbackUiShown) PublishOverlayPlayers(low, high, playerListCount);
    // The masks are cut to 32 bits each here, so an unreadable -1 arrives as 0xFFFFFFFF.
    if (voiceIndicatorEnabled) RefreshTalkingPlayers(uint32_t(low), uint32_t(high));
  } else {
    // Held at the limit while nothing is shown, so the list is refreshed on the first frame after
    // the interface comes back.
    playerListCounter = 32;
  }
  PublishSpectated();
  UpdateCameraLock(tick);
  PlaySequencesAtTick(engine, tick);
  // Stored last, so other threads see a tick only once its sequences have been played.
  currentTick = tick;
}

void OnPlaybackStopped(int32_t tick) {
  LogMessage("[%d] Demo playback stopped, sequences %d", tick, GetSequenceCount());
  ClearPlayerButtons();
  // Back at the limits, so the next demo looks up its player and list on its first frame.
  spectatedCounter = 8;
  spectatedLookupValid = false;
  ResetSpectatedTracking();
  playerListCount = 0;
  playerListCounter = 32;
  int64_t low = 0, high = 0;
  // Here an unreadable mask becomes 0, unlike in ReadVoiceMasks, where it becomes -1.
  if (!ReadGameConVarInt(cs2::convar::kVoiceIndices, &low)) {
    low = 0;
  } else if (!ReadGameConVarInt(cs2::convar::kVoiceIndicesHigh, &high)) {
    high = 0;
  }
  PublishOverlayPlayers(low, high, 0);
  PublishTalkingPlayers(nullptr, 0);
  DropReplacedNames();
  {
    std::lock_guard<std::mutex> lock(spectatedMutex);
    spectatedSteamId = 0;
    spectatedSlot = -1;
    spectatedName[0] = '\0';
  }
  ResetPlaybackControlOnStop();
  // Cleared after the clean-up, so the next playing frame runs the start-up block again.
  demoWasPlaying = false;
}

// The plugin's work for one frame, done before the game's own. Every way out must call the game's
// function, or the game would miss its start-of-frame stage.
void StageZero(void* self) {
  void* engine = EngineToClient();
  if (!engine) {
    if (!engineMissingLogged) LogMessage("Engine interface not found");
    engineMissingLogged = true;
    gameFrameStageNotify(self, cs2::client::kStageFrameStart);
    return;
  }
  // The message hooks are asked for on the first usable frame and again when playback starts.
  if (firstStageZero) {
    firstStageZero = false;
    HookNetworkMessageUnserialize();
    HookFindOrCreateNetMessage();
  }
  InstallOverlayHooks();
  // Runs before the demo state is read below, so a queued command can already show in this frame's
  // state.
  RunQueuedCommands(engine);
  SyncOverlayPositions();
  // Changed settings are written at most once in 128 frames; ShutdownImpl saves what is left.
  if (++settingsCounter >= 128) {
    settingsCounter = 0;
    SaveSettingsIfChanged();
  }
  ForceCommandLineDemo(engine);
  EndPlayerViewCapture(engine);

  using namespace cs2::demo_player;
  void* player = cs2::SlotOf<cs2::engine::DemoPlayerFn>(engine, cs2::engine::kDemoPlayer)(engine);
  if (!player) {
    if (!demoPlayerMissingLogged) LogMessage("Demo player interface not found");
    demoPlayerMissingLogged = true;
    gameFrameStageNotify(self, cs2::client::kStageFrameStart);
    return;
  }
  const int32_t tick = cs2::SlotOf<IntFn>(player, kCurrentTick)(player);
  const bool playing =
      cs2::SlotOf<cs2::engine::BoolFn>(engine, cs2::engine::kIsPlayingDemo)(engine);
  // Wider than `playing`: it also holds while the demo player reports active playback and the
  // engine does not. The start and stop work below follows `playing` alone.
  demoPlaying = playing || cs2::SlotOf<BoolFn>(player, kPlaybackActive)(player);
  DemoFrameState state;
  state.tick = tick;
  state.totalTicks = cs2::SlotOf<IntFn>(player, kTotalTicks)(player);
  state.paused = cs2::SlotOf<BoolFn>(player, kPaused)(player);
  state.playbackSpeed = cs2::SlotOf<FloatFn>(player, kPlaybackSpeed)(player);
  state.levelName = cs2::SlotOf<cs2::engine::TextFn>(engine, cs2::engine::kLevelName)(engine);
  UpdatePlaybackState(state);
  if (playing) {
    // A stop shows only as the change from the last frame, so OnPlaybackStopped runs once per
    // playback.
    OnPlayingFrame(engine, tick);
  } else if (demoWasPlaying) {
    OnPlaybackStopped(tick);
  }
  gameFrameStageNotify(self, cs2::client::kStageFrameStart);
}

// ---------------------------------------------------------------------------
// [SECTION] ShutdownHook
// ---------------------------------------------------------------------------
void ShutdownImpl(void* self) {
  // Comes first, so a frame arriving during the steps below goes straight to the game and does not
  // use what is being taken down.
  shuttingDown = true;
  // Saved before the switches below are forced off, so the save cannot pick up those values.
  SaveSettingsIfChanged();
  buttonsOverlayEnabled = false;
  playbackUiShown = false;
  voiceIndicatorEnabled = false;
  PublishTalkingPlayers(nullptr, 0);
  draggingButtonsPanel = false;
  // The overlay hooks come out before the game's own shutdown runs.
  RemoveOverlayHooks();
  gameShutdown(self);
  StopAppLink();
  // Null if Connect never got as far as the console interface. The pointer is cleared last because
  // unregistering needs it.
  if (engineCvar) UnregisterPluginConsoleItems(engineCvar);
  SetConVarInterface(nullptr);
  engineCvar = nullptr;
}

}  // namespace

// The hooks keep every exception on this side of the game's call.
bool ConnectHook(void* self, cs2::CreateInterfaceFn factory) {
  try {
    return ConnectImpl(self, factory);
  } catch (const std::exception& e) {
    // No value is returned after this, so the function relies on FatalError not coming back.
    FatalError("Connect failed: %s", e.what());
  }
}

// A failure here is logged and the game goes on closing, unlike in ConnectHook, where it is fatal.
void ShutdownHook(void* self) {
  try {
    ShutdownImpl(self);
  } catch (const std::exception& e) {
    LogMessage("Shutdown failed: %s", e.what());
  }
}

void FrameStageNotifyHook(void* self, int stage) {
  // Only the start-of-frame stage carries the plugin's work. At render start the replaced names
  // are applied again before the game runs that stage; the others pass through unchanged.
  if (shuttingDown || stage != cs2::client::kStageFrameStart) {
    if (!shuttingDown && stage == cs2::client::kStageRenderStart) ReapplyReplacedNames();
    gameFrameStageNotify(self, stage);
    return;
  }
  try {
    StageZero(self);
  } catch (const std::exception& e) {
    // Logged once only, since a lasting fault would otherwise write a line each frame.
    if (!frameFailureLogged) LogMessage("Frame failed: %s", e.what());
    frameFailureLogged = true;
    // StageZero calls the game last, so an exception in the plugin's work means the game has not
    // had this frame yet.
    gameFrameStageNotify(self, stage);
  }
}

}  // namespace vexo

// The entry point the game looks up by name, so it needs C linkage to keep that name unmangled. No
// exception may leave it, because the caller is the game's own code.
extern "C" VEXO_EXPORT void* CreateInterface(const char* name, int* returnCode) {
  try {
    return vexo::CreateInterfaceImpl(name, returnCode);
  } catch (const std::exception& e) {
    vexo::FatalError("CreateInterface failed: %s", e.what());
  }
}
