// Send tables: reading the flattened serializers and walking field paths.
//
// [SECTION] Field types
// [SECTION] The message, read in place
// [SECTION] Building the tables
// [SECTION] From a field path to its decoder
#include "sendtables.h"

#include <algorithm>
#include <bit>

#include "wire.h"

namespace cs2demo::detail {

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Field types
//-----------------------------------------------------------------------------

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A field's type spelt out: "float32", "CHandle< CBaseEntity >",
// "CNetworkUtlVectorBase< uint32 >", "char[128]", "CPlayer_MovementServices*".
struct TypeName {
  std::string_view base;     // before any "<", "[" or "*"
  std::string_view generic;  // between "<" and ">"
  bool pointer = false;
  int arrayCount = 0;  // 0: not a fixed array
};

// The parts are views into `t`, so they last as long as the symbol they were cut from.
// "CNetworkUtlVectorBase< uint32 >" gives base "CNetworkUtlVectorBase" and generic "uint32";
// "char[128]" gives base "char" and arrayCount 128.
TypeName parseType(std::string_view t) {
  TypeName n;
  n.base = trim(t.substr(0, t.find_first_of("<[*")));
  n.pointer = t.find('*') != std::string_view::npos;
  // From the first "<" to the last ">", so that nested templates stay whole: "CUtlVector< CHandle<
  // X > >" gives "CHandle< X >".
  size_t lt = t.find('<'), gt = t.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt)
    n.generic = trim(t.substr(lt + 1, gt - lt - 1));
  size_t lb = t.find('['), rb = t.find(']');
  if (lb != std::string_view::npos && rb != std::string_view::npos && rb > lb) {
    std::string_view digits = trim(t.substr(lb + 1, rb - lb - 1));
    int count = 0;
    bool numeric = !digits.empty();
    for (char c : digits) {
      if (c < '0' || c > '9') {
        numeric = false;
        break;
      }
      // Clamped at every digit, so the product is at most 10,485,769 and a long run of digits
      // cannot overflow an int.
      count = std::min(count * 10 + (c - '0'), 1 << 20);
    }
    n.arrayCount = numeric ? count : 1024;  // named constants only need "an array"
  }
  return n;
}

// Components are sent like pointers: a presence bit, then their members.
bool isPointerType(const TypeName& t) {
  static constexpr std::string_view components[] = {"CBodyComponent", "CLightComponent",
                                                    "CPhysicsComponent", "CRenderComponent",
                                                    "CPlayerLocalData"};
  return t.pointer || std::find(std::begin(components), std::end(components), t.base) !=
                          std::end(components);
}

//-----------------------------------------------------------------------------
// [SECTION] The message, read in place
//-----------------------------------------------------------------------------
// CSVCMsg_FlattenedSerializer: serializers (1), symbols (2) and fields (3),
// each repeated. It is read with the wire reader rather than the generated
// class, so that the counts are checked before anything is built: a message
// of millions of tiny fields must fail, not allocate gigabytes.

int32_t int32Of(const WireField& f) { return static_cast<int32_t>(f.value); }

// An index of -1 means the field did not send that symbol. The parse skips absent optional
// symbols, while an absent name or type fails in its symbol lookup.
struct RawField {
  int32_t type = -1, name = -1, encoder = -1, sendNode = -1, serializerName = -1;
  int32_t serializerVersion = 0;
  bool hasBitCount = false;
  int32_t bitCount = 0, flags = 0;
  float low = 0.0f, high = 1.0f;
  std::vector<std::pair<int32_t, int32_t>> polymorphic;  // name symbol, version
};

