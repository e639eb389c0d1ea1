// The plugin's log, vexo.log in the game's working folder, echoed to the game
// console, and the fatal path. Any thread may log; the log's lock is always
// the innermost one, so LogMessage may be called with any other lock held.
//
// Lines carry no time stamp; a line is at most 1,023 bytes. Control bytes in
// a formatted line (CR, LF and the others below 0x20, and 0x7F) are written as
// escapes, so text from outside (messages, paths, plan lines) can never add a
// line of its own. Outside text is always passed as an argument of "%s",
// never as the format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define VEXO_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VEXO_PRINTF(f, a)
#endif

namespace vexo {

inline constexpr char kLogFileName[] = "vexo.log";
inline constexpr size_t kLogLineMax = 1023;

void LogMessage(const char* format, ...) VEXO_PRINTF(1, 2);
// Appends the message to the log, shows it in a message box and ends the
// game process with status 1.
[[noreturn]] void FatalError(const char* format, ...) VEXO_PRINTF(1, 2);
// Closes the log file (registered to run at process exit).
void CloseLogFile();
// Closes the log file and deletes vexo.log, so that a game start begins a
// fresh log.
void StartFreshLog();
// CR, LF and other control bytes as escapes (\r, \n, \t, \xNN).
std::string EscapeControlBytes(std::string_view text);

}  // namespace vexo
