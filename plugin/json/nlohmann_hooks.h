// Hooks of the plugin's JSON reading inside its copy of nlohmann-json.
//
// The plugin builds against nlohmann-json 3.11.2 patched at build time
// (nlohmann-3.11.2.patch beside this file): its own ABI namespace
// (nlohmann::json_abi_vexo_v3_11_2, so that the stock library links beside
// it), and calls to these hooks from the library's parse entries, its lexer
// and its input adapters, which name LexerAccess their friend. The patched
// headers include this file before the adapters and nlohmann_hooks_impl.h,
// the definitions, at their end.
//
// Each hook takes only the cases it can finish, leaving the library's state
// (token text, positions, the current character) as the library's own code
// would, and returns false (or -1) for all others, which the library's code
// then handles as it always does: documents, numbers and error texts stay
// the library's.
#pragma once

// Programs can tell the patched headers from the stock ones.
#define VEXO_NLOHMANN_PATCHED 1

namespace vexo::json_fast {

template <class BasicJson>
bool TryParseJsonFast(const char* begin, const char* end, BasicJson& result);

struct LexerAccess {
  // basic_json::parse, when no callback is given and comments are not
  // allowed: the one-pass reader for text in memory (TryParseJsonFast).
  template <class Adapter, class BasicJson>
  static bool TryParse(Adapter& adapter, BasicJson& result);

  // lexer::scan_number for text in memory: the number at the lexer's
  // position scanned and converted in place. False for a malformed number,
  // which the library's scanner then reports.
  template <class Lexer, class Token>
  static bool ScanNumberFast(Lexer& lexer, Token& type);

  // lexer::scan_number for every number the library's scanner collected (in
  // memory and from streams): the token text converted without the C
  // library; `type` becomes the float kind when an integer overflows.
  template <class Lexer, class Token>
  static bool ConvertNumberToken(Lexer& lexer, Token& type);

  // lexer::get_codepoint for text in memory: the four hex digits after \u at
  // once, or -1 when fewer remain or one is not a hex digit.
  template <class Lexer>
  static int ReadUnicodeEscapeFast(Lexer& lexer);

  // lexer::scan_string, before each byte it reads (memory and streams): the
  // run of plain bytes that starts there appended to the token at once; the
  // byte that ends the run is left to the library.
  template <class Lexer>
  static void AppendPlainStringBytes(Lexer& lexer);

 private:
  // The unread bytes of an input adapter over contiguous memory.
  template <class Adapter>
  static const char* Next(const Adapter& adapter);
  template <class Adapter>
  static const char* End(const Adapter& adapter);
  template <class Adapter>
  static void Advance(Adapter& adapter, unsigned long long bytes);
  // Bytes [p, stop) read into the lexer's token as its get() would read them.
  template <class Lexer>
  static void Take(Lexer& lexer, const char* p, const char* stop);
};

}  // namespace vexo::json_fast
