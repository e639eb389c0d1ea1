// The title overlay: the stand-in fonts, text sprites, the texts of a reel,
// compositing limits and the motion of the looks; a PNG of every look for a
// person to see (build/tests/titles).
#include <gtest/gtest.h>

#include <cstring>

#include "app/video/titles.h"
#include "video_fixture.h"

#if !defined(_WIN32) && __has_include(<stb/stb_image_write.h>)
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#define ORVANE_PNG 1
#endif

using namespace orvane;
namespace fs = std::filesystem;
using videotest::tempDir;

namespace {

const char* const families[] = {"Georgia", "Arial Black", "Arial Bold", "Impact",
                                "Courier New Bold"};

#ifdef _WIN32
const auto* const installFonts = ::testing::AddGlobalTestEnvironment(new videotest::windowsFonts);
#endif

std::shared_ptr<font> load(const std::string& family) {
  auto f = typeface(family);
  EXPECT_TRUE(f.ok()) << family << ": " << (f.ok() ? "" : f.error().what());
  return f.ok() ? *f : nullptr;
}

bool same(const rgbaImage& a, const rgbaImage& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The bounding box of the pixels where two images differ, within rows y0..y1.
struct box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
  int cx() const { return (x0 + x1) / 2; }
};
box changed(const rgbaImage& a, const rgbaImage& b, int y0 = 0, int y1 = titleHeight - 1) {
  box r;
  for (int y = y0; y <= y1; ++y)
    for (int x = 0; x < a.width(); ++x)
      if (std::memcmp(a.at(x, y), b.at(x, y), 4) != 0) {
        r.x0 = std::min(r.x0, x), r.x1 = std::max(r.x1, x);
        r.y0 = std::min(r.y0, y), r.y1 = std::max(r.y1, y);
      }
  return r;
}

orvane::orvane overlay(int kills) {
  orvane::orvane o;
  o.round = 7;
  o.player = "Partridge";
  o.title = "Triple";
  for (int i = 0; i < kills; ++i) {
    orvane::kill k;
    k.tick = orvane::DemoTick{100 * (i + 1)};
    k.headshot = i == 0;
    o.kills.push_back(k);
  }
  return o;
}

timeline line(const std::string& style, std::vector<double> hits) {
  timeline t;
  t.style = style;
  t.hits = std::move(hits);
  t.frames = 300;
  return t;
}

}  // namespace

TEST(Fonts, EveryStandInHasTheGlyphsTheTitlesUse) {
  std::u32string wanted = U"0123456789…/";
  for (char32_t c = U'A'; c <= U'Z'; ++c) wanted += c;
  for (char32_t c = U'А'; c <= U'Я'; ++c) wanted += c;
  wanted += U'Ё';
  for (const char* family : families) {
    auto f = load(family);
    ASSERT_TRUE(f);
    for (char32_t c : wanted) EXPECT_TRUE(f->has(c)) << family << " U+" << std::hex << int(c);
  }
  auto none = typeface("Comic Sans");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().what().rfind("шрифт Comic Sans: open ", 0), 0u) << none.error().what();
}

TEST(Sprites, SizesAndLimits) {
  auto f = load("Impact");
  ASSERT_TRUE(f);
  const colour white{255, 255, 255};
  rgbaImage a = lettering(*f, "ACE", 100, 0, white, 0);
  ASSERT_GT(a.width(), 0);
  EXPECT_LE(a.height(), 100);
  rgbaImage leaned = lettering(*f, "ACE", 100, 0, white, 0.2);
  EXPECT_EQ(leaned.width(), a.width() + int(a.height() * 0.2));

  // A title too wide at its size is drawn smaller, to about 800 pixels; at 30
  // or below it keeps its size.
  const std::string wide = "THE LONGEST TITLE EVER SHOWN";
  rgbaImage big = lettering(*f, wide, 248, 0, white, 0);
  EXPECT_GT(big.width(), 650);
  EXPECT_LT(big.width(), 830);
  rgbaImage small = lettering(*f, wide + wide + wide + wide, 30, 0, white, 0);
  EXPECT_GT(small.width(), 820);

  // Nothing visible: no sprite.
  EXPECT_EQ(lettering(*f, "", 40, 2, white, 0).width(), 0);
  EXPECT_EQ(lettering(*f, "   ", 40, 2, white, 0.3).width(), 0);
  EXPECT_EQ(pixels(*f, "", 11).width(), 0);
  EXPECT_EQ(pixels(*f, " ", 11).width(), 0);
  // Pixel art never shrinks below its own size.
  rgbaImage art = pixels(*f, std::string(80, 'W'), 11);
  EXPECT_GT(art.width(), 0);
}

