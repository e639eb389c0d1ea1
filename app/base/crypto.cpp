/*
 * Builds whole-input digests, hex text and random values on sha256Hasher and randomBytes, which
 * each platform implements separately; a failure from either is passed up unchanged.
 */
#include "app/base/crypto.h"

#include <string>

#include "app/base/files.h"

namespace orvane {

result<sha256Digest> sha256(std::string_view data) {
  sha256Hasher h;
  if (auto f = h.update(data)) return *f;
  return h.finish();
}

result<sha256Digest> sha256File(const std::string& file) {
  auto in = openForReading(file);
  if (!in) return in.error();
  sha256Hasher h;
  std::string buf(1 << 16, '\0');
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) return n.error();
    // Zero bytes read means the end of the file, so an empty file gives the digest of empty input.
    if (*n == 0) return h.finish();
    if (auto f = h.update(buf.data(), *n)) return *f;
  }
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

result<std::string> randomBase32(std::size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string bytes(n, '\0');
  if (auto f = randomBytes(bytes.data(), bytes.size())) return *f;
  // 256 is a multiple of 32, so the low five bits keep every character equally likely: byte 90
  // gives 90 & 31 = 26, which is '2'.
  for (char& c : bytes) c = alphabet[std::uint8_t(c) & 31];
  return bytes;
}

}  // namespace orvane
