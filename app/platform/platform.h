// The operating-system layer of the desktop application.
//
// Everything the application asks of the operating system goes through this
// header: the search path, child processes, the single-instance file lock,
// links, free space and folder walks that never follow a link, the process
// list and its TCP connections, the autostart entry, font files, the
// start-up message box and opening an address in the browser. Steam and the game live in
// steam.h. platform_windows.cpp implements it
// with the Win32 API, platform_posix.cpp for Linux (Steam's registry values
// come from its registry.vdf there, the autostart entry is an XDG autostart
// file, the message box is the standard error stream).
//
// [SECTION] Start      the program's arguments and standard streams
// [SECTION] Folders    the program's own path, home, configuration and cache
// [SECTION] Processes  commands, children, the search path
// [SECTION] Files      open files and the session lock; links, free space, walks
// [SECTION] Desktop    autostart, fonts, message box, opening addresses
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/context.h"
#include "app/base/failure.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Start
//-----------------------------------------------------------------------------
// What the program's entry asks before anything else.

// The arguments after the program's name, as UTF-8 (Windows hands them over
// in its code page unless asked for the wide command line).
std::vector<std::string> programArgs(int argc, char** argv);
// Standard output and error take bytes as they are written: no "\r" before
// each "\n", as on every other system.
void rawStandardStreams();

//-----------------------------------------------------------------------------
// [SECTION] Folders
//-----------------------------------------------------------------------------
// Folders the operating system keeps for the user. A lookup that cannot be
// answered is a failure with the system's reason.

// The running program's full path, or empty when it cannot be told.
std::string programPath();
result<std::string> homeFolder();
// Where per-user settings live (the roaming application data on Windows,
// $XDG_CONFIG_HOME or ~/.config elsewhere).
result<std::string> configFolder();
// Where per-user caches live (the local application data on Windows,
// $XDG_CACHE_HOME or ~/.cache elsewhere).
result<std::string> cacheFolder();

//-----------------------------------------------------------------------------
// [SECTION] Processes
//-----------------------------------------------------------------------------
// A command is prepared as a plain value and started with start(); the child
// is then waited for exactly once. Arguments go to the program as they are
// (never through a shell). Every descriptor of ours stays out of the child
// apart from the three standard streams. A child that is dropped without
// wait() is killed and reaped. SIGPIPE is ignored in this process once the
// first command starts, so writing to a child that died is a failure.

// What a standard stream of the child is connected to.
enum class stdio {
  null,     // the null device (the default for all three)
  inherit,  // our own stream
  pipe,     // a pipe read with child::read() or written with child::write()
  capture,  // output kept in memory, read with child::output()/errors()
  merge,    // standard error only: the same target as standard output
};

// A variable of this process's environment as UTF-8, read from the operating
// system at each call (on Windows the C runtime's copy can lag behind).
std::optional<std::string> envVar(const char* name);

// Environment variables that hold the user's credentials; children get them
// only when `secrets` is set.
extern const char* const secretVariables[3];

struct command {
  std::string program;            // a path, or a bare name found in PATH
  std::vector<std::string> args;  // arguments after the program name
  std::string dir;                // working folder; empty: ours
  // "NAME=value" entries laid over our environment: each replaces an
  // inherited variable of the same name.
  std::vector<std::string> env;
  // Names of inherited variables the child does not get (`env` still adds
  // its own entries).
  std::vector<std::string> unset;
  bool secrets = false;   // pass the credential variables on
  bool noWindow = false;  // start without a console window (Windows)
  bool bound = false;     // killed when `ctx` is cancelled
  context ctx;
  stdio in = stdio::null, out = stdio::null, err = stdio::null;
  // After the child ended, how long its captured output, or the rest of a
  // standard output read with child::read(), is still awaited (a grandchild
  // may hold the pipe open); zero waits as long as it takes.
  std::chrono::milliseconds waitDelay{0};
  // A captured stream keeps only its last `keepOutput` bytes; 0 keeps all.
  std::size_t keepOutput = 0;
};

// The failure of wait() when the child ended well but its output was cut off
// after `waitDelay`.
const failure& errWaitDelay();

class child {
 public:
  struct impl;
  child() = default;
  explicit child(std::shared_ptr<impl> p) : p_(std::move(p)) {}

  long pid() const;
  // Standard input set to stdio::pipe: writes all bytes, or fails (the child
  // closed its end). closeInput() sends the end of input.
  status write(std::string_view bytes);
  void closeInput();
  // Standard output set to stdio::pipe: up to n bytes, 0 at the end. With a
  // wait delay the end also comes once the child has ended and the delay
  // has passed since; wait() then reports errWaitDelay() for a child that
  // ended well.
  result<std::size_t> read(char* buf, std::size_t n);
  // Waits for the child to end: nothing when it ended with status 0, else
  // "exit status N" or "signal: N"; errWaitDelay() as described above.
  status wait();
  // The exit status after wait(): the code, or -1 when a signal ended it.
  int exitCode() const;
  // Kills the child now (no-op once it has been waited for).
  void kill();
  // Captured streams, complete after wait().
  const std::string& output() const;
  const std::string& errors() const;

 private:
  std::shared_ptr<impl> p_;
};

result<child> start(const command& c);
// Start and wait.
status run(const command& c);
// Starts a program that outlives us: not waited for, never left as a zombie,
// in a session of its own, standard streams on the null device.
status startDetached(const command& c);

