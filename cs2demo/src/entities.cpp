// Entities: declared fields bound to classes, and the entity stream.
//
// [SECTION] Declared fields
// [SECTION] Classes and bindings
// [SECTION] The entity table
#include "entities.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "wire.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] Declared fields
//-----------------------------------------------------------------------------

FieldId Interest::add(std::string_view className, std::string_view field) {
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
  fp.last = -1;
  while (s) {
    size_t dot = dotted.find('.');
    std::string_view head = dotted.substr(0, dot);
    int idx = s->find(head);
    if (idx < 0 || fp.last + 1 >= max_field_path_depth) return false;
    fp.path[static_cast<size_t>(++fp.last)] = idx;
    const Field* f = s->fields[static_cast<size_t>(idx)];
    if (dot == std::string_view::npos) return f->model == FieldModel::simple;
    if (f->model != FieldModel::fixed_table) return false;
    s = f->serializer;
    dotted.remove_prefix(dot + 1);
  }
  return false;
}

}  // namespace

bool Binding::add(const FieldPath& fp, int slot) {
  if (fp.last > 1 || fp.path[0] < 0 || (fp.last == 1 && fp.path[1] < 0)) return false;
  auto i = static_cast<size_t>(fp.path[0]);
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

void EntityTable::setSendTables(const SendTables* tables) {
  tables_ = tables;
  bind();
}

void EntityTable::setMaxClasses(int maxClasses) {
  if (maxClasses <= 0 || maxClasses > max_classes)
    failCorrupt("server info max_classes out of range");
  classIdBits_ = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(maxClasses)));
}

void EntityTable::setClasses(const std::vector<ClassEntry>& list) {
  classes_.clear();
  for (const ClassEntry& c : list) {
    if (c.id < 0 || c.id >= max_classes) failCorrupt("class id out of range");
    auto id = static_cast<size_t>(c.id);
    if (id >= classes_.size()) classes_.resize(id + 1);
    classes_[id].id = c.id;
    classes_[id].name = c.name;
  }
  bind();
}

