/*
 * Checks how command-line arguments become typed values and which texts the user sees. Flags are
 * bound to variables on a flagSet, parse fills those variables and returns an outcome, and
 * messages and usage go to an output callback that the tests collect in a string. Arguments left
 * over after the flags are asked for through args(). The number parsers are also called directly
 * with tables, in which a null error means that the value counts.
 */
#include "app/base/flags.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/program/oneshot.h"
#include "tests/e2e/cli_usage.h"

namespace orvane {
namespace {

// The one-shot command line's own flags, printing into `printed`.
struct cliFlags : oneshotFlags {
  std::string printed;
  cliFlags() {
    // The callback holds this object's address, so a cliFlags has to stay where it was built; a
    // copy would keep printing into the first one.
    set.setOutput([this](std::string_view s) { printed += s; });
  }
};

TEST(Flags, UsageLayout) {
  cliFlags f;
  f.set.usage();
  EXPECT_EQ(f.printed, cliUsage);

  // One-letter bool flags stay on one line; a backquoted word names the type;
  // line breaks in a usage are indented; defaults are shown only when not zero.
  flagSet s("tool");
  bool v = false, q = false;
  std::string dir;
  std::int64_t n = 0;
  double x = 0;
  // Registered as v, quiet, dir, n, x but listed by name: dir, n, quiet, v, x. The string default
  // is shown quoted, so its tab and quote come out as escapes, and 1e6 takes the short form 1e+06.
  s.boolVar(&v, "v", false, "verbose");
  s.boolVar(&q, "quiet", true, "say less");
  s.stringVar(&dir, "dir", "a\tb\"", "the `folder` to use\nsecond line");
  s.intVar(&n, "n", -1, "count");
  s.floatVar(&x, "x", 1e6, "scale");
  EXPECT_EQ(s.defaults(),
            "  -dir folder\n"
            "    \tthe folder to use\n"
            "    \tsecond line (default \"a\\tb\\\"\")\n"
            "  -n int\n"
            "    \tcount (default -1)\n"
            "  -quiet\n"
            "    \tsay less (default true)\n"
            "  -v\tverbose\n"
            "  -x float\n"
            "    \tscale (default 1e+06)\n");
}

TEST(Flags, ParsesForms) {
  cliFlags f;
  // The value may be the next argument or follow "=", and one or two dashes mean the same.
  // "-player" takes "-x-" as its value although that starts with a dash. "--" ends the flags and
  // is dropped, so "-format" after it is a plain argument and format keeps its default mp4.
  auto r = f.set.parse(
      {"-min", "3", "--top=0", "-gap=1.5", "-player", "-x-", "-out=", "--", "-format", "demo.dem"});
  ASSERT_EQ(r.how, flagSet::outcome::ok);
  EXPECT_EQ(f.min, 3);
  EXPECT_EQ(f.top, 0);
  EXPECT_EQ(f.gap, 1.5);
  EXPECT_EQ(f.player, "-x-");
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.format, "mp4");
  EXPECT_EQ(f.set.args(), (std::vector<std::string>{"-format", "demo.dem"}));
  // out is empty both by default and after "-out=", so isSet is what tells a given empty value
  // from none.
  EXPECT_TRUE(f.set.isSet("out"));
  EXPECT_FALSE(f.set.isSet("format"));
  EXPECT_EQ(f.printed, "");

  // Parsing stops at the first argument that is not a flag; "-" is one.
  cliFlags g;
  ASSERT_EQ(g.set.parse({"demo.dem", "-min", "9"}).how, flagSet::outcome::ok);
  EXPECT_EQ(g.min, 2);
  EXPECT_EQ(g.set.args(), (std::vector<std::string>{"demo.dem", "-min", "9"}));
  // A second parse on the same set replaces the leftover arguments of the first and does not add
  // to them.
  ASSERT_EQ(g.set.parse({"-", "x"}).how, flagSet::outcome::ok);
  EXPECT_EQ(g.set.args(), (std::vector<std::string>{"-", "x"}));

  flagSet b;
  bool on = false;
  b.boolVar(&on, "on", false, "");
  b.setOutput([](std::string_view) {});
  // A bool flag does not take the next argument as its value: "-on" alone means true and "false"
  // is left over. Turning it off needs the "=" form, as in the next parse.
  ASSERT_EQ(b.parse({"-on", "false"}).how, flagSet::outcome::ok);
  EXPECT_TRUE(on);
  EXPECT_EQ(b.args(), std::vector<std::string>{"false"});
  ASSERT_EQ(b.parse({"-on=F"}).how, flagSet::outcome::ok);
  EXPECT_FALSE(on);
}

TEST(Flags, FaultsPrintMessageThenUsage) {
  // The name is reported with a single dash and without its value, so "--nope=1" becomes "-nope".
  // Text that is no number and a number too large have different endings, "parse error" and "value
  // out of range".
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-min", "abc"}, "invalid value \"abc\" for flag -min: parse error"},
      {{"-min=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -min: value out of range"},
      {{"-gap", "1e400"}, "invalid value \"1e400\" for flag -gap: value out of range"},
      {{"-gap", "+NaN"}, "invalid value \"+NaN\" for flag -gap: parse error"},
      {{"-out"}, "flag needs an argument: -out"},
      {{"---top"}, "bad flag syntax: ---top"},
      {{"-=3"}, "bad flag syntax: -=3"},
  };
  for (const auto& c : cases) {
    // A new set for each case, so that printed holds the output of this one parse and can be
    // compared whole.
    cliFlags f;
    auto r = f.set.parse(c.args);
    EXPECT_EQ(r.how, flagSet::outcome::error) << c.message;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(f.printed, std::string(c.message) + "\n" + cliUsage);
  }

