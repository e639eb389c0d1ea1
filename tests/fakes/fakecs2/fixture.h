// A Steam folder and a game library for recording tests (Linux): the fake
// game (fakecs2) installed as the game's programs, the fake Steam, and what
// the game reported. Tests of the recording run, the one-shot command line
// and the reels run use it; every path lies below one fresh temporary folder
// that the fixture removes again.
//
//   <root>/home           HOME; the fake Steam writes .steam/registry.vdf here
//   <root>/steam          the Steam folder: steam.exe (the fake Steam),
//                         config/loginusers.vdf, steamapps/libraryfolders.vdf
//                         naming the library below
//   <root>/lib 50% [x]    a Steam library whose name holds "%", "[" and a blank:
//     steamapps/common/Counter-Strike Global Offensive/game
//       bin/win64/cs2.exe, bin/linuxsteamrt64/cs2   scripts running fakecs2
//       csgo/gameinfo.gi                           like the game's (CRLF)
//       csgo/pak01_dir.vpk (writable), csgo/pak01_000.vpk (read-only)
//       csgo/bin/linuxsteamrt64/libserver.so, libclient.so   the fake game's
//       decoys the copy leaves out: csgo/Replays/, csgo/vexo/, x.DEM, y.mdmp,
//       z.Log, a symbolic link
//   <root>/report.jsonl   the fake game's report ($FAKECS2_REPORT)
//   <root>/transcript.txt the fake game's transcript: every console text the
//                         engine executed, "exec <tick> <text>"
//                         ($FAKECS2_TRANSCRIPT)
//
// Tests that start the fake game, the fake Steam or anything named cs2 share
// the CTest resource lock "cs2" (the program looks for running games by name).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakecs2 {

// Variables set in this process until the object goes (the old values come
// back); an empty value removes a variable.
class scopedEnvironment {
 public:
  explicit scopedEnvironment(const std::vector<std::pair<std::string, std::string>>& vars);
  ~scopedEnvironment();
  scopedEnvironment(const scopedEnvironment&) = delete;
  scopedEnvironment& operator=(const scopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

class fixture {
 public:
  fixture();
  ~fixture();
  fixture(const fixture&) = delete;
  fixture& operator=(const fixture&) = delete;

  std::filesystem::path root, home, steam, library, game, report, transcript;

  // HOME, ORVANE_STEAM_DIR, FAKECS2_REPORT and FAKECS2_TRANSCRIPT for this
  // fixture, and ORVANE_GAME_DIR empty (the game is found through Steam's
  // libraries).
  std::vector<std::pair<std::string, std::string>> environment() const;
  // The same, set in this process.
  scopedEnvironment apply() const { return scopedEnvironment(environment()); }

  // The report's lines, in order.
  std::vector<nlohmann::json> reportLines() const;
  // The members `key` of the report's lines, in order.
  std::vector<nlohmann::json> reported(const std::string& key) const;
  // The transcript's lines that begin with `prefix`, without it.
  std::vector<std::string> transcriptLines(const std::string& prefix) const;

  // Every path of the library with its kind, mode, link count and content,
  // one a line; equal before and after a run that left it alone.
  std::string snapshot() const;
  // Work folders (".orvane-*") beside the game folder.
  std::vector<std::string> workFolders() const;

  // A text demo that the fake game plays with these fault switches
  // ("exit=0@2 sound=silent").
  std::filesystem::path textDemo(const std::string& name, const std::string& faults) const;

  // Ends the fake Steam when it was started (by its pid in registry.vdf).
  void stopSteam();
};

// The fake game and the fake child program (tests/fakes/child) of this
// build; the child copied as cs2.exe plays a game that runs already.
std::filesystem::path fakeGameProgram();
std::filesystem::path fakeChildProgram();

}  // namespace fakecs2
