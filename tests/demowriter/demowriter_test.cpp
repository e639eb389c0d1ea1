// Written demos must read back through two independent readers (the
// project's reader and the npm demo parser) with the scenario's players,
// kills and positions.
#include <demowriter/demowriter.h>

#include <cs2demo/demo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>

#include "../common/shell.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every call in one process gives the same directory, and each test deletes it at its end. The
// tests of one program run one after another, so they do not clear each other's files.
fs::path tempDir() {
  fs::path d = fs::temp_directory_path() / ("demowriter-test-" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

std::string run(const std::string& cmd) { return testing_shell::commandOutput(cmd); }

// Error output from Node is mixed into the text on purpose of the command's redirection, so a
// failing script makes json::parse throw.
json independent(const fs::path& demo) {
  const std::string src = ORVANE_SOURCE_DIR;
  std::string out = run("NODE_PATH='" + src + "/node_modules' node '" + src +
                        "/tests/demowriter/dp2.js' '" + demo.string() + "' 2>&1");
  return json::parse(out);
}

// One kill as the project's reader reports it, flattened to plain values so that it stays usable
// after the parser is gone. Of the positions only x and y are kept.
struct ReadKill {
  int tick;
  std::string killer, victim, weapon;
  bool headshot;
  float kx, ky, vx, vy;
  int penetrated;
  bool noScope, throughSmoke, blind;
};

// The rounds are kept in the order their callbacks fired, so comparing the list checks the
// sequence as well as the ticks. Players are keyed by name, which requires distinct names in a
// scenario.
struct Read {
  std::vector<ReadKill> kills;
  std::vector<std::pair<std::string, int>> rounds;  // event, tick
  std::map<std::string, uint64_t> players;
  std::string map;
  cs2demo::Status status;
};

// All callbacks are set before parseToEnd, which drives them. They refer to locals of this
// function and are finished by the time it returns.
Read ours(const fs::path& demo) {
  Read r;
  std::ifstream in(demo, std::ios::binary);
  cs2demo::Parser p(in);
  p.onServerInfo([&](const cs2demo::ServerInfo& si) { r.map = si.mapName; });
  p.onKill([&](const cs2demo::Kill& k) {
    // A kill without a known killer or victim gets an empty name, and its coordinates stay at the
    // zeros given here.
    ReadKill rk{p.state().tick().value,
                k.killer ? k.killer->name : "",
                k.victim ? k.victim->name : "",
                k.weapon,
                k.headshot,
                0,
                0,
                0,
                0,
                k.penetratedObjects,
                k.noScope,
                k.throughSmoke,
                k.attackerBlind};
    // The comma joins both assignments into one statement, so the null check covers x and y alike.
    if (k.killer) rk.kx = k.killer->position.x, rk.ky = k.killer->position.y;
    if (k.victim) rk.vx = k.victim->position.x, rk.vy = k.victim->position.y;
    r.kills.push_back(rk);
  });
  p.onRoundStart([&] { r.rounds.emplace_back("start", p.state().tick().value); });
  p.onFreezeTimeEnd([&] { r.rounds.emplace_back("live", p.state().tick().value); });
  // The winning team is made part of the label, so a win of team 2 is recorded as "end2" and a
  // wrong winner fails the same comparison as a wrong tick.
  p.onRoundEnd([&](const cs2demo::RoundEnd& e) {
    r.rounds.emplace_back("end" + std::to_string(e.winner), p.state().tick().value);
  });
  r.status = p.parseToEnd();
  // Read after the parse, so this is the player list as it stands at the end of the demo.
  for (const cs2demo::Player* pl : p.state().players()) r.players[pl->name] = pl->steamId;
  return r;
}

// Warm-up kills come first, then those of each round in turn. The callers pair this list by index
// with the kills read from the demo, so it has to be in the order the demo plays them.
std::vector<demowriter::Kill> allKills(const demowriter::Scenario& s) {
  std::vector<demowriter::Kill> out = s.warmupKills;
  for (const auto& r : s.rounds) out.insert(out.end(), r.kills.begin(), r.kills.end());
  return out;
}

// Four human players, a warm-up with one kill and two rounds. Its later kills carry the less usual
// flags: the awp kill has noscope and attackerblind, the m4a1 kill has penetrated 2 and thrusmoke.
// The argument is spliced into the JSON as a bare true or false.
demowriter::Scenario small(bool roundEvents) {
  return demowriter::parseScenario(R"({
    "map": "de_inferno", "round_events": )" +
                                   std::string(roundEvents ? "true" : "false") + R"(,
    "full_packet_seconds": 5,
    "players": [
      {"name": "Alpha", "steamid": "76561198000000001", "team": 2},
      {"name": "Bravo", "steamid": "76561198000000002", "team": 2},
      {"name": "Charlie", "steamid": "76561198000000003", "team": 3},
      {"name": "Delta", "steamid": "76561198000000004", "team": 3}],
    "warmup": {"end": 300, "kills": [{"tick": 100, "killer": "Alpha", "victim": "Charlie"}]},
    "rounds": [
      {"start": 400, "freeze_end": 600, "end": 1200, "winner": 2, "kills": [
        {"tick": 700, "killer": "Alpha", "victim": "Charlie", "headshot": true},
        {"tick": 900, "killer": "Delta", "victim": "Bravo", "weapon": "knife"},
        {"tick": 1100, "killer": "Alpha", "victim": "Delta", "weapon": "awp", "noscope": true, "attackerblind": true}]},
      {"start": 1400, "freeze_end": 1600, "end": 2200, "winner": 3, "kills": [
        {"tick": 1800, "killer": "Charlie", "victim": "Alpha", "weapon": "m4a1", "penetrated": 2, "headshot": true,
         "thrusmoke": true}]}]
  })");
}

