// The whole reader over arbitrary bytes, with every handler registered and
// a declared field, so that entities, events and rounds are all decoded.
// Any input must end in a Status, never in a crash, a hang or a sanitizer
// report.
#include <cstddef>
#include <cstdint>
#include <istream>

#include "cs2demo/demo.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBuf buf(data, size);
  std::istream in(&buf);
  cs2demo::ParserOptions options;
  const cs2demo::FieldId armor = options.field("CCSPlayerPawn", "m_ArmorValue");
  cs2demo::Parser p(in, options);
  size_t seen = 0;
  p.onPovDetected([&] { ++seen; });
  p.onServerInfo([&](const cs2demo::ServerInfo& s) { seen += s.mapName.size(); });
  p.onRoundStart([&] { ++seen; });
  p.onFreezeTimeEnd([&] { ++seen; });
  p.onRoundEnd([&](const cs2demo::RoundEnd& e) { seen += static_cast<size_t>(e.winner); });
  p.onKill([&](const cs2demo::Kill& k) {
    if (k.killer) seen += k.killer->name.size();
    if (k.victim) seen += static_cast<size_t>(k.victim->health);
  });
  p.onGameEvent("player_hurt", [&](const cs2demo::GameEvent& e) {
    for (size_t i = 0; i < e.keyCount(); ++i) seen += e.text(e.keyName(i)).size();
    if (const cs2demo::Player* v = e.player("userid_pawn")) seen += v->name.size();
  });
  p.onGameEvent([&](std::string_view n) { seen += n.size(); });
  p.onWarning([&](const std::string& w) { seen += w.size(); });
  p.onFrameDone([&] {
    for (const cs2demo::Player* pl : p.state().participants())
      if (const cs2demo::FieldValue* v = pl->pawn.get(armor)) seen += v->u;
  });
  cs2demo::Status st = p.parseToEnd();
  if (st) seen += st->describe().size();
  return seen == static_cast<size_t>(-1) ? 1 : 0;
}
