/*
 * Builds the JSON texts that tests feed to a parser: large files shaped like match data, random
 * documents, random number spellings, damaged copies and a fixed list of odd cases. The match
 * texts go through Writer, which handles commas and indentation, while the random documents are
 * appended piece by piece so that spacing, escapes and number forms can vary. Random supplies the
 * choices: TimelineText and CamerasText start their own from a seed, and RandomDocument,
 * NumberText and Damage advance the one they are given. Since the helpers share that one stream,
 * the order of draws is part of the output, and an added or removed draw changes the text after
 * it.
 */
#include "json_corpus.h"

#include "json/scan.h"  // AppendUtf8

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>

namespace jsoncorpus {

// SplitMix64: the state advances by a fixed odd step, so it visits all 2^64 values before
// repeating. The shifts and odd multiplications below are reversible, so different states give
// different results, and a zero state needs no special treatment.
uint64_t Random::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

namespace {

// ---------------------------------------------------------------------------
// Writing.

void AppendQuoted(std::string& out, std::string_view text) {
  // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays UTF-8. The text itself is not
  // checked for valid encoding.
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xD0 would be negative,
        // compare below 0x20 and be escaped as if it were a control character.
        if (uint8_t(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes JSON as the side files' writers do: members in the order given,
// indented by `indent` spaces (0: compact).
class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}

  Writer& BeginObject() { return Open('{'); }
  Writer& EndObject() { return Close('}'); }
  Writer& BeginArray() { return Open('['); }
  Writer& EndArray() { return Close(']'); }
  // Must be followed by one value or an opening bracket. The flag set here makes that next write
  // skip the comma and line break, so the value lands right after the colon.
  Writer& Key(std::string_view key) {
    Separate();
    AppendQuoted(out_, key);
    out_ += indent_ ? ": " : ":";
    afterKey_ = true;
    return *this;
  }
  Writer& String(std::string_view text) {
    Separate();
    AppendQuoted(out_, text);
    return *this;
  }
  Writer& Int(long long v) { return Raw(std::to_string(v)); }
  Writer& Bool(bool v) { return Raw(v ? "true" : "false"); }
  // Copies the text unquoted and unchecked, so the caller must pass a complete JSON value. Numbers
  // with a chosen format go in this way.
  Writer& Raw(std::string_view text) {
    Separate();
    out_ += text;
    return *this;
  }
  Writer& Member(std::string_view key, std::string_view text) { return Key(key).String(text); }
  // Integers of other widths convert to this overload, and so would a bool, which would then be
  // written as 1 or 0; flags therefore go through Key and Bool.
  Writer& Member(std::string_view key, long long v) { return Key(key).Int(v); }

  // Moves the text out, so call it once, last, after the brackets are closed.
  std::string Take() { return std::move(out_); }

 private:
  // Separates first, while the enclosing bracket is still on top of the stack, and then pushes its
  // own entry. The other order would charge the comma to the new, empty bracket.
  Writer& Open(char bracket) {
    Separate();
    out_ += bracket;
    empty_.push_back(true);
    return *this;
  }
  // Needs a matching Open, since it reads the top of the stack unchecked. The entry is popped
  // before NewLine so that the closing bracket is indented to the outer level; an empty pair stays
  // together as {} or [].
  Writer& Close(char bracket) {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) NewLine();
    out_ += bracket;
    return *this;
  }
  // Runs before each key, value and opening bracket. After a key it does nothing but clear the
  // flag; at the top level it adds nothing; otherwise it puts a comma before all but the first
  // entry and starts a new line. Compact output of two members runs: '{', key, value, ',', key,
  // value, '}'.
  void Separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    NewLine();
  }
  // Indents by the number of open brackets: with an indent of 2 and two brackets open, the next
  // line starts with 4 spaces.
  void NewLine() {
    if (!indent_) return;
    out_ += '\n';
    out_.append(size_t(indent_) * empty_.size(), ' ');
  }

