#include "entities.h"

#include <bit>

#include <cstdio>
#include <cstdlib>
#include "demo.pb.h"
#ifdef CS2DEMO_TRACE_FIELDS
static const bool g_trace = std::getenv("CS2DEMO_TRACE") != nullptr;
#else
static constexpr bool g_trace = false;
#endif

namespace cs2demo::detail {

namespace {

struct WantedClass {
  EntityKind kind;
  const char* className;
  std::vector<const char*> fields;  // dotted paths, in slot order
};

const std::vector<WantedClass>& wantedClasses() {
  static const std::vector<WantedClass> wanted = {
      {EntityKind::controller,
       "CCSPlayerController",
       {"m_iszPlayerName", "m_steamID", "m_iTeamNum", "m_hPlayerPawn", "m_bPawnIsAlive",
        "m_iPawnHealth"}},
      {EntityKind::pawn,
       "CCSPlayerPawn",
       {"CBodyComponent.m_cellX", "CBodyComponent.m_cellY", "CBodyComponent.m_cellZ",
        "CBodyComponent.m_vecX", "CBodyComponent.m_vecY", "CBodyComponent.m_vecZ", "m_angEyeAngles",
        "m_iHealth", "m_lifeState", "m_vecViewOffset.m_vecZ", "m_pMovementServices.m_bDucked",
        "m_iTeamNum"}},
      {EntityKind::team, "CCSTeam", {"m_iTeamNum"}},
      {EntityKind::rules,
       "CCSGameRulesProxy",
       {"m_pGameRules.m_bWarmupPeriod", "m_pGameRules.m_bFreezePeriod",
        "m_pGameRules.m_nRoundStartCount", "m_pGameRules.m_nRoundEndCount",
        "m_pGameRules.m_iRoundEndWinnerTeam"}},
  };
  return wanted;
}

bool nestedPathOf(const Serializer& root, std::string_view dotted, FieldPath& fp);

// Finds the field path of a dotted name inside serializer s: pointers and
// components by name ("CBodyComponent.m_cellX"), or members of a struct
// that the send tables flattened into the class ("m_vecViewOffset.m_vecZ").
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
    if (dot == std::string_view::npos)
      return f->model == FieldModel::simple || f->model == FieldModel::fixed_array;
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

void EntityTable::setSendTables(const SendTables* tables, const WarningSink& warn) {
  tables_ = tables;
  bind(warn);
}

void EntityTable::setMaxClasses(int maxClasses) {
  if (maxClasses <= 0 || maxClasses > max_classes)
    failCorrupt("server info max_classes out of range");
  classIdBits_ = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(maxClasses)));
}

void EntityTable::setClasses(const cs2proto::CDemoClassInfo& info, const WarningSink& warn) {
  classes_.clear();
  for (const auto& c : info.classes()) {
    if (c.class_id() < 0 || c.class_id() >= max_classes) failCorrupt("class id out of range");
    auto id = static_cast<size_t>(c.class_id());
    if (id >= classes_.size()) classes_.resize(id + 1);
    classes_[id].id = c.class_id();
    classes_[id].name = c.network_name();
  }
  bind(warn);
}

void EntityTable::bind(const WarningSink& warn) {
  for (bool& k : kindPresent_) k = false;
  for (auto& list : byKind_) list.clear();
  for (Entity& e : entities_) e = Entity{};
  if (!tables_ || classes_.empty()) return;
  for (ClassInfo& c : classes_) {
    if (c.id < 0) continue;
    c.serializer = tables_->byName(c.name);
    c.kind = EntityKind::other;
    c.binding = Binding{};
    c.baselineReady = false;
    c.baseline.clear();
    for (const WantedClass& w : wantedClasses()) {
      if (c.name != w.className || !c.serializer) continue;
      c.kind = w.kind;
      kindPresent_[static_cast<size_t>(w.kind)] = true;
      c.binding.slots = static_cast<int>(w.fields.size());
      for (size_t slot = 0; slot < w.fields.size(); ++slot) {
        FieldPath fp;
        if (!pathOf(*c.serializer, w.fields[slot], fp) ||
            !c.binding.add(fp, static_cast<int>(slot))) {
          if (warn) warn(std::string("class ") + w.className + " has no field " + w.fields[slot]);
          continue;
        }
      }
    }
  }
}

const ClassInfo* EntityTable::classById(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= classes_.size() ||
      classes_[static_cast<size_t>(id)].id < 0)
    return nullptr;
  return &classes_[static_cast<size_t>(id)];
}

void EntityTable::setBaseline(int classId, std::string bits) {
  if (classId < 0 || classId >= max_classes) return;
  baselineBits_[classId] = std::move(bits);
  if (static_cast<size_t>(classId) < classes_.size()) {
    classes_[static_cast<size_t>(classId)].baselineReady = false;
  }
}

