// fakecs2: the game as a recording run starts it, for the recording tests.
//
// The fixture's bin/win64/cs2.exe is a script that names this program as its
// interpreter, so the game runs from the run's copy of the game folder as
// the real one would. It
//   - checks its launch: the exact arguments, its folder
//     .orvane-<n>/game/bin/win64 (also its working folder) and
//     USRLOCALCSGO = USRLOCALcsgo = <work>/cfg, else it ends with status 64;
//   - loads the plugin from bin/server.dll under the first "Game" search path
//     of csgo/gameinfo.gi (another first path is the unmodded game: no
//     plugin, no log, no link; it plays the demo and waits to be closed) and
//     runs it like the game: interfaces, Connect, frames (the game side of
//     tests/fakes/fakehost);
//   - plays the "+playdemo" demo at once, 16 ticks a frame, or 64/60 ticks a
//     frame after "host_framerate 60", as fast as it can;
//   - closes 0.8 s after "quit", as the game takes a moment to;
//   - records like the game's movie recorder: after "startmovie <name>" one
//     RLE TGA a frame as csgo/vexo/movie/<folder>/<name>NNNNNNNN.tga (1280x720)
//     and a 48 kHz stereo sine as csgo/movie/<folder>/<name>.wav, finished at
//     "endmovie"; never an MP4.
//
// What it saw goes to $FAKECS2_REPORT as JSON lines: {"start": {argv,
// folder, environment, pid}}, {"gameinfo": text}, {"vpk": {path: link count}},
// {"plugin": path, "digest": sha256}, {"recording": n, "folder", "frames",
// "ticks": [start, end], "slot"}, {"exit": status}.
//
// Faults, from FAKECS2_<KEY> or, while a demo plays, from a text demo
// "FAKEDEMO key=value ...":
//   exit=S@N       ends with status S when sequence N starts (3: a crash,
//                  with a line on standard error; 0: closed by hand)
//   hang=N         stops answering when sequence N starts (0: at once)
//   plugin=none    plays as the unmodded game
//   frames=none    records the sound only
//   folders=2      records every frame into two folders
//   size=WxH       another picture size (1024x768, 1920x1080)
//   short=S        leaves out the first S seconds of every recording
//   sound=silent   zero samples; sound=none: no WAV at all
//   insecure=hidden  the plugin's command line lacks "-insecure"
//   flood=BYTES    writes that much output before it starts
//   lifetime=S     ends after S seconds in any case (120)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/crypto.h"
#include "common/cs2_game.h"
#include "fakehost.h"
#include "game.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- Report -----------------------------------------------------------------------

void Report(const json& line) {
  const char* path = std::getenv("FAKECS2_REPORT");
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << line.dump() << "\n";
}

[[noreturn]] void Quit(int status) {
  Report({{"exit", status}});
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// ---- Faults -------------------------------------------------------------------------

using Faults = std::map<std::string, std::string>;

const char* const kFaultKeys[] = {"exit",  "hang",  "plugin",   "frames", "folders", "size",
                                  "short", "sound", "insecure", "flood",  "lifetime"};

Faults FromEnvironment() {
  Faults f;
  for (const char* key : kFaultKeys) {
    std::string name = "FAKECS2_";
    for (const char* c = key; *c; ++c) name += char(std::toupper(static_cast<unsigned char>(*c)));
    if (const char* v = std::getenv(name.c_str())) f[key] = v;
  }
  return f;
}

Faults environmentFaults;
Faults faults;  // environmentFaults with the playing demo's own

// The faults of a text demo "FAKEDEMO key=value ...", laid over the
// environment's.
void FaultsForDemo(const std::string& path) {
  faults = environmentFaults;
  std::ifstream in(path, std::ios::binary);
  std::string word;
  if (!(in >> word) || word != "FAKEDEMO") return;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) faults[word.substr(0, eq)] = word.substr(eq + 1);
  }
}

std::string Fault(const std::string& key) {
  auto it = faults.find(key);
  return it == faults.end() ? "" : it->second;
}

