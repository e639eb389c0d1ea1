/*
 * Turns a demo's flattened serializer message into linked tables of serializers and fields, and
 * reads entity fields from the bit stream by them. SendTables::parse gives each field a model and
 * its decoders, then links fields and serializers by pointer, so it has to run before paths are
 * resolved. readFieldPaths decodes a list of paths, resolveDecoder walks one of them through the
 * tables to a Decoder, and that decoder's decode reads the value or passes over its bits. The
 * Huffman table behind the paths is built once and shared. Corrupt input ends in failCorrupt.
 */
#include "serializers.h"

#include <cmath>
#include <queue>

#include "netmessages.pb.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] Quantized floats
//-----------------------------------------------------------------------------

namespace {
// Each of the first three flags costs one lead bit in decode; when that bit is set, the value is
// exactly the low end, the high end or zero and no code follows. The integer flag has no bit of
// its own: it reshapes the range in the constructor.
constexpr uint32_t qf_round_down = 1u << 0;
constexpr uint32_t qf_round_up = 1u << 1;
constexpr uint32_t qf_encode_zero = 1u << 2;
constexpr uint32_t qf_encode_integers = 1u << 3;
}  // namespace

// The order of steps matters: settle the flags, adjust the range by them, derive the multipliers,
// then test with quantize which flags still need their bit. A flag kept or dropped wrongly shifts
// every later read by a bit.
QuantizedFloat::QuantizedFloat(int bitCount, int flags, float low, float high) {
  // Outside 1 to 31 bits there is no scaling, and decode reads a plain 32-bit float.
  if (bitCount <= 0 || bitCount >= 32) {
    noScale_ = true;
    bits_ = 32;
    return;
  }
  noScale_ = false;
  bits_ = static_cast<unsigned>(bitCount);
  low_ = low;
  high_ = high;
  flags_ = static_cast<uint32_t>(flags);

  // Drop flags that cannot apply to this range.
  if (flags_ != 0) {
    // With an end at zero and rounding to that end, the exact end already gives zero, so a
    // separate zero bit would be redundant.
    if ((low_ == 0.0f && (flags_ & qf_round_down)) || (high_ == 0.0f && (flags_ & qf_round_up)))
      flags_ &= ~qf_encode_zero;
    // Zero is the low end here, so the request for an exact zero becomes one for an exact low end.
    // The high end is treated likewise below.
    if (low_ == 0.0f && (flags_ & qf_encode_zero)) {
      flags_ |= qf_round_down;
      flags_ &= ~qf_encode_zero;
    }
    if (high_ == 0.0f && (flags_ & qf_encode_zero)) {
      flags_ |= qf_round_up;
      flags_ &= ~qf_encode_zero;
    }
    // Zero lies outside the range and cannot be a value.
    if (low_ > 0.0f || high_ < 0.0f) flags_ &= ~qf_encode_zero;
    // Integer encoding excludes the other three flags. They must go before the check below, which
    // would otherwise reject the pair of rounding flags.
    if (flags_ & qf_encode_integers) flags_ &= ~(qf_round_up | qf_round_down | qf_encode_zero);
    if ((flags_ & (qf_round_down | qf_round_up)) == (qf_round_down | qf_round_up))
      failCorrupt("quantized float rounds both up and down");
  }
  // Written as a negation so that NaN ends are caught too. Equal or reversed finite ends pass; a
  // zero range is handled where the multiplier is derived.
  if (!(high_ > low_) && !(flags_ & qf_encode_integers)) {
    if (!(std::isfinite(low_) && std::isfinite(high_)))
      failCorrupt("quantized float with a non-finite range");
  }

  uint64_t steps = uint64_t{1} << bits_;
  // Takes one step off the top, so that codes fall on whole multiples of the step. With 8 bits
  // over 0 to 1, the step is 1/256, the high end becomes 255/256 and code i stands for i/256.
  if (flags_ & qf_round_down) {
    float offset = (high_ - low_) / static_cast<float>(steps);
    high_ -= offset;
  } else if (flags_ & qf_round_up) {
    // The mirror case: the low end moves up by one step and the highest code lands on the original
    // high end.
    float offset = (high_ - low_) / static_cast<float>(steps);
    low_ += offset;
  }
  // Widens the range to a power of two and the code to enough bits that whole steps above the low
  // end are exact. For 0 to 100 in 4 bits: the range becomes 128, the bits grow to 8, the offset
  // is 0.5 and the high end is 127.5, so code i stands for i / 2.
  if (flags_ & qf_encode_integers) {
    float delta = high_ - low_;
    // Keeps the logarithm at zero or above for ranges narrower than one.
    if (delta < 1.0f) delta = 1.0f;
    double log2 = std::ceil(std::log2(static_cast<double>(delta)));
    // The negated test also rejects NaN and infinity, before the conversion to an integer below.
    if (!(log2 >= 0 && log2 < 31)) failCorrupt("quantized float range too wide");
    uint64_t range2 = uint64_t{1} << static_cast<unsigned>(log2);
    unsigned bc = bits_;
    while ((uint64_t{1} << bc) <= range2) ++bc;
    if (bc > 31) failCorrupt("quantized float needs too many bits");
    if (bc > bits_) {
      bits_ = bc;
      steps = uint64_t{1} << bits_;
    }
    float offset = static_cast<float>(range2) / static_cast<float>(steps);
    high_ = low_ + static_cast<float>(range2) - offset;
  }

  // Multipliers.
  uint32_t highInt = bits_ == 32 ? 0xFFFFFFFEu : static_cast<uint32_t>((uint64_t{1} << bits_) - 1);
  // With 8 bits the highest code, highInt, is 255. The range is taken after the adjustments above,
  // not from the values passed in.
  float range = high_ - low_;
  float highMul =
      std::fabs(range) <= 0.0f ? static_cast<float>(highInt) : static_cast<float>(highInt) / range;
  // Rounding in float can push the product just above the highest code, which would let quantize
  // produce a code that does not fit the bits.
  if (highMul * range > static_cast<float>(highInt) ||
      static_cast<double>(highMul * range) > static_cast<double>(highInt)) {
    // Tried from the gentlest reduction to the strongest, stopping at the first that fits.
    for (float mult : {0.9999f, 0.99f, 0.9f, 0.8f, 0.7f}) {
      highMul = static_cast<float>(highInt) / range * mult;
      if (highMul * range > static_cast<float>(highInt) ||
          static_cast<double>(highMul * range) > static_cast<double>(highInt))
        continue;
      break;
    }
  }
  // Both multipliers must be stored before the flag tests below, since quantize works with them.
  highLowMul_ = highMul;
  decMul_ = 1.0f / static_cast<float>(highInt);

  // Flags whose special value is hit exactly anyway need no extra bit.
  if ((flags_ & qf_round_down) && quantize(low_) == low_) flags_ &= ~qf_round_down;
  // If the plain code already gives the end exactly, the flag goes and decode expects no lead bit
  // for it.
  if ((flags_ & qf_round_up) && quantize(high_) == high_) flags_ &= ~qf_round_up;
  if ((flags_ & qf_encode_zero) && quantize(0.0f) == 0.0f) flags_ &= ~qf_encode_zero;
}

