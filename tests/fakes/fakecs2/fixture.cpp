// The Steam folder and game library of the recording tests (fixture.h).
#include "fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace fakecs2 {

namespace {

// A file that does not exist reads as an empty string, not an error. The report, transcript and
// stopSteam readers below rely on that when no game or Steam has run yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is applied only after the temporary stream has closed, so a file can be written first
// and then made read-only. perms::none means the permissions are left as created.
void spit(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::none) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (mode != fs::perms::none) fs::permissions(p, mode);
}

// gameinfo.gi as the game ships it: CRLF, tabs, "Game\tcsgo" before
// "Game\tcsgo_imported".
std::string gameInfo() {
  // The fake game takes the first line whose key is exactly "Game", so the "Game_" keys above it
  // do not count and this text yields "csgo".
  const char* lines[] = {
      "\"GameInfo\"",
      "{",
      "\tgame\t\t\"Counter-Strike 2\"",
      "\ttitle\t\t\"Counter-Strike 2\"",
      "\ttype\t\tmultiplayer_only",
      "\tFileSystem",
      "\t{",
      "\t\tSearchPaths",
      "\t\t{",
      "\t\t\tGame_Language\t\tcsgo_*LANGUAGE*",
      "\t\t\tGame_LowViolence\tcsgo_lv",
      "\t\t\tGame\tcsgo",
      "\t\t\tGame\tcsgo_imported",
      "\t\t\tGame\tcsgo_core",
      "\t\t\tGame\tcore",
      "\t\t\tMod\tcsgo",
      "\t\t\tMod\tcsgo_imported",
      "\t\t\tMod\tcsgo_core",
      "\t\t\tAddonRoot\t\tcsgo_addons",
      "\t\t}",
      "\t}",
      "}",
  };
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

constexpr const char* gameInLibrary = "steamapps/common/Counter-Strike Global Offensive/game";

}  // namespace

fs::path fakeGameProgram() { return FAKECS2_PROGRAM; }
fs::path fakeChildProgram() { return FAKECHILD_PROGRAM; }

// An empty value unsets the variable. The old value is copied before each change because the
// pointer from getenv may not outlive setenv, and nullopt keeps "was unset" apart from "was
// empty".
scopedEnvironment::scopedEnvironment(const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    const char* was = std::getenv(name.c_str());
    old_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    if (value.empty())
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value.c_str(), 1);
  }
}

