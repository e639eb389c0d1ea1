// The match model: the builder driven with hand-made game states, position
// lookup between samples, and demo intake with real compressors.

#include "app/match/demo.h"

#include <cs2demo/testing.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace orvane;

namespace {

// A scripted game: players by slot, then events in order.
struct game {
  // Members are built in declaration order, and the order matters: edit takes gs and b takes m, so
  // each of those two must exist before the object that refers to it.
  cs2demo::GameState gs;
  cs2demo::GameStateEditor edit{gs};
  match m;
  matchBuilder b;
  // With the default fps of 0 a test makes no claim about sampled frames; tests that check
  // m.frames pass a rate of their own.
  explicit game(int fps = 0) : b(m, fps) {}

  // Puts a live, connected player with full health into the slot. Without a steam id he is a bot,
  // and since userId equals the slot his id becomes "bot-<slot>", which the expectations below
  // spell out. Calling it again for the same slot overwrites all of these fields. Tests hold
  // several returned references at once and change players through them between events.
  cs2demo::Player& player(int slot, int team, float x = 100, float y = 100, uint64_t steam = 0) {
    cs2demo::Player& p = edit.playerAt(slot);
    p.userId = slot;
    p.steamId = steam;
    p.bot = steam == 0;
    p.name = "p" + std::to_string(slot);
    p.team = team;
    p.connected = true;
    p.alive = true;
    p.health = 100;
    p.position = {x, y, 10};
    return p;
  }
  void at(int tick) { edit.setTick(cs2demo::DemoTick{tick}); }
  // The victim is marked dead only after onKill returns, so the builder sees him alive while it
  // handles the kill. Any killer or victim already set in k is overwritten. No frame is sampled
  // here: a test that wants one at this tick calls frameDone afterwards.
  void kill(int tick, cs2demo::Player* killer, cs2demo::Player* victim, cs2demo::Kill k = {}) {
    at(tick);
    k.killer = killer;
    k.victim = victim;
    b.onKill(gs, k);
    if (victim) {
      victim->alive = false;
      victim->health = 0;
    }
  }
  // Both ends are included, so frames(0, 3) finishes four ticks. The rate goes in with each frame,
  // because the builder derives its sampling step from it.
  void frames(int from, int to, double rate = 64) {
    for (int t = from; t <= to; ++t) {
      at(t);
      b.frameDone(gs, rate);
    }
  }
};

}  // namespace

// The bot flag wins over a steam id: 1234 is ignored and the user id gives "bot-8". A player with
// neither flag nor steam id is named in the same way.
TEST(PlayerID, SteamOrBot) {
  cs2demo::Player human;
  human.steamId = 76561197966986733ull;
  human.userId = 0;
  EXPECT_EQ(playerID(human), "76561197966986733");
  cs2demo::Player bot;
  bot.bot = true;
  bot.steamId = 1234;
  bot.userId = 8;
  EXPECT_EQ(playerID(bot), "bot-8");
  cs2demo::Player unknown;
  unknown.userId = 3;
  EXPECT_EQ(playerID(unknown), "bot-3");
}

