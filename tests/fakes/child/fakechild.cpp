// fakechild MODE ARGS...
//   args A B ...     writes each argument followed by a zero byte to stdout
//   env NAME ...     for each name: the number of its entries, then each value
//   fds              the open descriptors above 2, one a line
//   cwd              the working folder
//   lock PATH        locks PATH with lockSession: exit 0, or 3 when refused
//   both             "out" on stdout, "err" on stderr, three times
//   cat              copies stdin to stdout
//   hold MS          leaves a grandchild holding stdout for MS ms, exits 0
//   sleep MS         sleeps MS ms
//   exit CODE        exits with CODE
//   script STEP...   a child's output step by step: out:TEXT and err:TEXT
//                    write a line on stdout or stderr, big:N a line of N
//                    letters, sleep:MS pauses, hold:MS leaves a grandchild
//                    holding stdout, await:PATH waits up to 10 s for PATH
//                    (exit 9 when it never comes), env:NAME writes
//                    "NAME=value" or "NAME unset", exit:CODE ends; other
//                    arguments are
//                    ignored (the command word of a job)
//   job WORD ARGS... a background job: $FAKECHILD_JOB is "N MS CODE PLAIN"
//                    (default "3 100 0"): N progress lines "<WORD ARGS> · шаг
//                    i из N" with i/N, each flushed, MS ms apart, then the
//                    plain line PLAIN (when given) and exit CODE. "job index"
//                    reads the statistics of the demos in the cache for the
//                    profile's player, as the index run does.
// Copied to a file named steam.exe: writes $HOME/.steam/registry.vdf with a
// signed-in user and its pid, records its arguments and folder in
// steam-started.txt beside itself, then sleeps 20 s ($FAKECHILD_STEAM_MS
// milliseconds when set).
// Copied to a file named ffmpeg (ffmpeg.exe): plays ffmpeg for the montage
// and video tests. It appends one JSON line to $FAKE_FFMPEG_LOG per run,
// {"argv":[...],"stdin":<bytes read>}, and acts by $FAKE_FFMPEG_MODE:
//   drain (default)  reads standard input to its end, exits 0
//   exit1, exit0     exits at once with that status, reading nothing
//   shorten:S        runs the real ffmpeg ($FAKE_FFMPEG_REAL) with every
//                    "-t" value S seconds shorter, standard streams passed on
//   fail:N           runs the real ffmpeg, except that the N-th montage
//                    (a run reading "pipe:0"; counted in $FAKE_FFMPEG_COUNT,
//                    a file shared by the runs) exits at once with status 1
// Started with one address argument: appends it to $FAKECHILD_OUT.
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/base/json_writer.h"
#include "app/base/text.h"
#include "app/match/demo.h"
#include "app/match/director_stats.h"
#include "app/platform/platform.h"
#include "app/store/profile.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

#ifdef _WIN32
std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}
// The arguments as Windows programs read them from the command line.
std::vector<std::string> arguments() {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(w[i]));
  LocalFree(w);
  return out;
}
std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(narrow(p));
  FreeEnvironmentStringsW(block);
  return out;
}
int getpid() { return static_cast<int>(GetCurrentProcessId()); }
bool sameName(const std::string& a, const std::string& b) {
  return _stricmp(a.c_str(), b.c_str()) == 0;
}
#else
std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.push_back(*e);
  return out;
}
bool sameName(const std::string& a, const std::string& b) { return a == b; }
#endif

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int fakeSteam(const std::string& self, const std::vector<std::string>& argv) {
  namespace fs = std::filesystem;
  std::ofstream rec(fs::path(self).parent_path() / "steam-started.txt");
  for (std::size_t i = 1; i < argv.size(); ++i) rec << argv[i] << "\n";
  rec << "cwd " << fs::current_path().string() << "\n";
  rec.close();
  const char* home = std::getenv("HOME");
  if (home) {
    fs::create_directories(fs::path(home) / ".steam");
    std::ofstream reg(fs::path(home) / ".steam" / "registry.vdf");
    reg << "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
           "\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n"
           "\t\t\t\t\t\t\"pid\"\t\t\""
        << getpid() << "\"\n\t\t\t\t\t\t\"ActiveUser\"\t\t\"12345\"\n"
        << "\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
  }
  const char* ms = std::getenv("FAKECHILD_STEAM_MS");
  sleepMs(ms ? std::atol(ms) : 20000);
  return 0;
}

std::string envOr(const char* name, const char* otherwise) {
  const char* v = std::getenv(name);
  return v ? v : otherwise;
}

