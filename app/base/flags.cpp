// [SECTION] Values
// [SECTION] Flag set
#include "app/base/flags.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/base/text.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Values
//-----------------------------------------------------------------------------

namespace {
// Turns command-line arguments into typed values written straight into the caller's variables, and
// prints the usage and fault messages. Each declaration writes the default into its target and
// files an untyped pointer to it, with its kind, in a map. Parsing looks names up there, picks the
// value parser by kind and writes through the pointer, so targets must outlive parsing and match
// their kind. Integers are converted by hand; floats are checked for syntax first and then handed
// to from_chars. The first fault ends parsing, and the arguments not yet consumed are kept for
// args().
const char* const parseError = "parse error";
const char* const rangeError = "value out of range";

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Underscores may stand only between digits, or between a base prefix and a
// digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // The prefix counts as a digit, which lets "0x_ff" through while "_1" still fails.
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    // Letters are digits only after 0x. In "1_e5" the e is therefore an ordinary character, and
    // the underscore before it is refused.
    if (digit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      // Refuses an underscore at the start, after another underscore, or after a point or sign.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // An underscore as the last character has no digit after it.
  return saw != '_';
}

// Unsigned magnitude with base prefix; range faults saturate.
result<std::uint64_t> parseUnsigned(std::string_view s) {
  if (s.empty()) return failure(parseError);
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" falls to the octal branch instead
    // and fails there on the x.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // "010" gives 8. For "0" alone nothing is left to scan and the loop leaves n at 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t maxVal = std::numeric_limits<std::uint64_t>::max();
  // The smallest n whose product with base overflows. For base 10 it is 1844674407370955162, since
  // ten times that is 18446744073709551620, above the largest value 18446744073709551615.
  const std::uint64_t cutoff = maxVal / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (digit(c)) {
      d = unsigned(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters past f get values up to 35, so the base check below refuses them along with digits
      // too large for the base, such as the 8 in "08".
      d = unsigned(lower(c) - 'a' + 10);
    } else {
      return failure(parseError);
    }
    if (d >= base) return failure(parseError);
    if (n >= cutoff) return failure(rangeError);
    n *= base;
    const std::uint64_t n1 = n + d;
    // The product fitted but adding the digit may still wrap: 18446744073709551610 + 6 becomes 0,
    // which is less than n.
    if (n1 < n) return failure(rangeError);
    n = n1;
  }
  // Checked on the text with its prefix, because an underscore right after the prefix is allowed
  // only when the prefix is seen.
  if (underscores && !underscoreOK(s0)) return failure(parseError);
  return n;
}

// Length of the longest prefix spelling infinity or NaN, 0 when none.
std::size_t special(std::string_view s, double& v) {
  if (s.empty()) return 0;
  auto prefixLen = [](std::string_view a, std::string_view word) {
    std::size_t n = 0;
    while (n < a.size() && n < word.size() && lower(a[n]) == word[n]) ++n;
    return n;
  };
  double sign = 1;
  std::size_t nsign = 0;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    nsign = 1;
    rest.remove_prefix(1);
  } else if (lower(s[0]) == 'n') {
    // NaN is accepted without a sign only; "+nan" goes on to the infinity test, matches nothing
    // and ends as a parse error.
    if (prefixLen(s, "nan") == 3) {
      v = std::numeric_limits<double>::quiet_NaN();
      return 3;
    }
    return 0;
  } else if (lower(s[0]) != 'i') {
    return 0;
  }
  std::size_t n = prefixLen(rest, "infinity");
  // A partly spelled "infinity" counts as "inf" alone. "infin" thus returns 3, and the caller
  // refuses it because two characters are left over.
  if (n > 3 && n < 8) n = 3;
  if (n == 3 || n == 8) {
    v = sign * std::numeric_limits<double>::infinity();
    return nsign + n;
  }
  return 0;
}

// Syntax of a decimal or hex float; returns the length it spans (0 when it
// is not one) and whether it is hex.
std::size_t floatSyntax(std::string_view s, bool& hex) {
  std::size_t i = 0;
  bool underscores = false;
  hex = false;
  if (i >= s.size()) return 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  char expChar = 'e';
  // Needs a character after the x; "0x" alone is read as the decimal 0 with text left over, which
  // the caller refuses.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    i += 2;
    hex = true;
    expChar = 'p';
  }
  bool sawdot = false, sawdigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawdot) break;
      sawdot = true;
    } else if (digit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawdigits = true;
    } else {
      break;
    }
  }
  // A lone point or sign is not a number, while ".5" and "5." are.
  if (!sawdigits) return 0;
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i >= s.size()) return 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || !digit(s[i])) return 0;
    for (; i < s.size() && (digit(s[i]) || s[i] == '_'); ++i)
      if (s[i] == '_') underscores = true;
  } else if (hex) {
    return 0;  // hex needs its p exponent
  }
  // Only the spanned part is checked, since the caller refuses leftover text anyway.
  if (underscores && !underscoreOK(s.substr(0, i))) return 0;
  return i;
}

