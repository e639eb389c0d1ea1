// Entities: classes, baselines, the declared fields bound to field paths,
// and the create / update / leave / delete stream of svc_PacketEntities.
//
// [SECTION] Declared fields
// [SECTION] Classes and bindings
// [SECTION] The entity table
//
// Every entity's changed fields are walked (that is the only way through
// the bit stream), but values are kept only for the classes with declared
// fields, and only for those fields, bound to field paths once when the
// send tables and the class list are both known. Other entities keep no
// state beyond their class and serial.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cs2demo/demo.h"
#include "sendtables.h"

namespace cs2demo::detail {

// Networked entities have indexes below 2^14; each is created with a
// serial of 17 bits. Handles name an entity by index and serial: those sent
// in entity fields (m_hPlayerPawn) in 24 bits, the index in the low 14 and
// the serial's low 10 bits above it (0xFFFFFF: none); those of game events
// (userid_pawn) in 32 bits, a 15-bit index and a 17-bit serial, of which
// the low 10 bits match. The real demos show both.
inline constexpr unsigned entity_index_bits = 14;
inline constexpr int max_entities = 1 << entity_index_bits;
inline constexpr unsigned entity_serial_bits = 17;
inline constexpr unsigned field_handle_index_bits = 14;
inline constexpr unsigned event_handle_index_bits = 15;
inline constexpr unsigned handle_serial_bits = 10;  // compared
inline constexpr int max_classes = 1 << 14;
// Bytes of instance baselines kept at once (the real demos keep a few KB).
inline constexpr size_t max_baseline_bytes = 64u << 20;

//-----------------------------------------------------------------------------
// [SECTION] Declared fields
//-----------------------------------------------------------------------------

// The entity fields a pass keeps, by class network name and dotted field
// name: those of ParserOptions first (their ids are the options' own), then
// those the reader's state code declares.
class Interest {
 public:
  struct Wanted {
    std::string className, field;
    int cls = 0;  // index into classes()
  };
  FieldId add(std::string_view className, std::string_view field);
  const std::vector<Wanted>& fields() const { return fields_; }
  // Distinct class names in the order they were first declared.
  const std::vector<std::string>& classes() const { return classes_; }
  // The class index of a name, -1 when nothing of it is declared.
  int classIndex(std::string_view className) const;

 private:
  std::vector<Wanted> fields_;
  std::vector<std::string> classes_;
};

//-----------------------------------------------------------------------------
// [SECTION] Classes and bindings
//-----------------------------------------------------------------------------

// Field paths of the declared fields of one class, as a two-level table:
// by the first path component, then (for members of a component or a
// pointer) by the second. Declared fields lie at most two levels deep.
struct Binding {
  struct Top {
    int16_t slot = -1;              // the field itself
    std::vector<int16_t> children;  // by second component
  };
  int slots = 0;
  std::vector<int32_t> top;  // first component -> index into tops, -1 none
  std::vector<Top> tops;
  bool add(const FieldPath& fp, int slot);
  int lookup(const FieldPath& fp) const {
    auto i = static_cast<uint32_t>(fp.path[0]);
    if (i >= top.size() || top[i] < 0 || fp.last > 1) return -1;
    const Top& t = tops[static_cast<size_t>(top[i])];
    if (fp.last == 0) return t.slot;
    auto j = static_cast<uint32_t>(fp.path[1]);
    return j < t.children.size() ? t.children[j] : -1;
  }
};

// The decoder of every field path met so far in entities of one class,
// with the value slot the path fills (-1: nobody reads it): a flat table by
// packed path (see packPath), so that each changed field costs one probe
// instead of a walk through the serializers. Paths through a polymorphic
// pointer are not kept: their decoder depends on the entity.
class DecoderTable {
 public:
  struct Entry {
    uint64_t key = 0;  // 0: free
    const Decoder* decoder = nullptr;
    int16_t slot = -1;
    int16_t skipBits = -1;  // Decoder::fixedBits
  };
  const Entry* find(uint64_t key) const {
    if (entries_.empty()) return nullptr;
    const size_t mask = entries_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Entry& e = entries_[i];
      if (e.key == key) return &e;
      if (e.key == 0) return nullptr;
    }
  }
  void insert(const Entry& e);
  size_t size() const { return used_; }
  void clear() {
    entries_.clear();
    used_ = 0;
  }

 private:
  static size_t hash(uint64_t key) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  }
  std::vector<Entry> entries_;  // a power of two long, at most half full
  size_t used_ = 0;
};

// Paths kept in the decoder tables of one entity table together (each
// 24 bytes; a real demo meets a few thousand); past it paths are walked.
inline constexpr size_t max_table_paths = 1u << 18;

struct ClassInfo {
  int id = -1;
  std::string name;
  const Serializer* serializer = nullptr;
  int declared = -1;            // Interest class index, -1: nothing declared of it
  Binding binding;              // field path -> value slot
  std::vector<int16_t> slotOf;  // FieldId -> value slot, -1: another class's field
  bool baselineReady = false;
  std::vector<FieldValue> baseline;  // declared classes only
  PolymorphicState baselinePoly;
  // Filled as paths are met; a cache of what the send tables say.
  mutable DecoderTable decoders;
};

struct Entity {
  const ClassInfo* cls = nullptr;  // null: no entity at this index
  int index = -1;
  uint32_t serial = 0;
  std::vector<FieldValue> values;  // declared classes only, by slot
  PolymorphicState poly;           // classes with polymorphic pointers only

