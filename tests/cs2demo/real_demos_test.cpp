// The reader on every real demo: header and server facts, players, kills,
// rounds, and player positions and view angles against an independent
// parser's per-tick output.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "cs2demo/demo.h"
#include "demo_files.h"

using namespace cs2demo;
using cs2demo::testing::demoPath;

namespace {

// The tests open a recording, register lambdas on a Parser, run parseToEnd and compare what the
// lambdas collected, or the parser's state, with known values. A Status that tests true holds an
// error, so ASSERT_FALSE on it means that the pass finished. Handlers run inside parseToEnd, so
// they are registered before it, and what they capture by reference must live until it returns.
// The table of facts drives both the parameterised test and the event test; the others look at
// chosen recordings, at failures, or at reference rows from a JSON file.
struct DemoFacts {
  const char* file;
  const char* map;
  int lastTick;
  int32_t serverStartTick;  // 0: not checked
};

// GameEventsReachTheHandlersOfTheirNames walks this table too, so a new row must also satisfy that
// test, which expects player_hurt events in 14090.dem alone.
const DemoFacts kDemos[] = {
    {"14065.dem", "de_nuke", 185, 0},       {"14090.dem", "cs_italy", 572, 0},
    {"14132.dem", "de_ancient", 125, 3122}, {"14155.dem", "de_dust2", 161, 0},
    {"14160.dem", "de_dust2", 156, 0},
};

class EveryDemo : public ::testing::TestWithParam<DemoFacts> {};

TEST_P(EveryDemo, ReadsToTheEndWithItsFacts) {
  const DemoFacts& d = GetParam();
  std::ifstream in(demoPath(d.file), std::ios::binary);
  ASSERT_TRUE(in) << d.file;
  Parser p(in);
  std::string map;
  bool pov = false;
  int frames = 0, lastFrameTick = -1;
  bool ticksIncrease = true;
  GameTick firstGameTick{-1};
  int firstGameTickFrame = -1;
  std::vector<std::string> warnings;
  p.onServerInfo([&](const ServerInfo& s) { map = s.mapName; });
  p.onPovDetected([&] { pov = true; });
  p.onWarning([&](const std::string& w) { warnings.push_back(w); });
  p.onFrameDone([&] {
    ++frames;
    int t = p.state().tick().value;
    // Frames may share a tick, so only a step backwards counts as out of order.
    if (t < lastFrameTick) ticksIncrease = false;
    lastFrameTick = t;
    // Keeps the first frame with a positive game tick, together with its frame tick. Their
    // difference is compared with the start tick below: with a start tick of 3122, a first such
    // frame at tick 1 must carry game tick 3123.
    if (firstGameTickFrame < 0 && p.state().gameTick().value > 0) {
      firstGameTick = p.state().gameTick();
      firstGameTickFrame = t;
    }
  });
  Status st = p.parseToEnd();
  ASSERT_FALSE(st) << st->describe();
  EXPECT_EQ(map, d.map);
  EXPECT_EQ(p.mapNameFromHeader(), d.map);
  EXPECT_DOUBLE_EQ(p.tickRate(), 64.0);
  EXPECT_EQ(p.lastTick().value, d.lastTick);
  EXPECT_EQ(lastFrameTick, d.lastTick);
  EXPECT_TRUE(ticksIncrease);
  EXPECT_GT(frames, d.lastTick / 2);
  EXPECT_FALSE(pov) << "GOTV recordings are not point-of-view recordings";
  EXPECT_EQ(p.clientName(), "SourceTV Demo");
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty vector.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  // The server's tick runs ahead of the frame tick by the header's start tick.
  if (d.serverStartTick) {
    EXPECT_EQ(p.serverStartTick(), d.serverStartTick);
  }
  ASSERT_GE(firstGameTickFrame, 0);
  EXPECT_EQ(firstGameTick.value - firstGameTickFrame, p.serverStartTick());

  // The host is always there, on a playing team.
  const Player* host = nullptr;
  for (const Player* pl : p.state().players())
    if (pl->name == "Partridge") host = pl;
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->steamId, 76561197966986733ull);
  EXPECT_FALSE(host->bot);
  EXPECT_EQ(host->slot, 0);
  EXPECT_TRUE(host->team == team_t || host->team == team_ct);
  EXPECT_TRUE(p.state().teamPresent(team_t));
  EXPECT_TRUE(p.state().teamPresent(team_ct));
}

