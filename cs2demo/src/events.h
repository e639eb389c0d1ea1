// Legacy game events: the descriptor list and typed access to the keys of
// one event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gameevents.pb.h"

namespace cs2demo::detail {

struct EventDescriptor {
  std::string name;
  std::vector<std::string> keys;  // in the order events carry them
  int key(std::string_view name) const;
};

class GameEventList {
 public:
  void set(const cs2proto::CMsgSource1LegacyGameEventList& list);
  const EventDescriptor* find(int id) const;

 private:
  std::unordered_map<int, EventDescriptor> byId_;
};

// Key values of one event; missing keys read as the given default.
class EventView {
 public:
  EventView(const cs2proto::CMsgSource1LegacyGameEvent& ev, const EventDescriptor& d)
      : ev_(ev), d_(d) {}
  int64_t integer(std::string_view key, int64_t dflt = 0) const;
  bool boolean(std::string_view key) const { return integer(key, 0) != 0; }
  std::string string(std::string_view key) const;

 private:
  const cs2proto::CMsgSource1LegacyGameEvent::key_t* get(std::string_view key) const;
  const cs2proto::CMsgSource1LegacyGameEvent& ev_;
  const EventDescriptor& d_;
};

}  // namespace cs2demo::detail
