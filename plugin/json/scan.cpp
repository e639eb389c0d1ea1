// Byte scanning (see scan.h).
//
// Sections:
//   [processor]   cpuSsse3State
//   [ascii]       the first special byte of plain ASCII: words and SSE2 blocks
//   [utf8]        Utf8SequenceLength and the Keiser-Lemire block validation
//   [runs]        FindPlainRunEnd, white space, AppendUtf8
#include "json/scan.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#define VEXO_JSON_X86 1
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "word scans assume little-endian bytes");

namespace vexo::json_fast {

// ---------------------------------------------------------------------------
// [processor]

std::atomic<int> cpuSsse3State{0};

bool HasSsse3() {
  int state = cpuSsse3State.load(std::memory_order_relaxed);
  if (state == 0) {
    state = 1;
#ifdef VEXO_JSON_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9))) state = 2;
#endif
    cpuSsse3State.store(state, std::memory_order_relaxed);
  }
  return state == 2;
}

namespace {

inline uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr bool IsSpecialAscii(uint8_t c) { return c == '"' || c == '\\' || c < 0x20; }

// ---------------------------------------------------------------------------
// [ascii]

// The first byte in [p, end) that is a quote, backslash, below 0x20 or at
// least 0x80, or end.
const char* FindAsciiStop(const char* p, const char* end) {
  if (end - p >= 8) {
    if (const uint64_t m = StopBytes(Load64(p))) return p + std::countr_zero(m) / 8;
    p += 8;
  }
#ifdef VEXO_JSON_X86
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: below 0x20 and 0x80 and above in one comparison.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    if (const int m = _mm_movemask_epi8(stop)) return p + std::countr_zero(unsigned(m));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    if (const uint64_t m = StopBytes(Load64(p))) return p + std::countr_zero(m) / 8;
    p += 8;
  }
  while (p < end && uint8_t(*p) < 0x80 && !IsSpecialAscii(uint8_t(*p))) ++p;
  return p;
}

// ---------------------------------------------------------------------------
// [utf8]

inline bool IsContinuation(uint8_t c) { return (c & 0xC0) == 0x80; }

// The scalar pass: from `p`, the first quote, backslash, control byte or
// first byte of an ill-formed sequence, or end.
const char* ScanScalar(const char* p, const char* end) {
  while (p < end) {
    const uint8_t c = uint8_t(*p);
    if (c < 0x80) {
      if (IsSpecialAscii(c)) return p;
      ++p;
      continue;
    }
    const int n = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p), size_t(end - p));
    if (n == 0) return p;
    p += n;
  }
  return end;
}

#ifdef VEXO_JSON_X86

// The Keiser-Lemire tables. Each error of a byte pair (previous byte, byte)
// is one bit, and holds when the previous byte's high nibble, its low nibble
// and the byte's high nibble are each in a set of its own; the three tables
// give, for a nibble, the bits whose set holds it, and the AND of the three
// lookups gives the pair's errors. Bit 7, a continuation after a
// continuation, is the one error that is right where a third or fourth byte
// of a sequence is due; it is flipped there.
struct PairError {
  uint8_t bit;
  uint16_t previousHigh, previousLow, high;  // nibble sets, bit n for nibble n
};

constexpr uint16_t Nibbles(int first, int last) {
  uint16_t set = 0;
  for (int n = first; n <= last; ++n) set = uint16_t(set | (1u << n));
  return set;
}

constexpr uint16_t kAny = Nibbles(0, 15);
constexpr uint16_t kAscii = Nibbles(0, 7);
constexpr uint16_t kContinuation = Nibbles(8, 11);
constexpr uint16_t kLead = Nibbles(12, 15);

constexpr PairError kPairErrors[] = {
    // a lead byte not followed by a continuation
    {1 << 0, kLead, kAny, uint16_t(kAscii | kLead)},
    // a continuation after ASCII
    {1 << 1, kAscii, kAny, kContinuation},
    // E0 80..9F: overlong 3-byte form
    {1 << 2, Nibbles(14, 14), Nibbles(0, 0), Nibbles(8, 9)},
    // F4 90..BF and F5..FF 90..BF: above U+10FFFF
    {1 << 3, Nibbles(15, 15), Nibbles(4, 15), Nibbles(9, 11)},
    // ED A0..BF: a surrogate
    {1 << 4, Nibbles(14, 14), Nibbles(13, 13), Nibbles(10, 11)},
    // C0, C1: overlong 2-byte form
    {1 << 5, Nibbles(12, 12), Nibbles(0, 1), kContinuation},
    // F0 80..8F (overlong 4-byte form) and F5..FF 80..8F (above U+10FFFF)
    {1 << 6, Nibbles(15, 15), uint16_t(Nibbles(0, 0) | Nibbles(5, 15)), Nibbles(8, 8)},
    // a continuation after a continuation
    {1 << 7, kContinuation, kAny, kContinuation},
};

struct Utf8Tables {
  alignas(16) uint8_t previousHigh[16];
  alignas(16) uint8_t previousLow[16];
  alignas(16) uint8_t high[16];
};