void EntityTable::prepareBaseline(ClassInfo& c) {
  c.baseline.assign(static_cast<size_t>(c.binding.slots), FieldValue{});
  c.baselinePoly.clear();
  c.baselineReady = true;
  auto it = baselineBits_.find(c.id);
  if (it == baselineBits_.end() || it->second.empty()) return;
  BitReader r(it->second);
  readFields(r, c, &c.baseline, c.serializer->hasPolymorphic ? &c.baselinePoly : nullptr);
}

void EntityTable::readFields(BitReader& r, const ClassInfo& c, std::vector<FieldValue>* values,
                             PolymorphicState* poly) {
  readFieldPaths(r, paths_);
  const Serializer& s = *c.serializer;
  const bool wanted = values && c.binding.slots > 0;
  if (g_trace && c.serializer->hasPolymorphic) {
    for (const FieldPath& fp : paths_) {
      std::fprintf(stderr, "  path [");
      for (int i = 0; i <= fp.last; ++i) std::fprintf(stderr, "%d ", fp.path[i]);
      std::fprintf(stderr, "]\n");
    }
  }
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
      if (g_trace)
        std::fprintf(stderr, "  poly at %zu next bits %x\n", r.position(), r.peekBits(16));
      d.decode(r, &chosen);
      if (poly) {
        uint64_t key = packPath(fp.path.data(), fp.last);
        std::erase_if(*poly, [&](const auto& kv) { return kv.first == key; });
        if (chosen.u > 0) poly->emplace_back(key, static_cast<uint32_t>(chosen.u - 1));
      }
      continue;
    }
    if (g_trace) {
      std::fprintf(stderr, "    [");
      for (int i = 0; i <= fp.last; ++i) std::fprintf(stderr, "%d ", fp.path[i]);
      std::fprintf(stderr, "] %s %s enc=%s kind=%d bits@%zu\n", leaf->name.c_str(),
                   leaf->type.c_str(), leaf->encoder.c_str(), (int)d.kind, r.position());
    }
    int slot = wanted ? c.binding.lookup(fp) : -1;
    if (g_trace) {
      BitReader copy = r;
      FieldValue tv;
      d.decode(copy, &tv);
      std::fprintf(stderr, "      = u=%llu f=%g,%g,%g s=%s (%zu bits)\n", (unsigned long long)tv.u,
                   tv.f[0], tv.f[1], tv.f[2], tv.s.c_str(), copy.position() - r.position());
    }
    d.decode(r, slot >= 0 ? &(*values)[static_cast<size_t>(slot)] : nullptr);
  }
}

void EntityTable::forget(size_t index) {
  EntityKind k = entities_[index].cls->kind;
  if (k == EntityKind::other) return;
  auto& list = byKind_[static_cast<size_t>(k)];
  std::erase(list, static_cast<int>(index));
}

void EntityTable::apply(std::string_view data, int64_t updates, bool visBits) {
  if (classes_.empty() || !tables_) failCorrupt("entities before class info");
  if (classIdBits_ == 0) failCorrupt("entities before server info");
  BitReader r(data);
  if (updates < 0 || updates > max_entities) failCorrupt("entity update count out of range");
  int index = -1;
  for (int n = 0; n < updates; ++n) {
    index += static_cast<int>(r.readUBitVar() & 0x3FFFFFFF) + 1;
    if (index < 0 || index >= max_entities) failCorrupt("entity index out of range");
    auto i = static_cast<size_t>(index);
    uint32_t cmd = r.readBits(2);
    if (g_trace) std::fprintf(stderr, "entity %d cmd %u at bit %zu\n", index, cmd, r.position());
    if ((cmd & 1) == 0) {
      if (cmd & 2) {
        // Create: class, serial, then baseline and the new fields.
        uint32_t classId = r.readBits(classIdBits_);
        uint32_t serial = r.readBits(17);
        r.readVarU32();
        if (classId >= classes_.size() || classes_[classId].id < 0)
          failCorrupt("entity of unknown class");
        ClassInfo& c = classes_[classId];
        if (g_trace)
          std::fprintf(stderr, "  create class %u %s serial %u\n", classId, c.name.c_str(), serial);
        if (!c.serializer) failCorrupt("class " + c.name + " has no serializer");
        if (i >= entities_.size()) entities_.resize(std::max(i + 1, entities_.size() * 2));
        if (entities_[i].cls) forget(i);
        Entity& e = entities_[i];
        if (c.kind != EntityKind::other) byKind_[static_cast<size_t>(c.kind)].push_back(index);
        e.cls = &c;
        e.serial = serial;
        e.active = true;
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
        e.active = true;
        readFields(r, *e.cls, e.values.empty() ? nullptr : &e.values,
                   e.cls->serializer->hasPolymorphic ? &e.poly : nullptr);
      }
    } else {
      if (i < entities_.size()) {
        entities_[i].active = false;
        if ((cmd & 2) && entities_[i].cls) {
          forget(i);
          entities_[i].cls = nullptr;
          entities_[i].values.clear();
          entities_[i].poly.clear();
        }
      }
    }
  }
}

}  // namespace cs2demo::detail
