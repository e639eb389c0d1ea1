// Send tables: the flattened serializers of CSVCMsg_FlattenedSerializer,
// one per networked class and nested struct, with the decoder of each field
// bound once, and the walk from a field path to the decoder of its field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decoders.h"
#include "fieldpaths.h"

namespace cs2demo::detail {

// Far above the real demos (about 280 serializers, 1,600 fields, 1,950
// symbols and 18,000 field references), so that no send-table message can
// make the reader build more than some tens of MiB of tables.
inline constexpr size_t max_serializers = 1u << 14;
inline constexpr size_t max_fields = 1u << 16;
inline constexpr size_t max_symbols = 1u << 17;
inline constexpr size_t max_field_refs = 1u << 20;  // fields of all serializers together
inline constexpr size_t max_polymorphic_types = 64;  // per field
inline constexpr size_t max_symbol_bytes = 4096;     // type and field names

struct Serializer;

enum class FieldModel : uint8_t {
  simple,
  fixed_array,
  fixed_table,
  variable_array,
  variable_table
};

// Names are views into the tables' own copy of the message: fields name
// their symbols by index, so a copy per field would let one long symbol
// cost its length once per field.
struct Field {
  std::string_view name;
  std::string_view sendNode;  // the struct a flattened member came from ("m_vecViewOffset")
  int arrayCount = 0;
  FieldModel model = FieldModel::simple;
  Decoder decoder;      // simple, fixed array elements, variable array elements
  Decoder baseDecoder;  // table presence (bool) or array / table length
  std::string_view serializerName;
  int serializerVersion = 0;
  const Serializer* serializer = nullptr;  // tables
  // Pointers whose target type is sent with the pointer: the candidates.
  std::vector<std::pair<std::string_view, int>> polymorphicNames;
  std::vector<const Serializer*> polymorphic;
};

struct Serializer {
  std::string_view name;
  int version = 0;
  std::vector<const Field*> fields;
  bool hasPolymorphic = false;  // some field, maybe nested, is a polymorphic pointer
  // Index of the field named `name`, -1 when none.
  int find(std::string_view fieldName) const;
};

// All serializers of a demo. Not copied: its parts point into each other.
class SendTables {
 public:
  SendTables() = default;
  SendTables(const SendTables&) = delete;
  SendTables& operator=(const SendTables&) = delete;
  // Replaces the tables with those of one CSVCMsg_FlattenedSerializer.
  // Throws Failure on malformed tables or tables beyond the caps above.
  void parse(std::string_view flattenedSerializerMessage);
  // The server's seconds per tick, for simulation times (see decoders.h).
  void setTickInterval(float seconds);
  float tickInterval() const { return tickInterval_; }
  // The newest version of a serializer by name, nullptr when none.
  const Serializer* byName(std::string_view name) const;

 private:
  std::string message_;
  std::vector<Field> fields_;
  std::vector<Serializer> serializers_;
  std::unordered_map<std::string_view, const Serializer*> newest_;
  float tickInterval_ = default_tick_interval;
};

// The chosen types of an entity's polymorphic pointers, by packed path of
// the pointer field (see packPath); value = index into Field::polymorphic.
using PolymorphicState = std::vector<std::pair<uint64_t, uint32_t>>;
// An entity has at most this many (real ones have a handful).
inline constexpr size_t max_polymorphic_choices = 256;

// The decoder for a field path of `s`; throws Failure for a path that does
// not exist. `leaf` (optional) receives the field reached; `poly` gives the
// entity's chosen types of polymorphic pointers. `perEntity` (optional) is
// set when the path passes through a polymorphic pointer, so that another
// entity of the class may reach another decoder by it.
const Decoder& resolveDecoder(const Serializer& s, const FieldPath& fp,
                              const Field** leaf = nullptr, const PolymorphicState* poly = nullptr,
                              bool* perEntity = nullptr);

}  // namespace cs2demo::detail
