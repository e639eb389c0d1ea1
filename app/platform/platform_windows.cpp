// The operating-system layer on Windows (Win32 API, UTF-16 at every call).
//
// [SECTION] Text       UTF-8 and UTF-16, system error texts
// [SECTION] Paths      environment, path rules, folders of the user
// [SECTION] Processes  CreateProcessW children, argument quoting, PATH lookup
// [SECTION] Files      lock files (LockFileEx), links, free space, walks and
//                      removal that stop at reparse points
// [SECTION] Steam      registry values, the process snapshot and TCP table,
//                      default folders
// [SECTION] Desktop    autostart value, fonts, message box, shell open
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <iphlpapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/base/files.h"
#include "app/platform/platform.h"
#include "app/platform/platform_detail.h"
#include "app/platform/steam.h"

namespace orvane {

using namespace platform_detail;
namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// [SECTION] Text
//-----------------------------------------------------------------------------

namespace {

// UTF-16 of a UTF-8 text; nullopt when it holds a zero character or is not
// valid UTF-8.
std::optional<std::wstring> wideStrict(const std::string& s) {
  // A zero character would cut the text short for every reader of a zero-terminated string, so
  // such a text is refused instead of being shortened.
  if (s.find('\0') != std::string::npos) return std::nullopt;
  // MultiByteToWideChar returns 0 for an empty input, which the check below would take for a
  // failure.
  if (s.empty()) return std::wstring();
  // The first call only measures. The length is explicit, so n counts UTF-16 units without a
  // terminator: the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(),
                      n);
  return w;
}

// The lenient counterpart of wideStrict: malformed bytes are replaced instead of making the call
// fail, so the result need not convert back to the same bytes.
std::wstring wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// The result is never empty: a code the system has no text for comes back as "Windows error " and
// its number.
std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer through the buffer argument, hence the
  // cast, and LocalFree must release it. IGNORE_INSERTS is needed because no arguments are passed
  // for placeholders such as %1.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = narrow(std::wstring(buf, n));
  if (buf) LocalFree(buf);
  // System messages usually end in a full stop and a line break, which would look odd inside a
  // longer message.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

failure sysFailure(const std::string& what, DWORD code) {
  return failure(what + ": " + systemText(code));
}

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through untouched.
std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

bool isSep(char ch) { return ch == '\\' || ch == '/'; }

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Paths
//-----------------------------------------------------------------------------

namespace platform_detail {

// Keeps two cases apart: nullopt for a variable that is not defined, an empty string for one that
// is defined but empty.
std::optional<std::string> getEnv(const char* name) {
  std::wstring w = wide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(n, L'\0');
  // The measuring call counts the terminator, this one does not, so the resize drops it: for "abc"
  // n is 4 and got is 3.
  DWORD got = GetEnvironmentVariableW(w.c_str(), v.data(), n);
  v.resize(got);
  return narrow(v);
}

// "C:\x" and "C:/x", and UNC paths "\\server\share".
bool isAbsolutePath(const std::string& p) {
  // "C:x" fails here because it depends on the current folder of drive C. The cast is needed since
  // isalpha is undefined for negative char values.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && isSep(p[2]))
    return true;
  return p.size() >= 3 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]);
}

// Works on the text alone and never looks at the disk, so links are not resolved: "C:/a/../b/"
// becomes "C:\b". The loop strips trailing separators but spares "C:\", because "C:" would mean
// the current folder of that drive.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  std::wstring w = fs::path(wide(p)).make_preferred().lexically_normal().wstring();
  while (w.size() > 1 && w.back() == L'\\' && !(w.size() == 3 && w[1] == L':')) w.pop_back();
  return w.empty() ? "." : narrow(w);
}

