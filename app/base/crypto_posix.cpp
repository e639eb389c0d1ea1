// SHA-256 and random bytes from OpenSSL 3 (libcrypto).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "app/base/crypto.h"

namespace orvane {

namespace {
// Takes the oldest entry of the thread's OpenSSL error queue, then empties the queue so that
// leftovers cannot be reported as the cause of a later failure. With an empty queue the text stays
// "unknown error".
failure opensslFailure(const char* what) {
  char text[256] = "unknown error";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return failure(std::string(what) + ": " + text);
}
}  // namespace

struct sha256Hasher::state {
  EVP_MD_CTX* ctx = nullptr;
  // Set by a failed setup, a failed update and by finish(); once set it stays, and update() and
  // finish() refuse to run.
  bool broken = false;
  ~state() { EVP_MD_CTX_free(ctx); }
};

sha256Hasher::sha256Hasher() : s_(std::make_unique<state>()) {
  s_->ctx = EVP_MD_CTX_new();
  // A constructor has no status to return, so a failed setup is remembered and surfaces at the
  // first update() or finish().
  if (!s_->ctx || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1) s_->broken = true;
}

sha256Hasher::~sha256Hasher() = default;

status sha256Hasher::update(const void* data, std::size_t size) {
  if (s_->broken || !s_->ctx) return failure("sha256: hasher not usable");
  if (EVP_DigestUpdate(s_->ctx, data, size) != 1) {
    s_->broken = true;
    return opensslFailure("sha256");
  }
  return std::nullopt;
}

result<sha256Digest> sha256Hasher::finish() {
  if (s_->broken || !s_->ctx) return failure("sha256: hasher not usable");
  sha256Digest d{};
  unsigned int n = 0;
  const int ok = EVP_DigestFinal_ex(s_->ctx, d.data(), &n);
  s_->broken = true;  // finished
  if (ok != 1 || n != d.size()) return opensslFailure("sha256");
  return d;
}

status randomBytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // RAND_bytes takes its length as an int, so a larger request is filled in pieces of at most
    // INT_MAX bytes.
    const int chunk = size > std::size_t(INT_MAX) ? INT_MAX : int(size);
    if (RAND_bytes(p, chunk) != 1) return opensslFailure("random");
    p += chunk;
    size -= std::size_t(chunk);
  }
  return std::nullopt;
}

}  // namespace orvane
