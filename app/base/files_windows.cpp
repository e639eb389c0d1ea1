// Files by UTF-8 path: the Windows calls (wide names, the C runtime's
// descriptors in binary mode, never inherited by children).
//
// [SECTION] New files
// [SECTION] Folders
// [SECTION] Time
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <algorithm>
#include <cerrno>

#include "app/base/files.h"
#include "app/base/files_detail.h"

namespace orvane {

namespace files_detail {

namespace {
// The C runtime reads and writes at most this much in one call.
constexpr std::size_t largestCall = std::size_t(1) << 30;

// errno for the system's error codes that the callers look at.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EACCES;
  }
}

// A C runtime descriptor for a handle that CreateFileW opened.
int descriptorOf(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

// Every sharing, deletion included: a scratch file, open delete-on-close,
// can be opened again only by an open that lets it be deleted.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int openPath(const std::string& path, openFor how, int mode) {
  if (how == openFor::reading)
    return descriptorOf(CreateFileW(pathFromUTF8(path).c_str(), GENERIC_READ, shareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                        _O_RDONLY);
  const int flags =
      how == openFor::newFile ? _O_WRONLY | _O_CREAT | _O_EXCL : _O_WRONLY | _O_CREAT | _O_TRUNC;
  return ::_wopen(pathFromUTF8(path).c_str(), flags | _O_BINARY | _O_NOINHERIT,
                  (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

int openScratch(const std::string& folder, const std::string& name, std::string& again,
                bool& named) {
  named = false;
  again = joinPath(folder, name);
  return descriptorOf(CreateFileW(pathFromUTF8(again).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  shareAll, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr),
                      _O_RDWR);
}

long readSome(int fd, void* buf, std::size_t n) {
  return ::_read(fd, buf, unsigned(std::min(n, largestCall)));
}

long writeSome(int fd, const void* data, std::size_t n) {
  return ::_write(fd, data, unsigned(std::min(n, largestCall)));
}

bool seekTo(int fd, std::uint64_t offset) {
  return offset <= std::uint64_t(INT64_MAX) &&
         ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
}

long copySome(int, int, std::size_t) {
  errno = ENOSYS;
  return -1;
}

bool statFd(int fd, bool& regular, bool& executable, std::uint64_t& size) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return false;
  regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  executable = (st.st_mode & _S_IEXEC) != 0;
  size = std::uint64_t(st.st_size);
  return true;
}

int closeFd(int fd) { return ::_close(fd); }

int syncFd(int fd) { return ::_commit(fd); }

}  // namespace files_detail


//-----------------------------------------------------------------------------
// [SECTION] New files
//-----------------------------------------------------------------------------

status moveNoReplace(const std::string& from, const std::string& to) {
  const std::wstring wf = pathFromUTF8(from).wstring(), wt = pathFromUTF8(to).wstring();
  if (MoveFileExW(wf.c_str(), wt.c_str(), 0)) return std::nullopt;
  return fileFailure("rename", from + " " + to,
                     std::error_code(int(GetLastError()), std::system_category()));
}

//-----------------------------------------------------------------------------
// [SECTION] Folders
//-----------------------------------------------------------------------------

int makeDir(const std::string& path, int mode) {
  (void)mode;
  return ::_wmkdir(pathFromUTF8(path).wstring().c_str()) == 0 ? 0 : errno;
}

//-----------------------------------------------------------------------------
// [SECTION] Time
//-----------------------------------------------------------------------------

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

status setFileTimes(const std::string& path, std::chrono::system_clock::time_point when) {
  struct __utimbuf64 t;
  t.actime = t.modtime = __time64_t(
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
  if (::_wutime64(pathFromUTF8(path).c_str(), &t) != 0) return fileFailure("chtimes", path, errno);
  return std::nullopt;
}

}  // namespace orvane
