// Scenario JSON reading and the checks that make a scenario writable.
#include <demowriter/demowriter.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace demowriter {

namespace {

using nlohmann::json;

// Being noreturn lets callers such as get() and parseSteamId() end a branch in fail() without a
// return value after it.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ScenarioError(where.empty() ? what : where + ": " + what);
}

template <typename T>
T get(const json& j, const char* key, T fallback, const std::string& where) {
  // A missing key and an explicit null both give the fallback. The library's exception for a wrong
  // type is turned into a ScenarioError that names the place and the key.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    fail(where, std::string("\"") + key + "\" has the wrong type");
  }
}

uint64_t parseSteamId(const json& v, const std::string& where) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (!v.is_string()) fail(where, "\"steamid\" must be a decimal string");
  const std::string s = v.get<std::string>();
  // The digit test comes first because stoull() would accept leading blanks, a sign or trailing
  // text. Twenty digits is the length of the largest 64-bit value, 18446744073709551615; a larger
  // number of the same length passes this test and is caught as out of range below.
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos)
    fail(where, "\"steamid\" must be a decimal string");
  try {
    return std::stoull(s);
  } catch (const std::exception&) {
    fail(where, "\"steamid\" is out of range");
  }
}

Kill parseKill(const json& j, const std::string& where) {
  if (!j.is_object()) fail(where, "a kill must be an object");
  // Missing required values get fallbacks that validate() refuses: tick -1 lies before any
  // permitted tick, and an empty victim matches no player, since player names cannot be empty. An
  // empty killer or assister is accepted there and means that there is none.
  Kill k;
  k.tick = get<int>(j, "tick", -1, where);
  k.killer = get<std::string>(j, "killer", "", where);
  k.victim = get<std::string>(j, "victim", "", where);
  k.assister = get<std::string>(j, "assister", "", where);
  k.weapon = get<std::string>(j, "weapon", "ak47", where);
  k.headshot = get<bool>(j, "headshot", false, where);
  k.penetrated = get<int>(j, "penetrated", 0, where);
  k.noScope = get<bool>(j, "noscope", false, where);
  k.throughSmoke = get<bool>(j, "thrusmoke", false, where);
  k.attackerBlind = get<bool>(j, "attackerblind", false, where);
  return k;
}

Bomb parseBomb(const json& j, const std::string& where) {
  if (!j.is_object()) fail(where, "\"bomb\" must be an object");
  // A tick of 0 stands for "did not happen" and an empty name for "nobody"; validate() relies on
  // both when it decides which bomb checks apply.
  Bomb b;
  b.planter = get<std::string>(j, "planter", "", where);
  b.planted = get<int>(j, "planted", 0, where);
  b.site = get<int>(j, "site", 0, where);
  b.defuser = get<std::string>(j, "defuser", "", where);
  b.defused = get<int>(j, "defused", 0, where);
  b.exploded = get<int>(j, "exploded", 0, where);
  return b;
}

}  // namespace

