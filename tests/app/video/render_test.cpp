// The clip renderer on hand-made match models: primitives, the radar
// background and picture, the heads-up display and the first-person frame.

#include "app/video/render.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "awmh.h"
#include "pictures.h"

namespace o = orvane;
using o::rgbaImage;

namespace {

const std::string me = "76561198012345678";

// The channels are widened to int so that expected values can be computed at run time, as the sky
// colours are, without a narrowing error in the braces.
std::array<int, 4> px(const rgbaImage& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

rgbaImage filled(int w, int h, std::array<uint8_t, 4> v) {
  rgbaImage img(w, h);
  for (size_t i = 0; i < img.size(); i += 4) std::copy(v.begin(), v.end(), img.data() + i);
  return img;
}

// The eye is put 64 units above z, and the health is full unless the caller changes it.
o::actor actorAt(const std::string& id, const std::string& name, double x, double y, bool ct,
                 double yaw = 0) {
  o::actor a;
  a.id = id;
  a.name = name;
  a.x = x;
  a.y = y;
  a.z = -160;
  a.eye = -96;
  a.yaw = yaw;
  a.ct = ct;
  a.hp = 100;
  return a;
}

// Rewrites the sampled frames of m through edit(tick, actors).
template <class F>
void editFrames(o::match& m, F edit) {
  // Every frame is copied out before anything is cleared, because actorsOf reads from the
  // containers that are emptied below. The edit may change, add or remove actors, or replace the
  // whole list; the ticks stay as they were.
  std::vector<std::pair<orvane::DemoTick, std::vector<o::actor>>> all;
  for (const o::frame& f : m.frames) all.emplace_back(f.tick, m.actorsOf(f));
  m.frames.clear();
  m.samples.clear();
  m.people.clear();
  for (auto& [t, actors] : all) {
    edit(t.value, actors);
    m.addFrame(t, actors);
  }
}

// Ten players walking circles at 16 samples a second for 20 s, the clip's
// player among them; `kills` kills by it from tick 400 on, one every 64.
struct scripted {
  o::match m;
  o::clip c;
};

scripted walkers(int kills, const std::string& player = "Orvane") {
  scripted s;
  s.m.map = "de_mirage";
  s.m.rate = 64;
  for (int t = 0; t <= 1280; t += 4) {
    std::vector<o::actor> actors;
    for (int i = 0; i < 10; ++i) {
      // The angle grows by one radian in 200 ticks, so a full circle takes about 1257 ticks,
      // nearly the whole match. The 0.6 keeps the players at different points of their circles.
      const double a = t / 200.0 + i * 0.6;
      const std::string id = i == 0 ? me : "bot-" + std::to_string(i);
      // Each circle has a radius of 80 units around its own centre. The yaw is the angle plus 90
      // degrees, the tangent of the circle, so everyone faces the way they walk.
      o::actor x = actorAt(id, i == 0 ? player : "Bot " + std::to_string(i),
                           -300 + i * 70 + 80 * std::cos(a), -200 + i * 40 + 80 * std::sin(a),
                           i >= 5, a * 180 / std::numbers::pi + 90);
      x.hp = 10 * (i + 1);
      actors.push_back(x);
    }
    s.m.addFrame(orvane::DemoTick{t}, actors);
  }
  // The end lies one past the last sampled tick, 1280.
  s.m.end = orvane::DemoTick{1281};
  s.c.round = 3;
  s.c.player = player;
  s.c.id = me;
  s.c.start = orvane::DemoTick{300};
  s.c.end = orvane::DemoTick{1200};
  for (int k = 0; k < kills; ++k) {
    o::kill x;
    x.tick = orvane::DemoTick{400 + 64 * k};
    // The victims run through bots 5 to 9, the half with `ct` set, and start again after five
    // kills.
    x.victim = "Bot " + std::to_string(5 + k % 5);
    x.target = "bot-" + std::to_string(5 + k % 5);
    x.headshot = k % 2 == 0;
    // Both ends of the shot are the centres of the walkers' circles, not their positions at that
    // tick. For bot 5 the target is (-300 + 350, -200 + 200) = (50, 0).
    x.from = {-300, -200};
    x.to = {-300 + (5 + k % 5) * 70.0, -200 + (5 + k % 5) * 40.0};
    s.c.kills.push_back(x);
  }
  return s;
}

// Without a scene the renderer draws the radar, with one the first-person view. A refusal is
// recorded as a failure and gives a null pointer, so callers that go on to use the result assert
// it first where it matters.
std::unique_ptr<o::renderer> make(const scripted& s, o::pov::Scene* scene = nullptr) {
  auto r = o::newRenderer(s.m, scene, s.c);
  EXPECT_TRUE(r) << r.error().what();
  return r ? std::move(*r) : nullptr;
}

}  // namespace

TEST(Primitives, StrokeCoverageAndBoxCompositing) {
  // The alpha of 77 is there to show that a dot blends the colours but leaves the alpha of the
  // image as it was.
  rgbaImage img = filled(40, 20, {0, 0, 0, 77});
  const o::rgba white{255, 255, 255, 255};
  o::dot(img, white, 10, 10, 3);
  EXPECT_EQ(px(img, 10, 10), (std::array<int, 4>{255, 255, 255, 77}));  // distance 0
  EXPECT_EQ(px(img, 13, 10), (std::array<int, 4>{127, 127, 127, 77}));  // distance r: half
  // The centre lies between pixels, so that x = 34 is exactly 3.5 away, where the coverage r + 0.5
  // - d reaches zero.
  o::dot(img, white, 30.5, 10, 3);
  EXPECT_EQ(px(img, 34, 10), (std::array<int, 4>{0, 0, 0, 77}));  // distance r + 0.5: none

  rgbaImage w = filled(4, 4, {200, 100, 50, 255});
  // The last two numbers are a width and a height. From 3 with a width of -2 the box spans 1 to 3
  // and, the upper edge being excluded, fills pixels 1 and 2.
  o::box(w, 3, 3, -2, -2, o::alpha(o::paletteColour(0), 0.5));  // corners put in order
  // The colour is already multiplied by its alpha of 127, and the old pixel keeps a weight of 128
  // / 255 in whole numbers: red is 4 + 100 = 104. Unlike the dot, the box composes the alpha too,
  // and 127 + 128 gives 255 again.
  EXPECT_EQ(px(w, 1, 1), (std::array<int, 4>{4 + 200 * 128 / 255, 7 + 100 * 128 / 255,
                                             11 + 50 * 128 / 255, 127 + 255 * 128 / 255}));
  EXPECT_EQ(px(w, 3, 3), (std::array<int, 4>{200, 100, 50, 255}));
  EXPECT_EQ(px(w, 0, 0), (std::array<int, 4>{200, 100, 50, 255}));
}

// Shapes partly or wholly outside the image, or with values that are not
// numbers, touch only pixels inside it (the sanitizer build checks the rest).
TEST(Primitives, ClipToTheImage) {
  rgbaImage img = filled(1280, 720, {0, 0, 0, 255});
  auto face = o::openFace(false, 38);
  ASSERT_TRUE(face) << face.error().what();
  std::string wide;
  for (int i = 0; i < 24; ++i) wide += "Ǆ";  // a wide letter
  // This guards the test itself: if the text fitted into the picture, the calls below would not
  // reach the right edge.
  EXPECT_GT(58 + face->width(wide), 1280);
  o::textAt(img, *face, 58, 98, o::paletteColour(1), wide);
  // A single pixel may fall between two strokes of a letter, so it is enough that one of the three
  // is lit.
  EXPECT_NE(px(img, 1279, 90)[0] + px(img, 1275, 80)[0] + px(img, 1270, 85)[0], 0);
  o::textAt(img, *face, -300, 30, o::paletteColour(1), wide);
  o::textAt(img, *face, 100, 719 + 20, o::paletteColour(1), wide);
  // Turning such a value into an int is undefined behaviour in C++, so it has to be dealt with
  // before any conversion to pixel positions.
  o::textAt(img, *face, 1e300, NAN, o::paletteColour(1), wide);
  o::box(img, -50, -50, 1400, 60, o::paletteColour(3));
  // The box starts outside at (-50, -50) and ends at y = 10, so the corner pixel belongs to the
  // part that is left after clipping.
  EXPECT_EQ(px(img, 0, 0), (std::array<int, 4>{197, 251, 89, 255}));
  o::box(img, 1e300, 0, 1e300, 10, o::paletteColour(3));
  o::box(img, NAN, 0, 10, 10, o::paletteColour(3));
  o::stroke(img, o::paletteColour(1), -1e300, -1e300, 1e300, 1e300, 3);
  o::stroke(img, o::paletteColour(1), 0, 0, INFINITY, 10, 3);
  o::stroke(img, o::paletteColour(1), 1270, 710, 1300, 730, 1e9);
}

TEST(Primitives, ShortTexts) {
  struct cutCase {
    std::string in;
    size_t n;
    std::string want;
  };
  // The limit counts characters, not bytes, and the ellipsis takes one of them: the 17 Cyrillic
  // letters and space become 15 and "…". Text of exactly the limit is left alone. Two invalid
  // bytes in a row become one question mark.
  const cutCase cases[] = {
      {"Orvane", 16, "Orvane"},
      {std::string(16, 'a'), 16, std::string(16, 'a')},
      {std::string(17, 'a'), 16, std::string(15, 'a') + "…"},
      {"Ёжиковый туманище", 16, "Ёжиковый тумани…"},
      {"ok\xff\xfe!", 16, "ok?!"},
  };
  for (const cutCase& c : cases) EXPECT_EQ(o::shorten(c.in, c.n), c.want) << c.in;
}

TEST(Radar, Background) {
  o::match m;
  m.rate = 64;
  m.addFrame(orvane::DemoTick{10}, {actorAt(me, "Orvane", 0, 0, false)});
  o::clip c;
  c.id = me;
  c.start = orvane::DemoTick{0};
  c.end = orvane::DemoTick{100};
  o::kill k;
  k.tick = orvane::DemoTick{10};
  k.from = {0, 0};
  k.to = {100, 0};
  c.kills = {k};
  const o::radar r = o::makeRadar(m, c);
  EXPECT_DOUBLE_EQ(r.scale, 1.65);
  // The view is centred between the player at x = 0 and the victim at x = 100. The player
  // therefore lies 50 * 1.65 = 82.5 pixels left of the middle of the screen, at 557.5, inside cell
  // 139, which covers pixels 556 to 559.
  EXPECT_DOUBLE_EQ(r.center.x, 50);
  // The one visited cell is (139, 93); the edge (o = 22 cells) runs through
  // cell (161, 93).
  EXPECT_EQ(px(r.bg, 645, 373), (std::array<int, 4>{33, 49, 65, 255}));
  EXPECT_EQ(px(r.bg, 645 + 4, 373), (std::array<int, 4>{11, 19, 28, 255}));  // the seam, 4
  EXPECT_EQ(px(r.bg, 557, 373), (std::array<int, 4>{25, 38, 51, 255}));     // walked: 23
  for (int j : {0, 1, 640, 1279}) EXPECT_EQ(px(r.bg, j, 0), (std::array<int, 4>{8, 15, 23, 255}));
  // The grid line j = 80 far from any path: 6, or 2 + 6 on the dot pattern.
  EXPECT_EQ(px(r.bg, 80, 200), (std::array<int, 4>{12, 21, 30, 255}));
  EXPECT_EQ(px(r.bg, 81, 200), (std::array<int, 4>{8, 15, 23, 255}));
  orvane::testing::savePicture("radar-background", r.bg);
}

TEST(Renderer, RefusesClipsItCannotDraw) {
  scripted s = walkers(2, "Ann \"The\" Bot");
  // The name still occurs among the actors, only the id does not, so the refusal shows that the
  // player is looked up by id. The quotes in the name come back escaped in the message.
  s.c.id = "76561198000000000";  // never sampled
  auto r = o::newRenderer(s.m, nullptr, s.c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "нет позиций \"Ann \\\"The\\\" Bot\" в этом фрагменте");
  s = walkers(0);
  r = o::newRenderer(s.m, nullptr, s.c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "в серии нет убийств");
  s = walkers(1);
  // A clip whose end equals its start holds no ticks.
  s.c.end = s.c.start;
  r = o::newRenderer(s.m, nullptr, s.c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "пустой фрагмент серии");
  // Sampled only half a second before the clip: found.
  s = walkers(1);
  // Erasing comes before adding, otherwise the sample put in at tick 268 would be removed again.
  // It is the player's last one; the clip starts at 300.
  editFrames(s.m, [](int t, std::vector<o::actor>& actors) {
    if (t >= 300 - 32) std::erase_if(actors, [](const o::actor& a) { return a.id == me; });
    if (t == 300 - 32) actors.push_back(actorAt(me, "Orvane", 0, 0, false));
  });
  EXPECT_TRUE(o::newRenderer(s.m, nullptr, s.c));
}

// The counter and the feed against the same texts drawn alone.
TEST(Renderer, CounterAndKillFeed) {
  scripted s = walkers(5);
  auto r = make(s);
  ASSERT_TRUE(r);
  const o::rgba accent = o::paletteColour(3);
  auto rows = [&](const rgbaImage& img) {
    int n = 0;
    // The feed rows are 35 pixels apart, and each one in place shows the accent colour at x =
    // 1238; the first is probed at y = 47 + 35 + 15 = 97.
    for (int row = 1; row <= 5; ++row)
      if (px(img, 1238, 47 + 35 * row + 15) == std::array<int, 4>{197, 251, 89, 255}) ++n;
    return n;
  };
  struct feedCase {
    int t;
    const char* count;
    int rows;
  };
  // (Rows slide in within 1/7 s: 20 ticks after a kill its row is in place.)
  const feedCase cases[] = {{380, "0K", 0}, {528 + 20, "3K", 3}, {656 + 20, "5K", 4}};
  // The kills fall on ticks 400, 464, 528, 592 and 656. At 548 three have happened and all have a
  // row; at 676 the counter says five, but the feed holds no more than four rows.
  for (const feedCase& k : cases) {
    SCOPED_TRACE(k.t);
    rgbaImage img = filled(1280, 720, {0, 0, 0, 255});
    r->hud(img, k.t);
    EXPECT_EQ(rows(img), k.rows);
    rgbaImage want = filled(1280, 720, {0, 0, 0, 255});
    // The counter is aligned to the right: its measured width is taken off x = 1240, so a wider
    // text starts further left.
    o::textAt(want, r->bold, 1240 - r->bold.width(k.count), 65, accent, k.count);
    o::textAt(want, r->mono, 60, 51, o::paletteColour(2), "R03  /  MIRAGE");
    // The compared area ends above the first feed row, so the feed cannot disturb it. ASSERT stops
    // at the first differing pixel instead of reporting thousands.
    for (int y = 10; y < 66; ++y)
      for (int x = 46; x < 1280; ++x)
        ASSERT_EQ(px(img, x, y), px(want, x, y)) << x << " " << y;
  }
  // A map without "de_" is shown whole.
  s.m.map = "cs_office";
  auto office = make(s);
  rgbaImage a = filled(1280, 720, {0, 0, 0, 255}), b = a;
  office->hud(a, 300);
  o::textAt(b, office->mono, 60, 51, o::paletteColour(2), "R03  /  CS_OFFICE");
  // One row of pixels through the text is enough to tell the names apart, and stopping at 900
  // leaves out the counter on the right.
  for (int x = 46; x < 900; ++x) ASSERT_EQ(px(a, x, 45), px(b, x, 45)) << x;
}

TEST(Renderer, RadarLabelsAndTrails) {
  scripted s = walkers(2);
  // A crowd around one point, and a player at the top of the view.
  std::vector<o::actor> crowd;
  // Ten players stand in rows of four, 12 units apart, which is too close for all the labels to
  // fit.
  for (int i = 0; i < 10; ++i)
    crowd.push_back(actorAt("bot-" + std::to_string(i + 1), "Crowd " + std::to_string(i),
                                   -50 + (i % 4) * 12, -60 + (i / 4) * 12, i % 2 == 0));
  crowd.push_back(actorAt(me, "Orvane", 0, 0, false));
  // The crowd is present only around tick 700, the one that is drawn; the rest of the match keeps
  // the walkers.
  editFrames(s.m, [&](int t, std::vector<o::actor>& actors) {
    if (t >= 640 && t <= 760) actors = crowd;
  });
  auto r = make(s);
  ASSERT_TRUE(r);
  rgbaImage img(1280, 720);
  r->draw(img, 700);
  ASSERT_GE(r->labels.size(), 2u);
  EXPECT_LT(r->labels.size(), 11u) << "a crowd leaves some without labels";
  for (size_t i = 0; i < r->labels.size(); ++i)
    for (size_t j = i + 1; j < r->labels.size(); ++j) {
      const auto &a = r->labels[i], &b = r->labels[j];
      // Each label is a rectangle given as left, top, right, bottom. Two overlap when they do so
      // on both axes; the strict comparisons let edges touch.
      EXPECT_FALSE(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]) << i << " " << j;
    }
  orvane::testing::savePicture("radar-crowd", img);

