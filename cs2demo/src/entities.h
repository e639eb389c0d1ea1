// Entities: classes, baselines and the create / update / leave / delete
// stream of svc_PacketEntities.
//
// Every entity's changed fields are decoded (that is the only way through
// the bit stream), but values are kept only for the few classes the reader
// reads, and only for their wanted fields, bound to field paths once when
// the classes arrive. Other entities keep no state beyond their class.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "serializers.h"

namespace cs2proto {
class CDemoClassInfo;
}  // namespace cs2proto

namespace cs2demo::detail {

inline constexpr int max_entities = 1 << 14;
inline constexpr int max_classes = 1 << 14;

enum class EntityKind : uint8_t { other, controller, pawn, team, rules, count };

// Wanted fields, one enum per kind; values index Entity::values.
enum ControllerField {
  c_name,
  c_steam_id,
  c_team,
  c_pawn,
  c_pawn_alive,
  c_pawn_health,
  c_field_count
};
enum PawnField {
  p_cell_x,
  p_cell_y,
  p_cell_z,
  p_vec_x,
  p_vec_y,
  p_vec_z,
  p_eye_angles,
  p_health,
  p_life_state,
  p_view_offset_z,
  p_ducked,
  p_team,
  p_field_count
};
enum TeamField { t_team, t_field_count };
enum RulesField {
  r_warmup,
  r_freeze,
  r_round_start_count,
  r_round_end_count,
  r_round_end_winner,
  r_field_count
};

// Field paths of the wanted fields of one class, as a two-level table:
// by the first path component, then (for members of a component or a
// pointer) by the second. Wanted fields lie at most two levels deep.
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

struct ClassInfo {
  int id = -1;
  std::string name;
  const Serializer* serializer = nullptr;
  EntityKind kind = EntityKind::other;
  Binding binding;
  bool baselineReady = false;
  std::vector<FieldValue> baseline;  // wanted classes only
  PolymorphicState baselinePoly;
};

struct Entity {
  const ClassInfo* cls = nullptr;  // null: no entity at this index
  uint32_t serial = 0;
  bool active = false;
  std::vector<FieldValue> values;  // wanted classes only
  PolymorphicState poly;           // classes with polymorphic pointers only
};

using WarningSink = std::function<void(const std::string&)>;

class EntityTable {
 public:
  // Serializers must outlive the table.
  void setSendTables(const SendTables* tables, const WarningSink& warn);
  void setClasses(const cs2proto::CDemoClassInfo& info, const WarningSink& warn);
  void setMaxClasses(int maxClasses);
  void setBaseline(int classId, std::string bits);

  // The entity data of one svc_PacketEntities with its count of updates.
  void apply(std::string_view data, int64_t updates, bool visBits);

  bool ready() const { return !classes_.empty(); }
  const ClassInfo* classById(int id) const;
  const Entity* at(int index) const {
    return index >= 0 && static_cast<size_t>(index) < entities_.size() &&
                   entities_[static_cast<size_t>(index)].cls
               ? &entities_[static_cast<size_t>(index)]
               : nullptr;
  }
  size_t capacity() const { return entities_.size(); }
  // Whether any class of this kind exists (a CS2 demo has them all).
  bool hasKind(EntityKind k) const { return kindPresent_[static_cast<size_t>(k)]; }
  // Indexes of the existing entities of a wanted kind, in no set order.
  const std::vector<int>& ofKind(EntityKind k) const { return byKind_[static_cast<size_t>(k)]; }

 private:
  void bind(const WarningSink& warn);
  void readFields(BitReader& r, const ClassInfo& c, std::vector<FieldValue>* values,
                  PolymorphicState* poly);
  void prepareBaseline(ClassInfo& c);

  const SendTables* tables_ = nullptr;
  std::vector<ClassInfo> classes_;  // by class id
  std::unordered_map<int, std::string> baselineBits_;
  unsigned classIdBits_ = 0;
  std::vector<Entity> entities_;
  std::vector<FieldPath> paths_;
  void forget(size_t index);
  bool kindPresent_[static_cast<size_t>(EntityKind::count)] = {};
  std::vector<int> byKind_[static_cast<size_t>(EntityKind::count)];
};

}  // namespace cs2demo::detail
