// A player's machine for the reels runs, as orvane_testhooks sees it: a home,
// configuration, cache and temporary folder of its own; the fixture Steam
// folder and game library with the fake game (tests/fakes/fakecs2) and the
// fake Steam; the match-list tool beside the program listing one match that
// the Valve fake serves (bzip2); the Telegram fake over HTTPS with a test
// authority. The program reaches the fakes under the services' real names
// (ORVANE_TEST_CONNECT, ORVANE_TEST_CA).
//
// The profile: the player of the synthetic match (reels_match.json), mode
// best, limit 0, Telegram on; the montage: volt, no music.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/base/crypto.h"
#include "app/platform/platform.h"
#include "app/match/demo.h"
#include "app/match/director.h"
#include "app/store/release.h"
#include "app/capture/playback.h"
#include "fixture.h"
#include "gcmessages.pb.h"
#include "program.h"
#include "web.h"

namespace reelse2e {

namespace fs = std::filesystem;

inline const std::string player = "76561198012345678";
inline const std::string matchID = "3051234567890123456_1234567890";
inline const std::string token = "123456789:secret-Token_of-the-bot";
inline const std::string chat = "-100123";
inline const std::string program = ORVANE_TESTHOOKS;

inline std::string slurp(const fs::path& p) { return e2e::readAll(p); }

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string sha256Of(const fs::path& p) {
  auto d = orvane::sha256File(p.string());
  return d ? orvane::hexDigits(*d) : "";
}

// The lines of a text.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Whether a game or Steam runs on this machine already (another test's):
// the program would take it for the player's.
inline bool gameOrSteamRuns() { return orvane::windowsApp("cs2") || orvane::windowsApp("steam"); }

// Everything above; setUp() throws std::runtime_error when a step fails.
class reelsMachine {
 public:
  void setUp() {
    config = fx.root / "config";
    cache = fx.root / "cache";
    tmp = fx.root / "tmp";
    videos = fx.home / "Videos/Orvane";
    demos = cache / "Orvane/demos";
    fs::create_directories(tmp);
    // The player is the machine's Steam account: the reels go to the video
    // folder itself.
    spit(fx.steam / "config/loginusers.vdf",
         "\"users\"\n{\n\t\"" + player + "\"\n\t{\n\t\t\"PersonaName\"\t\t\"Orvane\"\n"
         "\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n");
    spit(config / "Orvane/profile.json",
         R"({"steam":")" + player + R"(","mode":"best","limit":0,"notify":true})" "\n");
    spit(config / "Orvane/montage.json", R"({"style":"volt","track":"off","volume":0.64})" "\n");
    demo = fx.root / "match.dem";
    writeDemo(demo, "");

    // Valve: the compressed demo at its replay server.
    writeDemo(fx.root / "match.dem.bz2", "--bz2");
    valve.set("/730/" + matchID + ".dem.bz2", {200, "OK", slurp(fx.root / "match.dem.bz2"), {}, ""});
    // The match-list tool lists it.
    cs2proto::CMsgGCCStrike15_v2_MatchList list;
    list.set_accountid(std::uint32_t(std::stoull(player) & 0xffffffffu));
    auto* m = list.add_matches();
    m->set_matchtime(1767000000);
    m->add_roundstatsall()->set_map("http://replay1.valve.net/730/" + matchID + ".dem.bz2");
    spit(fx.root / "matches.bin", list.SerializeAsString());

    ca.write(fx.root / "ca.pem");
  }

  static void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
  }

  void writeDemo(const fs::path& out, const std::string& compression) {
    const std::string cmd = std::string("'") + ORVANE_DEMO_WRITER + "' '" + ORVANE_E2E_FIXTURES +
                            "/reels_match.json' '" + out.string() + "' " + compression + " > /dev/null";
    check(std::system(cmd.c_str()) == 0, cmd);
  }

  // The environment of every run.
  std::vector<std::pair<std::string, std::string>> environment() {
    const fs::path tool = fs::path(program).parent_path() / "zembrak";
    auto vars = fx.environment();
    vars.insert(vars.end(),
                {{"XDG_CONFIG_HOME", config.string()},
                 {"XDG_CACHE_HOME", cache.string()},
                 {"TMPDIR", tmp.string()},
                 {"ORVANE_BOT_TOKEN", token},
                 {"ORVANE_CHAT_ID", chat},
                 {"ORVANE_TEST_CA", (fx.root / "ca.pem").string()},
                 {"ORVANE_TEST_CONNECT", "api.telegram.org:443:127.0.0.1:" + std::to_string(telegram.port()) +
                                             ",replay1.valve.net:80:127.0.0.1:" +
                                             std::to_string(valve.port())},
                 {"ORVANE_TEST_ZEMBRAK", sha256Of(tool / "zembrak-runner.exe") + "," +
                                             sha256Of(tool / "steam_api64.dll") + "," +
                                             sha256Of(tool / "steam_appid.txt")},
                 {"FAKE_ZEMBRAK_LIST", (fx.root / "matches.bin").string()},
                 {"FAKE_ZEMBRAK_REPORT", (fx.root / "zembrak.txt").string()},
                 {"VEXO_WS_PORT", ""}});
    // (`extra` replaces a variable of the same name.)
    for (const auto& e : extra) {
      auto same = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == e.first; });
      if (same != vars.end()) same->second = e.second;
      else vars.push_back(e);
    }
    return vars;
  }

  e2e::outcome run(const std::vector<std::string>& args) {
    e2e::outcome o = e2e::runProgram(program, fx.root, args, e2e::environmentWith(environment()));
    outputs += o.out + o.err;
    return o;
  }

  // The reels in the video folder, by name.
  std::set<std::string> reels() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(videos, ec))
      if (e.is_regular_file()) out.insert(e.path().filename().string());
    return out;
  }

  // Temporary files and folders any run left anywhere under the fixture.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(fx.root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      for (const char* prefix : {".studio-", ".match-", ".telegram-", ".orvane-", "session-", ".settings-",
                                 "orvane-"})
        if (name.rfind(prefix, 0) == 0) out.push_back(fs::relative(it->path(), fx.root).string());
    }
    return out;
  }

  // The takes of the match as the game would leave them, made with ffmpeg
  // (a small picture and a tone for each take's length), so that a run
  // finds every take and records nothing.
  void makeTakes() {
    orvane::match m;
    check(!orvane::parseDemo(demo.string(), 0, m), "parse " + demo.string());
    const fs::path dir = cache / "Orvane/takes" / player / orvane::reelKey("match.dem");
    fs::create_directories(dir);
    for (const auto& h : orvane::direct(m, player, {}, orvane::directorMode::best)) {
      auto takes = orvane::shots(m, orvane::directorMode::best, h);
      check(!orvane::prepareCS2(m, takes), "prepareCS2");
      for (const auto& t : takes) {
        const std::string seconds = std::to_string(t.to - t.from);
        const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=60 -f lavfi "
                                "-i sine=frequency=440:sample_rate=48000 -t " + seconds +
                                " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" +
                                (dir / t.file).string() + "'";
        check(std::system(cmd.c_str()) == 0, cmd);
      }
    }
  }

  fakecs2::fixture fx;
  webfake::authority ca;
  webfake::telegram telegram{ca.issue({"api.telegram.org"})};
  webfake::valve valve;
  fs::path config, cache, tmp, videos, demos, demo;
  std::vector<std::pair<std::string, std::string>> extra;
  std::string outputs;  // everything the runs wrote
};

}  // namespace reelse2e
