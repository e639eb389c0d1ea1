// Bit-level reading of Source 2 network data, and the reader's internal
// failure type.
//
// [SECTION] Failures
// [SECTION] BitReader
//
// Every read is bounds-checked: reading past the end throws Failure
// (kind corrupt), which the parser turns into an Error at its boundary.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cs2demo/demo.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] Failures
//-----------------------------------------------------------------------------

// Thrown inside the reader only; Parser::parseToEnd converts it to Error.
struct Failure {
  ErrorKind kind;
  std::string message;
};

[[noreturn]] void fail(ErrorKind kind, std::string message);
[[noreturn]] void failCorrupt(std::string message);

//-----------------------------------------------------------------------------
// [SECTION] BitReader
//-----------------------------------------------------------------------------

// Reads bits least significant first from a byte buffer it does not own.
class BitReader {
 public:
  BitReader() = default;
  BitReader(const void* data, size_t bytes)
      : data_(static_cast<const uint8_t*>(data)), bytes_(bytes), bits_(bytes * 8) {}
  explicit BitReader(std::string_view s) : BitReader(s.data(), s.size()) {}

  size_t position() const { return pos_; }
  size_t bitsLeft() const { return bits_ - pos_; }
  size_t bytesLeft() const { return bitsLeft() / 8; }
  bool atEnd() const { return pos_ >= bits_; }

  // n in 0..32.
  uint32_t readBits(unsigned n) {
    if (pos_ + n > bits_) [[unlikely]]
      overrun();
    size_t byte = pos_ >> 3;
    unsigned shift = static_cast<unsigned>(pos_ & 7);
    uint64_t w = 0;
    if (byte + 8 <= bytes_) [[likely]]
      std::memcpy(&w, data_ + byte, 8);
    else
      std::memcpy(&w, data_ + byte, bytes_ - byte);
    pos_ += n;
    return static_cast<uint32_t>((w >> shift) & ((uint64_t{1} << n) - 1));
  }
  // The next n bits (n <= bitsLeft(), n <= 32) without consuming them.
  uint32_t peekBits(unsigned n) const {
    if (pos_ + n > bits_) [[unlikely]]
      overrun();
    size_t byte = pos_ >> 3;
    uint64_t w = 0;
    if (byte + 8 <= bytes_) [[likely]]
      std::memcpy(&w, data_ + byte, 8);
    else
      std::memcpy(&w, data_ + byte, bytes_ - byte);
    return static_cast<uint32_t>((w >> (pos_ & 7)) & ((uint64_t{1} << n) - 1));
  }
  // The next bits as one word, first bit lowest: at least min(56,
  // bitsLeft()) of them are the data's, zeros after its end.
  uint64_t peekWord() const {
    const size_t byte = pos_ >> 3;
    uint64_t w = 0;
    if (byte + 8 <= bytes_) [[likely]]
      std::memcpy(&w, data_ + byte, 8);
    else if (byte < bytes_)
      std::memcpy(&w, data_ + byte, bytes_ - byte);
    return w >> (pos_ & 7);
  }
  uint64_t readBits64(unsigned n) {
    if (n <= 32) return readBits(n);
    uint64_t lo = readBits(32);
    return lo | (uint64_t{readBits(n - 32)} << 32);
  }
  bool readBool() { return readBits(1) != 0; }
  uint8_t readByte() { return static_cast<uint8_t>(readBits(8)); }
  void skipBits(size_t n) {
    if (n > bitsLeft()) [[unlikely]]
      overrun();
    pos_ += n;
  }

