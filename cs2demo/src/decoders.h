// Field decoders: how one value of a send-table field is read from entity
// data, chosen once per field when the send tables arrive.
//
// Every decoder can run without a destination, which walks over the bits
// and stores nothing: that is how fields nobody declared are passed.
#pragma once

#include <cstdint>
#include <string_view>

#include "bits.h"
#include "cs2demo/demo.h"
#include "quantized_float.h"

namespace cs2demo::detail {

using cs2demo::FieldValue;

// Strings and binary blocks kept in a FieldValue are at most this long.
inline constexpr size_t max_field_bytes = 4096;

// Simulation and animation times are sent as the server tick they stand
// for (the real demos show m_flSimulationTime equal to the net_Tick of its
// frame), so they decode to seconds with the server's tick interval; until
// the server info gives it, the game's 64 ticks per second.
inline constexpr float default_tick_interval = 1.0f / 64.0f;

enum class FloatKind : uint8_t { noscale, coord, simtime, runetime, quantized };

struct FloatDecoder {
  FloatKind kind = FloatKind::noscale;
  float tickInterval = default_tick_interval;  // simtime
  QuantizedFloat q;
  float decode(BitReader& r) const {
    switch (kind) {
      case FloatKind::noscale: return r.readFloat32();
      case FloatKind::coord: return r.readCoord();
      case FloatKind::simtime: return static_cast<float>(r.readVarU32()) * tickInterval;
      case FloatKind::runetime: return static_cast<float>(r.readBits(4));
      case FloatKind::quantized: return q.decode(r);
    }
    return 0;
  }
  // Bits of every value when fixed, else -1.
  int fixedBits() const {
    switch (kind) {
      case FloatKind::noscale: return 32;
      case FloatKind::runetime: return 4;
      case FloatKind::quantized: return q.fixedBits();
      default: return -1;
    }
  }
  // Walks over a value without converting it.
  void skip(BitReader& r) const {
    switch (kind) {
      case FloatKind::noscale: return r.skipBits(32);
      case FloatKind::coord: return r.skipCoord();
      case FloatKind::simtime: return r.skipVarint(5);
      case FloatKind::runetime: return r.skipBits(4);
      case FloatKind::quantized: return q.skip(r);
    }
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

  // Decodes one value into *out, or only walks over it when out is null
  // (reading no more than it must to find its end). Throws Failure on
  // malformed data.
  void decode(BitReader& r, FieldValue* out) const;
  // The number of bits every value takes when that is fixed (a boolean, an
  // uncompressed float, a quantized float without flags, ...), else -1:
  // such a value is walked over by advancing, reading nothing.
  int fixedBits() const;

 private:
  void skip(BitReader& r) const;
};

// What the send tables say of one field's encoding.
struct FieldEncoding {
  std::string_view name;     // the field's name ("m_flSimulationTime")
  std::string_view encoder;  // its encoder ("coord", "normal", ...), may be empty
  int bitCount = 0;
  bool hasBitCount = false;
  int flags = 0;
  float low = 0, high = 1;
};

// The decoder of a value of type `baseType` ("float32", "QAngle", "uint64",
// ...). Throws Failure for an encoding that cannot be read.
Decoder makeDecoder(std::string_view baseType, const FieldEncoding& e);

}  // namespace cs2demo::detail
