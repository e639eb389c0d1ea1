// Clip bounds and the playback plan.
//
// [SECTION] Clip bounds  prepareCS2
// [SECTION] Plan         clipActions, matchPlan
// [SECTION] Plan check   decoding, startmovie reader, checkCameraFrom
#include "app/capture/playback.h"

#include <charconv>
#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "app/base/json_writer.h"
#include "app/base/text.h"
#include "app/match/director.h"
#include "common/cs2_game.h"
#include "common/playback_plan.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Clip bounds
//-----------------------------------------------------------------------------

namespace {
// A recording starts no earlier than the demo's first second and startRoom
// ticks more: the game settles and seeks from the demo's beginning first.
constexpr double startSeconds = 1;
constexpr int startRoom = 98;
}  // namespace

// Clamps each clip in place to the ticks the game can record. A clip that already fits keeps its
// ticks, and the loop stops at the first clip it has to refuse.
status prepareCS2(const match& m, std::vector<clip>& clips) {
  if (m.localPOV)
    return failure("Vexodeck нужен серверный файл CSTV, локальная POV-демка CS2 не поддерживается");
  // At 64 ticks a second this allows a start no earlier than 64 + 98 = 162 ticks after the zero
  // tick.
  const DemoTick first = tickAfter(DemoTick{}, ticksOf(startSeconds, m.rate) + startRoom);
  // The plan's last command after a recording needs a tick of the demo.
  const DemoTick last = tickAfter(m.end, -(plan::kLeaveDelay + 1));
  for (clip& c : clips) {
    // The order of the tests matters: front() may be read only once the list is known not to be
    // empty. Slots count from 1 here, so 0 or less means that there is no camera target.
    if (!cameraID(c.id) || c.kills.empty() || c.kills.front().slot <= 0)
      return failure("у " + quote(c.player) + " нет SteamID или слота для камеры CS2");
    c.start = std::max(c.start, first);
    c.end = std::min(c.end, last);
    // The end is exclusive, so a last kill exactly on c.end is refused too. With kills in tick
    // order, passing this test also means that clamping has left start before end.
    if (c.kills.front().tick < c.start || c.kills.back().tick >= c.end)
      return failure("R" + std::to_string(c.round) + " " + quote(c.player) +
                     ": не хватает тиков для камеры или выхода CS2, нужен полный матч");
    // Recomputed from the clamped ticks, so that the seconds and the ticks of a clip describe the
    // same span.
    c.from = secondsAt(c.start, m.rate);
    c.to = secondsAt(c.end, m.rate);
  }
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Plan
//-----------------------------------------------------------------------------

namespace {

// "<command> <argument>" of a console command and its argument.
std::string withArg(const char* command, int argument) {
  return std::string(command) + " " + std::to_string(argument);
}
std::string withArg(const char* command, const std::string& argument) {
  return std::string(command) + " " + argument;
}

// The camera commands of a clip: the spectator's mode, then its player.
std::string specMode() { return withArg(cs2::cmd::kSpecMode, cs2::cmd::kInEyeSpecMode); }
std::string specPlayer(int slot) { return withArg(cs2::cmd::kSpecPlayer, slot); }

}  // namespace

// Lists the commands of one clip in the order they are meant to run; matchPlan writes them out
// unchanged. The sequence number goes into the recording's name, from which checkCameraFrom later
// finds the clip again.
std::vector<action> clipActions(const clip& c, int sequence, bool lastClip, bool lastDemo) {
  const DemoTick S = c.start, E = c.end;
  auto before = [&](int n) { return tickAfter(S, -n); };
  const DemoTick settleTick{plan::kSettleTick};
  // The 0 merely avoids front() on an empty list. matchPlan turns such clips away before it calls
  // this function.
  const int slot = c.kills.empty() ? 0 : c.kills.front().slot;
  std::vector<action> a;
  // Nine is the number of push_back calls below the settle loop; adjust it when a command is added
  // or removed.
  a.reserve(std::size(plan::kSettleCommands) + 9);
  for (const char* cmd : plan::kSettleCommands) a.push_back({settleTick, cmd});
  // The seek is issued at the settle tick, after the settle commands, and lands kSeekLead ticks
  // before the recording starts. The commands below are timed against the clip, not against the
  // demo's beginning.
  a.push_back({settleTick, withArg(cs2::cmd::kGotoTick, before(plan::kSeekLead).value)});
  a.push_back({before(plan::kSetupLead), withArg(cs2::convar::kSpecShowXray, 0)});
  a.push_back(
      {before(plan::kSetupLead), withArg(cs2::cmd::kHostFramerate, cs2::cmd::kRecordingFrameRate)});
  // Mode first, then player, both on the same tick. checkCameraFrom accepts the player command
  // only after the mode command, so swapping these two lines makes the plan fail its check.
  a.push_back({before(plan::kCameraLead), specMode()});
  a.push_back({before(plan::kCameraLead), specPlayer(slot)});
  a.push_back({before(plan::kPauseLead), plan::kPausePlayback});
  a.push_back({S, withArg(cs2::cmd::kStartMovie, plan::RecordingName(sequence))});
  a.push_back({E, cs2::cmd::kEndMovie});
  // lastDemo matters only for the last clip. Any earlier clip leads to the next sequence, the last
  // clip of a demo that is not the final one disconnects, and the last clip of the final demo
  // quits.
  const char* leave = !lastClip  ? plan::kNextSequence
                      : lastDemo ? cs2::cmd::kQuit
                                 : cs2::cmd::kDisconnect;
  // prepareCS2 keeps the end at least kLeaveDelay + 1 ticks before the match end, so this command
  // still falls on a tick of the demo.
  a.push_back({tickAfter(E, plan::kLeaveDelay), leave});
  return a;
}

// Numbers recordings across the whole run: with before = 3, two clips get the numbers 4 and 5.
// checkCameraFrom must be given the same `before` to map them back.
result<std::string> matchPlan(const std::vector<clip>& clips, int before, bool last) {
  if (clips.empty()) return failure("нет сцен для записи");
  jsonWriter w;
  w.beginArray();
  for (size_t i = 0; i < clips.size(); ++i) {
    const clip& c = clips[i];
    if (c.kills.empty() || c.kills.front().slot <= 0)
      return failure("сцена " + std::to_string(i + 1) + ": отсутствует слот камеры");
    w.beginObject().key("actions").beginArray();
    for (const action& a :
         clipActions(c, before + static_cast<int>(i) + 1, i + 1 == clips.size(), last))
      w.beginObject().member("tick", a.tick.value).member("cmd", a.cmd).endObject();
    w.endArray().endObject();
  }
  w.endArray();
  // Write errors are looked at once, after the whole document is written and before its text is
  // taken.
  if (!w.ok()) return failure(w.error());
  return w.take();
}

//-----------------------------------------------------------------------------
// [SECTION] Plan check
//-----------------------------------------------------------------------------

namespace {

using ojson = nlohmann::ordered_json;

// Folds the letters A to Z only, so "Actions" equals "actions" while other bytes have to match
// exactly.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const char* kindName(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::object: return "object";
    case ojson::value_t::array: return "array";
    case ojson::value_t::string: return "string";
    case ojson::value_t::boolean: return "bool";
    default: return "number";
  }
}