void EntityTable::bind() {
  byClass_.assign(interest_.classes().size(), {});
  entities_.clear();
  if (!tables_ || classes_.empty()) return;
  std::vector<bool> found(interest_.classes().size(), false);
  for (ClassInfo& c : classes_) {
    if (c.id < 0) continue;
    c.serializer = tables_->byName(c.name);
    c.declared = interest_.classIndex(c.name);
    c.binding = Binding{};
    c.slotOf.clear();
    c.baselineReady = false;
    c.baseline.clear();
    if (c.declared < 0) continue;
    found[static_cast<size_t>(c.declared)] = true;
    if (!c.serializer) fail(ErrorKind::unsupported, "class " + c.name + " has no send table");
    c.slotOf.assign(interest_.fields().size(), -1);
    for (size_t id = 0; id < interest_.fields().size(); ++id) {
      const Interest::Wanted& w = interest_.fields()[id];
      if (w.cls != c.declared) continue;
      if (c.binding.slots >= INT16_MAX)
        fail(ErrorKind::unsupported, "too many fields declared of class " + c.name);
      FieldPath fp;
      if (!pathOf(*c.serializer, w.field, fp))
        fail(ErrorKind::unsupported, "class " + c.name + " has no field " + w.field);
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
  baselineBytes_ -= kept.size();
  if (bits.size() > max_baseline_bytes - baselineBytes_)
    failCorrupt("instance baselines larger than 64 MiB");
  baselineBytes_ += bits.size();
  kept = std::move(bits);
  if (static_cast<size_t>(classId) < classes_.size())
    classes_[static_cast<size_t>(classId)].baselineReady = false;
}

void EntityTable::prepareBaseline(ClassInfo& c) {
  c.baseline.assign(static_cast<size_t>(c.binding.slots), FieldValue{});
  c.baselinePoly.clear();
  c.baselineReady = true;
  auto it = baselineBits_.find(c.id);
  if (it == baselineBits_.end() || it->second.empty()) return;
  BitReader r(it->second);
  // Baselines are read when a class is first needed, so they stay out of
  // the pass's counts, which compare passes that store different fields.
  const PassStats counted = stats_;
  readFields(r, c, &c.baseline, c.serializer->hasPolymorphic ? &c.baselinePoly : nullptr);
  stats_ = counted;
}

//-----------------------------------------------------------------------------
// [SECTION] The entity table
//-----------------------------------------------------------------------------

void EntityTable::readFields(BitReader& r, const ClassInfo& c, std::vector<FieldValue>* values,
                             PolymorphicState* poly) {
  readFieldPaths(r, paths_);
  stats_.fieldsDecoded += paths_.size();
  uint64_t stored = 0;  // counted here: the decoders' stores might alias the counters
  const Serializer& s = *c.serializer;
  const bool wanted = values && c.binding.slots > 0;
  for (const FieldPath& fp : paths_) {
    const Field* leaf = nullptr;
    // Most paths name a plain field of the class itself.
    const Decoder* dp;
    auto top = static_cast<uint32_t>(fp.path[0]);
    const Field* f0 = top < s.fields.size() ? s.fields[top] : nullptr;
    if (fp.last == 0 && f0 && f0->model <= FieldModel::fixed_array) {
      leaf = f0;
      dp = &leaf->decoder;
    } else if (fp.last == 1 && f0 && f0->model == FieldModel::fixed_table &&
               f0->polymorphic.empty() && f0->serializer &&
               static_cast<uint32_t>(fp.path[1]) < f0->serializer->fields.size() &&
               f0->serializer->fields[static_cast<size_t>(fp.path[1])]->model <=
                   FieldModel::fixed_array) {
      // A member of a component or a pointer (CBodyComponent.m_vecX, ...).
      leaf = f0->serializer->fields[static_cast<size_t>(fp.path[1])];
      dp = &leaf->decoder;
    } else {
      dp = &resolveDecoder(s, fp, &leaf, poly);
    }
    const Decoder& d = *dp;
    if (d.kind == DecoderKind::polymorphic_pointer) {
      FieldValue chosen;
      d.decode(r, &chosen);
      if (poly) {
        uint64_t key = packPath(fp.path.data(), fp.last);
        std::erase_if(*poly, [&](const auto& kv) { return kv.first == key; });
        if (chosen.u > 0) {
          if (poly->size() >= max_polymorphic_choices)
            failCorrupt("too many polymorphic pointers in one entity");
          poly->emplace_back(key, static_cast<uint32_t>(chosen.u - 1));
        }
      }
      continue;
    }
    int slot = wanted ? c.binding.lookup(fp) : -1;
    if (slot >= 0) {
      ++stored;
      d.decode(r, &(*values)[static_cast<size_t>(slot)]);
    } else {
      d.decode(r, nullptr);
    }
  }
  stats_.valuesStored += stored;
}

void EntityTable::forget(size_t index) {
  int declared = entities_[index].cls->declared;
  if (declared < 0) return;
  std::erase(byClass_[static_cast<size_t>(declared)], static_cast<int>(index));
}

const Entity* EntityTable::byHandle(uint64_t handle, unsigned indexBits) const {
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
      entities_(o.entities_),
      byClass_(o.byClass_) {
  for (Entity& e : entities_)
    if (e.cls) e.cls = &classes_[static_cast<size_t>(e.cls - o.classes_.data())];
}

void EntityTable::clearEntities() {
  entities_.clear();
  for (auto& list : byClass_) list.clear();
}

void EntityTable::apply(const PacketEntities& message) {
  if (classes_.empty() || !tables_) failCorrupt("entities before class info");
  if (classIdBits_ == 0) failCorrupt("entities before server info");
  const int64_t updates = message.updates;
  const bool visBits = message.visBits;
  BitReader r(message.data);
  if (updates < 0 || updates > max_entities) failCorrupt("entity update count out of range");
  int64_t index = -1;
  for (int64_t n = 0; n < updates; ++n) {
    index += int64_t{r.readUBitVar()} + 1;
    if (index >= max_entities) failCorrupt("entity index out of range");
    auto i = static_cast<size_t>(index);
    uint32_t cmd = r.readBits(2);
    if ((cmd & 1) == 0) {
      if (cmd & 2) {
        // Create: class, serial, then baseline and the new fields.
        uint32_t classId = r.readBits(classIdBits_);
        uint32_t serial = r.readBits(entity_serial_bits);
        r.readVarU32();
        if (classId >= classes_.size() || classes_[classId].id < 0)
          failCorrupt("entity of unknown class");
        ClassInfo& c = classes_[classId];
        if (!c.serializer) failCorrupt("class " + c.name + " has no serializer");
        if (i >= entities_.size()) entities_.resize(std::max(i + 1, entities_.size() * 2));
        if (entities_[i].cls) forget(i);
        Entity& e = entities_[i];
        if (c.declared >= 0) byClass_[static_cast<size_t>(c.declared)].push_back(static_cast<int>(index));
        e.cls = &c;
        e.index = static_cast<int>(index);
        e.serial = serial;
        ++stats_.entityUpdates;
        if (c.binding.slots > 0 || c.serializer->hasPolymorphic) {
          if (!c.baselineReady) prepareBaseline(c);
          e.values = c.baseline;
          e.poly = c.baselinePoly;
          readFields(r, c, &e.values, c.serializer->hasPolymorphic ? &e.poly : nullptr);
        } else {
          e.values.clear();
          e.poly.clear();
          readFields(r, c, nullptr, nullptr);
        }
      } else {
        if (visBits && (r.readBits(2) & 1)) continue;
        if (i >= entities_.size() || !entities_[i].cls) failCorrupt("update of a missing entity");
        Entity& e = entities_[i];
        ++stats_.entityUpdates;
        readFields(r, *e.cls, e.values.empty() ? nullptr : &e.values,
                   e.cls->serializer->hasPolymorphic ? &e.poly : nullptr);
      }
    } else if ((cmd & 2) && i < entities_.size() && entities_[i].cls) {
      // Delete (leaving the view keeps the entity).
      forget(i);
      entities_[i] = Entity{};
    }
  }
}

}  // namespace cs2demo::detail
