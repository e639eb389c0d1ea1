// Kill series, titles, scores, scenes and map names on hand-built matches.

#include "app/match/highlights.h"

#include <gtest/gtest.h>

namespace o = orvane;

namespace {

constexpr double rate = 64;

// alone is the number of opponents the killer faced on his own, 0 when it wasn't such a situation.
// Slots aren't set, so these kills suit series, titles and scores but not camera work.
o::kill k(int tick, const std::string& who = "76561190000000001", bool headshot = false,
          o::killLabel special = o::killLabel::none, int alone = 0, int team = o::teamT) {
  o::kill x;
  x.tick = o::DemoTick{tick};
  x.killer = who;
  // For other ids the name is "bot " plus the id, so "bot-3" is called "bot bot-3". The player
  // search relies on name and id being different.
  x.name = who == "76561190000000001" ? "Partridge" : "bot " + who;
  x.victim = "v" + std::to_string(tick);
  x.headshot = headshot;
  x.special = special;
  x.aloneAgainst = alone;
  x.team = team;
  return x;
}

// winner and decided at 0 stand for a round whose outcome isn't known; such a round can't give a
// clutch title.
o::round rnd(int number, int start, int end, std::vector<o::kill> kills, int winner = 0,
             int decided = 0) {
  o::round r;
  r.number = number;
  r.start = o::DemoTick{start};
  r.end = o::DemoTick{end};
  r.kills = std::move(kills);
  r.winner = winner;
  r.decided = o::DemoTick{decided};
  return r;
}

o::match matchOf(std::vector<o::round> rounds) {
  o::match m;
  m.rate = rate;
  m.map = "de_nuke";
  m.rounds = std::move(rounds);
  // Read from m.rounds, since the parameter has already been moved from.
  m.end = m.rounds.empty() ? o::DemoTick{} : m.rounds.back().end;
  return m;
}

// Keeps the order of the input, so a comparison checks ranking as well as sizes.
std::vector<int> killCounts(const std::vector<o::clip>& cs) {
  std::vector<int> out;
  for (const auto& c : cs) out.push_back(int(c.kills.size()));
  return out;
}

}  // namespace

TEST(Highlights, SeriesBoundsAndGap) {
  // 512 ticks is exactly the gap of 8 s; 513 splits the series.
  auto m = matchOf(
      {rnd(1, 1000, 5000, {k(2000), k(2512), k(3025)}), rnd(2, 5000, 9000, {k(5010), k(8999)})});
  o::selection sel;
  // One kill is enough for a series, and top 0 sets no limit. The margins keep their defaults of 4
  // s before and 2 s after, 256 and 128 ticks here.
  sel.minKills = 1;
  sel.top = 0;
  auto cs = o::highlights(m, sel);
  // The four series are 2000 with 2512, then 3025, 5010 and 8999. 2000 to 2512 is 512 ticks and
  // holds together; 2512 to 3025 is 513 and breaks.
  ASSERT_EQ(cs.size(), 4u);
  const o::clip& a = cs[0];
  EXPECT_EQ(a.kills.size(), 2u);
  EXPECT_EQ(a.round, 1);
  EXPECT_EQ(a.player, "Partridge");
  EXPECT_EQ(a.id, "76561190000000001");
  EXPECT_EQ(a.start.value, 2000 - 256);
  EXPECT_EQ(a.end.value, 2512 + 128);
  EXPECT_DOUBLE_EQ(a.from, (2000 - 256) / rate);
  EXPECT_DOUBLE_EQ(a.to, (2512 + 128) / rate);
  // Single kills by start: the lead-in stops at the round start, the run-out
  // at the round end (a kill at the last tick of the round ends at the end).
  EXPECT_EQ(cs[1].start.value, 3025 - 256);
  // 5010 - 256 would be 4754, inside round 1, so the start moves up to the start of round 2.
  EXPECT_EQ(cs[2].start.value, 5000);
  EXPECT_EQ(cs[2].end.value, 5010 + 128);
  EXPECT_EQ(cs[3].round, 2);
  EXPECT_EQ(cs[3].end.value, 9000);

  // No run-out still reaches one tick past the last kill; lead-in 0 starts at it.
  sel.after = 0;
  sel.before = 0;
  cs = o::highlights(m, sel);
  EXPECT_EQ(cs[0].start.value, 2000);
  // An end equal to the last kill would leave that kill out of the clip, so it moves one tick on,
  // from 2512 to 2513.
  EXPECT_EQ(cs[0].end.value, 2513);
  EXPECT_EQ(cs[3].end.value, 9000);
}

