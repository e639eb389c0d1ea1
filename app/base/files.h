// Files by UTF-8 path: the one place the application opens, writes, creates
// and places files and folders.
//
// [SECTION] Paths       UTF-8 paths and std::filesystem::path, joining
// [SECTION] Failures    "op path: reason"
// [SECTION] Open files  ioFile: reading and writing that survive interruptions
// [SECTION] New files   new and temporary files and folders, no-replace moves
// [SECTION] Folders     folders with their parents
// [SECTION] Time        the local calendar time
//
// Paths are UTF-8 strings as everywhere in the application; on Windows they
// go through the wide names. Failures carry the platform's text in the form
// "op path: reason" with the reason in lower case ("rename a b: file
// exists"), as the user sees them. files_posix.cpp and files_windows.cpp
// hold what differs between the systems.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/base/failure.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Paths
//-----------------------------------------------------------------------------
// These convert to and from std::filesystem::path without the system's code
// page (which on Windows cannot spell most names). Bad bytes are kept on
// POSIX and become U+FFFD on Windows.
std::filesystem::path pathFromUTF8(std::string_view utf8);
std::string pathToUTF8(const std::filesystem::path& p);
// `rel`, written with "/" between its elements, below `base`, with the
// system's separator ("\" on Windows); an empty base gives `rel`.
std::string joinPath(const std::string& base, const std::string& rel);

//-----------------------------------------------------------------------------
// [SECTION] Failures
//-----------------------------------------------------------------------------
// "op path: reason" of an errno value or of a system error code.
failure fileFailure(const std::string& op, const std::string& path, int err);
failure fileFailure(const std::string& op, const std::string& path, const std::error_code& ec);

//-----------------------------------------------------------------------------
// [SECTION] Open files
//-----------------------------------------------------------------------------
// An open file, closed with the object. Reads and writes go on after a call
// that a signal interrupted; their failures name the file ("read <path>:
// reason").
class ioFile {
 public:
  ioFile() = default;
  ioFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ioFile(ioFile&& o) noexcept;
  ioFile& operator=(ioFile&& o) noexcept;
  ioFile(const ioFile&) = delete;
  ioFile& operator=(const ioFile&) = delete;
  ~ioFile();

  bool valid() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Up to `n` bytes; 0 at the end of the file.
  result<std::size_t> read(void* buf, std::size_t n);
  // Everything from here to the end of the file.
  result<std::string> readAll();
  // All `n` bytes, or a failure.
  status writeAll(const void* data, std::size_t n);
  status writeAll(std::string_view bytes) { return writeAll(bytes.data(), bytes.size()); }
  // Goes on reading or writing at `offset` from the file's start.
  status seek(std::uint64_t offset);

  struct info {
    bool regular = false;     // a regular file (no folder, pipe or device)
    bool executable = false;  // its owner may run it
    std::uint64_t size = 0;
  };
  result<info> stat() const;

  // Puts what was written on the device before returning.
  status sync();
  // Closes the file now and reports a failure of the close itself.
  status close();

 private:
  friend status copyRest(ioFile& from, ioFile& to);
  int fd_ = -1;
  std::string path_;
};

// An open file read as a std::istream, for readers that take a stream. A
// failed read ends the stream; error() then tells what failed.
class fileStream : public std::istream {
 public:
  explicit fileStream(ioFile f);
  const status& error() const { return buf_.err; }

 private:
  struct buffer : std::streambuf {
    ioFile file;
    std::vector<char> bytes;
    status err;
    int_type underflow() override;
  };
  buffer buf_;
};

// The rest of `from` into `to`: inside the kernel where it can, else through
// a buffer. Failures: "copy <from> <to>: reason", "read <from>: reason",
// "write <to>: reason".
status copyRest(ioFile& from, ioFile& to);

// Opens an existing file for reading. A named pipe is opened without waiting
// for a writer; stat() then tells that it is no regular file.
result<ioFile> openForReading(const std::string& path);

