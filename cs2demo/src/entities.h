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
class CSVCMsg_PacketEntities;
}  // namespace cs2proto

namespace cs2demo::detail {

inline constexpr int max_entities = 1 << 14;
inline constexpr int max_classes = 1 << 14;

enum class EntityKind : uint8_t { other, controller, pawn, team, rules, count };

// Wanted fields, one enum per kind; values index Entity::values.
enum ControllerField { c_name, c_steam_id, c_team, c_pawn, c_pawn_alive, c_pawn_health, c_field_count };
enum PawnField {
  p_cell_x, p_cell_y, p_cell_z, p_vec_x, p_vec_y, p_vec_z, p_eye_angles, p_health, p_life_state,
  p_view_offset_z, p_ducked, p_team, p_field_count
};
enum TeamField { t_team, t_field_count };
enum RulesField {
  r_warmup, r_freeze, r_round_start_count, r_round_end_count, r_round_end_winner, r_field_count
};

// Field paths of the wanted fields of one class.
struct Binding {
  int slots = 0;
  std::vector<uint8_t> topWanted;                 // by first path component
  std::vector<std::pair<uint64_t, int>> keys;     // packed path -> slot
  int lookup(const FieldPath& fp) const;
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

  void apply(const cs2proto::CSVCMsg_PacketEntities& msg);

  bool ready() const { return !classes_.empty(); }
  const ClassInfo* classById(int id) const;
  const Entity* at(int index) const {
    return index >= 0 && static_cast<size_t>(index) < entities_.size() && entities_[static_cast<size_t>(index)].cls
               ? &entities_[static_cast<size_t>(index)]
               : nullptr;
  }
  size_t capacity() const { return entities_.size(); }
  // Whether any class of this kind exists (a CS2 demo has them all).
  bool hasKind(EntityKind k) const { return kindPresent_[static_cast<size_t>(k)]; }

 private:
  void bind(const WarningSink& warn);
  void readFields(BitReader& r, const ClassInfo& c, std::vector<FieldValue>* values, PolymorphicState* poly);
  void prepareBaseline(ClassInfo& c);

  const SendTables* tables_ = nullptr;
  std::vector<ClassInfo> classes_;   // by class id
  std::unordered_map<int, std::string> baselineBits_;
  unsigned classIdBits_ = 0;
  std::vector<Entity> entities_;
  std::vector<FieldPath> paths_;
  bool kindPresent_[static_cast<size_t>(EntityKind::count)] = {};
};

}  // namespace cs2demo::detail