void recordRun(const std::vector<std::string>& argv, long long in) {
  std::string log = envOr("FAKE_FFMPEG_LOG", "");
  if (log.empty()) return;
  orvane::jsonWriter w;
  w.beginObject();
  w.key("argv").beginArray();
  for (std::size_t i = 1; i < argv.size(); ++i) w.value(argv[i]);
  w.endArray();
  w.member("stdin", static_cast<std::int64_t>(in));
  w.endObject();
  std::ofstream f(log, std::ios::app | std::ios::binary);
  f << w.take() << "\n";
}

int fakeFFmpeg(const std::vector<std::string>& argv) {
  const std::string mode = envOr("FAKE_FFMPEG_MODE", "drain");
  if (mode == "exit0" || mode == "exit1") {
    recordRun(argv, 0);
    return mode == "exit1" ? 1 : 0;
  }
  if (mode.rfind("fail:", 0) == 0) {
    recordRun(argv, 0);
    bool montage = false;
    for (const auto& a : argv) montage = montage || a == "pipe:0";
    if (montage) {
      const std::string counter = envOr("FAKE_FFMPEG_COUNT", "");
      long n = 0;
      std::ifstream(counter) >> n;
      std::ofstream(counter, std::ios::trunc) << ++n;
      if (n == std::atol(mode.c_str() + 5)) return 1;
    }
  }
  if (mode.rfind("shorten:", 0) == 0 || mode.rfind("fail:", 0) == 0) {
    if (mode[0] == 's') recordRun(argv, 0);
    const double by = mode[0] == 's' ? std::strtod(mode.c_str() + 8, nullptr) : 0;
    orvane::command c;
    c.program = envOr("FAKE_FFMPEG_REAL", "");
    c.args.assign(argv.begin() + 1, argv.end());
    for (std::size_t i = 0; by != 0 && i + 1 < c.args.size(); ++i)
      if (c.args[i] == "-t") c.args[i + 1] = orvane::fsec(std::strtod(c.args[i + 1].c_str(), nullptr) - by);
    c.in = c.out = c.err = orvane::stdio::inherit;
    auto ch = orvane::start(c);
    if (!ch.ok()) return 70;
    ch->wait();
    return ch->exitCode() < 0 ? 1 : ch->exitCode();
  }
  long long in = 0;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) in += static_cast<long long>(n);
  recordRun(argv, in);
  return 0;
}

void progressLine(const std::string& message, double value) {
  orvane::jsonWriter w;
  w.beginObject().member("message", message).member("progress", value).endObject();
  std::string line = w.take() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

#ifndef _WIN32
void holdStdout(long ms) {
  if (fork() == 0) {
    sleepMs(ms);
    _exit(0);
  }
}
#endif

int script(const std::vector<std::string>& steps) {
  for (const auto& step : steps) {
    std::size_t colon = step.find(':');
    if (colon == std::string::npos) continue;
    std::string op = step.substr(0, colon), arg = step.substr(colon + 1);
    if (op == "out" || op == "err") {
      FILE* f = op == "out" ? stdout : stderr;
      std::fputs((arg + "\n").c_str(), f);
      std::fflush(f);
    } else if (op == "big") {
      std::string line(static_cast<std::size_t>(std::atol(arg.c_str())), 'x');
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    } else if (op == "sleep") {
      sleepMs(std::atol(arg.c_str()));
#ifndef _WIN32
    } else if (op == "hold") {
      holdStdout(std::atol(arg.c_str()));
#endif
    } else if (op == "await") {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!std::filesystem::exists(arg)) {
        if (std::chrono::steady_clock::now() > until) return 9;
        sleepMs(10);
      }
    } else if (op == "env") {
      const char* v = std::getenv(arg.c_str());
      std::printf("%s\n", (v ? arg + "=" + v : arg + " unset").c_str());
      std::fflush(stdout);
    } else if (op == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  return 0;
}

// The statistics of every demo in the cache for the profile's player, with
// the index run's progress lines (a stand-in for the real run in the tests
// of the desktop mode).
int indexJob() {
  auto [folders, err] = orvane::directories();
  if (err) {
    std::fprintf(stderr, "%s\n", err->what().c_str());
    return 1;
  }
  auto loaded = folders.load();
  auto player = loaded.profile.player(folders.home);
  if (loaded.err || !player) {
    std::fprintf(stderr, "%s\n", (loaded.err ? *loaded.err : player.error()).what().c_str());
    return 1;
  }
  std::vector<std::string> demos;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folders.cache + "/demos", ec))
    if (e.path().extension() == ".dem") demos.push_back(e.path().string());
  int done = 0;
  for (const auto& demo : demos) {
    progressLine("Читаю демки · " + std::to_string(done + 1) + " из " + std::to_string(demos.size()),
                 double(done) / double(demos.size()));
    orvane::match m;
    if (auto f = orvane::parseDemo(demo, 0, m)) {
      std::fprintf(stderr, "%s\n", f->what().c_str());
      continue;
    }
    if (auto f = orvane::saveStats(folders.data, *player, demo, {}, m)) {
      std::fprintf(stderr, "%s\n", f->what().c_str());
      continue;
    }
    ++done;
  }
  if (done == 0) {
    std::fprintf(stderr, "Нет подходящих демок. Добавь запись матча с этим игроком\n");
    return 1;
  }
  progressLine("Статистика обновлена · матчей " + std::to_string(done), 1);
  return 0;
}