TEST(MatchBuilder, KillFieldsAndLabels) {
  struct labelCase {
    const char* what;
    cs2demo::Equipment weapon;
    bool headshot, noScope, blind, smoke;
    int penetrated;
    float victimX;  // killer stands at x = 0
    const char* want;
  };
  // The rows pin which label wins when several fit: the knife over smoke, no scope over blind,
  // blind over smoke, and wallbang over long shot. Wallbang and long shot both need a headshot. A
  // distance of 2500 earns a long shot and 2200 does not, so the threshold lies between them.
  const labelCase cases[] = {
      {"knife through smoke", cs2demo::eq_knife, false, false, false, true, 0, 100, "Knife"},
      {"zeus", cs2demo::eq_zeus, false, false, false, false, 0, 100, "Zeus"},
      {"decoy", cs2demo::eq_decoy, false, false, false, false, 0, 100, "Trick shot"},
      {"flashbang", cs2demo::eq_flash, false, false, false, false, 0, 100, "Trick shot"},
      {"smoke grenade", cs2demo::eq_smoke, false, false, false, false, 0, 100, "Trick shot"},
      {"he grenade", cs2demo::eq_he, false, false, false, false, 0, 100, ""},
      {"no scope while blind", cs2demo::eq_awp, false, true, true, false, 0, 100, "No scope"},
      {"blind through smoke", cs2demo::eq_ak47, false, false, true, true, 0, 100, "Blind"},
      {"through smoke", cs2demo::eq_ak47, false, false, false, true, 0, 100, "Smoke"},
      {"wallbang headshot far", cs2demo::eq_ak47, true, false, false, false, 1, 2500, "Wallbang"},
      {"wallbang body shot", cs2demo::eq_ak47, false, false, false, false, 2, 100, ""},
      {"long headshot", cs2demo::eq_ak47, true, false, false, false, 0, 2500, "Long shot"},
      {"headshot at 2200", cs2demo::eq_ak47, true, false, false, false, 0, 2200, ""},
      {"long body shot", cs2demo::eq_ak47, false, false, false, false, 0, 2500, ""},
  };
  for (const labelCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh game for each row keeps the kill alone in its round, so kills[0] is the one under
    // test.
    game g;
    auto& killer = g.player(1, teamT, 0, 0, 76561197966986733ull);
    auto& victim = g.player(4, teamCT, c.victimX, 0);
    cs2demo::Kill k;
    k.weaponType = c.weapon;
    k.headshot = c.headshot;
    k.noScope = c.noScope;
    k.attackerBlind = c.blind;
    k.throughSmoke = c.smoke;
    k.penetratedObjects = c.penetrated;
    g.kill(300, &killer, &victim, k);
    ASSERT_EQ(g.m.rounds.size(), 1u);
    ASSERT_EQ(g.m.rounds[0].kills.size(), 1u);
    EXPECT_EQ(labelText(g.m.rounds[0].kills[0].special), c.want);
  }

  game g;
  auto& killer = g.player(1, teamT, 5, 6, 76561197966986733ull);
  auto& victim = g.player(4, teamCT, 7, 8);
  // A killer who is already dead when the kill arrives, as with a grenade that outlives its
  // thrower, makes the kill posthumous.
  killer.alive = false;
  cs2demo::Kill k;
  k.headshot = true;
  g.kill(300, &killer, &victim, k);
  const orvane::kill& x = g.m.rounds.at(0).kills.at(0);
  EXPECT_EQ(x.tick.value, 300);
  EXPECT_EQ(x.victim, "p4");
  EXPECT_TRUE(x.headshot);
  EXPECT_EQ(x.killer, "76561197966986733");
  EXPECT_EQ(x.target, "bot-4");
  EXPECT_EQ(x.name, "p1");
  // Stored slots are one higher than the game's: the killer in slot 1 becomes 2 and the victim in
  // slot 4 becomes 5.
  EXPECT_EQ(x.slot, 2);
  EXPECT_EQ(x.victimSlot, 5);
  EXPECT_EQ(x.team, teamT);
  EXPECT_TRUE(x.posthumous);
  EXPECT_EQ(x.from.x, 5);
  EXPECT_EQ(x.from.y, 6);
  EXPECT_EQ(x.to.x, 7);
  EXPECT_EQ(x.to.y, 8);
  EXPECT_EQ(g.m.deaths.at("bot-4"), 1);
}

// A death and a kill are recorded separately: a playing victim's death counts whoever caused it,
// while a kill entry needs a killer from the opposing team.
TEST(MatchBuilder, DeathsWithoutKills) {
  game g;
  auto& a = g.player(1, teamT);
  auto& mate = g.player(2, teamT);
  auto& spectator = g.player(3, cs2demo::team_spectator);
  auto& b = g.player(4, teamCT);
  g.kill(10, &a, &mate);       // team kill
  g.kill(11, &b, &b);          // suicide
  g.kill(12, nullptr, &a);     // the world
  g.kill(13, &b, &spectator);  // not a playing victim: nothing at all
  g.kill(14, &spectator, &b);  // a killer outside the playing teams
  // Tick 10 gives bot-2 his death, tick 12 gives bot-1 his, and ticks 11 and 14 give bot-4 two.
  // The spectator who dies at tick 13 has no entry at all.
  EXPECT_EQ(g.m.deaths, (std::map<std::string, int>{{"bot-1", 1}, {"bot-2", 1}, {"bot-4", 2}}));
  // A death alone does not open a round, so five deaths without a proper kill leave the list
  // empty.
  ASSERT_EQ(g.m.rounds.size(), 0u);

  // Warm-up: neither kills nor deaths.
  game w;
  auto& x = w.player(1, teamT);
  auto& y = w.player(2, teamCT);
  w.edit.setWarmup(true);
  w.kill(20, &x, &y);
  EXPECT_TRUE(w.m.deaths.empty());
  EXPECT_TRUE(w.m.rounds.empty());
}

