// Runs the fake game with the built plugin in a fresh working folder and
// collects what it left: exit status, transcript and vexo.log.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plugintest {

struct HostRun {
  int status = -1;
  double seconds = 0;
  std::vector<std::string> transcript;
  std::vector<std::string> log;  // vexo.log, one entry a line
};

// A new empty folder under the system's temporary folder.
std::string MakeTempDir();
// Paths are UTF-8 text; this is the file system's form of one.
std::filesystem::path Utf8Path(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// Copies a file, making the folders it goes into.
void CopyWithFolders(const std::string& from, const std::string& to);

struct HostSetup {
  std::string dir;                    // working folder (vexo.log lands here)
  std::string game;                   // the fixture game folder by default
  std::vector<std::string> gameArgs;  // the game's command line after "cs2"
  std::vector<std::string> hostArgs;  // further fakehost options
  std::vector<std::pair<std::string, std::string>> env;
  int timeoutSeconds = 60;
};

HostRun RunHost(const HostSetup& setup);

// Transcript lines beginning with `prefix`, the prefix removed.
std::vector<std::string> WithPrefix(const std::vector<std::string>& lines,
                                    const std::string& prefix);
bool Contains(const std::vector<std::string>& lines, const std::string& line);
size_t CountOf(const std::vector<std::string>& lines, const std::string& line);

}  // namespace plugintest
