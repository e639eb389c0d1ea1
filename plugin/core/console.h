// The plugin's console commands and variables, and the game's console
// variables read by name, all through VEngineCvar007.
//
// Declaring: a feature declares each of its commands and variables once, at
// library load (a static object whose constructor calls DeclareConCommand or
// DeclareConVar); the records stay alive for the process. ConnectHook
// registers them all, the commands first, once per process; a registration
// the game refuses ends the process through tier0's Plat_FatalError.
// ShutdownHook removes every registration again.
//
// Reading: ReadGameConVar* find a variable by name (slot 11; the handle is
// remembered once found, a name not found yet is looked up again at the next
// read), take its record (slot 41) and convert the value from the variable's
// own type to the kind asked for. A read fails, rather than giving a value,
// when no variable of that name exists, when the interface is gone (before
// Connect, after Shutdown), or when the type holds no number (text, colour,
// vectors). Any thread may read.
#pragma once

#include <cstdint>
#include <vector>

#include "common/cs2_game.h"

namespace vexo {

// At library load only (no lock: registration runs after static
// initialisation, on the game thread).
void DeclareConCommand(cs2::ConCommandDeclaration* declaration);
void DeclareConVar(cs2::ConVarDeclaration* declaration);
// Every command declared so far, in the order of declaration.
std::vector<const cs2::ConCommandDeclaration*> DeclaredConCommands();

// Game thread (ConnectHook, ShutdownHook).
void RegisterPluginConsoleItems(void* engineCvar);
void UnregisterPluginConsoleItems(void* engineCvar);

// The interface the reads go through: set by ConnectHook, cleared by
// ShutdownHook, which also forgets the remembered handles.
void SetConVarInterface(void* engineCvar);

bool ReadGameConVarBool(const char* name, bool* value);
// Floats are cut toward zero and held within the 64-bit range (NaN as 0);
// an unsigned 64-bit value keeps its bits.
bool ReadGameConVarInt(const char* name, int64_t* value);
bool ReadGameConVarFloat(const char* name, double* value);
// Stores `value`, converted to the variable's own type (held within its
// range), into the variable's record. Fails, writing nothing, when the
// variable is not there, holds no number, or its record cannot be written.
// The game runs no change callback for such a write. Game thread.
bool WriteGameConVarInt(const char* name, int64_t value);
// The two floats of a two-float variable (the panel positions); fails for
// any other type.
bool ReadGameConVarPair(const char* name, float* x, float* y);

}  // namespace vexo