// Test names may hold only letters, digits and underscores, so the suffix is cut off: "14065.dem"
// becomes "b14065". File names that share their first five characters would give duplicate test
// names.
INSTANTIATE_TEST_SUITE_P(RealDemos, EveryDemo, ::testing::ValuesIn(kDemos), [](const auto& info) {
  return std::string("b") + std::string(info.param.file).substr(0, 5);
});

TEST(RealDemos, PlayersAndKillsOf14090) {
  std::ifstream in(demoPath("14090.dem"), std::ios::binary);
  Parser p(in);
  // Values are copied out while the kill handler runs, because positions in the game state change
  // with later frames.
  struct Seen {
    int tick;
    std::string killer, victim, weapon;
    int killerSlot, victimSlot;
    Equipment type;
    bool headshot;
    Vec3 from, to;
  };
  std::vector<Seen> kills;
  std::map<std::string, int> events;
  p.onGameEvent([&](std::string_view n) { ++events[std::string(n)]; });
  p.onKill([&](const Kill& k) {
    // A fatal assertion leaves only this lambda, not the test. The kill is then not recorded, and
    // the size check after the pass stops the test before it indexes the vector.
    ASSERT_NE(k.killer, nullptr);
    ASSERT_NE(k.victim, nullptr);
    // The two slot members are filled from userId; the loop at the end of the test checks that
    // userId and slot agree for each participant.
    kills.push_back({p.state().tick().value, k.killer->name, k.victim->name, k.weapon,
                     k.killer->userId, k.victim->userId, k.weaponType, k.headshot,
                     k.killer->position, k.victim->position});
  });
  Status st = p.parseToEnd();
  ASSERT_FALSE(st) << st->describe();

  ASSERT_EQ(kills.size(), 2u);
  EXPECT_EQ(kills[0].tick, 363);
  EXPECT_EQ(kills[0].killer, "Ferris");
  EXPECT_EQ(kills[0].killerSlot, 8);
  EXPECT_EQ(kills[0].victim, "Partridge");
  EXPECT_EQ(kills[0].victimSlot, 0);
  EXPECT_EQ(kills[0].weapon, "galilar");
  EXPECT_EQ(kills[0].type, eq_galil);
  EXPECT_EQ(kills[1].tick, 464);
  EXPECT_EQ(kills[1].killer, "Walt");
  EXPECT_EQ(kills[1].killerSlot, 9);
  EXPECT_EQ(kills[1].victim, "Vox");
  EXPECT_EQ(kills[1].victimSlot, 6);
  EXPECT_EQ(kills[1].type, eq_ak47);
  // Positions are map coordinates, not cell offsets.
  for (const Seen& k : kills) {
    // A position left at the origin gives a sum of 0 and fails.
    EXPECT_GT(std::fabs(k.from.x) + std::fabs(k.from.y), 10.0f);
    EXPECT_LT(std::fabs(k.from.x), 16384.0f);
    EXPECT_LT(std::fabs(k.to.z), 16384.0f);
  }
  // operator[] inserts 0 for an event that never came, so a missing name shows up as a wrong
  // count.
  EXPECT_EQ(events["player_death"], 2);
  EXPECT_EQ(events["player_hurt"], 12);
  EXPECT_EQ(events["begin_new_match"], 1);

  std::vector<std::string> bots;
  for (const Player* pl : p.state().participants())
    if (pl->bot) bots.push_back(pl->name);
  // Sorted so that the comparison does not depend on the order in which participants are listed.
  std::sort(bots.begin(), bots.end());
  EXPECT_EQ(bots, (std::vector<std::string>{"Clarence", "Colin", "Efe", "Ferris", "Greymouth",
                                            "Oli", "Vox", "Walt", "York"}));
  for (const Player* pl : p.state().participants()) {
    EXPECT_EQ(pl->userId, pl->slot);
    if (pl->bot) {
      EXPECT_EQ(pl->steamId, 0u);
    }
  }
}