  const FieldValue* value(FieldId f) const {
    auto i = static_cast<size_t>(f.index);
    if (!cls || i >= cls->slotOf.size() || cls->slotOf[i] < 0) return nullptr;
    return &values[static_cast<size_t>(cls->slotOf[i])];
  }
};

// One class of the class list (CDemoClassInfo).
struct ClassEntry {
  int32_t id = -1;
  std::string_view name;
};

//-----------------------------------------------------------------------------
// [SECTION] The entity table
//-----------------------------------------------------------------------------

// What the reader takes of one CSVCMsg_PacketEntities: updated_entries (2),
// entity_data (7, a view into the message) and has_pvs_vis_bits_deprecated
// (14).
struct PacketEntities {
  int64_t updates = 0;
  std::string_view data;
  bool visBits = false;
};
PacketEntities readPacketEntities(std::string_view message);

// Decoded entity data, as a section read on another thread hands it over
// (see sections.h): per svc_PacketEntities message the entities created,
// updated and deleted, with the values stored and the polymorphic choices
// made, so that a table can take the message without reading its bits.
class DecodedEntities {
 public:
  // Writing, on the thread that decodes.
  void endMessage(uint64_t fieldsDecoded);
  void create(int index, int classId, uint32_t serial);
  void update(int index);
  void remove(int index);
  void value(int slot, const Decoder& d, const FieldValue& v);
  void polymorphic(uint64_t key, uint64_t chosen);

  size_t messages() const { return messages_; }
  size_t bytes() const { return data_.size(); }
  // The storage, to be used again for another section's data (empty, its
  // capacity kept), and taking such storage with room for `bytes` more.
  std::string release() {
    std::string out = std::move(data_);
    out.clear();
    data_.clear();
    messages_ = 0;
    return out;
  }
  void reuse(std::string storage, size_t bytes) {
    data_ = std::move(storage);
    data_.clear();
    data_.reserve(bytes);
    messages_ = 0;
  }

 private:
  friend class EntityTable;
  void op(uint8_t kind);
  std::string data_;
  size_t messages_ = 0;
};

// What decoding the next entity data depends on: the entities' classes,
// serials and polymorphic choices, the baselines, the class-id width and
// the tick interval. Two tables in the same decoding state read the same
// bits the same way.
struct DecodingState {
  struct One {
    int index, classId;
    uint32_t serial;
    PolymorphicState poly;
    bool operator==(const One&) const = default;
  };
  std::vector<One> entities;
  std::vector<std::pair<int, std::string>> baselines;  // by class id
  unsigned classIdBits = 0;
  float tickInterval = 0;
  bool operator==(const DecodingState&) const = default;
};

class EntityTable {
 public:
  // Interest, send tables and the counters must outlive the table.
  EntityTable(const Interest& interest, PassStats& stats) : interest_(interest), stats_(stats) {}
  // A copy has entities of its own, of its own classes (for reading a
  // stretch of a demo from a known state).
  EntityTable(const EntityTable& other);
  EntityTable& operator=(const EntityTable&) = delete;

  // Binding happens when both the send tables and the class list are
  // known; a declared class or field the demo lacks throws Failure
  // (unsupported) then.
  void setSendTables(const SendTables* tables);
  void setClasses(const std::vector<ClassEntry>& classes);
  void setMaxClasses(int maxClasses);
  void setBaseline(int classId, std::string bits);

  // The entity data of one svc_PacketEntities; with `record`, what it
  // decoded is also written there.
  void apply(const PacketEntities& message, DecodedEntities* record = nullptr);
  // The next message of decoded entity data, read at `*pos` (advanced).
  void applyDecoded(const DecodedEntities& decoded, size_t& pos);
  DecodingState decodingState() const;
  // Every entity leaves (a demo's data always begins with a full update).
  void clearEntities();

  const Entity* at(int index) const {
    return index >= 0 && static_cast<size_t>(index) < entities_.size() &&
                   entities_[static_cast<size_t>(index)].cls
               ? &entities_[static_cast<size_t>(index)]
               : nullptr;
  }
  const Interest& interest() const { return interest_; }
  // The entity a handle names, of an entity field or of a game event: its
  // index and its serial must match.
  const Entity* byFieldHandle(uint64_t handle) const {
    return byHandle(handle, field_handle_index_bits);
  }
  const Entity* byEventHandle(uint64_t handle) const {
    return byHandle(handle, event_handle_index_bits);
  }
  // Indexes of the existing entities of a declared class (Interest class
  // index; none for -1), in no set order.
  std::span<const int> ofClass(int declared) const {
    if (declared < 0 || static_cast<size_t>(declared) >= byClass_.size()) return {};
    return byClass_[static_cast<size_t>(declared)];
  }

 private:
  void bind();
  void readFields(BitReader& r, const ClassInfo& c, std::vector<FieldValue>* values,
                  PolymorphicState* poly, DecodedEntities* record = nullptr);
  Entity& create(size_t i, ClassInfo& c, uint32_t serial);
  void prepareBaseline(ClassInfo& c);
  void forget(size_t index);
  const Entity* byHandle(uint64_t handle, unsigned indexBits) const;

  const Interest& interest_;
  PassStats& stats_;
  const SendTables* tables_ = nullptr;
  std::vector<ClassInfo> classes_;  // by class id
  std::unordered_map<int, std::string> baselineBits_;
  size_t baselineBytes_ = 0;
  unsigned classIdBits_ = 0;
  size_t tablePaths_ = 0;  // in the classes' decoder tables
  std::vector<Entity> entities_;
  std::vector<uint64_t> keys_;
  std::vector<FieldPath> unpacked_;
  std::vector<std::vector<int>> byClass_;  // by Interest class index
};

}  // namespace cs2demo::detail
