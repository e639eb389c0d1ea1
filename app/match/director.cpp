// Director modes.
//
// [SECTION] Helpers   tick rounding, take names, modeForTitle
// [SECTION] Choosing  direct, sequence, duels, squad
// [SECTION] Takes     shots, shotOverlay
#include "app/match/director.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>

#include "app/base/crypto.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

namespace {

// Seconds to ticks at the match's rate, halves away from zero.
int ticks(const match& m, double seconds) { return static_cast<int>(ticksOf(seconds, m.rate)); }

// "r%02d-%s-%s-%d-%d-%02d.mp4": the take name of every mode but best.
std::string takeName(const clip& c, directorMode mode, size_t place) {
  char head[32], tail[32];
  // The fixed buffers hold only the numbers at the two ends; the id, which may be of any length,
  // is joined as a string and so is never cut. Round 7 and place 2 give "r07-" and "-02.mp4".
  std::snprintf(head, sizeof head, "r%02d-", c.round);
  std::snprintf(tail, sizeof tail, "-%02zu.mp4", place);
  return head + std::string(modeName(mode)) + "-" + c.id + "-" + std::to_string(c.start.value) +
         "-" + std::to_string(c.end.value) + tail;
}

}  // namespace

// Must stay in step with the titles duels and squad assign. The blank in "SQUAD " counts: the bare
// "SQUAD" that shotOverlay puts on its result would be taken for best.
directorMode modeForTitle(std::string_view title) {
  if (title == "HOW" || title == "OUCH" || title == "DENIED") return directorMode::deaths;
  if (title == "POV") return directorMode::pov;
  if (title.starts_with("SQUAD ")) return directorMode::squad;
  return directorMode::best;
}

//-----------------------------------------------------------------------------
// [SECTION] Choosing
//-----------------------------------------------------------------------------

std::vector<orvane> direct(const match& m, const std::string& player,
                           const std::vector<std::string>& friends, directorMode mode) {
  std::vector<orvane> out;
  switch (mode) {
    case directorMode::squad: out = squad(m, player, friends); break;
    case directorMode::deaths:
    case directorMode::pov: out = duels(m, player, mode); break;
    case directorMode::best: out = orvanes(m, player); break;
  }
  // Scores are computed once, not per comparison.
  std::vector<std::pair<double, size_t>> order;
  order.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) order.emplace_back(scoreOrvane(out[i]), i);
  // Sorts indices, not highlights, so `out` has to stay intact until the order is settled. Entries
  // equal in score and round keep the order the mode produced them in.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return out[a.second].round < out[b.second].round;
  });
  std::vector<orvane> ranked;
  ranked.reserve(out.size());
  for (const auto& [score, i] : order) ranked.push_back(std::move(out[i]));
  return ranked;
}

orvane sequence(const match& m, const std::vector<kill>& kills, const std::string& title, int round,
                DemoTick lo, DemoTick hi) {
  orvane o;
  // Without kills there is no first or last to read, so the caller gets a default highlight.
  if (kills.empty()) return o;
  const kill& first = kills.front();
  const kill& last = kills.back();
  o.round = round;
  o.id = first.killer;
  o.player = first.name;
  o.kills = kills;
  // The clip widens around the kills but stays in the caller's bounds: with a first kill at tick
  // 1000, a lead-in of 320 ticks and lo at 800, it starts at 800, not 680.
  o.start = std::max(lo, tickAfter(first.tick, -ticks(m, leadIn)));
  o.end = std::min(hi, tickAfter(last.tick, ticks(m, runOut)));
  o.from = secondsAt(o.start, m.rate);
  o.to = secondsAt(o.end, m.rate);
  // Measured between the kills alone, without lead-in and run-out: ticks 1000 and 1160 at 64 ticks
  // a second give 2.5, a single kill 0.
  o.span = ticksBetween(first.tick, last.tick) / m.rate;
  o.title = title;
  return o;
}

// Walks each round's kills once and keeps one: in deaths mode the last death that earns a title,
// in pov the player's kill with the most shotPoints.
std::vector<orvane> duels(const match& m, const std::string& player, directorMode mode) {
  std::vector<orvane> out;
  const bool deaths = mode == directorMode::deaths;
  if (!deaths && mode != directorMode::pov) return out;
  for (const round& r : m.rounds) {
    std::optional<DemoTick> lastOwnKill;  // the player's latest kill so far
    bool kept = false;
    kill chosen;
    std::string title;
    for (const kill& k : r.kills) {
      // Slots are user id + 1, so 0 means there is no killer to put the camera on.
      const bool candidate = !k.posthumous && k.slot > 0;
      if (candidate && deaths && k.target == player && k.killer != player && cameraID(k.killer)) {
        // Works on a copy because the timing cases below set `special`, and the match must not
        // change.
        kill c = k;
        std::string t;
        if (k.special == killLabel::knife || k.special == killLabel::zeus ||
            k.special == killLabel::trickShot) {
          t = "OUCH";
        } else if (k.special != killLabel::none) {
          t = "HOW";
        } else if (lastOwnKill && ticksBetween(*lastOwnKill, k.tick) <= tradeWindow * m.rate) {
          // Tested before the fast pick, so a death that fits both is a trade. At 64 ticks a
          // second the window is 80 ticks: after an own kill at 1000, a death at 1080 counts, one
          // at 1081 does not.
          c.special = killLabel::instantTrade;
          t = "DENIED";
        } else if (r.live.value >= 1 && k.tick >= r.live &&
                   ticksBetween(r.live, k.tick) <= fastPickWindow * m.rate) {
          // A `live` of 0 means freeze time never ended, so the case is skipped. At 64 ticks a
          // second the window is 512 ticks, the last one included.
          c.special = killLabel::fastPick;
          t = "DENIED";
        }
        // A death without a title leaves an earlier titled one of the round in place.
        if (!t.empty()) {
          chosen = std::move(c);
          title = std::move(t);
          kept = true;
        }
      } else if (candidate && !deaths && k.killer == player && k.victimSlot >= 1 &&
                 cameraID(k.target)) {
        // On equal points the later kill wins.
        if (!kept || shotPoints(k) >= shotPoints(chosen)) {
          chosen = k;
          title = "POV";
          kept = true;
        }
      }
      // Also set by kills that are no candidates themselves, such as those against bots.
      if (k.killer == player) lastOwnKill = k.tick;
    }
    if (kept) out.push_back(sequence(m, {chosen}, title, r.number, r.start, r.end));
  }
  return out;
}