// Reads the JSON in document order of importance: settings, warm-up, players, then rounds. Types
// and shapes are checked while reading; rules that link values to each other, such as known names
// and tick order, wait for validate() at the end, when everything is present. Places in error
// messages count from 1.
Scenario parseScenario(const std::string& text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    fail("scenario", e.what());
  }
  if (!j.is_object()) fail("scenario", "must be a JSON object");
  Scenario s;
  const std::string top = "scenario";
  // Passing the field's own current value as the fallback keeps the default of Scenario when the
  // key is left out.
  s.map = get<std::string>(j, "map", s.map, top);
  s.tickRate = get<int>(j, "tick_rate", s.tickRate, top);
  s.serverStartTick = get<int>(j, "server_start_tick", s.serverStartTick, top);
  s.roundEvents = get<bool>(j, "round_events", s.roundEvents, top);
  s.halftimeAfter = get<int>(j, "halftime_after", s.halftimeAfter, top);
  s.fullPacketSeconds = get<int>(j, "full_packet_seconds", s.fullPacketSeconds, top);
  s.seed = get<uint32_t>(j, "seed", s.seed, top);
  s.fullTraffic = get<bool>(j, "full_traffic", s.fullTraffic, top);
  // 0 asks validate() to work out an end tick from the last round.
  s.endTick = get<int>(j, "end_tick", 0, top);
  if (auto w = j.find("warmup"); w != j.end() && !w->is_null()) {
    if (!w->is_object()) fail("warmup", "must be an object");
    s.warmupEnd = get<int>(*w, "end", 0, "warmup");
    if (auto ks = w->find("kills"); ks != w->end()) {
      if (!ks->is_array()) fail("warmup", "\"kills\" must be a list");
      for (size_t i = 0; i < ks->size(); ++i)
        s.warmupKills.push_back(parseKill((*ks)[i], "warmup kill " + std::to_string(i + 1)));
    }
  }
  auto ps = j.find("players");
  // The player list is required, whereas warm-up and rounds may be left out.
  if (ps == j.end() || !ps->is_array()) fail(top, "\"players\" must be a list");
  for (size_t i = 0; i < ps->size(); ++i) {
    const json& pj = (*ps)[i];
    const std::string where = "player " + std::to_string(i + 1);
    if (!pj.is_object()) fail(where, "must be an object");
    Player p;
    p.name = get<std::string>(pj, "name", "", where);
    p.bot = get<bool>(pj, "bot", false, where);
    if (auto sid = pj.find("steamid"); sid != pj.end() && !sid->is_null())
      p.steamId = parseSteamId(*sid, where);
    p.team = get<int>(pj, "team", 0, where);
    if (auto wp = pj.find("waypoints"); wp != pj.end()) {
      if (!wp->is_array()) fail(where, "\"waypoints\" must be a list of [tick, x, y, z]");
      for (const json& w : *wp) {
        // The tick must be a JSON integer, so [64.5, 0, 0, 0] is refused here instead of being cut
        // to 64.
        if (!w.is_array() || w.size() != 4 || !w[0].is_number_integer())
          fail(where, "\"waypoints\" must be a list of [tick, x, y, z]");
        p.waypoints.push_back(
            {w[0].get<int>(), w[1].get<float>(), w[2].get<float>(), w[3].get<float>()});
      }
    }
    s.players.push_back(std::move(p));
  }
  if (auto rs = j.find("rounds"); rs != j.end()) {
    if (!rs->is_array()) fail(top, "\"rounds\" must be a list");
    for (size_t i = 0; i < rs->size(); ++i) {
      const json& rj = (*rs)[i];
      const std::string where = "round " + std::to_string(i + 1);
      if (!rj.is_object()) fail(where, "must be an object");
      Round r;
      r.start = get<int>(rj, "start", -1, where);
      r.freezeEnd = get<int>(rj, "freeze_end", -1, where);
      r.end = get<int>(rj, "end", -1, where);
      r.winner = get<int>(rj, "winner", 0, where);
      r.reason = get<int>(rj, "reason", 0, where);
      if (auto ks = rj.find("kills"); ks != rj.end()) {
        if (!ks->is_array()) fail(where, "\"kills\" must be a list");
        for (size_t k = 0; k < ks->size(); ++k)
          r.kills.push_back(parseKill((*ks)[k], where + " kill " + std::to_string(k + 1)));
      }
      if (auto b = rj.find("bomb"); b != rj.end() && !b->is_null())
        r.bomb = parseBomb(*b, where + " bomb");
      s.rounds.push_back(std::move(r));
    }
  }
  validate(s);
  return s;
}

Scenario loadScenario(const std::filesystem::path& path) {
  // Binary mode hands the bytes to the parser unchanged. An empty file gives an empty text, which
  // the parser rejects, so it ends as a ScenarioError too.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("cannot open scenario " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return parseScenario(ss.str());
}

