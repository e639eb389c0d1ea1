// Byte scanning of the plugin's JSON reading: white space, the plain runs of
// string bytes (no quote, backslash or control byte; well-formed UTF-8) and
// UTF-8 sequences, in 8-byte words and 16-byte SSE2/SSSE3 blocks.
//
// Every function here reads only bytes in [p, end) (FindJsonStringSpecial
// also never before its own `p`), so a text may end at the last byte of
// readable memory.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#define VEXO_JSON_SSE2 1
#include <emmintrin.h>
#endif

namespace vexo::json_fast {

// ---------------------------------------------------------------------------
// Processor. 0: not yet tested, 1: without SSSE3, 2: with SSSE3. Set from
// CPUID at the first string that needs a UTF-8 check; every thread that
// tests the processor stores the same value. Tests store 1 or 2 to choose a
// path.
extern std::atomic<int> cpuSsse3State;
bool HasSsse3();

// ---------------------------------------------------------------------------
// The value of a hexadecimal digit: 0-15 for "0"-"9", "A"-"F" and "a"-"f",
// 255 for every other byte.
constexpr std::array<uint8_t, 256> MakeHexDigitTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? uint8_t(c - '0')
           : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10)
                                  : uint8_t(255);
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kHexDigitValue = MakeHexDigitTable();

// ---------------------------------------------------------------------------
// Scans.

// The first byte at or after `p` that is not a space, tab, carriage return
// or line feed, or end. Indentation after a line feed is taken 8 bytes at a
// time.
[[gnu::always_inline]] inline const char* SkipJsonWhitespace(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    if (uint8_t(c) > ' ') return p;
    if (c == '\n') {
      ++p;
      for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (const uint64_t notSpace = w ^ 0x2020202020202020) {
          p += std::countr_zero(notSpace) / 8;
          break;
        }
      }
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
    } else {
      return p;
    }
  }
  return p;
}

// The length (2, 3 or 4) of the well-formed multi-byte UTF-8 sequence at
// `bytes`, of which `available` bytes may be read, or 0: a byte that cannot
// start one, a short or wrong continuation, a sequence cut by the end.
int Utf8SequenceLength(const unsigned char* bytes, size_t available);

// The end of the plain run that starts at `p`: the first quote, backslash,
// byte below 0x20 or first byte of an ill-formed UTF-8 sequence, or end.
// Plain ASCII is scanned in words and SSE2 blocks; at the first byte of 0x80
// or more UTF-8 is validated, with FindJsonStringSpecial on processors with
// SSSE3 and Utf8SequenceLength on the others (the same answers).
const char* FindPlainRunEndSlow(const char* p, const char* end);

// High bit set in the first byte of `w` (little-endian) that is a quote, a
// backslash, below 0x20, or 0x80 and above; bytes after that one may be
// marked as well (by borrows): only the lowest mark counts.
inline uint64_t StopBytes(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (w - kOnes * 0x20) |
          w) &
         0x8080808080808080;
}

[[gnu::always_inline]] inline const char* FindPlainRunEnd(const char* p, const char* end) {
  // Most keys and short values end within the first word or block, tested
  // here; FindPlainRunEndSlow takes the rest (and every stop at a byte of
  // 0x80 or more).
  if (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (const uint64_t stops = StopBytes(w)) {
      const char* const stop = p + std::countr_zero(stops) / 8;
      return uint8_t(*stop) < 0x80 ? stop : FindPlainRunEndSlow(stop, end);
    }
    p += 8;
#ifdef VEXO_JSON_SSE2
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed: below 0x20 and 0x80 and above in one comparison.
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      if (const int m = _mm_movemask_epi8(stop)) {
        const char* const at = p + std::countr_zero(unsigned(m));
        return uint8_t(*at) < 0x80 ? at : FindPlainRunEndSlow(at, end);
      }
      p += 16;
    }
#endif
  }
  return FindPlainRunEndSlow(p, end);
}

// FindPlainRunEnd's SSSE3 part: the same answer, from 16-byte blocks
// validated by the Keiser-Lemire lookup tables while 16 bytes remain, and
// byte by byte for the rest (stepping back at most three bytes, never before
// `p`, to the lead byte of a sequence that crosses into it). Needs SSSE3.
const char* FindJsonStringSpecial(const char* p, const char* end);

// The block step of FindJsonStringSpecial: *found and the position of the
// first marked byte when a block holds one with no UTF-8 error up to it;
// otherwise the start of the block it stopped at (an erroneous one, or fewer
// than 16 bytes left).
const char* ScanJsonStringSsse3(const char* p, const char* end, bool* found);

// ---------------------------------------------------------------------------
// Appends the UTF-8 form (1 to 4 bytes) of a code point up to 0x10FFFF.
void AppendUtf8(std::string& text, uint32_t codePoint);

}  // namespace vexo::json_fast
