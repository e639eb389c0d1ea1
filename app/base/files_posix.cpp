// Files by UTF-8 path: the POSIX system calls.
//
// [SECTION] New files
// [SECTION] Folders
// [SECTION] Time
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/base/files.h"
#include "app/base/files_detail.h"

namespace orvane {

namespace files_detail {

// Makes the system calls that open, read, write, seek, copy, flush and close descriptors, and a
// few that work by path. Reads and writes make one attempt, so a short count or an interruption is
// the caller's to handle, with errno read before another call changes it. Moving files, making
// folders and setting times instead take errno at once and return it, as a plain number or inside
// a failure that names the paths.
int openPath(const std::string& path, openFor how, int mode) {
  // Non-blocking reads, so that a named pipe does not wait for a writer;
  // reads of a regular file ignore the flag.
  const int flags = how == openFor::reading   ? O_RDONLY | O_NONBLOCK
                    : how == openFor::newFile ? O_WRONLY | O_CREAT | O_EXCL
                                              : O_WRONLY | O_CREAT | O_TRUNC;
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int syncFd(int fd) { return ::fsync(fd); }

int openScratch(const std::string& folder, const std::string& name, std::string& again,
                bool& named) {
  // An empty folder gives the bare name, and a folder ending in a slash gains no second one.
  const std::string path = folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
#ifdef __linux__
  named = false;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that point to missing O_TMPFILE support lead to the named file; others, such as a
  // refused permission, go back to the caller unchanged.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without nameless files: the name goes at once.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The caller is told that no name is left to remove, so a file whose name cannot be unlinked
    // counts as a failure.
    if (fd >= 0 && ::unlink(path.c_str()) != 0) {
      const int err = errno;
      ::close(fd);
      // close may overwrite errno, and the caller needs unlink's reason.
      errno = err;
      return -1;
    }
  }
  // This path goes through the open descriptor, so it works without a name in the folder but only
  // until fd is closed.
  if (fd >= 0) again = "/proc/self/fd/" + std::to_string(fd);
  return fd;
#else
  named = true;
  again = path;
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
}

long readSome(int fd, void* buf, std::size_t n) { return long(::read(fd, buf, n)); }

long writeSome(int fd, const void* data, std::size_t n) { return long(::write(fd, data, n)); }

bool seekTo(int fd, std::uint64_t offset) {
  // A larger offset would not fit the signed off_t, so it is refused before the cast.
  return offset <= std::uint64_t(INT64_MAX) && ::lseek(fd, off_t(offset), SEEK_SET) >= 0;
}

long copySome(int in, int out, std::size_t n) {
#ifdef __linux__
  // With null offsets the kernel uses and advances both descriptors' own positions, so copies can
  // be mixed with seekTo, readSome and writeSome.
  return long(::copy_file_range(in, nullptr, out, nullptr, n, 0));
#else
  (void)in, (void)out, (void)n;
  errno = ENOSYS;
  return -1;
#endif
}

bool statFd(int fd, bool& regular, bool& executable, std::uint64_t& size) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return false;
  regular = S_ISREG(st.st_mode);
  // Looks at the owner's execute bit alone, not at whether this process may run the file.
  executable = (st.st_mode & S_IXUSR) != 0;
  size = std::uint64_t(st.st_size);
  return true;
}

int closeFd(int fd) { return ::close(fd); }

}  // namespace files_detail


//-----------------------------------------------------------------------------
// [SECTION] New files
//-----------------------------------------------------------------------------

status moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return std::nullopt;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without no-replace renames: a hard link never replaces.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return std::nullopt;
    }
    // From here the link's error is the one reported, for instance EEXIST when the target is
    // already there.
    err = errno;
  }
  return fileFailure("rename", from + " " + to, err);
}

//-----------------------------------------------------------------------------
// [SECTION] Folders
//-----------------------------------------------------------------------------

int makeDir(const std::string& path, int mode) {
  // Returns the error number itself rather than -1, so a caller can tell EEXIST from other
  // failures without reading errno.
  return ::mkdir(path.c_str(), mode_t(mode)) == 0 ? 0 : errno;
}

//-----------------------------------------------------------------------------
// [SECTION] Time
//-----------------------------------------------------------------------------

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

status setFileTimes(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec t[2];
  // Access and modification time get the same value: 1.5 s after the epoch is 1500000000 ns,
  // giving 1 second and 500000000 ns.
  t[0].tv_sec = t[1].tv_sec = time_t(ns / 1000000000);
  t[0].tv_nsec = t[1].tv_nsec = long(ns % 1000000000);
  if (::utimensat(AT_FDCWD, path.c_str(), t, 0) != 0) return fileFailure("chtimes", path, errno);
  return std::nullopt;
}

}  // namespace orvane