// Both readers against the scenario: every kill with its tick, players,
// weapon, headshot and the two positions; every player with its SteamID64.
void expectReadBack(const demowriter::Scenario& s, const fs::path& demo) {
  // The scenario must have no bots: the npm parser gives them a null name, and reading null as a
  // string throws. A fatal check here leaves only this helper, and the calling test carries on.
  const auto want = allKills(s);
  Read r = ours(demo);
  ASSERT_FALSE(r.status) << r.status->describe();
  EXPECT_EQ(r.map, s.map);
  // Looking up a missing name inserts a zero id, so a player the reader never saw shows up as a
  // mismatch.
  for (const auto& p : s.players) EXPECT_EQ(r.players[p.name], p.steamId) << p.name;
  json dp = independent(demo);
  // Both counts are settled before the loop, which uses one index for three lists.
  ASSERT_EQ(r.kills.size(), want.size());
  ASSERT_EQ(dp["kills"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    const auto& k = r.kills[i];
    const json& d = dp["kills"][i];
    SCOPED_TRACE("kill " + std::to_string(i) + " at tick " + std::to_string(w.tick));
    EXPECT_EQ(k.tick, w.tick);
    EXPECT_EQ(k.killer, w.killer);
    EXPECT_EQ(k.victim, w.victim);
    EXPECT_EQ(k.weapon, w.weapon);
    EXPECT_EQ(k.headshot, w.headshot);
    EXPECT_EQ(d["tick"].get<int>(), w.tick);
    EXPECT_EQ(d["killer"].get<std::string>(), w.killer);
    EXPECT_EQ(d["victim"].get<std::string>(), w.victim);
    EXPECT_EQ(d["weapon"].get<std::string>(), w.weapon);
    EXPECT_EQ(d["headshot"].get<bool>(), w.headshot);
    // The flags the highlight labels come from.
    EXPECT_EQ(k.penetrated, w.penetrated);
    EXPECT_EQ(k.noScope, w.noScope);
    EXPECT_EQ(k.throughSmoke, w.throughSmoke);
    EXPECT_EQ(k.blind, w.attackerBlind);
    EXPECT_EQ(d["penetrated"].get<int>(), w.penetrated);
    EXPECT_EQ(d["noscope"].get<bool>(), w.noScope);
    EXPECT_EQ(d["thrusmoke"].get<bool>(), w.throughSmoke);
    EXPECT_EQ(d["attackerblind"].get<bool>(), w.attackerBlind);
    // poseAt takes a player's position in the scenario list, not a name, so both names are turned
    // into indexes first.
    int ki = -1, vi = -1;
    for (size_t p = 0; p < s.players.size(); ++p) {
      if (s.players[p].name == w.killer) ki = static_cast<int>(p);
      if (s.players[p].name == w.victim) vi = static_cast<int>(p);
    }
    // The expected place is computed from the scenario at the tick of the kill, by the library's
    // own pose function. The readers' values may differ from it by up to 0.01.
    const auto kp = demowriter::poseAt(s, ki, w.tick);
    const auto vp = demowriter::poseAt(s, vi, w.tick);
    EXPECT_NEAR(k.kx, kp.x, 0.01);
    EXPECT_NEAR(k.ky, kp.y, 0.01);
    EXPECT_NEAR(k.vx, vp.x, 0.01);
    EXPECT_NEAR(k.vy, vp.y, 0.01);
    EXPECT_NEAR(d["killer_pos"][0].get<double>(), kp.x, 0.01);
    EXPECT_NEAR(d["victim_pos"][1].get<double>(), vp.y, 0.01);
  }
  // The independent parser's per-tick positions and view yaw of every player.
  for (const json& t : dp["ticks"]) {
    int idx = -1;
    for (size_t p = 0; p < s.players.size(); ++p)
      if (s.players[p].name == t["name"].get<std::string>()) idx = static_cast<int>(p);
    // A row for a name outside the scenario stops the check here, before -1 could be used as an
    // index.
    ASSERT_GE(idx, 0);
    const auto pose = demowriter::poseAt(s, idx, t["tick"].get<int>());
    EXPECT_NEAR(t["X"].get<double>(), pose.x, 0.01);
    EXPECT_NEAR(t["Y"].get<double>(), pose.y, 0.01);
    EXPECT_NEAR(t["Z"].get<double>(), pose.z, 0.01);
    EXPECT_NEAR(t["yaw"].get<double>(), pose.yaw, 0.01);
    // The team is taken from the pose at this tick rather than from the player's entry in the
    // scenario.
    EXPECT_EQ(t["team_num"].get<int>(), pose.team);
  }
}

// Writes the same small match twice, once with round events and once without, and expects
// identical readings. Each variant has its own file name.
TEST(DemoWriter, BothReadersSeeTheScenarioWithAndWithoutRoundEvents) {
  const fs::path dir = tempDir();
  for (bool events : {true, false}) {
    SCOPED_TRACE(events ? "round events" : "game-rules fields only");
    const auto s = small(events);
    const fs::path demo = dir / (events ? "events.dem" : "rules.dem");
    demowriter::writeDemo(s, demo);
    expectReadBack(s, demo);
    // Rounds come from the events or from the game-rules entity alike.
    Read r = ours(demo);
    // The order is start, live, end for each round. The warm-up that ends at tick 300 adds no
    // entry, though its kill is still among those read back.
    const std::vector<std::pair<std::string, int>> rounds = {{"start", 400}, {"live", 600},
                                                             {"end2", 1200}, {"start", 1400},
                                                             {"live", 1600}, {"end3", 2200}};
    EXPECT_EQ(r.rounds, rounds);
  }
  fs::remove_all(dir);
}

TEST(DemoWriter, CompetitiveMatchReadsBackInFull) {
  const fs::path dir = tempDir();
  const auto s = demowriter::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                          "tools/demowriter/scenarios/competitive.json");
  // These two checks guard the sample itself: if it shrank, the read-back below could still pass
  // while covering far less.
  EXPECT_EQ(s.players.size(), 10u);
  EXPECT_GE(s.rounds.size(), 24u);
  const fs::path demo = dir / "competitive.dem";
  demowriter::writeDemo(s, demo);
  expectReadBack(s, demo);
  fs::remove_all(dir);
}