  int indent_;
  std::string out_;
  // One entry per open bracket, innermost last, true until something is written inside it. Its
  // size doubles as the nesting depth.
  std::vector<bool> empty_;
  bool afterKey_ = false;
};

// ---------------------------------------------------------------------------
// A match.

const char* const kNames[] = {"s1mple",
                              "ZywOo",
                              "Игрок «Один»",
                              "NiKo",
                              "\"quoted\" me",
                              "m0NESY",
                              "Вася Пупкин",
                              "dev1ce",
                              "ropz",
                              "🐻 bear 🐻",
                              "Очень длинное имя игрока на сервере",
                              "a\\b/c",
                              "ʕ•ᴥ•ʔ",
                              "elige"};
const char* const kWeapons[] = {"ak47",         "m4a1_silencer", "awp",       "deagle",
                                "usp_silencer", "glock",         "hegrenade", "knife",
                                "mac10",        "mp9",           "famas",     "galilar"};
const char* const kEconomy[] = {"pistol", "eco", "semi", "force-buy", "full", ""};
const char* const kTeams[] = {"Natus Vincere", "Team Vitality", "Команда мечты", "G2 Esports"};

struct Player {
  std::string id, name;
  int side;
};

// Ten players, the first five on side 2 and the rest on side 3; TimelineText relies on that order
// when it picks planters and defusers by index. Names are drawn independently and can repeat. The
// ids are kept as strings: they lie above 2^53, where a double can no longer hold every integer.
std::vector<Player> Players(Random& r) {
  std::vector<Player> players;
  for (int i = 0; i < 10; ++i) {
    players.push_back({std::to_string(76561197960265728ull + r.Below(1000000000)),
                       kNames[r.Below(std::size(kNames))], i < 5 ? 2 : 3});
  }
  return players;
}

// Writes just the object, so the caller must have written its key.
void TeamObject(Writer& w, Random& r, int side, int score) {
  w.BeginObject()
      .Member("name", kTeams[r.Below(std::size(kTeams))])
      .Member("side", side)
      .Member("score", score)
      .Member("economyType", kEconomy[r.Below(std::size(kEconomy))])
      .EndObject();
}

// Writes an array of `count` marks in random order, not sorted by tick. A start lies below
// lastTick, which must be positive, but an end may lie past it. Side, id and name come from the
// same player and so agree.
void Marks(Writer& w, Random& r, const std::vector<Player>& players, int count, int lastTick) {
  w.BeginArray();
  for (int i = 0; i < count; ++i) {
    const Player& p = players[r.Below(players.size())];
    const int start = int(r.Below(uint64_t(lastTick)));
    w.BeginObject()
        .Member("startTick", start)
        .Member("endTick", start + r.Between(200, 900))
        .Member("steamId", p.id)
        .Member("side", p.side)
        .Member("playerName", p.name)
        .Member("eventCount", r.Between(1, 5))
        .EndObject();
  }
  w.EndArray();
}

}  // namespace

