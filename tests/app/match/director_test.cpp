// Director modes on small hand-built matches at 64 ticks per second.
#include "app/match/director.h"

#include <gtest/gtest.h>

#include <map>

namespace orvane {
namespace {

// pal sorts before me, which matters for squad titles: their hash is taken over the ids in sorted
// order.
const std::string me = "76561197966986733";
const std::string pal = "76561197960265729";   // a friend
const std::string pal2 = "76561197960265731";  // another friend
const std::string foe = "76561197960265730";
const std::string foe2 = "76561197960265732";

// Name and camera slot by id. No slot is 0, since a kill with slot 0 can't be filmed; tests that
// need this set it by hand. hit() looks ids up with at(), which throws for an id missing from this
// table.
const std::map<std::string, std::pair<std::string, int>> people = {
    {me, {"Partridge", 1}}, {pal, {"York", 2}},  {pal2, {"Oli", 3}},
    {foe, {"Ferris", 6}},   {foe2, {"Walt", 7}}, {"bot-8", {"Vox", 9}},
};

// A kill between two of `people`; the killer's team is 2 for me and my
// friends, 3 for the rest.
kill hit(int tick, const std::string& killer, const std::string& target,
         killLabel special = killLabel::none, bool headshot = false) {
  // Fields not set here keep their defaults; tests that need a kill after the killer's own death
  // set posthumous on the copy they get.
  kill k;
  k.tick = DemoTick{tick};
  k.killer = killer;
  k.target = target;
  k.name = people.at(killer).first;
  k.slot = people.at(killer).second;
  k.victim = people.at(target).first;
  k.victimSlot = people.at(target).second;
  k.team = killer == me || killer == pal || killer == pal2 ? teamT : teamCT;
  k.special = special;
  k.headshot = headshot;
  return k;
}

// live is the tick at which the freeze time ends. At its default of 0 there is no fast pick: a
// death at tick 50 in such a round gives no highlight, though it lies within 8 s of tick 0.
round roundOf(int number, int start, int end, std::vector<kill> kills, int live = 0) {
  round r;
  r.number = number;
  r.start = DemoTick{start};
  r.end = DemoTick{end};
  r.live = DemoTick{live};
  r.kills = std::move(kills);
  return r;
}

match matchOf(std::vector<round> rounds) {
  match m;
  m.map = "de_nuke";
  m.rate = 64;
  // Has to be read before the next line moves the rounds away, or the end would come from an empty
  // list.
  m.end = rounds.empty() ? DemoTick{} : rounds.back().end;
  m.rounds = std::move(rounds);
  return m;
}

// The windows include their last tick at 64 ticks per second. A trade may come 1.25 s after the
// player's own kill, so 1000 to 1080 counts and 1081 doesn't. A fast pick may come 8 s after the
// freeze end, so 1000 to 1512 counts and 1513 doesn't. A label already on the kill goes before the
// trade, as the knife case shows.
TEST(Duels, DeathsTitles) {
  // These three kills carry the knife label, which would give OUCH otherwise. An empty result can
  // then come only from the one property each of them breaks.
  kill bySelf = hit(900, me, me, killLabel::knife);
  kill byDead = hit(900, foe, me, killLabel::knife);
  byDead.posthumous = true;
  kill noCamera = hit(900, foe, me, killLabel::knife);
  noCamera.slot = 0;
  // A tick of 0 means that the case doesn't check which kill was chosen.
  struct Case {
    const char* name;
    std::vector<kill> kills;
    int live;
    std::string title, special;  // empty title: no highlight
    int tick = 0;
  } cases[] = {
      {"trade within 1.25 s",
       {hit(1000, me, foe2), hit(1080, foe, me)},
       0,
       "DENIED",
       "Instant trade",
       1080},
      {"one tick too late, long after freeze end",
       {hit(1000, me, foe2), hit(1081, foe, me)},
       100,
       "",
       "",
       0},
      {"no own kill yet is no trade", {hit(50, foe, me)}, 0, "", "", 0},
      {"knife inside the trade window",
       {hit(1000, me, foe2), hit(1050, foe, me, killLabel::knife)},
       0,
       "OUCH",
       "Knife",
       0},
      {"zeus", {hit(700, foe, me, killLabel::zeus)}, 0, "OUCH", "Zeus", 0},
      {"trick shot", {hit(700, foe, me, killLabel::trickShot)}, 0, "OUCH", "Trick shot", 0},
      {"other label", {hit(700, foe, me, killLabel::wallbang)}, 0, "HOW", "Wallbang", 0},
      {"fast pick at 8 s", {hit(1512, foe, me)}, 1000, "DENIED", "Fast pick", 0},
      {"fast pick one tick late", {hit(1513, foe, me)}, 1000, "", "", 0},
      {"death before freeze end", {hit(990, foe, me)}, 1000, "", "", 0},
      {"killed by a bot", {hit(700, "bot-8", me, killLabel::knife)}, 0, "", "", 0},
      {"killer already dead", {byDead}, 0, "", "", 0},
      {"killer without camera slot", {noCamera}, 0, "", "", 0},
      {"own kill of self", {bySelf}, 0, "", "", 0},
      {"last candidate of the round",
       {hit(500, foe, me, killLabel::knife), hit(900, foe2, me, killLabel::smoke)},
       0,
       "HOW",
       "Smoke",
       900},
  };
  for (auto& tc : cases) {
    // Round number 4 is unlike the index 0, so a result that used the position instead of the
    // number would fail.
    match m = matchOf({roundOf(4, 0, 3000, tc.kills, tc.live)});
    auto got = duels(m, me, directorMode::deaths);
    if (tc.title.empty()) {
      EXPECT_TRUE(got.empty()) << tc.name;
      continue;
    }
    // One highlight per round at most: when two deaths qualify, the later one is kept.
    ASSERT_EQ(got.size(), 1u) << tc.name;
    EXPECT_EQ(got[0].title, tc.title) << tc.name;
    ASSERT_EQ(got[0].kills.size(), 1u) << tc.name;
    // For trades and fast picks the kill came in without a label, so this text shows that duels
    // wrote one on it.
    EXPECT_EQ(labelText(got[0].kills[0].special), tc.special) << tc.name;
    if (tc.tick) {
      EXPECT_EQ(got[0].kills[0].tick.value, tc.tick) << tc.name;
    }
    // Filmed from the opponent who made the kill.
    EXPECT_EQ(got[0].id, got[0].kills[0].killer) << tc.name;
    EXPECT_EQ(got[0].player, got[0].kills[0].name) << tc.name;
    EXPECT_EQ(got[0].round, 4) << tc.name;
  }

  // The label lands in the highlight's own copy, never in the match.
  match m = matchOf({roundOf(1, 0, 3000, {hit(1000, me, foe2), hit(1080, foe, me)})});
  ASSERT_EQ(duels(m, me, directorMode::deaths).size(), 1u);
  EXPECT_EQ(m.rounds[0].kills[1].special, killLabel::none);
}

TEST(Duels, PovPicksTheBestShotLatestAmongEquals) {
  // The smoke kill wins with 12 points against 4, though the headshot came first. The two knife
  // kills after it would score more and are later still, so they prove that bot victims and
  // victims without a camera slot are left out.
  kill plainHead = hit(1000, me, foe, killLabel::none, true);  // 4 points
  kill smoke = hit(1200, me, foe2, killLabel::smoke);          // 12 points
  kill botVictim = hit(1300, me, "bot-8", killLabel::knife);
  kill noSlot = hit(1400, me, foe, killLabel::knife);
  noSlot.victimSlot = 0;
  // In round 2 both labels are worth 17 points, so the later kill at 4100 is taken. Round 3 has no
  // kill by the player and gives no highlight, hence two results.
  match m = matchOf(
      {roundOf(1, 0, 3000, {plainHead, smoke, botVictim, noSlot}),
       roundOf(2, 3000, 6000,
               {hit(4000, me, foe, killLabel::blind), hit(4100, me, foe2, killLabel::wallbang)}),
       roundOf(3, 6000, 9000, {hit(7000, foe, me)})});
  auto got = duels(m, me, directorMode::pov);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, "POV");
  EXPECT_EQ(got[0].kills[0].tick.value, 1200);
  EXPECT_EQ(got[1].kills[0].tick.value, 4100);
  EXPECT_EQ(got[1].id, me);
  // duels serves only pov and deaths; the other two modes get an empty list, not an error.
  EXPECT_TRUE(duels(m, me, directorMode::best).empty());
  EXPECT_TRUE(duels(m, me, directorMode::squad).empty());
}

TEST(Sequence, BoundsAndFields) {
  match m = matchOf({});
  // The lead-in is 176 ticks (2.75 s) and the run-out 128 (2 s). The kills have different killers,
  // and id and player come from the first one.
  auto o = sequence(m, {hit(1100, pal, foe), hit(1500, me, foe2, killLabel::none, true)}, "T", 7,
                    DemoTick{1000}, DemoTick{1600});
  EXPECT_EQ(o.round, 7);
  EXPECT_EQ(o.id, pal);
  EXPECT_EQ(o.player, "York");
  EXPECT_EQ(o.start.value, 1000);  // 1100 - 176 clamped to the lower bound
  EXPECT_EQ(o.end.value, 1600);    // 1500 + 128 clamped to the upper bound
  EXPECT_DOUBLE_EQ(o.from, 1000.0 / 64);
  EXPECT_DOUBLE_EQ(o.to, 1600.0 / 64);
  // The span runs from first to last kill, 1100 to 1500, and leaves out the lead-in and run-out.
  EXPECT_DOUBLE_EQ(o.span, 400.0 / 64);
  // Stays 0 although the second kill is a headshot.
  EXPECT_EQ(o.heads, 0);
  EXPECT_EQ(o.title, "T");
  // With wide limits nothing is clamped, so the plain margins show: 924 to 1228.
  auto free = sequence(m, {hit(1100, pal, foe)}, "T", 7, DemoTick{0}, DemoTick{9000});
  EXPECT_EQ(free.start.value, 1100 - 176);
  EXPECT_EQ(free.end.value, 1100 + 128);
}

// A round gives a squad highlight only if at least one friend scores beside the player. Of the
// three rounds just the second does so.
TEST(Squad, Rounds) {
  const std::string title = "SQUAD 5e9a5cd7";  // SHA-256 of "<pal>,<me>"
  std::vector<round> rounds = {
      // Only the player scores.
      roundOf(1, 0, 3000, {hit(1000, me, foe), hit(1100, me, foe2)}),
      // The player and a friend: one highlight with both kills; an opponent's
      // kill and a friend's kill after death are left out.
      roundOf(2, 3000, 6000, {hit(4000, me, foe), hit(4100, foe2, pal), hit(4200, pal, foe2)}),
      // The team comes from the freeze-end table: the pair is listed on 3,
      // so their kills on team 2 are not the squad's.
      roundOf(3, 6000, 9000, {hit(7000, me, foe), hit(7100, pal, foe2)}),
  };
  kill dead = hit(4150, pal, foe);
  dead.posthumous = true;
  // Index 2 puts the kill between ticks 4100 and 4200, so the round's kills stay in time order.
  rounds[1].kills.insert(rounds[1].kills.begin() + 2, dead);
  // hit() marks both kills as team 2, but this table puts the pair on team 3. The table decides,
  // so the kills don't belong to their side.
  rounds[2].teams = std::map<std::string, int>{{me, teamCT}, {pal, teamCT}};
  match m = matchOf(rounds);

  // The second list adds the player himself, a bot and a repeated friend. These are dropped before
  // the title is made, so both lists must give the same hash.
  for (auto friends :
       {std::vector<std::string>{pal}, std::vector<std::string>{pal, me, "bot-8", pal}}) {
    auto got = squad(m, me, friends);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].title, title);
    EXPECT_EQ(got[0].round, 2);
    ASSERT_EQ(got[0].kills.size(), 2u);
    EXPECT_EQ(got[0].kills[0].killer, me);
    EXPECT_EQ(got[0].kills[1].killer, pal);
    // The margins are laid around the first and last squad kill. The opponent's kill and the
    // posthumous one between them don't split the highlight.
    EXPECT_EQ(got[0].start.value, 4000 - 176);
    EXPECT_EQ(got[0].end.value, 4200 + 128);
  }
  // The same pair seen from the friend's side gets the same title.
  auto theirs = squad(m, pal, {me});
  // The ids are sorted before hashing, so it makes no difference who is the player and who the
  // friend.
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].title, title);
  // A squad of three has its own title.
  EXPECT_EQ(squad(m, me, {pal2, pal})[0].title, "SQUAD 8e1635d8");
  // Friends that are bots or the player: nobody to film with.
  EXPECT_TRUE(squad(m, me, {"bot-8", me, "0", ""}).empty());
  EXPECT_TRUE(squad(m, me, {}).empty());
}

