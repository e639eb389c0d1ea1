// The plugin's JSON reading (plugin/json) against the stock nlohmann-json
// and the C library: the same documents, number kinds, doubles and error
// texts on every path (one pass in memory, the library's lexer in memory,
// streams), with and without SSSE3, in a comma locale, at the very end of
// readable memory and at any depth.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "json/json.h"
#include "json/numbers.h"
#include "json/scan.h"
#include "json_corpus.h"
#include "json_probe.h"
#include "json_stock.h"

namespace {

namespace jf = vexo::json_fast;
using Patched = jsonprobe::Probe<vexo::Json>;
using jsoncorpus::Random;

// ---------------------------------------------------------------------------
// Helpers.

bool ProcessorHasSsse3() {
  const int saved = jf::cpuSsse3State.load();
  jf::cpuSsse3State.store(0);
  const bool has = jf::HasSsse3();
  jf::cpuSsse3State.store(saved);
  return has;
}

// Runs `body` with the scalar UTF-8 path and, where the processor has it,
// the SSSE3 path; the state is restored afterwards.
template <class Body>
void ForEachSsse3State(Body body) {
  const int saved = jf::cpuSsse3State.load();
  for (const int state : {1, 2}) {
    if (state == 2 && !ProcessorHasSsse3()) continue;
    jf::cpuSsse3State.store(state);
    SCOPED_TRACE(state == 2 ? "with SSSE3" : "without SSSE3");
    body();
  }
  jf::cpuSsse3State.store(saved);
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text.substr(0, 200)) {
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(uint8_t(c)));
      out += hex;
    } else {
      out += c;
    }
  }
  return text.size() > 200 ? out + "..." : out;
}

// Every way of reading `text` gives what the stock library gives.
void ExpectAsStock(const std::string& text) {
  SCOPED_TRACE(Printable(text));
  EXPECT_EQ(Patched::InMemory(text), jsonstock::InMemory(text));
  EXPECT_EQ(Patched::FromStream(text), jsonstock::FromStream(text));
  EXPECT_EQ(Patched::InMemoryWithCallback(text), jsonstock::InMemoryWithCallback(text));
  EXPECT_EQ(Patched::InMemoryWithComments(text), jsonstock::InMemoryWithComments(text));
}

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// A number as the stock library makes it from the C library: an integer
// when there is no fraction or exponent and strtoull or strtoll takes it,
// otherwise strtod's double (of the text with `point` for its decimal
// point, as the library hands it over in the current locale).
struct Number {
  char kind;  // 'u', 'i', 'd'
  uint64_t bits;
  bool operator==(const Number&) const = default;
};

Number FromCLibrary(const std::string& text, char point) {
  if (text.find_first_of(".eE") == std::string::npos) {
    errno = 0;
    if (text[0] == '-') {
      const long long v = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0) return {'i', uint64_t(v)};
    } else {
      const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
      if (errno == 0) return {'u', uint64_t(v)};
    }
  }
  std::string local = text;
  for (char& c : local) {
    if (c == '.') c = point;
  }
  return {'d', Bits(std::strtod(local.c_str(), nullptr))};
}

Number OfValue(const vexo::Json& j) {
  switch (j.type()) {
    case vexo::Json::value_t::number_unsigned: return {'u', j.get<uint64_t>()};
    case vexo::Json::value_t::number_integer: return {'i', uint64_t(j.get<int64_t>())};
    case vexo::Json::value_t::number_float: return {'d', Bits(j.get<double>())};
    default: return {'?', 0};
  }
}

// The plugin's conversions of one number text: the grammar scanner of the
// in-memory paths, and ParseFloatFast as the stream path calls it (on the
// lexer's token, which has the locale's decimal point).
Number ScannedInMemory(const std::string& text) {
  jf::JsonNumber n;
  const char* const end = text.data() + text.size();
  if (jf::ScanJsonNumber(text.data(), end, &n) != end) return {'?', 0};
  switch (n.kind) {
    case jf::NumberKind::kUnsigned: return {'u', n.u};
    case jf::NumberKind::kSigned: return {'i', uint64_t(n.i)};
    default: return {'d', Bits(n.d)};
  }
}

