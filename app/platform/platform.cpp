// The parts of the operating-system layer that are the same everywhere:
// command preparation, the environment of children and address checks.
//
// [SECTION] Commands
// [SECTION] Run folders
// [SECTION] Addresses and the message box
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <thread>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/text.h"
#include "app/platform/platform.h"
#include "app/platform/platform_detail.h"

namespace orvane {

// childEnvironment drops these from what a child inherits unless the command sets `secrets`.
const char* const secretVariables[3] = {"FACEIT_DATA_KEY", "FACEIT_DOWNLOAD_TOKEN",
                                        "ORVANE_BOT_TOKEN"};

// An unset variable and an empty one look the same here; envVar tells them apart.
std::string environmentValue(const char* name) {
  return platform_detail::getEnv(name).value_or("");
}

// One object for the whole program, built on first use, so it is ready even for code that runs
// during static initialisation.
const failure& errWaitDelay() {
  static const failure f = failure::sentinel("exec: WaitDelay expired before I/O complete");
  return f;
}

namespace {

// Folds case byte by byte, which is enough for ASCII names.
bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  if (!ignoreCase) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The name of a "NAME=value" entry. Windows keeps "=C:=C:\..." entries whose
// name starts with "="; the name then runs to the second "=".
std::string_view entryName(std::string_view e) {
  // The search starts at index 1: "=C:=C:\dir" gives "=C:", and "PATH=/bin" gives "PATH". An entry
  // without "=" is all name.
  std::size_t eq = e.find('=', e.empty() ? 0 : 1);
  return e.substr(0, eq == std::string_view::npos ? e.size() : eq);
}

}  // namespace

namespace platform_detail {

// Builds the child's variables in two passes: the inherited entries that nothing hides, then the
// command's own. Hiding applies to inherited entries only, so a name in c.env gets through even if
// it is in c.unset or is one of the secret variables.
std::vector<std::string> childEnvironment(const std::vector<std::string>& inherited,
                                          const command& c, bool ignoreCase) {
  auto hidden = [&](std::string_view name) {
    if (!c.secrets)
      for (const char* s : secretVariables)
        if (sameName(name, s, ignoreCase)) return true;
    for (const auto& e : c.env)
      if (sameName(name, entryName(e), ignoreCase)) return true;
    for (const auto& u : c.unset)
      if (sameName(name, u, ignoreCase)) return true;
    return false;
  };
  std::vector<std::string> out;
  out.reserve(inherited.size() + c.env.size());
  for (const auto& e : inherited)
    if (!hidden(entryName(e))) out.push_back(e);
  // The last entry of a name wins: {"A=1", "B=2", "A=3"} gives "B=2" and "A=3". An inherited "A"
  // is already gone, so no name that c.env sets appears twice.
  for (std::size_t i = 0; i < c.env.size(); ++i) {
    std::string_view name = entryName(c.env[i]);
    bool later = false;
    for (std::size_t j = i + 1; j < c.env.size() && !later; ++j)
      later = sameName(name, entryName(c.env[j]), ignoreCase);
    if (!later) out.push_back(c.env[i]);
  }
  return out;
}

// Keeps the last `keep` bytes; 0 means no limit. With slack the buffer may grow to twice that
// before it is cut, which saves moving the tail on every small append. For keep 100, 200 bytes
// stay and 201 become 100; without slack 101 are already cut.
void keepTail(std::string& buf, std::size_t keep, bool slack) {
  if (keep == 0 || buf.size() <= (slack ? 2 * keep : keep)) return;
  buf.erase(0, buf.size() - keep);
}

}  // namespace platform_detail

using namespace platform_detail;

std::optional<std::string> envVar(const char* name) { return getEnv(name); }

//-----------------------------------------------------------------------------
// [SECTION] Commands
//-----------------------------------------------------------------------------

status run(const command& c) {
  auto ch = start(c);
  if (!ch) return ch.error();
  return ch->wait();
}

// Only prepares the command; the caller chooses where the output goes and starts it.
command mediaCmd(const std::string& tool, std::vector<std::string> args) {
  command c;
  c.program = tool;
  c.args = std::move(args);
  c.noWindow = true;
  return c;
}

//-----------------------------------------------------------------------------
// [SECTION] Run folders
//-----------------------------------------------------------------------------

const failure& errLockHeld() {
  static const failure f = failure::sentinel("the lock is held by another process");
  return f;
}

namespace {
// makeRunFolder and abandonedRunFolder must agree on this name: a folder whose lock file is called
// something else is never taken for abandoned.
constexpr const char* runLockName = "run.lock";
}  // namespace

// exchange leaves the source's path surely empty, which a plain string move does not promise.
// remove() on the source then does nothing, and the folder has one owner.
runFolder::runFolder(runFolder&& o) noexcept
    : path_(std::exchange(o.path_, std::string())), lock_(std::move(o.lock_)) {}

// The folder held so far is removed before the new one is taken over. Without the self-check,
// assigning an object to itself would delete its own folder.
runFolder& runFolder::operator=(runFolder&& o) noexcept {
  if (this != &o) {
    (void)remove();
    path_ = std::exchange(o.path_, std::string());
    lock_ = std::move(o.lock_);
  }
  return *this;
}

std::string runFolder::file(const std::string& name) const { return joinPath(path_, name); }

// May be called again: the path is emptied before the tree is removed, so a second call does
// nothing, even after a failed removal.
status runFolder::remove() {
  if (path_.empty()) return std::nullopt;
  lock_.close();  // (Windows removes no folder that holds an open file)
  return removeTree(std::exchange(path_, std::string()));
}

// Draws random names until a folder is both new and locked, at most 100 times. The number is cut
// to ten digits: 12345678901 becomes 2345678901. The lock moves into the returned runFolder, which
// marks the folder as in use.
result<runFolder> makeRunFolder(const std::string& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto n = randomUint64();
    if (!n) return n.error();
    const std::string dir = joinPath(parent, std::string(prefix) + formatUint(*n % 10000000000u));
    if (const int err = makeDir(dir, 0700)) {
      // The name is taken, perhaps by another run, so a new number is drawn. Any other error would
      // only repeat and ends the attempts.
      if (err == EEXIST) continue;
      return fileFailure("mkdir", dir, err);
    }
    auto lock = openLockFile(joinPath(dir, runLockName));
    if (!lock) {
      (void)removeTree(dir);
      return lock.error();
    }
    // Another run's clean-up took the folder for abandoned before it was
    // locked: it goes, and a new one is made.
    if (lockSession(*lock)) {
      // Closed first, because Windows cannot remove a folder with an open file in it.
      lock->close();
      (void)removeTree(dir);
      continue;
    }
    return runFolder(dir, std::move(*lock));
  }
  return failure("mkdir " + joinPath(parent, std::string(prefix)) + "*: too many attempts");
}