TEST(Highlights, SeriesNeverCrossRoundsOrPlayers) {
  // The kills at 900 and 1001 are by one player and only 101 ticks apart. Just the round change
  // between them keeps them in separate series.
  auto m = matchOf({rnd(1, 0, 1000, {k(900), k(950, "bot-3")}),
                    rnd(2, 1000, 3000, {k(1001), k(1100, "bot-3")})});
  o::selection sel;
  sel.minKills = 1;
  sel.top = 0;
  auto cs = o::highlights(m, sel);
  EXPECT_EQ(killCounts(cs), (std::vector<int>{1, 1, 1, 1}));
  // Every series has a single kill, so a minimum of two leaves nothing; any wrongly joined pair
  // would show up here.
  sel.minKills = 2;
  EXPECT_TRUE(o::highlights(m, sel).empty());
}

TEST(Highlights, PlayerSelection) {
  o::kill cyr = k(500, "bot-7");
  cyr.name = "Ёжик";
  auto m = matchOf({rnd(1, 0, 10000, {k(100), k(200, "bot-3"), k(300, "bot-3"), k(400), cyr})});
  struct pick {
    std::string player;
    std::vector<std::string> ids;
  };
  // An empty query takes everybody. Otherwise the whole id or the whole name must match, the name
  // without regard to case, Cyrillic letters included. The last query lacks one letter and finds
  // nobody.
  const pick cases[] = {
      {"", {"76561190000000001", "bot-3", "bot-7"}},
      {"ёЖИК", {"bot-7"}},
      {"76561190000000001", {"76561190000000001"}},
      {"pARTRIDGE", {"76561190000000001"}},
      {"Bot BOT-3", {"bot-3"}},
      {"bot-3", {"bot-3"}},
      {"Partridg", {}},
  };
  for (const pick& c : cases) {
    o::selection sel;
    sel.player = c.player;
    sel.minKills = 1;
    std::vector<std::string> ids;
    for (const auto& cl : o::highlights(m, sel)) ids.push_back(cl.id);
    // The order of clips is tested elsewhere; sorting both sides leaves only the question of who
    // was chosen.
    std::sort(ids.begin(), ids.end());
    auto want = c.ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want) << c.player;
  }
}

TEST(Highlights, RankingAndTop) {
  auto m = matchOf({
      rnd(1, 0, 10000, {k(1000), k(1100), k(1200)}),                          // 3 kills, 200 ticks
      rnd(2, 10000, 20000, {k(11000), k(11100, "76561190000000001", true)}),  // 2 kills, 1 hs, 100
      rnd(3, 20000, 30000, {k(21000), k(21050)}),                             // 2 kills, 50 ticks
      rnd(4, 30000, 40000, {k(31000), k(31050)}),                             // same, later
      rnd(5, 40000, 50000,
          {k(41000, "76561190000000001", true), k(41400, "76561190000000001", true)}),
  });
  o::selection sel;
  sel.minKills = 2;
  sel.top = 0;
  std::vector<int> rounds;
  for (const auto& c : o::highlights(m, sel)) rounds.push_back(c.round);
  // More kills come first, then more headshots, then the shorter span, then the earlier start.
  // Round 5 has the longest span, 400 ticks, but its two headshots put it ahead of round 2 with
  // one. Rounds 3 and 4 differ in time alone.
  EXPECT_EQ(rounds, (std::vector<int>{1, 5, 2, 3, 4}));
  sel.top = 3;
  EXPECT_EQ(o::highlights(m, sel).size(), 3u);
  // A limit above the number of series is no error and returns all five.
  sel.top = 9;
  EXPECT_EQ(o::highlights(m, sel).size(), 5u);
}

