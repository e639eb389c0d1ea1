/*
 * Turns a field's type name and encoding into a Decoder, and applies that Decoder to the bit
 * stream. makeDecoder picks the kind and fills in just the parameters that kind uses; decode, skip
 * and fixedBits then switch on it. The three must agree on each kind's layout, because whatever is
 * read next starts where decode or skip stopped. A layout change in one therefore needs the same
 * change in the others.
 */
#include "decoders.h"

#include <cmath>

namespace cs2demo::detail {

void Decoder::decode(BitReader& r, FieldValue* out) const {
  // A null out still moves the reader past the value.
  if (!out) return skip(r);
  FieldValue& o = *out;
  switch (kind) {
    case DecoderKind::boolean: o.u = r.readBits(1); return;
    case DecoderKind::var_u32: o.u = r.readVarU32(); return;
    // Sign-extended to 64 bits before the cast, so -1 fills all of o.u and casting back to int64_t
    // restores it.
    case DecoderKind::var_s32: o.u = static_cast<uint64_t>(int64_t{r.readVarS32()}); return;
    case DecoderKind::var_u64: o.u = r.readVarU64(); return;
    case DecoderKind::var_s64: o.u = static_cast<uint64_t>(r.readVarS64()); return;
    case DecoderKind::fixed64: o.u = r.readBits64(64); return;
    // Stored as index plus one, which keeps 0 free for an absent pointer: index 0 gives 1.
    case DecoderKind::polymorphic_pointer:
      // Present flag, then the index of the target type.
      o.u = r.readBool() ? uint64_t{r.readUBitVar()} + 1 : 0;
      return;
    case DecoderKind::binary_block: {
      // A varint byte count, then the bytes.
      uint32_t n = r.readVarU32();
      // Both checks come before the resize, so a corrupt count can't trigger a huge allocation.
      if (n > r.bytesLeft()) failCorrupt("binary block runs past the end");
      if (n > max_field_bytes) failCorrupt("binary block longer than its limit");
      o.s.resize(n);
      r.readBytes(o.s.data(), n);
      return;
    }
    case DecoderKind::string: r.readString(o.s, max_field_bytes); return;
    case DecoderKind::float1: o.f[0] = f.decode(r); return;
    case DecoderKind::vector:
      // Components share one float decoder. Entries of o.f from count upwards keep their old
      // contents.
      for (unsigned i = 0; i < count; ++i) o.f[i] = f.decode(r);
      return;
    case DecoderKind::vector_normal: {
      bool hasX = r.readBool(), hasY = r.readBool();
      o.f[0] = hasX ? r.readNormal() : 0.0f;
      o.f[1] = hasY ? r.readNormal() : 0.0f;
      bool negZ = r.readBool();
      float sum = o.f[0] * o.f[0] + o.f[1] * o.f[1];
      // z is not sent, only its sign; it follows from unit length, so x = 0.6 and y = 0 give 0.8.
      // Rounding can push sum past 1, hence the guard against the root of a negative number.
      o.f[2] = sum < 1.0f ? std::sqrt(1.0f - sum) : 0.0f;
      if (negZ) o.f[2] = -o.f[2];
      return;
    }
    case DecoderKind::qangle_pitch_yaw:
      // With bits = 8, a raw 64 becomes 64 * 360 / 256 = 90 degrees. The third angle is not in the
      // stream.
      o.f[0] = r.readAngle(bits);
      o.f[1] = r.readAngle(bits);
      o.f[2] = 0;
      return;
    case DecoderKind::qangle_bits:
      for (int i = 0; i < 3; ++i) o.f[i] = r.readAngle(bits);
      return;
    case DecoderKind::qangle_coord: {
      bool has[3] = {r.readBool(), r.readBool(), r.readBool()};
      for (int i = 0; i < 3; ++i) o.f[i] = has[i] ? r.readCoord() : 0.0f;
      return;
    }
    case DecoderKind::qangle_precise: {
      // Braced initializers run left to right, so all three flags are read in axis order before
      // the first angle.
      bool has[3] = {r.readBool(), r.readBool(), r.readBool()};
      // Shifts 0..360 to -180..180: raw 524288 is 180, stored as 0. An absent angle is 0 without
      // the shift.
      for (int i = 0; i < 3; ++i) o.f[i] = has[i] ? r.readAngle(20) - 180.0f : 0.0f;
      return;
    }
  }
}

// The same bits as decode reads, no value made.
void Decoder::skip(BitReader& r) const {
  switch (kind) {
    case DecoderKind::boolean: return r.skipBits(1);
    case DecoderKind::var_u32:
    // Signedness changes how a varint is interpreted, not its length.
    case DecoderKind::var_s32: return r.skipVarint(5);
    case DecoderKind::var_u64:
    case DecoderKind::var_s64: return r.skipVarint(10);
    case DecoderKind::fixed64: return r.skipBits(64);
    case DecoderKind::polymorphic_pointer:
      if (r.readBool()) r.readUBitVar();
      return;
    case DecoderKind::binary_block: {
      uint32_t n = r.readVarU32();
      if (n > r.bytesLeft()) failCorrupt("binary block runs past the end");
      // Widened before multiplying, as 2^29 bytes times 8 would wrap to 0 in 32 bits.
      return r.skipBits(size_t{n} * 8);
    }
    case DecoderKind::string: return r.skipString();
    case DecoderKind::float1: return f.skip(r);
    case DecoderKind::vector:
      for (unsigned i = 0; i < count; ++i) f.skip(r);
      return;
    case DecoderKind::vector_normal: {
      bool hasX = r.readBool(), hasY = r.readBool();
      r.skipBits((hasX ? 12 : 0) + (hasY ? 12 : 0) + 1);  // sign and 11 bits each, then z's sign
      return;
    }
    case DecoderKind::qangle_pitch_yaw: return r.skipBits(2u * bits);
    case DecoderKind::qangle_bits: return r.skipBits(3u * bits);
    case DecoderKind::qangle_coord: {
      bool has[3] = {r.readBool(), r.readBool(), r.readBool()};
      for (bool h : has)
        if (h) r.skipCoord();
      return;
    }
    case DecoderKind::qangle_precise: {
      bool has[3] = {r.readBool(), r.readBool(), r.readBool()};
      r.skipBits(20u * static_cast<unsigned>(has[0] + has[1] + has[2]));
      return;
    }
  }
}

// Width in bits when it is the same for every value, or -1 when it depends on the data, as with
// varints, strings and flagged parts.
int Decoder::fixedBits() const {
  switch (kind) {
    case DecoderKind::boolean: return 1;
    case DecoderKind::fixed64: return 64;
    case DecoderKind::float1: return f.fixedBits();
    case DecoderKind::vector: {
      int one = f.fixedBits();
      // The -1 is passed on unmultiplied; three 32-bit components give 96.
      return one < 0 ? -1 : one * count;
    }
    case DecoderKind::qangle_pitch_yaw: return 2 * bits;
    case DecoderKind::qangle_bits: return 3 * bits;
    default: return -1;
  }
}

namespace {

// The order matters: a coord, simtime or runetime match wins over any bit count. Only counts 1 to
// 31 are quantized.
FloatDecoder makeFloat(const FieldEncoding& e) {
  FloatDecoder d;
  if (e.encoder == "coord") {
    d.kind = FloatKind::coord;
  } else if (e.encoder == "simtime" || e.name == "m_flSimulationTime" || e.name == "m_flAnimTime") {
    d.kind = FloatKind::simtime;
  } else if (e.encoder == "runetime") {
    d.kind = FloatKind::runetime;
  } else if (!e.hasBitCount || e.bitCount <= 0 || e.bitCount >= 32) {
    d.kind = FloatKind::noscale;
  } else {
    d.kind = FloatKind::quantized;
    d.q = QuantizedFloat(e.bitCount, e.flags, e.low, e.high);
  }
  return d;
}

}  // namespace

// Names are matched exactly, and an unknown one falls through to var_u32 instead of failing.
Decoder makeDecoder(std::string_view base, const FieldEncoding& p) {
  Decoder d;
  auto floatDec = [&] { return makeFloat(p); };
  if (base == "bool") {
    d.kind = DecoderKind::boolean;
  } else if (base == "char" || base == "CUtlString" || base == "CUtlSymbolLarge" ||
             base == "CGlobalSymbol") {
    d.kind = DecoderKind::string;
  } else if (base == "CUtlBinaryBlock") {
    d.kind = DecoderKind::binary_block;
  } else if (base == "int8" || base == "int16" || base == "int32") {
    d.kind = DecoderKind::var_s32;
  } else if (base == "int64") {
    d.kind = DecoderKind::var_s64;
  } else if (base == "uint64" || base == "CStrongHandle") {
    d.kind = p.encoder == "fixed64" ? DecoderKind::fixed64 : DecoderKind::var_u64;
  } else if (base == "float32") {
    d.kind = DecoderKind::float1;
    d.f = floatDec();
  } else if (base == "GameTime_t") {
    d.kind = DecoderKind::float1;
    // Ignores the encoding parameters, unlike float32.
    d.f.kind = FloatKind::noscale;
  } else if (base == "CNetworkedQuantizedFloat") {
    d.kind = DecoderKind::float1;
    d.f.kind = FloatKind::quantized;
    d.f.q = QuantizedFloat(p.hasBitCount ? p.bitCount : 0, p.flags, p.low, p.high);
    // The kind follows what the quantizer reports after construction, where a missing bit count
    // was passed as 0.
    if (d.f.q.noScale()) d.f.kind = FloatKind::noscale;
  } else if (base == "Vector" || base == "VectorWS" || base == "Vector2D" || base == "Vector4D") {
    unsigned n = base == "Vector2D" ? 2 : base == "Vector4D" ? 4 : 3;
    // Applies to three components only; a Vector2D with this encoder takes the plain vector path.
    if (n == 3 && p.encoder == "normal") {
      d.kind = DecoderKind::vector_normal;
    } else {
      d.kind = DecoderKind::vector;
      d.count = static_cast<uint8_t>(n);
      d.f = floatDec();
    }
  } else if (base == "QAngle") {
    if (p.encoder == "qangle_pitch_yaw") {
      // This layout has no fallback width, and readBits takes at most 32 bits.
      if (!p.hasBitCount || p.bitCount <= 0 || p.bitCount > 32)
        failCorrupt("qangle_pitch_yaw without a bit count");
      d.kind = DecoderKind::qangle_pitch_yaw;
      d.bits = static_cast<uint8_t>(p.bitCount);
    } else if (p.encoder == "qangle_precise") {
      d.kind = DecoderKind::qangle_precise;
    } else if (p.hasBitCount && p.bitCount != 0) {
      if (p.bitCount < 0 || p.bitCount > 32) failCorrupt("qangle bit count out of range");
      d.kind = DecoderKind::qangle_bits;
      d.bits = static_cast<uint8_t>(p.bitCount);
    } else {
      d.kind = DecoderKind::qangle_coord;
    }
  } else {
    // Handles, enums, colours, string tokens and every other integer type.
    d.kind = DecoderKind::var_u32;
  }
  return d;
}

}  // namespace cs2demo::detail
