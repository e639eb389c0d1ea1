// SHA-256 and secure random bytes, from the operating system's own crypto
// library (OpenSSL's libcrypto on Linux, BCrypt on Windows).
//
// Every function is thread-safe. Failures of the underlying library are
// returned as values; a digest never silently comes out wrong.
//
// [SECTION] SHA-256
// [SECTION] Random
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/failure.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] SHA-256
//-----------------------------------------------------------------------------
using sha256Digest = std::array<std::uint8_t, 32>;

// Incremental hashing of data that arrives in pieces (a file, a stream).
// finish() ends the hasher; update() or finish() after it is a failure.
class sha256Hasher {
 public:
  sha256Hasher();
  ~sha256Hasher();
  sha256Hasher(const sha256Hasher&) = delete;
  sha256Hasher& operator=(const sha256Hasher&) = delete;

  status update(const void* data, std::size_t size);
  status update(std::string_view data) { return update(data.data(), data.size()); }
  result<sha256Digest> finish();

  struct state;

 private:
  std::unique_ptr<state> s_;
};

// The digest of `data` in one call.
result<sha256Digest> sha256(std::string_view data);
// The digest of a whole file (a UTF-8 path), read in blocks. Reading
// failures carry the file-system text.
result<sha256Digest> sha256File(const std::string& file);
// Lower-case hexadecimal digits of bytes ("ba7816bf...").
std::string hexDigits(const std::uint8_t* bytes, std::size_t size);
inline std::string hexDigits(const sha256Digest& d) { return hexDigits(d.data(), d.size()); }

//-----------------------------------------------------------------------------
// [SECTION] Random
//-----------------------------------------------------------------------------
// Fills `out` with `size` bytes from the system's secure generator.
status randomBytes(void* out, std::size_t size);
// A uniformly distributed 64-bit number from the secure generator.
result<std::uint64_t> randomUint64();
// `n` characters of the base32 alphabet of RFC 4648 (A-Z, 2-7), each
// uniformly drawn from the secure generator.
result<std::string> randomBase32(std::size_t n);

}  // namespace orvane