[[noreturn]] void Hang() {
  const std::string life = Fault("lifetime");
  std::this_thread::sleep_for(std::chrono::seconds(life.empty() ? 120 : std::atol(life.c_str())));
  Quit(2);
}

// ---- Movie recorder ---------------------------------------------------------------

struct Recorder {
  std::string game;
  bool fixedRate = false;  // host_framerate 60
  int slot = -1;           // the camera's player slot, as last set

  bool recording = false;
  std::string name;
  int sequence = 0, startTick = 0;
  long frames = 0, written = 0, skip = 0;
  int width = 1280, height = 720;
  std::vector<std::string> folders;
  std::FILE* wav = nullptr;
  long samples = 0;
  double phase = 0;
  int nextFolder = 1;

  std::string FramePath(const std::string& folder, long frame) const {
    return game + "/" + cs2::MovieFramePath(folder, name, unsigned(frame));
  }

  void Start(const std::string& movie, int tick) {
    name = movie;
    sequence = std::atoi(movie.c_str());
    const std::string exit = Fault("exit");
    const size_t at = exit.find('@');
    if (at != std::string::npos && std::atoi(exit.c_str() + at + 1) == sequence) {
      const int status = std::atoi(exit.c_str());
      if (status != 0) std::fprintf(stderr, "fakecs2: crashed in sequence %d\n", sequence);
      Quit(status);
    }
    if (!Fault("hang").empty() && std::atoi(Fault("hang").c_str()) == sequence) Hang();
    recording = true;
    startTick = tick;
    frames = written = samples = 0;
    phase = 0;
    skip = std::lround(std::atof(Fault("short").c_str()) * 60);
    width = 1280;
    height = 720;
    if (const std::string size = Fault("size"); !size.empty())
      std::sscanf(size.c_str(), "%dx%d", &width, &height);
    folders = {"vexo " + std::to_string(nextFolder++)};
    if (Fault("folders") == "2") folders.push_back("vexo " + std::to_string(nextFolder++));
    for (const std::string& f : folders)
      fs::create_directories(game + "/" + cs2::kMovieFramesFolder + "/" + f);
    if (Fault("sound") != "none") {
      const std::string wavPath = game + "/" + cs2::MovieSoundPath(folders.front(), name);
      fs::create_directories(fs::path(wavPath).parent_path());
      wav = std::fopen(wavPath.c_str(), "wb");
      char header[44] = {};
      if (wav) std::fwrite(header, 1, sizeof header, wav);
    }
  }

  // One game frame while recording: a picture and 1/60 s of sound.
  void Frame() {
    if (!recording) return;
    const long n = frames++;
    if (n < skip) return;
    if (Fault("frames") != "none") {
      std::vector<unsigned char> tga = {0,
                                        0,
                                        10,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        (unsigned char)(width & 255),
                                        (unsigned char)(width >> 8),
                                        (unsigned char)(height & 255),
                                        (unsigned char)(height >> 8),
                                        24,
                                        0x20};
      const unsigned char b = (unsigned char)(n * 7), g = 128, r = (unsigned char)(255 - n * 3);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 128) {
          const int run = std::min(128, width - x);
          tga.insert(tga.end(), {(unsigned char)(0x80 | (run - 1)), b, g, r});
        }
      for (const std::string& f : folders) {
        if (std::FILE* out = std::fopen(FramePath(f, written).c_str(), "wb")) {
          std::fwrite(tga.data(), 1, tga.size(), out);
          std::fclose(out);
        }
      }
      ++written;
    }
    if (wav) {
      int16_t pcm[800 * 2];
      const bool silent = Fault("sound") == "silent";
      for (int i = 0; i < 800; ++i) {
        const int16_t v = silent ? 0 : int16_t(std::lround(8000 * std::sin(phase)));
        phase += 2 * M_PI * 440 / 48000;
        pcm[2 * i] = pcm[2 * i + 1] = v;
      }
      std::fwrite(pcm, sizeof pcm, 1, wav);
      samples += 800;
    }
  }

  void End(int tick) {
    if (!recording) return;
    recording = false;
    if (wav) {
      auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
      };
      const uint32_t data = uint32_t(samples) * 4;
      std::string h = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16);
      h += std::string("\x01\x00\x02\x00", 4) + le32(48000) + le32(48000 * 4) +
           std::string("\x04\x00\x10\x00", 4) + "data" + le32(data);
      std::fseek(wav, 0, SEEK_SET);
      std::fwrite(h.data(), 1, h.size(), wav);
      std::fclose(wav);
      wav = nullptr;
    }
    Report({{"recording", sequence},
            {"folder", folders.front()},
            {"frames", written},
            {"ticks", {startTick, tick}},
            {"slot", slot}});
  }
} recorder;