// Gives the value that encoding and decoding `v` would yield, clamped to the range. The code is
// truncated, not rounded: over 0 to 127.5 in 8 bits, 3.3 scales to 6.6, becomes code 6 and returns
// 3.0.
float QuantizedFloat::quantize(float v) const {
  if (v < low_) return low_;
  if (v > high_) return high_;
  float scaled = (v - low_) * highLowMul_;
  // The negated comparison sends NaN to code 0, and the upper test keeps the cast in range, as
  // converting a float too large for the integer is undefined.
  uint32_t i = !(scaled > 0)             ? 0
               : scaled >= 4294967295.0f ? 0xFFFFFFFFu
                                         : static_cast<uint32_t>(scaled);
  return low_ + (high_ - low_) * (static_cast<float>(i) * decMul_);
}

float QuantizedFloat::decode(BitReader& r) const {
  if (noScale_) return r.readFloat32();
  // Lead bits are read in the fixed order low, high, zero, each just when its flag survived the
  // constructor. The first one set ends the value; if none is set, the code follows.
  if ((flags_ & qf_round_down) && r.readBool()) return low_;
  if ((flags_ & qf_round_up) && r.readBool()) return high_;
  if ((flags_ & qf_encode_zero) && r.readBool()) return 0.0f;
  // Maps code 0 to the low end and the highest code to the high end: over 0 to 127.5 in 8 bits,
  // code 6 gives 127.5 * 6 / 255 = 3.
  return low_ + (high_ - low_) * static_cast<float>(r.readBits(bits_)) * decMul_;
}

//-----------------------------------------------------------------------------
// [SECTION] Decoders
//-----------------------------------------------------------------------------

void Decoder::decode(BitReader& r, FieldValue* out) const {
  // Stands in for `out` when the caller passes null to skip a value. Both ways must consume the
  // same number of bits, or every field after this one would be misread.
  FieldValue scratch;
  switch (kind) {
    case DecoderKind::boolean: {
      uint64_t v = r.readBits(1);
      if (out) out->u = v;
      return;
    }
    case DecoderKind::var_u32: {
      uint64_t v = r.readVarU32();
      if (out) out->u = v;
      return;
    }
    case DecoderKind::var_s32: {
      int64_t v = r.readVarS32();
      if (out) out->u = static_cast<uint64_t>(v);
      return;
    }
    case DecoderKind::var_u64: {
      uint64_t v = r.readVarU64();
      if (out) out->u = v;
      return;
    }
    case DecoderKind::var_s64: {
      int64_t v = r.readVarS64();
      if (out) out->u = static_cast<uint64_t>(v);
      return;
    }
    case DecoderKind::fixed64: {
      uint64_t v = r.readBits64(64);
      if (out) out->u = v;
      return;
    }
    case DecoderKind::polymorphic_pointer: {
      // Present flag, then the index of the target type.
      uint64_t v = 0;
      // Shifted by one so that 0 is left for an absent pointer: index 0 on the wire becomes 1.
      if (r.readBool()) v = uint64_t{r.readUBitVar()} + 1;
      if (out) out->u = v;
      return;
    }
    case DecoderKind::binary_block: {
      // A varint byte count, then the bytes.
      uint32_t n = r.readVarU32();
      // Checked before the resize below, so a corrupt count cannot cause an allocation larger than
      // the data that is left.
      if (n > r.bytesLeft()) failCorrupt("binary block runs past the end");
      if (out) {
        out->s.resize(n);
        r.readBytes(out->s.data(), n);
      } else {
        // Widened before the multiplication, since the bit count of a large block can exceed 32
        // bits.
        r.skipBits(size_t{n} * 8);
      }
      return;
    }
    case DecoderKind::string:
      if (out)
        r.readString(out->s);
      else
        r.skipString();
      return;
    case DecoderKind::float1: {
      float v = f.decode(r);
      if (out) out->f[0] = v;
      return;
    }
    default: break;
  }
  // The kinds below write several components or compute one from others, so they need somewhere to
  // write even when the value is skipped.
  FieldValue& o = out ? *out : scratch;
  switch (kind) {
    case DecoderKind::vector:
      for (unsigned i = 0; i < count; ++i) o.f[i] = f.decode(r);
      return;
    case DecoderKind::vector_normal: {
      // Both presence bits come before either component, and an absent component is zero.
      bool hasX = r.readBool(), hasY = r.readBool();
      o.f[0] = hasX ? r.readNormal() : 0.0f;
      o.f[1] = hasY ? r.readNormal() : 0.0f;
      bool negZ = r.readBool();
      float sum = o.f[0] * o.f[0] + o.f[1] * o.f[1];
      // The third component is not sent but follows from unit length: 0.6 and 0 give 0.8. When
      // rounding brings the sum to 1 or more, it is zero rather than the root of a negative
      // number. Its sign is the bit read above.
      o.f[2] = sum < 1.0f ? std::sqrt(1.0f - sum) : 0.0f;
      if (negZ) o.f[2] = -o.f[2];
      return;
    }
    case DecoderKind::qangle_pitch_yaw:
      o.f[0] = r.readAngle(bits);
      o.f[1] = r.readAngle(bits);
      // The third angle is not in the stream and is set so that no earlier value remains in `out`.
      o.f[2] = 0;
      return;
    case DecoderKind::qangle_bits:
      for (int i = 0; i < 3; ++i) o.f[i] = r.readAngle(bits);
      return;
    case DecoderKind::qangle_coord: {
      // Braces evaluate from left to right, so the three flags are read in order, and all before
      // the first coordinate.
      bool has[3] = {r.readBool(), r.readBool(), r.readBool()};
      for (int i = 0; i < 3; ++i) o.f[i] = has[i] ? r.readCoord() : 0.0f;
      return;
    }
    case DecoderKind::qangle_precise: {
      bool has[3] = {r.readBool(), r.readBool(), r.readBool()};
      // The shift applies to angles that were sent: a read angle of 270 becomes 90, while an
      // absent one is 0 and not -180.
      for (int i = 0; i < 3; ++i) o.f[i] = has[i] ? r.readAngle(20) - 180.0f : 0.0f;
      return;
    }
    default: return;
  }
}