// The generic game-event handlers on the competitive match: the bomb's
// plant, defuse and explosion with their player, tick and site, and the
// damage before every kill, each player key resolved by slot and by pawn.
TEST(DemoWriter, BombAndDamageEventsReachTheirHandlers) {
  const fs::path dir = tempDir();
  const auto s = demowriter::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                          "tools/demowriter/scenarios/competitive.json");
  const fs::path demo = dir / "competitive.dem";
  demowriter::writeDemo(s, demo);

  // event, player, tick, site
  using Seen = std::tuple<std::string, std::string, int, int64_t>;
  // One list is built from the scenario and the other by the handlers during the parse. They are
  // compared in order, so the events must arrive in the sequence in which the rounds are written.
  std::vector<Seen> want, got;
  for (const auto& r : s.rounds) {
    const demowriter::Bomb& b = r.bomb;
    // An empty planter marks a round without a bomb. For the defuse and the explosion a tick of
    // zero means it did not happen.
    if (b.planter.empty()) continue;
    want.emplace_back("bomb_planted", b.planter, b.planted, b.site);
    if (b.defused) want.emplace_back("bomb_defused", b.defuser, b.defused, b.site);
    // The explosion is credited to the planter, since nobody else acts at that moment.
    if (b.exploded) want.emplace_back("bomb_exploded", b.planter, b.exploded, b.site);
  }
  // Each of the two rounds gives a plant and one outcome. The fixed number keeps the comparison
  // from passing on two empty lists.
  ASSERT_EQ(want.size(), 4u) << "the scenario's two bomb rounds";

  std::ifstream in(demo, std::ios::binary);
  cs2demo::Parser p(in);
  for (const char* name : {"bomb_planted", "bomb_defused", "bomb_exploded"})
    p.onGameEvent(name, [&](const cs2demo::GameEvent& e) {
      const cs2demo::Player* who = e.player("userid");
      // A fatal check inside a handler returns from that handler only. The parse goes on, and the
      // test is still marked as failed.
      ASSERT_NE(who, nullptr);
      // The slot key and the pawn key must lead to the very same player object, so the pointers
      // are compared and not just the names.
      EXPECT_EQ(e.player("userid_pawn"), who);
      EXPECT_EQ(e.keyType(2), cs2demo::EventKeyType::int16);
      EXPECT_EQ(e.tick(), p.state().tick());
      got.emplace_back(std::string(e.name()), who->name, e.tick().value, e.integer("site"));
    });
  std::vector<std::tuple<int, std::string, std::string, int64_t>> hurts;
  p.onGameEvent("player_hurt", [&](const cs2demo::GameEvent& e) {
    const cs2demo::Player* victim = e.player("userid");
    // The attacker may be null, and then the pawn key has to be null too; the entry gets an empty
    // name.
    const cs2demo::Player* attacker = e.player("attacker");
    ASSERT_NE(victim, nullptr);
    EXPECT_EQ(e.player("userid_pawn"), victim);
    EXPECT_EQ(e.player("attacker_pawn"), attacker);
    hurts.emplace_back(e.tick().value, attacker ? attacker->name : "", victim->name,
                       e.integer("dmg_health"));
  });
  ASSERT_FALSE(p.parseToEnd());
  EXPECT_EQ(got, want);
  std::vector<std::tuple<int, std::string, std::string, int64_t>> wantHurts;
  // Exactly one damage event of 100 health is expected for each kill, at the same tick and in the
  // same order, warm-up included. An extra or missing event shifts the list and fails the
  // comparison.
  for (const auto& k : allKills(s)) wantHurts.emplace_back(k.tick, k.killer, k.victim, 100);
  EXPECT_EQ(hurts, wantHurts);
  fs::remove_all(dir);
}