// The handler of an event's name gets every event of that name: the counts
// of the name handler on every demo, and the keys of 14090's twelve
// player_hurt, both players named by slot and by pawn handle.
TEST(RealDemos, GameEventsReachTheHandlersOfTheirNames) {
  for (const DemoFacts& d : kDemos) {
    SCOPED_TRACE(d.file);
    // The first pass counts events by name through the catch-all handler. The second needs those
    // names to register one handler for each, and must arrive at the same counts.
    std::map<std::string, int> byName, byHandler;
    {
      std::ifstream in(demoPath(d.file), std::ios::binary);
      Parser p(in);
      p.onGameEvent([&](std::string_view n) { ++byName[std::string(n)]; });
      ASSERT_FALSE(p.parseToEnd());
    }
    std::ifstream in(demoPath(d.file), std::ios::binary);
    Parser p(in);
    std::vector<std::string> warnings;
    p.onWarning([&](const std::string& w) { warnings.push_back(w); });
    // An unknown name does not fail the pass: it must give exactly the one warning expected below,
    // and its handler must never run.
    p.onGameEvent("no_such_event", [](const GameEvent&) { ADD_FAILURE(); });
    for (const auto& [name, count] : byName)
      p.onGameEvent(name, [&](const GameEvent& e) {
        EXPECT_EQ(e.tick(), p.state().tick());
        ++byHandler[std::string(e.name())];
      });
    int hurts = 0;
    int64_t damage = 0;
    std::map<std::string, int> victims;
    // In 14090.dem the loop above has already registered this name, so it gets a second handler
    // here. That is why player_hurt is erased from both maps before they are compared.
    p.onGameEvent("player_hurt", [&](const GameEvent& e) {
      ++hurts;
      damage += e.integer("dmg_health");
      const Player* victim = e.player("userid");
      ASSERT_NE(victim, nullptr);
      ASSERT_NE(e.player("attacker"), nullptr);
      // Pointers are compared, so the slot key and the pawn key must lead to the same Player
      // object, not merely to equal names.
      EXPECT_EQ(e.player("userid_pawn"), victim);
      EXPECT_EQ(e.player("attacker_pawn"), e.player("attacker"));
      EXPECT_EQ(e.keyType(0), EventKeyType::player);
      EXPECT_EQ(e.keyType(1), EventKeyType::pawn);
      EXPECT_FALSE(e.text("weapon").empty());
      ++victims[victim->name];
    });
    ASSERT_FALSE(p.parseToEnd());
    byHandler.erase("player_hurt");
    byName.erase("player_hurt");
    EXPECT_EQ(byHandler, byName);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"the demo's event list has no event no_such_event"});
    if (std::string(d.file) == "14090.dem") {
      EXPECT_EQ(hurts, 12);
      EXPECT_EQ(damage, 336);
      // The counts add up to the twelve events: 2 + 1 + 1 + 4 + 4.
      EXPECT_EQ(victims, (std::map<std::string, int>{
                             {"Ferris", 2}, {"Greymouth", 1}, {"Oli", 1}, {"Partridge", 4}, {"Vox", 4}}));
    } else {
      EXPECT_EQ(hurts, 0);
    }
  }
}

TEST(RealDemos, FreezeTimeEndOf14065IsRaisedOnce) {
  std::ifstream in(demoPath("14065.dem"), std::ios::binary);
  Parser p(in);
  // One list serves all three handlers, so the comparison also proves that no round start or end
  // was raised.
  std::vector<std::pair<std::string, int>> rounds;
  p.onRoundStart([&] { rounds.emplace_back("start", p.state().tick().value); });
  p.onFreezeTimeEnd([&] { rounds.emplace_back("freeze_end", p.state().tick().value); });
  p.onRoundEnd([&](const RoundEnd&) { rounds.emplace_back("end", p.state().tick().value); });
  Status st = p.parseToEnd();
  ASSERT_FALSE(st) << st->describe();
  EXPECT_EQ(rounds, (std::vector<std::pair<std::string, int>>{{"freeze_end", 142}}));
}

TEST(RealDemos, AnotherSourceTwoGameIsNotACs2Match) {
  std::ifstream in(demoPath("deadlock_hltv_10423.dem"), std::ios::binary);
  Parser p(in);
  bool anything = false;
  p.onKill([&](const Kill&) { anything = true; });
  p.onRoundStart([&] { anything = true; });
  p.onServerInfo([&](const ServerInfo&) { anything = true; });
  Status st = p.parseToEnd();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, ErrorKind::not_cs2) << st->describe();
  // The refusal has to come before any of the registered handlers is called, even the one for
  // server info.
  EXPECT_FALSE(anything);
}