TEST(Orvanes, Titles) {
  const std::string me = "76561190000000001";
  struct titleCase {
    const char* what;
    o::round r;
    const char* want;  // "" = no highlight
  };
  // Builds n evenly spaced kills from tick 1000. The step is what tests the 2K limits: 160 ticks
  // are 2.5 s, 166 about 2.6 s and 192 are 3 s.
  auto kills = [&](int n, int step, bool hs = false, int alone = 0) {
    std::vector<o::kill> out;
    for (int i = 0; i < n; ++i)
      out.push_back(k(1000 + i * step, me, hs, o::killLabel::none, alone));
    return out;
  };
  // Five kills are an ACE even in a clutch, and a won clutch goes before the kill count. Two body
  // shots 3 s apart are too slow for 2K, so the last label of the player's own kills is used; the
  // zeus kill belongs to somebody else. In the last case only the kill at 1100 has opponents
  // counted, and it falls after the decision at 1050, so 2K remains.
  std::vector<titleCase> cases = {
      {"ace in a 1v5", rnd(1, 0, 99999, kills(5, 64, false, 5), o::teamT, 99000), "ACE"},
      {"six kills in a 1v3", rnd(1, 0, 99999, kills(6, 64, false, 3), o::teamT, 99000), "1v3"},
      {"four kills", rnd(1, 0, 99999, kills(4, 64), o::teamT, 99000), "4K"},
      {"clutch lost", rnd(1, 0, 99999, kills(4, 64, false, 3), o::teamCT, 99000), "4K"},
      {"clutch without round end", rnd(1, 0, 99999, kills(3, 64, false, 3)), "3K"},
      {"two quick kills", rnd(1, 0, 99999, kills(2, 160)), "2K"},
      {"two kills 2.6 s apart", rnd(1, 0, 99999, kills(2, 166)), ""},
      {"two headshots 3 s apart", rnd(1, 0, 99999, kills(2, 192, true)), "2K"},
      {"two headshots 8.1 s apart", rnd(1, 0, 99999, kills(2, 519, true)), ""},
      {"two body shots with labels",
       rnd(1, 0, 99999,
           {k(1000, me, false, o::killLabel::smoke), k(1192, me, false, o::killLabel::blind),
            k(1300, "bot-1", false, o::killLabel::zeus)}),
       "Blind"},
      {"last label is the last non-empty one",
       rnd(1, 0, 99999, {k(1000, me, false, o::killLabel::smoke), k(1192, me)}), "Smoke"},
      {"single trick shot", rnd(1, 0, 99999, {k(1000, me, false, o::killLabel::trickShot)}),
       "Trick shot"},
      {"single plain kill", rnd(1, 0, 99999, {k(1000, me, true)}), ""},
      {"1v2 won", rnd(1, 0, 99999, {k(1000, me, false, o::killLabel::none, 2)}, o::teamT, 5000),
       "1v2"},
      {"kills after the decision",
       rnd(1, 0, 99999,
           {k(1000, me, false, o::killLabel::none, 0), k(1100, me, false, o::killLabel::none, 2)},
           o::teamT, 1050),
       "2K"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = matchOf({c.r});
    auto os = o::orvanes(m, me);
    // An empty expected title means that the series must be dropped, not returned without a title.
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(os.empty());
      continue;
    }
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(os[0].title, c.want);
    // The first kill is at tick 1000 in these cases, so the clip starts at 824, which is 2.75 s
    // earlier.
    EXPECT_EQ(os[0].start.value, std::max(0, c.r.kills.front().tick.value - 176));
  }

  // A series found by the killer's name alone is dropped; the rest keep the
  // rank order.
  o::kill byName = k(20000, "bot-1", false, o::killLabel::knife);
  // The killer's id is a bot's, but his name equals the player's id. highlights searches names as
  // well and finds him; orvanes has to compare the id again.
  byName.name = me;
  auto m =
      matchOf({rnd(1, 0, 9000, kills(3, 64)), rnd(2, 9000, 19000, {k(10000, me), k(10100, me)}),
               rnd(3, 19000, 99999, {byName})});
  // One kill is enough, the number is unlimited and the gap is an hour, so all kills of a round
  // form one series. The three results show that the name match is there before orvanes removes
  // it.
  ASSERT_EQ(o::highlights(m, {me, 1, 0, 3600, 2.75, 2}).size(), 3u);
  auto os = o::orvanes(m, me);
  ASSERT_EQ(os.size(), 2u);
  EXPECT_EQ(os[0].round, 1);
  // 1000 to 1128 is 128 ticks, or 2 s.
  EXPECT_DOUBLE_EQ(os[0].span, 2.0);
  EXPECT_EQ(os[0].end.value, 1128 + 128);
  EXPECT_EQ(os[1].title, "2K");
}

