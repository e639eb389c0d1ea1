/*
 * Turns the event list message into descriptors by id, and event messages into values that
 * handlers read by key name. An event carries its values without key names, so value i belongs to
 * key i of its descriptor, and the list must be read before any event can be decoded. Reading an
 * event only collects views of its keys; decoding them is a second step that needs the descriptor.
 * The texts stay views into the message, so its bytes must outlive the event's use. The typed
 * getters then convert between kinds of value or fall back to a default.
 */
#include "events.h"

#include <bit>

#include "bits.h"
#include "wire.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] The event list
//-----------------------------------------------------------------------------

int EventDescriptor::key(std::string_view n) const {
  // With duplicate names the first key wins.
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].name == n) return static_cast<int>(i);
  return -1;
}

// New descriptors start without handler or role, so whoever fills those must do it again after
// each call. Pointers handed out by find and all die here.
void GameEventList::set(std::string_view message) {
  // descriptors (1) { eventid (1), name (2), keys (3) { type (1), name (2) } }
  byId_.clear();
  WireReader top(message);
  WireField x, y, z;
  size_t descriptors = 0, totalKeys = 0;
  while (top.next(x)) {
    if (x.number != 1) continue;
    // Wire type 2 is length-delimited, the form of a nested message.
    if (x.type != 2) failCorrupt("bad game event list");
    if (++descriptors > max_event_descriptors) failCorrupt("too many events in the event list");
    EventDescriptor d;
    WireReader dr(x.bytes);
    while (dr.next(y)) {
      if (y.number == 1) d.id = static_cast<int32_t>(y.value);
      if (y.number == 2) d.name = std::string(y.bytes);
      if (y.number != 3) continue;
      if (y.type != 2) failCorrupt("bad game event list");
      // The per-event cap is tested before the key is added, so exactly max_event_keys keys still
      // pass. totalKeys runs on over all descriptors.
      if (d.keys.size() >= max_event_keys || ++totalKeys > max_event_list_keys)
        failCorrupt("too many keys in the event list");
      EventDescriptor::Key& k = d.keys.emplace_back();
      WireReader kr(y.bytes);
      while (kr.next(z)) {
        // A type above player becomes none, so the enum never holds a value it does not name.
        if (z.number == 1)
          k.type = z.value <= static_cast<uint64_t>(EventKeyType::player)
                       ? static_cast<EventKeyType>(z.value)
                       : EventKeyType::none;
        if (z.number == 2) k.name = std::string(z.bytes);
      }
    }
    // A later descriptor with the same id replaces the earlier one.
    byId_[d.id] = std::move(d);
  }
}

