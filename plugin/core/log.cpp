/*
 * Turns a printf-style message into one escaped line, appends it to a file and passes it on.
 * LogMessage echoes the line to the console and returns; FatalError shows it and ends the process.
 * Both append under logMutex, which also guards logFile: opened at the first line, closed by
 * CloseLogFile or StartFreshLog.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/platform.h"
#include "core/tier0.h"

namespace vexo {
namespace {

std::mutex logMutex;
std::FILE* logFile = nullptr;

[[maybe_unused]] const bool closeAtExit = [] {
  std::atexit(CloseLogFile);
  return true;
}();

// Formats into 1,024 bytes (longer text is cut), escapes control bytes and
// keeps at most 1,023 bytes.
std::string FormatLine(const char* format, va_list args) {
  char buffer[kLogLineMax + 1] = {};
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string line = EscapeControlBytes(buffer);
  // Escaping can lengthen the text (the byte 0x01 becomes the four characters \x01), so the limit
  // is applied a second time.
  if (line.size() > kLogLineMax) line.resize(kLogLineMax);
  return line;
}

// Under logMutex.
void AppendLocked(const std::string& line) {
  if (!logFile) logFile = platform::OpenFile(kLogFileName, "a");
  if (!logFile) return;
  std::fputs(line.c_str(), logFile);
  std::fputc('\n', logFile);
  std::fflush(logFile);
}

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(char(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatLine(format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(logMutex);
    AppendLocked(line);
  }
  // Runs after the lock is released: logMutex is not recursive, so a line logged from inside the
  // echo would otherwise deadlock.
  tier0::ConsoleEcho(line.c_str());
}

void FatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatLine(format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(logMutex);
    AppendLocked(line);
  }
  char text[1056];
  std::snprintf(text, sizeof text, "%s\n\nAborting.", line.c_str());
  tier0::MessageBoxAndExit("Vexodeck", text, 1);
}

void CloseLogFile() {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

void StartFreshLog() {
  std::lock_guard<std::mutex> lock(logMutex);
  // Closed before the removal: on POSIX a handle still open would go on writing to the deleted
  // file.
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
  platform::RemoveFile(kLogFileName);
}

}  // namespace vexo
