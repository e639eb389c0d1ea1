/*
 * Reads a demo through a Windows file handle behind the standard stream buffer interface. Small
 * reads are served from a 64 KiB buffer that underflow refills, while large ones go straight into
 * the caller's memory, both by way of readHandle. filePos_ is the handle's position, so the
 * reader's own position is that minus what the buffer still holds, and seeks start from there. A
 * failed read throws, and the end of the file returns a short count or eof.
 */
#include "demofile.h"

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

namespace cs2demo::detail {

namespace {
constexpr size_t buffer_bytes = 1u << 16;

// The stream catches what its buffer throws and sets its bad bit, which is
// how the reader tells a failed read from the end of the file.
[[noreturn]] void fail() { throw std::ios_base::failure("the demo could not be read"); }
}  // namespace

DemoFileBuffer::DemoFileBuffer(const std::filesystem::path& file) : buf_(buffer_bytes) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null. handle_ then stays
  // null, the one mark of a closed file that isOpen and the other methods test.
  if (h != INVALID_HANDLE_VALUE) handle_ = h;
  setg(buf_.data(), buf_.data(), buf_.data());
}

DemoFileBuffer::~DemoFileBuffer() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::streamsize DemoFileBuffer::readHandle(char* out, std::streamsize n) {
  if (!handle_) return -1;
  std::streamsize total = 0;
  while (total < n) {
    // ReadFile counts in 32 bits, so a longer request is split over several turns of the loop.
    DWORD want = static_cast<DWORD>(
        std::min<std::streamsize>(n - total, std::numeric_limits<DWORD>::max() / 2));
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), out + total, want, &got, nullptr))
      return total > 0 ? total : -1;
    if (got == 0) break;
    total += got;
  }
  filePos_ += total;
  return total;
}

DemoFileBuffer::int_type DemoFileBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::streamsize got = readHandle(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  if (got < 0) fail();
  if (got == 0) {
    setg(buf_.data(), buf_.data(), buf_.data());
    return traits_type::eof();
  }
  setg(buf_.data(), buf_.data(), buf_.data() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize DemoFileBuffer::xsgetn(char* out, std::streamsize n) {
  std::streamsize done = 0;
  // What the buffer holds first, then large reads straight into the caller's
  // memory.
  std::streamsize held = egptr() - gptr();
  if (held > 0) {
    std::streamsize take = std::min(held, n);
    std::copy_n(gptr(), take, out);
    gbump(static_cast<int>(take));
    done = take;
  }
  if (done < n && n - done >= static_cast<std::streamsize>(buf_.size())) {
    std::streamsize got = readHandle(out + done, n - done);
    if (got < 0) fail();
    done += got;
    // The bytes went past the buffer, so it is left empty; otherwise seekoff would subtract stale
    // bytes from filePos_.
    setg(buf_.data(), buf_.data(), buf_.data());
    return done;
  }
  while (done < n) {
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    std::streamsize take = std::min<std::streamsize>(egptr() - gptr(), n - done);
    std::copy_n(gptr(), take, out + done);
    gbump(static_cast<int>(take));
    done += take;
  }
  return done;
}

DemoFileBuffer::pos_type DemoFileBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode) {
  if (!handle_) return pos_type(off_type(-1));
  // With 65536 bytes read and 100 of them consumed, this is 65536 - 65436 = 100.
  long long current = filePos_ - (egptr() - gptr());
  long long target;
  if (dir == std::ios_base::beg) {
    target = off;
  } else if (dir == std::ios_base::cur) {
    target = current + off;
  } else {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) return pos_type(off_type(-1));
    target = size.QuadPart + off;
  }
  if (target < 0) return pos_type(off_type(-1));
  // A plain question for the position, as tellg asks, keeps the buffered bytes.
  if (dir == std::ios_base::cur && off == 0) return pos_type(current);
  LARGE_INTEGER to;
  to.QuadPart = target;
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN))
    return pos_type(off_type(-1));
  filePos_ = target;
  setg(buf_.data(), buf_.data(), buf_.data());
  return pos_type(target);
}

DemoFileBuffer::pos_type DemoFileBuffer::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}

}  // namespace cs2demo::detail

#endif