TEST(MatchBuilder, AloneAgainst) {
  struct aloneCase {
    const char* what;
    int liveMates, deadMates, liveOpponents, deadOpponents;
    int want;
  };
  // The expected number counts the living opponents with the victim included, and is 0 as soon as
  // a team-mate lives. Three living opponents and the victim give 4; with only the victim left it
  // is 1.
  const aloneCase cases[] = {
      {"three living opponents besides the victim", 0, 2, 3, 1, 4},
      {"a living team-mate", 1, 0, 3, 0, 0},
      {"one against one", 0, 4, 0, 4, 1},
  };
  for (const aloneCase& c : cases) {
    SCOPED_TRACE(c.what);
    game g;
    auto& killer = g.player(0, teamT);
    auto& victim = g.player(1, teamCT);
    int slot = 2;
    // slot is captured by reference and moves on with each player, so no call overwrites somebody
    // added earlier.
    auto add = [&](int n, int team, bool alive) {
      for (int i = 0; i < n; ++i) g.player(slot++, team).alive = alive;
    };
    add(c.liveMates, teamT, true);
    add(c.deadMates, teamT, false);
    add(c.liveOpponents, teamCT, true);
    add(c.deadOpponents, teamCT, false);
    // player() leaves him alive, so if disconnected players were counted he would be a living
    // team-mate and every expected value would drop to 0.
    g.player(slot++, teamT).connected = false;  // gone: not a participant
    g.kill(50, &killer, &victim);
    EXPECT_EQ(g.m.rounds.at(0).kills.at(0).aloneAgainst, c.want);
  }
}

TEST(MatchBuilder, RoundsAndNumbering) {
  game g;
  auto& t = g.player(1, teamT, 0, 0, 76561197966986733ull);
  auto& ct = g.player(2, teamCT);
  auto& ct2 = g.player(3, teamCT);
  // A kill before any round start opens round 1 at tick 0.
  g.kill(40, &ct, &ct2);  // team kill: counts a death only
  g.kill(50, &t, &ct2);
  ASSERT_EQ(g.m.rounds.size(), 1u);
  EXPECT_EQ(g.m.rounds[0].number, 1);
  EXPECT_EQ(g.m.rounds[0].start.value, 0);

  g.at(100);
  // This sets the winner and the decided tick, 100, but does not close the round. Its end comes
  // from the next round start, at tick 200.
  g.b.roundEnd(g.gs, cs2demo::RoundEnd{teamT});
  g.at(200);
  // A round gets its number only when it is used, by a kill or by the end of freeze time. This one
  // sees neither before the next start at tick 300, so the round after it takes number 2 and the
  // count has no gap.
  g.b.roundStart(g.gs);  // never used: keeps number 0
  g.at(300);
  g.b.roundStart(g.gs);
  g.at(310);
  g.b.freezeTimeEnd(g.gs);  // takes number 2
  g.at(320);
  g.edit.setWarmup(true);
  g.b.roundStart(g.gs);  // ignored in warm-up
  g.edit.setWarmup(false);
  g.frames(321, 399);
  // finish returns an optional failure, so false means success. It also closes the last round and
  // sets the match's end and rate.
  ASSERT_FALSE(g.b.finish(64));

  ASSERT_EQ(g.m.rounds.size(), 3u);
  const orvane::round& r1 = g.m.rounds[0];
  EXPECT_EQ(r1.winner, teamT);
  EXPECT_EQ(r1.decided.value, 100);
  EXPECT_EQ(r1.end.value, 200);
  EXPECT_FALSE(r1.teams.has_value());
  const orvane::round& r0 = g.m.rounds[1];
  EXPECT_EQ(r0.number, 0);
  EXPECT_EQ(r0.start.value, 200);
  EXPECT_EQ(r0.end.value, 300);
  const orvane::round& r2 = g.m.rounds[2];
  EXPECT_EQ(r2.number, 2);
  EXPECT_EQ(r2.start.value, 300);
  EXPECT_EQ(r2.live.value, 310);
  EXPECT_EQ(r2.end.value, 400);  // the match's end: last tick seen + 1
  ASSERT_TRUE(r2.teams.has_value());
  // ct2 is dead but still a participant; teams are kept by id.
  EXPECT_EQ(*r2.teams, (std::map<std::string, int>{
                           {"76561197966986733", teamT}, {"bot-2", teamCT}, {"bot-3", teamCT}}));
  EXPECT_EQ(g.m.end.value, 400);
  EXPECT_EQ(g.m.rate, 64);
}

