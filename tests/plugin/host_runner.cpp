/*
 * Starts the fake game as a child process, waits for it up to a time limit and reads back the
 * files it wrote as lines. A caller first makes a folder and puts the needed files in it, then
 * hands both to RunHost, which builds the arguments and the environment in the form each platform
 * takes. The transcript and the log are read only once the child has ended. The small search
 * helpers then work on those lines.
 */
#include "host_runner.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace plugintest {
namespace {

// A file that does not exist gives an empty list. Binary mode leaves line ends as written, so a
// carriage return is removed by hand.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(Utf8Path(path), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string MakeTempDir() {
#ifdef _WIN32
  namespace fs = std::filesystem;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir =
        fs::temp_directory_path() / ("vexo-test." + std::to_string(std::random_device{}()));
    // create_directory returns false when the folder already exists, so a name that is taken leads
    // to another attempt and an old folder is never reused.
    if (fs::create_directory(dir)) return dir.string();
  }
  throw std::runtime_error("no temporary folder");
#else
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexo-test.XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string and
  // afterwards holds the folder's name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
#endif
}

// A path built from char8_t text is read as UTF-8 on every platform; from plain char, Windows
// would use the ANSI code page.
std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Binary mode writes the text byte for byte. The folder must already exist, since a stream does
// not create it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(Utf8Path(path), std::ios::binary);
  out << text;
}

void CopyWithFolders(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  const fs::path target = Utf8Path(to);
  fs::create_directories(target.parent_path());
  fs::copy_file(Utf8Path(from), target, fs::copy_options::overwrite_existing);
}

// Throws if the child cannot be started. Otherwise the status is its exit code, or -2 if it ran
// past the time limit.
HostRun RunHost(const HostSetup& setup) {
  const std::string transcript = setup.dir + "/transcript.txt";
  std::vector<std::string> argv = {FAKEHOST_PROGRAM,
                                   "--plugin",
                                   PLUGIN_LIBRARY,
                                   "--game",
                                   setup.game.empty() ? std::string(FAKEHOST_GAME_DIR) : setup.game,
                                   "--transcript",
                                   transcript};
  // Each game argument follows its own --arg, which keeps it apart from the host's options.
  for (const std::string& a : setup.gameArgs) {
    argv.push_back("--arg");
    argv.push_back(a);
  }
  argv.insert(argv.end(), setup.hostArgs.begin(), setup.hostArgs.end());
#ifdef _WIN32
  // One command line in the quoting the C runtime's parser undoes.
  auto quote = [](const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string q = "\"";
    for (size_t i = 0;; ++i) {
      // Backslashes are special only before a quote. A run of n becomes 2n+1 before a quote inside
      // the text and 2n before the closing one, and stays n elsewhere: a folder ending in one
      // backslash ends in two.
      size_t slashes = 0;
      while (i < a.size() && a[i] == '\\') ++i, ++slashes;
      if (i == a.size()) {
        q.append(slashes * 2, '\\');
        break;
      }
      if (a[i] == '"') {
        q.append(slashes * 2 + 1, '\\');
      } else {
        q.append(slashes, '\\');
      }
      q.push_back(a[i]);
    }
    return q + "\"";
  };
  std::string commandLine;
  for (const std::string& a : argv) commandLine += (commandLine.empty() ? "" : " ") + quote(a);
  // UTF-8 to the wide form the system takes (whatever the code page).
  auto wide = [](const std::string& utf8) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this buffer is large enough.
    std::wstring w(utf8.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(),
                                      int(w.size()));
    w.resize(size_t(n > 0 ? n : 0));
    return w;
  };
  std::wstring wideCommandLine = wide(commandLine);

  // The child's environment: ours without VEXO_WS_PORT, then the setup's.
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      // A port set in the tester's own environment must not reach the plugin; a test that wants
      // one passes it in setup.env.
      if (std::wstring(e).rfind(L"VEXO_WS_PORT=", 0) != 0) block.append(e).push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : setup.env) block.append(wide(k + "=" + v)).push_back(L'\0');
  // The block is a row of null-terminated entries, closed by one more null.
  block.push_back(L'\0');

  const auto start = std::chrono::steady_clock::now();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, so it gets the string's own buffer.
  if (!CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(),
                      wide(setup.dir).c_str(), &si, &pi)) {
    throw std::runtime_error("CreateProcess failed: " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  HostRun run;
  if (WaitForSingleObject(pi.hProcess, DWORD(setup.timeoutSeconds) * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess returns before the process is gone; this wait makes sure its files are
    // closed before they are read.
    WaitForSingleObject(pi.hProcess, INFINITE);
    run.status = -2;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.status = int(code);
  }
  CloseHandle(pi.hProcess);
#else
  // These pointers refer to the strings in argv, which must not change from here on.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  // The child's environment, built before fork: ours without VEXO_WS_PORT,
  // then the setup's variables.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("VEXO_WS_PORT=", 0) != 0) env.push_back(*e);
  }
  for (const auto& [k, v] : setup.env) env.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leaves with _exit, so the parent's exit handlers and buffered output do not run
    // twice. Status 120 means the folder could not be entered, 121 that the program could not be
    // started. A relative program path would be looked up from setup.dir.
    if (chdir(setup.dir.c_str()) != 0) _exit(120);
    const int devnull = open("/dev/null", O_RDONLY);
    // Standard input comes from the null device, so the child cannot wait for the terminal.
    if (devnull >= 0) dup2(devnull, 0);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(121);
  }
  HostRun run;
  int status = 0;
  while (true) {
    // With WNOHANG the call returns 0 while the child runs, which lets the loop check the time
    // limit every 10 ms.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(setup.timeoutSeconds)) {
      kill(pid, SIGKILL);
      // Collects the killed child, so that no zombie remains.
      waitpid(pid, &status, 0);
      run.status = -2;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal gives 128 plus its number, as a shell does: signal 11 becomes 139.
  if (run.status != -2)
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.transcript = ReadLines(transcript);
  run.log = ReadLines(setup.dir + "/vexo.log");
  return run;
}

std::vector<std::string> WithPrefix(const std::vector<std::string>& lines,
                                    const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    // A line shorter than the prefix compares as unequal and is skipped. With the prefix "exec ",
    // the line "exec 0 quit" yields "0 quit".
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
  }
  return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::count(lines.begin(), lines.end(), line));
}

}  // namespace plugintest
