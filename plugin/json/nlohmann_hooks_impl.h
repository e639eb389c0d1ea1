// Definitions of the hooks declared in nlohmann_hooks.h; included by the
// patched nlohmann/json.hpp at its end, after the library's own definitions.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>

#ifndef JSON_NO_IO
#include <streambuf>
#endif

#include "json/nlohmann_hooks.h"
#include "json/numbers.h"
#include "json/one_pass.h"
#include "json/scan.h"

namespace vexo::json_fast {

namespace hooks {

// Input adapters over contiguous memory of bytes: pointers and the iterators
// of strings, string views, arrays and vectors of char-sized values.
template <class Adapter>
struct MemoryInput : std::false_type {};
// Both conditions are needed because Next and End turn the iterators into const char pointers: a
// std::deque or a wide string keeps the false default and the library's own code.
template <class Iterator>
struct MemoryInput<nlohmann::detail::iterator_input_adapter<Iterator>>
    : std::bool_constant<std::contiguous_iterator<Iterator> &&
                         sizeof(std::iter_value_t<Iterator>) == 1> {};
template <class Adapter>
inline constexpr bool kMemory = MemoryInput<Adapter>::value;

#ifndef JSON_NO_IO
template <class Adapter>
inline constexpr bool kStream = std::is_same_v<Adapter, nlohmann::detail::input_stream_adapter>;
#else
template <class Adapter>
inline constexpr bool kStream = false;
#endif

template <class Lexer>
struct LexerTypes;
template <class BasicJson, class Adapter>
struct LexerTypes<nlohmann::detail::lexer<BasicJson, Adapter>> {
  using Json = BasicJson;
  using Input = Adapter;
};

// The fast paths produce std::string, int64, uint64 and double values.
template <class BasicJson>
inline constexpr bool kPlainTypes = std::is_same_v<typename BasicJson::string_t, std::string>&&
    std::is_same_v<typename BasicJson::number_integer_t, std::int64_t>&&
        std::is_same_v<typename BasicJson::number_unsigned_t, std::uint64_t>&&
            std::is_same_v<typename BasicJson::number_float_t, double>;

// With diagnostics the library links every value to its parent, which only
// its own parser does.
#if defined(JSON_DIAGNOSTICS) && JSON_DIAGNOSTICS
inline constexpr bool kDiagnostics = true;
#else
inline constexpr bool kDiagnostics = false;
#endif

#ifndef JSON_NO_IO
// The get area of a stream buffer, read in place.
struct StreamBufferAccess : std::streambuf {
  // gptr, egptr and gbump are protected; a pointer to member named through the derived class has
  // the base's type, so it can be called on a plain streambuf. No StreamBufferAccess object is
  // needed.
  static const char* Next(std::streambuf* buffer) { return (buffer->*&StreamBufferAccess::gptr)(); }
  static const char* End(std::streambuf* buffer) { return (buffer->*&StreamBufferAccess::egptr)(); }
  static void Advance(std::streambuf* buffer, int bytes) {
    (buffer->*&StreamBufferAccess::gbump)(bytes);
  }
};
#endif

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// An integer token's value; false on overflow (the token is then a double).
inline bool ConvertIntegerToken(bool negative, const std::string& text, std::uint64_t* u,
                                std::int64_t* i) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // ParseSignedDecimal skips the first byte unread, so `negative` may be true only for text that
  // starts with the minus sign.
  return negative ? ParseSignedDecimal(begin, end, i) : ParseUnsignedDecimal(begin, end, u);
}

}  // namespace hooks

template <class Adapter>
const char* LexerAccess::Next(const Adapter& adapter) {
  return reinterpret_cast<const char*>(std::to_address(adapter.current));
}

template <class Adapter>
const char* LexerAccess::End(const Adapter& adapter) {
  return reinterpret_cast<const char*>(std::to_address(adapter.end));
}

template <class Adapter>
void LexerAccess::Advance(Adapter& adapter, unsigned long long bytes) {
  adapter.current += static_cast<std::ptrdiff_t>(bytes);
}