EventDescriptor* GameEventList::find(int32_t id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

// Map elements do not move on a rehash, so these pointers hold until the next set. Their order is
// unspecified.
std::vector<EventDescriptor*> GameEventList::all() {
  std::vector<EventDescriptor*> out;
  for (auto& [id, d] : byId_) out.push_back(&d);
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Events
//-----------------------------------------------------------------------------

void readEvent(std::string_view message, RawEvent& out) {
  // event_name (1), eventid (2), keys (3), server_tick (4), passthrough (5)
  out.id = 0;
  out.keys.clear();
  WireReader w(message);
  WireField x;
  while (w.next(x)) {
    if (x.number == 2) out.id = static_cast<int32_t>(x.value);
    // Keys past the cap are dropped rather than failing the event.
    if (x.number == 3 && x.type == 2 && out.keys.size() < max_event_keys) out.keys.push_back(x.bytes);
  }
}

void readEventValues(const RawEvent& raw, const EventDescriptor& d,
                     std::vector<EventKeyValue>& out) {
  // key_t: type (1), val_string (2), val_float (3), val_long (4),
  // val_short (5), val_byte (6), val_bool (7), val_uint64 (8)
  size_t n = std::min(raw.keys.size(), d.keys.size());
  // Every value is reset, so a key whose message holds no value keeps field 0, which find treats
  // as absent.
  out.assign(n, EventKeyValue{});
  WireField x;
  for (size_t i = 0; i < n; ++i) {
    EventKeyValue& v = out[i];
    WireReader w(raw.keys[i]);
    while (w.next(x)) {
      switch (x.number) {
        case 2:
          v.field = 2;
          v.text = x.bytes;
          break;
        case 3:
          v.field = 3;
          v.real = std::bit_cast<float>(static_cast<uint32_t>(x.value));
          break;
        case 4:
        case 5:
        case 6:
          v.field = static_cast<uint8_t>(x.number);
          // Protobuf sends a negative int32 sign-extended to 64 bits; keeping the low 32 restores
          // it, so 0xFFFFFFFFFFFFFFFF becomes -1.
          v.integer = static_cast<int32_t>(x.value);
          break;
        case 7:
          v.field = 7;
          v.integer = x.value != 0;
          break;
        case 8:
          v.field = 8;
          v.integer = static_cast<int64_t>(x.value);
          break;
        default: break;
      }
    }
  }
}

}  // namespace cs2demo::detail

namespace cs2demo {

//-----------------------------------------------------------------------------
// [SECTION] Typed access for handlers
//-----------------------------------------------------------------------------

std::string_view GameEvent::name() const { return d_->name; }
size_t GameEvent::keyCount() const { return d_->keys.size(); }
std::string_view GameEvent::keyName(size_t i) const {
  return i < d_->keys.size() ? std::string_view(d_->keys[i].name) : std::string_view();
}
EventKeyType GameEvent::keyType(size_t i) const {
  return i < d_->keys.size() ? d_->keys[i].type : EventKeyType::none;
}

// Null when the descriptor lacks the key, when the event carried fewer values than the descriptor
// has keys, or when the key came without a value.
const detail::EventKeyValue* GameEvent::find(std::string_view key) const {
  int i = d_->key(key);
  if (i < 0 || static_cast<size_t>(i) >= values_.size() || values_[static_cast<size_t>(i)].field == 0)
    return nullptr;
  return &values_[static_cast<size_t>(i)];
}

bool GameEvent::has(std::string_view key) const { return find(key) != nullptr; }

int64_t GameEvent::integer(std::string_view key, int64_t dflt) const {
  const detail::EventKeyValue* v = find(key);
  if (!v || v->field == 2) return dflt;
  // Both comparisons are false for NaN, so it gives the default too. Values in range are cut
  // toward zero: 2.9 gives 2.
  if (v->field == 3)
    return v->real > -2147483648.0f && v->real < 2147483648.0f ? static_cast<int64_t>(v->real)
                                                                : dflt;
  return v->integer;
}

uint64_t GameEvent::uint64(std::string_view key, uint64_t dflt) const {
  const detail::EventKeyValue* v = find(key);
  if (!v || v->field == 2 || v->field == 3) return dflt;
  return static_cast<uint64_t>(v->integer);
}

float GameEvent::real(std::string_view key, float dflt) const {
  const detail::EventKeyValue* v = find(key);
  if (!v || v->field == 2) return dflt;
  if (v->field == 3) return v->real;
  // The uint64 is stored as two's complement, so without the unsigned cast one with its top bit
  // set would come out negative.
  if (v->field == 8) return static_cast<float>(static_cast<uint64_t>(v->integer));
  return static_cast<float>(v->integer);
}

std::string_view GameEvent::text(std::string_view key) const {
  const detail::EventKeyValue* v = find(key);
  return v && v->field == 2 ? v->text : std::string_view();
}

const Player* GameEvent::player(std::string_view key) const {
  int i = d_->key(key);
  const detail::EventKeyValue* v = find(key);
  if (!v || v->field == 2 || v->field == 3) return nullptr;
  // A pawn key holds a handle; the cast keeps its 32 bits even if it arrived as a negative long.
  // Any other key type is taken as a player slot.
  if (d_->keys[static_cast<size_t>(i)].type == EventKeyType::pawn)
    return state_->byPawnHandle(static_cast<uint32_t>(v->integer));
  if (v->integer < 0 || v->integer >= GameState::max_slots) return nullptr;
  return state_->bySlot(static_cast<int>(v->integer));
}

}  // namespace cs2demo