int job(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "index") return indexJob();
  long n = 3, ms = 100;
  int code = 0;
  std::string plain;
  if (const char* spec = std::getenv("FAKECHILD_JOB")) {
    std::istringstream in(spec);
    in >> n >> ms >> code;
    std::getline(in >> std::ws, plain);
  }
  std::string what;
  for (const auto& a : args) what += (what.empty() ? "" : " ") + a;
  for (long i = 1; i <= n; ++i) {
    if (i > 1) sleepMs(ms);
    progressLine(what + " · шаг " + std::to_string(i) + " из " + std::to_string(n),
                 double(i) / double(n));
  }
  if (!plain.empty()) {
    std::fprintf(stderr, "%s\n", plain.c_str());
    std::fflush(stderr);
  }
  return code;
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
#ifdef _WIN32
  (void)rawArgc;
  (void)rawArgv;
  std::vector<std::string> args = arguments();
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  std::vector<std::string> args(rawArgv, rawArgv + rawArgc);
#endif
  int argc = static_cast<int>(args.size());
  std::vector<const char*> argvp;
  for (auto& a : args) argvp.push_back(a.c_str());
  const char* const* argv = argvp.data();
  std::string self = args[0];
  std::string base = self.substr(self.find_last_of("/\\") + 1);
  for (char& ch : base) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (base == "steam.exe") return fakeSteam(self, args);
  if (base == "ffmpeg" || base == "ffmpeg.exe") return fakeFFmpeg(args);
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (argc == 2 && mode.find("://") != std::string::npos) {
    if (const char* out = std::getenv("FAKECHILD_OUT")) {
      std::ofstream f(out, std::ios::app);
      f << mode << "\n";
    }
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
  } else if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      int n = 0;
      std::string values;
      for (const auto& e : environment()) {
        std::size_t eq = e.find('=', 1);
        if (eq != std::string::npos && sameName(e.substr(0, eq), argv[i])) {
          ++n;
          values += e.substr(eq + 1) + "\n";
        }
      }
      std::printf("%s %d\n%s", argv[i], n, values.c_str());
    }
#ifndef _WIN32
  } else if (mode == "fds") {
    DIR* d = opendir("/proc/self/fd");
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) std::printf("%d\n", fd);
    }
    closedir(d);
#endif
  } else if (mode == "cwd") {
    std::printf("%s", std::filesystem::current_path().string().c_str());
  } else if (mode == "lock" && argc == 3) {
    auto f = orvane::openLockFile(argv[2]);
    if (!f) return 4;
    return orvane::lockSession(*f) ? 3 : 0;
  } else if (mode == "both") {
    for (int i = 0; i < 3; ++i) {
      std::fputs("out\n", stdout);
      std::fflush(stdout);
      std::fputs("err\n", stderr);
      std::fflush(stderr);
    }
  } else if (mode == "cat") {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
#ifndef _WIN32
  } else if (mode == "hold" && argc == 3) {
    holdStdout(std::atol(argv[2]));
#endif
  } else if (mode == "sleep" && argc == 3) {
    sleepMs(std::atol(argv[2]));
  } else if (mode == "exit" && argc == 3) {
    return std::atoi(argv[2]);
  } else if (mode == "script") {
    return script(std::vector<std::string>(args.begin() + 2, args.end()));
  } else if (mode == "job") {
    return job(std::vector<std::string>(args.begin() + 2, args.end()));
  } else {
    return 64;
  }
  return 0;
}