std::vector<orvane> squad(const match& m, const std::string& player,
                          const std::vector<std::string>& friends) {
  std::vector<orvane> out;
  std::vector<std::string> members = {player};
  for (const std::string& f : friends)
    if (cameraID(f) && std::find(members.begin(), members.end(), f) == members.end())
      members.push_back(f);
  if (members.size() < 2) return out;

  // The same squad gets the same title in every match, whatever the order of
  // the friends in the profile.
  std::vector<std::string> sorted = members;
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const std::string& id : sorted) {
    // The comma keeps ids apart; without it "12" with "3" would hash the same as "1" with "23".
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  const auto digest = sha256(joined);
  if (!digest) return out;  // the system's hash failed: no title, no highlight
  const std::string title = "SQUAD " + hexDigits(digest->data(), 4);

  const std::set<std::string> inSquad(members.begin(), members.end());
  for (const round& r : m.rounds) {
    int team = 0;
    bool known = false;
    // The teams at freeze-time end come first; if the player is not among them, the player's first
    // kill of the round tells the team. With neither, team stays 0 and the round is skipped.
    if (r.teams) {
      if (auto it = r.teams->find(player); it != r.teams->end()) {
        team = it->second;
        known = true;
      }
    }
    for (size_t i = 0; !known && i < r.kills.size(); ++i)
      if (r.kills[i].killer == player) {
        team = r.kills[i].team;
        known = true;
      }
    if (team != teamT && team != teamCT) continue;
    std::vector<kill> kills;
    std::set<std::string> scorers;
    for (const kill& k : r.kills) {
      // The team check drops friends who play on the other side.
      if (!inSquad.count(k.killer) || k.team != team || k.posthumous || k.slot <= 0) continue;
      kills.push_back(k);
      scorers.insert(k.killer);
    }
    // Counts different killers, not kills: three by one member are not enough, while two friends
    // scoring without the player are.
    if (scorers.size() >= 2) out.push_back(sequence(m, kills, title, r.number, r.start, r.end));
  }
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Takes
//-----------------------------------------------------------------------------

std::vector<clip> shots(const match& m, directorMode mode, const orvane& o) {
  if (mode == directorMode::best) return scenes(m.rate, o);
  std::vector<clip> takes;
  if (mode == directorMode::squad) {
    for (size_t i = 0; i < o.kills.size();) {
      // Groups neighbouring kills by one killer, so the camera follows the order of play: killers
      // A, A, B, A make three runs.
      size_t j = i;
      while (j < o.kills.size() && o.kills[j].killer == o.kills[i].killer) ++j;
      std::vector<kill> run(o.kills.begin() + i, o.kills.begin() + j);
      for (clip& c : scenes(m.rate, sequence(m, run, o.title, o.round, o.start, o.end)))
        takes.push_back(std::move(c));
      i = j;
    }
  } else if (mode == directorMode::deaths) {
    takes.push_back(static_cast<const clip&>(o));
  } else {  // pov: the player's view, then the victim's
    takes.push_back(static_cast<const clip&>(o));
    if (!o.kills.empty()) {
      clip victim = static_cast<const clip&>(o);
      kill k = o.kills.front();
      // The replay keeps the ticks and swaps the camera: id, player and the kill's slot become the
      // victim's. duels has already checked that the victim has a slot and a SteamID64.
      victim.id = k.target;
      victim.player = k.victim;
      k.slot = k.victimSlot;
      victim.kills = {k};
      takes.push_back(std::move(victim));
    }
  }
  // Names come last because they contain the id, which the replay changes.
  for (size_t i = 0; i < takes.size(); ++i) takes[i].file = takeName(takes[i], mode, i + 1);
  return takes;
}

orvane shotOverlay(const std::vector<clip>& takes, const orvane& o) {
  const directorMode mode = modeForTitle(o.title);
  if (mode == directorMode::best) return o;
  orvane copy = o;
  copy.kills.clear();
  for (size_t t = 0; t < takes.size(); ++t) {
    for (kill k : takes[t].kills) {
      if (mode == directorMode::pov) {
        // Relies on the order shots gives: the player's view first, the victim's second. The same
        // kill thus appears twice in the overlay.
        k.badge = t == 1 ? "REPLAY" : "POV";
        k.caption = takes[t].player;
      } else if (mode == directorMode::squad) {
        k.caption = takes[t].player;
      } else {
        k.caption = labelText(k.special);
      }
      copy.kills.push_back(std::move(k));
    }
  }
  // Drops the digest part of the title, which is only needed to tell squads apart.
  if (mode == directorMode::squad) copy.title = "SQUAD";
  return copy;
}

}  // namespace orvane