namespace {

// The first match wins, and the encoder or field name goes before the bit count: a field named
// m_flSimulationTime is read as a simulation time even when it carries a bit count and range.
FloatDecoder makeFloat(const Field& f, int bitCount, bool hasBitCount, int flags, float low,
                       float high) {
  FloatDecoder d;
  if (f.encoder == "coord") {
    d.kind = FloatKind::coord;
  } else if (f.encoder == "simtime" || f.name == "m_flSimulationTime" || f.name == "m_flAnimTime") {
    d.kind = FloatKind::simtime;
  } else if (f.encoder == "runetime") {
    d.kind = FloatKind::runetime;
  } else if (!hasBitCount || bitCount <= 0 || bitCount >= 32) {
    // Without a bit count from 1 to 31 there is nothing to scale, so the raw float is read.
    d.kind = FloatKind::noscale;
  } else {
    d.kind = FloatKind::quantized;
    d.q = QuantizedFloat(bitCount, flags, low, high);
  }
  return d;
}

struct FieldProps {
  int bitCount = 0;
  bool hasBitCount = false;
  int flags = 0;
  float low = 0, high = 1;
};

// The base type picks the kind, and the encoder and bit count refine it for some types. For a
// fixed array or a vector, `base` is the element type and the result decodes one element.
Decoder makeDecoder(const Field& f, std::string_view base, const FieldProps& p) {
  Decoder d;
  // Deferred, so that the range checks of a quantized float run just for types that read floats
  // this way; an odd range on another type raises no error.
  auto floatDec = [&] { return makeFloat(f, p.bitCount, p.hasBitCount, p.flags, p.low, p.high); };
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
    // Same type, two wire forms: 64 plain bits with this encoder, a varint otherwise. Taking the
    // wrong one would lose the position in the stream.
    d.kind = f.encoder == "fixed64" ? DecoderKind::fixed64 : DecoderKind::var_u64;
  } else if (base == "float32") {
    d.kind = DecoderKind::float1;
    d.f = floatDec();
  } else if (base == "GameTime_t") {
    d.kind = DecoderKind::float1;
    // Read as a raw float whatever encoder or bit count the field carries, which is why makeFloat
    // is bypassed.
    d.f.kind = FloatKind::noscale;
  } else if (base == "CNetworkedQuantizedFloat") {
    d.kind = DecoderKind::float1;
    d.f.kind = FloatKind::quantized;
    // An absent bit count is passed as 0, which makes the quantizer unscaled; the kind is then
    // changed to match.
    d.f.q = QuantizedFloat(p.hasBitCount ? p.bitCount : 0, p.flags, p.low, p.high);
    if (d.f.q.noScale()) d.f.kind = FloatKind::noscale;
  } else if (base == "Vector" || base == "VectorWS" || base == "Vector2D" || base == "Vector4D") {
    // Types other than the 2D and 4D ones have three components. The normal encoding below applies
    // to these alone, because it derives the third from the first two.
    unsigned n = base == "Vector2D" ? 2 : base == "Vector4D" ? 4 : 3;
    if (n == 3 && f.encoder == "normal") {
      d.kind = DecoderKind::vector_normal;
    } else {
      d.kind = DecoderKind::vector;
      d.count = static_cast<uint8_t>(n);
      d.f = floatDec();
    }
  } else if (base == "QAngle") {
    if (f.encoder == "qangle_pitch_yaw") {
      // This encoder has no fallback form, so a missing count is an error. The upper limit of 32
      // also keeps the count within the 8-bit member.
      if (!p.hasBitCount || p.bitCount <= 0 || p.bitCount > 32)
        failCorrupt("qangle_pitch_yaw without a bit count");
      d.kind = DecoderKind::qangle_pitch_yaw;
      d.bits = static_cast<uint8_t>(p.bitCount);
    } else if (f.encoder == "qangle_precise") {
      d.kind = DecoderKind::qangle_precise;
    } else if (p.hasBitCount && p.bitCount != 0) {
      // A count of 0 is treated like none and leads to coordinates with presence flags.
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

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits f.type into its parts, and leaves a part as it was when the type lacks it.
// "CNetworkUtlVectorBase< uint32 >" gives base "CNetworkUtlVectorBase" and generic "uint32";
// "char[128]" gives base "char" and a count of 128.
void parseType(Field& f) {
  std::string_view t = f.type;
  size_t cut = t.find_first_of("<[*");
  f.baseType = std::string(trim(t.substr(0, cut)));
  f.pointer = t.find('*') != std::string_view::npos;
  // First "<" and last ">", which keeps an inner template complete in the generic part.
  size_t lt = t.find('<'), gt = t.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt)
    f.genericType = std::string(trim(t.substr(lt + 1, gt - lt - 1)));
  size_t lb = t.find('['), rb = t.find(']');
  if (lb != std::string_view::npos && rb != std::string_view::npos && rb > lb) {
    std::string_view n = trim(t.substr(lb + 1, rb - lb - 1));
    int count = 0;
    bool numeric = !n.empty();
    for (char c : n) {
      if (c < '0' || c > '9') {
        numeric = false;
        break;
      }
      // The clamp at each digit bounds the next product, so a long number cannot overflow.
      count = std::min(count * 10 + (c - '0'), 1 << 20);
    }
    f.arrayCount = numeric ? count : 1024;  // named constants only need "an array"
  }
}

// True for types that are sent as a presence value followed by members: those spelt with "*", and
// the listed components, which are sent that way without one.
bool isPointerType(const Field& f) {
  static const char* const components[] = {"CBodyComponent", "CLightComponent", "CPhysicsComponent",
                                           "CRenderComponent", "CPlayerLocalData"};
  if (f.pointer) return true;
  for (const char* c : components)
    if (f.baseType == c) return true;
  return false;
}

}  // namespace

// A linear search that returns the first match if a name occurs more than once.
int Serializer::find(std::string_view fieldName) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->name == fieldName) return static_cast<int>(i);
  return -1;
}