void OnCommand(const std::string& verb, const std::string& rest) {
  if (verb == cs2::cmd::kHostFramerate) {
    recorder.fixedRate = std::atoi(rest.c_str()) == 60;
  } else if (verb == cs2::cmd::kSpecPlayer) {
    recorder.slot = std::atoi(rest.c_str());
  } else if (verb == cs2::cmd::kStartMovie) {
    recorder.Start(rest, fakegame::demo.tick);
  } else if (verb == cs2::cmd::kEndMovie) {
    recorder.End(fakegame::demo.tick);
  } else if (verb == cs2::cmd::kPlaydemo) {
    FaultsForDemo(rest);
  }
}

// ---- Launch -------------------------------------------------------------------------

std::string Canonical(const std::string& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c.string();
}

// Why the launch is not the one the recording run makes, or "".
std::string LaunchProblem(const std::string& self, const std::vector<std::string>& args,
                          const std::string& work) {
  const std::string bin = fs::path(self).parent_path().string();
  if (Canonical(fs::current_path().string()) != Canonical(bin)) return "working folder";
  const std::string w = fs::path(work).filename().string();
  if (w.rfind(".orvane-", 0) != 0 || w.size() == 8 ||
      w.find_first_not_of("0123456789", 8) != std::string::npos ||
      fs::path(self).filename() != "cs2.exe" || fs::path(bin).filename() != "win64")
    return "folder";
  const std::vector<std::string> want = {"-insecure",
                                         "-novid",
                                         "-sw",
                                         "-noborder",
                                         "-width",
                                         "1920",
                                         "-height",
                                         "1080",
                                         "-condebug",
                                         "+demo_ui_mode",
                                         "0",
                                         "+playdemo",
                                         work + "/match-1.dem"};
  if (args != want) return "arguments";
  for (const char* name : {"USRLOCALCSGO", "USRLOCALcsgo"}) {
    const char* v = std::getenv(name);
    if (!v || std::string(v) != work + "/cfg") return name;
  }
  return "";
}

