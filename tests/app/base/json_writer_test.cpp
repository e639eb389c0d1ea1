/*
 * Checks the JSON text built from strings, numbers and nested values. Strings and numbers are
 * tested alone first, then through jsonWriter, whose chained calls add text and remember a fault
 * that is asked for with ok() and error() at the end. toJSON does the same for nlohmann values in
 * one call. The nlohmann parser serves as an independent reader that decides whether the output is
 * valid JSON.
 */
#include "app/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>

#include "app/base/unicode.h"

namespace orvane {
namespace {

std::string encoded(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é € 😀 \xef\xbf\xbd", "\"é € 😀 \xef\xbf\xbd\""},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      // Each byte outside valid UTF-8 becomes one \ufffd.
      {"\xff", R"("\ufffd")"},
      {"x\xe2\x82", R"("x\ufffd\ufffd")"},                    // cut-off sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.in), c.out) << c.out;
}

// Any bytes come out as JSON that a strict reader accepts and that reads back
// as the text with each bad byte replaced by U+FFFD.
TEST(JsonWriter, AnyBytesReadBack) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(20261227);
  // Sequences that random bytes would seldom form: a line separator, an emoji cut short by one
  // byte, a surrogate, and the characters that need escapes.
  const std::string pieces[] = {"\xe2\x80\xa8", "\xf0\x9f\x98", "\xed\xbf\xbf", "<&>", "\"\\", "Ж"};
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    // Lengths run from 0 to 23, so the empty string is covered too.
    const int n = int(rng() % 24);
    for (int i = 0; i < n; ++i) {
      if (rng() % 4 == 0)
        in += pieces[rng() % std::size(pieces)];
      else
        in += char(rng() % 256);
    }
    const std::string out = encoded(in);
    nlohmann::json back;
    ASSERT_NO_THROW(back = nlohmann::json::parse(out)) << testing::PrintToString(in);
    // The length of a bad stretch matters here: replacing a run of bad bytes by one mark would
    // still parse, but would not match toValidUTF8.
    EXPECT_EQ(back.get<std::string>(), toValidUTF8(in)) << testing::PrintToString(in);
    EXPECT_EQ(out.find_first_of("<>&"), std::string::npos);
    EXPECT_EQ(out.find("\xe2\x80\xa8"), std::string::npos);
  }
}

TEST(JsonWriter, Numbers) {
  // Plain digits are used from 1e-6 up to below 1e21, and an exponent outside that: 1e-6 is
  // 0.000001 but 1e-7 stays 1e-7. The exponent is not padded to two digits, and the sign of -0 is
  // kept.
  struct {
    double in;
    const char* out;
  } cases[] = {
      {64.0, "64"},
      {0.64, "0.64"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.4033333333333333, "0.4033333333333333"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {906.25, "906.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatJSONNumber(c.in), c.out) << c.out;
  // A float must be shortened as a float. Widened to double first, 0.98f would print as
  // 0.9800000190734863.
  EXPECT_EQ(formatJSONNumber(0.98f), "0.98");
  EXPECT_EQ(formatJSONNumber(1e-7f), "1e-7");

  jsonWriter w;
  // Both limits lie far beyond 2^53, so they would lose digits if the writer passed integers
  // through a double.
  w.beginArray()
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::numeric_limits<std::uint64_t>::max())
      .value(7)
      .value(true)
      .null()
      .endArray();
  EXPECT_EQ(w.str(), "[-9223372036854775808,18446744073709551615,7,true,null]");
}

TEST(JsonWriter, NonFiniteIsAFault) {
  jsonWriter w;
  // The chain runs on after the bad value, and closing the object does not clear the fault.
  w.beginObject().key("x").value(std::nan("")).endObject();
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "json: unsupported value: NaN");
  // toJSON returns just the text, so a value that JSON cannot hold gives an empty string, not a
  // partial array.
  EXPECT_EQ(toJSON(nlohmann::json::array({1.0, INFINITY})), "");
}

TEST(JsonWriter, MisuseIsAFault) {
  // Three breaches of structure: a value in an object without a key, an array closed as an object,
  // and a key inside an array.
  jsonWriter a;
  a.beginObject().value(1);
  EXPECT_FALSE(a.ok());
  jsonWriter b;
  b.beginArray().endObject();
  EXPECT_FALSE(b.ok());
  jsonWriter c;
  c.beginArray().key("k");
  EXPECT_FALSE(c.ok());
}

// One set of calls for both layouts, so the two expected texts can differ in white space alone. It
// includes an empty array and an empty object, which stay on one line even when indented, and a
// vector written as an array.
void sample(jsonWriter& w) {
  w.beginObject();
  w.member("input", "a<b>.dem");
  w.key("clips").beginArray();
  w.beginObject().member("round", 3).key("kills").beginArray().endArray();
  w.key("extra").beginObject().endObject().member("seconds", 12.5).endObject();
  w.value(std::vector<std::string>{"x", "y"});
  w.endArray();
  w.member("empty", std::vector<std::string>{});
  w.endObject();
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  jsonWriter compact;
  sample(compact);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(compact.str(),
            R"({"input":"a\u003cb\u003e.dem","clips":[{"round":3,"kills":[],"extra":{},)"
            R"("seconds":12.5},["x","y"]],"empty":[]})");

  // The argument is the number of spaces for one level of nesting.
  jsonWriter indented(2);
  sample(indented);
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(indented.str(),
            "{\n"
            "  \"input\": \"a\\u003cb\\u003e.dem\",\n"
            "  \"clips\": [\n"
            "    {\n"
            "      \"round\": 3,\n"
            "      \"kills\": [],\n"
            "      \"extra\": {},\n"
            "      \"seconds\": 12.5\n"
            "    },\n"
            "    [\n"
            "      \"x\",\n"
            "      \"y\"\n"
            "    ]\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}");
}

TEST(JsonWriter, NlohmannValues) {
  // Maps come out sorted by key in byte order, ordered objects as built;
  // doubles keep their shortest form and bad UTF-8 does not throw.
  nlohmann::json map = {{"b", 1.0}, {"a", "\xff<"}, {"Z", {{"y", nullptr}}}, {"é", -3}};
  // In byte order "Z" (0x5A) comes before "a" (0x61), and "é" comes last because its first byte is
  // 0xC3.
  EXPECT_EQ(toJSON(map), "{\"Z\":{\"y\":null},\"a\":\"\\ufffd\\u003c\",\"b\":1,\"é\":-3}");
  nlohmann::ordered_json rec;
  rec["message"] = "Готово";
  rec["progress"] = 1.0;
  EXPECT_EQ(toJSON(rec), R"({"message":"Готово","progress":1})");
  EXPECT_EQ(toJSON(nlohmann::json::array(), 2), "[]");
  jsonWriter w;
  // The raw text goes in unchanged, yet the writer still counts it as an element and puts the
  // comma before the next one.
  w.beginArray().raw(R"({"pre":1})").value(rec).endArray();
  EXPECT_EQ(w.str(), R"([{"pre":1},{"message":"Готово","progress":1}])");
}

}  // namespace
}  // namespace orvane