// Lays out the rounds first and then writes them, so that kills and plants can refer to the same
// ticks. With zero rounds the per-round arrays are empty, but the highlights and lowlights are
// still written, because `tick` starts above zero.
std::string TimelineText(int rounds, uint64_t seed) {
  Random r(seed);
  const std::vector<Player> players = Players(r);
  struct Round {
    int start, freezeEnd, end, winner;
  };
  std::vector<Round> list;
  int tick = 128;
  // Rounds follow one another without overlap. The first starts at 128 and its freeze ends at 128
  // + 960 = 1088; with a draw of 30 it ends at 1088 + 1920 = 3008, and the next starts at 3008 +
  // 448 = 3456.
  for (int i = 0; i < rounds; ++i) {
    const int start = tick;
    const int freezeEnd = start + 15 * 64;
    const int end = freezeEnd + r.Between(30, 115) * 64;
    list.push_back({start, freezeEnd, end, r.Chance(50) ? 2 : 3});
    tick = end + 7 * 64;
  }

  Writer w(2);
  // 16 + 16 + 8 hex digits and the terminating zero make 41 bytes; the cast keeps the low 32 bits
  // of the last draw.
  char checksum[41];
  std::snprintf(checksum, sizeof checksum, "%016" PRIx64 "%016" PRIx64 "%08x", r.Next(), r.Next(),
                unsigned(r.Next()));
  w.BeginObject().Member("checksum", checksum).Member("roundDurationSeconds", 115);
  w.Key("rounds").BeginArray();
  // Running scores, raised before the round is written, so a round's team objects already include
  // its own result.
  int scoreA = 0, scoreB = 0;
  for (const Round& round : list) {
    (round.winner == 2 ? scoreA : scoreB)++;
    w.BeginObject()
        .Member("startTick", round.start)
        .Member("freezeTimeEndTick", round.freezeEnd)
        .Member("endTick", round.end)
        .Member("winnerSide", round.winner)
        .Member("endReason", r.Between(1, 10));
    w.Key("teamA");
    TeamObject(w, r, 2, scoreA);
    w.Key("teamB");
    TeamObject(w, r, 3, scoreB);
    w.EndObject();
  }
  w.EndArray();

  w.Key("kills").BeginArray();
  for (const Round& round : list) {
    // Killer and victim are drawn independently, so they can share a side or even be the same
    // player. Ticks run from the freeze end up to, but not including, the round's end, and are not
    // sorted within a round.
    for (int k = r.Between(3, 10); k > 0; --k) {
      const Player& killer = players[r.Below(players.size())];
      const Player& victim = players[r.Below(players.size())];
      w.BeginObject()
          .Member("tick", round.freezeEnd + int(r.Below(uint64_t(round.end - round.freezeEnd))))
          .Member("killerSide", killer.side)
          .Member("victimSide", victim.side)
          .Member("killerSteamId", killer.id)
          .Member("victimSteamId", victim.id)
          .Member("killerName", killer.name)
          .Member("victimName", victim.name)
          .Member("weaponName", kWeapons[r.Below(std::size(kWeapons))]);
      w.Key("isHeadshot").Bool(r.Chance(40));
      w.Member("penetratedObjects", r.Chance(10) ? 1 : 0).EndObject();
    }
  }
  w.EndArray();

  // Remembers the plants so that the two later arrays agree with this one: a plant marked defused
  // gets an entry in bombDefuses, and the others get one in bombExplosions.
  std::vector<std::pair<int, bool>> plants;  // tick, defused
  w.Key("bombPlants").BeginArray();
  for (const Round& round : list) {
    if (!r.Chance(50)) continue;
    const int at = round.end - r.Between(10, 40) * 64;
    plants.push_back({at, r.Chance(40)});
    w.BeginObject()
        .Member("tick", at)
        .Member("site", r.Chance(50) ? "A" : "B")
        .Member("planterSteamId", players[r.Below(5)].id)
        .EndObject();
  }
  w.EndArray();
  w.Key("bombDefuses").BeginArray();
  for (const auto& [at, defused] : plants) {
    if (!defused) continue;
    w.BeginObject()
        .Member("tick", at + 30 * 64)
        .Member("site", "A")
        .Member("defuserSteamId", players[5 + r.Below(5)].id)
        .EndObject();
  }
  w.EndArray();
  w.Key("bombExplosions").BeginArray();
  for (const auto& [at, defused] : plants) {
    if (defused) continue;
    w.BeginObject().Member("tick", at + 40 * 64).Member("site", "B").EndObject();
  }
  w.EndArray();
  w.Key("highlights");
  Marks(w, r, players, 20, tick);
  w.Key("lowlights");
  Marks(w, r, players, 10, tick);
  w.EndObject();
  std::string text = w.Take();
  text += '\n';
  return text;
}

