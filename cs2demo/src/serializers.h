// Send tables: the flattened serializers of CSVCMsg_FlattenedSerializer,
// their field decoders, and the Huffman-coded field paths of entity data.
//
// [SECTION] Field values and decoders
// [SECTION] Fields and serializers
// [SECTION] Field paths
//
// Decoders are chosen once per field when the send tables arrive; decoding
// an entity then only walks field indexes. Every decoder can run without a
// destination, which consumes the bits and stores nothing.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bits.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] Field values and decoders
//-----------------------------------------------------------------------------

// One decoded value. Integers (signed ones as two's complement) and booleans
// go to `u`, floats and vectors to `f`, strings to `s`.
struct FieldValue {
  uint64_t u = 0;
  float f[4] = {0, 0, 0, 0};
  std::string s;
};

class QuantizedFloat {
 public:
  QuantizedFloat() = default;
  QuantizedFloat(int bitCount, int flags, float low, float high);
  float decode(BitReader& r) const;
  unsigned bits() const { return bits_; }
  bool noScale() const { return noScale_; }

 private:
  float quantize(float v) const;
  bool noScale_ = true;
  unsigned bits_ = 32;
  uint32_t flags_ = 0;
  float low_ = 0, high_ = 1, highLowMul_ = 0, decMul_ = 0;
};

enum class FloatKind : uint8_t { noscale, coord, simtime, runetime, quantized };

struct FloatDecoder {
  FloatKind kind = FloatKind::noscale;
  QuantizedFloat q;
  float decode(BitReader& r) const {
    switch (kind) {
      case FloatKind::noscale: return r.readFloat32();
      case FloatKind::coord: return r.readCoord();
      case FloatKind::simtime: return static_cast<float>(r.readVarU32()) * (1.0f / 30.0f);
      case FloatKind::runetime: return static_cast<float>(r.readBits(4));
      case FloatKind::quantized: return q.decode(r);
    }
    return 0;
  }
};

enum class DecoderKind : uint8_t {
  boolean,
  var_u32,
  var_s32,
  var_u64,
  var_s64,
  fixed64,
  string,
  binary_block,
  polymorphic_pointer,
  float1,
  vector,
  vector_normal,
  qangle_pitch_yaw,
  qangle_bits,
  qangle_coord,
  qangle_precise,
};

struct Decoder {
  DecoderKind kind = DecoderKind::var_u32;
  uint8_t count = 0;  // vector components
  uint8_t bits = 0;   // angle bits
  FloatDecoder f;

  // Decodes one value into *out, or only consumes it when out is null.
  void decode(BitReader& r, FieldValue* out) const;
};

//-----------------------------------------------------------------------------
// [SECTION] Fields and serializers
//-----------------------------------------------------------------------------

struct Serializer;

enum class FieldModel : uint8_t {
  simple,
  fixed_array,
  fixed_table,
  variable_array,
  variable_table
};

struct Field {
  std::string name, type, encoder;
  std::string sendNode;  // the struct a flattened member came from ("m_vecViewOffset")
  std::string baseType, genericType;
  bool pointer = false;
  int arrayCount = 0;
  FieldModel model = FieldModel::simple;
  Decoder decoder;      // simple, fixed array elements, variable array elements
  Decoder baseDecoder;  // table presence (bool) or array / table length
  std::string serializerName;
  int serializerVersion = 0;
  const Serializer* serializer = nullptr;  // tables
  // Pointers whose target type is sent with the pointer: the candidates.
  std::vector<std::pair<std::string, int>> polymorphicNames;
  std::vector<const Serializer*> polymorphic;
};

struct Serializer {
  std::string name;
  int version = 0;
  std::vector<const Field*> fields;
  bool hasPolymorphic = false;  // some field, maybe nested, is a polymorphic pointer
  // Index of the field named `name`, -1 when none.
  int find(std::string_view fieldName) const;
};

inline constexpr int max_field_path_depth = 7;

struct FieldPath {
  std::array<int32_t, max_field_path_depth> path{};
  int last = 0;  // index of the last component
};

// All serializers of a demo. Throws Failure on malformed send tables.
class SendTables {
 public:
  void parse(std::string_view flattenedSerializerMessage);
  // The newest version of a serializer by name, nullptr when none.
  const Serializer* byName(std::string_view name) const;
  size_t size() const { return serializers_.size(); }
  const std::deque<Serializer>& all() const { return serializers_; }

 private:
  std::deque<Field> fields_;
  std::deque<Serializer> serializers_;
  std::unordered_map<std::string, const Serializer*> newest_;
};

// The chosen types of an entity's polymorphic pointers, by packed path of
// the pointer field (see packPath); value = index into Field::polymorphic.
using PolymorphicState = std::vector<std::pair<uint64_t, uint32_t>>;

// Packs a path prefix (components 0..last) of up to four components below
// 2^14 into one key; 0 when it does not fit.
uint64_t packPath(const int32_t* path, int last);

// The decoder for a field path of `s`; throws Failure for a path that does
// not exist. `leaf` (optional) receives the field reached; `poly` gives the
// entity's chosen types of polymorphic pointers.
const Decoder& resolveDecoder(const Serializer& s, const FieldPath& fp,
                              const Field** leaf = nullptr, const PolymorphicState* poly = nullptr);

//-----------------------------------------------------------------------------
// [SECTION] Field paths
//-----------------------------------------------------------------------------

inline constexpr size_t max_field_paths = 1u << 18;

// Reads the Huffman-coded field paths of one entity update, up to and
// excluding the finishing op.
void readFieldPaths(BitReader& r, std::vector<FieldPath>& out);

}  // namespace cs2demo::detail