constexpr Utf8Tables MakeUtf8Tables() {
  Utf8Tables t{};
  for (const PairError& e : kPairErrors) {
    for (int n = 0; n < 16; ++n) {
      if (e.previousHigh & (1u << n)) t.previousHigh[n] = uint8_t(t.previousHigh[n] | e.bit);
      if (e.previousLow & (1u << n)) t.previousLow[n] = uint8_t(t.previousLow[n] | e.bit);
      if (e.high & (1u << n)) t.high[n] = uint8_t(t.high[n] | e.bit);
    }
  }
  return t;
}

constexpr Utf8Tables kUtf8Tables = MakeUtf8Tables();

#endif  // VEXO_JSON_X86

}  // namespace

int Utf8SequenceLength(const unsigned char* s, size_t available) {
  if (available < 2) return 0;
  const uint8_t c = s[0];
  if (c >= 0xC2 && c <= 0xDF) return IsContinuation(s[1]) ? 2 : 0;
  uint8_t low = 0x80, high = 0xBF;
  if (c >= 0xE0 && c <= 0xEF) {
    if (available < 3) return 0;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    return s[1] >= low && s[1] <= high && IsContinuation(s[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (available < 4) return 0;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    return s[1] >= low && s[1] <= high && IsContinuation(s[2]) && IsContinuation(s[3]) ? 4 : 0;
  }
  return 0;
}

#ifdef VEXO_JSON_X86

__attribute__((target("ssse3"))) const char* ScanJsonStringSsse3(const char* p, const char* end,
                                                                 bool* found) {
  const __m128i previousHighTable =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Tables.previousHigh));
  const __m128i previousLowTable =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Tables.previousLow));
  const __m128i highTable = _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Tables.high));
  const __m128i lowNibble = _mm_set1_epi8(0x0F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i thirdByte = _mm_set1_epi8(char(0xE0 - 0x80));
  const __m128i fourthByte = _mm_set1_epi8(char(0xF0 - 0x80));
  const __m128i bit7 = _mm_set1_epi8(char(0x80));
  const __m128i zero = _mm_setzero_si128();
  __m128i previous = zero;  // what precedes `p` is a sequence boundary
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    const __m128i previous1 = _mm_alignr_epi8(v, previous, 15);
    const __m128i pairErrors = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(previousHighTable,
                                       _mm_and_si128(_mm_srli_epi16(previous1, 4), lowNibble)),
                      _mm_shuffle_epi8(previousLowTable, _mm_and_si128(previous1, lowNibble))),
        _mm_shuffle_epi8(highTable, _mm_and_si128(_mm_srli_epi16(v, 4), lowNibble)));
    // A third or fourth byte is due where the byte two back is E0 or above,
    // or the byte three back F0 or above.
    const __m128i due = _mm_or_si128(_mm_subs_epu8(_mm_alignr_epi8(v, previous, 14), thirdByte),
                                     _mm_subs_epu8(_mm_alignr_epi8(v, previous, 13), fourthByte));
    const __m128i errors = _mm_xor_si128(pairErrors, _mm_and_si128(due, bit7));
    const unsigned errorMask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(errors, zero))) ^ 0xFFFFu;
    if (const unsigned markMask = unsigned(_mm_movemask_epi8(marks))) {
      const int first = std::countr_zero(markMask);
      if ((errorMask & ((2u << first) - 1)) == 0) {
        *found = true;
        return p + first;
      }
      break;
    }
    if (errorMask) break;
    previous = v;
    p += 16;
  }
  *found = false;
  return p;
}

const char* FindJsonStringSpecial(const char* p, const char* end) {
  const char* const start = p;
  bool found = false;
  p = ScanJsonStringSsse3(p, end, &found);
  if (found) return p;
  // A sequence may cross into the block the step stopped at: resume at its
  // lead byte (at most three bytes back, never before `start`).
  const char* q = p;
  for (int back = 0; back < 3 && q > start; ++back) {
    const uint8_t c = uint8_t(q[-1]);
    if (c >= 0xC0) {
      p = q - 1;
      break;
    }
    if (!IsContinuation(c)) break;
    --q;
  }
  return ScanScalar(p, end);
}

#else

const char* ScanJsonStringSsse3(const char* p, const char*, bool* found) {
  *found = false;
  return p;
}

const char* FindJsonStringSpecial(const char* p, const char* end) { return ScanScalar(p, end); }

#endif  // VEXO_JSON_X86

// ---------------------------------------------------------------------------
// [runs]

const char* FindPlainRunEndSlow(const char* p, const char* end) {
  for (;;) {
    p = FindAsciiStop(p, end);
    if (p == end || uint8_t(*p) < 0x80) return p;
    if (HasSsse3()) return FindJsonStringSpecial(p, end);
    const int n = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p), size_t(end - p));
    if (n == 0) return p;
    p += n;
  }
}

void AppendUtf8(std::string& text, uint32_t cp) {
  if (cp < 0x80) {
    text.push_back(char(cp));
  } else if (cp < 0x800) {
    const char b[2] = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    text.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)),
                       char(0x80 | (cp & 0x3F))};
    text.append(b, 3);
  } else {
    const char b[4] = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
                       char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    text.append(b, 4);
  }
}

}  // namespace vexo::json_fast