// An array of `count` cameras, numbered from 1 in their names so that the names differ even when a
// place repeats. Unlike the other two writers of match texts it ends without a newline.
std::string CamerasText(int count, uint64_t seed) {
  Random r(seed);
  static const char* const kPlaces[] = {"A site",     "B site",   "Mid", "Банан",
                                        "Long doors", "CT spawn", "Окно"};
  Writer w(2);
  w.BeginArray();
  for (int i = 0; i < count; ++i) {
    char number[32];
    w.BeginObject().Member(
        "name", std::string(kPlaces[r.Below(std::size(kPlaces))]) + " " + std::to_string(i + 1));
    for (const char* axis : {"x", "y", "z"}) {
      // Gives -4000.0000 to 3999.9900 with four decimals, trailing zeros included. The angles
      // below use %.6g, which drops such zeros: a draw of 0 for the pitch becomes "-89", a draw of
      // 1 "-88.99".
      std::snprintf(number, sizeof number, "%.4f", (double(r.Below(800000)) - 400000.0) / 100.0);
      w.Key(axis).Raw(number);
    }
    std::snprintf(number, sizeof number, "%.6g", (double(r.Below(17800)) - 8900.0) / 100.0);
    w.Key("pitch").Raw(number);
    std::snprintf(number, sizeof number, "%.6g", (double(r.Below(36000)) - 18000.0) / 100.0);
    w.Key("yaw").Raw(number);
    // Padded to six digits, so a draw of 255 becomes "#0000FF".
    std::snprintf(number, sizeof number, "#%06X", unsigned(r.Below(0x1000000)));
    w.Member("color", number).EndObject();
  }
  w.EndArray();
  return w.Take();
}

// One compact line ended by a newline. The seed just picks the file number from 2 to 9: seed 9
// gives 2 + 1, match-3.dem. The backslashes in the path are doubled by AppendQuoted, so the
// message contains escapes to decode.
std::string LinkMessage(uint64_t seed) {
  Writer w(0);
  w.BeginObject()
      .Member("name", "playdemo")
      .Member("payload",
              "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Counter-Strike Global "
              "Offensive\\game\\csgo\\vexo-work\\match-" +
                  std::to_string(2 + seed % 8) + ".dem")
      .EndObject();
  std::string text = w.Take();
  text += '\n';
  return text;
}

// ---------------------------------------------------------------------------
// Random documents.