  // At the top edge of the band the label goes below the player.
  std::vector<o::actor> one = {actorAt(me, "Orvane", 0, 0, false)};
  const o::point top = r->view.screen(one[0]);
  // Screen y grows downwards and world y upwards, so adding the shift moves the player up. At a
  // scale of 1.65, a point at screen y 295 would need (295 - 130) / 1.65 = 100 units.
  const double shift = (top.y - 130) / r->view.scale;
  one[0].y += shift;  // now at screen y 130
  r->drawRadar(img, one, 700);
  // The drawing of the crowd left at least two labels, so a single one here also shows that the
  // list is built afresh by each drawing.
  ASSERT_EQ(r->labels.size(), 1u);
  EXPECT_EQ(r->labels[0][1], int(r->view.screen(one[0]).y) + 28);

  // A jump of more than 90 pixels leaves no trail across it.
  scripted j = walkers(1);
  editFrames(j.m, [](int t, std::vector<o::actor>& actors) {
    // With everyone else erased, index 0 is the clip's player in every frame.
    std::erase_if(actors, [](const o::actor& a) { return a.id != me; });
    actors[0].x = t < 640 ? -200 : 200;
    actors[0].y = 0;
  });
  auto jr = make(j);
  rgbaImage jumped(1280, 720);
  // No actors are passed, so only the background and the trails can colour the pixels. Tick 660 is
  // just after the jump at 640, and the trail reaches back to both sides of it.
  jr->drawRadar(jumped, {}, 660);
  const o::point mid = jr->view.screen(o::point{0, 0});
  EXPECT_EQ(px(jumped, int(mid.x), int(mid.y)), px(jr->view.bg, int(mid.x), int(mid.y)));
  const o::point left = jr->view.screen(o::point{-200, 0});
  EXPECT_NE(px(jumped, int(left.x) + 1, int(left.y)), px(jr->view.bg, int(left.x) + 1, int(left.y)))
      << "the trail before the jump is drawn";
}

