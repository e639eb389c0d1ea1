// The radar picture: its background, built once per clip, and each frame's
// trails, kills, players and labels.
//
// [SECTION] Background
// [SECTION] Frame

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/video/render.h"

namespace orvane {
namespace {

constexpr int gridW = 320, gridH = 180;  // cells of 4 x 4 pixels

// A screen coordinate as a grid cell, truncated toward zero; -1 outside.
int cellOf(double v, int cells) {
  if (!(v > -4 && v < cells * 4.0)) return -1;
  return int(v / 4);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Background
//-----------------------------------------------------------------------------

radar makeRadar(const match& m, const clip& c) {
  radar r;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto take = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    y0 = std::min(y0, y), y1 = std::max(y1, y);
  };
  for (const kill& k : c.kills) {
    take(k.from.x, k.from.y);
    take(k.to.x, k.to.y);
  }
  for (const frame& f : m.frames) {
    if (f.tick < c.start || f.tick >= c.end) continue;
    for (const sample& a : m.samplesOf(f))
      if (m.idOf(a) == c.id) take(a.x, a.y);
  }
  if (!(x0 <= x1)) x0 = x1 = y0 = y1 = 0;
  r.center = {(x0 + x1) / 2, (y0 + y1) / 2};
  r.scale = std::min({1.65, 945 / (x1 - x0 + 95), 430 / (y1 - y0 + 90)});

  // Where anyone went: visited cells 0, the rest 500, then the city-block
  // distance to the nearest visited cell in two passes.
  std::vector<int> cell(size_t(gridW) * gridH, 500);
  for (const frame& f : m.frames)
    for (const sample& a : m.samplesOf(f)) {
      const point s = r.screen(point{a.x, a.y});
      const int cx = cellOf(s.x, gridW), cy = cellOf(s.y, gridH);
      if (cx >= 0 && cy >= 0) cell[size_t(cy) * gridW + size_t(cx)] = 0;
    }
  for (int y = 0; y < gridH; ++y)
    for (int x = 0; x < gridW; ++x) {
      int& v = cell[size_t(y) * gridW + size_t(x)];
      if (x > 0) v = std::min(v, cell[size_t(y) * gridW + size_t(x - 1)] + 1);
      if (y > 0) v = std::min(v, cell[size_t(y - 1) * gridW + size_t(x)] + 1);
    }
  for (int y = gridH - 1; y >= 0; --y)
    for (int x = gridW - 1; x >= 0; --x) {
      int& v = cell[size_t(y) * gridW + size_t(x)];
      if (x + 1 < gridW) v = std::min(v, cell[size_t(y) * gridW + size_t(x + 1)] + 1);
      if (y + 1 < gridH) v = std::min(v, cell[size_t(y + 1) * gridW + size_t(x)] + 1);
    }

  const int o = std::max(int(std::floor(55 * r.scale / 4)), 9);
  r.bg = rgbaImage(viewWidth, viewHeight);
  for (int i = 0; i < viewHeight; ++i) {
    const double fade = std::min(std::min(i, viewHeight - i) / 130.0, 1.0);
    uint8_t* p = r.bg.at(0, i);
    for (int j = 0; j < viewWidth; ++j, p += 4) {
      const int d = cell[size_t(i / 4) * gridW + size_t(j / 4)];
      int u;
      if (d == o)
        u = 34;
      else if (d < o)
        u = 13 + 10 * (o - d) / o;
      else if (d <= o + 2)
        u = 4;
      else
        u = (i + j) % 11 == 0 ? 2 : 0;
      if (j % 80 == 0 || i % 80 == 0) u += 6;
      if ((j % 80 <= 3 && i % 80 == 0) || (i % 80 <= 3 && j % 80 == 0)) u += 16;
      const int w = int(std::floor(u * fade));
      p[0] = uint8_t(3 * w / 4 + 8);
      p[1] = uint8_t(w + 15);
      p[2] = uint8_t(5 * w / 4 + 23);
      p[3] = 255;
    }
  }
  return r;
}

//-----------------------------------------------------------------------------
// [SECTION] Frame
//-----------------------------------------------------------------------------

void renderer::drawRadar(rgbaImage& img, std::vector<actor> actors, double t) {
  // A player whose position or view is not a number sits this frame out.
  std::erase_if(actors, [](const actor& a) {
    return !std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.yaw);
  });
  std::copy(view.bg.data(), view.bg.data() + std::min(view.bg.size(), img.size()), img.data());

