// Files by UTF-8 path: what is the same on every system. The system calls
// are in files_posix.cpp and files_windows.cpp.
//
// [SECTION] Paths
// [SECTION] Failures
// [SECTION] Open files
// [SECTION] New files
// [SECTION] Folders

#include "app/base/files.h"

#include <cerrno>
#include <cstring>

#include <utility>

#include "app/base/crypto.h"
#include "app/base/files_detail.h"
#include "app/base/text.h"
#include "app/base/unicode.h"

namespace fs = std::filesystem;

namespace orvane {

using namespace files_detail;

//-----------------------------------------------------------------------------
// [SECTION] Paths
//-----------------------------------------------------------------------------

fs::path pathFromUTF8(std::string_view utf8) {
#ifdef _WIN32
  // Invalid bytes are replaced first, and the char8_t string then makes fs::path decode UTF-8
  // instead of the system's code page.
  const std::string valid = toValidUTF8(utf8);
  return fs::path(std::u8string(valid.begin(), valid.end()));
#else
  return fs::path(std::string(utf8));
#endif
}

std::string pathToUTF8(const fs::path& p) {
#ifdef _WIN32
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
#else
  return p.string();
#endif
}

std::string joinPath(const std::string& base, const std::string& rel) {
#ifdef _WIN32
  std::string r = rel;
  // Only `rel` is converted; `base` keeps the separators it came with. "C:\x" and "a/b" give
  // "C:\x\a\b", and no second separator is added after a base that already ends in one.
  for (char& ch : r)
    if (ch == '/') ch = '\\';
  if (base.empty()) return r;
  if (base.back() == '\\' || base.back() == '/') return base + r;
  return base + "\\" + r;
#else
  if (base.empty()) return rel;
  if (base.back() == '/') return base + rel;
  return base + "/" + rel;
#endif
}

//-----------------------------------------------------------------------------
// [SECTION] Failures
//-----------------------------------------------------------------------------

namespace {

// Changes an ASCII capital only: "File exists" becomes "file exists", while a text starting with
// any other byte, or an empty one, stays as it is.
std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

failure fileFailure(const std::string& op, const std::string& path, int err) {
  return failure(op + " " + path + ": " + lowerFirst(std::strerror(err)));
}

failure fileFailure(const std::string& op, const std::string& path, const std::error_code& ec) {
  return failure(op + " " + path + ": " + lowerFirst(ec.message()));
}

//-----------------------------------------------------------------------------
// [SECTION] Open files
//-----------------------------------------------------------------------------

namespace {

// A failed open as a failure, with errno kept for the caller.
failure openFailure(const std::string& path) {
  // Building the text may change errno, and createTemporary() still needs the original value to
  // tell a taken name from a real failure.
  const int err = errno;
  failure f = fileFailure("open", path, err);
  errno = err;
  return f;
}

}  // namespace

// The source is left with -1, so exactly one object closes the descriptor.
ioFile::ioFile(ioFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

ioFile& ioFile::operator=(ioFile&& o) noexcept {
  if (this != &o) {
    // The file held so far is closed first, or its descriptor would leak; a failure of that close
    // is not reported. Call close() beforehand where it matters.
    if (fd_ >= 0) closeFd(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

ioFile::~ioFile() {
  if (fd_ >= 0) closeFd(fd_);
}

// May return fewer bytes than asked for before the end of the file, so callers loop until they get
// 0. Only an interrupted call is repeated here.
result<std::size_t> ioFile::read(void* buf, std::size_t n) {
  for (;;) {
    const long r = readSome(fd_, buf, n);
    if (r >= 0) return std::size_t(r);
    if (errno != EINTR) return fileFailure("read", path_, errno);
  }
}

status ioFile::writeAll(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // One call may take only part of the data: if 4 of 10 bytes are written, the next round starts
    // at byte 4 with 6 left.
    const long w = writeSome(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fileFailure("write", path_, errno);
    p += w;
    n -= std::size_t(w);
  }
  return std::nullopt;
}

status ioFile::seek(std::uint64_t offset) {
  if (!seekTo(fd_, offset)) return fileFailure("seek", path_, errno);
  return std::nullopt;
}

result<ioFile::info> ioFile::stat() const {
  info i;
  if (!statFd(fd_, i.regular, i.executable, i.size)) return fileFailure("stat", path_, errno);
  return i;
}

status ioFile::sync() {
  if (syncFd(fd_) != 0) return fileFailure("sync", path_, errno);
  return std::nullopt;
}

status ioFile::close() {
  if (fd_ < 0) return std::nullopt;
  // The descriptor is given up before the close, so even a failed close is not tried again on a
  // number the system may have reused. A further close() returns success.
  if (closeFd(std::exchange(fd_, -1)) != 0) return fileFailure("close", path_, errno);
  return std::nullopt;
}

status copyRest(ioFile& from, ioFile& to) {
  // Kernel copy in requests of up to 1 GiB until nothing is left. `first` limits the fallback to
  // the opening call: after a chunk has been moved, the same errors are reported as failures.
  for (bool first = true;; first = false) {
    const long n = copySome(from.fd_, to.fd_, std::size_t(1) << 30);
    if (n > 0) continue;
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    // Not between these two files: the plain copy below (nothing moved yet).
    if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                  errno == EBADF))
      break;
    return fileFailure("copy", from.path() + " " + to.path(), errno);
  }
  constexpr std::size_t size = std::size_t(1) << 20;
  // The fallback goes on from the current positions of both files, through one 1 MiB buffer.
  std::string buf(size, '\0');
  for (;;) {
    auto n = from.read(buf.data(), size);
    if (!n) return n.error();
    if (*n == 0) return std::nullopt;
    if (auto err = to.writeAll(buf.data(), *n)) return err;
  }
}

// The base class is built before buf_ exists, so it starts without a buffer. Attaching buf_ at the
// end also clears the error state that the null buffer caused.
fileStream::fileStream(ioFile f) : std::istream(nullptr) {
  buf_.file = std::move(f);
  buf_.bytes.resize(std::size_t(1) << 16);
  rdbuf(&buf_);
}

// Called by the stream when its block is used up; refills the whole block and returns its first
// character without consuming it. A failed read is kept in err and looks like the end of the data,
// so a reader must check error() to tell the two apart. After a failure the file is not read
// again.
fileStream::buffer::int_type fileStream::buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (err) return traits_type::eof();
  auto n = file.read(bytes.data(), bytes.size());
  if (!n) err = n.error();
  // The get area stays exhausted here, so no old bytes are delivered twice.
  if (!n || *n == 0) return traits_type::eof();
  setg(bytes.data(), bytes.data(), bytes.data() + *n);
  return traits_type::to_int_type(*gptr());
}

result<ioFile> openForReading(const std::string& path) {
  const int fd = openPath(path, openFor::reading, 0);
  if (fd < 0) return openFailure(path);
  return ioFile(fd, path);
}

result<std::string> ioFile::readAll() {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    auto n = read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] New files
//-----------------------------------------------------------------------------

result<ioFile> createNewFile(const std::string& path, int mode) {
  const int fd = openPath(path, openFor::newFile, mode);
  if (fd < 0) return openFailure(path);
  return ioFile(fd, path);
}

result<ioFile> openForWriting(const std::string& path, int mode) {
  const int fd = openPath(path, openFor::overwrite, mode);
  if (fd < 0) return openFailure(path);
  return ioFile(fd, path);
}

status writeNewFile(const std::string& path, const std::string& bytes, int mode) {
  // The string is passed as a single piece; the view is needed only during the call.
  const std::string_view whole = bytes;
  return writeNewFile(path, std::span<const std::string_view>(&whole, 1), mode);
}

status writeNewFile(const std::string& path, std::span<const std::string_view> parts, int mode) {
  auto f = createNewFile(path, mode);
  // Returning here leaves an existing file of that name alone; the removal below is reached only
  // for a file this call created.
  if (!f) return f.error();
  status err;
  // After the first failure the remaining pieces are skipped and that failure is the one returned.
  for (std::string_view part : parts)
    if (!err) err = f->writeAll(part);
  // Some systems report a write error only at the close, so a failed close counts as a failed
  // write.
  if (!err) err = f->close();
  if (err) {
    (void)f->close();  // after a failed write: only the descriptor goes
    std::error_code ec;
    fs::remove(pathFromUTF8(path), ec);  // nothing half-written stays
  }
  return err;
}

namespace {

// Random digits for a new name: up to ten of them, like the system's own
// temporary names.
result<std::string> randomDigits() {
  auto n = randomUint64();
  if (!n) return n.error();
  // The remainder is below 10^10 and is not padded: 10000000042 leaves just 42.
  return formatUint(*n % 10000000000u);
}

// How often a taken name is passed over before giving up.
constexpr int nameAttempts = 10000;

}  // namespace

// Creating the file is itself the test for a free name, so two processes cannot both get the same
// one.
result<ioFile> createTemporary(const std::string& folder, std::string_view prefix,
                               std::string_view suffix, int mode) {
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    auto digits = randomDigits();
    if (!digits) return digits.error();
    const std::string name = std::string(prefix) + *digits + std::string(suffix);
    auto f = createNewFile(joinPath(folder, name), mode);
    // Relies on createNewFile() leaving errno as the open set it. Only EEXIST leads to another
    // name; success and every other failure return at once.
    if (f || errno != EEXIST) return f;
  }
  // All attempts met taken names; the message shows the pattern with "*" in place of the digits.
  return fileFailure("open", joinPath(folder, std::string(prefix) + "*" + std::string(suffix)),
                     EEXIST);
}

// A moved-from string may still hold its text, so path and flag are reset explicitly; otherwise
// the source's destructor could remove the file that now belongs here.
scratchFile::scratchFile(scratchFile&& o) noexcept
    : file_(std::move(o.file_)),
      path_(std::exchange(o.path_, std::string())),
      named_(std::exchange(o.named_, false)) {}

scratchFile& scratchFile::operator=(scratchFile&& o) noexcept {
  if (this != &o) {
    // The scratch file held so far is closed, and removed if it has a name, before its members are
    // overwritten.
    release();
    file_ = std::move(o.file_);
    path_ = std::exchange(o.path_, std::string());
    named_ = std::exchange(o.named_, false);
  }
  return *this;
}

// Closes before removing, since Windows may refuse to delete an open file. Clearing the flag makes
// a repeated call harmless, and errors are ignored because the destructor has no one to tell.
void scratchFile::release() {
  (void)file_.close();
  if (named_) {
    std::error_code ec;
    fs::remove(pathFromUTF8(path_), ec);
  }
  path_.clear();
  named_ = false;
}

result<scratchFile> createScratch(const std::string& folder, std::string_view prefix,
                                  std::string_view suffix) {
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    auto digits = randomDigits();
    if (!digits) return digits.error();
    const std::string name = std::string(prefix) + *digits + std::string(suffix);
    std::string again;
    bool named = false;
    // openScratch reports two things besides the descriptor: the path that opens the same file
    // again, and whether a name remains for release() to remove. The ioFile keeps the tried name
    // for its failure texts.
    const int fd = openScratch(folder, name, again, named);
    if (fd >= 0) return scratchFile(ioFile(fd, joinPath(folder, name)), again, named);
    if (errno != EEXIST) return openFailure(joinPath(folder, name));
  }
  return fileFailure("open", joinPath(folder, std::string(prefix) + "*" + std::string(suffix)),
                     EEXIST);
}

status replaceFile(const std::string& path, std::string_view bytes, std::string_view tempPrefix,
                   int mode) {
  // The temporary file shares the target's folder, so the rename stays within one file system. A
  // bare file name has an empty parent, and joinPath() then yields a name in the current folder.
  const std::string folder = pathToUTF8(pathFromUTF8(path).parent_path());
  auto tmp = createTemporary(folder, tempPrefix, "", mode);
  if (!tmp) return tmp.error();
  const std::string tmpPath = tmp->path();
  status err = tmp->writeAll(bytes);
  // The close comes before the rename, so an error it reports still stops the replacement while
  // the old file is untouched.
  if (!err) err = tmp->close();
  if (!err) {
    std::error_code ec;
    // fs::rename replaces an existing target, which moveNoReplace() refuses to do.
    fs::rename(pathFromUTF8(tmpPath), pathFromUTF8(path), ec);
    if (ec) err = fileFailure("rename", tmpPath + " " + path, ec);
  }
  if (err) {
    (void)tmp->close();  // after a failed write: only the descriptor goes
    std::error_code ignored;
    fs::remove(pathFromUTF8(tmpPath), ignored);
  }
  return err;
}

workFolder& workFolder::operator=(workFolder&& o) noexcept {
  if (this != &o) {
    // The folder held so far is deleted with its contents before the new one is taken over.
    remove();
    path_ = std::move(o.path_);
    // A moved-from string need not be empty, and a leftover path would make the source's
    // destructor delete the folder now owned here.
    o.path_.clear();
  }
  return *this;
}

std::string workFolder::file(const std::string& name) const { return joinPath(path_, name); }

void workFolder::remove() {
  // An empty path means that no folder is owned. This covers default-built, moved-from and already
  // removed objects.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(pathFromUTF8(path_), ec);
  // Cleared even when the deletion failed, so it is not tried again.
  path_.clear();
}

result<workFolder> makeWorkFolder(const std::string& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    auto digits = randomDigits();
    if (!digits) return digits.error();
    const std::string path = joinPath(parent, std::string(prefix) + *digits);
    // makeDir returns the error value itself, so errno is not consulted here.
    const int err = makeDir(path, 0700);
    if (err == 0) return workFolder(path);
    if (err != EEXIST) return fileFailure("mkdir", path, err);
  }
  return fileFailure("mkdir", joinPath(parent, std::string(prefix) + "*"), EEXIST);
}