bool regularFile(const std::string& p) {
  DWORD a = GetFileAttributesW(wide(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Binary mode keeps line endings as they are on disk. An empty file gives an empty string, since
// the failed insertion marks ss and not in.
std::optional<std::string> readWhole(const std::string& p) {
  std::ifstream in(fs::path(wide(p)), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace platform_detail

// The arguments of main arrive in the process code page and can lose characters, so they are
// ignored and the UTF-16 command line is split again. Index 0, the program name, is left out.
std::vector<std::string> programArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
  }
  return args;
}

// In text mode the C runtime would write every "\n" as "\r\n" and so change the bytes sent out.
void rawStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// GetModuleFileNameW cuts a long path and returns the buffer size, so only n < size proves that
// the path is whole. The buffer doubles from 260 up to 33280 characters; if that is still too
// small, the result is empty, as on any error.
std::string programPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    if (buf.size() > 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

namespace {
// Unlike getEnv, this treats an empty variable like an undefined one, so callers never get an
// empty folder.
result<std::string> envFolder(const char* variable) {
  auto v = getEnv(variable);
  if (!v || v->empty()) return failure(std::string("%") + variable + "% is not defined");
  return *v;
}
}  // namespace

result<std::string> homeFolder() { return envFolder("USERPROFILE"); }
result<std::string> configFolder() { return envFolder("AppData"); }
result<std::string> cacheFolder() { return envFolder("LocalAppData"); }

//-----------------------------------------------------------------------------
// [SECTION] Processes
//-----------------------------------------------------------------------------

namespace {

// One captured stream: a thread reads the pipe to its end. After the wait
// delay the thread is left to finish alone; it owns this state with us.
struct capture {
  // Our read end. It belongs to drain, which closes it; nothing else may close it once the thread
  // runs.
  HANDLE pipe = nullptr;
  std::size_t keep = 0;  // command::keepOutput
  // Guards data and done; cv is signalled when done becomes true.
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  bool done = false;

  // The pointer is taken by value so that the state outlives the child object if need be. Reading
  // goes on to the end however little is kept, because a full pipe would block the child.
  static void drain(std::shared_ptr<capture> c) {
    char buf[65536];
    DWORD got;
    while (ReadFile(c->pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
      // The lock is taken after ReadFile returns. Held across a blocking read, it would keep
      // child::wait() from getting the mutex back when its delay runs out.
      std::lock_guard lock(c->mu);
      c->data.append(buf, got);
      keepTail(c->data, c->keep, true);
    }
    CloseHandle(c->pipe);
    std::lock_guard lock(c->mu);
    keepTail(c->data, c->keep, false);
    c->done = true;
    c->cv.notify_all();
  }
};

}  // namespace

// State of one started child, shared by the child object and, through a weak pointer, by the
// cancel callback. It owns the process handle and our ends of the plain pipes; the captured pipes
// belong to their threads.
struct child::impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  // Keeps a kill from another thread apart from the moment wait() records the end.
  std::mutex mu;
  // Once true, the outcome is final: wait() returns the stored one and killNow() does nothing.
  bool waited = false;
  DWORD exit = 0;
  status outcome;
  // Null unless the stream was asked for as stdio::pipe, and null again once closed.
  HANDLE in = nullptr, out = nullptr;
  std::shared_ptr<capture> capOut, capErr;
  std::string outBuf, errBuf;
  context ctx;
  std::uint64_t cancelId = 0;
  // True while the cancel callback is registered; wait() clears it so that the destructor does not
  // forget the id a second time.
  bool bound = false;
  // Zero means no limit: reads and the wait for captured output then block until the pipe ends.
  std::chrono::milliseconds waitDelay{0};
  std::size_t keepOutput = 0;
  // child::read() with a wait delay: when the child was first seen ended,
  // and whether the pipe was given up on after the delay.
  std::optional<std::chrono::steady_clock::time_point> endedAt;
  bool readCut = false;

  // May run on the thread that cancels the context. The process handle is closed only in the
  // destructor, and the callback holds a shared pointer, so the handle is still open here. A child
  // ended this way reports exit status 1.
  void killNow() {
    std::lock_guard lock(mu);
    if (process && !waited) TerminateProcess(process, 1);
  }

  // Dropping a child that was not waited for ends it: it is terminated and its end awaited before
  // the handle goes. The callback is unregistered first.
  ~impl() {
    if (bound) ctx.forget(cancelId);
    if (process) {
      if (!waited) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
      }
      CloseHandle(process);
    }
    if (in) CloseHandle(in);
    if (out) CloseHandle(out);
  }
};

long child::pid() const { return p_ ? static_cast<long>(p_->pid) : -1; }

// Returns only when all bytes are handed over, so it blocks while the pipe is full and the child
// does not read. It fails after closeInput() or wait(), which clear the handle.
status child::write(std::string_view bytes) {
  if (!p_ || !p_->in) return failure("write: standard input is not a pipe");
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so a larger text goes out in pieces of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(p_->in, bytes.data(), chunk, &n, nullptr))
      return sysFailure("write |1", GetLastError());
    bytes.remove_prefix(n);
  }
  return std::nullopt;
}

// This is how the child learns that its input has ended. Clearing the handle makes a second call
// harmless and keeps the destructor from closing it again.
void child::closeInput() {
  if (p_ && p_->in) {
    CloseHandle(p_->in);
    p_->in = nullptr;
  }
}

// Returns 0 at the end of the output, which is either a pipe closed by all its writers or one
// given up on after the wait delay.
result<std::size_t> child::read(char* buf, std::size_t n) {
  if (!p_ || !p_->out) return failure("read: standard output is not a pipe");
  impl& s = *p_;
  if (s.readCut) return std::size_t{0};
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  // With a wait delay the pipe is peeked at in short slices, so that the end
  // of the child is noticed while a grandchild still holds the pipe.
  while (s.waitDelay.count() > 0) {
    DWORD avail = 0;
    // Peeking does not block. A broken pipe means that every write end is closed and nothing is
    // left to read.
    if (!PeekNamedPipe(s.out, nullptr, 0, nullptr, &avail, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE) return std::size_t{0};
      return sysFailure("read |0", e);
    }
    if (avail > 0) {
      // Asking for no more than is already there keeps the ReadFile below from blocking: with n =
      // 4096 and avail = 100, want becomes 100.
      want = std::min(want, avail);
      break;
    }
    // The 50 ms wait is also the polling interval. Once the process has ended it returns at once,
    // so the Sleep keeps the loop from spinning.
    bool ended = WaitForSingleObject(s.process, 50) == WAIT_OBJECT_0;
    if (ended) Sleep(20);
    auto now = std::chrono::steady_clock::now();
    // Set once and kept across calls, so later output does not restart the delay. With a delay of
    // 500 ms and the end seen at 1000 ms, the first empty poll from 1500 ms on gives up, even if
    // data came at 1400 ms.
    if (ended && !s.endedAt) s.endedAt = now;
    if (s.endedAt && now - *s.endedAt >= s.waitDelay) {
      s.readCut = true;
      return std::size_t{0};
    }
  }
  if (!ReadFile(p_->out, buf, want, &got, nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE) return std::size_t{0};
    return sysFailure("read |0", e);
  }
  return static_cast<std::size_t>(got);
}

// Waits for the process first, then for the captured streams, and closes the input last. A child
// that reads its input to the end therefore needs closeInput() before this call, or neither side
// moves on.
status child::wait() {
  if (!p_) return failure("exec: not started");
  impl& s = *p_;
  if (s.waited) return s.outcome;
  if (WaitForSingleObject(s.process, INFINITE) != WAIT_OBJECT_0) {
    s.waited = true;
    s.outcome = sysFailure("wait", GetLastError());
    return s.outcome;
  }
  {
    // A kill on another thread either completes before this block or sees waited and leaves the
    // process alone.
    std::lock_guard lock(s.mu);
    s.waited = true;
    GetExitCodeProcess(s.process, &s.exit);
  }
  if (s.bound) {
    // Called after mu is released, because the callback takes the same mutex in killNow().
    s.ctx.forget(s.cancelId);
    s.bound = false;
  }
  bool cut = false;
  // Takes over what one reader thread has gathered. The delay applies to each stream in turn, so
  // with 2 s and two stuck streams this takes up to 4 s. On a timeout the data so far is copied
  // and our share dropped; the thread keeps its own.
  auto collect = [&](std::shared_ptr<capture>& c, std::string& into) {
    if (!c) return;
    std::unique_lock lock(c->mu);
    bool done = s.waitDelay.count() > 0 ? c->cv.wait_for(lock, s.waitDelay, [&] { return c->done; })
                                        : (c->cv.wait(lock, [&] { return c->done; }), true);
    cut = cut || !done;
    into = c->data;
    keepTail(into, s.keepOutput, false);
    lock.unlock();
    c.reset();
  };
  collect(s.capOut, s.outBuf);
  collect(s.capErr, s.errBuf);
  if (s.in) {
    CloseHandle(s.in);
    s.in = nullptr;
  }
  // A nonzero exit code outranks a cut stream: code 3 gives "exit status 3" either way, and only
  // code 0 with a cut stream gives errWaitDelay().
  if (s.exit != 0)
    s.outcome = failure("exit status " + std::to_string(s.exit));
  else if (cut || s.readCut)
    s.outcome = errWaitDelay();
  return s.outcome;
}

// Gives -1 until wait() has run. Codes above the int range turn negative: 0xC0000005 reads as
// 3221225477 in the text from wait() but as -1073741819 here.
int child::exitCode() const {
  if (!p_ || !p_->waited) return -1;
  return static_cast<int>(p_->exit);
}

// Only requests the end; wait() is still needed to collect the output and the outcome.
void child::kill() {
  if (p_) p_->killNow();
}

// Filled by wait() and empty before it. The reference is valid only as long as the child's state;
// a child that was never started shares one static empty string.
const std::string& child::output() const {
  static const std::string none;
  return p_ ? p_->outBuf : none;
}
const std::string& child::errors() const {
  static const std::string none;
  return p_ ? p_->errBuf : none;
}

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds blanks or quotes (or is empty), with the backslashes
// before a quote and at the end doubled.
void appendArg(std::wstring& line, const std::wstring& a) {
  if (!line.empty()) line += L' ';
  // An empty argument must be written as "" or it would vanish between the blanks.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += a;
    return;
  }
  line += L'"';
  // Backslashes are held back and counted, because their meaning depends on what follows them.
  std::size_t slashes = 0;
  for (wchar_t ch : a) {
    if (ch == L'\\') {
      ++slashes;
      continue;
    }
    // One backslash before a quote becomes three: two stand for the backslash, the third escapes
    // the quote. Before any other character backslashes are literal, so C:\my dir only gains the
    // outer quotes.
    if (ch == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += ch;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// Only a dot after the last separator counts: "C:\v1.2\tool" has no extension, "tool.exe" has one.
bool hasExtension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::size_t sep = name.find_last_of("\\/");
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

std::vector<std::string> environmentNow() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  // The block is a run of zero-terminated strings closed by an empty one, so each step skips a
  // string and its terminator.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(narrow(p));
  FreeEnvironmentStringsW(block);
  return out;
}

// Owns the child's ends of the streams while spawn() runs and closes our copies on every way out.
// If a write end stayed open here, reading the child's output would never reach its end.
struct handleList {
  std::vector<HANDLE> owned;
  ~handleList() {
    for (HANDLE h : owned)
      if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE keep(HANDLE h) {
    owned.push_back(h);
    return h;
  }
};

// An inheritable handle for one standard stream of the child.
result<HANDLE> nullDevice(bool write, handleList& hl) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysFailure("open NUL", GetLastError());
  return hl.keep(h);
}

// Copies the handle so that the original keeps its own inherit flag. A null result, for a process
// without that stream or after a failed copy, is not an error to spawn(): the child simply gets no
// handle there.
HANDLE inheritableCopy(DWORD which, handleList& hl) {
  HANDLE src = GetStdHandle(which);
  if (!src || src == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), src, GetCurrentProcess(), &dup, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return hl.keep(dup);
}

// A pipe whose child end is inheritable; our end is not.
status makePipe(bool childReads, HANDLE& childEnd, HANDLE& ourEnd, handleList& hl) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r, w;
  if (!CreatePipe(&r, &w, &sa, 0)) return sysFailure("pipe", GetLastError());
  // The child's end goes to the list and is closed with it; ourEnd is left for the caller to
  // close.
  childEnd = hl.keep(childReads ? r : w);
  ourEnd = childReads ? w : r;
  // CreatePipe makes both ends inheritable. A child holding a copy of our write end would never
  // see its own input end.
  SetHandleInformation(ourEnd, HANDLE_FLAG_INHERIT, 0);
  return std::nullopt;
}

// Plain values without a destructor: whoever receives them must close the handles or pass them on.
struct spawned {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE in = nullptr, out = nullptr, capOut = nullptr, capErr = nullptr;
};

// Sets up the three streams, then the inherit list, the command line and the environment, and
// starts the process. The child's ends sit in hl and close by themselves; ours sit in sp, so every
// failure once a pipe may exist must leave through failWith.
result<spawned> spawn(const command& c, bool detached) {
  auto path = lookPath(c.program);
  if (!path) return path.error();
  handleList hl;
  spawned sp;
  HANDLE io[3] = {nullptr, nullptr, nullptr};

  auto closeOurs = [&] {
    for (HANDLE h : {sp.in, sp.out, sp.capOut, sp.capErr})
      if (h) CloseHandle(h);
  };
  auto failWith = [&](failure f) -> result<spawned> {
    closeOurs();
    return f;
  };

  switch (c.in) {
    case stdio::pipe:
      if (auto e = makePipe(true, io[0], sp.in, hl)) return failWith(*e);
      break;
    case stdio::inherit: io[0] = inheritableCopy(STD_INPUT_HANDLE, hl); break;
    default: {
      auto h = nullDevice(false, hl);
      if (!h) return failWith(h.error());
      io[0] = *h;
    }
  }
  switch (c.out) {
    case stdio::pipe:
      if (auto e = makePipe(false, io[1], sp.out, hl)) return failWith(*e);
      break;
    case stdio::capture:
      if (auto e = makePipe(false, io[1], sp.capOut, hl)) return failWith(*e);
      break;
    case stdio::inherit: io[1] = inheritableCopy(STD_OUTPUT_HANDLE, hl); break;
    default: {
      auto h = nullDevice(true, hl);
      if (!h) return failWith(h.error());
      io[1] = *h;
    }
  }
  switch (c.err) {
    // Both streams share one handle, so out must be set up before err.
    case stdio::merge: io[2] = io[1]; break;
    case stdio::pipe:
    // The error stream has no read call of its own, so pipe is handled like capture and ends up in
    // errors().
    case stdio::capture:
      if (auto e = makePipe(false, io[2], sp.capErr, hl)) return failWith(*e);
      break;
    case stdio::inherit: io[2] = inheritableCopy(STD_ERROR_HANDLE, hl); break;
    default: {
      auto h = nullDevice(true, hl);
      if (!h) return failWith(h.error());
      io[2] = *h;
    }
  }

  // Only the three standard handles are inherited, whatever else is
  // inheritable in this process.
  std::vector<HANDLE> inherit;
  // With merge the same handle fills two slots, and the inherit list must name it only once.
  for (HANDLE h : io)
    if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  SIZE_T size = 0;
  // This call is expected to fail; it only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size))
    return failWith(sysFailure("attributes", GetLastError()));
  // Declared after attrBuf, so the list is deleted before its memory is freed.
  struct attrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~attrGuard() { DeleteProcThreadAttributeList(a); }
  } guard{attrs};
  // The attribute stores a pointer to the array, not a copy, so inherit must stay alive and
  // unchanged until CreateProcessW has run.
  if (!inherit.empty() &&
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return failWith(sysFailure("attributes", GetLastError()));

  STARTUPINFOEXW si{};
  // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT; with the
  // smaller size the attribute list would not be used.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = io[0];
  si.StartupInfo.hStdOutput = io[1];
  si.StartupInfo.hStdError = io[2];
  si.lpAttributeList = attrs;

  std::wstring line;
  // The child sees the program name as the caller wrote it, while the resolved path goes to
  // CreateProcessW separately.
  appendArg(line, wide(c.program));
  for (const auto& a : c.args) appendArg(line, wide(a));
  std::wstring block;
  // Each entry ends in a zero and one more closes the block: A=1 and B=2 give A=1\0B=2\0\0. With
  // no entries two zeros are still required.
  for (const auto& e : childEnvironment(environmentNow(), c, true)) {
    block += wide(e);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (c.noWindow) flags |= CREATE_NO_WINDOW;
  // A detached child gets no console, and its own process group keeps Ctrl+C meant for us away
  // from it. CREATE_NO_WINDOW has no effect beside DETACHED_PROCESS.
  if (detached) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  std::wstring exe = wide(*path), dir = wide(c.dir);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it needs a buffer of its own. The inherit
  // flag must be TRUE for the handle list to work.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                      flags, block.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo,
                      &pi))
    return failWith(sysFailure("fork/exec " + *path, GetLastError()));
  // Only the thread handle is dropped. While the process handle is open, Windows does not give the
  // pid to another process.
  CloseHandle(pi.hThread);
  sp.process = pi.hProcess;
  sp.pid = pi.dwProcessId;
  return sp;
}

}  // namespace