TEST(Titles, TheTextsOfAReel) {
  auto label = load("Arial Black");
  auto display = load("Impact");
  ASSERT_TRUE(label && display);
  const colour offWhite = overlayPalette[11], lime = overlayPalette[10];

  orvane::orvane o = overlay(3);
  o.player = "Партридж и его друзья!!";  // 23 characters: 21 and "…"
  o.kills[1].badge = "ACE";
  auto t = newTitles("de_overpass_night", o, line("volt", {1, 2, 3}));  // 17 characters
  ASSERT_TRUE(t.ok()) << t.error().what();
  EXPECT_TRUE(same(t->place, lettering(*label, "DE_OVERPASS_NI…   /   R07", 31, 4, offWhite, 0)));
  EXPECT_TRUE(same(t->player, lettering(*label, "ПАРТРИДЖ И ЕГО ДРУЗЬЯ…", 32, 4, lime, 0)));
  EXPECT_TRUE(same(t->intro, lettering(*display, "TRIPLE", 248, 0, offWhite, 0.19)));
  ASSERT_EQ(t->count.size(), 3u);
  EXPECT_TRUE(same(t->count[0], lettering(*display, "1", 176, 1, lime, 0.19)));
  EXPECT_TRUE(same(t->count[1], lettering(*display, "ACE", 176, 1, lime, 0.19)));
  EXPECT_TRUE(same(t->count[2], lettering(*display, "TRIPLE", 176, 1, lime, 0.19)));
  EXPECT_TRUE(same(t->caption[0], lettering(*label, "HEADSHOT", 29, 2, offWhite, 0.08)));
  EXPECT_TRUE(same(t->caption[1], lettering(*label, "ELIMINATION", 29, 2, offWhite, 0.08)));
  EXPECT_TRUE(same(t->caption[2], lettering(*label, "3 KILLS", 29, 2, offWhite, 0.08)));

  // One kill: the title as its count, the player as its caption; a name of
  // 22 characters stays whole; a kill's own caption wins.
  o = overlay(1);
  o.player = std::string(22, 'p');
  t = newTitles("Dust II", o, line("volt", {1}));
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(same(t->caption[0], lettering(*label, std::string(22, 'P'), 29, 2, offWhite, 0.08)));
  EXPECT_TRUE(same(t->count[0], lettering(*display, "TRIPLE", 176, 1, lime, 0.19)));
  o.kills[0].caption = "through smoke";
  o.kills[0].special = orvane::killLabel::smoke;
  t = newTitles("Dust II", o, line("volt", {1}));
  EXPECT_TRUE(same(t->caption[0], lettering(*label, "THROUGH SMOKE", 29, 2, offWhite, 0.08)));

  // The count forms of noir and arcade; a badge in every style.
  auto georgia = load("Georgia");
  o = overlay(2);
  t = newTitles("Dust II", o, line("noir", {1, 2}));
  EXPECT_TRUE(same(t->count[0], lettering(*georgia, "01  /  02", 72, 4, overlayPalette[7], 0)));
  t = newTitles("Dust II", o, line("arcade", {1, 2}));
  EXPECT_TRUE(same(t->count[0], pixels(*load("Arial Black"), "x1", 7)));
  o.kills[0].badge = "ACE";
  for (const char* style : {"noir", "arcade", "rush"}) {
    auto withBadge = newTitles("Dust II", o, line(style, {1, 2}));
    auto plain = newTitles("Dust II", overlay(2), line(style, {1, 2}));
    EXPECT_FALSE(same(withBadge->count[0], plain->count[0])) << style;
  }
}