// Keeps only the lexer's books; the caller moves the input itself by the same count. The range
// must not be empty, because its last byte becomes the current character.
template <class Lexer>
void LexerAccess::Take(Lexer& lexer, const char* p, const char* stop) {
  const auto n = static_cast<std::size_t>(stop - p);
  lexer.token_string.insert(lexer.token_string.end(), p, stop);
  lexer.position.chars_read_total += n;
  lexer.position.chars_read_current_line += n;  // no line feed among these bytes
  // to_int_type keeps bytes above 127 positive (0xC3 gives 195), so none is taken for the
  // end-of-file value -1.
  lexer.current = std::char_traits<char>::to_int_type(stop[-1]);
}

template <class Adapter, class BasicJson>
bool LexerAccess::TryParse(Adapter& adapter, BasicJson& result) {
  if constexpr (hooks::kMemory<Adapter> && hooks::kPlainTypes<BasicJson> && !hooks::kDiagnostics) {
    return TryParseJsonFast(Next(adapter), End(adapter), result);
  } else {
    return false;
  }
}

template <class Lexer, class Token>
bool LexerAccess::ScanNumberFast(Lexer& lexer, Token& type) {
  using Types = hooks::LexerTypes<Lexer>;
  if constexpr (!hooks::kMemory<typename Types::Input> ||
                !hooks::kPlainTypes<typename Types::Json>) {
    return false;
  } else {
    // After an unget the next byte to deliver is lexer.current, not the one at the adapter's
    // position, so the pointers below would be out of step.
    if (lexer.next_unget) return false;
    auto& input = lexer.ia;
    const char* const first = Next(input) - 1;  // the byte in lexer.current
    JsonNumber number;
    const char* const stop = ScanJsonNumber(first, End(input), &number);
    // The lexer is still untouched here, so the library's scanner can start again at the same
    // byte.
    if (!stop) return false;
    const auto length = static_cast<std::size_t>(stop - first);
    // The token as the library's scanner leaves it: its text, its number
    // text with the locale's decimal point, the byte after it read and
    // given back.
    lexer.token_string.assign(first, stop);
    lexer.token_buffer.assign(first, length);
    if (lexer.decimal_point_char != '.') {
      const auto point = lexer.token_buffer.find('.');
      if (point != std::string::npos)
        lexer.token_buffer[point] = static_cast<char>(lexer.decimal_point_char);
    }
    // The first byte was counted when the lexer read it: for -12.5, five bytes long, four are
    // added.
    lexer.position.chars_read_total += length - 1;
    lexer.position.chars_read_current_line += length - 1;
    Advance(input, length - 1);
    lexer.current = std::char_traits<char>::to_int_type(stop[-1]);
    // The library's own calls handle the following byte, be it a line feed or the end of the
    // input, and leave it pending for the next token.
    lexer.get();
    lexer.unget();
    switch (number.kind) {
      case NumberKind::kUnsigned:
        lexer.value_unsigned = number.u;
        type = Token::value_unsigned;
        break;
      case NumberKind::kSigned:
        lexer.value_integer = number.i;
        type = Token::value_integer;
        break;
      default:
        lexer.value_float = number.d;
        type = Token::value_float;
        break;
    }
    return true;
  }
}