// Whether a number that from_chars found out of range is large (rather than
// too small): the position of its first significant digit relative to the
// point, shifted by the exponent, is positive.
bool isLarge(std::string_view clean, bool hex) {
  std::size_t i = 0;
  if (i < clean.size() && clean[i] == '-') ++i;
  const char expChar = hex ? 'p' : 'e';
  long order = 0;
  bool seenPoint = false, seenSignificant = false;
  long intDigits = 0, leadingFrac = 0;
  for (; i < clean.size() && lower(clean[i]) != expChar; ++i) {
    if (clean[i] == '.') {
      seenPoint = true;
      continue;
    }
    // Leading zeros add nothing to the size; those after the point are counted, as they push the
    // first significant digit down.
    if (!seenSignificant && clean[i] == '0') {
      if (seenPoint) ++leadingFrac;
      continue;
    }
    seenSignificant = true;
    if (!seenPoint) ++intDigits;
  }
  // Counts decimal digits, or bits for hex, where a digit is worth 4 and the p exponent is a power
  // of two.
  order = intDigits > 0 ? intDigits * (hex ? 4 : 1) : -leadingFrac * (hex ? 4 : 1);
  long e = 0;
  if (i < clean.size()) {
    ++i;
    bool neg = false;
    if (i < clean.size() && (clean[i] == '-' || clean[i] == '+')) neg = clean[i++] == '-';
    // Stopping once e reaches 100000000 keeps it below 1000000000, so a very long exponent cannot
    // overflow a 32-bit long.
    for (; i < clean.size() && e < 100000000; ++i) e = e * 10 + (clean[i] - '0');
    if (neg) e = -e;
  }
  // "1e400" gives 1 + 400, so it is large; "1e-400" gives 1 - 400, so it is too small.
  return order + e > 0;
}
}  // namespace

result<std::int64_t> parseIntFlag(std::string_view s) {
  if (s.empty()) return failure(parseError);
  bool neg = false;
  std::string_view mag = s;
  if (s[0] == '+') {
    mag.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    mag.remove_prefix(1);
  }
  auto u = parseUnsigned(mag);
  if (!u) return u.error();
  // The magnitude 2^63 is allowed only with a minus sign, as the negative range reaches one
  // further than the positive.
  const std::uint64_t cutoff = std::uint64_t(1) << 63;
  if (!neg && *u >= cutoff) return failure(rangeError);
  if (neg && *u > cutoff) return failure(rangeError);
  // 2^63 has no positive int64 form to negate, so the minimum is returned directly.
  if (neg) return *u == cutoff ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(*u);
  return std::int64_t(*u);
}

result<double> parseFloatFlag(std::string_view s) {
  double v = 0;
  if (std::size_t n = special(s, v)) {
    if (n != s.size()) return failure(parseError);
    return v;
  }
  bool hex = false;
  const std::size_t n = floatSyntax(s, hex);
  if (n == 0 || n != s.size()) return failure(parseError);
  std::string clean;
  clean.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // from_chars takes neither underscores nor a leading plus. A plus inside the exponent stays,
    // as it is accepted there.
    if (s[i] == '_' || (i == 0 && s[i] == '+')) continue;
    clean += s[i];
  }
  if (hex) {
    const std::size_t at = clean[0] == '-' ? 1 : 0;
    // from_chars reads hex digits without a prefix: "-0x1p-2" becomes "-1p-2", which is -0.25.
    clean.erase(at, 2);  // the 0x prefix
  }
  const char* b = clean.data();
  const char* e = b + clean.size();
  auto r = std::from_chars(b, e, v, hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    const bool negative = clean[0] == '-';
    // Too large is an error, but too small rounds to zero and keeps its sign, so "-1e-400" gives
    // -0.0.
    if (isLarge(clean, hex)) return failure(rangeError);
    return negative ? -0.0 : 0.0;
  }
  if (r.ec != std::errc() || r.ptr != e) return failure(parseError);
  return v;
}

// Matches whole words exactly, so mixed forms such as "tRUE" and words such as "yes" are parse
// errors.
result<bool> parseBoolFlag(std::string_view s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return failure(parseError);
}

//-----------------------------------------------------------------------------
// [SECTION] Flag set
//-----------------------------------------------------------------------------

void flagSet::declare(std::string name, flag f) {
  // parse could never match such a name, as it strips the dashes and cuts at the first =. A bad or
  // repeated declaration is a programming error and ends the process.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    std::fprintf(stderr, "flag %s begins with - or contains =\n", name.c_str());
    std::abort();
  }
  if (flags_.count(name)) {
    std::fprintf(stderr, "flag redefined: %s\n", name.c_str());
    std::abort();
  }
  flags_.emplace(std::move(name), std::move(f));
}

void flagSet::stringVar(std::string* target, std::string name, std::string value,
                        std::string usage) {
  *target = value;
  declare(std::move(name), {kind::string, target, std::move(usage), std::move(value)});
}