namespace {

// Picks the UTF-8 length first, so two-, three- and four-byte characters all turn up often; a
// uniform draw over the code points would give mostly four-byte ones. No ASCII comes out, so the
// result can go into a JSON string unescaped.
uint32_t RandomCodePoint(Random& r) {
  switch (r.Below(4)) {
    case 0: return 0x80 + uint32_t(r.Below(0x800 - 0x80));
    case 1: {
      uint32_t cp = 0x800 + uint32_t(r.Below(0x10000 - 0x800));
      // Surrogates are not characters and have no valid UTF-8 form, so they are moved down: 0xD800
      // becomes 0xD000 and 0xDFFF becomes 0xD7FF.
      return cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x800 : cp;
    }
    case 2: return 0x10000 + uint32_t(r.Below(0x110000 - 0x10000));
    default: return 0x410 + uint32_t(r.Below(0x40));  // Cyrillic
  }
}

// Appends a well-formed JSON string, quotes included, made of pieces of different kinds, so that
// plain runs, raw UTF-8 and escapes meet at varying offsets. No pieces gives "".
void RandomString(std::string& out, Random& r, int maxPieces) {
  out += '"';
  for (int pieces = r.Between(0, maxPieces); pieces > 0; --pieces) {
    switch (r.Below(10)) {
      case 0:
      case 1:
      case 2:
      case 3:  // plain ASCII, short or long
        for (int n = r.Chance(30) ? r.Between(16, 70) : r.Between(1, 8); n > 0; --n) {
          char c = char(0x20 + r.Below(0x5F));
          // A bare quote would end the string early and a bare backslash would start an escape, so
          // both become x.
          out += c == '"' || c == '\\' ? 'x' : c;
        }
        break;
      case 4:
      case 5: vexo::json_fast::AppendUtf8(out, RandomCodePoint(r)); break;
      case 6: {
        static const char* const kEscapes[] = {"\\\"", "\\\\", "\\/", "\\b",
                                               "\\f",  "\\n",  "\\r", "\\t"};
        out += kEscapes[r.Below(8)];
        break;
      }
      case 7: {
        char escape[16];
        uint32_t cp = uint32_t(r.Below(0x10000));
        // Half of a surrogate pair on its own would not name a character; pairs are made in the
        // next case. Control characters, zero included, are allowed here because they are escaped.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x20AC;
        std::snprintf(escape, sizeof escape, r.Chance(50) ? "\\u%04x" : "\\u%04X", unsigned(cp));
        out += escape;
        break;
      }
      case 8: {
        // A character past 0xFFFF as a surrogate pair, ten bits in each half. For 0x1F600 the
        // offset is 0xF600: the high bits 0x3D give D83D and the low bits 0x200 give DE00. The
        // halves differ in letter case, so both spellings of hex digits occur.
        const uint32_t cp = 0x10000 + uint32_t(r.Below(0x100000));
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u%04X\\u%04x",
                      unsigned(0xD800 + ((cp - 0x10000) >> 10)),
                      unsigned(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        out += escape;
        break;
      }
      default:  // a run of UTF-8 long enough for the block scans
        for (int n = r.Between(8, 30); n > 0; --n) {
          if (r.Chance(50)) {
            vexo::json_fast::AppendUtf8(out, RandomCodePoint(r));
          } else {
            out += char('a' + r.Below(26));
          }
        }
    }
  }
  out += '"';
}

// Adds white space that JSON allows between tokens; eight of the twelve draws add nothing.
void Space(std::string& out, Random& r) {
  switch (r.Below(12)) {
    case 0: out += ' '; break;
    case 1:
      out += '\n';
      out.append(size_t(r.Between(0, 20)), ' ');
      break;
    case 2: out += "\t"; break;
    case 3: out += "\r\n  "; break;
    default: break;
  }
}

// Appends one value that follows the JSON grammar, though its numbers may exceed what a double
// holds. `depth` bounds the recursion: at 0 the draw stops at 5, leaving strings, numbers, true,
// false and null, so brackets nest at most `depth` deep.
void RandomValue(std::string& out, Random& r, int depth) {
  const uint64_t kind = r.Below(depth > 0 ? 10 : 6);
  switch (kind) {
    case 0:
    case 1: RandomString(out, r, 6); break;
    case 2:
    case 3: out += NumberText(r); break;
    case 4: out += r.Chance(50) ? "true" : "false"; break;
    case 5: out += "null"; break;
    case 6:
    case 7: {
      out += '[';
      const int n = r.Chance(10) ? r.Between(17, 40) : r.Between(0, 5);
      for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        Space(out, r);
        RandomValue(out, r, depth - 1);
        Space(out, r);
      }
      // The loop did not run, so this is the one chance of white space inside empty brackets.
      if (n == 0) Space(out, r);
      out += ']';
      break;
    }
    default: {
      out += '{';
      const int n = r.Between(0, 6);
      for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        Space(out, r);
        // The fixed key repeats once two members of the same object draw it; as the first member
        // is excluded, that takes at least three members.
        if (r.Chance(20) && i > 0) {
          out += "\"k0\"";  // a duplicate key now and then
        } else {
          RandomString(out, r, 2);
        }
        Space(out, r);
        out += ':';
        Space(out, r);
        RandomValue(out, r, depth - 1);
        Space(out, r);
      }
      if (n == 0) Space(out, r);
      out += '}';
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Exact decimals of binary fractions, for numbers halfway between doubles.

// An unsigned big integer in base 10^9, least significant limb first.
struct Big {
  static constexpr uint64_t kBase = 1000000000;
  std::vector<uint32_t> limbs;

  // Zero leaves no limbs, and Digits reads the last limb unchecked, so callers must pass a nonzero
  // value.
  explicit Big(uint64_t v) {
    for (; v; v /= kBase) limbs.push_back(uint32_t(v % kBase));
  }
  void Multiply(uint32_t m) {  // m < 2^32: limb × m + carry stays below 2^64
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t v = uint64_t(limb) * m + carry;
      limb = uint32_t(v % kBase);
      carry = v / kBase;
    }
    // The carry can exceed one limb: 1220703124 is stored as 220703124 and then 1.
    for (; carry; carry /= kBase) limbs.push_back(uint32_t(carry % kBase));
  }
  // Decimal digits, most significant first.
  std::string Digits() const {
    std::string out = std::to_string(limbs.back());
    char part[16];
    // Limbs below the top one are padded to nine digits; otherwise the limbs 5 and 1, which mean
    // 1000000005, would print as "15".
    for (size_t i = limbs.size() - 1; i-- > 0;) {
      std::snprintf(part, sizeof part, "%09u", unsigned(limbs[i]));
      out += part;
    }
    return out;
  }
};

// The exact value odd × 2^twos as significant digits and the decimal
// exponent of their last digit.
std::pair<std::string, int> ExactDecimal(uint64_t odd, int twos) {
  // Works in integers throughout, so nothing is rounded. For 3 × 2^-2 it multiplies 3 by 5 twice
  // and lowers `tens` to -2: 75 × 10^-2 = 0.75.
  Big b(odd);
  int tens = 0;
  // 2^31 is the largest power of two that fits the 32-bit multiplier.
  for (; twos >= 31; twos -= 31) b.Multiply(uint32_t(1) << 31);
  if (twos > 0) b.Multiply(uint32_t(1) << twos);
  // odd × 2^-k = odd × 5^k / 10^k
  for (; twos <= -13; twos += 13, tens -= 13) b.Multiply(1220703125);
  for (; twos < 0; ++twos, --tens) b.Multiply(5);
  std::string digits = b.Digits();
  // Moves trailing zeros into the exponent: 5 × 2^1 = 10 becomes "1" with exponent 1.
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++tens;
  }
  return {digits, tens};
}

// Puts the point after the first digit, so the exponent grows by the number of digits behind it:
// "75" with last exponent -2 becomes "7.5e-1". `digits` must not be empty.
std::string Scientific(const std::string& digits, int lastExponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  return text + "e" + std::to_string(lastExponent + int(digits.size()) - 1);
}

std::string HalfwayNumber(Random& r) {
  // A positive finite double (subnormal now and then) and the point halfway
  // to the next one, exactly; then just below or above it, or cut.
  // Mostly near 1 (short exact decimals), some anywhere, some subnormal.
  const uint64_t biased = r.Chance(10)   ? 0
                          : r.Chance(65) ? 1023 - 70 + r.Below(140)
                                         : 1 + r.Below(2046);
  const uint64_t fraction = r.Next() & ((uint64_t(1) << 52) - 1);
  // The double equals m × 2^e2. Normal numbers have an implied top bit, added here; subnormals
  // lack it and use the exponent of biased value 1.
  const uint64_t m = biased ? fraction | (uint64_t(1) << 52) : fraction;
  const int e2 = int(biased ? biased : 1) - 1075;
  // Halfway to the next double is (m + 1/2) × 2^e2, which is (2m + 1) × 2^(e2 - 1). For 1.0, m is
  // 2^52 and e2 is -52, so the point is 1 + 2^-53.
  auto [digits, exponent] = ExactDecimal(2 * m + 1, e2 - 1);
  switch (r.Below(5)) {
    case 0:  // exactly halfway
      break;
    case 1:  // a hair above
      digits += "0000000000000000000001";
      // As many places as digits were added, so the earlier digits keep their value.
      exponent -= 22;
      break;
    case 2: {  // cut: just below
      const size_t keep = std::min(digits.size(), size_t(r.Between(16, 40)));
      // The last kept digit now stands higher by the number of digits dropped. If there are no
      // more than `keep`, nothing is cut and the number stays exactly halfway.
      exponent += int(digits.size() - keep);
      digits.resize(keep);
      break;
    }
    case 3: {  // cut and the last digit raised: just above
      const size_t keep = std::min(digits.size(), size_t(r.Between(16, 40)));
      exponent += int(digits.size() - keep);
      digits.resize(keep);
      // Raising a 9 would need a carry, so a further digit is added instead and the exponent
      // lowered by one to match.
      if (digits.back() < '9') {
        ++digits.back();
      } else {
        digits += '1';
        --exponent;
      }
      break;
    }
    default:  // the double itself, exactly
      // A subnormal draw with a zero fraction has m = 0, which Big cannot print, so 1 stands in
      // for it.
      std::tie(digits, exponent) = ExactDecimal(m ? m : 1, e2);
      break;
  }
  std::string text = Scientific(digits, exponent);
  return r.Chance(30) ? "-" + text : text;
}

// `leadingNonZero` is for the integer part, where JSON forbids a leading zero; digits after the
// point may start with one.
std::string RandomDigits(Random& r, int n, bool leadingNonZero) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += char('0' + (i == 0 && leadingNonZero ? 1 + r.Below(9) : r.Below(10)));
  return s;
}

}  // namespace