// Bots carry no SteamID64 (the npm parser cannot name them in events, so
// only the project's reader is asked here).
TEST(DemoWriter, BotsAreBotsWithoutSteamIds) {
  const fs::path dir = tempDir();
  const auto s = demowriter::parseScenario(R"({"map": "de_nuke", "players": [
      {"name": "Alpha", "steamid": "76561198000000001", "team": 2}, {"name": "Bot York", "bot": true, "team": 3}],
    "rounds": [{"start": 100, "freeze_end": 200, "end": 600, "winner": 3,
      "kills": [{"tick": 400, "killer": "Bot York", "victim": "Alpha", "weapon": "galilar"}]}]})");
  demowriter::writeDemo(s, dir / "bots.dem");
  std::ifstream in(dir / "bots.dem", std::ios::binary);
  cs2demo::Parser p(in);
  // Starts false, so a demo in which no kill is reported fails the test too.
  bool botKiller = false;
  p.onKill([&](const cs2demo::Kill& k) {
    // The null check comes first and guards the two reads after it. An id of zero is how a player
    // without a SteamID64 appears.
    botKiller = k.killer && k.killer->bot && k.killer->steamId == 0;
  });
  ASSERT_FALSE(p.parseToEnd());
  EXPECT_TRUE(botKiller);
  fs::remove_all(dir);
}

