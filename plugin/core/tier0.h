// The game's tier0 library, resolved by name at run time from the module the
// game has already loaded. Each call does nothing (or the least harmful
// thing) when tier0 or the export is missing, which is the case in unit tests.
#pragma once

#include <string>
#include <vector>

namespace vexo::tier0 {

// The game's command-line arguments, index 0 to count - 1.
std::vector<std::string> CommandLineArguments();
// Plat_GetGameDirectory(0), empty when unavailable.
std::string GameDirectory();
// ConColorMsg in the log's colour with "VEXO: %s\n".
void ConsoleEcho(const char* text);
// Plat_MessageBox(title, text, 0) then Plat_ExitProcess(status).
[[noreturn]] void MessageBoxAndExit(const char* title, const char* text, int status);
// Plat_FatalError("%s", text); ends the process.
[[noreturn]] void PlatFatalError(const char* text);
// CUtlString::Set on the string at `field`; false when tier0 has no such
// export.
bool SetUtlString(void* field, const char* text);

}  // namespace vexo::tier0