// The byte-order mark can only come first, ahead of the white space. Undamaged, the rest is a
// single value that keeps to the JSON grammar.
std::string RandomDocument(Random& random, int depth) {
  std::string out;
  if (random.Chance(5)) out += "\xEF\xBB\xBF";
  Space(out, random);
  RandomValue(out, random, depth);
  Space(out, random);
  return out;
}

// Returns a number spelled as JSON allows, but not necessarily one a double can hold: some
// overflow, such as exponents above 308, and some round to zero.
std::string NumberText(Random& r) {
  char text[64];
  switch (r.Below(10)) {
    case 0: return std::to_string(int64_t(r.Below(200000)) - 1000);
    case 1: {  // integers at and past the 64-bit limits
      static const char* const kEdges[] = {"18446744073709551615",
                                           "18446744073709551616",
                                           "-9223372036854775808",
                                           "-9223372036854775809",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-18446744073709551615",
                                           "99999999999999999999999",
                                           "-0",
                                           "0"};
      if (r.Chance(50)) return kEdges[r.Below(std::size(kEdges))];
      std::snprintf(text, sizeof text, "%" PRIu64, ~uint64_t(0) - r.Below(100000));
      // `text + 1` drops the leading 1 of the 20 digits, so 18446744073709551615 becomes
      // -8446744073709551615, which still fits a signed 64-bit integer.
      return r.Chance(50) ? text : "-" + std::string(text + 1);
    }
    case 2: {  // any finite double, written to round-trip
      uint64_t bits;
      double d;
      do {
        bits = r.Next();
        // Random bits can also spell NaN or infinity, which JSON cannot write. NaN fails d == d,
        // and infinity minus itself is NaN, not 0, so both are drawn again.
        std::memcpy(&d, &bits, sizeof d);
      } while (!(d == d) || d - d != 0);
      // 17 digits are enough to get the same double back; fewer may give a neighbour, and the
      // largest double at one digit becomes 2e+308, which is out of range.
      std::snprintf(text, sizeof text, "%.*g", r.Between(1, 17), d);
      return text;
    }
    case 3: {  // short decimals across the exponent range
      std::string s = r.Chance(30) ? "-" : "";
      s += r.Chance(20) ? "0" : RandomDigits(r, r.Between(1, 10), true);
      if (r.Chance(70)) s += "." + RandomDigits(r, r.Between(1, 12), false);
      if (r.Chance(60)) {
        const int exponent = r.Between(-330, 310);
        s += (r.Chance(50) ? "e" : "E") + std::string(exponent >= 0 && r.Chance(30) ? "+" : "") +
             std::to_string(exponent);
      }
      return s;
    }
    case 4: {  // long mantissas: the exact fallback
      const int fraction = r.Chance(10) ? r.Between(100, 800) : r.Between(5, 60);
      std::string s =
          RandomDigits(r, r.Between(1, 30), true) + "." + RandomDigits(r, fraction, false);
      return s + "e" + std::to_string(r.Between(-360, 300));
    }
    case 5:
    case 6: return HalfwayNumber(r);
    case 7: {  // small fractions with leading zeros
      return "0." + std::string(size_t(r.Between(0, 30)), '0') +
             RandomDigits(r, r.Between(1, 25), true);
    }
    case 8: {  // zeros, far exponents
      // Ends of the double range and beyond. 2.4703282292062328e-324 lies just above half the
      // smallest subnormal, so it rounds up to that and not to zero, and the exponent with twenty
      // nines does not fit in 64 bits.
      static const char* const kFar[] = {"0.0",
                                         "-0.0",
                                         "0e5",
                                         "0.000e-999",
                                         "1e-400",
                                         "-1e-400",
                                         "1e308",
                                         "1.7976931348623157e308",
                                         "4.9e-324",
                                         "2.4703282292062328e-324",
                                         "1E-99999999999999999999",
                                         "0.1",
                                         "1e23",
                                         "2.2250738585072014e-308"};
      return kFar[r.Below(std::size(kFar))];
    }
    default: {  // integers of every length
      // Up to 25 digits, so lengths fall on both sides of the 19 and 20 digits where 64-bit
      // integers end.
      return (r.Chance(40) ? "-" : "") + RandomDigits(r, r.Between(1, 25), true);
    }
  }
}