  // Trails of the last 1.35 s, newer parts stronger and wider; no segment
  // across a jump of 90 pixels or more.
  const double window = 1.35 * m.rate;
  trail_.clear();
  auto first = std::lower_bound(m.frames.begin(), m.frames.end(), t - window,
                                [](const frame& f, double v) { return f.tick.value < v; });
  for (auto f = first; f != m.frames.end() && f->tick.value <= t; ++f) {
    const double fresh = 1 - (t - f->tick.value) / window;
    for (const sample& a : m.samplesOf(*f)) {
      const point p = view.screen(point{a.x, a.y});
      const std::string& id = m.idOf(a);
      auto was = std::find_if(trail_.begin(), trail_.end(),
                              [&](const auto& e) { return e.first == id; });
      if (was == trail_.end()) {
        trail_.emplace_back(id, p);
        continue;
      }
      if (std::hypot(p.x - was->second.x, p.y - was->second.y) < 90)
        stroke(img, alpha(team(id, a.ct), 0.65 * fresh), was->second.x, was->second.y, p.x, p.y,
               1 + 2 * fresh);
      was->second = p;
    }
  }

  // The clip's kills so far: shot lines and bursts fading out in 0.55 s, and
  // crosses where the victims fell, to the end of the clip.
  const rgba dark = paletteColour(0), light = paletteColour(1), accent = paletteColour(3);
  for (const kill& k : c.kills) {
    if (k.tick.value > t) break;
    const double age = (t - k.tick.value) / m.rate;
    std::erase_if(actors, [&](const actor& a) { return a.id == k.target; });
    const point from = view.screen(k.from), to = view.screen(k.to);
    if (age < 0.55) {
      const double f = age / 0.55;
      stroke(img, alpha(light, 1 - f), from.x, from.y, to.x, to.y, 2.4);
      for (int ray = 0; ray < 12; ++ray) {
        const double a = ray * 30 * std::numbers::pi / 180;
        const double r0 = 13 + 42 * f, r1 = 23 + 45 * f;
        stroke(img, alpha(accent, 1 - f), to.x + r0 * std::cos(a), to.y + r0 * std::sin(a),
               to.x + r1 * std::cos(a), to.y + r1 * std::sin(a), 1.6);
      }
    }
    for (double v : {-9.0, 9.0}) {
      stroke(img, dark, to.x - v, to.y - 9, to.x + v, to.y + 9, 4);
      stroke(img, light, to.x - v, to.y - 9, to.x + v, to.y + 9, 2.3);
    }
  }

  // The clip's player first, then by id; drawn from the last, so the clip's
  // player lies on top.
  std::stable_sort(actors.begin(), actors.end(), [&](const actor& a, const actor& b) {
    const bool ma = a.id == c.id, mb = b.id == c.id;
    if (ma != mb) return ma;
    return a.id < b.id;
  });
  taken_.clear();
  labels.clear();
  auto whole = [](double v) { return std::isfinite(v) ? int(std::clamp(v, -1e6, 1e6)) : 0; };
  for (auto it = actors.rbegin(); it != actors.rend(); ++it) {
    const actor& a = *it;
    const point p = view.screen(a);
    const double phi = a.yaw * std::numbers::pi / 180;
    const double ax = std::cos(phi), ay = -std::sin(phi), bx = std::sin(phi), by = std::cos(phi);
    const bool mine = a.id == c.id;
    const double B = mine ? 15 : 11;
    const rgba side = team(a);
    if (mine) {
      dot(img, alpha(accent, 0.15), p.x, p.y, 27);
      dot(img, accent, p.x, p.y, 21);
    }
    for (int j = -8; j <= 8; ++j)
      stroke(img, side, p.x + B * ax + j * bx, p.y + B * ay + j * by, p.x + 2.35 * B * ax,
             p.y + 2.35 * B * ay, 1);
    dot(img, dark, p.x, p.y, B + 4);
    dot(img, side, p.x, p.y, B);
    dot(img, dark, p.x, p.y, 3.5);
    const int px = whole(p.x), py = whole(p.y);
    taken_.push_back({px - 20, py - 20, px + 20, py + 20});
  }

  // Labels in the sorted order, each where it first fits in the band
  // without touching a player or another label.
  for (const actor& a : actors) {
    const std::string text = shorten(a.name, 16);
    const int W = small.width(text);
    const point p = view.screen(a);
    const int px = whole(p.x), py = whole(p.y);
    const int h = -(W + 16) / 2;
    const int tries[6][2] = {{h, -57}, {h, 28}, {32, -14}, {-W - 48, -14}, {h, -88}, {h, 59}};
    for (const auto& tr : tries) {
      const int l = px + tr[0], top = py + tr[1], r = l + W + 16, b = top + 28;
      if (!(l > 17 && r <= 1262 && top > 114 && b <= 627)) continue;
      bool free = true;
      for (const auto& t4 : taken_)
        if (l < t4[2] && t4[0] < r && top < t4[3] && t4[1] < b) {
          free = false;
          break;
        }
      if (!free) continue;
      taken_.push_back({l - 3, top - 3, r + 3, b + 3});
      labels.push_back({l, top, r, b});
      const rgba side = team(a);
      box(img, l, top, W + 16, 28, alpha(dark, 0.93));
      box(img, l, top + 26, std::floor((W + 16) * std::min(a.hp, 100) / 100.0), 2, side);
      textAt(img, small, l + 8, top + 19, side, text);
      break;
    }
  }
}

}  // namespace orvane