// Builds fields, then serializers that point to them, then links from fields to serializers.
// Symbols are referred to by index throughout and checked on every use.
void SendTables::parse(std::string_view data) {
  cs2proto::CSVCMsg_FlattenedSerializer msg;
  if (!msg.ParseFromArray(data.data(), static_cast<int>(data.size())))
    failCorrupt("bad flattened serializer message");
  // Cleared after the message has parsed, so a message that cannot be read leaves the previous
  // tables in place.
  fields_.clear();
  serializers_.clear();
  newest_.clear();
  const auto& symbols = msg.symbols();
  // The reference is into the local message and must be copied or used up before parse returns.
  auto sym = [&](int i) -> const std::string& {
    if (i < 0 || i >= symbols.size()) failCorrupt("serializer symbol out of range");
    return symbols.Get(i);
  };

  // Fields first, then serializers, then the links between them.
  for (const auto& pf : msg.fields()) {
    Field& f = fields_.emplace_back();
    f.name = sym(pf.var_name_sym());
    f.type = sym(pf.var_type_sym());
    if (pf.has_var_encoder_sym()) f.encoder = sym(pf.var_encoder_sym());
    if (pf.has_send_node_sym()) f.sendNode = sym(pf.send_node_sym());
    if (pf.has_field_serializer_name_sym()) {
      f.serializerName = sym(pf.field_serializer_name_sym());
      f.serializerVersion = pf.field_serializer_version();
    }
    // Must come before the model is chosen, since the choice below rests on the pointer flag, base
    // type and array count it fills in.
    parseType(f);
    FieldProps p;
    p.hasBitCount = pf.has_bit_count();
    p.bitCount = pf.bit_count();
    p.flags = pf.encode_flags();
    // An absent range means 0 to 1, so presence is tested instead of taking the accessor's value
    // as sent.
    p.low = pf.has_low_value() ? pf.low_value() : 0.0f;
    p.high = pf.has_high_value() ? pf.high_value() : 1.0f;

    for (const auto& pt : pf.polymorphic_types())
      f.polymorphicNames.emplace_back(sym(pt.polymorphic_field_serializer_name_sym()),
                                      pt.polymorphic_field_serializer_version());
    // The name of a serializer outranks the array and vector spellings, so a vector of structs
    // becomes a table and not a plain array. A pointer with candidates also sends which type it
    // points to, hence its different base decoder.
    if (!f.serializerName.empty()) {
      if (isPointerType(f)) {
        f.model = FieldModel::fixed_table;
        f.baseDecoder.kind =
            f.polymorphicNames.empty() ? DecoderKind::boolean : DecoderKind::polymorphic_pointer;
      } else {
        f.model = FieldModel::variable_table;
        f.baseDecoder.kind = DecoderKind::var_u32;
      }
    } else if (f.arrayCount > 0 && f.baseType != "char") {
      // "char[128]" is excluded because it is decoded as one string, not as 128 elements.
      f.model = FieldModel::fixed_array;
      f.decoder = makeDecoder(f, f.baseType, p);
    } else if (f.baseType == "CUtlVector" || f.baseType == "CNetworkUtlVectorBase" ||
               f.baseType == "CUtlVectorEmbeddedNetworkVar") {
      f.model = FieldModel::variable_array;
      // The base decoder reads the vector's length and the other decoder one element.
      f.baseDecoder.kind = DecoderKind::var_u32;
      std::string_view elem = f.genericType;
      size_t cut = elem.find_first_of("<[*");
      f.decoder = makeDecoder(f, trim(elem.substr(0, cut)), p);
    } else {
      f.model = FieldModel::simple;
      f.decoder = makeDecoder(f, f.baseType, p);
    }
  }

  // Keyed by name and version together, such as "CBodyComponent/0", because fields refer to one
  // exact version.
  std::unordered_map<std::string, const Serializer*> byNameVersion;
  for (const auto& ps : msg.serializers()) {
    Serializer& s = serializers_.emplace_back();
    s.name = sym(ps.serializer_name_sym());
    s.version = ps.serializer_version();
    s.fields.reserve(static_cast<size_t>(ps.fields_index_size()));
    for (int idx : ps.fields_index()) {
      if (idx < 0 || static_cast<size_t>(idx) >= fields_.size())
        failCorrupt("serializer field index out of range");
      // Stores an address, so fields_ must be complete before this loop and its elements must stay
      // where they are.
      s.fields.push_back(&fields_[static_cast<size_t>(idx)]);
    }
    // The address is kept while serializers_ is still growing, so its container must not move
    // elements when it grows. A repeated name and version replaces the earlier entry.
    byNameVersion[s.name + "/" + std::to_string(s.version)] = &s;
    auto [it, inserted] = newest_.try_emplace(s.name, &s);
    // Keeps the highest version, and the later entry among equals.
    if (!inserted && it->second->version <= s.version) it->second = &s;
  }
  for (Field& f : fields_) {
    if (f.serializerName.empty()) continue;
    auto it = byNameVersion.find(f.serializerName + "/" + std::to_string(f.serializerVersion));
    // Left null when nothing matches; resolveDecoder reports it if a path goes through this field.
    if (it != byNameVersion.end()) f.serializer = it->second;
    for (const auto& [name, version] : f.polymorphicNames) {
      auto pt = byNameVersion.find(name + "/" + std::to_string(version));
      // A missing candidate still takes its place, since entities choose by position in this list.
      f.polymorphic.push_back(pt == byNameVersion.end() ? nullptr : pt->second);
    }
  }
  // Serializers that hold a polymorphic pointer, directly or below; the
  // nesting is walked to a fixed depth (send tables are not cyclic).
  for (int pass = 0; pass < max_field_path_depth; ++pass) {
    // A mark may need several passes to climb, because a container can stand before the serializer
    // it contains. Each pass lifts it by one level or more.
    for (Serializer& s : serializers_) {
      if (s.hasPolymorphic) continue;
      for (const Field* f : s.fields)
        if (!f->polymorphic.empty() || (f->serializer && f->serializer->hasPolymorphic)) {
          s.hasPolymorphic = true;
          break;
        }
    }
  }
}