// Worked ranges: the first scene of a run ends 80 ticks after its kill when another scene of the
// run follows, so 1000 gives 824 to 1080. The last scene of a run gets the full 128, so 1512 gives
// 1336 to 1640. Neighbouring takes may overlap, as 1336-1640 and 1424-1728 do.
TEST(Shots, TakesPerMode) {
  // A squad highlight with kills by A, A, B, A: three runs; the first run's
  // kills are 8 s apart and split into two scenes.
  match m = matchOf({roundOf(4, 0, 9000, {})});
  orvane sq = sequence(
      m, {hit(1000, me, foe), hit(1512, me, foe2), hit(1600, pal, foe), hit(1700, me, foe)},
      "SQUAD 5e9a5cd7", 4, DemoTick{0}, DemoTick{9000});
  auto takes = shots(m, directorMode::squad, sq);
  ASSERT_EQ(takes.size(), 4u);
  // Round, mode, filmed player, first and last tick, then a number that goes on across runs. With
  // the id and ticks in the name, takes of different players or ranges can't share a file.
  const std::vector<std::string> names = {
      "r04-squad-" + me + "-824-1080-01.mp4",
      "r04-squad-" + me + "-1336-1640-02.mp4",
      "r04-squad-" + pal + "-1424-1728-03.mp4",
      "r04-squad-" + me + "-1524-1828-04.mp4",
  };
  for (size_t i = 0; i < takes.size(); ++i) {
    EXPECT_EQ(takes[i].file, names[i]);
    EXPECT_EQ(takes[i].kills.front().killer, takes[i].id);
  }

  // best keeps the scene names.
  orvane best =
      sequence(m, {hit(1000, me, foe), hit(1100, me, foe2)}, "2K", 4, DemoTick{0}, DemoTick{9000});
  // The kills are 100 ticks apart, well under the pause that splits scenes, so there is one take.
  auto b = shots(m, directorMode::best, best);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].file, "r04-01.mp4");

  // "pov": the player's view, then the victim's.
  match m5 = matchOf({roundOf(5, 0, 9000, {})});
  orvane pov = sequence(m5, {hit(2000, me, foe, killLabel::none, true)}, "POV", 5, DemoTick{0},
                        DemoTick{9000});
  auto p = shots(m5, directorMode::pov, pov);
  // Both takes cover the same ticks. In the second, id, player and camera slot are switched to the
  // victim, so slot 6 replaces 1.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].file, "r05-pov-" + me + "-1824-2128-01.mp4");
  EXPECT_EQ(p[0].kills[0].slot, 1);
  EXPECT_EQ(p[1].file, "r05-pov-" + foe + "-1824-2128-02.mp4");
  EXPECT_EQ(p[1].id, foe);
  EXPECT_EQ(p[1].player, "Ferris");
  ASSERT_EQ(p[1].kills.size(), 1u);
  EXPECT_EQ(p[1].kills[0].slot, 6);

  // The same POV highlight gives a single take here: the mode argument decides how it is cut, not
  // the title.
  auto d = shots(m5, directorMode::deaths, pov);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].file, "r05-deaths-" + me + "-1824-2128-01.mp4");
}