// Collects the raw numbers of one field without looking up symbols. A repeated scalar overwrites
// the earlier one, polymorphic candidates add up in message order, and unknown field numbers are
// ignored.
RawField readField(std::string_view bytes) {
  RawField f;
  WireReader w(bytes);
  WireField x;
  while (w.next(x)) {
    switch (x.number) {
      case 1: f.type = int32Of(x); break;
      case 2: f.name = int32Of(x); break;
      case 3:
        f.hasBitCount = true;
        f.bitCount = int32Of(x);
        break;
      // The value holds the float's bit pattern, not a number to convert: 0x3F800000 becomes 1.0.
      case 4: f.low = std::bit_cast<float>(static_cast<uint32_t>(x.value)); break;
      case 5: f.high = std::bit_cast<float>(static_cast<uint32_t>(x.value)); break;
      case 6: f.flags = int32Of(x); break;
      case 7: f.serializerName = int32Of(x); break;
      case 8: f.serializerVersion = int32Of(x); break;
      case 9: f.sendNode = int32Of(x); break;
      case 10: f.encoder = int32Of(x); break;
      case 11: {
        if (x.type != 2) failCorrupt("bad polymorphic type in the send tables");
        if (f.polymorphic.size() >= max_polymorphic_types)
          failCorrupt("too many polymorphic types of one field in the send tables");
        // A candidate sent without a name keeps -1 and so fails later in the symbol lookup; one
        // without a version has version 0.
        std::pair<int32_t, int32_t> pt{-1, 0};
        WireReader pw(x.bytes);
        WireField y;
        while (pw.next(y)) {
          if (y.number == 1) pt.first = int32Of(y);
          if (y.number == 2) pt.second = int32Of(y);
        }
        f.polymorphic.push_back(pt);
        break;
      }
      default: break;
    }
  }
  return f;
}

// Calls fn with each field index of a ProtoFlattenedSerializer_t (3,
// packed or not); counts them into `refs` against the cap.
template <class F>
void forEachFieldIndex(const WireField& x, size_t& refs, F&& fn) {
  // `refs` belongs to the caller and runs on over all serializers, so the cap holds for their sum
  // and not for a single list.
  auto one = [&](uint64_t v) {
    if (++refs > max_field_refs) failCorrupt("too many field references in the send tables");
    fn(static_cast<int32_t>(v));
  };
  // Wire type 0 is one index as a varint; type 2 is a packed run of varints. Both forms go through
  // `one`, so both are counted.
  if (x.type == 0) {
    one(x.value);
    return;
  }
  if (x.type != 2) failCorrupt("bad field index list in the send tables");
  WireReader packed(x.bytes);
  while (!packed.atEnd()) one(packed.varint());
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Building the tables
//-----------------------------------------------------------------------------

int Serializer::find(std::string_view fieldName) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->name == fieldName) return static_cast<int>(i);
  return -1;
}

