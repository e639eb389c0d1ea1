// What the platform files share among themselves and with steam.cpp; not
// for use outside app/platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/platform/platform.h"

namespace orvane {

struct webRequest;  // http.h

//-----------------------------------------------------------------------------
// [SECTION] Shared by the two implementations
//-----------------------------------------------------------------------------
namespace platform_detail {
// The child's environment: `inherited` without the credential variables
// (unless c.secrets), the names in c.unset and every name that c.env sets,
// then c.env with the last entry of a name winning. Names compare without case on Windows.
std::vector<std::string> childEnvironment(const std::vector<std::string>& inherited,
                                          const command& c, bool ignoreCase);
// Trims captured output to its last `keep` bytes (0 keeps all); `slack`
// lets it grow to twice that before cutting, so that appending stays cheap.
void keepTail(std::string& buf, std::size_t keep, bool slack);
// The paths of the "path" lines of a Steam libraries file, in file order.
std::vector<std::string> libraryPaths(const std::string& vdf);
// Whether a program's last path element is "zembrak-runner.exe".
bool runnerProgram(const std::string& program);
// What both HTTP transports refuse before they connect: a scheme other than
// http or https, a method other than GET or POST, no time-out or body cap.
status checkExchange(const webRequest& request);
// A Content-Length value: decimal digits only, else nothing.
std::optional<std::uint64_t> declaredLength(std::string_view value);

// Implemented by each platform file.
std::optional<std::string> getEnv(const char* name);
bool isAbsolutePath(const std::string& p);
// Separators made uniform, "." and ".." resolved, no trailing separator.
std::string cleanPath(const std::string& p);
bool regularFile(const std::string& p);
std::optional<std::string> readWhole(const std::string& p);
// Steam's own record of its folder (registry or registry.vdf), when readable.
std::optional<std::string> registrySteamPath(const std::string& home);
std::string defaultSteamFolder(const std::string& home);
#ifndef _WIN32
// The Exec line of the autostart desktop entry for program `exe`.
std::string desktopExec(const std::string& exe);
#endif
}  // namespace platform_detail

}  // namespace orvane
