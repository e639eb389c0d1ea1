// A demo file opened for reading by its path, as an input stream.
//
// On Windows the file is opened sharing read, write and delete, so a demo
// that another handle keeps open (an unpacked copy made to vanish once
// closed, a recording the game still writes) opens all the same; a standard
// file stream asks for no deletion sharing and is refused there. Elsewhere
// it is a plain binary file stream.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>

#if defined(_WIN32)
#include <streambuf>
#include <vector>
#else
#include <fstream>
#endif

namespace cs2demo::detail {

#if defined(_WIN32)

class DemoFileBuffer : public std::streambuf {
 public:
  explicit DemoFileBuffer(const std::filesystem::path& file);
  ~DemoFileBuffer() override;
  DemoFileBuffer(const DemoFileBuffer&) = delete;
  DemoFileBuffer& operator=(const DemoFileBuffer&) = delete;
  bool isOpen() const { return handle_ != nullptr; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* out, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override;

 private:
  // Bytes read into out from the current position of the handle; -1 on an error.
  std::streamsize readHandle(char* out, std::streamsize n);
  void* handle_ = nullptr;
  long long filePos_ = 0;  // of the handle: the end of what the buffer holds
  std::vector<char> buf_;
};

class DemoFile : public std::istream {
 public:
  explicit DemoFile(const std::filesystem::path& file) : std::istream(nullptr), buf_(file) {
    init(&buf_);
    if (!buf_.isOpen()) setstate(std::ios::failbit);
  }

 private:
  DemoFileBuffer buf_;
};

#else

class DemoFile : public std::ifstream {
 public:
  explicit DemoFile(const std::filesystem::path& file) : std::ifstream(file, std::ios::binary) {}
};

#endif

}  // namespace cs2demo::detail