failure wrongKind(const ojson& v, const char* where) {
  return failure(std::string("plan: cannot decode ") + kindName(v) + " into " + where);
}

// The plan as the recording run reads it back: sequences of actions, keys in
// any letter case, null for a missing value, other members ignored; for a key
// given twice the later one wins.
result<std::vector<std::vector<action>>> decodePlan(std::string_view bytes) {
  ojson doc;
  try {
    doc = ojson::parse(bytes.begin(), bytes.end());
  } catch (const ojson::exception& e) {
    return failure(e.what());
  }
  std::vector<std::vector<action>> plan;
  // A null document counts as a plan without sequences, which checkCameraFrom accepts only for an
  // empty clip list.
  if (doc.is_null()) return plan;
  if (!doc.is_array()) return wrongKind(doc, "the list of sequences");
  for (const ojson& seq : doc) {
    std::vector<action>& actions = plan.emplace_back();
    // The empty entry stays in the plan, so the sequence count still includes it. With `before` at
    // 0 or more it fails later, because it has no recording number.
    if (seq.is_null()) continue;
    if (!seq.is_object()) return wrongKind(seq, "a sequence");
    for (const auto& [key, list] : seq.items()) {
      if (!sameKey(key, "actions")) continue;
      // "actions" and "Actions" can both occur in one object. Clearing makes the later list
      // replace the earlier one instead of extending it, and a later null leaves the list empty.
      actions.clear();
      if (list.is_null()) continue;
      if (!list.is_array()) return wrongKind(list, "the field actions");
      for (const ojson& item : list) {
        action& a = actions.emplace_back();
        if (item.is_null()) continue;
        if (!item.is_object()) return wrongKind(item, "an action");
        for (const auto& [name, v] : item.items()) {
          if (sameKey(name, "tick")) {
            if (v.is_null()) continue;
            if (v.is_number_integer()) {
              // Unsigned values are compared as uint64_t, since a value of 2^63 or more would turn
              // negative as int64_t and slip under the limit. 2147483647 fits, 2147483648 does
              // not.
              bool fits = v.is_number_unsigned()
                              ? v.get<uint64_t>() <= INT32_MAX
                              : v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
              if (fits) {
                a.tick = DemoTick{static_cast<int32_t>(v.get<int64_t>())};
                continue;
              }
            }
            // Reached by integers out of range and by values of another kind, including a number
            // written as 96.0, which the parser stores as floating point.
            return failure("plan: cannot decode " + v.dump() + " into the field tick");
          }
          if (sameKey(name, "cmd")) {
            if (v.is_null()) continue;
            if (!v.is_string()) return wrongKind(v, "the field cmd");
            a.cmd = v.get<std::string>();
          }
        }
      }
    }
  }
  return plan;
}