// The file ends as the game's demos do: the stop frame, an empty
// spawn-groups frame named by bytes 12-15, the file info named by bytes 8-11.
TEST(DemoWriter, HeaderNamesTheSpawnGroupsAndFileInfoAfterTheStopFrame) {
  const fs::path dir = tempDir();
  const auto st = demowriter::writeDemo(small(true), dir / "tail.dem");
  std::ifstream in(dir / "tail.dem", std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), {});
  // Assembles four bytes with the lowest first: 10 00 00 00 in hex gives 16. The step through
  // uint8_t matters where char is signed, as a byte of 0x80 or more would otherwise spread its
  // sign over the higher bits.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(d[at + i])) << (8 * i);
    return v;
  };
  // Each byte carries seven bits, lowest group first, and a set top bit means another byte
  // follows. AC 02 in hex gives 44 + (2 << 7) = 300. The offset is a reference and is left just
  // past the number. The checked at() throws at the end of the data, so a cut-off number cannot
  // loop on.
  auto varint = [&](size_t& at) {
    uint64_t v = 0;
    for (int s = 0;; s += 7) {
      const uint8_t b = uint8_t(d.at(at++));
      v |= uint64_t(b & 0x7F) << s;
      if (!(b & 0x80)) return v;
    }
  };
  // Here at is the offset of the frame's first byte, its command number, and not of its payload.
  // The header's offsets are compared with that same value.
  struct Frame {
    uint64_t cmd, tick, size;
    size_t at;
  };
  std::vector<Frame> frames;
  // Frames begin right after the 16 header bytes and follow each other without gaps, so walking
  // them by size visits each one once.
  for (size_t at = 16; at < d.size();) {
    Frame f{0, 0, 0, at};
    // The comma operator fixes the order from left to right, which is needed because each call
    // reads where the previous one stopped.
    f.cmd = varint(at), f.tick = varint(at), f.size = varint(at);
    at += f.size;
    frames.push_back(f);
  }
  // The sizes are unsigned, so with fewer than three frames the subtraction below would wrap round
  // to a huge index.
  ASSERT_GE(frames.size(), 3u);
  const Frame& stop = frames[frames.size() - 3];
  const Frame& spawn = frames[frames.size() - 2];
  const Frame& info = frames.back();
  EXPECT_EQ(stop.cmd, 0u);
  EXPECT_EQ(spawn.cmd, 15u);
  EXPECT_EQ(spawn.size, 0u);
  EXPECT_EQ(info.cmd, 2u);
  // The frame after the stop carries the last tick that writeDemo reported, which ties the
  // returned statistics to the bytes in the file.
  EXPECT_EQ(spawn.tick, uint64_t(st.lastTick));
  EXPECT_EQ(u32(8), info.at);
  EXPECT_EQ(u32(12), spawn.at);
  fs::remove_all(dir);
}

