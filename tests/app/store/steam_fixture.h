// What the tests that work on a copy of the fixture Steam folder in
// tests/fakes/steam share: setting the process environment, a fresh
// temporary folder, and clearing both away again.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace orvane_test {

// The fixture Steam folder in the source tree.
inline const std::filesystem::path fakeSteam =
    std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/fakes/steam";

// Sets a variable of this process's environment; an empty value removes it.
inline void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
#endif
}

// A path below the temporary folder, named by prefix and the current time;
// not yet made.
inline std::filesystem::path freshRoot(const std::string& prefix) {
  return std::filesystem::temp_directory_path() /
         (prefix + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// Undoes a test's Steam folder: the variable that points to it and the
// temporary folder below which it lies.
inline void clearSteamRoot(const std::filesystem::path& root) {
  setEnv("ORVANE_STEAM_DIR", "");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace orvane_test
