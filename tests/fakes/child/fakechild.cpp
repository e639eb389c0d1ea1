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
// Copied to a file named steam.exe: writes $HOME/.steam/registry.vdf with a
// signed-in user and its pid, records its arguments and folder in
// steam-started.txt beside itself, then sleeps 20 s.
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
#include <string>
#include <thread>
#include <vector>

#include "app/platform/platform.h"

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
  sleepMs(20000);
  return 0;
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
    if (fork() == 0) {
      sleepMs(std::atol(argv[2]));
      _exit(0);
    }
#endif
  } else if (mode == "sleep" && argc == 3) {
    sleepMs(std::atol(argv[2]));
  } else if (mode == "exit" && argc == 3) {
    return std::atoi(argv[2]);
  } else {
    return 64;
  }
  return 0;
}
