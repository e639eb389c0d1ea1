// The network classes the writer emits: their flattened serializers (field
// types, encoders and quantisation as the game declares them), the class
// list, and the encoding of one field value.
#pragma once

#include "bits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace demowriter {

enum class Enc {
  boolean,        // 1 bit
  varuint,        // unsigned varint (uint8..uint32, handles, enums)
  varint,         // zig-zag varint (int32)
  fixed64,        // 64 raw bits
  string,         // null-terminated
  noscale,        // raw 32-bit float
  qfloat,         // quantised float: bits, low, high, flags
  qanglePrecise,  // 3 presence bits, 20 bits per present angle
  simtime,        // simulation time as a tick count varint
  pointer,        // presence of a nested serializer (1 bit)
};

struct FieldDef {
  std::string type;  // the game's type text ("uint16", "CHandle< CCSPlayerPawn >", ...)
  std::string name;
  Enc enc = Enc::varuint;
  int bits = 0;
  float low = 0, high = 0;
  int flags = 0;        // as declared
  std::string encoder;  // var_encoder ("fixed64", "qangle_precise", ...)
  std::string sendNode;
  int child = -1;      // serializer index of a nested serializer
  int vectorSize = 0;  // a vector field: this many elements are written
};

struct SerializerDef {
  std::string name;
  std::vector<FieldDef> fields;
};

// One leaf of a class: its path and how its value is written.
struct Leaf {
  FieldPath path;
  const FieldDef* def = nullptr;
};

struct ClassDef {
  int id = 0;
  std::string name;
  int serializer = -1;
  std::vector<Leaf> leaves;  // in path order; leaf ids index this
};

class Schema {
 public:
  Schema();
  const std::vector<SerializerDef>& serializers() const { return sers_; }
  const std::vector<ClassDef>& classes() const { return classes_; }
  const ClassDef& cls(const std::string& name) const;
  // Leaf id of "a.b" (nested by serializer field names) in a class; throws when absent.
  int leaf(const ClassDef& c, const std::string& dotted) const;
  int classIdBits() const;
  // CSVCMsg_FlattenedSerializer bytes.
  std::string flattenedSerializer() const;

 private:
  int addSerializer(SerializerDef s);
  std::vector<SerializerDef> sers_;
  std::vector<ClassDef> classes_;
};

// Field value writers.
void writeQuantized(BitWriter& w, const FieldDef& f, float v);
void writeAngles(BitWriter& w, float pitch, float yaw, float roll);

}  // namespace demowriter