TEST(DemoWriter, CompressedCopiesHoldTheSameDemo) {
  const fs::path dir = tempDir();
  const auto s = small(true);
  demowriter::writeDemo(s, dir / "plain.dem");
  // One compression with its file extension, the bytes its format starts with and the command that
  // unpacks it to standard output.
  struct Case {
    demowriter::Compression c;
    const char* ext;
    const char* magic;
    const char* unpack;
  };
  const Case cases[] = {{demowriter::Compression::gz, "gz", "\x1f\x8b", "gzip -dc"},
                        {demowriter::Compression::bz2, "bz2", "BZh", "bzip2 -dc"},
                        {demowriter::Compression::zst, "zst", "\x28\xb5\x2f\xfd", "zstd -qdc"}};
  std::ifstream pin(dir / "plain.dem", std::ios::binary);
  // The uncompressed file is the reference. Each copy is written anew from the same scenario, so
  // the comparison also needs the writer to give the same bytes every time.
  const std::string plain((std::istreambuf_iterator<char>(pin)), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const fs::path out = dir / (std::string("demo.dem.") + c.ext);
    demowriter::writeDemo(s, out, c.c);
    std::ifstream in(out, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    // The signatures are two, three and four bytes long, so only that much of the four bytes read
    // is compared. None contains a zero byte, which strlen would take for the end.
    EXPECT_EQ(head.substr(0, std::strlen(c.magic)), c.magic);
    // Unpacking is left to the system's own tools, so a stream that only the writer's library
    // could read would fail here.
    EXPECT_EQ(run(std::string(c.unpack) + " '" + out.string() + "'"), plain);
    // No uncompressed working file may be left beside the finished copy.
    EXPECT_FALSE(fs::exists(out.string() + ".plain.tmp"));
  }
  fs::remove_all(dir);
}

TEST(DemoWriter, RefusesScenariosItCannotWrite) {
  // Two valid players as a fragment without outer braces, so that each later case can add its own
  // faulty part and fail for that reason alone.
  const std::string players =
      R"("players": [{"name": "A", "steamid": "76561198000000001", "team": 2},
                                              {"name": "B", "steamid": "76561198000000002", "team": 3}])";
  // The error is a piece of the expected message, not the whole text, so the wording around it may
  // change.
  struct Case {
    std::string json, error;
  };
  // The cases go from malformed JSON through players and settings to rounds, kills and the bomb.
  // Some are wrong only in combination: a planter killed at tick 16 cannot plant at 20, and a bomb
  // defused at 30 cannot also explode at 35.
  const Case cases[] = {
      {"[1]", "must be a JSON object"},
      {"{", "parse error"},
      {R"({"players": []})", "1 to 64 players"},
      {R"({"players": [{"name": "A", "team": 2}]})", "needs a steamid"},
      {R"({"players": [{"name": "A", "bot": true, "steamid": "1", "team": 2}]})",
       "a bot has no steamid"},
      {R"({"players": [{"name": "A", "steamid": "12x", "team": 2}]})", "decimal string"},
      {R"({"players": [{"name": "A", "steamid": "1", "team": 4}]})", "team must be 2 or 3"},
      {"{" + players + R"(, "tick_rate": 0})", "tick_rate"},
      {"{" + players + R"(, "rounds": [{"start": 10, "freeze_end": 5, "end": 20, "winner": 2}]})",
       "freeze_end"},
      {"{" + players + R"(, "rounds": [{"start": 10, "freeze_end": 15, "end": 20, "winner": 1}]})",
       "winner"},
      {"{" + players + R"(, "rounds": [{"start": 10, "freeze_end": 15, "end": 20, "winner": 2,
          "kills": [{"tick": 16, "killer": "A", "victim": "Z"}]}]})",
       "unknown victim"},
      {"{" + players + R"(, "rounds": [{"start": 10, "freeze_end": 15, "end": 20, "winner": 2,
          "kills": [{"tick": 16, "killer": "A", "victim": "B"}, {"tick": 17, "killer": "A", "victim": "B"}]}]})",
       "already dead"},
      {"{" + players + R"(, "rounds": [{"start": 10, "freeze_end": 15, "end": 20, "winner": 2,
          "kills": [{"tick": 5, "killer": "A", "victim": "B"}]}]})",
       "inside the round"},
      {"{" + players +
           R"(, "warmup": {"end": 50, "kills": [{"tick": 60, "killer": "A", "victim": "B"}]}})",
       "inside the warm-up"},
      {"{" + players + R"(, "rounds": [{"start": 10, "freeze_end": 15, "end": 40, "winner": 2,
          "kills": [{"tick": 16, "killer": "B", "victim": "A"}],
          "bomb": {"planter": "A", "planted": 20, "exploded": 35}}]})",
       "the planter is dead"},
      {"{" + players + R"(, "rounds": [{"start": 10, "freeze_end": 15, "end": 40, "winner": 2,
          "bomb": {"planter": "A", "planted": 20, "defuser": "B", "defused": 30, "exploded": 35}}]})",
       "not both"},
  };
  // Accepting a bad scenario is recorded without ending the loop, so one run reports every case
  // that fails. An exception of another type is not caught here and fails the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      demowriter::parseScenario(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const demowriter::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace

