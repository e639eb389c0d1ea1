// Files by UTF-8 path, placed without replacing what is there.

#include "app/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/base/crypto.h"
#include "app/base/text.h"
#include "app/base/unicode.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace fs = std::filesystem;

namespace orvane {

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

failure fileFailure(const std::string& op, const std::string& path, int err) {
  return failure(op + " " + path + ": " + lowerFirst(std::strerror(err)));
}

int openUTF8(const std::string& path, int flags, int mode) {
#ifdef _WIN32
  return ::_wopen(pathFromUTF8(path).c_str(), flags | O_BINARY | _O_NOINHERIT, mode);
#else
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
#endif
}

result<fileStat> statOpenFile(int fd, const std::string& path) {
#ifdef _WIN32
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return fileFailure("stat", path, errno);
  return fileStat{(st.st_mode & _S_IFMT) == _S_IFREG, uint64_t(st.st_size)};
#else
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fileFailure("stat", path, errno);
  return fileStat{S_ISREG(st.st_mode), uint64_t(st.st_size)};
#endif
}

status writeNewFile(const std::string& path, const std::string& bytes, int mode) {
  const std::string_view whole = bytes;
  return writeNewFile(path, std::span<const std::string_view>(&whole, 1), mode);
}

status writeNewFile(const std::string& path, std::span<const std::string_view> parts, int mode) {
  int fd = openUTF8(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return fileFailure("open", path, errno);
  auto drop = [&](const char* op, int err) {
    std::error_code ec;
    fs::remove(pathFromUTF8(path), ec);  // nothing half-written stays
    return fileFailure(op, path, err);
  };
  for (std::string_view part : parts) {
    const char* p = part.data();
    size_t n = part.size();
    while (n > 0) {
      // (Windows' write takes an unsigned int count.)
      const size_t chunk = n < (size_t(1) << 30) ? n : (size_t(1) << 30);
      ssize_t w = ::write(fd, p, static_cast<unsigned>(chunk));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int err = errno;
        ::close(fd);
        return drop("write", err);
      }
      p += w;
      n -= size_t(w);
    }
  }
  if (::close(fd) != 0) return drop("close", errno);
  return std::nullopt;
}

// Renames `from` to `to` unless `to` exists: a file that appeared meanwhile
// is never replaced.
status moveNoReplace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  std::wstring wf = pathFromUTF8(from).wstring(), wt = pathFromUTF8(to).wstring();
  if (MoveFileExW(wf.c_str(), wt.c_str(), 0)) return std::nullopt;
  return failure("rename " + from + " " + to + ": " +
                 lowerFirst(std::system_category().message(int(GetLastError()))));
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return std::nullopt;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without no-replace renames: a hard link never replaces.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return std::nullopt;
    }
    err = errno;
  }
  return failure("rename " + from + " " + to + ": " + lowerFirst(std::strerror(err)));
#endif
}

// mkdir with a mode (the umask still applies); Windows has no modes.
int makeDir(const std::string& path, int mode) {
#ifdef _WIN32
  (void)mode;
  return ::_wmkdir(pathFromUTF8(path).wstring().c_str());
#else
  return ::mkdir(path.c_str(), mode_t(mode));
#endif
}

status makeDirs(const std::string& path, int mode) {
  fs::path p = pathFromUTF8(path).lexically_normal();
  fs::path so_far;
  for (const fs::path& part : p) {
    so_far /= part;
    if (part == "/" || so_far == p.root_name() || so_far == p.root_path()) continue;
    if (makeDir(pathToUTF8(so_far), mode) == 0) continue;
    int err = errno;
    std::error_code ec;
    if (err == EEXIST && fs::is_directory(so_far, ec)) continue;
    return fileFailure("mkdir", pathToUTF8(so_far), err == EEXIST ? ENOTDIR : err);
  }
  return std::nullopt;
}

workFolder& workFolder::operator=(workFolder&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

std::string workFolder::file(const std::string& name) const {
  return pathToUTF8(pathFromUTF8(path_) / pathFromUTF8(name));
}

void workFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(pathFromUTF8(path_), ec);
  path_.clear();
}

result<workFolder> makeWorkFolder(const std::string& parent, const std::string& prefix) {
  for (int attempt = 0;; ++attempt) {
    auto r = randomUint64();
    if (!r) return r.error();
    std::string p = pathToUTF8(pathFromUTF8(parent) / pathFromUTF8(prefix + formatUint(*r)));
    if (makeDir(p, 0700) == 0) return workFolder(p);
    if (errno != EEXIST || attempt > 100) return fileFailure("mkdir", p, errno);
  }
}

}  // namespace orvane
