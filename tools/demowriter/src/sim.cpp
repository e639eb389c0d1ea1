/*
 * Turns a scenario into positions and states that depend only on the tick. The constructor lays
 * out a list of lives per player; pose picks the life that covers the tick, takes the side from
 * teamAt and lets movingPose compute the place, either between waypoints or along a seeded path.
 * Angles are then rounded as the demo stores them. The timeline keeps a reference to the scenario,
 * so the scenario must outlive it.
 */
#include "sim.h"

#include <algorithm>
#include <cmath>

namespace demowriter {

namespace {

constexpr double pi = 3.14159265358979323846;

// Positions are kept on a 1/32 unit grid: cell and offset then add up to the
// same float in every reader.
float grid(double v) { return static_cast<float>(std::round(v * 32.0) / 32.0); }

}  // namespace

// Shifts by half a turn, wraps to one turn and rounds to a 20-bit step, so the result lies in
// [-180, 180). 90 becomes step 786432 and returns as 90; 180 wraps to step 0 and returns as -180.
float quantizeAngle(float degrees) {
  double turns = (degrees + 180.0) / 360.0;
  turns -= std::floor(turns);
  // The mask is needed because a value just under a full turn can round up to 1 << 20, which must
  // become 0.
  auto n = static_cast<uint32_t>(std::lround(turns * (1 << 20))) & ((1u << 20) - 1);
  return static_cast<float>(n * 360.0 / (1 << 20) - 180.0);
}

namespace {

uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

double unit(uint32_t h) { return (h & 0xFFFFFF) / double(0x1000000); }

}  // namespace

// Lives are appended in tick order, which lifeAt relies on.
Timeline::Timeline(const Scenario& s) : s_(s), lives_(s.players.size()) {
  for (auto& l : lives_) l.push_back(Life{1, 1, INT_MAX});
  auto kill = [&](const Kill& k) {
    int v = playerIndex(k.victim);
    if (v < 0) return;
    // A kill closes only the newest life, so kills must be applied before the next life is
    // appended. A kill before that spawn, or of a player already dead, changes nothing.
    Life& cur = lives_[v].back();
    if (cur.death == INT_MAX && k.tick >= cur.spawn) cur.death = k.tick;
  };
  const int respawn = 2 * s.tickRate;
  for (const Kill& k : s.warmupKills) {
    kill(k);
    int v = playerIndex(k.victim);
    // At 64 ticks a second, a death at tick 1000 gives a new life at 1128, unless the warm-up is
    // over by then.
    if (v >= 0 && k.tick + respawn < s.warmupEnd)
      lives_[v].push_back(Life{k.tick + respawn, k.tick + respawn, INT_MAX});
  }
  if (s.warmupEnd > 0) {
    // The match starts afresh: everyone back at the spawn, waiting for round 1.
    for (auto& l : lives_)
      l.push_back(
          Life{s.warmupEnd, s.rounds.empty() ? s.warmupEnd : s.rounds.front().freezeEnd, INT_MAX});
  }
  for (const Round& r : s.rounds) {
    for (auto& l : lives_) l.push_back(Life{r.start, r.freezeEnd, INT_MAX});
    for (const Kill& k : r.kills) kill(k);
  }
}

int Timeline::playerIndex(const std::string& name) const {
  if (name.empty()) return -1;
  for (size_t i = 0; i < s_.players.size(); ++i)
    if (s_.players[i].name == name) return static_cast<int>(i);
  return -1;
}

// Needs rounds sorted by start. A round lasts here until the next one starts, past its own end.
int Timeline::roundAt(int tick) const {
  int r = -1;
  for (size_t i = 0; i < s_.rounds.size() && s_.rounds[i].start <= tick; ++i)
    r = static_cast<int>(i);
  return r;
}

int Timeline::teamAt(int player, int tick) const {
  int team = s_.players[player].team;
  int r = roundAt(tick);
  // 5 - team swaps sides 2 and 3. Round indexes start at 0, so a halftime after 12 swaps from
  // index 12, the thirteenth round.
  if (s_.halftimeAfter > 0 && r >= s_.halftimeAfter) team = 5 - team;
  return team;
}

const Life* Timeline::lifeAt(int player, int tick) const {
  const auto& ls = lives_[player];
  const Life* found = nullptr;
  for (const Life& l : ls) {
    if (l.spawn > tick) break;
    found = &l;
  }
  return found;
}

void Timeline::movingPose(int player, const Life& life, int tick, Pose& out) const {
  const Player& p = s_.players[player];
  if (!p.waypoints.empty()) {
    const auto& w = p.waypoints;
    auto it = std::upper_bound(w.begin(), w.end(), tick,
                               [](int t, const Waypoint& a) { return t < a.tick; });
    const Waypoint* a;
    const Waypoint* b;
    if (it == w.begin()) {
      a = b = &w.front();
    } else if (it == w.end()) {
      a = b = &w.back();
    } else {
      a = &*(it - 1);
      b = &*it;
    }
    // Outside the waypoints a and b are the same point, and f = 0 avoids dividing by zero.
    double f = b->tick == a->tick ? 0.0 : double(tick - a->tick) / double(b->tick - a->tick);
    out.x = grid(a->x + (b->x - a->x) * f);
    out.y = grid(a->y + (b->y - a->y) * f);
    out.z = grid(a->z + (b->z - a->z) * f);
    double dx = b->x - a->x, dy = b->y - a->y;
    // Past the last waypoint the player keeps the heading of the final leg; a single waypoint
    // gives yaw 0.
    if (a == b && it != w.begin()) {
      const Waypoint& c = *(it - 1 == w.begin() ? it - 1 : it - 2);
      dx = a->x - c.x;
      dy = a->y - c.y;
    }
    out.yaw = (dx == 0 && dy == 0) ? 0.0f : static_cast<float>(std::atan2(dy, dx) * 180.0 / pi);
    out.pitch = 0;
    return;
  }
  // Generated: from a spot near the team's spawn towards the middle of the
  // map, weaving; everything stays inside a 1,300-unit square, so no two
  // players are more than about 1,840 units apart.
  const int team = teamAt(player, life.spawn);
  int mate = 0;
  for (int i = 0; i < player; ++i)
    if (s_.players[i].team == p.team) ++mate;
  // Hashing the life's spawn tick gives each life its own path, yet the same one at all its ticks.
  const uint32_t h = mix(s_.seed, static_cast<uint32_t>(player * 7919 + life.spawn));
  const double side = team == 3 ? 1.0 : -1.0;
  const double sx = side * 520 + 60 * std::cos(mate * 1.3),
               sy = side * 520 + 60 * std::sin(mate * 1.3);
  const double tx = (unit(h) - 0.5) * 500, ty = (unit(mix(h, 1)) - 0.5) * 500;
  const double ph1 = unit(mix(h, 2)) * 2 * pi, ph2 = unit(mix(h, 3)) * 2 * pi;
  const double w1 = 0.7 + unit(mix(h, 4)) * 0.6, w2 = 0.5 + unit(mix(h, 5)) * 0.6;
  auto at = [&](double t, double& x, double& y) {
    double e = 1.0 - std::exp(-t / 9.0);
    double amp = std::min(t / 2.0, 1.0) * 90.0;
    x = sx + (tx - sx) * e + amp * std::sin(w1 * t + ph1);
    y = sy + (ty - sy) * e + amp * std::sin(w2 * t + ph2);
  };
  // Clamped at both ends: the player waits until moveFrom and stays put after death.
  const int moving = std::max(0, std::min(tick, life.death) - life.moveFrom);
  const double t = moving / double(s_.tickRate);
  double x, y, x2, y2;
  at(t, x, y);
  at(t + 0.05, x2, y2);
  out.x = grid(x);
  out.y = grid(y);
  out.z = grid(-160.0 + 12.0 * std::sin(0.3 * t + ph1));
  double dx = x2 - x, dy = y2 - y;
  out.yaw = static_cast<float>(std::atan2(dy, dx) * 180.0 / pi);
  if (moving == 0) out.yaw = side > 0 ? -135.0f : 45.0f;
  out.pitch = static_cast<float>(3.0 * std::sin(0.45 * t + ph2));
}

Pose Timeline::pose(int player, int tick) const {
  Pose out;
  out.team = teamAt(player, tick);
  const Life* l = lifeAt(player, tick);
  if (!l) l = &lives_[player].front();
  out.alive = tick < l->death;
  movingPose(player, *l, tick, out);
  out.yaw = quantizeAngle(out.yaw);
  out.pitch = quantizeAngle(out.pitch);
  return out;
}

Pose poseAt(const Scenario& s, int player, int tick) {
  Timeline t(s);
  return t.pose(player, tick);
}

}  // namespace demowriter