// Throws at the first rule that is broken. The order matters: the player loop fills byName, which
// the kill and bomb checks look names up in. The scenario is not const because a missing end tick
// is filled in at the end.
void validate(Scenario& s) {
  if (s.tickRate <= 0 || s.tickRate > 1024) fail("tick_rate", "must lie in 1..1024");
  if (s.map.empty() || s.map.size() > 64) fail("map", "must be a name of 1 to 64 characters");
  if (s.players.empty() || s.players.size() > 64) fail("players", "1 to 64 players are needed");
  if (s.serverStartTick < 0) fail("server_start_tick", "must not be negative");
  if (s.fullPacketSeconds < 0) fail("full_packet_seconds", "must not be negative");
  std::map<std::string, int> byName;
  std::set<uint64_t> ids;
  for (size_t i = 0; i < s.players.size(); ++i) {
    Player& p = s.players[i];
    const std::string where = "player " + std::to_string(i + 1);
    if (p.name.empty() || p.name.size() > 127) fail(where, "a name of 1 to 127 bytes is needed");
    if (!byName.emplace(p.name, static_cast<int>(i)).second)
      fail(where, "name \"" + p.name + "\" is used twice");
    if (p.team != 2 && p.team != 3) fail(where, "team must be 2 or 3");
    // Steam id 0 means "none": a bot must have it and a human must not. That is why the uniqueness
    // check skips 0, which several bots may share.
    if (p.bot && p.steamId != 0) fail(where, "a bot has no steamid");
    if (!p.bot && p.steamId == 0) fail(where, "a player who is not a bot needs a steamid");
    if (p.steamId != 0 && !ids.insert(p.steamId).second) fail(where, "steamid is used twice");
    // Starts at the second waypoint, so an empty list or a single waypoint passes. Equal ticks are
    // refused, which leaves one position for each tick.
    for (size_t w = 1; w < p.waypoints.size(); ++w)
      if (p.waypoints[w].tick <= p.waypoints[w - 1].tick)
        fail(where, "waypoint ticks must increase");
  }
  // The checks that warm-up and round kills share. Tick order and range depend on the phase and
  // stay with the callers.
  auto checkKill = [&](const Kill& k, const std::string& where) {
    if (!byName.count(k.victim)) fail(where, "unknown victim \"" + k.victim + "\"");
    if (!k.killer.empty() && !byName.count(k.killer))
      fail(where, "unknown killer \"" + k.killer + "\"");
    if (!k.assister.empty() && !byName.count(k.assister))
      fail(where, "unknown assister \"" + k.assister + "\"");
    if (k.weapon.empty() || k.weapon.size() > 64) fail(where, "a weapon name is needed");
    if (k.penetrated < 0 || k.penetrated > 10) fail(where, "penetrated must lie in 0..10");
  };
  int prevTick = 0;
  for (size_t i = 0; i < s.warmupKills.size(); ++i) {
    const std::string where = "warmup kill " + std::to_string(i + 1);
    const Kill& k = s.warmupKills[i];
    checkKill(k, where);
    // With no warm-up end given the limit is 0, so no tick passes and any warm-up kill is refused.
    // Unlike in a round, the same victim may die more than once.
    if (k.tick < 1 || k.tick >= s.warmupEnd) fail(where, "tick must lie inside the warm-up");
    if (k.tick < prevTick) fail(where, "kills must be in tick order");
    prevTick = k.tick;
  }
  // Rounds are checked against the end of whatever came before, at first the warm-up. If that ends
  // at tick 1000, round 1 may start at 1001 at the earliest.
  int prevEnd = s.warmupEnd;
  for (size_t i = 0; i < s.rounds.size(); ++i) {
    Round& r = s.rounds[i];
    const std::string where = "round " + std::to_string(i + 1);
    if (r.start <= prevEnd || r.start < 1)
      fail(where, "start must come after the warm-up and the previous round's end");
    if (r.freezeEnd < r.start) fail(where, "freeze_end must not come before start");
    if (r.end <= r.freezeEnd) fail(where, "end must come after freeze_end");
    if (r.winner != 2 && r.winner != 3) fail(where, "winner must be 2 or 3");
    // A kill may come after the round's end as long as the next round has not begun. With an end
    // of 5000 and a next start of 5500, tick 5400 passes and 5500 fails. The last round has no
    // such limit.
    const int next = i + 1 < s.rounds.size() ? s.rounds[i + 1].start : INT32_MAX;
    // Made anew for each round, since everyone is alive again at its start; within a round a name
    // may be a victim once.
    std::set<std::string> dead;
    prevTick = r.start;
    for (size_t k = 0; k < r.kills.size(); ++k) {
      const Kill& kill = r.kills[k];
      const std::string kw = where + " kill " + std::to_string(k + 1);
      checkKill(kill, kw);
      if (kill.tick < r.start || kill.tick >= next) fail(kw, "tick must lie inside the round");
      if (kill.tick < prevTick) fail(kw, "kills must be in tick order");
      if (dead.count(kill.victim)) fail(kw, "\"" + kill.victim + "\" is already dead");
      if (!kill.killer.empty() && kill.killer == kill.victim) {
        // a suicide: allowed, counts as a death
      }
      prevTick = kill.tick;
      dead.insert(kill.victim);
    }
    const Bomb& b = r.bomb;
    if (!b.planter.empty()) {
      const std::string bw = where + " bomb";
      // Alive at a tick: not the victim of an earlier kill of the round.
      auto aliveAt = [&](const std::string& name, int tick) {
        // The comparison is strict, so someone killed in the very tick of the action still counts
        // as alive: with a death at 3000, a plant at 3000 passes and one at 3001 does not.
        for (const Kill& kill : r.kills)
          if (kill.victim == name && kill.tick < tick) return false;
        return true;
      };
      if (!byName.count(b.planter)) fail(bw, "unknown planter \"" + b.planter + "\"");
      // planted may equal freeze_end but not end, which leaves room for a defuse or an explosion
      // at the end tick itself.
      if (b.planted < r.freezeEnd || b.planted >= r.end)
        fail(bw, "planted must lie between freeze_end and end");
      if (!aliveAt(b.planter, b.planted)) fail(bw, "the planter is dead");
      if (b.defused && b.exploded) fail(bw, "a bomb is defused or explodes, not both");
      // Both ticks obey the same limits, and a 0 is skipped as not having happened. Neither needs
      // to be set: a planted bomb may simply outlast the round.
      for (int at : {b.defused, b.exploded})
        if (at && (at <= b.planted || at > r.end))
          fail(bw, "defused and exploded must lie after planted and not after end");
      if (b.defused && (!byName.count(b.defuser) || !aliveAt(b.defuser, b.defused)))
        fail(bw, "a defuse needs a living defuser");
      if (!b.defused && !b.defuser.empty()) fail(bw, "a defuser without a defuse");
    } else if (b.planted || b.defused || b.exploded) {
      fail(where + " bomb", "a planter is needed");
    }
    prevEnd = r.end;
  }
  // prevTick still holds the last kill, which may lie after the last round's end. With an end of
  // 5000 and a kill at 5100, minEnd is 5101; at 64 ticks a second the default end tick adds five
  // seconds, 5101 + 320 = 5421.
  const int minEnd = std::max(prevEnd, prevTick) + 1;
  if (s.endTick == 0) s.endTick = minEnd + 5 * s.tickRate;
  if (s.endTick < minEnd) fail("end_tick", "must come after the last round's end");
}

}  // namespace demowriter
