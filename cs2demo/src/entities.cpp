// Entities: declared fields bound to classes, and the entity stream.
//
// [SECTION] Declared fields
// [SECTION] Classes and bindings
// [SECTION] The entity table
#include "entities.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "wire.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] Declared fields
//-----------------------------------------------------------------------------

FieldId Interest::add(std::string_view className, std::string_view field) {
  // Each call appends an entry, even for a field declared before, and the returned id is its index
  // in fields_. The class name is kept once, so fields of one class share its index.
  int cls = classIndex(className);
  if (cls < 0) {
    cls = static_cast<int>(classes_.size());
    classes_.emplace_back(className);
  }
  fields_.push_back({std::string(className), std::string(field), cls});
  return FieldId{static_cast<int32_t>(fields_.size() - 1)};
}

int Interest::classIndex(std::string_view className) const {
  for (size_t i = 0; i < classes_.size(); ++i)
    if (classes_[i] == className) return static_cast<int>(i);
  return -1;
}

//-----------------------------------------------------------------------------
// [SECTION] Classes and bindings
//-----------------------------------------------------------------------------

namespace {

bool nestedPathOf(const Serializer& root, std::string_view dotted, FieldPath& fp);

// Finds the field path of a dotted name inside serializer s: pointers and
// components by name ("CBodyComponent.m_cellX"), or members of a struct
// that the send tables flattened into the class ("m_vecViewOffset.m_vecZ").
// Only single values can be declared: no arrays, vectors or tables.
bool pathOf(const Serializer& root, std::string_view dotted, FieldPath& fp) {
  // The walk through nested tables is tried first. Only when it fails is the name split at its
  // last dot, so "m_vecViewOffset.m_vecZ" looks for a field "m_vecZ" whose sendNode is
  // "m_vecViewOffset".
  if (nestedPathOf(root, dotted, fp)) return true;
  size_t dot = dotted.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view node = dotted.substr(0, dot), leaf = dotted.substr(dot + 1);
  for (size_t i = 0; i < root.fields.size(); ++i) {
    const Field* f = root.fields[i];
    if (f->name == leaf && f->sendNode == node && f->model == FieldModel::simple) {
      fp.last = 0;
      fp.path[0] = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

bool nestedPathOf(const Serializer& root, std::string_view dotted, FieldPath& fp) {
  const Serializer* s = &root;
  // fp.last is the index of the last path element, so -1 is an empty path and the first name found
  // makes it 0. A failed walk leaves fp partly filled, and pathOf overwrites what it uses.
  fp.last = -1;
  while (s) {
    size_t dot = dotted.find('.');
    std::string_view head = dotted.substr(0, dot);
    int idx = s->find(head);
    if (idx < 0 || fp.last + 1 >= max_field_path_depth) return false;
    fp.path[static_cast<size_t>(++fp.last)] = idx;
    const Field* f = s->fields[static_cast<size_t>(idx)];
    // The last name must be a single value, and a name before it must be a fixed table, whose
    // serializer is searched for the next name.
    if (dot == std::string_view::npos) return f->model == FieldModel::simple;
    if (f->model != FieldModel::fixed_table) return false;
    s = f->serializer;
    dotted.remove_prefix(dot + 1);
  }
  return false;
}

}  // namespace

bool Binding::add(const FieldPath& fp, int slot) {
  // The lookup table has two levels, so a path of three or more elements is refused, and bind
  // reports that as lying too deep.
  if (fp.last > 1 || fp.path[0] < 0 || (fp.last == 1 && fp.path[1] < 0)) return false;
  auto i = static_cast<size_t>(fp.path[0]);
  // top maps the first path element to an entry of tops, with -1 for none. Path {5} with slot 0
  // grows top to 6 entries, points top[5] at a new Top and sets its slot to 0; path {5, 2} with
  // slot 1 then reuses that Top and sets children[2] to 1.
  if (i >= top.size()) top.resize(i + 1, -1);
  if (top[i] < 0) {
    top[i] = static_cast<int32_t>(tops.size());
    tops.emplace_back();
  }
  Top& t = tops[static_cast<size_t>(top[i])];
  if (fp.last == 0) {
    t.slot = static_cast<int16_t>(slot);
    return true;
  }
  auto j = static_cast<size_t>(fp.path[1]);
  if (j >= t.children.size()) t.children.resize(j + 1, -1);
  t.children[j] = static_cast<int16_t>(slot);
  return true;
}

// Send tables and the class list may come in either order: both setters call bind, which returns
// early until it has the two of them.
void EntityTable::setSendTables(const SendTables* tables) {
  tables_ = tables;
  bind();
}

void EntityTable::setMaxClasses(int maxClasses) {
  if (maxClasses <= 0 || maxClasses > max_classes)
    failCorrupt("server info max_classes out of range");
  // bit_width gives 8 for 255 classes but 9 for 256. apply reads exactly this many bits for a
  // class id, so a wrong width would shift everything after it.
  classIdBits_ = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(maxClasses)));
}

void EntityTable::setClasses(const std::vector<ClassEntry>& list) {
  classes_.clear();
  for (const ClassEntry& c : list) {
    if (c.id < 0 || c.id >= max_classes) failCorrupt("class id out of range");
    auto id = static_cast<size_t>(c.id);
    // The list is indexed by class id, so ids missing from it leave gaps, which bind and the
    // decoding methods recognize by a negative id.
    if (id >= classes_.size()) classes_.resize(id + 1);
    classes_[id].id = c.id;
    classes_[id].name = c.name;
  }
  bind();
}

void EntityTable::bind() {
  byClass_.assign(interest_.classes().size(), {});
  // Entities point into classes_ and hold values by slot number, and both change with a new
  // binding, so none may outlive it.
  entities_.clear();
  tablePaths_ = 0;
  if (!tables_ || classes_.empty()) return;
  std::vector<bool> found(interest_.classes().size(), false);
  for (ClassInfo& c : classes_) {
    if (c.id < 0) continue;
    c.serializer = tables_->byName(c.name);
    c.declared = interest_.classIndex(c.name);
    c.binding = Binding{};
    c.decoders.clear();
    c.slotOf.clear();
    c.baselineReady = false;
    c.baseline.clear();
    // A class nobody declared keeps its serializer, since its entities must still be walked over
    // to reach the data after them, but it gets no slots.
    if (c.declared < 0) continue;
    found[static_cast<size_t>(c.declared)] = true;
    if (!c.serializer) fail(ErrorKind::unsupported, "class " + c.name + " has no send table");
    c.slotOf.assign(interest_.fields().size(), -1);
    for (size_t id = 0; id < interest_.fields().size(); ++id) {
      const Interest::Wanted& w = interest_.fields()[id];
      if (w.cls != c.declared) continue;
      // Slots are kept as int16_t here, in the binding and in the decoder table, with -1 for none.
      if (c.binding.slots >= INT16_MAX)
        fail(ErrorKind::unsupported, "too many fields declared of class " + c.name);
      FieldPath fp;
      if (!pathOf(*c.serializer, w.field, fp))
        fail(ErrorKind::unsupported, "class " + c.name + " has no field " + w.field);
      // Two declarations of one field both get the first one's slot through slotOf, and no new
      // slot is used up.
      if (int same = c.binding.lookup(fp); same >= 0) {
        c.slotOf[id] = static_cast<int16_t>(same);  // declared twice: one value
        continue;
      }
      if (!c.binding.add(fp, c.binding.slots))
        fail(ErrorKind::unsupported, "field " + w.field + " of class " + c.name + " lies too deep");
      c.slotOf[id] = static_cast<int16_t>(c.binding.slots++);
    }
  }
  for (size_t i = 0; i < found.size(); ++i)
    if (!found[i]) fail(ErrorKind::unsupported, "the demo has no class " + interest_.classes()[i]);
}

void EntityTable::setBaseline(int classId, std::string bits) {
  if (classId < 0 || classId >= max_classes) return;
  std::string& kept = baselineBits_[classId];
  // The old baseline of this class is taken off the total first, so a replacement counts only once
  // against the limit. Comparing with the room left also keeps the sum from overflowing.
  baselineBytes_ -= kept.size();
  if (bits.size() > max_baseline_bytes - baselineBytes_)
    failCorrupt("instance baselines larger than 64 MiB");
  baselineBytes_ += bits.size();
  kept = std::move(bits);
  // The decoded form is rebuilt when the next entity of the class is created. Entities that
  // already exist keep the values they copied.
  if (static_cast<size_t>(classId) < classes_.size())
    classes_[static_cast<size_t>(classId)].baselineReady = false;
}

void EntityTable::prepareBaseline(ClassInfo& c) {
  // Slots that the baseline data does not set keep a default FieldValue, and so does every slot
  // when the class has no baseline data.
  c.baseline.assign(static_cast<size_t>(c.binding.slots), FieldValue{});
  c.baselinePoly.clear();
  c.baselineReady = true;
  auto it = baselineBits_.find(c.id);
  if (it == baselineBits_.end() || it->second.empty()) return;
  BitReader r(it->second);
  // Baselines are read when a class is first needed, so they stay out of
  // the pass's counts, which compare passes that store different fields.
  const PassStats counted = stats_;
  // No record is passed: a replay through applyDecoded calls create, which prepares the baseline
  // from the table's own bits. This call also overwrites keys_ and unpacked_, so it has to finish
  // before an entity's own fields are read, as the order in apply ensures.
  readFields(r, c, &c.baseline, c.serializer->hasPolymorphic ? &c.baselinePoly : nullptr);
  stats_ = counted;
}

//-----------------------------------------------------------------------------
// [SECTION] The entity table
//-----------------------------------------------------------------------------

void EntityTable::readFields(BitReader& r, const ClassInfo& c, std::vector<FieldValue>* values,
                             PolymorphicState* poly, DecodedEntities* record) {
  // All the field paths come first and the values follow in the same order. A key of 0 stands for
  // a path that has no packed key; its full path is the next one in unpacked_, so that pointer
  // must advance once for each zero key.
  readFieldKeys(r, keys_, unpacked_);
  stats_.fieldsDecoded += keys_.size();
  uint64_t stored = 0;  // counted here: the decoders' stores might alias the counters
  const bool wanted = values && c.binding.slots > 0;
  const FieldPath* nextUnpacked = unpacked_.data();
  for (const uint64_t key : keys_) {
    const DecoderTable::Entry* hit = key ? c.decoders.find(key) : nullptr;
    DecoderTable::Entry walked;
    if (!hit) [[unlikely]] {
      // The first time of this path in this class (or a path the table
      // does not keep): walk the send tables.
      const FieldPath fp = key ? unpackPath(key) : *nextUnpacked++;
      bool perEntity = false;
      walked.key = key;
      // resolveDecoder sets perEntity when the answer holds for this entity alone. Such an entry
      // must not enter the class's table, where other entities would find it.
      walked.decoder = &resolveDecoder(*c.serializer, fp, nullptr, poly, &perEntity);
      walked.slot = static_cast<int16_t>(c.binding.lookup(fp));
      walked.skipBits = static_cast<int16_t>(walked.decoder->fixedBits());
      // Once max_table_paths paths are kept over all classes, further ones still decode but are
      // resolved again each time.
      if (key && !perEntity && tablePaths_ < max_table_paths) {
        c.decoders.insert(walked);
        ++tablePaths_;
      }
      hit = &walked;
    }
    const Decoder& d = *hit->decoder;
    // The order of these branches matters: a declared field is stored, a fixed width is passed
    // without reading, a polymorphic choice is kept even though nobody declared it, and what
    // remains is walked over to find its end.
    if (wanted && hit->slot >= 0) {
      ++stored;
      FieldValue& v = (*values)[static_cast<size_t>(hit->slot)];
      d.decode(r, &v);
      if (record) record->value(hit->slot, d, v);
    } else if (hit->skipBits >= 0) {
      r.skipBits(static_cast<size_t>(hit->skipBits));
    } else if (d.kind == DecoderKind::polymorphic_pointer) [[unlikely]] {
      FieldValue chosen;
      d.decode(r, &chosen);
      if (poly) {
        if (record) record->polymorphic(key, chosen.u);
        // The new choice replaces the old one for this key, and 0 leaves none. Others are stored
        // less one, so a decoded 3 is kept as 2. Erasing before the limit is tested lets a full
        // list still change a choice.
        std::erase_if(*poly, [&](const auto& kv) { return kv.first == key; });
        if (chosen.u > 0) {
          if (poly->size() >= max_polymorphic_choices)
            failCorrupt("too many polymorphic pointers in one entity");
          poly->emplace_back(key, static_cast<uint32_t>(chosen.u - 1));
        }
      }
    } else {
      d.decode(r, nullptr);
    }
  }
  stats_.valuesStored += stored;
}

void DecoderTable::insert(const Entry& entry) {
  // The table stays at most half full, so probing always meets an empty cell. With 64 cells the
  // 33rd key doubles it, since 33 * 2 is over 64. The nested inserts cannot grow it again, as the
  // new table has twice the room.
  if ((used_ + 1) * 2 > entries_.size()) {
    std::vector<Entry> old(std::max<size_t>(64, entries_.size() * 2));
    old.swap(entries_);
    used_ = 0;
    for (const Entry& e : old)
      if (e.key) insert(e);
  }
  // The mask works as a remainder because the size is a power of two, from 64 upward. Key 0 marks
  // an empty cell, so it must never be inserted.
  const size_t mask = entries_.size() - 1;
  size_t i = hash(entry.key) & mask;
  while (entries_[i].key != 0 && entries_[i].key != entry.key) i = (i + 1) & mask;
  if (entries_[i].key == 0) ++used_;
  entries_[i] = entry;
}

void EntityTable::forget(size_t index) {
  // Reads the entity's class, so it has to run before the entry is cleared or given another class.
  int declared = entities_[index].cls->declared;
  if (declared < 0) return;
  std::erase(byClass_[static_cast<size_t>(declared)], static_cast<int>(index));
}

const Entity* EntityTable::byHandle(uint64_t handle, unsigned indexBits) const {
  // The index is in the low indexBits bits and the serial above it. With 14 index bits, handle
  // 81957 is 5 * 16384 + 37: entity 37, serial 5. A different serial means the index now belongs
  // to another entity, so the handle finds nothing.
  constexpr uint64_t serialMask = (uint64_t{1} << handle_serial_bits) - 1;
  const uint64_t index = handle & ((uint64_t{1} << indexBits) - 1);
  const uint64_t serial = (handle >> indexBits) & serialMask;
  const Entity* e = index < uint64_t{max_entities} ? at(static_cast<int>(index)) : nullptr;
  return e && (e->serial & serialMask) == serial ? e : nullptr;
}

PacketEntities readPacketEntities(std::string_view message) {
  PacketEntities m;
  WireReader w(message);
  WireField field;
  while (w.next(field)) {
    // The number and the wire type must both match (0 is a varint, 2 is length-delimited); other
    // fields are passed over, and a repeated one overwrites the earlier value.
    if (field.number == 2 && field.type == 0) m.updates = static_cast<int32_t>(field.value);
    if (field.number == 7 && field.type == 2) m.data = field.bytes;
    if (field.number == 14 && field.type == 0) m.visBits = field.value != 0;
  }
  return m;
}

EntityTable::EntityTable(const EntityTable& o)
    : interest_(o.interest_),
      stats_(o.stats_),
      tables_(o.tables_),
      classes_(o.classes_),
      baselineBits_(o.baselineBits_),
      baselineBytes_(o.baselineBytes_),
      classIdBits_(o.classIdBits_),
      tablePaths_(o.tablePaths_),
      entities_(o.entities_),
      byClass_(o.byClass_) {
  // The copied entities still point into the source's class list. Each pointer is moved to the
  // same offset in this table's own list, which would otherwise be left for memory the copy does
  // not own.
  for (Entity& e : entities_)
    if (e.cls) e.cls = &classes_[static_cast<size_t>(e.cls - o.classes_.data())];
}

void EntityTable::clearEntities() {
  entities_.clear();
  for (auto& list : byClass_) list.clear();
}

Entity& EntityTable::create(size_t i, ClassInfo& c, uint32_t serial) {
  // Growing may move the entities, so pointers and references to them do not hold across a call to
  // create.
  if (i >= entities_.size()) entities_.resize(std::max(i + 1, entities_.size() * 2));
  // A create can hit an index still in use. The old entity leaves its class list first, or the
  // index would be listed twice or under the wrong class.
  if (entities_[i].cls) forget(i);
  Entity& e = entities_[i];
  if (c.declared >= 0) byClass_[static_cast<size_t>(c.declared)].push_back(static_cast<int>(i));
  e.cls = &c;
  e.index = static_cast<int>(i);
  e.serial = serial;
  ++stats_.entityUpdates;
  // A class without slots or polymorphic fields needs no baseline. Its entities have empty values,
  // which apply takes as a sign to store nothing.
  if (c.binding.slots > 0 || c.serializer->hasPolymorphic) {
    if (!c.baselineReady) prepareBaseline(c);
    e.values = c.baseline;
    e.poly = c.baselinePoly;
  } else {
    e.values.clear();
    e.poly.clear();
  }
  return e;
}

void EntityTable::apply(const PacketEntities& message, DecodedEntities* record) {
  if (classes_.empty() || !tables_) failCorrupt("entities before class info");
  if (classIdBits_ == 0) failCorrupt("entities before server info");
  const int64_t updates = message.updates;
  const bool visBits = message.visBits;
  BitReader r(message.data);
  if (updates < 0 || updates > max_entities) failCorrupt("entity update count out of range");
  const uint64_t walkedBefore = stats_.fieldsDecoded;
  int64_t index = -1;
  for (int64_t n = 0; n < updates; ++n) {
    // Indexes are sent as gaps from the previous one, starting at -1: gaps 0, 0, 3 give entities
    // 0, 1 and 5. An index therefore only rises within a message.
    index += int64_t{r.readUBitVar()} + 1;
    if (index >= max_entities) failCorrupt("entity index out of range");
    auto i = static_cast<size_t>(index);
    // The low bit means the entity leaves the view and the high bit selects the stronger form: 0
    // updates, 2 creates, 1 leaves and 3 deletes.
    uint32_t cmd = r.readBits(2);
    if ((cmd & 1) == 0) {
      if (cmd & 2) {
        // Create: class, serial, then baseline and the new fields.
        uint32_t classId = r.readBits(classIdBits_);
        uint32_t serial = r.readBits(entity_serial_bits);
        // This value is not used, but it lies before the fields and has to be consumed.
        r.readVarU32();
        if (classId >= classes_.size() || classes_[classId].id < 0)
          failCorrupt("entity of unknown class");
        ClassInfo& c = classes_[classId];
        if (!c.serializer) failCorrupt("class " + c.name + " has no serializer");
        if (record) record->create(static_cast<int>(index), c.id, serial);
        Entity& e = create(i, c, serial);
        readFields(r, c, &e.values, c.serializer->hasPolymorphic ? &e.poly : nullptr, record);
      } else {
        // The two extra bits are there only when the message says so. If the low one is set, no
        // fields follow for this entity.
        if (visBits && (r.readBits(2) & 1)) continue;
        if (i >= entities_.size() || !entities_[i].cls) failCorrupt("update of a missing entity");
        Entity& e = entities_[i];
        ++stats_.entityUpdates;
        if (record) record->update(static_cast<int>(index));
        readFields(r, *e.cls, e.values.empty() ? nullptr : &e.values,
                   e.cls->serializer->hasPolymorphic ? &e.poly : nullptr, record);
      }
    } else if ((cmd & 2) && i < entities_.size() && entities_[i].cls) {
      // Delete (leaving the view keeps the entity).
      if (record) record->remove(static_cast<int>(index));
      // A delete of an index that holds no entity falls through without an error, so entities_[i]
      // is known to be filled here.
      forget(i);
      entities_[i] = Entity{};
    }
  }
  // The difference covers this message alone. Baselines decoded on the way are not in it, because
  // prepareBaseline puts the counters back.
  if (record) record->endMessage(stats_.fieldsDecoded - walkedBefore);
}

//-----------------------------------------------------------------------------
// [SECTION] Decoded entity data
//-----------------------------------------------------------------------------
// A message is a run of operations, each a kind byte and its varints: a
// create (index, class id, serial) or an update (index), each followed by
// its values (slot, the parts the decoder writes, those parts) and its
// polymorphic choices (path key, choice), or a delete (index); then the end
// (the number of fields walked).

namespace {

enum DecodedOp : uint8_t { op_end, op_create, op_update, op_remove, op_value, op_polymorphic };
// Parts of a FieldValue a decoder writes.
enum ValuePart : uint8_t { part_u = 1, part_f0 = 2, part_s = 32 };

uint8_t partsOf(const Decoder& d) {
  switch (d.kind) {
    case DecoderKind::string:
    case DecoderKind::binary_block: return part_s;
    case DecoderKind::float1: return part_f0;
    // One bit for each component, starting at part_f0: a count of 3 gives (8 - 1) << 1 = 14, which
    // is 2 | 4 | 8. Four components reach 30, still below part_s.
    case DecoderKind::vector: return static_cast<uint8_t>(((1u << d.count) - 1) << 1);
    case DecoderKind::vector_normal:
    case DecoderKind::qangle_pitch_yaw:
    case DecoderKind::qangle_bits:
    case DecoderKind::qangle_coord:
    case DecoderKind::qangle_precise: return 2 | 4 | 8;
    default: return part_u;
  }
}

// Writes v at `out` (room for 10 bytes), returns the bytes written.
size_t putVarint(char* out, uint64_t v) {
  // Seven bits go out at a time, lowest first, with the high bit set on all but the last byte: 300
  // becomes 0xAC 0x02.
  size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<char>(v);
  return n;
}
void putVarint(std::string& out, uint64_t v) {
  char buf[10];
  out.append(buf, putVarint(buf, v));
}

// Reads with a position of its own (kept in a register, not stored after
// every byte), handed back by done().
struct DecodedReader {
  const uint8_t* at;
  const uint8_t* const end;
  DecodedReader(const std::string& data, size_t pos)
      : at(reinterpret_cast<const uint8_t*>(data.data()) + std::min(pos, data.size())),
        end(reinterpret_cast<const uint8_t*>(data.data()) + data.size()) {}
  uint8_t byte() {
    if (at >= end) failCorrupt("decoded entity data ends early");
    return *at++;
  }
  uint64_t varint() {
    uint64_t v = 0;
    // Ten bytes cover 64 bits, so a tenth byte that still has its high bit set is an error.
    for (unsigned shift = 0; shift < 64; shift += 7) {
      uint8_t b = byte();
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return v;
    }
    failCorrupt("bad varint in decoded entity data");
  }
  void raw(void* dst, size_t n) {
    // Comparing with the bytes left avoids forming a pointer beyond the end when n is huge.
    if (n > static_cast<size_t>(end - at)) failCorrupt("decoded entity data ends early");
    std::memcpy(dst, at, n);
    at += n;
  }
};

}  // namespace

void DecodedEntities::op(uint8_t kind) { data_.push_back(static_cast<char>(kind)); }
void DecodedEntities::endMessage(uint64_t fieldsDecoded) {
  op(op_end);
  putVarint(data_, fieldsDecoded);
  ++messages_;
}
void DecodedEntities::create(int index, int classId, uint32_t serial) {
  op(op_create);
  putVarint(data_, static_cast<uint64_t>(index));
  putVarint(data_, static_cast<uint64_t>(classId));
  putVarint(data_, serial);
}
void DecodedEntities::update(int index) {
  op(op_update);
  putVarint(data_, static_cast<uint64_t>(index));
}
void DecodedEntities::remove(int index) {
  op(op_remove);
  putVarint(data_, static_cast<uint64_t>(index));
}
void DecodedEntities::value(int slot, const Decoder& d, const FieldValue& v) {
  const uint8_t parts = partsOf(d);
  // Assembled here and appended at once: this runs for every kept value.
  char buf[48];
  // At most one kind byte, 10 for the slot, one for the parts, 16 for four floats and 10 for a
  // string length are assembled here. The string itself has no such bound and is appended
  // separately.
  size_t n = 0;
  buf[n++] = static_cast<char>(op_value);
  n += putVarint(buf + n, static_cast<uint64_t>(slot));
  buf[n++] = static_cast<char>(parts);
  if (parts & part_u) {
    // Numbers are copied as they lie in memory, so the data can only be read back with the same
    // byte order and the same FieldValue types.
    std::memcpy(buf + n, &v.u, sizeof v.u);
    n += sizeof v.u;
  }
  for (int i = 0; i < 4; ++i)
    if (parts & (part_f0 << i)) {
      std::memcpy(buf + n, &v.f[i], sizeof(float));
      n += sizeof(float);
    }
  if (parts & part_s) n += putVarint(buf + n, v.s.size());
  data_.append(buf, n);
  if (parts & part_s) data_.append(v.s);
}
void DecodedEntities::polymorphic(uint64_t key, uint64_t chosen) {
  op(op_polymorphic);
  putVarint(data_, key);
  putVarint(data_, chosen);
}

void EntityTable::applyDecoded(const DecodedEntities& decoded, size_t& pos) {
  // Replays one message from pos, without send-table decoding except for baselines. pos moves only
  // when the end operation is reached, so the next call continues with the message after it.
  DecodedReader in(decoded.data_, pos);
  const auto* const base = reinterpret_cast<const uint8_t*>(decoded.data_.data());
  uint64_t stored = 0;
  // The entity that the following values and choices belong to. Each create or update sets it
  // anew, which also replaces a pointer that a growing entity table made stale.
  Entity* cur = nullptr;
  auto entityAt = [&](uint64_t index) -> Entity* {
    if (index >= entities_.size() || !entities_[index].cls) return nullptr;
    return &entities_[index];
  };
  for (;;) {
    switch (in.byte()) {
      case op_create: {
        const uint64_t index = in.varint(), classId = in.varint(), serial = in.varint();
        // These checks come before create, which follows the serializer pointer and indexes the
        // table without testing either.
        if (index >= uint64_t{max_entities} || classId >= classes_.size() ||
            classes_[classId].id < 0 || !classes_[classId].serializer)
          failCorrupt("decoded entity data names an unknown class");
        cur = &create(index, classes_[classId], static_cast<uint32_t>(serial));
        break;
      }
      case op_update:
        cur = entityAt(in.varint());
        if (!cur) failCorrupt("update of a missing entity");
        ++stats_.entityUpdates;
        break;
      case op_remove:
        if (Entity* e = entityAt(in.varint())) {
          forget(static_cast<size_t>(e->index));
          *e = Entity{};
        }
        cur = nullptr;
        break;
      case op_value: {
        const uint64_t slot = in.varint();
        const uint8_t parts = in.byte();
        // Slots are numbers of the recording table's binding, so they mean the same fields here
        // only if both tables declared the same ones in the same order.
        if (!cur || slot >= cur->values.size()) failCorrupt("decoded value of no entity");
        FieldValue& v = cur->values[slot];
        if (parts & part_u) in.raw(&v.u, sizeof v.u);
        for (int i = 0; i < 4; ++i)
          if (parts & (part_f0 << i)) in.raw(&v.f[i], sizeof(float));
        if (parts & part_s) {
          const uint64_t n = in.varint();
          // The length is checked before the resize, so bad data cannot ask for a huge allocation.
          if (n > max_field_bytes) failCorrupt("decoded string too long");
          v.s.resize(n);
          in.raw(v.s.data(), n);
        }
        ++stored;
        break;
      }
      case op_polymorphic: {
        const uint64_t key = in.varint(), chosen = in.varint();
        if (!cur) failCorrupt("decoded choice of no entity");
        std::erase_if(cur->poly, [&](const auto& kv) { return kv.first == key; });
        // Stored less one, as readFields does, since the record holds the number as it was
        // decoded.
        if (chosen > 0) cur->poly.emplace_back(key, static_cast<uint32_t>(chosen - 1));
        break;
      }
      case op_end:
        // Fields nobody stored leave no trace in the record, so their count comes from the end
        // operation. The counters then grow as they did in the pass that made the record.
        stats_.fieldsDecoded += in.varint();
        stats_.valuesStored += stored;
        pos = static_cast<size_t>(in.at - base);
        return;
      default: failCorrupt("bad decoded entity data");
    }
  }
}

DecodingState EntityTable::decodingState() const {
  DecodingState s;
  // Free entries are left out, and the rest come in index order. Field values are not part of the
  // state, only the polymorphic choices that later decoding depends on.
  for (const Entity& e : entities_)
    if (e.cls) s.entities.push_back({e.index, e.cls->id, e.serial, e.poly});
  for (const auto& [id, bits] : baselineBits_) s.baselines.emplace_back(id, bits);
  // Sorted by class id, so equal states give equal lists whatever order the container walks in.
  std::sort(s.baselines.begin(), s.baselines.end());
  s.classIdBits = classIdBits_;
  s.tickInterval = tables_ ? tables_->tickInterval() : 0;
  return s;
}

}  // namespace cs2demo::detail
