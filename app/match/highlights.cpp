// Kill series, titled highlights, scores, scenes and map display names.

#include "app/match/highlights.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "app/base/unicode.h"

namespace orvane {

int64_t ticksOf(double seconds, double rate) {
  double v = std::round(seconds * rate);
  // Casting a NaN or an out-of-range double to int64_t is undefined, so such values never reach
  // the cast. The negated comparison is also true for NaN, which becomes 0, while large magnitudes
  // are held at the limits.
  if (!(v > -9e18)) return v != v ? 0 : std::numeric_limits<int64_t>::min();
  if (v > 9e18) return std::numeric_limits<int64_t>::max();
  return int64_t(v);
}

std::vector<clip> highlights(const match& m, const selection& sel) {
  const int64_t gap = ticksOf(sel.gap, m.rate);
  const int64_t before = ticksOf(sel.before, m.rate);
  // The end tick is exclusive, so a run-out of 0 would cut off the tick of the kill itself; at
  // least one tick is kept.
  const int64_t after = std::max<int64_t>(ticksOf(sel.after, m.rate), 1);

  std::vector<clip> all;
  for (const round& r : m.rounds) {
    // Starts empty for each round, so no series crosses a round boundary. It holds indexes because
    // push_back may move the clips and leave pointers dangling.
    std::map<std::string, size_t> open;  // killer id -> index into `all`
    for (const kill& k : r.kills) {
      if (!sel.player.empty() && sel.player != k.killer && !equalFold(sel.player, k.name)) continue;
      auto it = open.find(k.killer);
      // The pause is measured from the latest kill of the series, not its first. With gap 8 at
      // rate 64 the limit is 512 ticks: kills at 1000, 1500 and 2000 stay together, and so would
      // one at 2512, but 2513 opens a new series.
      if (it == open.end() || ticksBetween(all[it->second].kills.back().tick, k.tick) > gap) {
        clip c;
        c.round = r.number;
        c.player = k.name;
        c.id = k.killer;
        c.start = std::max(r.start, tickAfter(k.tick, -before));
        all.push_back(std::move(c));
        open[k.killer] = all.size() - 1;
        it = open.find(k.killer);
      }
      clip& c = all[it->second];
      c.kills.push_back(k);
      if (k.headshot) c.heads++;
      // Overwritten at each kill, so the last one decides the end, held within the round.
      c.end = std::min(r.end, tickAfter(k.tick, after));
    }
  }

  std::vector<clip> kept;
  // A kill well past the round's end can get a start at or after the clamped end; such an empty
  // stretch is dropped.
  for (clip& c : all)
    if (int64_t(c.kills.size()) >= sel.minKills && c.end > c.start) kept.push_back(std::move(c));

  auto length = [](const clip& c) {
    return ticksBetween(c.kills.front().tick, c.kills.back().tick);
  };
  std::stable_sort(kept.begin(), kept.end(), [&](const clip& a, const clip& b) {
    if (a.kills.size() != b.kills.size()) return a.kills.size() > b.kills.size();
    if (a.heads != b.heads) return a.heads > b.heads;
    if (length(a) != length(b)) return length(a) < length(b);
    return a.start < b.start;
  });
  if (sel.top > 0 && size_t(sel.top) < kept.size()) kept.resize(size_t(sel.top));
  for (clip& c : kept) {
    c.from = secondsAt(c.start, m.rate);
    c.to = secondsAt(c.end, m.rate);
  }
  return kept;
}

std::vector<orvane> orvanes(const match& m, const std::string& id) {
  // emplace keeps the first round when a number repeats.
  std::map<int, const round*> byNumber;
  for (const round& r : m.rounds)
    if (r.number > 0) byNumber.emplace(r.number, &r);

  std::vector<orvane> out;
  const selection everyKill{
      .player = id, .minKills = 1, .top = 0, .gap = roundGap, .before = leadIn, .after = runOut};
  for (clip& c : highlights(m, everyKill)) {
    // The selection also matches names, so a player whose name equals `id` can get through; only
    // the id counts here.
    if (c.id != id) continue;
    orvane o;
    static_cast<clip&>(o) = std::move(c);
    o.span = ticksBetween(o.kills.front().tick, o.kills.back().tick) / m.rate;
    auto r = byNumber.find(o.round);
    if (r != byNumber.end() && r->second->decided.value > 0) {
      // Only kills up to the deciding tick and for the winning side count. Kills made alone
      // against 3, 2 and then 1 give a clutch of 3.
      for (const kill& k : o.kills)
        if (k.tick <= r->second->decided && k.team == r->second->winner)
          o.clutch = std::max(o.clutch, k.aloneAgainst);
    }
    const size_t n = o.kills.size();
    char buf[32];
    // The order of the tests is the precedence of the titles: five kills with a 1v3 read "ACE",
    // four kills with a 1v2 read "1v2".
    if (n == 5) {
      o.title = "ACE";
    } else if (o.clutch > 1) {
      std::snprintf(buf, sizeof buf, "1v%d", o.clutch);
      o.title = buf;
    } else if (n > 2) {
      std::snprintf(buf, sizeof buf, "%zuK", n);
      // At most two kills remain here. Two kills 6 s apart earn "2K" only when both are headshots;
      // otherwise a special label must supply the title.
      o.title = buf;
    } else if ((n == 2 && o.span <= 2.5) || (o.heads == 2 && o.span <= 8)) {
      o.title = "2K";
    } else {
      // Each labelled kill overwrites the title, so the last one names the highlight.
      for (const kill& k : o.kills)
        if (k.special != killLabel::none) o.title = labelText(k.special);
    }
    if (o.title.empty()) continue;
    out.push_back(std::move(o));
  }
  return out;
}

namespace {
// The worth of a kill's label.
int labelPoints(killLabel label) {
  switch (label) {
    case killLabel::zeus:
    case killLabel::knife:
    case killLabel::trickShot: return 22;
    case killLabel::blind:
    case killLabel::noScope:
    case killLabel::wallbang: return 17;
    case killLabel::smoke:
    case killLabel::fastPick:
    case killLabel::instantTrade: return 12;
    case killLabel::longShot: return 8;
    case killLabel::none: break;
  }
  return 0;
}
}  // namespace

int shotPoints(const kill& k) { return labelPoints(k.special) + (k.headshot ? 4 : 0); }

double scoreOrvane(const orvane& o) {
  // Three kills over 4 s with one headshot, no labels and no clutch: 42 for the kills, 4 for the
  // headshot, and a mean pause of 2 s gives round(16 / 3) = 5, in all 51. A clutch of 1 adds
  // nothing, a clutch of 3 adds 24.
  const double k = double(o.kills.size());
  double s = 14 * k + 12 * std::max(o.clutch - 1, 0);
  for (const kill& x : o.kills) s += shotPoints(x);
  // The test for two kills also keeps k - 1 from being zero.
  if (k >= 2) s += std::round(16 / (1 + o.span / (k - 1)));
  if (o.kills.size() == 5) s += 20;
  return s;
}

std::vector<clip> scenes(double rate, const orvane& o) {
  std::vector<clip> out;
  const int64_t lead = ticksOf(leadIn, rate);
  const int64_t tail = ticksOf(sceneRunOut, rate);
  for (size_t i = 0; i < o.kills.size(); ++i) {
    const kill& k = o.kills[i];
    // At rate 64 the limit is 230.4 ticks, the lead 176 and the tail 80. Kills at 1000, 1200 and
    // 1500 give one scene from 824 to 1280, if the highlight starts no later, and a second from
    // 1324 to the highlight's end.
    if (i == 0 || double(ticksBetween(o.kills[i - 1].tick, k.tick)) > sceneGap * rate) {
      // Everything but the kills and the bounds is copied from the whole highlight, so heads,
      // clutch and span still describe all of it.
      clip s = static_cast<const clip&>(o);
      s.kills.clear();
      s.start = std::max(o.start, tickAfter(k.tick, -lead));
      out.push_back(std::move(s));
    }
    clip& s = out.back();
    s.kills.push_back(k);
    s.end = i + 1 == o.kills.size() ? o.end : std::min(o.end, tickAfter(k.tick, tail));
  }
  for (size_t i = 0; i < out.size(); ++i) {
    clip& s = out[i];
    s.from = secondsAt(s.start, rate);
    s.to = secondsAt(s.end, rate);
    char buf[64];
    std::snprintf(buf, sizeof buf, "r%02d-%02zu.mp4", s.round, i + 1);
    s.file = buf;
  }
  return out;
}

std::string mapTitle(std::string_view name) {
  if (name.substr(0, 3) == "de_") name.remove_prefix(3);
  if (name.substr(0, 3) == "cs_") name.remove_prefix(3);
  if (name == "dust2") return "Dust II";
  std::string out;
  for (size_t i = 0; i < name.size();) {
    decodedRune d = decodeRune(name, i);
    i += d.size;
    if (d.rune == runeError && d.size == 1) continue;  // a bad byte is no letter
    // Separators vanish and only the first kept character is raised: "de_ancient_night" becomes
    // "Ancientnight".
    if (!isLetter(d.rune) && generalCategory(d.rune) != category::Nd) continue;
    appendRune(out, out.empty() ? toUpper(d.rune) : d.rune);
  }
  if (out.empty()) return "CS2";
  return out;
}

}  // namespace orvane
