// SHA-256 and random bytes from Windows' BCrypt.
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdio>

#include "app/base/crypto.h"

namespace orvane {

namespace {
// The status is printed as eight hexadecimal digits; snprintf cuts a text that would not fit the
// 64 bytes.
failure bcryptFailure(const char* what, NTSTATUS s) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: NTSTATUS 0x%08lx", what, static_cast<unsigned long>(s));
  return failure(text);
}
}  // namespace

struct sha256Hasher::state {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The first failure of setup or update, 0 while there is none. Later calls report this same
  // status again instead of touching the handles.
  NTSTATUS error = 0;
  bool done = false;
  ~state() {
    // The hash goes before the provider it was created from. Either handle may be null when setup
    // stopped early.
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

sha256Hasher::sha256Hasher() : s_(std::make_unique<state>()) {
  NTSTATUS st = BCryptOpenAlgorithmProvider(&s_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  // With no buffer given for the hash object, BCrypt allocates and frees that memory itself.
  if (BCRYPT_SUCCESS(st)) st = BCryptCreateHash(s_->alg, &s_->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(st)) s_->error = st;
}

sha256Hasher::~sha256Hasher() = default;

status sha256Hasher::update(const void* data, std::size_t size) {
  if (s_->error) return bcryptFailure("sha256", s_->error);
  if (s_->done) return failure("sha256: hasher not usable");
  // BCryptHashData takes a non-const pointer although it only reads the input.
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // ULONG has 32 bits on Windows, so 5 GiB goes in as 4294967295 bytes and then 1073741825.
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : ULONG(size);
    NTSTATUS st = BCryptHashData(s_->hash, p, chunk, 0);
    if (!BCRYPT_SUCCESS(st)) {
      s_->error = st;
      return bcryptFailure("sha256", st);
    }
    p += chunk;
    size -= chunk;
  }
  return std::nullopt;
}

result<sha256Digest> sha256Hasher::finish() {
  if (s_->error) return bcryptFailure("sha256", s_->error);
  if (s_->done) return failure("sha256: hasher not usable");
  // Set before the call, so a finish that fails also ends the hasher.
  s_->done = true;
  sha256Digest d{};
  NTSTATUS st = BCryptFinishHash(s_->hash, d.data(), ULONG(d.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return bcryptFailure("sha256", st);
  return d;
}

status randomBytes(void* out, std::size_t size) {
  auto* p = static_cast<PUCHAR>(out);
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : ULONG(size);
    // The null algorithm handle is allowed only together with this flag.
    NTSTATUS st = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(st)) return bcryptFailure("random", st);
    p += chunk;
    size -= chunk;
  }
  return std::nullopt;
}

}  // namespace orvane
