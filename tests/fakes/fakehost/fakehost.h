// The fake game's shared services, exported by its tier0 library so that the
// host program and the fake server and client libraries share one
// transcript and one registry of objects.
//
// Every fake interface is an object whose first member points at a virtual
// table in read-only memory, like the game's. Slots a fake does not
// implement trap: the call is written to the transcript as
// "TRAP <interface> slot <n>" and the process ends with status 97.
#pragma once

#include <cstdarg>

#ifdef _WIN32
#define FAKEHOST_API extern "C" __declspec(dllexport)
#else
#define FAKEHOST_API extern "C" __attribute__((visibility("default")))
#endif

inline constexpr int kFakeHostTableSlots = 128;
inline constexpr int kFakeHostTrapStatus = 97;

// One line of the transcript (printf-style); thread-safe, flushed at once.
FAKEHOST_API void fakehost_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
FAKEHOST_API void fakehost_set_transcript(const char* path);
// A writable table of kFakeHostTableSlots traps for the interface `name`;
// seal it once its slots are filled.
FAKEHOST_API void** fakehost_new_table(const char* name);
FAKEHOST_API void fakehost_seal_table(void** table);
// Names an object for the trap lines.
FAKEHOST_API void fakehost_name_object(void* object, const char* name);
// "r--", "rw-", ... of the page holding `address`.
FAKEHOST_API void fakehost_protection(const void* address, char out[4]);
// The command line tier0's CommandLine() reports, and the game directory.
FAKEHOST_API void fakehost_set_command_line(int argc, const char* const* argv);
FAKEHOST_API void fakehost_set_game_directory(const char* path);
// Counts one FrameStageNotify call of the game's client library.
FAKEHOST_API void fakehost_count_stage(int stage);
FAKEHOST_API long fakehost_stage_count(int stage);
// Ends the process after writing "exit <status>".
FAKEHOST_API void fakehost_exit(int status) __attribute__((noreturn));

// Fills slot `n` of a table.
template <typename Fn>
inline void FakeHostSetSlot(void** table, int n, Fn fn) {
  table[n] = reinterpret_cast<void*>(fn);
}
