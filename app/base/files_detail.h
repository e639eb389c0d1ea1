// The system calls under files.cpp, one set in files_posix.cpp and one in
// files_windows.cpp; not for use outside app/base. Each returns -1 (or
// false) with errno set on failure, and retries nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::files_detail {

enum class openFor { reading, newFile, overwrite };
// A descriptor of `path`: for reading (a named pipe opens without waiting),
// a new file created exclusively with `mode`, or a file created with `mode`
// or emptied for writing. Never inherited by children.
int openPath(const std::string& path, openFor how, int mode);
// A new file for reading and writing in `folder` that no other process can
// open and that is gone once its last descriptor closes, however the process
// ends: Linux makes it without a name, Windows creates `name` in the folder
// delete-on-close. `again` is set to a path that opens it once more in this
// process. Where the system has neither, the file is `name` in the folder
// and `again` that path; `named` then tells that the caller must remove it.
int openScratch(const std::string& folder, const std::string& name, std::string& again,
                bool& named);
long readSome(int fd, void* buf, std::size_t n);
long writeSome(int fd, const void* data, std::size_t n);
bool seekTo(int fd, std::uint64_t offset);
// Up to `n` bytes from `in` to `out` inside the kernel (copy_file_range);
// -1 with errno ENOSYS where the system has no such copy.
long copySome(int in, int out, std::size_t n);
bool statFd(int fd, bool& regular, bool& executable, std::uint64_t& size);
int closeFd(int fd);
// Flushes what was written to the device (fsync; _commit on Windows).
int syncFd(int fd);

}  // namespace orvane::files_detail