TEST(MatchBuilder, TickRateMustBeSane) {
  // NaN fails every ordered comparison, so a check written only as "too small or too large" would
  // let it through. The upper bound is inclusive: 1024.5 is refused here and 1024 is accepted
  // below.
  for (double rate : {0.0, -64.0, double(NAN), 1024.5, double(INFINITY)}) {
    game g;
    auto st = g.b.finish(rate);
    ASSERT_TRUE(st) << rate;
    EXPECT_EQ(st->what(), "не удалось определить частоту тиков");
  }
  game g;
  EXPECT_FALSE(g.b.finish(1024));
}

TEST(MatchBuilder, SamplingStepAndKillSamples) {
  game g(16);
  auto& t = g.player(1, teamT, 100, 200, 76561197966986733ull);
  auto& ct = g.player(2, teamCT, 300, 400);
  auto& nowhere = g.player(3, teamCT, 0, 0);
  // The player is alive with full health, so the all-zero position alone keeps him out of the
  // samples.
  nowhere.position = {0, 0, 0};  // no pawn position yet: never an actor
  g.frames(0, 11);
  g.kill(13, &t, &ct);  // forces a sample at tick 13
  g.b.frameDone(g.gs, 64);
  g.frames(14, 20);
  g.edit.setWarmup(true);
  g.kill(22, &t, &nowhere);  // warm-up: no kill, but the next sample is forced
  g.edit.setWarmup(false);
  g.frames(23, 23);

  std::vector<int> ticks;
  for (const frame& f : g.m.frames) ticks.push_back(f.tick.value);
  // 64 ticks a second at 16 samples a second make a step of 4 ticks, and the first sample falls on
  // the fourth tick, 3. The kill forces one at 13, only two ticks after 11, and the step is
  // counted anew from there: the next is 17, not 15. The run stops at 20, before 21 would be due.
  EXPECT_EQ(ticks, (std::vector<int>{3, 7, 11, 13, 17, 23}));
  const std::vector<actor> first = g.m.actorsOf(g.m.frames[0]);
  ASSERT_EQ(first.size(), 2u);
  const actor& a = first[0];
  EXPECT_EQ(a.id, "76561197966986733");
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 200);
  EXPECT_EQ(a.z, 10);
  EXPECT_FALSE(a.ct);
  EXPECT_EQ(a.hp, 100);
  EXPECT_TRUE(first[1].ct);
  // After the kill only the killer is left.
  EXPECT_EQ(g.m.frames[3].count, 1u);

  // Nobody alive: no frame at all. A slow rate still samples every tick.
  game slow(32);
  // The alive flag stays true here, so zero health is enough to leave a player out.
  slow.player(1, teamT).health = 0;
  slow.frames(0, 5, 20);
  EXPECT_TRUE(slow.m.frames.empty());
  slow.player(2, teamCT);
  slow.frames(6, 8, 20);
  EXPECT_EQ(slow.m.frames.size(), 3u);
}

// A substitute who takes a freed slot is sampled under his own id, the one
// his kills carry, not the previous occupant's.
TEST(MatchBuilder, ReusedSlotSamplesItsNewPlayer) {
  game g(16);
  auto& slot = g.player(1, teamT, 100, 200, 76561197966986733ull);
  g.player(2, teamCT, 300, 400);
  g.frames(0, 3);
  // The same Player object gets a new identity in place, between the samples at ticks 3 and 7.
  // Anything the builder remembered by slot alone would now be out of date.
  slot.steamId = 76561197966986744ull;
  slot.userId = 9;
  slot.name = "sub";
  g.frames(4, 7);
  // playerAt fetches the existing player; g.player would reset him.
  cs2demo::Player& ct = g.edit.playerAt(2);
  g.kill(8, &slot, &ct);
  g.b.frameDone(g.gs, 64);
  ASSERT_EQ(g.m.frames.size(), 3u);
  EXPECT_EQ(g.m.actorsOf(g.m.frames[0])[0].id, "76561197966986733");
  EXPECT_EQ(g.m.actorsOf(g.m.frames[1])[0].id, "76561197966986744");
  EXPECT_EQ(g.m.actorsOf(g.m.frames[1])[0].name, "sub");
  const actor killer = g.m.actorsOf(g.m.frames[2])[0];
  EXPECT_EQ(killer.id, g.m.rounds.at(0).kills.at(0).killer);
  // Both occupants of slot 1 stay known, next to bot-2, so earlier frames still resolve to the
  // first one.
  EXPECT_EQ(g.m.people.size(), 3u);
}

