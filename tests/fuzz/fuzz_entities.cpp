// Entity updates with the real demo's send tables, classes and baselines,
// and the game state read from them. The input is a
// CSVCMsg_PacketEntities message after a first byte that picks the state
// it is read into: 0 an empty table, 1 the table after the demo's own
// first update (so that deltas find their entities).
#include <optional>

#include "fuzz_common.h"
#include "gamestate.h"

namespace {

struct World {
  fuzz::EntityContext c = fuzz::loadContext(fuzz::slurp(fuzz::contextDemo()));
  cs2demo::PassStats stats;
  cs2demo::GameState state;
  fuzz::Interest interest;
  fuzz::StateReader reader{state, interest, cs2demo::player_all};
  fuzz::SendTables tables;
  fuzz::EntityTable empty{interest, stats};
  std::optional<fuzz::EntityTable> afterFirst;

  World() {
    tables.parse(c.sendTables);
    empty.setMaxClasses(c.maxClasses);
    empty.setClasses(c.classes);
    empty.setSendTables(&tables);
    for (const auto& [id, bits] : c.baselines) empty.setBaseline(id, bits);
    std::string first;
    fuzz::walkDemo(
        fuzz::slurp(fuzz::contextDemo()), [](uint32_t, std::string_view) {},
        [&](uint32_t type, std::string_view bytes) {
          if (type == 55 && first.empty()) first = std::string(bytes);
        });
    afterFirst.emplace(empty);
    afterFirst->apply(fuzz::readPacketEntities(first));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  if (size < 1) return 0;
  using namespace fuzz;
  EntityTable entities(data[0] & 1 ? *w.afterFirst : w.empty);
  try {
    entities.apply(
        readPacketEntities(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)));
    w.reader.refresh(entities);
  } catch (const Failure&) {
  }
  return 0;
}