std::string temporaryFolder() {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  // Used when the system names no temporary folder or the one it names cannot be used.
  if (ec || dir.empty()) return "/tmp";
  return pathToUTF8(dir);
}

//-----------------------------------------------------------------------------
// [SECTION] Folders
//-----------------------------------------------------------------------------

status makeDirs(const std::string& path, int mode) {
  // Normalising resolves "." and ".." by text alone, so "a/../b" creates only "b" and never "a".
  const fs::path p = pathFromUTF8(path).lexically_normal();
  fs::path soFar;
  for (const fs::path& part : p) {
    soFar /= part;
    // Roots cannot be created, and a trailing separator gives an empty last element. "/a/b/"
    // therefore makes "/a" and "/a/b" and nothing else.
    if (part == "/" || soFar == p.root_name() || soFar == p.root_path() || part.empty()) continue;
    // Creates first and examines the result afterwards, so a folder that another process makes at
    // the same moment is accepted.
    const int err = makeDir(pathToUTF8(soFar), mode);
    if (err == 0) continue;
    std::error_code ec;
    // is_directory follows symbolic links, so a link to a folder counts as a folder.
    if (err == EEXIST && fs::is_directory(soFar, ec)) continue;
    // EEXIST here means something other than a folder has the name, which ENOTDIR describes
    // better. Parents created before the failure stay.
    return fileFailure("mkdir", pathToUTF8(soFar), err == EEXIST ? ENOTDIR : err);
  }
  return std::nullopt;
}

}  // namespace orvane