// Past a bound no real match approaches the builder stops with a failure
// that names it, and keeps nothing more.
TEST(MatchBuilder, KillsPastTheBoundFailTheMatch) {
  game g;
  auto& killer = g.player(1, teamT, 0, 0, 76561197966986733ull);
  auto& victim = g.player(2, teamCT);
  // The loop fills the list exactly to the bound at ticks 0 to maxKills - 1, which must still
  // succeed. The one kill after it, at tick 100000, is the first to fail.
  for (std::size_t i = 0; i < maxKills; ++i) {
    g.at(int(i));
    cs2demo::Kill k;
    k.killer = &killer;
    k.victim = &victim;
    g.b.onKill(g.gs, k);
  }
  EXPECT_FALSE(g.b.failed());
  g.kill(int(maxKills), &killer, &victim);
  ASSERT_TRUE(g.b.failed());
  EXPECT_EQ(g.b.failed()->what(), "more than 100000 kills in one match (tick 100000)");
  EXPECT_EQ(g.m.rounds.at(0).kills.size(), maxKills);
  g.b.roundStart(g.gs);  // nothing is taken any more
  EXPECT_EQ(g.m.rounds.size(), 1u);
}

TEST(MatchBuilder, EyeAndPitchAtFirstPersonRate) {
  struct eyeCase {
    bool known, ducking;
    float eyeZ;
    double want;  // pawn z is 10
  };
  // The pawn stands at z 10. A known eye is used only if it lies above the pawn by no more than
  // 100: 110 is kept, while 10 (no height at all) and 111 (101 above) are replaced. The
  // replacement is 64 above the pawn when standing, giving 74, and 46 when ducking, giving 56.
  const eyeCase cases[] = {
      {true, false, 74, 74}, {false, false, 74, 74}, {false, true, 0, 56},
      {true, false, 10, 74}, {true, true, 111, 56},  {true, false, 110, 110},
  };
  for (const eyeCase& c : cases) {
    game g(32);
    auto& p = g.player(1, teamT);
    p.eyeKnown = c.known;
    p.ducking = c.ducking;
    p.eye = {0, 0, c.eyeZ};
    p.pitch = -12;
    p.yaw = 91;
    // At 32 samples a second and 64 ticks the step is 2, so ticks 0 and 1 give exactly one frame.
    g.frames(0, 1);
    ASSERT_EQ(g.m.frames.size(), 1u);
    const actor a = g.m.actorsOf(g.m.frames[0])[0];
    EXPECT_EQ(a.eye, c.want) << c.known << c.ducking << c.eyeZ;
    EXPECT_EQ(a.pitch, -12);
    EXPECT_EQ(a.yaw, 91);
  }
  // At 16 samples a second eye height and pitch are not recorded, and both stay 0 even though the
  // player has them.
  game radar(16);
  auto& p = radar.player(1, teamT);
  p.eyeKnown = true;
  p.eye = {0, 0, 74};
  p.pitch = -12;
  radar.frames(0, 3);
  const actor seen = radar.m.actorsOf(radar.m.frames.at(0)).at(0);
  EXPECT_EQ(seen.eye, 0);
  EXPECT_EQ(seen.pitch, 0);
}