  flagSet b;
  bool on = false;
  std::string printed;
  b.boolVar(&on, "on", false, "");
  b.setOutput([&](std::string_view s) { printed += s; });
  EXPECT_EQ(b.parse({"-on=maybe"}).message, "invalid boolean value \"maybe\" for -on: parse error");
  // A set without a name heads its usage with "Usage:" alone. "-on" has two letters, so its usage
  // goes to a second line, and as that usage is empty only the indent is left there.
  EXPECT_EQ(printed,
            "invalid boolean value \"maybe\" for -on: parse error\nUsage:\n  -on\n    \t\n");
}

TEST(Flags, HelpPrintsOnlyTheUsage) {
  for (const char* h : {"-h", "-help", "--help", "-h=1"}) {
    cliFlags f;
    // Help ends the parse where it stands: "-top 1" comes after it and is not applied, so top
    // keeps its default 5. The outcome is help and not an error, and no message precedes the
    // usage.
    auto r = f.set.parse({"-min", "4", h, "-top", "1"});
    EXPECT_EQ(r.how, flagSet::outcome::help) << h;
    EXPECT_EQ(f.printed, cliUsage);
    EXPECT_EQ(f.top, 5);
  }
  flagSet named("prog");
  std::string printed;
  named.setOutput([&](std::string_view s) { printed += s; });
  EXPECT_EQ(named.parse({"-help"}).how, flagSet::outcome::help);
  // With no flags registered the heading is the whole usage, and it carries the name given to the
  // set.
  EXPECT_EQ(printed, "Usage of prog:\n");
}

TEST(Flags, IntegerSyntax) {
  // A leading 0 means octal, so 017 is 8 + 7 = 15 and 08 is refused. An underscore may stand
  // between digits or right after the base prefix, but not first, last or doubled. The range cases
  // sit one past the limits: 9223372036854775808 is INT64_MAX + 1, and -0x8000000000000001 is
  // INT64_MIN - 1.
  struct {
    const char* in;
    std::int64_t value;  // when ok
    const char* error;   // else
  } cases[] = {
      {"42", 42, nullptr},
      {"+42", 42, nullptr},
      {"-42", -42, nullptr},
      {"0x1F", 31, nullptr},
      {"0X1f", 31, nullptr},
      {"0o17", 15, nullptr},
      {"017", 15, nullptr},
      {"0b101", 5, nullptr},
      {"0", 0, nullptr},
      {"-0", 0, nullptr},
      {"1_000", 1000, nullptr},
      {"0x_ff", 255, nullptr},
      {"0_17", 15, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-0x8000000000000001", 0, "value out of range"},
      {"", 0, "parse error"},
      {"-", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"1.0", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {"--1", 0, "parse error"},
  };
  for (const auto& c : cases) {
    auto r = parseIntFlag(c.in);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().what(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().what();
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }
}

TEST(Flags, FloatSyntax) {
  // Hexadecimal needs a binary exponent: 0x1p-2 is 1/4 and -0x1.8P1 is -(1.5 * 2) = -3, while 0x1
  // alone is refused. The two ends of the range differ: 1e-400 quietly becomes 0 and 4e-320 stays
  // a subnormal, but 1e400 is a fault.
  struct {
    const char* in;
    double value;
    const char* error;
  } cases[] = {
      {"8", 8, nullptr},
      {"-1.5", -1.5, nullptr},
      {"+.5", 0.5, nullptr},
      {"5.", 5, nullptr},
      {"1e3", 1000, nullptr},
      {"1E-2", 0.01, nullptr},
      {"1_000.5", 1000.5, nullptr},
      {"0x1p-2", 0.25, nullptr},
      {"-0x1.8P1", -3, nullptr},
      {"0x_1p0", 1, nullptr},
      {"1e-400", 0, nullptr},
      {"4e-320", 4e-320, nullptr},
      {"Inf", INFINITY, nullptr},
      {"+inf", INFINITY, nullptr},
      {"-Infinity", -INFINITY, nullptr},
      {"1e400", 0, "value out of range"},
      {"-0x1p2000", 0, "value out of range"},
      {"", 0, "parse error"},
      {".", 0, "parse error"},
      {"e5", 0, "parse error"},
      {"1e", 0, "parse error"},
      {"1e+", 0, "parse error"},
      {"0x1", 0, "parse error"},
      {"1_.5", 0, "parse error"},
      {"infin", 0, "parse error"},
      {"-nan", 0, "parse error"},
      {"1,5", 0, "parse error"},
      {"1.5 ", 0, "parse error"},
  };
  for (const auto& c : cases) {
    auto r = parseFloatFlag(c.in);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().what(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().what();
      // Compared exactly and not within a tolerance, so the parser must give the nearest double.
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }
  // NaN is not equal to itself, so it cannot stand in the table above. Letter case is free, but a
  // sign is refused, as "-nan" there shows.
  for (const char* nan : {"NaN", "nan", "nAn"}) {
    auto r = parseFloatFlag(nan);
    ASSERT_TRUE(r.ok()) << nan;
    EXPECT_TRUE(std::isnan(*r));
  }
}

}  // namespace
}  // namespace orvane