TEST(RealDemos, HeaderOnlyPassDecodesNoEntities) {
  // With no entity handler the pass still reads every frame and message.
  std::ifstream in(demoPath("14155.dem"), std::ios::binary);
  Parser p(in);
  std::string map;
  p.onServerInfo([&](const ServerInfo& s) { map = s.mapName; });
  Status st = p.parseToEnd();
  ASSERT_FALSE(st) << st->describe();
  EXPECT_EQ(map, "de_dust2");
  // Either list being empty is enough, so known players are accepted as long as none is a
  // participant.
  EXPECT_TRUE(p.state().players().empty() || p.state().participants().empty());
}

TEST(RealDemos, AHandlerFailureEndsThePassWithItsText) {
  std::ifstream in(demoPath("14090.dem"), std::ios::binary);
  Parser p(in);
  // The exception does not leave parseToEnd; it comes back as a Status whose message is the
  // exception's text.
  p.onKill([](const Kill&) { throw std::runtime_error("model full"); });
  Status st = p.parseToEnd();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, ErrorKind::handler);
  EXPECT_EQ(st->message, "model full");
  // This is the tick of the first of the two kills, so the pass stopped there and did not go on to
  // the one at 464.
  EXPECT_EQ(st->tick.value, 363);
}

// Positions and view angles (the pawn's eye angles: pitch and yaw) of the
// one player, tick by tick, against demoparser2's X, Y, Z, pitch, yaw.
TEST(RealDemos, PositionsAndViewAnglesMatchAnIndependentParser) {
  std::ifstream ref(demoPath("reference/demoparser2-ticks.json"));
  ASSERT_TRUE(ref);
  nlohmann::json all = nlohmann::json::parse(ref);
  for (const char* name : {"14065", "14132", "14155", "14160"}) {
    SCOPED_TRACE(name);
    // The pointers refer to rows inside the parsed document, which must outlive this map and stay
    // unmodified while it is used.
    std::map<int, const nlohmann::json*> byTick;
    for (const auto& row : all[name]) byTick[row["tick"].get<int>()] = &row;
    std::ifstream in(demoPath(std::string(name) + ".dem"), std::ios::binary);
    Parser p(in);
    // The state after the last frame of each tick.
    struct Snapshot {
      bool found = false;
      Player player;
    };
    std::map<int, Snapshot> ours;
    p.onFrameDone([&] {
      auto it = byTick.find(p.state().tick().value);
      if (it == byTick.end()) return;
      // A later frame of the same tick reuses the entry. Clearing found keeps a player seen in an
      // earlier frame from counting when the last one lacks him.
      Snapshot& s = ours[it->first];
      s.found = false;
      // The reference stores the Steam ID as a string, so ours is converted before the comparison.
      for (const Player* c : p.state().players())
        if (std::to_string(c->steamId) == (*it->second)["steamid"].get<std::string>()) {
          s.found = true;
          s.player = *c;
        }
    });
    Status st = p.parseToEnd();
    ASSERT_FALSE(st) << st->describe();
    // The loop below visits only ticks that we saw, so a reference tick without a frame would go
    // unnoticed without this check.
    EXPECT_EQ(ours.size(), byTick.size());
    auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-3; };
    // Angles are compared modulo a full turn: 270 and -90 differ by 360, whose remainder is 0, so
    // they match.
    auto sameAngle = [](double a, double b) {
      return std::fabs(std::remainder(a - b, 360.0)) <= 1e-3;
    };
    int mismatches = 0;
    for (const auto& [tick, snap] : ours) {
      const nlohmann::json& row = *byTick[tick];
      const Player& pl = snap.player;
      // found is tested first, so a default-constructed player is never compared.
      bool ok = snap.found && close(pl.position.x, row["X"].get<double>()) &&
                close(pl.position.y, row["Y"].get<double>()) &&
                close(pl.position.z, row["Z"].get<double>()) &&
                sameAngle(pl.yaw, row["yaw"].get<double>()) &&
                sameAngle(pl.pitch, row["pitch"].get<double>()) &&
                pl.health == row["health"].get<int>() && pl.team == row["team_num"].get<int>() &&
                pl.name == row["name"].get<std::string>();
      // The counter rises on each mismatch but only the first three are printed: ten mismatches
      // give three detailed failures, and the final check reports 10.
      if (!ok && mismatches++ < 3)
        ADD_FAILURE() << "tick " << tick << ": ours " << pl.position.x << " " << pl.position.y
                      << " " << pl.position.z << " yaw " << pl.yaw << " pitch " << pl.pitch
                      << " hp " << pl.health << " team " << pl.team << ", theirs " << row.dump();
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
