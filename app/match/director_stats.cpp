// Statistics store.
//
// [SECTION] Time     local months, file times
// [SECTION] JSON     writing and reading the records
// [SECTION] Saving   saveStats
// [SECTION] Reading  readStats, the percentile walk, rankHigher
#include "app/match/director_stats.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/base/files.h"
#include "app/base/json_writer.h"
#include "app/match/highlights.h"
#include "app/store/profile.h"
#include "app/store/release.h"

namespace orvane {

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// [SECTION] Time
//-----------------------------------------------------------------------------

namespace {

int64_t unixSeconds(statsTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The first second of the local month `months` after the one holding tm.
int64_t monthStart(const std::tm& tm, int months) {
  std::tm first{};
  first.tm_year = tm.tm_year;
  first.tm_mon = tm.tm_mon + months;
  first.tm_mday = 1;
  first.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&first));
}

// sum += v, held at the bounds of int64_t: counts from files the user can
// edit must not overflow.
void add(int64_t& sum, int64_t v) {
  if (__builtin_add_overflow(sum, v, &sum))
    sum = v > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] JSON
//-----------------------------------------------------------------------------

namespace {

jsonRecord bind(rankedOrvane& r) {
  return jsonRecord("rankedOrvane")
      .field("key", r.key)
      .field("map", r.map)
      .field("round", r.round)
      .field("title", r.title)
      .field("played", r.played)
      .field("score", r.score)
      .field(
          "percentile",
          [&r](jsonWriter& w) {
            if (r.percentile)
              w.value(*r.percentile);
            else
              w.null();
          },
          [&r](const nlohmann::ordered_json& j) -> status {
            // An int member of its own, so the reading rules and texts are
            // those of every other whole number.
            int p = 0;
            if (auto e =
                    jsonRecord("rankedOrvane").field("percentile", p).read({{"percentile", j}}))
              return e;
            r.percentile = p;
            return std::nullopt;
          })
      .field("compared", r.compared);
}

void writeHighlights(jsonWriter& w, const std::vector<rankedOrvane>& list, bool nullWhenEmpty) {
  if (nullWhenEmpty && list.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const rankedOrvane& r : list) writeJSON(w, r);
  w.endArray();
}

status readHighlights(const nlohmann::ordered_json& j, std::vector<rankedOrvane>& list) {
  if (!j.is_array())
    return failure("json: cannot unmarshal " + jsonKind(j) +
                   " into gameStats.highlights of type []rankedOrvane");
  std::vector<rankedOrvane> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    rankedOrvane& r = out.emplace_back();
    if (auto err = bind(r).read(e)) return err;
  }
  list = std::move(out);
  return std::nullopt;
}

// The fields of a month, added to `r` in order. A game file holds null for a
// game without highlights, a month always a list.
jsonRecord& monthFields(jsonRecord& r, playerStats& s, bool nullWhenEmpty) {
  return r.field("month", s.month)
      .field("matches", s.matches)
      .field("kills", s.kills)
      .field("headshots", s.headshots)
      .field("deaths", s.deaths)
      .field("aces", s.aces)
      .field("clutches", s.clutches)
      .field(
          "highlights",
          [&s, nullWhenEmpty](jsonWriter& w) { writeHighlights(w, s.highlights, nullWhenEmpty); },
          [&s](const nlohmann::ordered_json& j) { return readHighlights(j, s.highlights); });
}

// A game file: `played`, then the month's fields at the same level.
jsonRecord bind(gameStats& g) {
  jsonRecord r("gameStats");
  r.field("played", g.played);
  monthFields(r, g, true);
  return r;
}

}  // namespace

void writeJSON(jsonWriter& w, const rankedOrvane& r) {
  rankedOrvane copy = r;
  bind(copy).write(w);
}

void writeJSON(jsonWriter& w, const playerStats& s) {
  playerStats copy = s;
  jsonRecord r("playerStats");
  monthFields(r, copy, false).write(w);
}

void writeJSON(jsonWriter& w, const gameStats& g) {
  gameStats copy = g;
  bind(copy).write(w);
}

//-----------------------------------------------------------------------------
// [SECTION] Saving
//-----------------------------------------------------------------------------

