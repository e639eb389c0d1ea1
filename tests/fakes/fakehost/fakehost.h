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
#include <cstddef>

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
// Tables of the objects named here are handed out in memory that cannot be
// made writable (a read-only shared mapping), so patching them fails.
FAKEHOST_API void fakehost_lock_tables_of(const char* name);
FAKEHOST_API bool fakehost_tables_locked(const char* name);
// A copy of `table` in such memory (when the object's name was asked for
// above; else `table` itself).
FAKEHOST_API void** fakehost_maybe_lock_table(const char* name, void** table);

// ---- VEngineCvar007 and the console (cvar.cpp) --------------------------------
// The game's own records: four commands and three variables ("x", "y", "z")
// with hiding flags, for the walk that clears them; variables found by name
// (slot 11) and read by record (slot 41); the plugin's registrations
// (slots 38, 39, 42, 43), each written to the transcript as "register
// command|convar NAME -> INDEX" (a variable also as "declared convar NAME
// type=... flags=... default=... min=... max=... help=...") and "unregister
// command|convar NAME".
FAKEHOST_API void* fakehost_cvar();
// Defines or redefines a game variable: its cs2::ConVarType and 16 bytes of
// value.
FAKEHOST_API void fakehost_cvar_define(const char* name, int type, const void* value);
// The variable's record can be read but not written (or both again).
FAKEHOST_API void fakehost_cvar_read_only(const char* name, bool readOnly);
// The variable's 16 bytes of value; false when there is no such variable.
FAKEHOST_API bool fakehost_cvar_value(const char* name, void* out);
// Whether console text holds a plugin variable within its declared bounds
// (the default).
FAKEHOST_API void fakehost_cvar_bounds(bool apply);
// Registrations of this name are refused (index 0xFFFF).
FAKEHOST_API void fakehost_cvar_refuse(const char* name);
// Slot 44 gives null from this index on (-1: never).
FAKEHOST_API void fakehost_cvar_null_command_record(long index);
// How often slot 11 was asked for `name`.
FAKEHOST_API long fakehost_cvar_finds(const char* name);
// "commands=... end=... variables=...": the flags of the game's own records.
FAKEHOST_API void fakehost_cvar_flags(char* out, size_t size);
// Console text: a registered command is called with its words and the text
// after its name ("command NAME argc=N"); "NAME VALUE" sets a variable from
// text, held within its bounds, and runs its change callback at once ("cvar
// set NAME VALUE"); "NAME" alone prints it. False for anything else (a
// command of the game).
FAKEHOST_API bool fakehost_console_execute(const char* text);
// tier0's string-to-value converter of a variable type.
FAKEHOST_API bool fakehost_convert_text(int type, const char* text, void* out);

// ---- Interfaces of the game's other libraries -------------------------------------
// The fake engine2, schemasystem and networksystem libraries hand out what
// was registered here (tests/fakes/fakehost/world.h builds it).
FAKEHOST_API void fakehost_register_interface(const char* name, void* object);
FAKEHOST_API void* fakehost_interface(const char* name);

// Ends the process after writing "exit <status>".
FAKEHOST_API void fakehost_exit(int status) __attribute__((noreturn));

// Fills slot `n` of a table.
template <typename Fn>
inline void FakeHostSetSlot(void** table, int n, Fn fn) {
  table[n] = reinterpret_cast<void*>(fn);
}