TEST(MatchAt, InterpolatesBetweenSamples) {
  match m;
  m.rate = 64;
  actor a;
  a.id = "a";
  a.x = 0;
  a.yaw = 350;
  a.pitch = 10;
  a.z = 0;
  a.eye = 64;
  // far stays a separate case from gone: far is in both frames but jumps 150 units between them,
  // while gone is missing from the second.
  actor far = a;
  far.id = "far";
  actor gone = a;
  gone.id = "gone";
  actor a2 = a;
  a2.x = 40;
  a2.yaw = 10;
  a2.pitch = -10;
  a2.z = 8;
  a2.eye = 72;
  a2.hp = 50;
  actor far2 = far;
  far2.x = 150;  // moved too far to blend
  m.addFrame(DemoTick{100}, {a, far, gone});
  m.addFrame(DemoTick{104}, {a2, far2});
  m.addFrame(DemoTick{200}, {a});

  // Tick 101 is a quarter of the way from 100 to 104, so x goes from 0 towards 40 and reads 10, z
  // reads 2 and eye 66. Yaw turns 20 degrees from 350 through 360, a quarter of which gives 355;
  // at tick 103 it reads 365. far and gone keep their earlier position.
  auto at = m.at(101);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_DOUBLE_EQ(at[0].x, 10);
  EXPECT_DOUBLE_EQ(at[0].z, 2);
  EXPECT_DOUBLE_EQ(at[0].eye, 66);
  EXPECT_DOUBLE_EQ(at[0].yaw, 355);  // the short way round, not wrapped
  EXPECT_DOUBLE_EQ(at[0].pitch, 5);
  EXPECT_EQ(at[0].hp, 0);  // the earlier frame's
  EXPECT_DOUBLE_EQ(at[1].x, 0);
  EXPECT_DOUBLE_EQ(at[2].x, 0);
  EXPECT_DOUBLE_EQ(m.at(103).at(0).yaw, 365);

  EXPECT_TRUE(m.at(99.9).empty());
  // 104 -> 200 is more than half a second: the frame is returned unchanged.
  EXPECT_DOUBLE_EQ(m.at(120).at(0).x, 40);
  // A frame stays valid for half a second, 32 ticks at rate 64, with the end included: 104 + 32 =
  // 136 still answers and 136.01 does not. The last frame, at 200, holds until 232 in the same
  // way.
  EXPECT_DOUBLE_EQ(m.at(136).at(0).x, 40);
  EXPECT_TRUE(m.at(136.01).empty());
  EXPECT_EQ(m.at(232).size(), 1u);
  EXPECT_TRUE(m.at(232.5).empty());
  EXPECT_TRUE(match{}.at(5).empty());
}

//-----------------------------------------------------------------------------
// Intake (with the real compressors: gzip, bzip2, pbzip2 and zstd, run by a
// POSIX shell)
//-----------------------------------------------------------------------------

#ifndef _WIN32

namespace {

// A private temporary folder that is also the process's TMPDIR, so that the
// test can see every temporary file the code under test leaves.
class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The system's temporary folder is looked up before TMPDIR is changed, since that lookup reads
    // the variable. The tmp folder lies inside dir, so a test's own input files in dir are not
    // counted as leftovers.
    dir = fs::temp_directory_path() / ("orvane-intake-" + std::to_string(rd()));
    tmp = dir / "tmp";
    fs::create_directories(tmp);
    // An unset TMPDIR is remembered as an empty string, which TearDown turns back into an unset
    // variable.
    oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp.c_str(), 1);
    fs::remove_all(dir);
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // ASSERT_EQ returns from the enclosing function, which must be void, so a failed command is
  // recorded as a failure but ends only this helper and not the test.
  void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  size_t leftovers() {
    return size_t(std::distance(fs::directory_iterator(tmp), fs::directory_iterator{}));
  }
  // An unexpected success is reported here and yields an empty string, so the caller's comparison
  // with a message fails as well.
  std::string unpackError(const fs::path& p, uint64_t limit = demoLimit) {
    auto r = unpackLimited(p.string(), limit);
    EXPECT_FALSE(r.ok()) << p;
    return r.ok() ? "" : r.error().what();
  }

  fs::path dir, tmp;
  std::string oldTmp;
};

std::string fakeDemo(size_t n) {
  // The explicit length of 8 keeps the closing zero byte, which is part of the header and would
  // otherwise end the string. The fixed seed makes the contents the same on each run.
  std::string s("PBDEMS2\0", 8);
  std::mt19937 gen(7);
  while (s.size() < n) s += char('a' + gen() % 3);  // compressible but not trivial
  return s;
}

}  // namespace

