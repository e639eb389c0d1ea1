// orvane-mainjob ORVANE DEMO OUT [STEAMID64]: one automatic reels run of the
// program ORVANE on a stand-in player's machine, as the README's first
// command shows it.
//
// The machine is the fixture of the recording tests (tests/fakes/fakecs2):
// a Steam folder whose steam.exe is the fake Steam (it signs a user in), and
// a game library whose cs2.exe is the fake game (it loads the real plugin
// through a stand-in of the game's libraries, plays the playback plans and
// writes the frames and sound the game's movie recorder would). The demo
// lies in the game's replays folder, where CS2 keeps the player's matches;
// the profile names the player (the competitive match's own by default) and
// one reel per match. Everything else is the program as shipped: ffmpeg and
// ffprobe found on PATH, the montage, the statistics. With Steam and CS2
// installed, the same run finds them through Steam's own folders.
//
// The run's progress lines and failures pass through on standard error;
// the reels are copied to OUT (made anew) and their paths printed, one a
// line. The machine is removed again.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: orvane-mainjob ORVANE DEMO OUT [STEAMID64]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const fs::path demo = fs::absolute(argv[2]), out = fs::absolute(argv[3]);
  const std::string player = argc == 5 ? argv[4] : "76561198012345678";

  fakecs2::fixture fx;
  const fs::path config = fx.root / "config", cache = fx.root / "cache", tmp = fx.root / "tmp";
  fs::create_directories(config / "Orvane");
  fs::create_directories(tmp);
  // The player is the machine's Steam account; a match the game recorded.
  std::ofstream(fx.steam / "config/loginusers.vdf")
      << "\"users\"\n{\n\t\"" << player << "\"\n\t{\n\t\t\"PersonaName\"\t\t\"Player\"\n"
      << "\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n";
  fs::create_directories(fx.game / "csgo/replays");
  fs::copy_file(demo, fx.game / "csgo/replays/match730_3051234567890123456_1234567890_1.dem");
  std::ofstream(config / "Orvane/profile.json")
      << R"({"steam":")" << player << R"(","mode":"best","limit":1})" << "\n";

  auto env = fx.environment();
  env.insert(env.end(), {{"XDG_CONFIG_HOME", config.string()},
                         {"XDG_CACHE_HOME", cache.string()},
                         {"TMPDIR", tmp.string()}});
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::dup2(2, 1);  // progress lines beside the failures
    ::execl(program.c_str(), program.c_str(), "auto", nullptr);
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  fx.stopSteam();

  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  std::vector<fs::path> reels;
  for (const auto& e : fs::directory_iterator(fx.home / "Videos/Orvane", ec))
    if (e.is_regular_file()) reels.push_back(e.path());
  for (const auto& r : reels) {
    fs::copy_file(r, out / r.filename());
    std::printf("%s\n", (out / r.filename()).string().c_str());
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}