double ConvertedLikeTheStreamPath(std::string token, char point) {
  const size_t dot = token.find('.');
  if (dot != std::string::npos) token[dot] = point;
  const size_t e = token.find_first_of("eE");
  return jf::ParseFloatFast(token.data(), token.data() + token.size(),
                            dot == std::string::npos ? -1 : ptrdiff_t(dot),
                            e == std::string::npos ? ptrdiff_t(token.size()) : ptrdiff_t(e));
}

// A numeric locale whose decimal point is a comma, for the rest of the
// process or until restored. Built from the system's locale sources where
// none is installed.
bool UseCommaLocale() {
#ifdef _WIN32
  for (const char* name : {"German", "de-DE", "French"}) {
    if (std::setlocale(LC_NUMERIC, name)) break;
  }
#else
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // Built into a temporary folder, loaded, and the folder removed (the
    // loaded locale stays in memory).
    char pattern[] = "/tmp/orvane-locale.XXXXXX";
    if (const char* folder = mkdtemp(pattern)) {
      const std::string command =
          std::string("localedef -i de_DE -f UTF-8 ") + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
      setenv("LOCPATH", folder, 1);
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
      unsetenv("LOCPATH");
      std::filesystem::remove_all(folder);
    }
  }
#endif
  return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

void UseCLocale() { std::setlocale(LC_NUMERIC, "C"); }