TEST(Renderer, NonFiniteAndHugePositions) {
  scripted s = walkers(2);
  editFrames(s.m, [](int t, std::vector<o::actor>& actors) {
    if (t == 600) actors[3].x = NAN;
    if (t == 604) actors[4].y = 1e300;
    if (t == 604) actors[5].yaw = INFINITY;
  });
  auto r = make(s);
  ASSERT_TRUE(r);
  rgbaImage img(1280, 720);
  // Samples lie four ticks apart and the drawing steps by two, so some pictures fall between a
  // good sample and a broken one. There is no expectation: the test passes if every drawing
  // returns.
  for (int t = 590; t < 620; t += 2) r->draw(img, t);
}

TEST(Renderer, FirstPersonFigures) {
  scripted s = walkers(2);
  editFrames(s.m, [](int t, std::vector<o::actor>& actors) {
    for (o::actor& a : actors) {
      a.pitch = 4;
      if (a.id == "bot-2" && t >= 600) {  // stops walking
        a.x = 0;
        a.y = 0;
      }
    }
  });
  auto mesh = awmh::arenaMesh();
  const std::string bytes = mesh.bytes();
  auto scene = o::pov::parseMesh(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(scene);
  auto r = make(s, &*scene);
  ASSERT_TRUE(r);
  rgbaImage img(1280, 720);
  r->draw(img, 300);
  // count is used here because the subscript operator would insert the missing player into the
  // map.
  EXPECT_EQ(r->previous.count(me), 0u) << "the clip's own player is no figure";
  ASSERT_EQ(r->previous.size(), 9u);
  // A figure's first drawing has no earlier position to compare with, so its walking state starts
  // at zero.
  EXPECT_EQ(r->previous["bot-3"].Phase, 0);
  EXPECT_EQ(r->previous["bot-3"].Motion, 0);
  rgbaImage small(320, 180);  // (the figures' state does not depend on the size)
  // The state is carried from one drawing to the next, so the frames between must be drawn too.
  // The step is one frame at 30 a second, 64 / 30 = 2.13 ticks.
  for (double t = 300; t < 900; t += 64.0 / 30) r->draw(small, t);
  r->draw(img, 900);
  EXPECT_GT(r->previous["bot-3"].Motion, 0.1);
  EXPECT_GT(r->previous["bot-3"].Phase, 1);
  // By tick 900 this figure has stood still for 300 ticks, about 4.7 s, long enough for its motion
  // to fade out.
  EXPECT_LT(r->previous["bot-2"].Motion, 0.001) << "a figure that stands still comes to rest";
  // The crosshair and the bands.
  EXPECT_EQ(px(img, 632, 360), (std::array<int, 4>{197, 251, 89, 255}));
  // The arms of the crosshair are probed 8 pixels from the middle of the picture, (640, 360).
  EXPECT_EQ(px(img, 640, 352), (std::array<int, 4>{197, 251, 89, 255}));
  EXPECT_NE(px(img, 640, 360), (std::array<int, 4>{197, 251, 89, 255})) << "a gap in the middle";
  orvane::testing::savePicture("pov", img);
  rgbaImage radar(1280, 720);
  auto rr = make(s);
  rr->draw(radar, 470);
  orvane::testing::savePicture("radar", radar);

  // A camera that is not a number sees only the sky (under the display).
  editFrames(s.m, [](int, std::vector<o::actor>& actors) {
    for (o::actor& a : actors)
      if (a.id == me) a.eye = NAN;
  });
  auto blind = make(s, &*scene);
  blind->draw(img, 600);
  for (int y = 150; y < 560; y += 37) {
    // The sky is a vertical gradient in whole-number arithmetic: at y = 150 it is 55 + 13 = 68, so
    // the pixel is (34, 68, 94).
    const int sky = 55 + 65 * y / 720;
    EXPECT_EQ(px(img, 200, y), (std::array<int, 4>{sky / 2, sky, sky + 26, 255})) << y;
  }
}
