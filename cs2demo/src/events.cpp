#include "events.h"

namespace cs2demo::detail {

int EventDescriptor::key(std::string_view n) const {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == n) return static_cast<int>(i);
  return -1;
}

void GameEventList::set(const cs2proto::CMsgSource1LegacyGameEventList& list) {
  byId_.clear();
  for (const auto& d : list.descriptors()) {
    EventDescriptor& e = byId_[d.eventid()];
    e.name = d.name();
    e.keys.clear();
    for (const auto& k : d.keys()) e.keys.push_back(k.name());
  }
}

const EventDescriptor* GameEventList::find(int id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

const cs2proto::CMsgSource1LegacyGameEvent::key_t* EventView::get(std::string_view key) const {
  int i = d_.key(key);
  if (i < 0 || i >= ev_.keys_size()) return nullptr;
  return &ev_.keys(i);
}

int64_t EventView::integer(std::string_view key, int64_t dflt) const {
  const auto* k = get(key);
  if (!k) return dflt;
  if (k->has_val_short()) return k->val_short();
  if (k->has_val_long()) return k->val_long();
  if (k->has_val_byte()) return k->val_byte();
  if (k->has_val_bool()) return k->val_bool() ? 1 : 0;
  if (k->has_val_uint64()) return static_cast<int64_t>(k->val_uint64());
  if (k->has_val_float()) {
    float f = k->val_float();
    return f > -2147483648.0f && f < 2147483648.0f ? static_cast<int64_t>(f) : dflt;
  }
  return dflt;
}

std::string EventView::string(std::string_view key) const {
  const auto* k = get(key);
  return k ? k->val_string() : std::string();
}

}  // namespace cs2demo::detail