// Memory with an unreadable page on both sides: a text placed at the end of
// the readable page ends at the last readable byte.
class GuardedPage {
 public:
  GuardedPage() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    size_ = info.dwPageSize;
    base_ = static_cast<char*>(
        VirtualAlloc(nullptr, 3 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_, size_, PAGE_NOACCESS, &old);
    VirtualProtect(base_ + 2 * size_, size_, PAGE_NOACCESS, &old);
#else
    size_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        mmap(nullptr, 3 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_, size_, PROT_NONE);
    mprotect(base_ + 2 * size_, size_, PROT_NONE);
#endif
  }
  ~GuardedPage() {
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 3 * size_);
#endif
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  // The text copied flush against the unreadable page after it.
  std::string_view AtEnd(const std::string& text) {
    char* const end = base_ + 2 * size_;
    std::memcpy(end - text.size(), text.data(), text.size());
    return {end - text.size(), text.size()};
  }
  // The text copied flush against the unreadable page before it.
  std::string_view AtStart(const std::string& text) {
    std::memcpy(base_ + size_, text.data(), text.size());
    return {base_ + size_, text.size()};
  }
  size_t size() const { return size_; }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Numbers.

TEST(JsonNumbers, EdgeCasesHaveTheirKindsAndStrtodsDoubles) {
  const struct {
    const char* text;
    char kind;
  } cases[] = {
      {"18446744073709551615", 'u'},
      {"18446744073709551616", 'd'},
      {"-9223372036854775808", 'i'},
      {"-9223372036854775809", 'd'},
      {"9223372036854775808", 'u'},
      {"-0", 'i'},
      {"0", 'u'},
      {"-0.0", 'd'},
      {"0.1", 'd'},
      {"1e23", 'd'},
      {"2.2250738585072014e-308", 'd'},
      {"2.2250738585072011e-308", 'd'},
      {"4.9e-324", 'd'},
      {"2.4703282292062327e-324", 'd'},
      {"2.4703282292062328e-324", 'd'},
      {"1.7976931348623157e308", 'd'},
      {"9007199254740993", 'u'},
      {"9007199254740993.0", 'd'},
      {"123456789012345678901234567890", 'd'},
      {"1.23456789012345678901234567890e-300", 'd'},
      {"0.000000000000000000000000000001234567890123456789012345", 'd'},
      {"1E-99999999999999999999", 'd'},
      {"-1e-400", 'd'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    const Number expected = FromCLibrary(text, '.');
    EXPECT_EQ(expected.kind, c.kind);
    EXPECT_EQ(OfValue(vexo::ParseJsonText(text)), expected);
    EXPECT_EQ(ScannedInMemory(text), expected);
    ExpectAsStock(text);
    ExpectAsStock("[" + text + "]");
  }
  EXPECT_TRUE(std::signbit(vexo::ParseJsonText("-0.0").get<double>()));
  EXPECT_EQ(vexo::ParseJsonText("1.8446744073709552e19").get<double>(),
            vexo::ParseJsonText("18446744073709551616").get<double>());
}

TEST(JsonNumbers, BeyondTheLargestDoubleIsDiscardedInMemoryAndAnOverflowErrorFromStreams) {
  for (const std::string text : {"1e400", "-1e400", "[1,1e400]", "{\"a\":2e308}", "1.8e308"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(vexo::ParseJsonText(text).is_discarded());
    ExpectAsStock(text);
  }
  EXPECT_EQ(Patched::FromStream("1e400"),
            "error: [json.exception.out_of_range.406] number overflow parsing '1e400'");
  EXPECT_EQ(Patched::FromStream("[1,-1e400]"),
            "error: [json.exception.out_of_range.406] number overflow parsing '-1e400'");
}

// One million numbers of every form: the plugin's conversions give strtod's
// doubles (and the library's integers), in the C locale and in a locale
// whose decimal point is a comma; documents of them read the same on the
// one-pass, lexer and stream paths.
TEST(JsonNumbers, AMillionNumbersEqualStrtodAlsoInACommaLocale) {
  Random random(20240611);
  std::vector<std::string> texts(1000000);
  for (std::string& t : texts) t = jsoncorpus::NumberText(random);

  std::vector<Number> expected(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) expected[i] = FromCLibrary(texts[i], '.');

  // Documents of finite numbers, about 20,000 each.
  std::vector<std::string> documents(1, "[");
  std::vector<std::vector<size_t>> members(1);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (expected[i].kind == 'd' && (expected[i].bits & 0x7FF0000000000000) == 0x7FF0000000000000)
      continue;
    if (i % 50) continue;
    if (members.back().size() == 20000) {
      documents.back() += "]";
      documents.push_back("[");
      members.emplace_back();
    }
    if (!members.back().empty()) documents.back() += i % 3 ? "," : ",\n  ";
    documents.back() += texts[i];
    members.back().push_back(i);
  }
  documents.back() += "]";

  const auto check = [&](char point) {
    size_t wrong = 0;
    for (size_t i = 0; i < texts.size() && wrong < 10; ++i) {
      const Number want = expected[i];
      const Number scanned = ScannedInMemory(texts[i]);
      const Number streamed =
          want.kind == 'd' ? Number{'d', Bits(ConvertedLikeTheStreamPath(texts[i], point))} : want;
      if (scanned != want || streamed != want) {
        ADD_FAILURE() << texts[i] << ": strtod " << std::hex << want.bits << ", in memory "
                      << scanned.bits << ", stream " << streamed.bits;
        ++wrong;
      }
    }
    for (size_t d = 0; d < documents.size(); ++d) {
      const vexo::Json inMemory = vexo::ParseJsonText(documents[d]);
      std::istringstream stream(documents[d]);
      const vexo::Json fromStream = vexo::Json::parse(stream);
      const vexo::Json withCallback = vexo::Json::parse(
          documents[d], [](int, vexo::Json::parse_event_t, vexo::Json&) { return true; });
      ASSERT_EQ(inMemory.size(), members[d].size());
      ASSERT_EQ(fromStream.size(), members[d].size());
      ASSERT_EQ(withCallback.size(), members[d].size());
      for (size_t k = 0; k < members[d].size(); ++k) {
        const Number want = expected[members[d][k]];
        ASSERT_EQ(OfValue(inMemory[k]), want) << texts[members[d][k]];
        ASSERT_EQ(OfValue(fromStream[k]), want) << texts[members[d][k]];
        ASSERT_EQ(OfValue(withCallback[k]), want) << texts[members[d][k]];
      }
    }
  };

  check('.');
  ASSERT_TRUE(UseCommaLocale()) << "no locale with a decimal comma";
  for (size_t i = 0; i < texts.size(); i += 7) {
    ASSERT_EQ(FromCLibrary(texts[i], ','), expected[i]) << texts[i];  // strtod reads commas now
  }
  check(',');
  EXPECT_EQ(Patched::FromStream(documents[0]), jsonstock::FromStream(documents[0]));
  UseCLocale();
}

// ---------------------------------------------------------------------------
// Strings and UTF-8.

// Well-formed UTF-8 by the definition: the code point a sequence's bits
// give needs exactly its length, is no surrogate and at most U+10FFFF.
bool WellFormed(const unsigned char* s, size_t n) {
  if (n < 2 || n > 4) return false;
  static const uint8_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  static const uint8_t kLeadBits[] = {0, 0, 0xC0, 0xE0, 0xF0};
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if ((s[0] & ~kLeadMask[n]) != kLeadBits[n] || (s[0] & (kLeadMask[n] + 1)) != 0) return false;
  uint32_t cp = s[0] & kLeadMask[n];
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return cp >= kSmallest[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

TEST(JsonStrings, Utf8SequencesAreTheWellFormedOnes) {
  unsigned char s[4];
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      s[0] = uint8_t(a);
      s[1] = uint8_t(b);
      const bool ours = jf::Utf8SequenceLength(s, 2) == 2;
      ASSERT_EQ(ours, WellFormed(s, 2)) << std::hex << a << " " << b;
      const std::string text = std::string("\"") + char(a) + char(b) + "\"";
      ASSERT_EQ(ours, jsonstock::InMemory(text) != "discarded") << std::hex << a << " " << b;
      for (int c = 0; c < 0x100; ++c) {
        s[2] = uint8_t(c);
        ASSERT_EQ(jf::Utf8SequenceLength(s, 3) == 3, WellFormed(s, 3))
            << std::hex << a << " " << b << " " << c;
        ASSERT_EQ(jf::Utf8SequenceLength(s, 2),
                  jf::Utf8SequenceLength(s, 3) == 2 ? 2 : 0);  // a cut sequence is 0
        if (a < 0xF0) continue;
        for (const int d : {0x00, 0x7F, 0x80, 0x9F, 0xBF, 0xC0, 0xFF}) {
          s[3] = uint8_t(d);
          ASSERT_EQ(jf::Utf8SequenceLength(s, 4) == 4, WellFormed(s, 4))
              << std::hex << a << " " << b << " " << c << " " << d;
        }
      }
    }
  }
}

// The plain-run end as defined: the first quote, backslash, control byte or
// first byte of an ill-formed sequence.
const char* ReferenceRunEnd(const char* p, const char* end) {
  while (p < end) {
    const uint8_t c = uint8_t(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n = 2;
    while (n <= 4 &&
           !(size_t(end - p) >= n && WellFormed(reinterpret_cast<const unsigned char*>(p), n)))
      ++n;
    if (n > 4) return p;
    p += n;
  }
  return end;
}

TEST(JsonStrings, BlockScansFindTheSameRunEndsAsTheDefinition) {
  // Every 4-byte string of telling bytes, placed across the 16-byte block
  // boundaries, then long random strings.
  static const uint8_t kBytes[] = {0x00, 0x1F, 0x20, 0x22, 0x41, 0x5C, 0x7F, 0x80,
                                   0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                   0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5};
  constexpr size_t n = sizeof kBytes;
  std::string buffer(48, 'a');
  ForEachSsse3State([&] {
    for (const size_t at : {12, 14, 15, 29}) {
      for (size_t i = 0; i < n * n * n * n; ++i) {
        size_t k = i;
        for (size_t j = 0; j < 4; ++j, k /= n) buffer[at + j] = char(kBytes[k % n]);
        const char* const begin = buffer.data() + 1;
        const char* const end = buffer.data() + buffer.size();
        const char* const want = ReferenceRunEnd(begin, end);
        ASSERT_EQ(jf::FindPlainRunEnd(begin, end) - begin, want - begin) << Printable(buffer);
      }
      std::fill(buffer.begin() + long(at), buffer.begin() + long(at) + 4, 'a');
    }
    Random random(7);
    for (int round = 0; round < 20000; ++round) {
      std::string text;
      for (int pieces = random.Between(1, 30); pieces > 0; --pieces) {
        if (random.Chance(5)) {
          text += char(kBytes[random.Below(n)]);
        } else {
          text += jsoncorpus::NumberText(random).substr(0, 3);
          text += random.Chance(50)   ? "\xD0\x96"
                  : random.Chance(50) ? "\xE2\x82\xAC"
                                      : "\xF0\x9F\x98\x80";
        }
      }
      const char* const end = text.data() + text.size();
      ASSERT_EQ(jf::FindPlainRunEnd(text.data(), end), ReferenceRunEnd(text.data(), end))
          << Printable(text);
    }
  });
}

TEST(JsonStrings, EscapesAndUtf8AsTheGrammarSays) {
  EXPECT_EQ(vexo::ParseJsonText("\"\\ud83d\\ude00\"").get<std::string>(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(vexo::ParseJsonText("\"a\\u0000b\"").get<std::string>(), std::string("a\0b", 3));
  EXPECT_EQ(vexo::ParseJsonText("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u20AC\\u00e9\"").get<std::string>(),
            "\"\\/\b\f\n\r\t\xE2\x82\xAC\xC3\xA9");
  for (const char* bad : {"\"\\ude00\"", "\"\\ud83d\"", "\"\\ud83d\\u0041\"", "\"\\u12\"",
                          "\"\\x41\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
                          "\"\xF0\x9F\x98\"", "\"a\tb\""}) {
    EXPECT_TRUE(vexo::ParseJsonText(bad).is_discarded()) << Printable(bad);
  }
  // A 4-byte sequence across the 16-byte block boundary, at each offset.
  ForEachSsse3State([] {
    for (int at = 10; at < 20; ++at) {
      const std::string text =
          "\"" + std::string(size_t(at), 'x') + "\xF0\x9F\x98\x80" + std::string(20, 'y') + "\"";
      EXPECT_EQ(vexo::ParseJsonText(text).get<std::string>(), text.substr(1, text.size() - 2))
          << at;
    }
  });
}

// ---------------------------------------------------------------------------
// Documents.

TEST(JsonDocuments, SideFilesAndLinkMessagesReadAsStockReadsThem) {
  std::vector<std::string> texts;
  for (const int clips : {1, 3, 8})
    texts.push_back(jsonstock::PlanText(clips, clips - 1, clips != 3));
  for (uint64_t seed = 1; seed <= 4; ++seed) texts.push_back(jsoncorpus::TimelineText(24, seed));
  texts.push_back(jsoncorpus::TimelineText(30, 99));
  for (const int cameras : {0, 3, 64, 70})
    texts.push_back(jsoncorpus::CamerasText(cameras, uint64_t(cameras)));
  for (uint64_t seed = 0; seed < 8; ++seed) texts.push_back(jsoncorpus::LinkMessage(seed));
  texts.push_back("{\"name\":\"capture-player-view\"}");
  texts.push_back("{}");
  ForEachSsse3State([&] {
    for (const std::string& text : texts) {
      EXPECT_FALSE(vexo::ParseJsonText(text).is_discarded()) << Printable(text);
      ExpectAsStock(text);
    }
  });
  const vexo::Json timeline = vexo::ParseJsonText(texts[3]);
  EXPECT_EQ(timeline["rounds"].size(), 24u);
  EXPECT_GT(timeline["kills"].size(), 24u * 3);
}

TEST(JsonDocuments, RandomDocumentsReadAsStockReadsThem) {
  Random random(42);
  std::vector<std::string> texts;
  for (int i = 0; i < 2500; ++i) texts.push_back(jsoncorpus::RandomDocument(random, 5));
  ForEachSsse3State([&] {
    for (const std::string& text : texts) ExpectAsStock(text);
  });
}

// Invalid text: discarded in memory on both sides, and from streams and
// through the library's parser the very exceptions and texts of stock.
TEST(JsonDocuments, BrokenTextsFailAsStockFails) {
  std::vector<std::string> texts = jsoncorpus::TrickyTexts();
  Random random(1227);
  for (int i = 0; i < 2500; ++i) {
    const std::string whole = i % 5 == 0 ? jsoncorpus::TimelineText(2, uint64_t(i))
                                         : jsoncorpus::RandomDocument(random, 4);
    texts.push_back(jsoncorpus::Damage(whole, random));
  }
  size_t invalid = 0;
  ForEachSsse3State([&] {
    for (const std::string& text : texts) {
      ExpectAsStock(text);
      invalid += jsonstock::InMemory(text) == "discarded";
    }
  });
  EXPECT_GT(invalid, texts.size());  // most of them, in both states
}

// Every form of text in memory (pointers, strings, views, byte vectors, a
// C string) takes the one-pass path; streams keep the library's exception.
TEST(JsonDocuments, InvalidTextInMemoryIsDiscardedWithoutAThrowAndStreamsThrow) {
  for (const std::string text : {"[1,]", "", "{\"a\":}", "\xEF\xBB{}"}) {
    SCOPED_TRACE(Printable(text));
    const std::string_view view = text;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    vexo::Json j;  // exceptions asked for in each
    EXPECT_NO_THROW(j = vexo::Json::parse(text));
    EXPECT_TRUE(j.is_discarded());
    EXPECT_NO_THROW(j = vexo::Json::parse(view.begin(), view.end()));
    EXPECT_TRUE(j.is_discarded());
    EXPECT_NO_THROW(j = vexo::Json::parse(bytes));
    EXPECT_TRUE(j.is_discarded());
    EXPECT_NO_THROW(j = vexo::Json::parse(text.c_str()));
    EXPECT_TRUE(j.is_discarded());
    std::istringstream in(text);
    EXPECT_THROW(j = vexo::Json::parse(in), vexo::Json::parse_error);
  }
  EXPECT_EQ(vexo::Json::parse(std::vector<uint8_t>{'[', '1', ']'}).dump(), "[1]");
  EXPECT_EQ(Patched::FromStream("[1,]"),
            "error: [json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
            "while parsing "
            "value - unexpected ']'; expected '[', '{', or a literal");
}

TEST(JsonDocuments, DuplicateKeysKeepTheLastValueAndArraysKeepTheirOrder) {
  const vexo::Json j = vexo::ParseJsonText(R"({"a":1,"b":[1,2],"a":{"x":[3]},"b":"z"})");
  EXPECT_EQ(j.dump(), R"({"a":{"x":[3]},"b":"z"})");
  std::string array = "[";
  for (int i = 0; i < 100; ++i)
    array += (i ? "," : "") + (i % 17 ? std::to_string(i) : "[" + std::to_string(i) + "]");
  array += "]";
  const vexo::Json a = vexo::ParseJsonText(array);
  ASSERT_EQ(a.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i % 17 ? a[i].get<int>() : a[i][0].get<int>(), i);
}

TEST(JsonDocuments, AHundredThousandNestedContainersParse) {
  constexpr int kDepth = 100000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "{\"a\":";
  const std::string objects = nested + "1" + std::string(kDepth, '}');
  for (const std::string* text : {&arrays, &objects}) {
    for (const bool stream : {false, true}) {
      std::istringstream in(*text);
      const vexo::Json j = stream ? vexo::Json::parse(in) : vexo::ParseJsonText(*text);
      int depth = 0;
      for (const vexo::Json* v = &j; v->is_structured() && !v->empty();
           v = v->is_array() ? &(*v)[0] : &(*v)["a"]) {
        ++depth;
      }
      EXPECT_EQ(depth, text == &arrays ? kDepth - 1 : kDepth) << stream;
    }
  }
  EXPECT_TRUE(vexo::ParseJsonText(std::string(kDepth, '[')).is_discarded());
  EXPECT_TRUE(
      vexo::ParseJsonText(std::string(kDepth, '[') + "1" + std::string(kDepth - 1, ']') + "}")
          .is_discarded());
}

// ---------------------------------------------------------------------------
// Bounds and threads.

// Texts that end at the last readable byte: every load of the reader, the
// lexer's hooks and the scans stays inside the text (a load past it faults).
TEST(JsonBounds, NothingIsReadPastTheEndOrBeforeTheStart) {
  GuardedPage page;
  std::vector<std::string> texts = jsoncorpus::TrickyTexts();
  for (const char* t :
       {"tru", "true", "fals", "false", "nul", "[null", "12345678", "-123456789012345678",
        "1.2345678e-12345678", "\"0123456789abcdefghij", "\"0123456789abcdefghij\"",
        "\"0123456789abcd\xF0\x9F\x98", "\"0123456789abcde\xE2\x82", "[\"\\u00e9\"", "\"\\u00",
        "{\"a\":\n        ", "[1,\n                ", "\"\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0"}) {
    texts.push_back(t);
  }
  Random random(5);
  for (int i = 0; i < 300; ++i) {
    const std::string doc = jsoncorpus::RandomDocument(random, 3);
    texts.push_back(doc);
    texts.push_back(doc.substr(0, doc.size() / 2));
  }
  ForEachSsse3State([&] {
    for (const std::string& text : texts) {
      if (text.size() > page.size()) continue;
      const std::string_view atEnd = page.AtEnd(text);
      const char* const end = atEnd.data() + atEnd.size();
      EXPECT_EQ(vexo::ParseJsonText(atEnd).is_discarded(),
                jsonstock::InMemory(text) == "discarded");
      (void)Patched::InMemoryWithCallback(atEnd);
      for (const char* p = atEnd.data(); p < end; ++p) {
        (void)jf::FindPlainRunEnd(p, end);
        (void)jf::SkipJsonWhitespace(p, end);
        jf::JsonNumber n;
        if (*p == '-' || (*p >= '0' && *p <= '9')) (void)jf::ScanJsonNumber(p, end, &n);
      }
      const std::string_view atStart = page.AtStart(text);
      (void)vexo::ParseJsonText(atStart);
      if (jf::HasSsse3()) {
        for (size_t skip = 0; skip < 4 && skip < atStart.size(); ++skip) {
          (void)jf::FindJsonStringSpecial(atStart.data() + skip, atStart.data() + atStart.size());
        }
      }
    }
    // The SSSE3 step back at the start of memory: an erroneous first block
    // after continuation bytes.
    const std::string continuations =
        std::string(3, '\x80') + "\xE2\x82" + std::string(20, 'x') + "\"";
    const std::string_view atStart = page.AtStart(continuations);
    EXPECT_EQ(jf::FindPlainRunEnd(atStart.data(), atStart.data() + atStart.size()), atStart.data());
  });
}

TEST(JsonScan, ProcessorStateIsTestedOnceAndSharedByThreads) {
  const int saved = jf::cpuSsse3State.load();
  jf::cpuSsse3State.store(0);
  const std::string text = "[\"" + std::string(40, 'a') + "Ж€😀" + std::string(40, 'b') + "\"]";
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        ok[t] += vexo::ParseJsonText(text)[0].get<std::string>().size() == 89;
    });
  }
  for (std::thread& t : threads) t.join();
  for (const int n : ok) EXPECT_EQ(n, 200);
  const int state = jf::cpuSsse3State.load();
  EXPECT_TRUE(state == 1 || state == 2);
  EXPECT_EQ(state == 2, ProcessorHasSsse3());
  jf::cpuSsse3State.store(saved);
}

}  // namespace
