/*
 * Lists the media files of one folder and opens single ones by name for reading. Listing skips
 * entries it can't examine, while opening checks the name first and then the opened file itself,
 * so the size and time handed back belong to the very handle that is read later. A reader keeps
 * its own offset and moves it on by the bytes each read delivers. Names are UTF-8 and times are
 * whole seconds since 1970 on both platforms.
 */
#include "app/desktop/library_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "app/base/files.h"
#include "app/base/unicode.h"

namespace fs = std::filesystem;

namespace orvane {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// An empty folder gives the bare name; adding "/" there would point at the root.
std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

}  // namespace

// Newest first. The extension must be given in lower case, as it is compared with the lowered
// name. A folder that can't be opened gives an empty list.
std::vector<videoItem> listMedia(const std::string& folder, const std::string& extension) {
  struct entry {
    std::string name;
    fs::file_time_type time;
  };
  std::vector<entry> found;
  std::error_code ec;
  fs::directory_iterator it(pathFromUTF8(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // symlink_status doesn't follow links, so a link to a regular file is left out too.
    if (it->symlink_status(e).type() != fs::file_type::regular || e) continue;
    std::string name = pathToUTF8(it->path().filename());
    if (name.empty() || name[0] == '.' || !endsWith(lowerASCII(name), extension)) continue;
    auto t = it->last_write_time(e);
    if (e) continue;
    found.push_back({std::move(name), t});
  }
  std::sort(found.begin(), found.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
  // Stability keeps the name order among equal times: b at 10, a at 10 and c at 20 come out as c,
  // a, b.
  std::stable_sort(found.begin(), found.end(),
                   [](const entry& a, const entry& b) { return a.time > b.time; });
  std::vector<videoItem> out;
  out.reserve(found.size());
  for (auto& f : found) {
    auto sys = std::chrono::file_clock::to_sys(f.time);
    // floor rounds down before 1970 as well: -0.5 s becomes -1, where a plain cast would give 0.
    auto secs = std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
    out.push_back({std::move(f.name), static_cast<std::int64_t>(secs)});
  }
  return out;
}

bool safeName(const std::string& name, const std::string& extension) {
  // Refusing a leading dot also rules out "." and "..".
  if (name.empty() || name[0] == '.' || !endsWith(name, extension)) return false;
  for (std::size_t i = 0; i < name.size();) {
    auto r = decodeRune(name, i);
    if (r.rune == '/' || r.rune == '\\' || r.rune == ':' || r.rune == 0 || isControl(r.rune))
      return false;
    i += r.size;
  }
  return true;
}

result<mediaFile> openSafe(const std::string& folder, const std::string& name,
                           const std::string& extension) {
  if (!safeName(name, extension)) return failure("Недопустимое имя файла");
  mediaFile m;
  m.path = joined(folder, name);
  const failure missing("Файл не найден");
#ifdef _WIN32
  // The flag opens a link itself rather than its target, so the attribute test below can refuse
  // it.
  HANDLE h = CreateFileW(pathFromUTF8(m.path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return missing;
  // Handed to m before the checks, since the returns below close nothing themselves.
  m.file = osFile(reinterpret_cast<std::intptr_t>(h));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return missing;
  m.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  ULARGE_INTEGER t;
  t.LowPart = info.ftLastWriteTime.dwLowDateTime;
  t.HighPart = info.ftLastWriteTime.dwHighDateTime;
  // 100-ns steps since 1601.
  m.modified = static_cast<std::int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
#else
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  int fd = ::open(m.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return missing;
  m.file = osFile(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return missing;
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
#endif
  return m;
}

result<std::string> safeFile(const std::string& folder, const std::string& name,
                             const std::string& extension) {
  auto m = openSafe(folder, name, extension);
  if (!m) return m.error();
  return m->path;
}

// May deliver fewer bytes than asked; 0 for a non-empty buffer means the end. A failure leaves the
// offset where it was.
result<std::size_t> mediaReader::read(char* buf, std::size_t n) {
#ifdef _WIN32
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(at_);
  at.OffsetHigh = static_cast<DWORD>(at_ >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(f_.native()), buf, want, &got, &at)) {
    DWORD e = GetLastError();
    // A positioned read at the end fails with this code; 0 matches what pread returns there.
    if (e == ERROR_HANDLE_EOF) return std::size_t{0};
    return failure("read: error " + std::to_string(e));
  }
  at_ += got;
  return static_cast<std::size_t>(got);
#else
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(f_.native()), buf, n, static_cast<off_t>(at_));
    if (got >= 0) {
      at_ += static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) return failure(std::string("read: ") + std::strerror(errno));
  }
#endif
}

}  // namespace orvane
