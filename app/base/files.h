// Files by UTF-8 path, placed under their final names without replacing
// anything that is already there.
//
// Paths are UTF-8 strings as everywhere in the application; on Windows they
// go through the wide names. Failures carry the platform's text in the form
// "op path: reason" ("rename a b: file exists").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/failure.h"

namespace orvane {

// open(2) of a UTF-8 path; on Windows the flags also get O_BINARY and no
// inheritance, elsewhere O_CLOEXEC. Returns the descriptor or -1 with errno.
int openUTF8(const std::string& path, int flags, int mode = 0);

// What fstat(2) tells of an open file, its size in 64 bits on every system
// (Windows' plain fstat has a 32-bit size).
struct fileStat {
  bool regular = false;
  uint64_t size = 0;
};
result<fileStat> statOpenFile(int fd, const std::string& path);

// Writes a new file with `bytes`; an existing file is a failure, never
// overwritten. `mode` is reduced by the umask as usual.
status writeNewFile(const std::string& path, const std::string& bytes, int mode = 0644);
// The same with the file's bytes in consecutive pieces (no joined copy).
status writeNewFile(const std::string& path, std::span<const std::string_view> parts,
                    int mode = 0644);

// Renames `from` to `to` unless `to` exists: a file that appeared meanwhile
// is never replaced (renameat2 with RENAME_NOREPLACE, or a hard link where
// the file system has no such rename; MoveFileEx without replacing on
// Windows).
status moveNoReplace(const std::string& from, const std::string& to);

// mkdir of one folder with `mode` (the umask applies; Windows has no modes).
// Returns 0 or -1 with errno.
int makeDir(const std::string& path, int mode);
// Creates a folder with its missing parents, each with `mode` (0755, or
// 0700 for the application's private folders); existing folders are fine.
status makeDirs(const std::string& path, int mode = 0755);

// "op path: reason" of an errno value, the reason in lower case.
failure fileFailure(const std::string& op, const std::string& path, int err);

// A temporary work folder: a new folder named `prefix` and random digits
// inside `parent` (mode 0700), removed with everything in it when the
// object goes, on every way out.
class workFolder {
 public:
  workFolder() = default;
  explicit workFolder(std::string path) : path_(std::move(path)) {}
  workFolder(workFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  workFolder& operator=(workFolder&& o) noexcept;
  workFolder(const workFolder&) = delete;
  workFolder& operator=(const workFolder&) = delete;
  ~workFolder() { remove(); }
  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string file(const std::string& name) const;
  void remove();

 private:
  std::string path_;
};
result<workFolder> makeWorkFolder(const std::string& parent, const std::string& prefix);

}  // namespace orvane