// The first "Game" search path of gameinfo.gi, or "".
std::string FirstGamePath(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "Game") return value;
  }
  return "";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Started through the script: argv[1] is the script, the game's own path.
  const bool script =
      argc >= 2 && fs::is_regular_file(argv[1]) && Slurp(argv[1]).rfind("#!", 0) == 0;
  const std::string self = fs::absolute(script ? argv[1] : argv[0]).lexically_normal().string();
  const std::vector<std::string> args(argv + (script ? 2 : 1), argv + argc);
  const std::string game = fs::path(self).parent_path().parent_path().parent_path().string();
  const std::string work = fs::path(game).parent_path().string();

  json env = json::object();
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  Report({{"start",
           {{"argv", args},
            {"folder", fs::current_path().string()},
            {"environment", env},
            {"pid", long(getpid())}}}});
  if (const std::string problem = LaunchProblem(self, args, work); !problem.empty()) {
    Report({{"refused", problem}});
    Quit(64);
  }
  environmentFaults = FromEnvironment();
  const std::string demoPath = args.back();
  FaultsForDemo(demoPath);

  const std::string gameinfo = Slurp(game + "/csgo/gameinfo.gi");
  Report({{"gameinfo", gameinfo}});
  json links = json::object();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(game + "/csgo", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".vpk")
      links[fs::relative(it->path(), game).generic_string()] = fs::hard_link_count(it->path());
  }
  Report({{"vpk", links}});

  if (const std::string flood = Fault("flood"); !flood.empty()) {
    std::string chunk(65536, 'x');
    for (long left = std::atol(flood.c_str()); left > 0; left -= long(chunk.size()))
      std::fwrite(chunk.data(), 1, std::min<long>(left, long(chunk.size())), stdout);
    std::fflush(stdout);
  }
  if (Fault("hang") == "0") Hang();

  using namespace fakegame;
  const std::string plugin = game + "/" + FirstGamePath(gameinfo) + "/bin/server.dll";
  const std::string life = Fault("lifetime");
  const auto lifetime = std::chrono::seconds(life.empty() ? 120 : std::atol(life.c_str()));
  const auto start = std::chrono::steady_clock::now();
  if (!fs::is_regular_file(plugin) || Fault("plugin") == "none") {
    // The unmodded game plays the demo and waits to be closed.
    StartDemo(demoPath);
    std::this_thread::sleep_for(lifetime);
    Quit(0);
  }
  if (auto digest = orvane::sha256File(plugin))
    Report({{"plugin", plugin}, {"digest", orvane::hexDigits(*digest)}});

  // The command line the game's tier0 reports.
  std::vector<std::string> line{self};
  for (const std::string& a : args)
    if (!(a == cs2::kInsecureOption && Fault("insecure") == "hidden")) line.push_back(a);
  std::vector<const char*> pointers;
  for (const std::string& a : line) pointers.push_back(a.c_str());
  fakehost_set_command_line(int(pointers.size()), pointers.data());
  if (const char* t = std::getenv("FAKECS2_TRANSCRIPT")) fakehost_set_transcript(t);
  settings.game = game;
  settings.totalTicks = 10000000;
  fakehost_set_game_directory(game.c_str());
  recorder.game = game;
  onCommand = OnCommand;
  MakeEngineObjects();

  void* module = OpenModule(plugin, true);
  if (!module) {
    std::fprintf(stderr, "fakecs2: cannot load %s: %s\n", plugin.c_str(), ModuleError().c_str());
    Quit(2);
  }
  auto createInterface =
      reinterpret_cast<cs2::CreateInterfaceFn>(ModuleSymbol(module, cs2::kCreateInterfaceExport));
  void* config = nullptr;
  for (const char* name : {cs2::kServerConfigInterface, "Source2Server001", "Source2GameClients001",
                           "Source2GameEntities001"}) {
    void* iface = createInterface ? createInterface(name, nullptr) : nullptr;
    if (!std::strcmp(name, cs2::kServerConfigInterface)) config = iface;
  }
  if (!config) {
    std::fprintf(stderr, "fakecs2: no server config interface\n");
    Quit(2);
  }
  cs2::SlotOf<cs2::server_config::ConnectFn>(config, cs2::server_config::kConnect)(
      config, &AppSystemFactory);
  clientCreateInterface = LoadClient(false);
  void* client =
      clientCreateInterface ? clientCreateInterface(cs2::kClientInterface, nullptr) : nullptr;
  if (!client) {
    std::fprintf(stderr, "fakecs2: no client interface\n");
    Quit(2);
  }
  auto frameStageNotify =
      cs2::SlotOf<cs2::client::FrameStageNotifyFn>(client, cs2::client::kFrameStageNotify);

  StartDemo(demoPath);
  long frame = 0;
  for (; !quitRequested; ++frame) {
    if (std::chrono::steady_clock::now() - start > lifetime) Quit(2);
    for (int stage = 0; stage <= 6; ++stage) frameStageNotify(client, stage);
    recorder.Frame();
    AdvanceDemo(recorder.fixedRate ? 64.0 / 60 : 16);
    if (!demo.playing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Like the game, it takes a moment to close after "quit".
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Shutdown(config, frame);
  Quit(0);
}