scopedEnvironment::~scopedEnvironment() {
  // Newest first, so a name listed twice ends at its first value: with X=a, setting b then c saves
  // a and b, and undoing restores b, then a.
  for (auto it = old_.rbegin(); it != old_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

fixture::fixture() {
  std::random_device rd;
  root = fs::temp_directory_path() / ("orvane-cs2-" + std::to_string(rd()) + std::to_string(rd()));
  home = root / "home";
  steam = root / "steam";
  // The space, percent sign and brackets make every path to the game one that breaks if it is
  // split, formatted or treated as a pattern.
  library = root / "lib 50% [x]";
  game = library / gameInLibrary;
  report = root / "report.jsonl";
  transcript = root / "transcript.txt";
  fs::create_directories(home);

  // Steam.
  fs::create_directories(steam);
  fs::copy_file(fakeChildProgram(), steam / "steam.exe");
  spit(steam / "config/loginusers.vdf",
       "\"users\"\n{\n\t\"76561198000000001\"\n\t{\n\t\t\"AccountName\"\t\t\"player_one\"\n"
       "\t\t\"PersonaName\"\t\t\"Player One\"\n\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n");
  // Library "0" is the Steam folder itself, which holds no game here; the game is found only
  // through library "1".
  spit(steam / "steamapps/libraryfolders.vdf",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
           "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() + "\"\n\t}\n}\n");

  // The game: its programs run the fake game.
  const std::string script = "#!" + fakeGameProgram().string() + "\n";
  // The execute bits are needed because the kernel starts these scripts through their "#!" line,
  // handing the script's own path to the fake game as argv[1].
  const auto runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  spit(game / "bin/win64/cs2.exe", script, runnable);
  spit(game / "bin/linuxsteamrt64/cs2", script, runnable);
  spit(game / "csgo/gameinfo.gi", gameInfo());
  spit(game / "csgo/pak01_dir.vpk", std::string(4096, 'd'));
  // Read-only (0444), unlike pak01_dir.vpk.
  spit(game / "csgo/pak01_000.vpk", std::string(8192, 'r'),
       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  spit(game / "csgo/cfg/config.cfg", "volume 1\n");
  const fs::path libs = fs::path(FAKEHOST_LIBRARIES);
  fs::create_directories(game / "csgo/bin/linuxsteamrt64");
  for (const char* lib : {"libserver.so", "libclient.so"})
    fs::copy_file(libs / lib, game / "csgo/bin/linuxsteamrt64" / lib);
  // What the copy leaves out.
  spit(game / "csgo/Replays/match730_1.dem", "demo");
  spit(game / "csgo/vexo/bin/server.dll", "an old plugin");
  // Extensions in upper and mixed case, so a case-sensitive match would miss them.
  spit(game / "csgo/x.DEM", "demo");
  spit(game / "csgo/y.mdmp", "dump");
  spit(game / "csgo/z.Log", "log");
  // The target is relative to csgo, so it means game/bin here and the copy's own bin in a copied
  // tree.
  fs::create_directory_symlink("../bin", game / "csgo/bin-link");
}

fixture::~fixture() {
  // Must come before the removal, since the pid is read from a file under root.
  stopSteam();
  std::error_code ec;
  // Read-only files go with their folder.
  fs::remove_all(root, ec);
}

// Pairs in the form scopedEnvironment takes, where the empty ORVANE_GAME_DIR unsets that variable.
std::vector<std::pair<std::string, std::string>> fixture::environment() const {
  return {{"HOME", home.string()},
          {"ORVANE_STEAM_DIR", steam.string()},
          {"ORVANE_GAME_DIR", ""},
          {"FAKECS2_REPORT", report.string()},
          {"FAKECS2_TRANSCRIPT", transcript.string()}};
}

std::vector<nlohmann::json> fixture::reportLines() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(slurp(report));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Values of one top-level key in the order they were written; a refused launch gives {64} for
// "exit". The contains check is required, as operator[] on a const object must not be given a
// missing key.
std::vector<nlohmann::json> fixture::reported(const std::string& key) const {
  std::vector<nlohmann::json> out;
  for (const auto& line : reportLines())
    if (line.contains(key)) out.push_back(line[key]);
  return out;
}

std::vector<std::string> fixture::transcriptLines(const std::string& prefix) const {
  std::vector<std::string> out;
  std::istringstream lines(slurp(transcript));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// One line per entry with mode, link count, and content hash or link target, so comparing two
// snapshots also reveals a changed permission or a leftover hard link.
std::string fixture::snapshot() const {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(library);
       it != fs::recursive_directory_iterator(); ++it) {
    // lstat describes a link itself, which keeps symlinks out of the hashing branch below.
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out += fs::relative(it->path(), library).string() + " " + std::to_string(st.st_mode) + " " +
           std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode))
      out += " " + std::to_string(std::hash<std::string>()(slurp(it->path())));
    if (S_ISLNK(st.st_mode)) out += " -> " + fs::read_symlink(it->path()).string();
    out += "\n";
  }
  return out;
}

std::vector<std::string> fixture::workFolders() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(game.parent_path()))
    if (e.path().filename().string().rfind(".orvane-", 0) == 0)
      out.push_back(e.path().filename().string());
  return out;
}

// The faults are space-separated key=value words, so a value cannot contain a space. "exit=3@2"
// makes the fake game end with status 3 when sequence 2 starts.
fs::path fixture::textDemo(const std::string& name, const std::string& faults) const {
  const fs::path p = root / name;
  spit(p, "FAKEDEMO " + faults + "\n");
  return p;
}

void fixture::stopSteam() {
  const std::string reg = slurp(home / ".steam/registry.vdf");
  const std::size_t at = reg.find("\"pid\"");
  if (at == std::string::npos) return;
  // at + 5 skips the five characters of "pid" with its quotes; the next quote opens the value, and
  // the digits start one past it.
  const long pid = std::atol(reg.c_str() + reg.find('"', at + 5) + 1);
  // kill treats 0 and negative numbers as process groups, and 1 is init, so none of these may be
  // signalled.
  if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
  // The fake Steam's folder goes with the fixture; its pid is not asked again.
  std::error_code ec;
  // With the file gone, a second call, such as the destructor's after a test's own, returns early.
  fs::remove(home / ".steam/registry.vdf", ec);
  // Signal 0 only tests whether the process still exists; the wait is capped at 100 times 20 ms,
  // about two seconds.
  for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace fakecs2
