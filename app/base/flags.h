// Command-line flags: one parser for the one-shot command line and the run
// options, with the conventional single-dash flag syntax and messages.
//
// Syntax: "-name value", "-name=value", "--name" the same as "-name". A bool
// flag takes no separate value ("-x" sets it, "-x=false" clears it; "-x
// false" leaves "false" as an argument). Parsing stops before the first
// argument that is not a flag ("-" alone is not one) and after a "--".
// "-h" and "-help", unless declared, ask for help.
//
// Values: int flags accept decimal, 0x/0X hex, 0o/0O and leading-0 octal,
// 0b/0B binary, an optional sign and underscores between digits
// ("1_000", "0x_ff"); float flags accept decimal and hex ("0x1p-2") forms,
// underscores between digits, "Inf", "+Inf", "-Infinity" and "NaN" in any
// letter case. Callers check ranges (NaN passes the parser).
//
// On a fault the parser prints its message and a line break, then the usage,
// and returns the message:
//   flag provided but not defined: -x
//   invalid value "abc" for flag -min: parse error
//   invalid value "1e400" for flag -gap: value out of range
//   invalid boolean value "maybe" for -v: parse error
//   flag needs an argument: -out
//   bad flag syntax: ---x
// On a help request it prints only the usage.
//
// Usage: by default "Usage of <name>:" and the defaults list; setUsage
// replaces it. The defaults list (defaults()) holds one entry per flag,
// sorted by name:
//   "  -name type\n    \tusage (default ...)\n"
// where type is the first `backquoted` word of the usage (the backquotes
// removed from the text), else string / int / float, and nothing for a bool
// flag. A one-letter bool flag keeps its usage on the same line after a tab
// ("  -v\tverbose\n"). The default is left out when it is the zero value
// ("", 0, false); strings are shown %q-quoted, numbers in their shortest
// form (8.0 shows as 8).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"

namespace orvane {

// Value parsers with the flag syntax above. The failure text is
// "parse error" or "value out of range".
result<std::int64_t> parseIntFlag(std::string_view s);
result<double> parseFloatFlag(std::string_view s);
result<bool> parseBoolFlag(std::string_view s);  // 1 t T TRUE true True 0 f F FALSE false False

class flagSet {
 public:
  enum class outcome { ok, help, error };
  struct parsed {
    outcome how;
    std::string message;  // the fault's text for outcome::error
  };

  explicit flagSet(std::string name = "") : name_(std::move(name)) {}
  flagSet(const flagSet&) = delete;
  flagSet& operator=(const flagSet&) = delete;

  // Declares a flag bound to *target, which receives `value` now and the
  // parsed value later. A name may be declared once.
  void stringVar(std::string* target, std::string name, std::string value, std::string usage);
  void intVar(std::int64_t* target, std::string name, std::int64_t value, std::string usage);
  void floatVar(double* target, std::string name, double value, std::string usage);
  void boolVar(bool* target, std::string name, bool value, std::string usage);

  // Where messages and the usage go; standard error by default.
  void setOutput(std::function<void(std::string_view)> out) { out_ = std::move(out); }
  void print(std::string_view text) const;
  // Replaces the usage printer (called on help and on every fault).
  void setUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  void usage() const;
  // The defaults list described above, and printing it.
  std::string defaults() const;
  void printDefaults() const { print(defaults()); }

  // Parses `args` (without the program name). Flags set before a fault keep
  // their new values.
  parsed parse(const std::vector<std::string>& args);
  // What is left after the flags.
  const std::vector<std::string>& args() const { return rest_; }
  // Whether the flag was given on the command line.
  bool isSet(std::string_view name) const;

 private:
  enum class kind { string, integer, number, boolean };
  struct flag {
    kind k;
    void* target;
    std::string usage;
    std::string defValue;  // the default as text, shown in the usage
  };
  void declare(std::string name, flag f);
  parsed fault(std::string message);
  static std::string zeroText(kind k);

  std::string name_;
  std::map<std::string, flag> flags_;  // sorted by name
  std::vector<std::string> set_;
  std::vector<std::string> rest_;
  std::function<void(std::string_view)> out_;
  std::function<void()> usage_;
};

}  // namespace orvane