TEST(Titles, VoltMotion) {
  auto made = newTitles("Dust II", overlay(2), line("volt", {2.5, 4.0}));
  ASSERT_TRUE(made.ok());
  titles& t = *made;
  const rgbaImage base = t.base;
  const rgbaImage f0 = t.frame(0);
  const rgbaImage f60 = t.frame(60);
  const rgbaImage f120 = t.frame(120);
  // The title slides in from the right (100 px at frame 0), sits centred at
  // 1 s and is gone after 1.65 s, also before any kill.
  const box in0 = changed(base, f0, 300, 470), in60 = changed(base, f60, 300, 470),
            in120 = changed(base, f120, 300, 470);
  ASSERT_FALSE(in0.empty());
  ASSERT_FALSE(in60.empty());
  EXPECT_NEAR(in0.cx() - in60.cx(), 100, 12);
  EXPECT_NEAR(in60.cx(), 540, 40);
  EXPECT_TRUE(in120.empty());
  // A non-last kill's count shows from its kill and fades 0.7 s to 0.98 s
  // after it; the last kill's stays until 1.8 s to 2.16 s after.
  auto countShown = [&](int n) { return !changed(base, t.frame(n), 700, 880).empty(); };
  EXPECT_FALSE(countShown(149));
  EXPECT_TRUE(countShown(150));
  EXPECT_TRUE(countShown(150 + 41));
  EXPECT_FALSE(countShown(150 + 59));
  EXPECT_TRUE(countShown(240 + 107));
  EXPECT_FALSE(countShown(240 + 130));
}

TEST(Titles, AHitAtTheFramesTimeCountsAsReached) {
  auto a = newTitles("Dust II", overlay(1), line("volt", {1.001}));
  auto b = newTitles("Dust II", overlay(1), line("volt", {1.0011}));
  ASSERT_TRUE(a.ok() && b.ok());
  const rgbaImage reached = a->frame(60);
  EXPECT_FALSE(changed(a->base, reached, 700, 880).empty());
  EXPECT_TRUE(changed(b->base, b->frame(60), 700, 880).empty());
}

TEST(Titles, NothingDrawsAtNoAlphaAndEverythingStaysOnTheCanvas) {
  auto made = newTitles("Dust II", overlay(1), line("volt", {1}));
  ASSERT_TRUE(made.ok());
  titles& t = *made;
  t.canvas = t.base;
  for (double alpha : {0.0, -0.5, std::nan("")}) {
    t.put(t.intro, 540, 400, alpha);
    t.block(0, 0, 100, 100, overlayPalette[6], alpha);
  }
  t.block(10, 10, 0, 5, overlayPalette[6], 1);
  t.block(10, 10, 5, -1, overlayPalette[6], 1);
  EXPECT_TRUE(same(t.canvas, t.base));
  // Far outside the canvas: clipped, nothing written.
  t.put(t.intro, -5000, -5000, 1);
  t.block(-2000, 1340, 5000, 500, overlayPalette[6], 1);
  EXPECT_TRUE(changed(t.base, t.canvas, 0, 1339).empty());
}

TEST(Titles, EveryLookOverTime) {
  for (const char* style : {"volt", "rush", "noir", "arcade"}) {
    // More hits than the overlay has kills: the sprites are clamped.
    auto made = newTitles("Mirage", overlay(2), line(style, {1.2, 1.9, 2.6}));
    ASSERT_TRUE(made.ok()) << style;
    titles& t = *made;
    std::vector<rgbaImage> shots;
    for (int n : {0, 30, 72, 100, 120, 160, 200, 290}) shots.push_back(t.frame(n));
    // Frames 0, 60 and 120 differ, and every look draws something.
    const rgbaImage f0 = t.frame(0), f60 = t.frame(60), f120 = t.frame(120);
    EXPECT_FALSE(same(f0, f60)) << style;
    EXPECT_FALSE(same(f60, f120)) << style;
    EXPECT_FALSE(changed(t.base, t.frame(30)).empty()) << style;
#ifdef ORVANE_PNG
    // A contact sheet: the frames side by side at a quarter of their size.
    const int w = titleWidth / 4, h = titleHeight / 4;
    std::vector<std::uint8_t> sheet(std::size_t(w) * shots.size() * h * 3, 0);
    for (std::size_t i = 0; i < shots.size(); ++i)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* p = shots[i].at(x * 4, y * 4);
          std::uint8_t* q = sheet.data() + (std::size_t(y) * w * shots.size() + i * w + x) * 3;
          // Over a mid-grey picture, as over a video.
          for (int c = 0; c < 3; ++c) q[c] = std::uint8_t((p[c] * p[3] + 96 * (255 - p[3])) / 255);
        }
    const fs::path dir = fs::path(ORVANE_BINARY_DIR) / "tests" / "titles";
    fs::create_directories(dir);
    stbi_write_png((dir / (std::string(style) + ".png")).string().c_str(), int(w * shots.size()),
                   h, 3, sheet.data(), int(w * shots.size() * 3));
#endif
  }
}