// The recording number of a "startmovie <n>-sequence" command, a 64-bit
// integer.
result<std::int64_t> readSequence(std::string_view cmd) {
  constexpr std::string_view head = cs2::cmd::kStartMovie;
  constexpr std::string_view tail = plan::kRecordingSuffix;
  size_t i = head.size();  // the caller checked the command's beginning
  while (i < cmd.size() && cmd[i] == ' ') ++i;
  if (i == cmd.size()) return failure("unexpected EOF");
  // For "startmovie 12-sequence" the number token is "12" and the rest is "-sequence". The token
  // keeps its sign, so the overflow message can show it as written.
  size_t numStart = i;
  if (cmd[i] == '+' || cmd[i] == '-') ++i;
  size_t digits = i;
  while (i < cmd.size() && cmd[i] >= '0' && cmd[i] <= '9') ++i;
  // Compared with the position after the sign, so a lone "+" or "-" is refused as well.
  if (i == digits) return failure("expected integer");
  int64_t v = 0;
  std::string_view num = cmd.substr(numStart, i - numStart);
  // std::from_chars understands a leading minus but not a plus.
  if (num[0] == '+') num.remove_prefix(1);
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  if (ec != std::errc())
    return failure("integer overflow on token " + std::string(cmd.substr(numStart, i - numStart)));
  std::string_view rest = cmd.substr(i);
  if (rest.size() < tail.size()) {
    // A rest that breaks off inside the suffix, such as "-seq", is reported as an early end, and
    // anything else as a mismatch.
    if (tail.substr(0, rest.size()) == rest) return failure("unexpected EOF");
    return failure("input does not match format");
  }
  if (rest.substr(0, tail.size()) != tail) return failure("input does not match format");
  return v;
}

}  // namespace

// Sequences may come in any order, because the recording number picks the clip. Equal counts, the
// range test and the set of seen numbers together ensure that each clip is matched exactly once.
status checkCameraFrom(std::string_view bytes, const std::vector<clip>& clips, int before) {
  auto decoded = decodePlan(bytes);
  if (!decoded) return decoded.error();
  const auto& plan = *decoded;
  if (plan.size() != clips.size()) return failure("число сцен Vexodeck не совпадает с заданием");
  std::set<long long> seen;
  for (const auto& actions : plan) {
    // Only the last start and end of a sequence count.
    const action* start = nullptr;
    DemoTick startTick, endTick;
    for (const action& a : actions) {
      // The added space keeps longer command names with the same beginning out, and gives
      // readSequence the beginning it relies on.
      if (a.cmd.starts_with(std::string(cs2::cmd::kStartMovie) + " ")) {
        start = &a;
        startTick = a.tick;
      } else if (a.cmd == cs2::cmd::kEndMovie) {
        endTick = a.tick;
      }
    }
    std::int64_t sequence = 0;
    if (start) {
      auto n = readSequence(start->cmd);
      if (!n) return n.error();
      sequence = *n;
    }
    // The first comparison also guards the subtraction against a hugely negative number. With
    // before = 3 and two clips, 4 and 5 pass, 3 and 6 are refused, and so is a second 4.
    if (sequence <= before || sequence - before > static_cast<std::int64_t>(clips.size()) ||
        !seen.insert(sequence - before).second)
      return failure("неверный номер сцены Vexodeck");
    const long long k = sequence - before;
    const clip& c = clips[k - 1];
    if (c.start != startTick || c.end != endTick)
      return failure("сцена " + std::to_string(k) + ": Vexodeck изменил тики записи");
    // The camera counts as aimed once the player command follows the mode command on the exact
    // camera tick. A clip without kills has no slot to compare, so it is refused below.
    bool modeSet = false, aimed = false;
    if (!c.kills.empty()) {
      const std::string player = specPlayer(c.kills.front().slot);
      for (const action& a : actions) {
        if (a.tick != tickAfter(c.start, -plan::kCameraLead)) continue;
        if (a.cmd == specMode())
          modeSet = true;
        else if (modeSet && a.cmd == player)
          aimed = true;
      }
    }
    if (!aimed)
      return failure("камера R" + std::to_string(c.round) + " " + quote(c.player) +
                     " не назначена на нужный слот");
  }
  return std::nullopt;
}

}  // namespace orvane