// Edits a copy by overwriting, inserting, removing or cutting. The result may still be valid JSON,
// for example when a letter inside a string changes, so a caller cannot assume that it must be
// rejected.
std::string Damage(const std::string& text, Random& r) {
  std::string out = text;
  static const char kBytes[] = {
      '"', '\\', ',', ':',  '[',  ']', '{',        '}',        '0',        '-',        '.',
      'e', 'u',  ' ', '\n', '\0', 't', char(0x80), char(0xC3), char(0xE2), char(0xF0), char(0xFF)};
  for (int edits = r.Between(1, 3); edits > 0; --edits) {
    // Drawn anew for each edit because the length changes. An earlier cut can leave the text
    // empty; then overwriting and removing are skipped, while inserting still works at 0.
    const size_t at = out.empty() ? 0 : size_t(r.Below(out.size()));
    switch (r.Below(4)) {
      case 0:
        if (!out.empty()) out[at] = kBytes[r.Below(sizeof kBytes)];
        break;
      case 1: out.insert(out.begin() + long(at), kBytes[r.Below(sizeof kBytes)]); break;
      case 2:
        if (!out.empty()) out.erase(at, 1);
        break;
      default: out.resize(at); break;
    }
  }
  return out;
}

// Valid and invalid texts mixed, with no verdict attached.
std::vector<std::string> TrickyTexts() {
  using namespace std::string_literals;
  // Entries with a zero byte need the s suffix: without it the string would be built from a plain
  // pointer and end at the first zero. A \x escape also swallows any hex digits that follow it, so
  // a new entry must not put a digit or a letter from a to f straight after one.
  return {
      // byte-order marks
      "\xEF\xBB\xBF{\"a\":1}",
      "\xEF\xBB{\"a\":1}",
      "\xEF{}",
      "\xEF\xBB\xBF",
      " \xEF\xBB\xBF{}",
      // zero bytes and what follows the value
      "{\"a\":1}\0garbage"s,
      "{\"a\":1}garbage",
      "[1]\0"s,
      "\0[1]"s,
      "[1\0]"s,
      "\"a\0b\""s,
      "1 2",
      "[] []",
      "",
      " ",
      "\n\t\r ",
      // numbers
      "01",
      "-01",
      "1.",
      "1e",
      "1e+",
      "-",
      ".5",
      "+1",
      "-a",
      "1.5e",
      "0x10",
      "1e400",
      "-1e400",
      "[1e400]",
      "{\"a\":1E400}",
      "2e308",
      "1.8e308",
      "1.7976931348623158e308",
      "18446744073709551616",
      "-9223372036854775809",
      "[1,2 3]",
      "123456789012345678901234567890",
      "-0",
      "-0.0",
      "0.000",
      // strings
      "\"\\ud83d\\ude00\"",
      "\"\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\x41\"",
      "\"\\u0000\"",
      "\"abc",
      "\"abc\\",
      "\"abc\\u00",
      "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF0\x9F\x98\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "\"\xFF\"",
      "\"0123456789abcd\xF0\x9F\x98\x80xyz\"",
      "\"0123456789abcde\xF0\x9F\x98\x80xyz\"",
      "\"tab\there\"",
      "\"line\nbreak\"",
      // structure
      "[1,]",
      "{\"a\":1,}",
      "[,1]",
      "{,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "[",
      "{",
      "]",
      "}",
      "[[[]]",
      "[]]",
      "{\"a\":{\"b\":[1,{\"c\":null}]}}",
      "{\"a\":1,\"a\":2}",
      "{\"a\":{\"x\":1},\"a\":[2]}",
      "[true,false,null]",
      "[tru]",
      "[nul]",
      "[falsy]",
      "[truex]",
      "nul",
      "tru",
      "fals",
      "true",
      "false",
      "null",
      "truefalse",
      "[true false]",
      "\"\\/\\b\\f\\n\\r\\t\"",
      "{\"a\" : 1 , \"b\":\n  2}",
      "/* c */ 1",
      "// c\n1",
  };
}

}  // namespace jsoncorpus
