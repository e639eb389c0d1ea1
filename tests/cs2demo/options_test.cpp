// Declared interest on the real demos: fields the application names are
// read through the players' entities and the game state, names the demo
// lacks fail the pass when the send tables arrive, and fields nobody
// declared are walked but never stored.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "cs2demo/demo.h"
#include "demo_files.h"

using namespace cs2demo;
using cs2demo::testing::demoPath;

namespace {

// A full pass: every handler that makes the reader decode entities.
Status fullPass(Parser& p) {
  p.onKill([](const Kill&) {});
  p.onRoundStart([] {});
  return p.parseToEnd();
}

TEST(Options, DeclaredFieldsAreReadThroughTheirEntities) {
  std::ifstream in(demoPath("14090.dem"), std::ios::binary);
  ParserOptions o;
  const FieldId health = o.field("CCSPlayerPawn", "m_iHealth");
  const FieldId name = o.field("CCSPlayerController", "m_iszPlayerName");
  const FieldId team = o.field("CCSTeam", "m_iTeamNum");
  Parser p(in, o);
  int checked = 0;
  std::set<uint64_t> teams;
  p.onFrameDone([&] {
    for (const Player* pl : p.state().participants()) {
      ASSERT_NE(pl->controller.get(name), nullptr);
      EXPECT_EQ(pl->controller.get(name)->text(), pl->name);
      EXPECT_EQ(pl->controller.get(health), nullptr) << "a pawn field of the controller";
      if (!pl->pawn) continue;
      ASSERT_NE(pl->pawn.get(health), nullptr);
      EXPECT_EQ(pl->pawn.get(health)->integer(), pl->health);
      ++checked;
    }
    for (EntityView t : p.state().entities(team)) teams.insert(t.get(team)->u);
  });
  Status st = fullPass(p);
  ASSERT_FALSE(st) << st->describe();
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(teams, (std::set<uint64_t>{0, 1, 2, 3}));
}

// Simulation times are the server tick they were sent at, in seconds: a
// chicken's m_flSimulationTime follows net_Tick at 64 ticks per second.
TEST(Options, SimulationTimeIsTheServerTickInSeconds) {
  std::ifstream in(demoPath("14090.dem"), std::ios::binary);
  ParserOptions o;
  const FieldId sim = o.field("CChicken", "m_flSimulationTime");
  Parser p(in, o);
  int changes = 0;
  float last = 0;
  p.onFrameDone([&] {
    for (EntityView chicken : p.state().entities(sim)) {
      float t = chicken.get(sim)->real();
      if (t == last || t == 0) continue;
      last = t;
      ++changes;
      EXPECT_EQ(t * 64, static_cast<float>(p.state().gameTick().value));
    }
  });
  ASSERT_FALSE(fullPass(p));
  EXPECT_GT(changes, 100);
}

TEST(Options, NamesTheDemoLacksFailWhenTheSendTablesArrive) {
  struct Case {
    const char* cls;
    const char* field;
    const char* message;
  };
  const Case cases[] = {
      {"CCSPlayerPawn", "m_iBogus", "class CCSPlayerPawn has no field m_iBogus"},
      {"CCSPlayerPawn", "CBodyComponent.m_bogus", "class CCSPlayerPawn has no field CBodyComponent.m_bogus"},
      {"CBogusEntity", "m_iHealth", "the demo has no class CBogusEntity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::ifstream in(demoPath("14132.dem"), std::ios::binary);
    ParserOptions o;
    o.field(c.cls, c.field);
    Parser p(in, o);
    int frames = 0;
    p.onFrameDone([&] { ++frames; });
    Status st = fullPass(p);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, ErrorKind::unsupported);
    EXPECT_EQ(st->message, c.message);
    EXPECT_EQ(frames, 0) << "before any entity";
  }
  // A pass that decodes no entities resolves no names.
  std::ifstream in(demoPath("14132.dem"), std::ios::binary);
  ParserOptions o;
  o.field("CBogusEntity", "m_iHealth");
  Parser p(in, o);
  p.onServerInfo([](const ServerInfo&) {});
  EXPECT_FALSE(p.parseToEnd());
}

// The same fields are walked whatever is declared; only declared ones are
// stored, and the Player members of groups left out keep their defaults.
TEST(Options, FieldsNobodyDeclaredAreNotStored) {
  auto pass = [](unsigned playerData, Player& host) {
    std::ifstream in(demoPath("14065.dem"), std::ios::binary);
    ParserOptions o;
    o.playerData = playerData;
    Parser p(in, o);
    EXPECT_FALSE(fullPass(p));
    for (const Player* pl : p.state().players())
      if (pl->name == "Partridge") host = *pl;
    return p.stats();
  };
  Player all, none, position;
  const PassStats a = pass(player_all, all);
  const PassStats n = pass(0, none);
  const PassStats pos = pass(player_position, position);
  EXPECT_EQ(a.fieldsDecoded, n.fieldsDecoded);
  EXPECT_EQ(a.entityUpdates, n.entityUpdates);
  EXPECT_GT(a.fieldsDecoded, 5000u);
  EXPECT_LT(n.valuesStored * 100, n.fieldsDecoded) << "teams and game rules only";
  EXPECT_GT(pos.valuesStored, n.valuesStored);
  EXPECT_GT(a.valuesStored, pos.valuesStored);

  EXPECT_EQ(all.team, team_t);
  EXPECT_EQ(all.health, 100);
  EXPECT_NE(all.yaw, 0.0f);
  EXPECT_EQ(none.steamId, all.steamId) << "the userinfo table comes with every pass";
  EXPECT_EQ(none.team, team_unassigned);
  EXPECT_EQ(none.position.x, 0.0f);
  EXPECT_EQ(position.position.x, all.position.x);
  EXPECT_EQ(position.yaw, 0.0f);
  EXPECT_EQ(position.health, 0);
}

}  // namespace