//-----------------------------------------------------------------------------
// [SECTION] New files
//-----------------------------------------------------------------------------
// Creates a new file for writing with `mode` (reduced by the umask; Windows
// has no modes). An existing file is a failure ("open <path>: file exists"),
// never overwritten; after a failure errno holds the system's reason.
result<ioFile> createNewFile(const std::string& path, int mode = 0644);
// Creates a file for writing with `mode`, or empties the one that is there.
result<ioFile> openForWriting(const std::string& path, int mode = 0644);
// Writes a new file with `bytes`, as createNewFile; nothing half-written is
// left behind on failure.
status writeNewFile(const std::string& path, const std::string& bytes, int mode = 0644);
// The same with the file's bytes in consecutive pieces (no joined copy).
status writeNewFile(const std::string& path, std::span<const std::string_view> parts,
                    int mode = 0644);

// A new file folder/<prefix><random digits><suffix>, created as
// createNewFile does; a name that exists already is passed over for another.
// path() of the result tells the name.
result<ioFile> createTemporary(const std::string& folder, std::string_view prefix,
                               std::string_view suffix = "", int mode = 0600);
// Writes `bytes` as the file `path`: into a new temporary file beside it
// (<tempPrefix><random digits>, created with `mode`), then a rename over
// the old file, so a reader sees the old content or the new, never a part.
// On any failure the old file stays as it was and the temporary file goes.
status replaceFile(const std::string& path, std::string_view bytes, std::string_view tempPrefix,
                   int mode);
// A temporary file that outlives neither this object nor the process: it
// has no name that another process could open, and a process killed at any
// moment leaves nothing behind (Linux makes it without a name, Windows opens
// it delete-on-close; elsewhere it has a name and goes with the object).
// Write through file() and keep it open: path() opens the same file again
// for reading, in this process only, as long as this object lives.
class scratchFile {
 public:
  scratchFile() = default;
  scratchFile(ioFile f, std::string path, bool named)
      : file_(std::move(f)), path_(std::move(path)), named_(named) {}
  scratchFile(scratchFile&& o) noexcept;
  scratchFile& operator=(scratchFile&& o) noexcept;
  scratchFile(const scratchFile&) = delete;
  scratchFile& operator=(const scratchFile&) = delete;
  ~scratchFile() { release(); }

  ioFile& file() { return file_; }
  const std::string& path() const { return path_; }

 private:
  void release();
  ioFile file_;
  std::string path_;
  bool named_ = false;  // a name that release() removes
};
// A new scratch file in `folder`; its name, where it has one for a moment or
// for good, is <prefix><random digits><suffix> (mode 0600).
result<scratchFile> createScratch(const std::string& folder, std::string_view prefix,
                                  std::string_view suffix = "");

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
result<workFolder> makeWorkFolder(const std::string& parent, std::string_view prefix);
// The system's folder for temporary files.
std::string temporaryFolder();

// Renames `from` to `to` unless `to` exists: a file that appeared meanwhile
// is never replaced (renameat2 with RENAME_NOREPLACE, or a hard link where
// the file system has no such rename; MoveFileEx without replacing on
// Windows).
status moveNoReplace(const std::string& from, const std::string& to);

//-----------------------------------------------------------------------------
// [SECTION] Folders
//-----------------------------------------------------------------------------
// mkdir of one folder with `mode` (the umask applies; Windows has no modes).
// Returns 0, or the errno value of the failure.
int makeDir(const std::string& path, int mode);
// Creates a folder with its missing parents, each new one with `mode`; an
// existing folder is fine, an existing file in the way is "mkdir <path>: not
// a directory".
status makeDirs(const std::string& path, int mode = 0755);

//-----------------------------------------------------------------------------
// [SECTION] Time
//-----------------------------------------------------------------------------
// The calendar time of `t` in the local time zone.
std::tm localTime(std::time_t t);
// Sets a file's access and modification times to `when` ("chtimes <path>:
// reason").
status setFileTimes(const std::string& path, std::chrono::system_clock::time_point when);

}  // namespace orvane
