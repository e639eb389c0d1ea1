// Game events with the real demo's event list, every key read in every
// type. The first byte picks: 0 the input is a CMsgSource1LegacyGameEvent,
// 1 it is an event list.
#include "events.h"
#include "fuzz_common.h"

// The context and event list are built from the demo once and kept between runs, so each input
// pays only for its own decoding. In event mode the message is parsed, its id looked up in that
// list, and its values read by the descriptor found. An id the list lacks ends the run early, and
// a Failure is an accepted outcome for malformed bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  static const EntityContext c = loadContext(slurp(contextDemo()));
  static GameEventList list = [] {
    GameEventList l;
    l.set(c.eventList);
    return l;
  }();
  static const cs2demo::GameState state;
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Collects something from each read, so that the results are used and the calls can't be dropped
  // as dead code.
  size_t seen = 0;
  try {
    if (data[0] & 1) {
      GameEventList other;
      other.set(rest);
      seen += other.all().size();
      return 0;
    }
    RawEvent raw;
    readEvent(rest, raw);
    const EventDescriptor* d = list.find(raw.id);
    if (!d) return 0;
    std::vector<EventKeyValue> values;
    readEventValues(raw, *d, values);
    const cs2demo::GameEvent ev(*d, values, state);
    for (size_t i = 0; i < ev.keyCount(); ++i) {
      std::string_view k = ev.keyName(i);
      switch (ev.keyType(i)) {
        case cs2demo::EventKeyType::string: seen += ev.text(k).size(); break;
        case cs2demo::EventKeyType::float32: seen += ev.real(k) > 0; break;
        case cs2demo::EventKeyType::uint64: seen += ev.uint64(k); break;
        case cs2demo::EventKeyType::player:
        case cs2demo::EventKeyType::pawn: seen += ev.player(k) != nullptr; break;
        default: seen += static_cast<size_t>(ev.integer(k)); break;
      }
    }
  } catch (const Failure&) {
  }
  return seen == static_cast<size_t>(-1) ? 1 : 0;
}
