// The system calls under files.cpp, one set in files_posix.cpp and one in
// files_windows.cpp; not for use outside app/base. Each returns -1 (or
// false) with errno set on failure, and retries nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::files_detail {

enum class openFor { reading, newFile };
// A descriptor of `path`: for reading (a named pipe opens without waiting),
// or a new file created exclusively with `mode`. Never inherited by children.
int openPath(const std::string& path, openFor how, int mode);
long readSome(int fd, void* buf, std::size_t n);
long writeSome(int fd, const void* data, std::size_t n);
bool statFd(int fd, bool& regular, std::uint64_t& size);
int closeFd(int fd);

}  // namespace orvane::files_detail
