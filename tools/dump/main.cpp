// cs2demo-dump [--threads N] DEMO
//
// Prints one JSON object with what the reader sees in a demo: map, tick
// rate, last frame tick, whether it is a point-of-view recording, the
// players, the count of each game event, every kill, the round events and
// the bomb's plants, defuses and explosions.
// Warnings go to standard error. Exit status 1 when the pass fails (the JSON
// then carries "error" and what was read before it).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "cs2demo/demo.h"

namespace {

const char* kindName(cs2demo::ErrorKind k) {
  switch (k) {
    case cs2demo::ErrorKind::io: return "io";
    case cs2demo::ErrorKind::truncated: return "truncated";
    case cs2demo::ErrorKind::corrupt: return "corrupt";
    case cs2demo::ErrorKind::unsupported: return "unsupported";
    case cs2demo::ErrorKind::not_cs2: return "not_cs2";
    case cs2demo::ErrorKind::handler: return "handler";
  }
  return "?";
}

nlohmann::json pos(const cs2demo::Vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace

int main(int argc, char** argv) {
  // --threads N: entity data decoded side by side on N threads (0, the
  // default: by the machine's cores; 1: on the calling thread alone).
  cs2demo::ParserOptions options;
  if (argc == 4 && std::string_view(argv[1]) == "--threads") {
    options.threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::cerr << "usage: cs2demo-dump [--threads N] DEMO\n";
    return 2;
  }
  if (!std::ifstream(argv[1], std::ios::binary)) {
    std::cerr << "cs2demo-dump: cannot open " << argv[1] << "\n";
    return 2;
  }
  cs2demo::Parser parser(std::filesystem::path(argv[1]), std::move(options));
  const cs2demo::GameState& gs = parser.state();
  nlohmann::json out;
  bool pov = false;
  std::string map;
  std::map<std::string, int> counts;
  nlohmann::json kills = nlohmann::json::array(), rounds = nlohmann::json::array();

  parser.onPovDetected([&] { pov = true; });
  parser.onServerInfo([&](const cs2demo::ServerInfo& s) { map = s.mapName; });
  parser.onGameEvent([&](std::string_view name) { ++counts[std::string(name)]; });
  parser.onWarning([](const std::string& w) { std::cerr << "warning: " << w << "\n"; });
  parser.onRoundStart([&] {
    rounds.push_back({{"event", "round_start"}, {"tick", gs.tick().value}});
  });
  parser.onFreezeTimeEnd([&] {
    rounds.push_back({{"event", "freeze_end"}, {"tick", gs.tick().value}});
  });
  parser.onRoundEnd([&](const cs2demo::RoundEnd& e) {
    rounds.push_back({{"event", "round_end"}, {"tick", gs.tick().value}, {"winner", e.winner}});
  });
  parser.onKill([&](const cs2demo::Kill& k) {
    nlohmann::json j = {{"tick", gs.tick().value},
                        {"weapon", k.weapon},
                        {"weapon_type", static_cast<int>(k.weaponType)},
                        {"headshot", k.headshot},
                        {"penetrated", k.penetratedObjects},
                        {"noscope", k.noScope},
                        {"thrusmoke", k.throughSmoke},
                        {"attackerblind", k.attackerBlind}};
    j["killer"] = k.killer ? nlohmann::json(k.killer->name) : nlohmann::json();
    j["victim"] = k.victim ? nlohmann::json(k.victim->name) : nlohmann::json();
    if (k.killer) j["killer_pos"] = pos(k.killer->position);
    if (k.victim) j["victim_pos"] = pos(k.victim->position);
    kills.push_back(std::move(j));
  });
  nlohmann::json bombs = nlohmann::json::array();
  for (const char* name : {"bomb_planted", "bomb_defused", "bomb_exploded"})
    parser.onGameEvent(name, [&](const cs2demo::GameEvent& e) {
      const cs2demo::Player* who = e.player("userid");
      bombs.push_back({{"event", e.name()},
                       {"tick", e.tick().value},
                       {"player", who ? nlohmann::json(who->name) : nlohmann::json()},
                       {"site", e.integer("site")}});
    });
  parser.onFrameDone([] {});

  cs2demo::Status st = parser.parseToEnd();

  out["map"] = map;
  out["tick_rate"] = parser.tickRate();
  out["last_tick"] = parser.lastTick().value;
  out["pov"] = pov;
  out["client_name"] = parser.clientName();
  out["server_start_tick"] = parser.serverStartTick();
  nlohmann::json players = nlohmann::json::array();
  for (const cs2demo::Player* p : gs.players()) {
    players.push_back({{"name", p->name},
                       {"steamid", std::to_string(p->steamId)},
                       {"user_id", p->userId},
                       {"bot", p->bot},
                       {"team", p->team}});
  }
  out["players"] = players;
  out["events"] = counts;
  out["kills"] = kills;
  out["rounds"] = rounds;
  out["bombs"] = bombs;
  if (st) out["error"] = {{"kind", kindName(st->kind)}, {"message", st->describe()}};
  std::cout << out.dump(2) << "\n";
  return st ? 1 : 0;
}