template <class Lexer, class Token>
bool LexerAccess::ConvertNumberToken(Lexer& lexer, Token& type) {
  if constexpr (!hooks::kPlainTypes<typename hooks::LexerTypes<Lexer>::Json>) {
    return false;
  } else {
    const std::string& text = lexer.token_buffer;
    if (type == Token::value_unsigned || type == Token::value_integer) {
      // On overflow neither value is written and the same text is converted below:
      // 18446744073709551616 fails at its last digit, 6, and becomes a double.
      if (hooks::ConvertIntegerToken(type == Token::value_integer, text, &lexer.value_unsigned,
                                     &lexer.value_integer)) {
        return true;
      }
    }
    // The decimal point is the byte after the integer digits that is no
    // exponent marker (the lexer writes the locale's); the exponent marker
    // follows the fraction.
    const std::size_t n = text.size();
    // Starts at 1 behind a minus sign, else at 0. For -12.5e3 the digits end at 3, which becomes
    // the point, and i stops at 5, the marker.
    std::size_t i = !text.empty() && text[0] == '-';
    while (i < n && hooks::IsDigit(text[i])) ++i;
    std::ptrdiff_t point = -1;
    if (i < n && text[i] != 'e' && text[i] != 'E') {
      point = static_cast<std::ptrdiff_t>(i++);
      while (i < n && hooks::IsDigit(text[i])) ++i;
    }
    // Without an exponent i equals n, and the exponent part is read as 0. For -12.5e3 the digits
    // 125 with power -1 + 3 give -12500. A value too large becomes infinity, not a failure.
    lexer.value_float =
        ParseFloatFast(text.data(), text.data() + n, point, static_cast<std::ptrdiff_t>(i));
    type = Token::value_float;
    return true;
  }
}

template <class Lexer>
int LexerAccess::ReadUnicodeEscapeFast(Lexer& lexer) {
  if constexpr (!hooks::kMemory<typename hooks::LexerTypes<Lexer>::Input>) {
    return -1;
  } else {
    if (lexer.next_unget) return -1;
    const char* const p = Next(lexer.ia);
    if (End(lexer.ia) - p < 4) return -1;
    const unsigned d0 = kHexDigitValue[static_cast<unsigned char>(p[0])];
    const unsigned d1 = kHexDigitValue[static_cast<unsigned char>(p[1])];
    const unsigned d2 = kHexDigitValue[static_cast<unsigned char>(p[2])];
    const unsigned d3 = kHexDigitValue[static_cast<unsigned char>(p[3])];
    // One test for all four: hex digits use only the low four bits, so a table value above 15 for
    // any other byte shows in the combined bits.
    if ((d0 | d1 | d2 | d3) > 15) return -1;
    // Only now does the lexer change; after -1 the library reads the same bytes itself.
    Take(lexer, p, p + 4);
    Advance(lexer.ia, 4);
    // 00E9 gives 14 << 4 | 9 = 233. A surrogate half is returned as it stands.
    return static_cast<int>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
  }
}

template <class Lexer>
void LexerAccess::AppendPlainStringBytes(Lexer& lexer) {
  using Types = hooks::LexerTypes<Lexer>;
  if constexpr (!hooks::kPlainTypes<typename Types::Json>) {
    return;
  } else if constexpr (hooks::kMemory<typename Types::Input>) {
    if (lexer.next_unget) return;
    const char* const p = Next(lexer.ia);
    const char* const stop = FindPlainRunEnd(p, End(lexer.ia));
    // Take reads the byte before stop, so an empty run must not reach it.
    if (stop == p) return;
    lexer.token_buffer.append(p, static_cast<std::size_t>(stop - p));
    Take(lexer, p, stop);
    Advance(lexer.ia, static_cast<unsigned long long>(stop - p));
  } else if constexpr (hooks::kStream<typename Types::Input>) {
#ifndef JSON_NO_IO
    if (lexer.next_unget || lexer.ia.sb == nullptr) return;
    std::streambuf* const buffer = lexer.ia.sb;
    const char* const p = hooks::StreamBufferAccess::Next(buffer);
    // A buffer that has not been filled yet, or has none, offers no get area; the library's read
    // then fetches the bytes.
    if (p == nullptr) return;
    // Only bytes already buffered are looked at, so a run that crosses a refill is taken in
    // several calls. The cap is there because gbump takes an int.
    const char* const end =
        p + std::min<std::ptrdiff_t>(hooks::StreamBufferAccess::End(buffer) - p, INT_MAX);
    const char* const stop = FindPlainRunEnd(p, end);
    if (stop == p) return;
    lexer.token_buffer.append(p, static_cast<std::size_t>(stop - p));
    Take(lexer, p, stop);
    hooks::StreamBufferAccess::Advance(buffer, static_cast<int>(stop - p));
#endif
  }
}

}  // namespace vexo::json_fast