void flagSet::intVar(std::int64_t* target, std::string name, std::int64_t value,
                     std::string usage) {
  *target = value;
  // The default is kept as text too, so the usage still shows it after parsing has changed the
  // target.
  declare(std::move(name), {kind::integer, target, std::move(usage), formatInt(value)});
}

void flagSet::floatVar(double* target, std::string name, double value, std::string usage) {
  *target = value;
  declare(std::move(name), {kind::number, target, std::move(usage), formatShortest(value)});
}

void flagSet::boolVar(bool* target, std::string name, bool value, std::string usage) {
  *target = value;
  declare(std::move(name), {kind::boolean, target, std::move(usage), value ? "true" : "false"});
}

void flagSet::print(std::string_view text) const {
  if (out_) {
    out_(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

void flagSet::usage() const {
  if (usage_) {
    usage_();
    return;
  }
  print(name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n");
  printDefaults();
}

std::string flagSet::zeroText(kind k) {
  switch (k) {
    case kind::string: return "";
    case kind::boolean: return "false";
    default: return "0";
  }
}

std::string flagSet::defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string entry = "  -" + name;
    // The type word: the first backquoted word of the usage, else the kind.
    std::string usage = f.usage, type;
    // Without a closing backquote the text stays as it is and the kind names the type.
    const std::size_t open = usage.find('`');
    const std::size_t close = open == std::string::npos ? open : usage.find('`', open + 1);
    if (close != std::string::npos) {
      type = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + type + usage.substr(close + 1);
    } else {
      switch (f.k) {
        case kind::string: type = "string"; break;
        case kind::integer: type = "int"; break;
        case kind::number: type = "float"; break;
        case kind::boolean: break;
      }
    }
    if (!type.empty()) entry += " " + type;
    // Only a one-letter flag without a type word fits in 4 characters, as in "  -v"; there the tab
    // still lines the usage up.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      entry += c;
      // Further lines of a usage text are indented to stay under the first.
      if (c == '\n') entry += "    \t";
    }
    // Compared as text by kind, so a string flag whose default is "0" still shows it, quoted.
    if (f.defValue != zeroText(f.k))
      entry += " (default " + (f.k == kind::string ? quote(f.defValue) : f.defValue) + ")";
    out += entry + "\n";
  }
  return out;
}

// Prints first and moves the message into the result last, since the text is needed for both.
flagSet::parsed flagSet::fault(std::string message) {
  print(message + "\n");
  usage();
  return {outcome::error, std::move(message)};
}

bool flagSet::isSet(std::string_view name) const {
  for (const auto& s : set_)
    if (s == name) return true;
  return false;
}

flagSet::parsed flagSet::parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  // i is captured by reference, so the rest starts wherever parsing stood when finish ran. After a
  // syntax fault that includes the bad argument; later faults have already stepped past it.
  auto finish = [&](parsed p) {
    rest_.assign(args.begin() + std::ptrdiff_t(i), args.end());
    return p;
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return finish(fault("bad flag syntax: " + s));
    ++i;
    bool hasValue = false;
    std::string value;
    // Cuts at the first = only: "-out=a=b" gives the value "a=b", and "-out=" gives an empty value
    // that still counts as given.
    if (const std::size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Tested only after the lookup fails, so a declared "h" or "help" acts as an ordinary flag.
      if (name == "help" || name == "h") {
        usage();
        return finish({outcome::help, {}});
      }
      return finish(fault("flag provided but not defined: -" + name));
    }
    flag& f = it->second;
    if (f.k == kind::boolean) {
      if (hasValue) {
        auto b = parseBoolFlag(value);
        if (!b)
          return finish(fault("invalid boolean value " + quote(value) + " for -" + name + ": " +
                              b.error().what()));
        *static_cast<bool*>(f.target) = *b;
      } else {
        *static_cast<bool*>(f.target) = true;
      }
    } else {
      // The next argument is taken whatever it looks like, which lets "-min -5" work but also
      // makes "-out -v" store "-v".
      if (!hasValue && i < args.size()) {
        hasValue = true;
        value = args[i++];
      }
      if (!hasValue) return finish(fault("flag needs an argument: -" + name));
      auto bad = [&](const failure& e) {
        return finish(
            fault("invalid value " + quote(value) + " for flag -" + name + ": " + e.what()));
      };
      switch (f.k) {
        case kind::string: *static_cast<std::string*>(f.target) = value; break;
        case kind::integer: {
          auto v = parseIntFlag(value);
          if (!v) return bad(v.error());
          *static_cast<std::int64_t*>(f.target) = *v;
          break;
        }
        case kind::number: {
          auto v = parseFloatFlag(value);
          if (!v) return bad(v.error());
          *static_cast<double*>(f.target) = *v;
          break;
        }
        case kind::boolean: break;
      }
    }
    // Recorded only once the value is stored, so a flag that failed is not set by that attempt. A
    // repeated flag is listed again and its last value stands.
    set_.push_back(name);
  }
  return finish({outcome::ok, {}});
}

}  // namespace orvane
