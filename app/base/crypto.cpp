#include "app/base/crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/base/unicode.h"

namespace orvane {

result<sha256Digest> sha256(std::string_view data) {
  sha256Hasher h;
  if (auto f = h.update(data)) return *f;
  return h.finish();
}

result<sha256Digest> sha256File(const std::string& file) {
  errno = 0;
  std::ifstream in(pathFromUTF8(file), std::ios::binary);
  if (!in) return failure("open " + file + ": " + std::strerror(errno ? errno : EIO));
  sha256Hasher h;
  std::string buf(1 << 16, '\0');
  try {
    while (in) {
      in.read(buf.data(), std::streamsize(buf.size()));
      const auto n = in.gcount();
      if (n > 0)
        if (auto f = h.update(buf.data(), std::size_t(n))) return *f;
    }
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);  // the stream library throws on a read error
  }
  if (in.bad()) return failure("read " + file + ": " + std::strerror(errno ? errno : EIO));
  return h.finish();
}

std::string hexDigits(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

result<std::uint64_t> randomUint64() {
  std::uint64_t v = 0;
  if (auto f = randomBytes(&v, sizeof v)) return *f;
  return v;
}

}  // namespace orvane
