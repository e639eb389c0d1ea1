// Legacy game events: the event list (one descriptor per event: its id,
// name and typed keys) and the events themselves, read in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cs2demo/demo.h"

namespace cs2demo::detail {

// Far above the real event lists (about 270 events, 700 keys, at most 26
// keys per event).
inline constexpr size_t max_event_descriptors = 1u << 12;
inline constexpr size_t max_event_keys = 1u << 8;  // per event
inline constexpr size_t max_event_list_keys = 1u << 16;

// What the semantic layer makes of an event.
enum class EventRole : uint8_t { other, kill, round_start, freeze_end, round_end };

struct EventDescriptor {
  int32_t id = 0;
  std::string name;
  struct Key {
    std::string name;
    EventKeyType type = EventKeyType::none;
  };
  std::vector<Key> keys;  // in the order events carry their values
  int handler = -1;       // the parser's handler of this event, -1 none
  EventRole role = EventRole::other;
  int key(std::string_view name) const;
};

class GameEventList {
 public:
  // Replaces the list with that of one CMsgSource1LegacyGameEventList.
  // Throws Failure on a malformed list or one beyond the caps above.
  void set(std::string_view message);
  EventDescriptor* find(int32_t id);
  std::vector<EventDescriptor*> all();

 private:
  std::unordered_map<int32_t, EventDescriptor> byId_;
};

// One key value of an event as the message carries it: which of the value
// fields it has (the protobuf field number, 0 none) and that value.
struct EventKeyValue {
  uint8_t field = 0;
  std::string_view text;
  float real = 0;
  int64_t integer = 0;  // long, short, byte, bool, or uint64 as two's complement
};

// The event id of one CMsgSource1LegacyGameEvent and the views of its keys
// (the first max_event_keys), without decoding them.
struct RawEvent {
  int32_t id = 0;
  std::vector<std::string_view> keys;
};
void readEvent(std::string_view message, RawEvent& out);
// Decodes the values of the first keys (as many as the descriptor has).
void readEventValues(const RawEvent& raw, const EventDescriptor& d,
                     std::vector<EventKeyValue>& out);

}  // namespace cs2demo::detail