// The program's full path: `name` itself when it holds a path separator,
// otherwise the first executable regular file of that name in an absolute
// PATH entry (Windows: ".exe" is added to a name without an extension).
result<std::string> lookPath(const std::string& name);

// A variable of this process's environment; empty when it is not set.
std::string environmentValue(const char* name);

// Runs once at start: puts "<program folder>/bin" and the program folder in
// front of PATH so that the shipped media tools are found first.
void setSearchPath();

// A command for "ffmpeg", "ffprobe" or a path to one of them, started without
// a console window; the caller sets its streams.
command mediaCmd(const std::string& tool, std::vector<std::string> args);

//-----------------------------------------------------------------------------
// [SECTION] Files
//-----------------------------------------------------------------------------

// An open file of the operating system, closed with the object.
class osFile {
 public:
  osFile() = default;
  explicit osFile(std::intptr_t native) : h_(native) {}
  osFile(osFile&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
  osFile& operator=(osFile&& o) noexcept {
    if (this != &o) {
      close();
      h_ = std::exchange(o.h_, -1);
    }
    return *this;
  }
  osFile(const osFile&) = delete;
  osFile& operator=(const osFile&) = delete;
  ~osFile() { close(); }

  bool valid() const { return h_ != -1; }
  std::intptr_t native() const { return h_; }
  void close();

 private:
  std::intptr_t h_ = -1;
};

// Opens a lock file for reading and writing, creating it (mode 0600) when
// missing; never truncates it.
result<osFile> openLockFile(const std::string& path);
// Locks the first byte of `f` exclusively without waiting. The lock belongs
// to this open file: a second open of the same file fails too, also in this
// process. It lasts until the file is closed; the content is never touched.
// A lock held elsewhere fails with errLockHeld(); any other failure (no
// locks left, a bad handle) with the system's text.
status lockSession(const osFile& f);
// The failure of lockSession for a lock that another open file holds;
// recognise it with failure::is.
const failure& errLockHeld();

// A run's work folder: made exclusively with the lock file "run.lock"
// inside, locked while this object lives, and removed with everything in it
// (never following a link) when it goes. A folder whose lock nobody holds was
// left by a run that ended without removing it, a killed one.
class runFolder {
 public:
  runFolder() = default;
  runFolder(std::string path, osFile lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  runFolder(runFolder&& o) noexcept;
  runFolder& operator=(runFolder&& o) noexcept;
  ~runFolder() { (void)remove(); }
  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string file(const std::string& name) const;
  // Lets go of the lock and removes the folder; later calls do nothing.
  status remove();

 private:
  std::string path_;
  osFile lock_;
};
// A new run folder named `prefix` and random digits inside `parent` (mode
// 0700).
result<runFolder> makeRunFolder(const std::string& parent, std::string_view prefix);
// Whether `dir` is a run folder that no live run holds: its lock file is
// there and can be locked.
bool abandonedRunFolder(const std::string& dir);
// Removes every folder of `parent` whose name begins with `prefix` and that
// abandonedRunFolder says no run holds.
void removeAbandonedRunFolders(const std::string& parent, std::string_view prefix);

// Links, free space and walks. Paths are UTF-8; failures carry the system's
// text as "op path: reason".

// A second name `link` for the existing file `target`; an existing `link`
// is a failure.
status hardLink(const std::string& target, const std::string& link);
// The free bytes of the volume holding `folder` that this user may use.
result<std::uint64_t> freeBytes(const std::string& folder);

// One entry of a folder as it is: a symbolic link or a junction is `other`,
// whatever it points to.
struct folderEntry {
  enum class kind { file, folder, other };
  std::string name;
  kind type = kind::other;
  bool ownerWrite = false;  // the owner may write it (Windows: not read-only)
};
// The entries of `folder` without "." and "..", in byte order of names.
result<std::vector<folderEntry>> listFolder(const std::string& folder);
// Removes `path` with everything below it, never following a link or a
// junction: a link is removed itself, read-only files too. A missing path is
// no failure; otherwise the first failure is returned after removing what
// could be removed.
status removeTree(const std::string& path);
// The whole of a file that another process may be writing meanwhile
// (Windows: opened with read, write and delete sharing).
result<std::string> readShared(const std::string& path);

// Running programs.
// Whether a process of program `name` (without ".exe") runs; in doubt "cs2"
// counts as running.
bool windowsApp(const std::string& name);
// Whether process `pid` holds the IPv4 loopback TCP connection from local
// port `from` to port `to` (/proc here, the TCP table on Windows).
bool tcpConnectionOf(long pid, std::uint16_t from, std::uint16_t to);

//-----------------------------------------------------------------------------
// [SECTION] Desktop
//-----------------------------------------------------------------------------

status setAutoStart(bool on);
// The font file of a family of the title overlay.
std::string fontPath(const std::string& family);
// The text of the start-up failure box.
std::string desktopErrorText(const failure& f);
// Shows a start-up failure of the desktop mode; returns when it was closed.
void desktopError(const failure& f);
// Whether `address` may be opened: https, or http on 127.0.0.1 or localhost
// with a numeric port; no user part, no control characters.
bool allowedURL(std::string_view address);
// Opens an allowed address in the user's browser.
status openURL(const std::string& address);

}  // namespace orvane