// Turns a program name into the file to run. Only ".exe" is added, and only to names without an
// extension: "tool" finds tool.exe but not tool.cmd.
result<std::string> lookPath(const std::string& name) {
  auto withExe = [](const std::string& p) -> std::optional<std::string> {
    if (hasExtension(p)) {
      if (regularFile(p)) return p;
      return std::nullopt;
    }
    if (regularFile(p + ".exe")) return p + ".exe";
    return std::nullopt;
  };
  // A name with a folder or drive in it is not searched for on PATH. If no such file exists it is
  // returned as given, and starting it then yields the system's own error.
  if (name.find_first_of("\\/:") != std::string::npos) {
    if (auto p = withExe(name)) return *p;
    return name;
  }
  std::string path = getEnv("PATH").value_or("");
  std::size_t from = 0;
  // The end position counts as a separator too: for "C:\a;C:\b", nine characters long, from goes
  // 0, 5, 10 and the loop stops.
  while (from <= path.size()) {
    std::size_t to = path.find(';', from);
    if (to == std::string::npos) to = path.size();
    std::string dir = path.substr(from, to - from);
    from = to + 1;
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    // An empty or relative entry would find programs in the current folder.
    if (!isAbsolutePath(dir)) continue;
    if (auto p = withExe(joinPath(dir, name))) return *p;
  }
  return failure("exec: \"" + name + "\": executable file not found in %PATH%");
}