// The match's own entities as a reader sees them, on one thread and side
// by side (they come and go across the sections): the bomb carried by the
// planter until the plant, then planted at its site until the next round,
// defused at the defuse; the rifle a dying player drops lying owner-less
// until the next round starts; a grenade of every living player in flight.
TEST(DemoWriter, TheBombDropsAndGrenadesComeAndGo) {
  const fs::path dir = tempDir();
  const auto s = demowriter::parseScenario(R"({
    "map": "de_dust2", "full_packet_seconds": 8, "halftime_after": 0,
    "players": [
      {"name": "Alpha", "steamid": "76561198000000001", "team": 2},
      {"name": "Bravo", "steamid": "76561198000000002", "team": 3}],
    "rounds": [
      {"start": 64, "freeze_end": 128, "end": 2000, "winner": 3, "reason": 7,
       "bomb": {"planter": "Alpha", "planted": 1000, "site": 355, "defuser": "Bravo", "defused": 1800}},
      {"start": 2100, "freeze_end": 2164, "end": 3000, "winner": 3, "kills": [
        {"tick": 2900, "killer": "Bravo", "victim": "Alpha"}]}]
  })");
  const fs::path demo = dir / "props.dem";
  demowriter::writeDemo(s, demo);

  // What one finished frame shows of these entities, as plain numbers. The defaulted comparison
  // covers every field, so two reads are equal only when they agree on all of them.
  struct Frame {
    int tick, c4, c4Owner, alphaPawn, planted, site, defused, rifles, flying;
    bool operator==(const Frame&) const = default;
  };
  // The same reading with a chosen number of threads. The fields have to be requested from the
  // options before these are moved into the parser; the returned handles are then used to look up
  // entities during the parse.
  auto read = [&](unsigned threads) {
    cs2demo::ParserOptions o;
    o.threads = threads;
    const auto c4Owner = o.field("CC4", "m_hOwnerEntity");
    const auto site = o.field("CPlantedC4", "m_nBombSite");
    const auto defused = o.field("CPlantedC4", "m_bBombDefused");
    const auto rifle = o.field("CAK47", "m_hOwnerEntity");
    const auto smoke = o.field("CSmokeGrenadeProjectile", "m_hThrower");
    const auto flash = o.field("CFlashbangProjectile", "m_hThrower");
    const auto he = o.field("CHEGrenadeProjectile", "m_hThrower");
    const auto molotov = o.field("CMolotovProjectile", "m_hThrower");
    const auto decoy = o.field("CDecoyProjectile", "m_hThrower");
    cs2demo::Parser p(demo, std::move(o));
    std::vector<Frame> frames;
    p.onFrameDone([&] {
      const cs2demo::GameState& gs = p.state();
      Frame f{gs.tick().value, 0, -1, -1, 0, 0, 0, 0, 0};
      // Slot 0 is Alpha, the first player in the scenario. Without a player there the index stays
      // -1.
      if (const cs2demo::Player* alpha = gs.bySlot(0)) f.alphaPawn = alpha->pawn.index();
      for (const auto& e : gs.entities(c4Owner)) {
        ++f.c4;
        // The low 14 bits of an entity handle are the entity's index and the rest is a serial
        // number. Masking makes the owner comparable with the pawn index stored above.
        f.c4Owner = static_cast<int>(e.get(c4Owner)->u & 0x3fff);
      }
      for (const auto& e : gs.entities(site)) {
        ++f.planted;
        f.site = static_cast<int>(e.get(site)->integer());
        f.defused = e.get(defused)->boolean();
      }
      // A handle with all bits set refers to no entity. Counting only those leaves out the rifles
      // that players are carrying.
      for (const auto& e : gs.entities(rifle))
        if (e.get(rifle)->u == 0xFFFFFFFFu) ++f.rifles;
      // Adds up all five kinds of grenade projectile, so the total does not tell which kind is in
      // the air.
      for (auto id : {smoke, flash, he, molotov, decoy}) f.flying += gs.entities(id).size();
      frames.push_back(f);
    });
    // A fatal assertion cannot be used in a function that returns a value, so a parse error is
    // recorded and the frames read so far are returned. With several threads seven sections are
    // expected: those from ticks 1, 512, 1024, 1536, 2048, 2560 and 3072.
    EXPECT_FALSE(p.parseToEnd());
    // Side by side, every section (one from each full packet: tick 1, then
    // every 512 ticks) is the workers': each full packet holds just the
    // state that the changes before it built.
    if (threads > 1) EXPECT_EQ(p.stats().sectionsSideBySide, 7u);
    return frames;
  };
  const std::vector<Frame> frames = read(1);
  // If several frames share a tick, the last one is kept. Asking for a tick that has no frame
  // throws instead of giving a zeroed frame.
  std::map<int, Frame> byTick;
  for (const Frame& f : frames) byTick[f.tick] = f;
  auto at = [&](int tick) { return byTick.at(tick); };
  // Ticks 999 and 1000 lie on either side of the plant: the carried bomb disappears in the same
  // frame in which the planted one appears.
  EXPECT_EQ(at(999).c4, 1);
  EXPECT_EQ(at(999).c4Owner, at(999).alphaPawn);
  EXPECT_EQ(at(999).planted, 0);
  EXPECT_EQ(at(1000).c4, 0);
  EXPECT_EQ(at(1000).planted, 1);
  EXPECT_EQ(at(1000).site, 355);
  EXPECT_FALSE(at(1799).defused);
  EXPECT_TRUE(at(1800).defused);
  // The round ends at 2000, but the planted bomb stays until the next one starts at 2100, when
  // there is a carried bomb again.
  EXPECT_EQ(at(2099).planted, 1);
  EXPECT_EQ(at(2100).planted, 0);
  EXPECT_EQ(at(2100).c4, 1);
  EXPECT_EQ(at(2899).rifles, 0);
  EXPECT_EQ(at(2900).rifles, 1);  // Alpha's rifle, where Alpha fell
  // The second round ended at 3000 and no other follows, so nothing has cleared the rifle by tick
  // 3100.
  EXPECT_EQ(at(3100).rifles, 1);
  int flying = 0;
  for (const Frame& f : frames) flying = std::max(flying, f.flying);
  EXPECT_EQ(flying, 2);  // one smoke still smoking as the other's flashbang flies

  // Repeats the read on four threads and compares every frame with the single-threaded one,
  // including their number and order.
  EXPECT_TRUE(read(4) == frames) << "side by side the entities differ";
  fs::remove_all(dir);
}
