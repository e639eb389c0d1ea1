// The operating-system layer on Linux.
//
// [SECTION] Paths      environment, path rules, folders of the user
// [SECTION] Processes  posix_spawn children, capture thread, PATH lookup
// [SECTION] Files      lock files (open-file-description locks), links, statvfs,
//                      walks and removal relative to open folders (no links followed)
// [SECTION] Steam      registry.vdf, the /proc process list and sockets, default
//                      folders
// [SECTION] Desktop    XDG autostart file, font table, stderr box, xdg-open
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

// Carries out the platform requests with direct Linux calls and reports most errors as returned
// values holding the system's text. For a child process, start() lets spawn() resolve the program,
// connect the streams and store our pipe ends in a shared child::impl. A thread then drains
// captured streams while read(), write(), wait() and kill() work on the same state; captured text
// is settled once wait() has joined that thread. Folder listing and removal work relative to open
// folder descriptors. The Steam and process lookups read registry.vdf and /proc afresh at each
// call, so their answers are snapshots.
extern char** environ;

namespace orvane {

using namespace platform_detail;
namespace fs = std::filesystem;

namespace {

// The error number is a parameter because posix_spawn returns its error instead of setting errno,
// and because cleanup calls may overwrite errno before the message is built.
failure sysFailure(const std::string& what, int err) {
  return failure(what + ": " + std::strerror(err));
}

// Folds ASCII letters only, independent of the locale, so the bytes of UTF-8 sequences pass
// through unchanged.
std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Paths
//-----------------------------------------------------------------------------

namespace platform_detail {

// The value is copied because the pointer from getenv may become invalid when the environment
// changes, as setSearchPath() does. A variable set to nothing gives an empty string, not nullopt;
// callers that treat both alike test for it.
std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool isAbsolutePath(const std::string& p) { return !p.empty() && p[0] == '/'; }

// Works on the text alone and never asks the file system, so ".." drops the preceding name even
// where that name is a symbolic link. "/a/b/../c/" first becomes "/a/c/" and then "/a/c"; the size
// test in the loop keeps the root "/" whole.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  std::string s = fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// stat follows links, so a link to a regular file counts as one; a broken link does not.
bool regularFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readWhole(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to the end instead of asking for the size first, which also suits /proc files, whose
  // reported size is 0.
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace platform_detail

std::vector<std::string> programArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// Linux streams have no text mode that would change line ends, so there is nothing to switch.
void rawStandardStreams() {}

// Reads the kernel's link to the running executable rather than argv[0], which the caller of the
// program may choose freely. Without a readable /proc the result is empty.
std::string programPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

result<std::string> homeFolder() {
  auto home = getEnv("HOME");
  if (!home || home->empty()) return failure("$HOME is not defined");
  return *home;
}

namespace {
// An empty variable counts as unset and leads to the fallback below $HOME. A relative one is
// refused rather than replaced: XDG_CONFIG_HOME=conf fails, while an unset one with HOME=/home/u
// gives /home/u/.config.
result<std::string> xdgFolder(const char* variable, const char* fallback) {
  if (auto v = getEnv(variable); v && !v->empty()) {
    if (!isAbsolutePath(*v)) return failure(std::string("path in $") + variable + " is relative");
    return *v;
  }
  auto home = getEnv("HOME");
  if (!home || home->empty())
    return failure(std::string("neither $") + variable + " nor $HOME are defined");
  return joinPath(*home, fallback);
}
}  // namespace

result<std::string> configFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
result<std::string> cacheFolder() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

//-----------------------------------------------------------------------------
// [SECTION] Processes
//-----------------------------------------------------------------------------

struct child::impl {
  pid_t pid = -1;
  // Once a child is reaped the kernel may give its pid to another process, so the reaping and the
  // signal must not overlap.
  std::mutex mu;  // guards `reaped` against kill()
  // Set in wait() under `mu`, right after waitpid; from then on `pid` must not be signalled, and
  // `rawStatus` holds the child's status.
  bool reaped = false;
  int rawStatus = 0;
  bool waited = false;
  // Kept so that a repeated wait() returns the first answer instead of waiting for a pid that is
  // gone.
  status outcome;

  int inFd = -1;   // our end of the child's standard input
  int outFd = -1;  // our end of the child's standard output (stdio::pipe)

  // Capture: one thread drains both pipes until their end or a wake-up.
  int capOut = -1, capErr = -1;
  // A pipe used purely as a signal: one byte written to wakeWrite makes the poll in drain() return
  // while the captured pipes are still open.
  int wakeRead = -1, wakeWrite = -1;
  // Written by the reader thread without a lock, so other threads must not look at them before
  // that thread has been joined.
  std::string outBuf, errBuf;
  std::thread reader;
  std::mutex capMu;
  std::condition_variable capCv;
  // Guarded by capMu once a reader exists. start() clears it before creating the thread, and
  // drain() sets it as its last act.
  bool capDone = true;

  context ctx;
  std::uint64_t cancelId = 0;
  bool bound = false;
  std::chrono::milliseconds waitDelay{0};
  std::size_t keepOutput = 0;
  // child::read() with a wait delay: when the child was first seen ended,
  // and whether the pipe was given up on after the delay.
  std::optional<std::chrono::steady_clock::time_point> endedAt;
  bool readCut = false;

  // Whether the child has ended, without reaping it.
  bool ended() {
    std::lock_guard lock(mu);
    if (reaped) return true;
    // Must be zeroed: with WNOHANG, waitid also succeeds while the child still runs, and si_pid
    // staying 0 is what tells the two cases apart.
    siginfo_t info{};
    // WNOWAIT leaves the child as a zombie, so wait() can still collect its status and the pid
    // stays reserved. An interrupted call counts as "not ended", and the next slice of read() asks
    // again; another error, such as no such child, counts as ended so that read() does not poll
    // for ever.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return errno != EINTR;
    return info.si_pid != 0;
  }

  // May be called from a cancellation callback on another thread while wait() is blocked. It only
  // sends the signal; wait() or the destructor still has to reap the child.
  void killNow() {
    std::lock_guard lock(mu);
    if (!reaped && pid > 0) ::kill(pid, SIGKILL);
  }

  // Body of the reader thread. One poll covers both pipes, so a child that fills standard error
  // while standard output is idle cannot block, as it could if the pipes were read one after the
  // other. The thread owns capOut and capErr and closes them itself.
  void drain() {
    char buf[65536];
    int fds[2] = {capOut, capErr};
    std::string* bufs[2] = {&outBuf, &errBuf};
    for (;;) {
      pollfd p[3];
      // `map` leads from a poll slot back to the stream index, since a closed stream leaves no
      // slot. With standard output finished, slot 0 is standard error (map[0] = 1) and slot 1 is
      // the wake pipe.
      int n = 0, map[3];
      for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) {
          p[n] = {fds[i], POLLIN, 0};
          map[n++] = i;
        }
      if (n == 0) break;
      p[n] = {wakeRead, POLLIN, 0};
      map[n] = -1;
      int r = ::poll(p, static_cast<nfds_t>(n + 1), -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Checked before the streams, so bytes that are still in the pipes at the wake-up are
      // dropped. Without this a grandchild that keeps writing could hold the thread here.
      if (p[n].revents) break;  // woken: the wait delay ran out
      for (int k = 0; k < n; ++k) {
        // Tests for any event, not just POLLIN: a closed write end may be reported as POLLHUP
        // alone, and the read that follows then returns 0 and retires the stream.
        if (!p[k].revents) continue;
        int i = map[k];
        ssize_t got = ::read(fds[i], buf, sizeof buf);
        if (got > 0) {
          bufs[i]->append(buf, static_cast<std::size_t>(got));
          // With slack the buffer may reach twice keepOutput before it is cut: for 1000 bytes it
          // is trimmed once it passes 2000, not after each read. The exact cut follows after the
          // loop.
          keepTail(*bufs[i], keepOutput, true);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    capOut = capErr = -1;
    keepTail(outBuf, keepOutput, false);
    keepTail(errBuf, keepOutput, false);
    // Both buffers are final before the flag is set, so whoever sees capDone under this lock also
    // sees the finished text.
    std::lock_guard lock(capMu);
    capDone = true;
    capCv.notify_all();
  }

  // Ends the reader whether or not the pipes have reached their end, and returns once it is
  // joined. A reader that is already done needs no wake-up byte. A second call does nothing,
  // because the thread is no longer joinable.
  void stopReader() {
    if (!reader.joinable()) return;
    {
      std::unique_lock lock(capMu);
      if (!capDone) {
        char one = 1;
        (void)!::write(wakeWrite, &one, 1);
      }
    }
    reader.join();
  }

  void closeFds() {
    for (int* fd : {&inFd, &outFd, &wakeRead, &wakeWrite})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  }

  // The order matters: the cancellation callback is dropped first, then a child nobody waited for
  // is killed and reaped, then the reader is joined. The reader uses this object through a raw
  // pointer, so it must be gone before the members are, and the wake pipe may be closed only after
  // that.
  ~impl() {
    if (bound) ctx.forget(cancelId);
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }
    stopReader();
    closeFds();
  }
};

long child::pid() const { return p_ ? p_->pid : -1; }

// Blocks while the pipe is full. A pipe may accept part of the data, so the loop continues with
// the rest: of 100000 bytes a first call may take 65536 and the next the remaining 34464. If the
// child has closed its end the write fails with EPIPE, since spawn() has SIGPIPE ignored.
status child::write(std::string_view bytes) {
  if (!p_ || p_->inFd < 0) return failure("write: standard input is not a pipe");
  while (!bytes.empty()) {
    ssize_t n = ::write(p_->inFd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysFailure("write |1", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

void child::closeInput() {
  if (p_ && p_->inFd >= 0) {
    ::close(p_->inFd);
    // Marks the end as closed, so a later write() fails cleanly and closeFds() does not close a
    // number that may belong to another file by then.
    p_->inFd = -1;
  }
}

result<std::size_t> child::read(char* buf, std::size_t n) {
  if (!p_ || p_->outFd < 0) return failure("read: standard output is not a pipe");
  impl& s = *p_;
  // After the delay has cut the stream, the end is final, even if a grandchild writes more.
  if (s.readCut) return std::size_t{0};
  // With a wait delay the pipe is polled in short slices, so that the end of
  // the child is noticed while a grandchild still holds the pipe.
  while (s.waitDelay.count() > 0) {
    pollfd p{s.outFd, POLLIN, 0};
    // Waits at most 50 ms per slice. Readable data or a hang-up leaves the loop at once, so the
    // delay is looked at only in slices without data, and output that keeps coming is still
    // delivered after the child's end.
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return sysFailure("poll |0", errno);
    if (r > 0) break;
    auto now = std::chrono::steady_clock::now();
    // The delay counts from the moment the end is noticed here. With a delay of 200 ms and an end
    // noticed at 1000 ms, the first empty slice at or after 1200 ms gives up, provided the caller
    // keeps reading.
    if (!s.endedAt && s.ended()) s.endedAt = now;
    if (s.endedAt && now - *s.endedAt >= s.waitDelay) {
      s.readCut = true;
      return std::size_t{0};
    }
  }
  // Without a wait delay this blocks until data arrives or every holder of the write end has
  // closed it, grandchildren included.
  for (;;) {
    ssize_t got = ::read(p_->outFd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return sysFailure("read |0", errno);
  }
}

// Waits for the child first and for its captured output second, then turns the raw status into the
// outcome. A caller that pipes standard output should read it to the end beforehand, since a child
// blocked on a full pipe does not end.
status child::wait() {
  if (!p_) return failure("exec: not started");
  impl& s = *p_;
  if (s.waited) return s.outcome;
  s.waited = true;
  siginfo_t info;
  int r;
  // Waits without reaping and without holding `mu`, so that kill() can still reach the child
  // during what may be a long wait.
  while ((r = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {}
  if (r < 0) {
    s.outcome = sysFailure("wait", errno);
    return s.outcome;
  }
  {
    std::lock_guard lock(s.mu);
    // The child has already ended, so this returns at once and the lock is held only briefly.
    // Reaping and setting the flag under one lock means killNow() never sees a freed pid as live.
    while (::waitpid(s.pid, &s.rawStatus, 0) < 0 && errno == EINTR) {}
    s.reaped = true;
  }
  // The callback has no more work once the child is reaped. Clearing `bound` keeps the destructor
  // from forgetting the same id a second time.
  if (s.bound) {
    s.ctx.forget(s.cancelId);
    s.bound = false;
  }
  bool cut = false;
  if (s.reader.joinable()) {
    std::unique_lock lock(s.capMu);
    // The child's own end does not close the pipes if a grandchild inherited them. wait_for
    // returns the predicate's value, so `cut` is true only if the reader had not finished when the
    // delay ran out.
    if (s.waitDelay.count() > 0)
      cut = !s.capCv.wait_for(lock, s.waitDelay, [&] { return s.capDone; });
    else
      s.capCv.wait(lock, [&] { return s.capDone; });
  }
  // Wakes the reader after a cut and joins it in either case, which makes output() and errors()
  // stable from here on.
  s.stopReader();
  s.closeFds();
  // A failing status or a signal takes precedence over cut output; errWaitDelay() is reported just
  // for a child that ended with status 0. In that case neither of the first two conditions holds
  // and the last one decides.
  if (WIFEXITED(s.rawStatus) && WEXITSTATUS(s.rawStatus) != 0)
    s.outcome = failure("exit status " + std::to_string(WEXITSTATUS(s.rawStatus)));
  else if (WIFSIGNALED(s.rawStatus))
    s.outcome = failure(WTERMSIG(s.rawStatus) == SIGKILL
                            ? std::string("signal: killed")
                            : "signal: " + std::to_string(WTERMSIG(s.rawStatus)));
  else if (cut || s.readCut)
    s.outcome = errWaitDelay();
  return s.outcome;
}

int child::exitCode() const {
  // Before the reaping rawStatus is still 0, which would read as a successful exit.
  if (!p_ || !p_->reaped) return -1;
  return WIFEXITED(p_->rawStatus) ? WEXITSTATUS(p_->rawStatus) : -1;
}

void child::kill() {
  if (p_) p_->killNow();
}

// Returns a reference into the shared state, taken without a lock: read it after wait(), and do
// not keep it beyond the last copy of this child.
const std::string& child::output() const {
  static const std::string none;
  return p_ ? p_->outBuf : none;
}
const std::string& child::errors() const {
  static const std::string none;
  return p_ ? p_->errBuf : none;
}

result<std::string> lookPath(const std::string& name) {
  // A name with a slash is passed on unchecked; if it does not exist, the failure comes from
  // posix_spawn.
  if (name.find('/') != std::string::npos) return name;
  std::string path = getEnv("PATH").value_or("");
  std::size_t from = 0;
  // `<=` lets the last piece be handled even when it is empty. "/a::/b" yields "/a", "" and "/b",
  // and an empty PATH yields a single "" that is skipped below.
  while (from <= path.size()) {
    std::size_t to = path.find(':', from);
    if (to == std::string::npos) to = path.size();
    std::string dir = path.substr(from, to - from);
    from = to + 1;
    // An empty or relative entry would find programs in the current folder.
    if (!isAbsolutePath(dir)) continue;
    std::string candidate = joinPath(dir, name);
    if (regularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return failure("exec: \"" + name + "\": executable file not found in $PATH");
}

// Changes the environment of the whole process, which is unsynchronised with getenv in other
// threads, so it belongs before any thread starts. For a program in /opt/x the result is
// "/opt/x/bin:/opt/x:" followed by the old value. An empty old value adds no trailing colon,
// because an empty entry stands for the current folder.
void setSearchPath() {
  std::string self = programPath();
  if (self.empty()) return;
  std::string dir = fs::path(self).parent_path().string();
  std::string value = joinPath(dir, "bin") + ":" + dir;
  if (auto old = getEnv("PATH"); old && !old->empty()) value += ":" + *old;
  ::setenv("PATH", value.c_str(), 1);
}

namespace {

// Applies to the whole process. Without it, writing to a child that has died would end this
// program instead of returning EPIPE.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// RAII of the spawn attribute objects.
struct spawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  spawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

// Owns both ends until takeR() or takeW() hands one over; whatever is left is closed on return
// from spawn(). That includes our copy of the child's end: were the write end kept open here, a
// read would never reach the end of the stream.
struct pipeFds {
  int r = -1, w = -1;
  ~pipeFds() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  bool open() {
    int fds[2];
    // O_CLOEXEC from the start keeps the ends out of children that other threads start at the same
    // moment. The dup2 actions give the child copies without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  int takeR() { return std::exchange(r, -1); }
  int takeW() { return std::exchange(w, -1); }
};

// Spawns c; fills the parent's pipe ends of `s` (when given).
result<pid_t> spawn(const command& c, child::impl* s, bool detached) {
  auto path = lookPath(c.program);
  if (!path) return path.error();
  ignoreSigpipe();

  spawnSetup setup;
  pipeFds in, out, err;
  auto& fa = setup.fa;
  switch (c.in) {
    case stdio::pipe:
      if (!in.open()) return sysFailure("pipe", errno);
      posix_spawn_file_actions_adddup2(&fa, in.r, 0);
      break;
    case stdio::inherit: break;
    // Values that make no sense for this stream, such as capture for standard input, also end up
    // on the null device.
    default: posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  switch (c.out) {
    case stdio::pipe:
    case stdio::capture:
      if (!out.open()) return sysFailure("pipe", errno);
      posix_spawn_file_actions_adddup2(&fa, out.w, 1);
      break;
    case stdio::inherit: break;
    default: posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  switch (c.err) {
    // File actions run in the order they were added, so descriptor 1 already has its final target
    // here and standard error follows it, be it a pipe, the null device or our own stream.
    case stdio::merge: posix_spawn_file_actions_adddup2(&fa, 1, 2); break;
    case stdio::pipe:
    case stdio::capture:
      if (!err.open()) return sysFailure("pipe", errno);
      posix_spawn_file_actions_adddup2(&fa, err.w, 2);
      break;
    case stdio::inherit: break;
    default: posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // The program is executed after this action, so a relative program path containing a slash is
  // resolved from c.dir, not from our folder.
  if (!c.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, c.dir.c_str());
  // Comes last because the dup2 actions above still need the pipe ends. It also closes descriptors
  // that were opened without O_CLOEXEC, for instance by a library.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A child inherits the calling thread's signal mask and the ignored signals. Both are reset,
  // otherwise it would start with SIGPIPE ignored because of ignoreSigpipe().
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A session of its own detaches the child from our terminal, so a hang-up or Ctrl+C there does
  // not reach it.
  if (detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> inherited;
  for (char** e = environ; e && *e; ++e) inherited.emplace_back(*e);
  std::vector<std::string> env = childEnvironment(inherited, c, false);
  std::vector<char*> envp;
  // The pointers refer into the strings of `env`, as those of argv do into `args`; neither vector
  // may change until posix_spawn has returned.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child sees the name as the caller wrote it in argv[0], while the file that runs is the
  // resolved path.
  std::vector<std::string> args{c.program};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, path->c_str(), &fa, &setup.attr, argv.data(), envp.data());
  if (rc != 0) {
    std::string what = "fork/exec " + *path;
    // posix_spawn gives one error number for all its steps, so ENOENT may mean the program or the
    // working folder. Looking at the folder decides which of them the message names.
    if (!c.dir.empty() && rc == ENOENT && !fs::is_directory(c.dir)) what = "chdir " + c.dir;
    return sysFailure(what, rc);
  }
  // A detached start has no state to fill; its streams are all on the null device, so no pipe
  // exists either.
  if (s) {
    s->inFd = c.in == stdio::pipe ? in.takeW() : -1;
    if (c.out == stdio::pipe) s->outFd = out.takeR();
    if (c.out == stdio::capture) s->capOut = out.takeR();
    if (c.err == stdio::capture) s->capErr = err.takeR();
    if (c.err == stdio::pipe) {
      // Standard error on a pipe of its own is read with the captured
      // output; a caller that wants both on one pipe uses stdio::merge.
      s->capErr = err.takeR();
    }
  }
  return pid;
}

}  // namespace

result<child> start(const command& c) {
  // Checked before spawning so that a context already cancelled does not briefly run the program.
  if (c.bound && c.ctx.cancelled()) return failure("context canceled");
  auto s = std::make_shared<child::impl>();
  auto pid = spawn(c, s.get(), false);
  if (!pid) return pid.error();
  // Stored before anything else can fail: from here on, dropping `s` on an early return kills and
  // reaps the child.
  s->pid = *pid;
  s->waitDelay = c.waitDelay;
  s->keepOutput = c.keepOutput;
  if (s->capOut >= 0 || s->capErr >= 0) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      s->killNow();
      return sysFailure("pipe", errno);
    }
    s->wakeRead = wake[0];
    s->wakeWrite = wake[1];
    s->capDone = false;
    // A raw pointer is enough, because the destructor of impl joins the thread. A shared pointer
    // would let the thread keep the child alive, so dropping it would no longer kill it.
    s->reader = std::thread([raw = s.get()] { raw->drain(); });
  }
  if (c.bound) {
    s->ctx = c.ctx;
    s->bound = true;
    // The callback holds a weak pointer so that the context does not keep a dropped child alive.
    // When the child is already gone, lock() gives null and nothing is signalled.
    std::weak_ptr<child::impl> weak = s;
    s->cancelId = c.ctx.onCancel([weak] {
      if (auto p = weak.lock()) p->killNow();
    });
  }
  return child(std::move(s));
}

status startDetached(const command& c) {
  command d = c;
  d.in = d.out = d.err = stdio::null;
  d.bound = false;
  auto pid = spawn(d, nullptr, true);
  if (!pid) return pid.error();
  // The child is ours until it ends; a thread of its own reaps it.
  std::thread([p = *pid] {
    int st;
    while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {}
  }).detach();
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Files
//-----------------------------------------------------------------------------

void osFile::close() {
  if (h_ != -1) {
    ::close(static_cast<int>(h_));
    h_ = -1;
  }
}

result<osFile> openLockFile(const std::string& path) {
  // Read and write access is needed because an exclusive fcntl lock demands a writable descriptor.
  // O_CLOEXEC matters for the lock too: a child holding a copy would share the open file and keep
  // the lock after we closed ours.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fileFailure("open", path, errno);
  return osFile(fd);
}

status lockSession(const osFile& f) {
  // Zeroed because open-file-description locks require l_pid to be 0. The one-byte range may lie
  // beyond the end of the file, so an empty lock file works.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(static_cast<int>(f.native()), F_OFD_SETLK, &fl) != 0) {
    // The system may report a conflicting lock with either of these two codes.
    if (errno == EAGAIN || errno == EACCES) return errLockHeld();
    return failure(std::strerror(errno));
  }
  return std::nullopt;
}

status hardLink(const std::string& target, const std::string& link) {
  if (::link(target.c_str(), link.c_str()) == 0) return std::nullopt;
  return sysFailure("link " + target + " " + link, errno);
}

result<std::uint64_t> freeBytes(const std::string& folder) {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return sysFailure("statfs " + folder, errno);
  // f_bavail leaves out the blocks reserved for the superuser, and it is counted in units of
  // f_frsize; f_bsize is the fallback when that is 0. For example, 1000 blocks of 4096 bytes give
  // 4096000.
  const std::uint64_t blocks = st.f_bavail, size = st.f_frsize ? st.f_frsize : st.f_bsize;
  // Caps the result when the product would not fit in 64 bits, instead of letting it wrap to a
  // small number.
  if (size != 0 && blocks > UINT64_MAX / size) return UINT64_MAX;
  return blocks * size;
}

namespace {

folderEntry::kind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return folderEntry::kind::file;
  if (S_ISDIR(mode)) return folderEntry::kind::folder;
  return folderEntry::kind::other;
}

// The entries of the open folder `fd` (which stays open), sorted.
result<std::vector<folderEntry>> entriesOf(int fd, const std::string& path) {
  // closedir also closes the descriptor it was given, so the stream gets a duplicate and the
  // caller's `fd` stays usable. The duplicate shares the read position with `fd`, which is why the
  // stream is rewound before reading.
  int own = ::dup(fd);
  if (own < 0) return sysFailure("open " + path, errno);
  ::fcntl(own, F_SETFD, FD_CLOEXEC);
  DIR* d = ::fdopendir(own);
  if (!d) {
    int err = errno;
    ::close(own);
    return sysFailure("open " + path, err);
  }
  ::rewinddir(d);
  std::vector<folderEntry> out;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; errno tells them apart only if it was
    // cleared, since fstatat in the loop may set it.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    folderEntry entry;
    entry.name = e->d_name;
    struct stat st;
    // Looks the name up relative to the open folder, so renaming a parent meanwhile does no harm,
    // and describes a link itself rather than its target. If it fails for another reason than a
    // vanished entry, the entry stays listed as `other` and not writable.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.type = kindOf(st.st_mode);
      entry.ownerWrite = (st.st_mode & S_IWUSR) != 0;
    } else if (errno == ENOENT) {
      continue;  // gone meanwhile
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  if (err != 0) return sysFailure("readdirent " + path, err);
  std::sort(out.begin(), out.end(),
            [](const folderEntry& a, const folderEntry& b) { return a.name < b.name; });
  return out;
}

// Removes everything in the open folder `fd`; the first failure is kept.
void removeContents(int fd, const std::string& path, status& first) {
  // Lists the folder completely before removing anything, so removals do not disturb a running
  // readdir. A failure further down does not stop the walk; `first` keeps the earliest cause. Each
  // level of nesting holds one open descriptor.
  auto entries = entriesOf(fd, path);
  if (!entries) {
    if (!first) first = entries.error();
    return;
  }
  for (const folderEntry& e : *entries) {
    const std::string sub = joinPath(path, e.name);
    if (e.type == folderEntry::kind::folder) {
      // O_NOFOLLOW covers the time since the listing: if the folder was replaced by a link
      // meanwhile, the open fails and the link's target is left alone.
      int child = ::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno != ENOENT && !first) first = sysFailure("open " + sub, errno);
        continue;
      }
      removeContents(child, sub, first);
      ::close(child);
      // The removal stands first in the condition so that it runs even after an earlier failure;
      // with `!first` in front, one failure would end all further removals. A folder that is not
      // empty fails here too, but the cause from inside it is already kept.
      if (::unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first)
        first = sysFailure("remove " + sub, errno);
    } else if (::unlinkat(fd, e.name.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = sysFailure("remove " + sub, errno);
    }
  }
}

}  // namespace

result<std::vector<folderEntry>> listFolder(const std::string& folder) {
  // No O_NOFOLLOW here: `folder` itself may be a link to a folder. Just its entries are described
  // without following.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysFailure("open " + folder, errno);
  auto r = entriesOf(fd, folder);
  ::close(fd);
  return r;
}

status removeTree(const std::string& path) {
  struct stat st;
  // lstat looks at the path itself, so a link to a folder takes the unlink branch below and its
  // target stays untouched.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return sysFailure("lstat " + path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysFailure("remove " + path, errno);
    return std::nullopt;
  }
  // Refuses a link that took the folder's place after the lstat.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sysFailure("open " + path, errno);
  status first;
  removeContents(fd, path, first);
  ::close(fd);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !first)
    first = sysFailure("remove " + path, errno);
  return first;
}

result<std::string> readShared(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysFailure("open " + path, errno);
  std::string out;
  char buf[65536];
  // Reads until a read returns 0 without relying on a size, so bytes appended meanwhile are
  // included. The result need not match any single moment of the file. An interrupted read matches
  // no branch and is repeated.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return sysFailure("read " + path, err);
    }
  }
  ::close(fd);
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Steam
//-----------------------------------------------------------------------------

namespace {

// Steam's KeyValues text: quoted keys, each followed by a quoted value or a
// block in braces. Keys compare without case; the first of a name wins.
struct vdfNode {
  std::string value;
  std::map<std::string, vdfNode> children;
};

class vdfParser {
 public:
  explicit vdfParser(const std::string& t) : t_(t) {}
  // Reads pairs until a closing brace, the end of the text or an unexpected token. Keys are stored
  // in lower case, so lookups must fold theirs too, as vdfValue() does.
  void block(vdfNode& into, int depth) {
    std::string key;
    while (next(key) == word) {
      std::string value;
      int kind = next(value);
      if (kind == word) {
        into.children.try_emplace(lower(key)).first->second.value = value;
      } else if (kind == open && depth < 64) {
        auto [it, fresh] = into.children.try_emplace(lower(key));
        vdfNode scratch;
        // A repeated block still has to be read to move past it; its content goes into `scratch`
        // and is dropped, so the first block of a name stays as it was.
        block(fresh ? it->second : scratch, depth + 1);
      } else {
        return;
      }
    }
  }

 private:
  enum { end, word, open, close };
  // Returns the kind of the next token and advances i_ past it; `out` is set for words alone.
  // Comments starting with "//" are recognised between tokens, not inside a word.
  int next(std::string& out) {
    for (;;) {
      while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
      if (t_.compare(i_, 2, "//") != 0) break;
      while (i_ < t_.size() && t_[i_] != '\n') ++i_;
    }
    if (i_ >= t_.size()) return end;
    char ch = t_[i_++];
    if (ch == '{') return open;
    if (ch == '}') return close;
    out.clear();
    if (ch != '"') {
      out += ch;
      while (i_ < t_.size() && !std::isspace(static_cast<unsigned char>(t_[i_])) && t_[i_] != '{' &&
             t_[i_] != '}' && t_[i_] != '"')
        out += t_[i_++];
      return word;
    }
    while (i_ < t_.size() && t_[i_] != '"') {
      // A backslash is dropped and the character after it taken as it is, so \" does not end the
      // string and two backslashes give one. There are no special codes: \n gives the letter n.
      if (t_[i_] == '\\' && i_ + 1 < t_.size()) ++i_;
      out += t_[i_++];
    }
    ++i_;
    return word;
  }
  // A reference, so the text must outlive the parser.
  const std::string& t_;
  std::size_t i_ = 0;
};

// Walks down one key at a time. A missing key gives nullopt, whereas a key that names a block
// gives an empty string, because a block has no value of its own.
std::optional<std::string> vdfValue(const std::string& text, const std::vector<std::string>& keys) {
  vdfNode root;
  vdfParser(text).block(root, 0);
  const vdfNode* n = &root;
  for (const auto& k : keys) {
    auto it = n->children.find(lower(k));
    if (it == n->children.end()) return std::nullopt;
    n = &it->second;
  }
  return n->value;
}

std::optional<std::string> steamRegistry(const std::string& home, const std::string& name,
                                         const char* sub = nullptr) {
  if (home.empty()) return std::nullopt;
  auto text = readWhole(joinPath(home, ".steam/registry.vdf"));
  if (!text) return std::nullopt;
  std::vector<std::string> keys{"Registry", "HKCU", "Software", "Valve", "Steam"};
  // `sub` goes between the fixed path and the name: "ActiveUser" with sub "ActiveProcess" is
  // looked up as Registry/HKCU/Software/Valve/Steam/ActiveProcess/ActiveUser.
  if (sub) keys.push_back(sub);
  keys.push_back(name);
  return vdfValue(*text, keys);
}

bool isDirectory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseName(const std::string& p) {
  // Both separators count, because a program run through Wine may show a Windows path:
  // Z:\games\cs2.exe gives cs2.exe.
  std::size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

}  // namespace

namespace platform_detail {

std::optional<std::string> registrySteamPath(const std::string& home) {
  return steamRegistry(home, "SteamPath");
}

std::string defaultSteamFolder(const std::string& home) {
  std::string shared = joinPath(home, ".local/share/Steam");
  std::string dot = joinPath(home, ".steam/steam");
  // The second folder is used only if it exists and the first does not. With neither present the
  // first is returned, so the result need not exist.
  if (!isDirectory(shared) && isDirectory(dot)) return dot;
  return shared;
}

}  // namespace platform_detail

bool activeSteamUser(const std::string& home) {
  auto v = steamRegistry(home, "ActiveUser", "ActiveProcess");
  if (!v || v->empty()) return false;
  unsigned long long n = 0;
  for (char ch : *v) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + static_cast<unsigned>(ch - '0');
    // Testing after each digit keeps n far from overflowing, however long the text is. 4294967295
    // passes, and 4294967296 is refused at its last digit.
    if (n > 0xffffffffull) return false;
  }
  // A value of 0 means that no user is active.
  return n != 0;
}

bool windowsApp(const std::string& name) {
  bool game = name == "cs2";
  DIR* d = ::opendir("/proc");
  // Without a process list nothing can be ruled out, so "cs2" counts as running and other names do
  // not.
  if (!d) return game;
  std::string want = lower(name), wantExe = want + ".exe";
  auto matches = [&](const std::string& path) {
    std::string b = lower(baseName(path));
    return b == wantExe || b == want;
  };
  bool found = false;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    bool digits = *n != 0;
    // Only the folders of /proc with purely numeric names belong to processes.
    for (const char* q = n; *q; ++q) digits = digits && *q >= '0' && *q <= '9';
    if (digits) {
      std::string dir = std::string("/proc/") + n;
      char buf[4096];
      ssize_t len = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
      if (len > 0) {
        std::string exe(buf, static_cast<std::size_t>(len));
        // The kernel appends this text to the link when the program's file was removed or replaced
        // while running, as an update may do. Without cutting it off, such a process would not
        // match.
        if (exe.size() > 10 && exe.compare(exe.size() - 10, 10, " (deleted)") == 0)
          exe.resize(exe.size() - 10);
        found = matches(exe);
      }
      if (!found) {
        // Programs run through a loader (Wine) show their own name as the
        // first argument.
        if (auto cmd = readWhole(dir + "/cmdline"); cmd && !cmd->empty())
          found = matches(std::string(cmd->c_str()));
      }
      if (found) break;
    }
    // The calls above may have left an error behind, for example for a process that ended
    // meanwhile; readdir's own result must start from 0.
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (found) return true;
  // A listing that broke off early is in doubt like a missing one; a complete listing without a
  // match is a plain no.
  return game && err != 0;
}

namespace {

// The inode of the loopback socket from port `from` to port `to` in one of
// the kernel's TCP tables (/proc/net/tcp, /proc/net/tcp6), or 0.
unsigned long loopbackSocket(const char* table, std::uint16_t from, std::uint16_t to) {
  auto text = readWhole(table);
  if (!text) return 0;
  // Addresses as the kernel prints them: IPv4 127.0.0.1, and the same
  // address mapped into IPv6.
  static const char* const loopback[] = {"0100007F", "0000000000000000FFFF00000100007F"};
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    auto parse = [](const std::string& endpoint, std::string& address, unsigned& port) {
      std::size_t colon = endpoint.find(':');
      if (colon == std::string::npos) return false;
      address = endpoint.substr(0, colon);
      // The ports are hexadecimal: "0100007F:6978" has port 27000.
      port = static_cast<unsigned>(std::strtoul(endpoint.c_str() + colon + 1, nullptr, 16));
      return true;
    };
    std::string la, ra;
    unsigned lp = 0, rp = 0;
    if (!parse(local, la, lp) || !parse(remote, ra, rp) || lp != from || rp != to) continue;
    bool isLoopback = false;
    for (const char* l : loopback) isLoopback = isLoopback || (la == l && ra == l);
    // Inode 0 marks a connection no process holds any more, such as one in TIME_WAIT, so the
    // search goes on.
    if (isLoopback && inode != 0) return inode;
  }
  return 0;
}

}  // namespace

bool tcpConnectionOf(long pid, std::uint16_t from, std::uint16_t to) {
  if (pid <= 0) return false;
  unsigned long inode = loopbackSocket("/proc/net/tcp", from, to);
  // An IPv6 socket that talks IPv4 is listed in the second table alone, with mapped addresses.
  if (inode == 0) inode = loopbackSocket("/proc/net/tcp6", from, to);
  if (inode == 0) return false;
  // The links in a process's fd folder carry this text for sockets, so an equal inode proves that
  // the process holds the connection. If the folder cannot be read, as with another user's
  // process, the answer is false.
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char buf[64];
    ssize_t n = ::readlinkat(dirfd(d), e->d_name, buf, sizeof buf - 1);
    // Compares the full length, so an inode that merely begins with the same digits does not
    // match. readlinkat adds no NUL, hence the explicit count.
    if (n > 0 && want.compare(0, std::string::npos, buf, static_cast<std::size_t>(n)) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

//-----------------------------------------------------------------------------
// [SECTION] Desktop
//-----------------------------------------------------------------------------

namespace platform_detail {

// The Exec value of a desktop entry that runs "<exe>" watch: inside the
// double quotes ", `, $ and \ are escaped and % is doubled; then the value's
// own escaping doubles every \ once more.
std::string desktopExec(const std::string& exe) {
  std::string quoted;
  for (char ch : exe) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
    if (ch == '%') quoted += '%';
    quoted += ch;
  }
  std::string exec;
  for (char ch : "\"" + quoted + "\" watch") {
    if (ch == '\\') exec += '\\';
    exec += ch;
  }
  return exec;
}

}  // namespace platform_detail

status setAutoStart(bool on) {
  auto config = configFolder();
  if (!config) return config.error();
  std::string dir = joinPath(*config, "autostart");
  std::string file = joinPath(dir, "local.orvane.Orvane.desktop");
  if (!on) {
    // Turning off an entry that does not exist counts as success.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fileFailure("remove", file, errno);
    return std::nullopt;
  }
  std::string exe = programPath();
  if (exe.empty()) return failure("readlink /proc/self/exe: программа не найдена");
  // A line break in the path would end the Exec line and let the rest be read as further keys. The
  // length 3 is needed because the set begins with a NUL, which would otherwise end it at once.
  if (exe.find_first_of(std::string("\0\n\r", 3)) != std::string::npos)
    return failure("Слишком длинный путь для автозапуска Orvane");
  std::string exec = desktopExec(exe);
  // The entry holds the absolute path of the program running now; after the program is moved it
  // must be written again.
  std::string text = "[Desktop Entry]\nType=Application\nName=Orvane\nExec=" + exec +
                     "\nX-GNOME-Autostart-enabled=true\n";
  if (auto err = makeDirs(dir)) return err;
  return replaceFile(file, text, ".autostart-", 0644);
}

std::string fontPath(const std::string& family) {
  // Debian's nearest faces of the families the titles ask for (packages
  // fonts-dejavu-core, fonts-liberation2, fonts-bebas-neue). An unknown
  // family names a file that does not exist.
  static const std::map<std::string, std::string> table{
      {"Georgia", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
      {"Arial Black", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
      {"Arial Bold", "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"},
      {"Impact", "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf"},
      {"Courier New Bold", "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf"},
  };
  // The match is exact, case included, so plain "Arial" gets the fallback path.
  auto it = table.find(family);
  return it == table.end() ? std::string("/usr/share/fonts/truetype/.ttf") : it->second;
}

void desktopError(const failure& f) {
  std::string text = desktopErrorText(f) + "\n";
  // Nothing waits for the user here: the call returns as soon as the text is written.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

status openURL(const std::string& address) {
  if (!allowedURL(address)) return failure("Недопустимый адрес");
  command c;
  c.program = "xdg-open";
  // BROWSER may list several programs separated by colons, and the first is taken:
  // "firefox:chromium" starts firefox. The others are not tried if it fails.
  if (auto b = getEnv("BROWSER"); b && !b->empty()) c.program = b->substr(0, b->find(':'));
  c.args = {address};
  // The address is a single argument and passes no shell, so characters such as & need no quoting.
  // Success means that the program was started, not that a page was shown.
  return startDetached(c);
}

}  // namespace orvane