// Puts our "bin" folder and our own folder before the old PATH, so lookPath() finds programs there
// first. Only this process and the children that take over its environment are affected. Each call
// puts the folders in front again.
void setSearchPath() {
  std::string self = programPath();
  if (self.empty()) return;
  std::string dir = narrow(fs::path(wide(self)).parent_path().wstring());
  SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
  std::string value = joinPath(dir, "bin") + ";" + dir;
  if (auto old = getEnv("PATH"); old && !old->empty()) value += ";" + *old;
  SetEnvironmentVariableW(L"PATH", wide(value).c_str());
}

result<child> start(const command& c) {
  // A context cancelled beforehand must not start a process at all.
  if (c.bound && c.ctx.cancelled()) return failure("context canceled");
  auto sp = spawn(c, false);
  if (!sp) return sp.error();
  auto s = std::make_shared<child::impl>();
  // From here on the impl owns these handles, and its destructor closes them and ends the child.
  s->process = sp->process;
  s->pid = sp->pid;
  s->in = sp->in;
  s->out = sp->out;
  s->waitDelay = c.waitDelay;
  s->keepOutput = c.keepOutput;
  for (auto [h, slot] : {std::pair{sp->capOut, &s->capOut}, std::pair{sp->capErr, &s->capErr}}) {
    if (!h) continue;
    *slot = std::make_shared<capture>();
    (*slot)->pipe = h;
    (*slot)->keep = c.keepOutput;
    // The thread gets its own shared pointer, so it can be detached and still finish after the
    // child object is gone.
    std::thread(capture::drain, *slot).detach();
  }
  if (c.bound) {
    s->ctx = c.ctx;
    s->bound = true;
    // A shared pointer in the callback would keep the impl alive for as long as the context holds
    // the callback, and the destructor that unregisters it would not run.
    std::weak_ptr<child::impl> weak = s;
    s->cancelId = c.ctx.onCancel([weak] {
      if (auto p = weak.lock()) p->killNow();
    });
  }
  return child(std::move(s));
}