  uint32_t readVarU32() {
    uint32_t result = 0;
    for (int i = 0; i < 5; ++i) {
      uint32_t b = readByte();
      result |= (b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return result;
    }
    return result;
  }
  int32_t readVarS32() {
    uint32_t u = readVarU32();
    return static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1);
  }
  uint64_t readVarU64() {
    uint64_t result = 0;
    for (int i = 0; i < 10; ++i) {
      uint64_t b = readByte();
      result |= (b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return result;
    }
    return result;
  }
  int64_t readVarS64() {
    uint64_t u = readVarU64();
    return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
  }

  // Source 2 "ubitvar": 6 bits, of which the top two select 0/4/8/28 more.
  uint32_t readUBitVar() {
    uint32_t v = readBits(6);
    switch (v & 0x30) {
      case 0x10: return (v & 15) | (readBits(4) << 4);
      case 0x20: return (v & 15) | (readBits(8) << 4);
      case 0x30: return (v & 15) | (readBits(28) << 4);
      default: return v;
    }
  }
  // The field-path flavour of ubitvar.
  uint32_t readUBitVarFieldPath() {
    if (readBool()) return readBits(2);
    if (readBool()) return readBits(4);
    if (readBool()) return readBits(10);
    if (readBool()) return readBits(17);
    return readBits(31);
  }

  float readFloat32() {
    uint32_t u = readBits(32);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  // Bit-coordinate float of Source: flags for an integer and a fraction
  // part, a sign, then the parts that are present (the integer part less 1).
  static constexpr unsigned coord_integer_bits = 14;
  static constexpr unsigned coord_fraction_bits = 5;
  float readCoord() {
    bool hasInt = readBool();
    bool hasFrac = readBool();
    if (!hasInt && !hasFrac) return 0.0f;
    bool negative = readBool();
    uint32_t i = hasInt ? readBits(coord_integer_bits) + 1 : 0;
    uint32_t f = hasFrac ? readBits(coord_fraction_bits) : 0;
    float v = static_cast<float>(i) +
              static_cast<float>(f) * (1.0f / static_cast<float>(1u << coord_fraction_bits));
    return negative ? -v : v;
  }
  float readAngle(unsigned bits) {
    return static_cast<float>(readBits(bits)) * 360.0f / static_cast<float>(uint64_t{1} << bits);
  }
  float readNormal() {
    bool negative = readBool();
    float v = static_cast<float>(readBits(11)) * (1.0f / 2047.0f);
    return negative ? -v : v;
  }

  // A zero-terminated string of at most `max` bytes (a longer one is
  // corrupt); the terminator is consumed, not stored.
  void readString(std::string& out, size_t max) {
    out.clear();
    for (;;) {
      char c = static_cast<char>(readByte());
      if (c == 0) return;
      if (out.size() >= max) [[unlikely]]
        tooLong();
      out.push_back(c);
    }
  }
  void skipString() {
    while (readByte() != 0) {}
  }
  // Walks over a varint of at most maxBytes bytes (5 for 32 bits, 10 for
  // 64), as the read functions above do.
  void skipVarint(int maxBytes) {
    for (int i = 0; i < maxBytes; ++i)
      if (!(readByte() & 0x80)) return;
  }
  void skipCoord() {
    bool hasInt = readBool();
    bool hasFrac = readBool();
    if (!hasInt && !hasFrac) return;
    skipBits(1 + (hasInt ? coord_integer_bits : 0) + (hasFrac ? coord_fraction_bits : 0));
  }
  // n bytes at any bit alignment.
  void readBytes(void* dst, size_t n) {
    if (n > bytesLeft()) overrun();
    auto* out = static_cast<uint8_t*>(dst);
    if ((pos_ & 7) == 0) {
      std::memcpy(out, data_ + (pos_ >> 3), n);
      pos_ += n * 8;
      return;
    }
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint32_t w = readBits(32);
      std::memcpy(out + i, &w, 4);
    }
    for (; i < n; ++i) out[i] = readByte();
  }
  // n bits into bytes (the last byte holds the remainder bits).
  void readBitsToBytes(std::string& out, size_t nbits) {
    if (nbits > bitsLeft()) overrun();
    out.resize((nbits + 7) / 8);
    size_t whole = nbits / 8;
    readBytes(out.data(), whole);
    if (nbits & 7) out[whole] = static_cast<char>(readBits(static_cast<unsigned>(nbits & 7)));
  }

 private:
  [[noreturn]] static void overrun();
  [[noreturn]] static void tooLong();

  const uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
  size_t bits_ = 0;
  size_t pos_ = 0;
};

}  // namespace cs2demo::detail