const Serializer* SendTables::byName(std::string_view name) const {
  auto it = newest_.find(std::string(name));
  return it == newest_.end() ? nullptr : it->second;
}

// Packs a path of up to four components into one number: the length in the low 3 bits, then 14
// bits a component. The path 5, 2 gives 2 + (5 << 3) + (2 << 17) = 262186. The length is at least
// 1, so 0 is free to mean that a path does not fit.
uint64_t packPath(const int32_t* path, int last) {
  if (last < 0 || last > 3) return 0;
  uint64_t key = static_cast<uint64_t>(last) + 1;
  for (int i = 0; i <= last; ++i) {
    // A component must be from 0 to 16383; a larger one would spill into its neighbour's bits and
    // make two paths share a key.
    if (path[i] < 0 || path[i] >= (1 << 14)) return 0;
    key |= static_cast<uint64_t>(path[i]) << (3 + 14 * i);
  }
  return key;
}

// Descends one table per turn until a field gives a decoder. `s` is the serializer at the current
// level and `pos` the component that picks a field in it. The returned reference points into the
// tables and is valid as long as they are.
const Decoder& resolveDecoder(const Serializer& root, const FieldPath& fp, const Field** leaf,
                              const PolymorphicState* poly) {
  const Serializer* s = &root;
  int pos = 0;
  for (;;) {
    // The cast turns a negative component into a large one, so a single comparison covers both
    // bounds.
    auto idx = static_cast<uint32_t>(fp.path[static_cast<size_t>(pos)]);
    if (idx >= s->fields.size()) failCorrupt("field path leaves serializer " + s->name);
    const Field* f = s->fields[idx];
    // Overwritten at each level, so the last field reached remains.
    if (leaf) *leaf = f;
    switch (f->model) {
      case FieldModel::simple:
      case FieldModel::fixed_array: return f->decoder;
      case FieldModel::fixed_table:
        // Ending here means that the pointer itself is sent: present or not, and possibly its
        // type.
        if (fp.last == pos) return f->baseDecoder;
        s = f->serializer;
        if (!f->polymorphic.empty() && poly) {
          // The key covers the path down to this pointer and not the members after it, so all
          // members below it find the same choice.
          uint64_t key = packPath(fp.path.data(), pos);
          for (const auto& [k, index] : *poly)
            if (k == key) {
              // 0 is the declared type, k the k-th candidate.
              if (index > f->polymorphic.size())
                failCorrupt("polymorphic type out of range in " + f->name);
              if (index > 0) s = f->polymorphic[index - 1];
            }
        }
        // Reached by an unlinked field as well as by a choice of an unknown candidate.
        if (!s) failCorrupt("field " + f->name + " has no serializer");
        pos += 1;
        break;
      // One component past the field is an element's index; a path ending on the field itself
      // reads the length.
      case FieldModel::variable_array: return fp.last == pos + 1 ? f->decoder : f->baseDecoder;
      case FieldModel::variable_table:
        if (fp.last < pos + 2) return f->baseDecoder;
        if (!f->serializer) failCorrupt("field " + f->name + " has no serializer");
        s = f->serializer;
        // Passes over two components: the field and the index of the element, which does not
        // affect the decoder.
        pos += 2;
        break;
    }
    if (pos > fp.last) failCorrupt("field path ends inside a table");
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Field paths
//-----------------------------------------------------------------------------

namespace {

// The order is part of the format: the values index op_weights and break ties between equal
// weights in the Huffman tree, so moving an entry changes the codes. In the names, the left delta
// is added to the current last component and the right one is the value pushed after it.
enum Op : uint8_t {
  PlusOne,
  PlusTwo,
  PlusThree,
  PlusFour,
  PlusN,
  PushOneLeftDeltaZeroRightZero,
  PushOneLeftDeltaZeroRightNonZero,
  PushOneLeftDeltaOneRightZero,
  PushOneLeftDeltaOneRightNonZero,
  PushOneLeftDeltaNRightZero,
  PushOneLeftDeltaNRightNonZero,
  PushOneLeftDeltaNRightNonZeroPack6Bits,
  PushOneLeftDeltaNRightNonZeroPack8Bits,
  PushTwoLeftDeltaZero,
  PushTwoPack5LeftDeltaZero,
  PushThreeLeftDeltaZero,
  PushThreePack5LeftDeltaZero,
  PushTwoLeftDeltaOne,
  PushTwoPack5LeftDeltaOne,
  PushThreeLeftDeltaOne,
  PushThreePack5LeftDeltaOne,
  PushTwoLeftDeltaN,
  PushTwoPack5LeftDeltaN,
  PushThreeLeftDeltaN,
  PushThreePack5LeftDeltaN,
  PushN,
  PushNAndNonTopological,
  PopOnePlusOne,
  PopOnePlusN,
  PopAllButOnePlusOne,
  PopAllButOnePlusN,
  PopAllButOnePlusNPack3Bits,
  PopAllButOnePlusNPack6Bits,
  PopNPlusOne,
  PopNPlusN,
  PopNAndNonTopographical,
  NonTopoComplex,
  NonTopoPenultimatePlusOne,
  NonTopoComplexPack4Bits,
  FieldPathEncodeFinish,
  op_count
};

// How often each op occurs in real data: the weights of the Huffman code.
constexpr int op_weights[op_count] = {
    36271, 10334, 1375, 646, 4128, 35, 3, 521, 2942, 560, 471, 10530, 251, 0,
    0,     0,     0,    0,   0,    0,  0, 0,   0,    0,   0,   0,     310, 2,
    0,     1837,  149,  300, 634,  0,  0, 1,   76,   271, 99,  25474,
};

// The code as a table: for the next `table_bits` bits, the op and its length.
constexpr unsigned table_bits = 17;

// Codes of up to this many bits are answered by the small table; longer ones need the full one.
constexpr unsigned fast_bits = 8;

// Entries are op | length << 8; the small table answers the short codes
// (nearly all of them) from one cache line or two.
struct HuffmanTable {
  std::vector<uint16_t> entry;
  // A zero entry marks the start of a longer code. It cannot be a real entry, because those have a
  // length of at least 1 in the upper byte.
  uint16_t fast[1u << fast_bits] = {};
  unsigned maxLength = 0;

  // Builds the tree by merging the two lightest nodes until one is left, then walks it and fills
  // in every table index that begins with each code.
  HuffmanTable() {
    struct Node {
      int weight, value, left = -1, right = -1;
    };
    std::vector<Node> nodes;
    // The queue pops its greatest element, so this order yields the lightest node first and, among
    // equal weights, the one with the higher value. The tie rule shapes the codes and must match
    // the stream's encoder.
    auto lower = [&](int a, int b) {  // true when a pops after b
      if (nodes[a].weight != nodes[b].weight) return nodes[a].weight > nodes[b].weight;
      return nodes[a].value < nodes[b].value;
    };
    std::priority_queue<int, std::vector<int>, decltype(lower)> heap(lower);
    for (int i = 0; i < op_count; ++i) {
      // Ops with weight 0 count as 1, so that they get a code too.
      nodes.push_back({op_weights[i] == 0 ? 1 : op_weights[i], i});
      heap.push(i);
    }
    // Merged nodes are numbered on from the ops, so at equal weight a merged node pops before an
    // op, and a newer one before an older.
    int next = op_count;
    while (heap.size() > 1) {
      int a = heap.top();
      heap.pop();
      int b = heap.top();
      heap.pop();
      // The first node popped goes left, which is bit 0, and the second goes right. The last merge
      // has PlusOne as its lighter side, so that op is the single bit 0.
      nodes.push_back({nodes[a].weight + nodes[b].weight, next++, a, b});
      heap.push(static_cast<int>(nodes.size() - 1));
    }
    entry.assign(size_t{1} << table_bits, 0);
    // Codes are read a bit at a time, first bit lowest: 0 = left, 1 = right.
    struct Item {
      int node;
      uint32_t code;
      unsigned len;
    };
    // The order of the walk does not matter: no code is the start of another, so the leaves fill
    // separate entries.
    std::vector<Item> stack{{heap.top(), 0, 0}};
    while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      const Node& n = nodes[static_cast<size_t>(it.node)];
      if (n.left < 0) {
        maxLength = std::max(maxLength, it.len);
        // The op takes the low byte and the length the high byte. FieldPathEncodeFinish is op 39
        // with 2 bits, so its entry is 39 + 512 = 551.
        uint16_t e = static_cast<uint16_t>(n.value | (it.len << 8));
        // Repeats the entry for all values of the bits that follow the code; PlusOne fills all
        // 65536 even indices. With these weights the longest code has exactly table_bits bits, and
        // a longer one would make the shift wrap.
        for (uint32_t rest = 0; rest < (1u << (table_bits - it.len)); ++rest)
          entry[it.code | (rest << it.len)] = e;
        if (it.len <= fast_bits)
          for (uint32_t rest = 0; rest < (1u << (fast_bits - it.len)); ++rest)
            fast[it.code | (rest << it.len)] = e;
        continue;
      }
      stack.push_back({n.left, it.code, it.len + 1});
      // The new bit goes above those already read, to match the lowest-bit-first order of
      // peekBits.
      stack.push_back({n.right, it.code | (1u << it.len), it.len + 1});
    }
  }
};

// Built at the first call. Initialization of a local static is thread-safe and the table is
// constant afterwards, so threads can share it.
const HuffmanTable& huffman() {
  static const HuffmanTable table;
  return table;
}

// Field path arithmetic is done in 64 bits and checked, so that a corrupt
// stream of deltas fails cleanly instead of overflowing a component.
constexpr int64_t max_field_path_component = int64_t{1} << 24;
// Limits a component to 16,777,216 either way, far enough from the ends of an int32 that the
// narrowing is exact.
inline int32_t checkedComponent(int64_t v) {
  if (v < -max_field_path_component || v > max_field_path_component)
    failCorrupt("field path index out of range");
  return static_cast<int32_t>(v);
}
// Lets the ops write `top(fp) += d` and still have every sum formed in 64 bits and checked.
struct ComponentRef {
  int32_t& c;
  void operator+=(int64_t d) { c = checkedComponent(c + d); }
};

inline void push(FieldPath& fp, int64_t v) {
  if (fp.last + 1 >= max_field_path_depth) failCorrupt("field path too deep");
  fp.path[static_cast<size_t>(++fp.last)] = checkedComponent(v);
}
inline void pop(FieldPath& fp, uint32_t n) {
  // Also keeps the first component in place: a path with `last` at 0 has nothing to pop, and
  // `last` never falls below 0 here.
  if (n > static_cast<uint32_t>(fp.last)) failCorrupt("field path pops too far");
  // Popped slots are zeroed, so nothing of the deeper path stays behind.
  for (uint32_t i = 0; i < n; ++i) fp.path[static_cast<size_t>(fp.last--)] = 0;
}
inline ComponentRef top(FieldPath& fp) { return {fp.path[static_cast<size_t>(fp.last)]}; }
// Widens to signed 64 bits before an offset is added, so that adding cannot wrap and subtracting
// can go below zero.
inline int64_t u(uint32_t v) { return v; }

}  // namespace

// One working path is changed by op after op, and its state after each op except the finishing one
// is appended to `out`. The bits 0, 0, 1, 0 read as PlusOne, PlusOne and finish, and give the
// paths 0 and 1.
void readFieldPaths(BitReader& r, std::vector<FieldPath>& out) {
  const HuffmanTable& h = huffman();
  out.clear();
  FieldPath fp;
  // Starts one before the first field, so that a first PlusOne reaches field 0.
  fp.path[0] = -1;
  for (;;) {
    // Peek up to table_bits bits (fewer near the end of the data).
    unsigned avail = static_cast<unsigned>(std::min<size_t>(table_bits, r.bitsLeft()));
    uint32_t peek = r.peekBits(avail);
    uint16_t e = h.fast[peek & ((1u << fast_bits) - 1)];
    if (e == 0) e = h.entry[peek];
    unsigned len = e >> 8;
    // Close to the end fewer bits are peeked than a table index has, so a match may rest on bits
    // that are not there. Its length gives this away.
    if (len == 0 || len > avail) failCorrupt("field path code runs past the end");
    Op op = static_cast<Op>(e & 0xFF);
    // Skipped before the switch, because the operands of an op follow directly after its code.
    r.skipBits(len);

    switch (op) {
      case PlusOne: top(fp) += 1; break;
      case PlusTwo: top(fp) += 2; break;
      case PlusThree: top(fp) += 3; break;
      case PlusFour: top(fp) += 4; break;
      // Steps of 1 to 4 have ops of their own, so the number sent counts from 5.
      case PlusN: top(fp) += u(r.readUBitVarFieldPath()) + 5; break;
      case PushOneLeftDeltaZeroRightZero: push(fp, 0); break;
      case PushOneLeftDeltaZeroRightNonZero: push(fp, u(r.readUBitVarFieldPath())); break;
      case PushOneLeftDeltaOneRightZero:
        top(fp) += 1;
        push(fp, 0);
        break;
      case PushOneLeftDeltaOneRightNonZero:
        top(fp) += 1;
        push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushOneLeftDeltaNRightZero:
        top(fp) += u(r.readUBitVarFieldPath());
        push(fp, 0);
        break;
      case PushOneLeftDeltaNRightNonZero:
        // Left deltas of 0 and 1 and a right value of 0 have their own ops, hence the offsets 2
        // and 1. The left operand must be read first.
        top(fp) += u(r.readUBitVarFieldPath()) + 2;
        push(fp, u(r.readUBitVarFieldPath()) + 1);
        break;
      case PushOneLeftDeltaNRightNonZeroPack6Bits:
        // Two fields of 3 bits: the left delta is 2 to 9 and the pushed value 1 to 8. The 8-bit
        // form below reaches 17 and 16.
        top(fp) += u(r.readBits(3)) + 2;
        push(fp, u(r.readBits(3)) + 1);
        break;
      case PushOneLeftDeltaNRightNonZeroPack8Bits:
        top(fp) += u(r.readBits(4)) + 2;
        push(fp, u(r.readBits(4)) + 1);
        break;
      case PushTwoLeftDeltaZero:
        push(fp, u(r.readUBitVarFieldPath()));
        push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushTwoPack5LeftDeltaZero:
        // Packed pushes take 5 plain bits, so each value is 0 to 31, with no offset.
        push(fp, u(r.readBits(5)));
        push(fp, u(r.readBits(5)));
        break;
      case PushThreeLeftDeltaZero:
        for (int i = 0; i < 3; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushThreePack5LeftDeltaZero:
        for (int i = 0; i < 3; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushTwoLeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushTwoPack5LeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushThreeLeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushThreePack5LeftDeltaOne:
        top(fp) += 1;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushTwoLeftDeltaN:
        // This delta uses readUBitVar, while the pushed values use the field path form; the two
        // are not interchangeable in these ops.
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushTwoPack5LeftDeltaN:
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 2; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushThreeLeftDeltaN:
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      case PushThreePack5LeftDeltaN:
        top(fp) += u(r.readUBitVar()) + 2;
        for (int i = 0; i < 3; ++i) push(fp, u(r.readBits(5)));
        break;
      case PushN: {
        // The count comes first in the stream, then the delta for the current last component, then
        // the values to push.
        uint32_t n = r.readUBitVar();
        top(fp) += u(r.readUBitVar());
        if (n > static_cast<uint32_t>(max_field_path_depth)) failCorrupt("field path too deep");
        for (uint32_t i = 0; i < n; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      }
      case PushNAndNonTopological: {
        // Every component has a flag bit, and a signed delta follows where it is set. The stored
        // delta is one less than the step applied. New components are pushed after these changes.
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) fp.path[static_cast<size_t>(i)] += r.readVarS32() + 1;
        uint32_t n = r.readUBitVar();
        if (n > static_cast<uint32_t>(max_field_path_depth)) failCorrupt("field path too deep");
        for (uint32_t i = 0; i < n; ++i) push(fp, u(r.readUBitVarFieldPath()));
        break;
      }
      case PopOnePlusOne:
        // The pop comes first, so the step applies to the parent level. A path of one component
        // fails here.
        pop(fp, 1);
        top(fp) += 1;
        break;
      case PopOnePlusN:
        pop(fp, 1);
        top(fp) += u(r.readUBitVarFieldPath()) + 1;
        break;
      case PopAllButOnePlusOne:
        // Drops all components but the first, whatever the depth, and then moves on to a later
        // top-level field.
        pop(fp, static_cast<uint32_t>(fp.last));
        fp.path[0] += 1;
        break;
      case PopAllButOnePlusN:
        pop(fp, static_cast<uint32_t>(fp.last));
        fp.path[0] += u(r.readUBitVarFieldPath()) + 1;
        break;
      case PopAllButOnePlusNPack3Bits:
        pop(fp, static_cast<uint32_t>(fp.last));
        // 3 bits give steps of 1 to 8; the 6-bit form below gives 1 to 64.
        fp.path[0] += u(r.readBits(3)) + 1;
        break;
      case PopAllButOnePlusNPack6Bits:
        pop(fp, static_cast<uint32_t>(fp.last));
        fp.path[0] += u(r.readBits(6)) + 1;
        break;
      case PopNPlusOne:
        pop(fp, r.readUBitVarFieldPath());
        top(fp) += 1;
        break;
      case PopNPlusN:
        pop(fp, r.readUBitVarFieldPath());
        // The delta is signed and has no offset, so this op can also move back or stay.
        top(fp) += r.readVarS32();
        break;
      case PopNAndNonTopographical:
        pop(fp, r.readUBitVarFieldPath());
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) fp.path[static_cast<size_t>(i)] += r.readVarS32();
        break;
      case NonTopoComplex:
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) fp.path[static_cast<size_t>(i)] += r.readVarS32();
        break;
      case NonTopoPenultimatePlusOne:
        // The step goes to the component before the last, so there must be two; otherwise the
        // index would be negative.
        if (fp.last < 1) failCorrupt("field path too shallow");
        fp.path[static_cast<size_t>(fp.last - 1)] += 1;
        break;
      case NonTopoComplexPack4Bits:
        // 4 bits less 7 give a delta from -7 to 8. The widening makes the subtraction signed.
        for (int i = 0; i <= fp.last; ++i)
          if (r.readBool()) fp.path[static_cast<size_t>(i)] += u(r.readBits(4)) - 7;
        break;
      // Returns without adding a path, so an immediate finish leaves the list empty.
      case FieldPathEncodeFinish: return;
      default: failCorrupt("unknown field path op");
    }
    // Checked before the list grows, which bounds the memory that a corrupt stream can claim.
    if (out.size() >= max_field_paths) failCorrupt("too many field paths in one entity");
    // Copied a component at a time: a block copy right after the op's
    // narrow store would stall on store forwarding.
    FieldPath& copy = out.emplace_back();
    copy.last = fp.last;
    // Enters at the last component in use and falls through to the first, leaving the others at
    // their defaults. The cases cover seven components, so a larger max_field_path_depth would
    // need more of them.
    switch (fp.last) {
      case 6: copy.path[6] = fp.path[6]; [[fallthrough]];
      case 5: copy.path[5] = fp.path[5]; [[fallthrough]];
      case 4: copy.path[4] = fp.path[4]; [[fallthrough]];
      case 3: copy.path[3] = fp.path[3]; [[fallthrough]];
      case 2: copy.path[2] = fp.path[2]; [[fallthrough]];
      case 1: copy.path[1] = fp.path[1]; [[fallthrough]];
      default: copy.path[0] = fp.path[0];
    }
  }
}

}  // namespace cs2demo::detail