status startDetached(const command& c) {
  command d = c;
  // The child may outlive this process, so it must not depend on pipes or streams of ours.
  d.in = d.out = d.err = stdio::null;
  d.bound = false;
  auto sp = spawn(d, true);
  if (!sp) return sp.error();
  // Closing the handle does not end the process; it only gives up our means to watch it.
  CloseHandle(sp->process);
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Files
//-----------------------------------------------------------------------------

void osFile::close() {
  // -1 marks a file that is not open, so closing twice does nothing. Closing the handle also
  // releases a lock taken by lockSession().
  if (h_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(h_));
    h_ = -1;
  }
}

// Every kind of sharing is allowed, so a second process can open the file too and learns in
// lockSession() that it is taken. OPEN_ALWAYS creates a missing file and leaves the content of an
// existing one alone.
result<osFile> openLockFile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysFailure("open " + path, GetLastError());
  return osFile(reinterpret_cast<std::intptr_t>(h));
}

status lockSession(const osFile& f) {
  // The zeroed structure means offset 0, where one byte is locked. The range may lie past the end,
  // so an empty file works. The lock lasts while f stays open.
  OVERLAPPED ov{};
  if (!LockFileEx(reinterpret_cast<HANDLE>(f.native()),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    const DWORD code = GetLastError();
    // Both codes mean that someone else holds the lock, which callers get as errLockHeld(); other
    // errors keep their system text.
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return errLockHeld();
    return failure(systemText(code));
  }
  return std::nullopt;
}

status hardLink(const std::string& target, const std::string& link) {
  // CreateHardLinkW takes the new name first, the reverse of this function's order.
  if (CreateHardLinkW(wide(link).c_str(), wide(target).c_str(), nullptr)) return std::nullopt;
  return sysFailure("link " + target + " " + link, GetLastError());
}

result<std::uint64_t> freeBytes(const std::string& folder) {
  ULARGE_INTEGER available;
  // The first figure is what the calling user may still use, which a quota can make smaller than
  // the free space of the volume.
  if (!GetDiskFreeSpaceExW(wide(folder).c_str(), &available, nullptr, nullptr))
    return sysFailure("GetDiskFreeSpaceEx " + folder, GetLastError());
  return static_cast<std::uint64_t>(available.QuadPart);
}

namespace {

folderEntry::kind kindOf(DWORD attributes) {
  // A junction or a symbolic link is a reparse point, never walked into.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return folderEntry::kind::other;
  // Must come after the reparse test, since a junction carries the directory attribute as well.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return folderEntry::kind::folder;
  if (attributes & (FILE_ATTRIBUTE_DEVICE)) return folderEntry::kind::other;
  return folderEntry::kind::file;
}

}  // namespace

result<std::vector<folderEntry>> listFolder(const std::string& folder) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(wide(joinPath(folder, "*")).c_str(), FindExInfoBasic, &data,
                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return sysFailure("open " + folder, GetLastError());
  std::vector<folderEntry> out;
  DWORD err = ERROR_NO_MORE_FILES;
  do {
    std::wstring name = data.cFileName;
    // Without this skip removeTree() would descend into the folder itself and its parent.
    if (name == L"." || name == L"..") continue;
    folderEntry e;
    e.name = narrow(name);
    e.type = kindOf(data.dwFileAttributes);
    e.ownerWrite = !(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &data) || (err = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return sysFailure("readdirent " + folder, err);
  // The file system promises no order; sorting by the bytes of the UTF-8 names makes the result
  // repeatable.
  std::sort(out.begin(), out.end(),
            [](const folderEntry& a, const folderEntry& b) { return a.name < b.name; });
  return out;
}

// Works depth first, as RemoveDirectoryW accepts only an empty folder. A failure inside does not
// stop the rest from being removed; the first one is returned. A path that does not exist counts
// as removed.
status removeTree(const std::string& path) {
  std::wstring w = wide(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return sysFailure("remove " + path, e);
  }
  status first;
  // Keeps the first failure, so a "not empty" error of a folder does not hide the error of the
  // file that stayed in it. An entry that vanished in the meantime is no failure.
  auto keep = [&](const std::string& op, DWORD e) {
    if (!first && e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
      first = sysFailure(op + " " + path, e);
  };
  // Windows refuses to delete a read-only file, so the attribute is cleared first. If that fails,
  // the removal below reports the error.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(w.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    auto entries = listFolder(path);
    if (!entries) return entries.error();
    for (const folderEntry& e : *entries)
      if (auto f = removeTree(joinPath(path, e.name)); f && !first) first = f;
  }
  // A junction or a directory link goes with RemoveDirectory, which removes
  // the link and leaves its target alone.
  if (directory ? !RemoveDirectoryW(w.c_str()) : !DeleteFileW(w.c_str()))
    keep("remove", GetLastError());
  return first;
}

// Sharing reading, writing and deletion lets this open a file that another program is writing,
// provided that program shares reading.
result<std::string> readShared(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysFailure("open " + path, GetLastError());
  std::string out;
  char buf[65536];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      // Saved before CloseHandle, which may overwrite the last error.
      DWORD e = GetLastError();
      CloseHandle(h);
      return sysFailure("read " + path, e);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Steam
//-----------------------------------------------------------------------------

namespace {
constexpr const wchar_t* steamKey = L"Software\\Valve\\Steam";
constexpr const wchar_t* signInKey = L"Software\\Valve\\Steam\\ActiveProcess";
constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Names the value under runKey. After a change of this text, setAutoStart(false) would no longer
// find an entry written under the old name.
constexpr const wchar_t* autoStartName = L"local.orvane.Orvane";
}  // namespace

namespace platform_detail {

std::optional<std::string> registrySteamPath(const std::string&) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, steamKey, L"SteamPath", RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  // Sizes are in bytes and include the terminator: five characters give size 12 and a buffer of
  // seven. The resize at the end cuts at the first zero, back to five.
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(v.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, steamKey, L"SteamPath", RRF_RT_REG_SZ, nullptr, v.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  v.resize(wcslen(v.c_str()));
  return narrow(v);
}

std::string defaultSteamFolder(const std::string&) {
  // A missing or relative value is ignored in favour of the fixed path, so the result does not
  // depend on the current folder.
  auto pf = getEnv("ProgramFiles(x86)");
  if (pf && isAbsolutePath(*pf)) return joinPath(*pf, "Steam");
  return joinPath("C:\\Program Files (x86)", "Steam");
}

}  // namespace platform_detail

// Any failure to read the value, a missing key included, counts as nobody being signed in.
bool activeSteamUser(const std::string&) {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, signInKey, L"ActiveUser", RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS)
    return false;
  return value != 0;
}

// Looks for name + ".exe" among the running processes, ignoring ASCII case. When the list cannot
// be read, "cs2" counts as running and any other name as not running.
bool windowsApp(const std::string& name) {
  bool game = name == "cs2";
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return game;
  std::string want = lower(name + ".exe");
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the structure states its size.
  e.dwSize = sizeof e;
  bool found = false;
  BOOL more = Process32FirstW(snap, &e);
  while (more) {
    if (lower(narrow(e.szExeFile)) == want) {
      found = true;
      break;
    }
    more = Process32NextW(snap, &e);
  }
  // Read before CloseHandle can change it. ERROR_NO_MORE_FILES is the normal end of the list,
  // meaning the program was really not there.
  DWORD err = found ? ERROR_SUCCESS : GetLastError();
  CloseHandle(snap);
  if (found) return true;
  return game && err != ERROR_NO_MORE_FILES;
}

// Tells whether pid owns the IPv4 loopback connection with local port from and remote port to.
// Both ends of such a connection have a row, and the port order picks one: 50000 to 8080 does not
// match the mirrored row.
bool tcpConnectionOf(long pid, std::uint16_t from, std::uint16_t to) {
  if (pid <= 0) return false;
  std::vector<char> table(16384);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(table.size());
    DWORD rc = GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      // The table can grow between two calls, so some room is added to the reported size and the
      // number of attempts is limited.
      table.resize(size + 4096);
      continue;
    }
    if (rc != NO_ERROR) return false;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    // The table holds addresses in network byte order. Ports are too, in the low 16 bits only, so
    // the casts drop the upper half, which may hold anything.
    const DWORD loopback = htonl(INADDR_LOOPBACK);
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = rows->table[i];
      if (r.dwLocalAddr == loopback && r.dwRemoteAddr == loopback &&
          ntohs(static_cast<u_short>(r.dwLocalPort)) == from &&
          ntohs(static_cast<u_short>(r.dwRemotePort)) == to)
        return static_cast<long>(r.dwOwningPid) == pid;
    }
    return false;
  }
  return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Desktop
//-----------------------------------------------------------------------------

status setAutoStart(bool on) {
  HKEY key;
  // Opens the key or creates it if missing; the right to set values also covers deleting them.
  // Registry calls return their error directly, not through GetLastError.
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) return failure(systemText(static_cast<DWORD>(rc)));
  struct keyGuard {
    HKEY k;
    ~keyGuard() { RegCloseKey(k); }
  } guard{key};
  if (!on) {
    rc = RegDeleteValueW(key, autoStartName);
    // A value that is not there is already off, so switching off twice succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      return failure(systemText(static_cast<DWORD>(rc)));
    return std::nullopt;
  }
  std::string exe = programPath();
  if (exe.empty()) return sysFailure("GetModuleFileName", GetLastError());
  // The value is a command line, so the path is quoted in case it holds blanks. The strict
  // conversion refuses a damaged path instead of registering a different one.
  auto value = wideStrict("\"" + exe + "\" watch");
  // The limit covers the whole value: quotes, blank and "watch" take 8 characters, which leaves
  // 251 for the path.
  if (!value || value->size() > 259) return failure("Слишком длинный путь для автозапуска Orvane");
  // The size is in bytes and must include the terminating zero.
  rc = RegSetValueExW(key, autoStartName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                      static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return failure(systemText(static_cast<DWORD>(rc)));
  return std::nullopt;
}

// The family must match a table entry exactly: "Arial Bold" gives arialbd.ttf in the Fonts folder.
// An unknown one gives just ".ttf" there and no error.
std::string fontPath(const std::string& family) {
  static const std::map<std::string, std::string> table{
      {"Georgia", "georgia"}, {"Arial Black", "ariblk"},      {"Arial Bold", "arialbd"},
      {"Impact", "impact"},   {"Courier New Bold", "courbd"},
  };
  std::string root;
  if (auto v = getEnv("SystemRoot"); v && isAbsolutePath(*v)) {
    root = *v;
  } else {
    // Without SystemRoot the system's own folder, never a relative path.
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH);
    // 0 means failure, and a value of MAX_PATH or more means that the buffer was too small; both
    // use the fixed folder.
    root = n > 0 && n < MAX_PATH ? narrow(std::wstring(buf, n)) : "C:\\Windows";
  }
  auto it = table.find(family);
  return joinPath(root, "Fonts/" + (it == table.end() ? std::string() : it->second) + ".ttf");
}

// Blocks the calling thread until the user closes the box.
void desktopError(const failure& f) {
  MessageBoxW(nullptr, wide(desktopErrorText(f)).c_str(), L"Orvane", MB_OK | MB_ICONERROR);
}

status openURL(const std::string& address) {
  // Checked first because ShellExecuteW starts programs and opens files as readily as web
  // addresses.
  if (!allowedURL(address)) return failure("Недопустимый адрес");
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // The returned value is not a real handle; only a number above 32 means success.
  if (r <= 32) return failure(systemText(GetLastError()));
  return std::nullopt;
}

}  // namespace orvane