TEST_F(Intake, PlainDemoIsReadInPlace) {
  fs::path p = write("m.dem", fakeDemo(100));
  auto r = unpackLimited(p.string(), demoLimit);
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_EQ(r->path(), p.string());
  EXPECT_FALSE(r->unpacked());
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(Intake, EveryMemberOfEveryFormat) {
  const std::string content = fakeDemo(300000);
  fs::path plain = write("m.dem", content);
  const std::string q = "'" + plain.string() + "'";
  // d opens a quote that is not closed here: each command closes it after the file name it
  // appends.
  const std::string d = "'" + dir.string() + "/";
  // Several members / streams / frames: the second half must not be lost.
  sh("head -c 150000 " + q + " | gzip -c > " + d + "m.dem.gz'");
  // tail counts from 1, so +150001 starts right after the 150000 bytes that head took, and the two
  // members together hold the content exactly once.
  sh("tail -c +150001 " + q + " | gzip -c >> " + d + "m.dem.gz'");
  // With -b1 the input is cut into pieces of about 100 kB, each compressed as a bzip2 stream of
  // its own, so this file too has several streams.
  sh("pbzip2 -c -b1 -p2 < " + q + " > " + d + "m.dem.bz2'");
  sh("head -c 100000 " + q + " | bzip2 -c > " + d + "two.dem.bz2'");
  sh("tail -c +100001 " + q + " | bzip2 -c >> " + d + "two.dem.bz2'");
  sh("zstd -q -c " + q + " > " + d + "m.dem.zst'");
  sh("head -c 1000 " + q + " | zstd -q -c > " + d + "two.dem.zst'");
  sh("tail -c +1001 " + q + " | zstd -q -c >> " + d + "two.dem.zst'");
  // pzstd puts a skippable frame before each frame of data.
  sh("head -c 100000 " + q + " | pzstd -q -p2 -c > " + d + "p.dem.zst'");
  sh("tail -c +100001 " + q + " | pzstd -q -p2 -c >> " + d + "p.dem.zst'");
  for (const char* name :
       {"m.dem.gz", "m.dem.bz2", "two.dem.bz2", "m.dem.zst", "two.dem.zst", "p.dem.zst"}) {
    SCOPED_TRACE(name);
    auto r = unpackLimited((dir / name).string(), demoLimit);
    ASSERT_TRUE(r.ok()) << r.error().what();
    EXPECT_TRUE(r->unpacked());
    struct stat st {};
    ASSERT_EQ(stat(r->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // EXPECT_TRUE on the comparison keeps a failure from printing both 300000-byte strings.
    EXPECT_TRUE(read(r->path()) == content);
    // The copy has no name in the temporary folder even while it is read,
    // so that a killed run leaves nothing there.
    EXPECT_EQ(leftovers(), 0u);
  }
  EXPECT_EQ(leftovers(), 0u);
}

// A frame that ends exactly as the decoder's 64 KiB output buffer fills is
// no truncated frame, up to a limit that is itself such a size.
TEST_F(Intake, ZstandardFrameEndingAtBufferBoundary) {
  // 3 << 16 is 196608, three full buffers of 65536. In the second file the first frame fills one
  // buffer and the second frame the other two.
  const size_t size = size_t(3) << 16;
  const std::string content = fakeDemo(size);
  fs::path plain = write("m.dem", content);
  const std::string q = "'" + plain.string() + "'";
  const std::string d = "'" + dir.string() + "/";
  sh("zstd -q -c " + q + " > " + d + "one.dem.zst'");
  sh("head -c 65536 " + q + " | zstd -q -c > " + d + "two.dem.zst'");
  sh("tail -c +65537 " + q + " | zstd -q -c >> " + d + "two.dem.zst'");
  for (const char* name : {"one.dem.zst", "two.dem.zst"}) {
    SCOPED_TRACE(name);
    auto r = unpackLimited((dir / name).string(), size);
    ASSERT_TRUE(r.ok()) << r.error().what();
    EXPECT_TRUE(read(r->path()) == content);
    // One byte below the size is refused. The message names 2 GiB whatever limit was passed.
    EXPECT_EQ(unpackError(dir / name, size - 1), "распакованная демка больше 2 ГиБ");
  }
}

TEST_F(Intake, LimitOnInflatedSize) {
  const std::string content = fakeDemo(5000);
  fs::path plain = write("m.dem", content);
  // -k keeps m.dem, which the next command and the last check still need; zstd keeps its input by
  // default.
  sh("gzip -k '" + plain.string() + "'");
  sh("zstd -q '" + plain.string() + "'");
  for (const char* name : {"m.dem.gz", "m.dem.zst"}) {
    SCOPED_TRACE(name);
    auto exact = unpackLimited((dir / name).string(), 5000);
    ASSERT_TRUE(exact.ok()) << exact.error().what();
    EXPECT_EQ(unpackError(dir / name, 4999), "распакованная демка больше 2 ГиБ");
    EXPECT_EQ(leftovers(), 0u);
  }
  // The file itself above the limit.
  EXPECT_EQ(unpackError(plain, 4999), "нужен файл демо размером до 2 ГиБ");
}

TEST_F(Intake, Refusals) {
  const std::string content = fakeDemo(4000);
  fs::path plain = write("m.dem", content);
  // A pipeline's exit status is that of its last command, head, so sh accepts these deliberately
  // cut files.
  sh("gzip -c '" + plain.string() + "' | head -c 200 > '" + dir.string() + "/cut.dem.gz'");
  sh("bzip2 -c '" + plain.string() + "' | head -c 200 > '" + dir.string() + "/cut.dem.bz2'");
  sh("zstd -q -c '" + plain.string() + "' | head -c 200 > '" + dir.string() + "/cut.dem.zst'");
  // Input from a pipe has no known size, so the frame announces the whole window of 2^28 bytes,
  // 256 MiB, although it holds only 4000. Given the file directly, zstd could shrink the window to
  // fit and the limit would not be met.
  sh("cat '" + plain.string() + "' | zstd -q --long=28 -c - > '" + dir.string() + "/wide.dem.zst'");
  sh("gzip -c '" + plain.string() + "' > '" + dir.string() + "/junk.dem.gz' && echo junk >> '" +
     dir.string() + "/junk.dem.gz'");
  fs::create_directory(dir / "folder.dem");
  ASSERT_EQ(mkfifo((dir / "pipe.dem").c_str(), 0600), 0);  // never waits for a writer

  struct refusal {
    fs::path path;
    std::string want;
  };
  // The header is 8 bytes long: an empty file ends before it with EOF, and seven bytes end inside
  // it with unexpected EOF. The bad gzip file has the right signature but names compression method
  // 1 instead of 8. The text after the complete gzip member is read as the header of a further
  // member, which is why it gives the same error.
  const refusal cases[] = {
      {dir / "folder.dem", "нужен файл демо размером до 2 ГиБ"},
      {dir / "pipe.dem", "нужен файл демо размером до 2 ГиБ"},
      {write("empty.dem", ""), "заголовок демо: EOF"},
      {write("seven.dem", "PBDEMS2"), "заголовок демо: unexpected EOF"},
      {write("old.dem", std::string("HL2DEMO\0\3\0\0\0", 12)),
       "ожидается демо CS2 (.dem, .bz2, .gz или .zst)"},
      {write("bad.dem.gz", std::string("\x1f\x8b\x01\x00\x00\x00\x00\x00\x00\x00", 10)),
       "gzip: invalid header"},
      {dir / "cut.dem.gz", "unexpected EOF"},
      {dir / "cut.dem.bz2", "unexpected EOF"},
      {dir / "cut.dem.zst", "unexpected EOF"},
      {dir / "junk.dem.gz", "gzip: invalid header"},
      {dir / "wide.dem.zst", "zstd: window size exceeded 128 MiB decoder memory limit"},
      {dir / "missing.dem",
       "open " + (dir / "missing.dem").string() + ": no such file or directory"},
  };
  for (const refusal& c : cases) EXPECT_EQ(unpackError(c.path), c.want) << c.path;
  EXPECT_EQ(leftovers(), 0u);
}

#else  // _WIN32

// The suite can share its name with the fixture above because only one of the two branches is
// compiled; GoogleTest does not allow TEST and TEST_F to mix in one suite. The skip keeps the gap
// visible in the results.
TEST(Intake, NeedsAPosixShell) {
  GTEST_SKIP() << "the compressed demos of these tests are made by gzip, bzip2, pbzip2 and zstd "
                  "through a POSIX shell, which the Windows build does not have";
}

#endif  // _WIN32