TEST(ShotOverlay, CopiesPerMode) {
  match m = matchOf({roundOf(5, 0, 9000, {})});
  orvane pov = sequence(m, {hit(2000, me, foe)}, "POV", 5, DemoTick{0}, DemoTick{9000});
  // One kill filmed twice becomes two overlay entries, one per take, and badge and caption tell
  // the viewer whose eyes they see.
  auto o = shotOverlay(shots(m, directorMode::pov, pov), pov);
  ASSERT_EQ(o.kills.size(), 2u);
  EXPECT_EQ(o.kills[0].badge, "POV");
  EXPECT_EQ(o.kills[0].caption, "Partridge");
  EXPECT_EQ(o.kills[1].badge, "REPLAY");
  EXPECT_EQ(o.kills[1].caption, "Ferris");
  EXPECT_EQ(o.title, "POV");

  orvane sq = sequence(m, {hit(1000, me, foe), hit(1100, pal, foe2)}, "SQUAD 5e9a5cd7", 5,
                       DemoTick{0}, DemoTick{9000});
  auto s = shotOverlay(shots(m, directorMode::squad, sq), sq);
  // The hash only tells squads apart in the stored title, so it is cut off before the title is
  // shown.
  EXPECT_EQ(s.title, "SQUAD");
  ASSERT_EQ(s.kills.size(), 2u);
  EXPECT_EQ(s.kills[0].caption, "Partridge");
  EXPECT_EQ(s.kills[1].caption, "York");
  EXPECT_EQ(s.kills[1].badge, "");

  kill trade = hit(1080, foe, me);
  trade.special = killLabel::instantTrade;
  orvane denied = sequence(m, {trade}, "DENIED", 5, DemoTick{0}, DemoTick{9000});
  auto dn = shotOverlay(shots(m, directorMode::deaths, denied), denied);
  ASSERT_EQ(dn.kills.size(), 1u);
  // In deaths mode the caption names the kind of kill and not the person filmed.
  EXPECT_EQ(dn.kills[0].caption, "Instant trade");

  // In best mode the title passes through unchanged and each kill gets neither badge nor caption,
  // whichever title it is.
  for (const char* title : {"ACE", "1v3", "3K", "Knife"}) {
    orvane b = sequence(m, {hit(1000, me, foe), hit(1100, me, foe2)}, title, 5, DemoTick{0},
                        DemoTick{9000});
    auto same = shotOverlay(shots(m, directorMode::best, b), b);
    EXPECT_EQ(same.title, title);
    ASSERT_EQ(same.kills.size(), 2u);
    EXPECT_EQ(same.kills[0].caption, "");
    EXPECT_EQ(same.kills[0].badge, "");
  }
}