TEST(Orvanes, Scores) {
  // Fills only kills, span and clutch. The span is given and not taken from the kill ticks, which
  // is why kills at ticks 0, 1 and 2 can stand for 4 s.
  auto make = [](std::vector<o::kill> ks, double span, int clutch) {
    o::orvane v;
    v.kills = std::move(ks);
    v.span = span;
    v.clutch = clutch;
    return v;
  };
  struct scoreCase {
    const char* what;
    o::orvane v;
    double want;
  };
  // The knife case is the simplest sum: 14 for the kill and 22 for the label give 36. A single
  // kill has a span of 0 and gets nothing for speed.
  const scoreCase cases[] = {
      {"three kills, one headshot, 4 s", make({k(0, "a", true), k(1), k(2)}, 4, 0), 51},
      {"single knife kill", make({k(0, "a", false, o::killLabel::knife)}, 0, 0), 36},
      {"two body shots 1 s apart in a 1v2", make({k(0), k(64)}, 1, 2), 48},
      {"ace of headshots over 10 s in a 1v3",
       make({k(0, "a", true), k(1, "a", true), k(2, "a", true), k(3, "a", true), k(4, "a", true)},
            10, 3),
       139},
  };
  for (const auto& c : cases) EXPECT_EQ(o::scoreOrvane(c.v), c.want) << c.what;

  using L = o::killLabel;
  struct pointCase {
    L special;
    bool headshot;
    int want;
  };
  // A headshot adds 4 to the value of the label, so a knife headshot is 22 + 4 = 26 and a plain
  // headshot is 4.
  const pointCase points[] = {
      {L::zeus, false, 22},    {L::knife, true, 26},     {L::trickShot, false, 22},
      {L::blind, false, 17},   {L::noScope, true, 21},   {L::wallbang, false, 17},
      {L::smoke, false, 12},   {L::fastPick, false, 12}, {L::instantTrade, false, 12},
      {L::longShot, true, 12}, {L::none, true, 4},       {L::none, false, 0},
  };
  for (const auto& p : points)
    EXPECT_EQ(o::shotPoints(k(0, "a", p.headshot, p.special)), p.want) << o::labelText(p.special);
}

TEST(Scenes, SplitAtLongPauses) {
  // Filled by hand, without orvanes, so the test controls the kills and the outer bounds
  // separately.
  o::orvane v;
  v.round = 7;
  v.player = "Partridge";
  v.kills = {k(640), k(832), k(1280)};  // 10 s, 13 s, 20 s
  v.start = o::DemoTick{640 - 176};
  v.end = o::DemoTick{1280 + 128};
  v.title = "3K";
  auto ss = o::scenes(rate, v);
  // 640 to 832 is 3 s and stays together; 832 to 1280 is 7 s and starts a new scene.
  ASSERT_EQ(ss.size(), 2u);
  EXPECT_EQ(ss[0].file, "r07-01.mp4");
  EXPECT_EQ(ss[0].kills.size(), 2u);
  EXPECT_EQ(ss[0].start.value, 640 - 176);
  // A scene followed by another ends 80 ticks (1.25 s) after its last kill. Only the last scene
  // runs to the end of the highlight.
  EXPECT_EQ(ss[0].end.value, 832 + 80);
  EXPECT_DOUBLE_EQ(ss[0].to, (832 + 80) / rate);
  EXPECT_EQ(ss[0].player, "Partridge");
  EXPECT_EQ(ss[1].file, "r07-02.mp4");
  EXPECT_EQ(ss[1].kills.size(), 1u);
  EXPECT_EQ(ss[1].start.value, 1280 - 176);
  EXPECT_EQ(ss[1].end, v.end);
  EXPECT_DOUBLE_EQ(ss[1].from, (1280 - 176) / rate);

  // 3.6 s exactly stays in one scene (230.4 ticks: 230 joins, 231 splits);
  // the highlight's bounds clip the scene.
  v.kills = {k(640), k(870), k(1101)};
  v.start = o::DemoTick{600};
  v.end = o::DemoTick{1102};
  ss = o::scenes(rate, v);
  ASSERT_EQ(ss.size(), 2u);
  // 640 - 176 would be 464, before the highlight begins, so the scene starts at 600. In the same
  // way the last scene stops at 1102 and not at 1101 + 128.
  EXPECT_EQ(ss[0].start.value, 600);
  EXPECT_EQ(ss[0].end.value, 870 + 80);
  EXPECT_EQ(ss[1].end.value, 1102);
}

TEST(MapTitle, DisplayNames) {
  // The prefixes come off in a fixed order, de_ and then cs_: "de_cs_italy" loses both, while
  // "cs_de_nuke" keeps its "de". After that only letters and decimal digits of any script stay,
  // the first letter is capitalised, and broken UTF-8 bytes are dropped. If nothing is left, the
  // title is CS2.
  const std::pair<const char*, const char*> cases[] = {
      {"de_dust2", "Dust II"},
      {"dust2", "Dust II"},
      {"de_cs_italy", "Italy"},
      {"cs_office", "Office"},
      {"de_ancient_night", "Ancientnight"},
      {"___", "CS2"},
      {"", "CS2"},
      {"de_", "CS2"},
      {"cs_de_nuke", "Denuke"},
      {"3am-map", "3ammap"},
      {"de_überpass", "Überpass"},
      {"de_город_2", "Город2"},
      {"de_ⅻ_٣", "٣"},
      {"de_\xff\xfeice", "Ice"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(o::mapTitle(in), want) << in;
}