bool abandonedRunFolder(const std::string& dir) {
  // A folder without a lock file may be one being made; it is left alone.
  const std::string lock = joinPath(dir, runLockName);
  // This test has to come before openLockFile, which creates a missing file: a folder still being
  // made would otherwise gain a lock nobody holds and look abandoned.
  if (!platform_detail::regularFile(lock)) return false;
  auto f = openLockFile(lock);
  // Getting the lock proves that no running program holds it. A lock file that cannot be opened
  // counts as in use.
  return f && !lockSession(*f);
}

// Does what it can and reports nothing: an unreadable parent or a folder that will not go is
// skipped. The prefix protects unrelated folders, so an empty one would put every subfolder up for
// the check.
void removeAbandonedRunFolders(const std::string& parent, std::string_view prefix) {
  auto entries = listFolder(parent);
  if (!entries) return;
  for (const folderEntry& e : *entries) {
    if (e.type != folderEntry::kind::folder || !e.name.starts_with(prefix)) continue;
    const std::string dir = joinPath(parent, e.name);
    if (abandonedRunFolder(dir)) (void)removeTree(dir);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Addresses and the message box
//-----------------------------------------------------------------------------

bool allowedURL(std::string_view a) {
  for (char ch : a)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  // The authority ends at the first "/", "?" or "#", or with the text.
  auto authorityEnd = [&](std::size_t from) {
    std::size_t end = a.find_first_of("/?#", from);
    return end == std::string_view::npos ? a.size() : end;
  };
  constexpr std::string_view https = "https://";
  if (a.substr(0, https.size()) == https) {
    std::size_t end = authorityEnd(https.size());
    std::string_view authority = a.substr(https.size(), end - https.size());
    return !authority.empty() && authority.find_first_of("@\\") == std::string_view::npos;
  }
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (a.substr(0, prefix.size()) != prefix) continue;
    std::size_t end = authorityEnd(prefix.size());
    std::string_view port = a.substr(prefix.size(), end - prefix.size());
    // Five digits at most keep the value below 100000, so the sum cannot overflow; the range check
    // then refuses 0 and 70000.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char ch : port) {
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    return value >= 1 && value <= 65535;
  }
  return false;
}

std::string desktopErrorText(const failure& f) {
  std::string text = f.what();
  // A zero byte inside the text would end it early for an interface that takes C strings.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return "Не удалось открыть Orvane.\n\n" + text;
}

}  // namespace orvane
