// The plugin core: the export the game calls, the hooks it installs in the
// game's tables, the console command queue and the state that every other
// part of the plugin shares.
//
// Threads: CreateInterface runs on the game's start-up thread; the hooks on
// the game thread; QueueConsoleCommand, PatchVtableSlot and IsReadableMemory
// on any thread. Shared values are atomics unless a mutex is named beside
// them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "common/cs2_game.h"

#if defined(_WIN32)
#define VEXO_EXPORT __declspec(dllexport)
#else
#define VEXO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VEXO_EXPORT void* CreateInterface(const char* name, int* returnCode);

namespace vexo {

// ---- Shared state -----------------------------------------------------------
// gameDirectory is written once by the first CreateInterface, before Connect.
extern std::string gameDirectory;
extern std::atomic<bool> shuttingDown;
extern std::atomic<bool> demoPlaying;
extern std::atomic<int32_t> currentTick;
extern std::atomic<bool> capturingPlayerView;
extern std::atomic<int64_t> captureStartNs;
extern std::atomic<bool> drawPanelsInCapturedFrames;

// The app-system factory the game passed to Connect (game thread); looks up
// the engine's interfaces by version name.
extern cs2::CreateInterfaceFn appSystemFactory;

// The spectated player; the three values are stored together under
// spectatedMutex.
extern std::atomic<uint64_t> spectatedSteamId;
extern std::atomic<int32_t> spectatedSlot;
extern std::mutex spectatedMutex;
extern char spectatedName[128];

// The demo last prepared and its timeline checksum, under demoPathMutex.
extern std::mutex demoPathMutex;
extern std::string currentDemoPath;
extern std::string timelineChecksum;

// ---- Operations -------------------------------------------------------------
// Has `text` executed on the game thread at the next frame that has the
// engine interface, in queue order.
void QueueConsoleCommand(std::string text);
// Takes every queued command, oldest first (the frame hook runs them).
std::deque<std::string> TakeQueuedConsoleCommands();
// Executes console text now, through the engine's slot 51 (game thread only).
void ExecuteConsoleText(void* engineToClient, const char* text);
// The same through the engine interface, looked up and cached on first use;
// false when the game has none (yet).
bool ExecuteConsoleTextNow(const char* text);
// Source2EngineToClient001, cached once found; null before Connect.
void* EngineToClient();
// The engine reported a demo playing at the previous stage-0 frame (game
// thread).
bool DemoWasPlaying();
// Replaces entry `index` of a virtual table, lifting the page protection for
// the write; false (logged) when the protection cannot be lifted.
bool PatchVtableSlot(void** table, int index, void* pointer);
// True when [address, address + length) is plausible, committed and readable.
bool IsReadableMemory(uintptr_t address, size_t length);
// Loads the demo's playback plan, timeline and cameras, then makes it the
// current demo.
void PrepareDemoFiles(const std::string& demoPath);
// A demo path is played only when it holds no double quote and no control
// byte (it goes between double quotes into a console command).
bool IsPlayableDemoPath(std::string_view path);
// Steady clock in nanoseconds.
int64_t SteadyNowNs();
// The interface `name` from the CreateInterface of the already loaded
// module `module` (never loaded here), else from the app-system factory;
// null when neither has it.
void* FindGameInterface(const char* module, const char* name);

// The hooks, as installed in the game's tables.
bool ConnectHook(void* self, cs2::CreateInterfaceFn factory);
void ShutdownHook(void* self);
void FrameStageNotifyHook(void* self, int stage);

}  // namespace vexo