TEST(Direct, RanksByScoreThenRound) {
  // Round 1: a single plain death trade; round 2: a knife death; round 3: the
  // same knife death again. Scores: "Instant trade" 14+12 = 26, knife 36.
  match m = matchOf({roundOf(1, 0, 3000, {hit(1000, me, foe2), hit(1080, foe, me)}),
                     roundOf(2, 3000, 6000, {hit(4000, foe, me, killLabel::knife)}),
                     roundOf(3, 6000, 9000, {hit(7000, foe2, me, killLabel::knife)})});
  // Both knife deaths score 14 + 22 = 36 and lead the trade's 26. Between equals the lower round
  // comes first, which gives the order 2, 3, 1.
  auto got = direct(m, me, {}, directorMode::deaths);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].round, 2);
  EXPECT_EQ(got[1].round, 3);
  EXPECT_EQ(got[2].round, 1);
  EXPECT_EQ(got[2].title, "DENIED");

  // best: the player's own titled highlights.
  match own = matchOf({roundOf(1, 0, 3000, {hit(1000, me, foe, killLabel::knife)}),
                       roundOf(2, 3000, 6000,
                               {hit(4000, me, foe, killLabel::none, true),
                                hit(4064, me, foe2, killLabel::none, true)})});
  // A friend is passed on purpose: best mode uses the player's kills only, so the list has no
  // effect.
  auto b = direct(own, me, {pal}, directorMode::best);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].title, "2K");  // 28 + 8 + 8 = 44 against 36
  EXPECT_EQ(b[1].title, "Knife");
}