status saveStats(const std::string& data, const std::string& steam, const std::string& demo,
                 statsTime played, const match& m) {
  if (!validSteam(steam)) return failure("нужен SteamID64 игрока для статистики");
  gameStats g;
  if (played == statsTime{}) {
    std::error_code ec;
    auto mtime = fs::last_write_time(pathFromUTF8(demo), ec);
    if (ec) return fileFailure("stat", demo, ec);
    played =
        std::chrono::time_point_cast<statsTime::duration>(std::chrono::file_clock::to_sys(mtime));
  }
  g.played = unixSeconds(played);

  bool tookPart = false;
  if (auto it = m.deaths.find(steam); it != m.deaths.end()) {
    g.deaths = it->second;
    tookPart = it->second > 0;
  }
  for (const round& r : m.rounds) {
    if (r.teams && r.teams->count(steam)) tookPart = true;
    for (const kill& k : r.kills) {
      if (k.killer == steam) {
        tookPart = true;
        ++g.kills;
        if (k.headshot) ++g.headshots;
      }
      // Demos without death counts: the player's deaths are the kills of
      // which the player was the victim.
      if (m.deaths.empty() && k.target == steam) {
        tookPart = true;
        ++g.deaths;
      }
    }
  }
  if (!tookPart) return errNotInMatch;

  const std::string key = reelKey(demo);
  const std::string map = mapTitle(m.map);
  for (const orvane& o : orvanes(m, steam)) {
    if (o.kills.size() == 5) ++g.aces;
    if (o.clutch > 1) ++g.clutches;
    rankedOrvane r;
    r.key = key;
    r.map = map;
    r.round = o.round;
    r.title = o.title;
    r.played = g.played;
    r.score = scoreOrvane(o);
    g.highlights.push_back(std::move(r));
  }

  // Every new folder on the way is private to the user.
  const std::string folder = joinPath(data, "stats/" + steam);
  if (auto err = makeDirs(folder, 0700)) return err;
  return writeLocal(folder, key + ".json", bind(g));
}

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------

int rankHigher(const rankedOrvane& a, const rankedOrvane& b) {
  if (a.score != b.score) return a.score > b.score ? -1 : 1;
  if (a.played != b.played) return a.played > b.played ? -1 : 1;
  if (a.round != b.round) return a.round < b.round ? -1 : 1;
  return a.key.compare(b.key) < 0 ? -1 : a.key == b.key ? 0 : 1;
}

status readStats(const std::string& data, const std::string& steam, statsTime month,
                 playerStats& out) {
  if (month == statsTime{}) month = std::chrono::system_clock::now();
  const std::tm tm = localTime(static_cast<std::time_t>(unixSeconds(month)));
  char label[32];
  std::snprintf(label, sizeof label, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  out = playerStats{};
  out.month = label;
  if (steam.empty()) return std::nullopt;
  if (!validSteam(steam)) return failure("неверный SteamID64 игрока");

  const std::string where = joinPath(data, "stats/" + steam);
  std::error_code ec;
  fs::directory_iterator it(pathFromUTF8(where), ec);
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) return fileFailure("open", where, ec);

  const int64_t from = monthStart(tm, 0), to = monthStart(tm, 1);
  std::vector<rankedOrvane> pool;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    const std::string name = pathToUTF8(e.path().filename());
    // The settings writer's temporary files are never games.
    if (!name.ends_with(".json") || name.starts_with(".settings-")) continue;
    // A link is never a game: a linked file would count one twice.
    std::error_code kind;
    if (e.symlink_status(kind).type() != fs::file_type::regular) continue;
    gameStats g;
    if (auto err = readLocal(where, name, bind(g))) return err;
    if (g.played >= to) continue;
    for (rankedOrvane& r : g.highlights) pool.push_back(std::move(r));
    if (g.played < from) continue;
    ++out.matches;
    add(out.kills, g.kills);
    add(out.deaths, g.deaths);
    add(out.headshots, g.headshots);
    add(out.aces, g.aces);
    add(out.clutches, g.clutches);
  }
  if (ec) return fileFailure("readdir", where, ec);

  // Each highlight of the month against every highlight of an earlier game.
  std::stable_sort(pool.begin(), pool.end(), [](const rankedOrvane& a, const rankedOrvane& b) {
    return a.played < b.played;
  });
  std::map<double, int64_t> earlier;  // score -> how many
  int64_t total = 0;
  size_t next = 0;
  for (const rankedOrvane& h : pool) {
    for (; next < pool.size() && pool[next].played < h.played; ++next) {
      ++earlier[pool[next].score];
      ++total;
    }
    if (h.played < from || h.played >= to) continue;
    rankedOrvane r = h;
    r.compared = total;
    r.percentile.reset();
    if (total > 0) {
      int64_t lower = 0;
      for (auto s = earlier.begin(); s != earlier.end() && s->first < h.score; ++s)
        lower += s->second;
      r.percentile = static_cast<int>(lower * 100 / total);
    }
    out.highlights.push_back(std::move(r));
  }
  std::stable_sort(
      out.highlights.begin(), out.highlights.end(),
      [](const rankedOrvane& a, const rankedOrvane& b) { return rankHigher(a, b) < 0; });
  return std::nullopt;
}

}  // namespace orvane
