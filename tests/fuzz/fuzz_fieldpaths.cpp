// Field paths and field decoders. The first byte picks: 0 the field paths
// of one entity update (as in an instance baseline); otherwise a decoder,
// made from the next bytes (type, encoder, bit count, flags, range), reads
// values until the data ends.
#include <cstring>

#include "fuzz_common.h"

namespace {
constexpr std::string_view types[] = {"bool",     "int32",   "uint32",   "int64",
                                      "uint64",   "float32", "Vector",   "Vector2D",
                                      "Vector4D", "QAngle",  "CUtlString", "CUtlBinaryBlock",
                                      "GameTime_t", "CNetworkedQuantizedFloat", "CStrongHandle"};
constexpr std::string_view encoders[] = {"",         "coord",            "simtime", "runetime",
                                         "normal",   "qangle_pitch_yaw", "qangle_precise",
                                         "fixed64"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  if (size < 1) return 0;
  try {
    if (data[0] == 0) {
      BitReader r(data + 1, size - 1);
      std::vector<FieldPath> paths;
      readFieldPaths(r, paths);
      return paths.size() == max_field_paths + 1 ? 1 : 0;
    }
    if (size < 13) return 0;
    FieldEncoding e;
    e.encoder = encoders[data[2] % std::size(encoders)];
    e.hasBitCount = data[3] & 0x80;
    e.bitCount = data[3] & 0x3F;
    e.flags = data[4] & 0x0F;
    std::memcpy(&e.low, data + 5, 4);
    std::memcpy(&e.high, data + 9, 4);
    const Decoder d = makeDecoder(types[data[1] % std::size(types)], e);
    BitReader r(data + 13, size - 13);
    FieldValue v;
    for (int i = 0; i < 256 && !r.atEnd(); ++i) d.decode(r, i % 2 ? &v : nullptr);
  } catch (const Failure&) {
  }
  return 0;
}