TEST(Names, ModeForTitleAndCameraID) {
  // Titles are matched exactly and with their case. "SQUAD" without a hash and lower-case "pov"
  // fall back to best, as does the empty title.
  const std::pair<const char*, const char*> modes[] = {
      {"HOW", "deaths"},
      {"OUCH", "deaths"},
      {"DENIED", "deaths"},
      {"POV", "pov"},
      {"SQUAD 5e9a5cd7", "squad"},
      {"SQUAD", "best"},
      {"ACE", "best"},
      {"1v3", "best"},
      {"pov", "best"},
      {"", "best"},
  };
  for (auto [title, mode] : modes) EXPECT_EQ(modeName(modeForTitle(title)), mode) << title;

  // Mode names are exact: what the profile or a take name holds, nothing else.
  for (const char* name : {"best", "pov", "deaths", "squad"})
    EXPECT_EQ(modeName(modeNamed(name).value()), name);
  // Unlike modeForTitle there is no fallback: a wrong case or a trailing space gives no mode at
  // all.
  for (const char* name : {"", "Best", "radar", "best "}) EXPECT_FALSE(modeNamed(name)) << name;

  // The longest one is 2^64 - 1, the largest unsigned 64-bit number. The same number plus one is
  // among the rejected ids, so overflow must be detected and not wrapped round.
  for (const char* id : {"76561197966986733", "1", "18446744073709551615"})
    EXPECT_TRUE(cameraID(id)) << id;
  for (const char* id :
       {"", "0", "00", "bot-3", "-1", "+1", " 1", "1 ", "18446744073709551616", "7656x"})
    EXPECT_FALSE(cameraID(id)) << id;
}

}  // namespace
}  // namespace orvane
