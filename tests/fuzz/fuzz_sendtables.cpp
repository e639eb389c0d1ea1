// Send tables: a CSVCMsg_FlattenedSerializer message, bound to the real
// demo's classes with the reader's own declared fields, then the fields of
// the declared classes' serializers decoded from a real baseline's bits
// with the decoders the message chose.
#include "fuzz_common.h"
#include "gamestate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  static const EntityContext c = loadContext(slurp(contextDemo()));
  cs2demo::PassStats stats;
  cs2demo::GameState state;
  Interest interest;
  StateReader reader(state, interest, cs2demo::player_all);
  SendTables tables;
  EntityTable entities(interest, stats);
  try {
    tables.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    entities.setMaxClasses(c.maxClasses);
    entities.setClasses(c.classes);
    entities.setSendTables(&tables);
  } catch (const Failure&) {
  }
  const std::string& bits = c.baselines.empty() ? std::string() : c.baselines.front().second;
  FieldValue v;
  for (const std::string& name : interest.classes()) {
    const Serializer* s = tables.byName(name);
    if (!s) continue;
    BitReader r(bits);
    for (size_t i = 0; i < s->fields.size() && i < 256; ++i) {
      FieldPath fp;
      fp.path[0] = static_cast<int32_t>(i);
      for (int depth = 0; depth < 2; ++depth) {
        fp.last = depth;
        try {
          resolveDecoder(*s, fp).decode(r, &v);
        } catch (const Failure&) {
          r = BitReader(bits);
        }
      }
    }
  }
  return 0;
}