// Works in stages: collect views of the raw entries, build the fields, build the serializers over
// them, link fields back to serializers by name and version, then mark the serializers with
// polymorphic pointers. Each stage needs the one before it complete.
void SendTables::parse(std::string_view message) {
  // The old names and the keys of newest_ are views into message_, so they are dropped before its
  // text is replaced.
  fields_.clear();
  serializers_.clear();
  newest_.clear();
  message_.assign(message);
  // Views are taken from the member copy and not from the argument, so names stay valid after the
  // caller's buffer is gone.
  const std::string_view data = message_;

  // Views of every entry first, counted against the caps.
  std::vector<std::string_view> rawSerializers, symbols, rawFields;
  WireReader top(data);
  WireField x;
  while (top.next(x)) {
    if (x.number < 1 || x.number > 3) continue;
    if (x.type != 2) failCorrupt("bad flattened serializer message");
    switch (x.number) {
      case 1:
        if (rawSerializers.size() >= max_serializers)
          failCorrupt("too many serializers in the send tables");
        rawSerializers.push_back(x.bytes);
        break;
      case 2:
        if (symbols.size() >= max_symbols) failCorrupt("too many symbols in the send tables");
        if (x.bytes.size() > max_symbol_bytes) failCorrupt("send-table symbol longer than its limit");
        symbols.push_back(x.bytes);
        break;
      case 3:
        if (rawFields.size() >= max_fields) failCorrupt("too many fields in the send tables");
        rawFields.push_back(x.bytes);
        break;
    }
  }
  // Returns a view into message_. An index of -1 fails here too, which makes this the check for
  // required symbols that were not sent.
  auto sym = [&](int32_t i) -> std::string_view {
    if (i < 0 || static_cast<size_t>(i) >= symbols.size())
      failCorrupt("serializer symbol out of range");
    return symbols[static_cast<size_t>(i)];
  };

  // Fields first, then serializers, then the links between them.
  fields_.reserve(rawFields.size());
  for (std::string_view bytes : rawFields) {
    const RawField pf = readField(bytes);
    Field& f = fields_.emplace_back();
    f.name = sym(pf.name);
    const TypeName type = parseType(sym(pf.type));
    FieldEncoding enc;
    enc.name = f.name;
    // Without a symbol the view stays empty, and an empty encoder means that the type alone
    // decides.
    if (pf.encoder >= 0) enc.encoder = sym(pf.encoder);
    if (pf.sendNode >= 0) f.sendNode = sym(pf.sendNode);
    if (pf.serializerName >= 0) {
      f.serializerName = sym(pf.serializerName);
      f.serializerVersion = pf.serializerVersion;
    }
    enc.hasBitCount = pf.hasBitCount;
    enc.bitCount = pf.bitCount;
    enc.flags = pf.flags;
    enc.low = pf.low;
    enc.high = pf.high;
    for (const auto& [name, version] : pf.polymorphic)
      f.polymorphicNames.emplace_back(sym(name), version);

    // A serializer name is tested before the array and vector types, because a vector of structs
    // must become a table whose elements have fields of their own. Pointers and components hold
    // one struct behind a presence value; other types with a serializer hold a counted list of
    // structs.
    if (!f.serializerName.empty()) {
      if (isPointerType(type)) {
        f.model = FieldModel::fixed_table;
        f.baseDecoder.kind =
            f.polymorphicNames.empty() ? DecoderKind::boolean : DecoderKind::polymorphic_pointer;
      } else {
        f.model = FieldModel::variable_table;
        f.baseDecoder.kind = DecoderKind::var_u32;
      }
    } else if (type.arrayCount > 0 && type.base != "char") {
      // Character arrays are left out: "char[128]" is one text value and falls through to the
      // simple model. For "int32[4]" the decoder is that of a single int32 element.
      f.model = FieldModel::fixed_array;
      f.arrayCount = type.arrayCount;
      f.decoder = makeDecoder(type.base, enc);
    } else if (type.base == "CUtlVector" || type.base == "CNetworkUtlVectorBase" ||
               type.base == "CUtlVectorEmbeddedNetworkVar") {
      f.model = FieldModel::variable_array;
      f.baseDecoder.kind = DecoderKind::var_u32;
      // The element type is cut down to its own base: a generic of "CHandle< CBaseEntity >"
      // selects the decoder of "CHandle".
      f.decoder = makeDecoder(trim(type.generic.substr(0, type.generic.find_first_of("<[*"))), enc);
    } else {
      f.model = FieldModel::simple;
      f.decoder = makeDecoder(type.base, enc);
    }
  }

  // Map key made of a view and a number, so lookups build no strings. The view points into
  // message_, which outlives this local map.
  struct NameVersion {
    std::string_view name;
    int version;
    bool operator==(const NameVersion&) const = default;
  };
  struct Hash {
    size_t operator()(const NameVersion& k) const {
      return std::hash<std::string_view>()(k.name) ^ (static_cast<size_t>(k.version) * 0x9E3779B9u);
    }
  };
  std::unordered_map<NameVersion, const Serializer*, Hash> byNameVersion;
  auto key = [](std::string_view name, int version) { return NameVersion{name, version}; };
  // Needed for more than speed: both maps keep the address of each serializer while the vector is
  // still being filled, and a reallocation would leave those pointers dangling.
  serializers_.reserve(rawSerializers.size());
  size_t refs = 0;
  for (std::string_view bytes : rawSerializers) {
    Serializer& s = serializers_.emplace_back();
    // A serializer entry without a name keeps -1 and fails in the symbol lookup after the loop.
    int32_t nameSym = -1;
    WireReader w(bytes);
    while (w.next(x)) {
      if (x.number == 1) nameSym = int32Of(x);
      if (x.number == 2) s.version = int32Of(x);
      if (x.number == 3)
        forEachFieldIndex(x, refs, [&](int32_t idx) {
          if (idx < 0 || static_cast<size_t>(idx) >= fields_.size())
            failCorrupt("serializer field index out of range");
          // The address stays valid because fields_ is complete by now and grows no further during
          // this parse.
          s.fields.push_back(&fields_[static_cast<size_t>(idx)]);
        });
    }
    s.name = sym(nameSym);
    // When a name and version occur twice, the later serializer replaces the earlier one.
    byNameVersion[key(s.name, s.version)] = &s;
    auto [it, inserted] = newest_.try_emplace(s.name, &s);
    // On equal versions the later entry wins. Versions 0, 2, 1 of one name leave version 2.
    if (!inserted && it->second->version <= s.version) it->second = &s;
  }
  // A separate pass, since a field may name a serializer that comes later in the message.
  for (Field& f : fields_) {
    if (f.serializerName.empty()) continue;
    auto it = byNameVersion.find(key(f.serializerName, f.serializerVersion));
    // An unmatched name leaves the pointer null. That is no error until a path descends into the
    // field, where resolveDecoder fails.
    if (it != byNameVersion.end()) f.serializer = it->second;
    for (const auto& [name, version] : f.polymorphicNames) {
      auto pt = byNameVersion.find(key(name, version));
      // An unknown candidate is kept as null, so that the positions still match the type indices
      // chosen by entities.
      f.polymorphic.push_back(pt == byNameVersion.end() ? nullptr : pt->second);
    }
  }
  // The fields were just rebuilt, so the interval set earlier has to be put into their decoders
  // again.
  setTickInterval(tickInterval_);
  // Serializers that hold a polymorphic pointer, directly or below; the
  // nesting is walked to a fixed depth (send tables are not cyclic).
  for (int pass = 0; pass < max_field_path_depth; ++pass) {
    // Each pass carries the mark at least one level up: if A holds B and B holds the pointer, B is
    // marked in the first pass and A in the first or second, depending on their order.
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

void SendTables::setTickInterval(float seconds) {
  // Kept as well as applied, so that a later parse can give it to its new fields. Base decoders
  // are left alone, since they read presence values and lengths, not times.
  tickInterval_ = seconds;
  for (Field& f : fields_) f.decoder.f.tickInterval = seconds;
}

//-----------------------------------------------------------------------------
// [SECTION] From a field path to its decoder
//-----------------------------------------------------------------------------

const Serializer* SendTables::byName(std::string_view name) const {
  auto it = newest_.find(name);
  return it == newest_.end() ? nullptr : it->second;
}

// Walks one table level per turn, with `pos` at the component that selects a field of `s`. For the
// path 5, 3, 2 with field 5 a variable table, 3 is the element's index and 2 selects a field in
// the element's serializer.
const Decoder& resolveDecoder(const Serializer& root, const FieldPath& fp, const Field** leaf,
                              const PolymorphicState* poly, bool* perEntity) {
  const Serializer* s = &root;
  if (perEntity) *perEntity = false;
  int pos = 0;
  for (;;) {
    // As unsigned, a negative component becomes a huge number, so the one comparison below rejects
    // both ends.
    auto idx = static_cast<uint32_t>(fp.path[static_cast<size_t>(pos)]);
    if (idx >= s->fields.size()) failCorrupt("field path leaves serializer " + std::string(s->name));
    const Field* f = s->fields[idx];
    if (leaf) *leaf = f;
    switch (f->model) {
      case FieldModel::simple:
      // Further components do not matter here: an element index in a fixed array leads to the same
      // decoder for all elements.
      case FieldModel::fixed_array: return f->decoder;
      case FieldModel::fixed_table:
        // A path that ends on the table itself carries its presence value, not a member.
        if (fp.last == pos) return f->baseDecoder;
        s = f->serializer;
        // Set even when no choices were passed in, so a caller can learn that the result must not
        // be reused for other entities.
        if (!f->polymorphic.empty() && perEntity) *perEntity = true;
        if (!f->polymorphic.empty() && poly) {
          uint64_t key = packPath(fp.path.data(), pos);
          for (const auto& [k, index] : *poly)
            if (k == key) {
              // 0 is the declared type, k the k-th candidate.
              if (index > f->polymorphic.size())
                failCorrupt("polymorphic type out of range in " + std::string(f->name));
              if (index > 0) s = f->polymorphic[index - 1];
            }
        }
        // Null when the declared serializer was not found or when the chosen candidate is unknown.
        if (!s) failCorrupt("field " + std::string(f->name) + " has no serializer");
        pos += 1;
        break;
      case FieldModel::variable_array: return fp.last == pos + 1 ? f->decoder : f->baseDecoder;
      case FieldModel::variable_table:
        // A path ending before a member of an element reads the table's length.
        if (fp.last < pos + 2) return f->baseDecoder;
        if (!f->serializer) failCorrupt("field " + std::string(f->name) + " has no serializer");
        s = f->serializer;
        pos += 2;
        break;
    }
    if (pos > fp.last) failCorrupt("field path ends inside a table");
  }
}

}  // namespace cs2demo::detail
