// The one-pass reader's strings with escapes (see one_pass.h).
#include "json/one_pass.h"

namespace vexo::json_fast {

namespace {

// Four hexadecimal digits at `p`, or false.
bool ReadHex4(const char* p, const char* end, uint32_t* value) {
  if (end - p < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t d = kHexDigitValue[uint8_t(p[i])];
    // 255 marks a byte that is not a hex digit; *value is then left as it was.
    if (d == 255) return false;
    v = (v << 4) | d;
  }
  *value = v;
  return true;
}

}  // namespace

// Alternates between copying a plain run and decoding one escape, until the closing quote. Each
// call clears the shared buffer, so an earlier view must be used up first; ReadJsonOnePass hands
// each key or string to the builder before reading on.
const char* ReadJsonStringSlow(JsonReader& reader, const char* start, std::string_view* text) {
  std::string& out = reader.buffer;
  out.clear();
  // One allocation for most strings of a parse (the buffer is reused).
  if (out.capacity() < 256) out.reserve(256);
  const char* const end = reader.end;
  const char* p = start;
  for (;;) {
    const char* const stop = FindPlainRunEnd(p, end);
    out.append(p, size_t(stop - p));
    p = stop;
    if (p == end) return nullptr;
    if (*p == '"') {
      *text = out;
      return p + 1;
    }
    if (*p != '\\' || end - p < 2)
      return nullptr;  // a control byte, ill-formed UTF-8, a cut escape
    const char escaped = p[1];
    p += 2;
    switch (escaped) {
      case '"':
      case '\\':
      case '/': out.push_back(escaped); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t code = 0;
        if (!ReadHex4(p, end, &code)) return nullptr;
        p += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low = 0;
          // The length test comes first, so the second escape's six bytes are read only when all
          // are there.
          if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !ReadHex4(p + 2, end, &low) ||
              low < 0xDC00 || low > 0xDFFF) {
            return nullptr;
          }
          p += 6;
          // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          return nullptr;
        }
        AppendUtf8(out, code);
        break;
      }
      default: return nullptr;
    }
  }
}

}  // namespace vexo::json_fast
