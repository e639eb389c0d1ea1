// fuzz_seeds OUTDIR DEMO...: writes the seed corpus of every per-layer fuzz
// target from the real demos' own frames and messages, one folder per
// target (frames, stringtables, sendtables, fieldpaths, entities, events).
// The first byte of a seed picks the target's mode (see each target).
#include <filesystem>
#include <map>
#include <set>

#include "fuzz_common.h"

namespace fs = std::filesystem;
using namespace fuzz;

namespace {

// A mode of 0 or more goes in front of the bytes as the target's first byte. The default writes
// none, for the targets that take their whole input as data (frames, sendtables). A file of the
// same name is replaced.
void put(const fs::path& dir, const std::string& name, std::string_view bytes, char mode = -1) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  if (mode >= 0) out.put(mode);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Protobuf wire writing, for the reduced send tables.
void varint(std::string& out, uint64_t v) {
  // Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
  // The test comes after the body so that 0 still gives one byte.
  do {
    out.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
    v >>= 7;
  } while (v);
}
// The key holds the field number above the three bits of the wire type: field 11 of type 2 gives
// 90, one byte 5A.
void field(std::string& out, uint32_t number, uint32_t type) { varint(out, number << 3 | type); }
void bytes(std::string& out, uint32_t number, std::string_view b) {
  field(out, number, 2);
  varint(out, b.size());
  out.append(b);
}

// The send tables cut down to the serializers that a few classes reach
// (with their nested and polymorphic ones), so that the target runs them
// thousands of times a second.
std::string reducedSendTables(std::string_view msg, const std::set<std::string>& roots) {
  // These are views into msg, not copies, so msg must outlive them. The place in symbols and
  // fields is the index by which the message refers to an entry, so nothing may be skipped or
  // sorted here.
  std::vector<std::string_view> symbols, fields, serializers;
  WireReader top(msg);
  // y is shared by the loops and lambdas below: targets() and mapField() overwrite it, so a loop
  // that still needs its y must not call them.
  WireField x, y;
  while (top.next(x)) {
    if (x.number == 1) serializers.push_back(x.bytes);
    if (x.number == 2) symbols.push_back(x.bytes);
    if (x.number == 3) fields.push_back(x.bytes);
  }
  // An index past the end gives an empty name instead of a read out of bounds.
  auto sym = [&](uint64_t i) { return i < symbols.size() ? symbols[i] : std::string_view(); };
  // Serializer names each field leads to.
  auto targets = [&](std::string_view f) {
    // A field can name one serializer directly (7) and further ones in nested messages (11), where
    // the name is field 1.
    std::vector<std::string_view> out;
    WireReader r(f);
    while (r.next(y)) {
      if (y.number == 7) out.push_back(sym(y.value));
      if (y.number == 11) {
        WireReader pr(y.bytes);
        WireField z;
        while (pr.next(z))
          if (z.number == 1) out.push_back(sym(z.value));
      }
    }
    return out;
  };
  // The fields stay as indices of the original message, and raw keeps the whole serializer for
  // writing it out again later.
  struct S {
    std::string_view name;
    std::vector<uint64_t> fields;
    std::string_view raw;
  };
  std::vector<S> all;
  for (std::string_view s : serializers) {
    S v{{}, {}, s};
    WireReader r(s);
    while (r.next(y)) {
      if (y.number == 1) v.name = sym(y.value);
      // The field indices may come one by one or packed into a single block; both forms end in the
      // same list.
      if (y.number == 3 && y.type == 0) v.fields.push_back(y.value);
      if (y.number == 3 && y.type == 2) {
        WireReader packed(y.bytes);
        while (!packed.atEnd()) v.fields.push_back(packed.varint());
      }
    }
    all.push_back(std::move(v));
  }
  std::set<std::string_view> keep(roots.begin(), roots.end());
  // Repeats until a pass adds no name, because a serializer may stand in the list before the one
  // that leads to it. Names that lead back to each other end the loop too, as a second insert
  // reports nothing new. The insert stands left of the || so that it runs even when grew is
  // already true.
  for (bool grew = true; grew;) {
    grew = false;
    for (const S& s : all) {
      if (!keep.count(s.name)) continue;
      for (uint64_t f : s.fields)
        if (f < fields.size())
          for (std::string_view t : targets(fields[f])) grew = keep.insert(t).second || grew;
    }
  }
  // Old index to new index. Entries get numbers only when a kept serializer reaches them, which is
  // what leaves the rest out.
  std::map<uint64_t, uint64_t> symMap, fieldMap;
  std::string symOut, fieldOut, serOut;
  auto mapSym = [&](uint64_t i) {
    // The size is taken before the insert, so new numbers run from 0: symbols 5, 9, 5 become 0, 1,
    // 0. The text is appended at the same moment, which keeps the order in symOut equal to the
    // numbers.
    auto [it, fresh] = symMap.try_emplace(i, symMap.size());
    if (fresh) bytes(symOut, 2, sym(i));
    return it->second;
  };
  auto mapField = [&](uint64_t f) {
    // A field shared by several serializers is written once; later calls return its number. Its
    // symbols are renumbered on the way, so the copy is valid only together with symOut.
    auto [it, fresh] = fieldMap.try_emplace(f, fieldMap.size());
    if (!fresh) return it->second;
    std::string out;
    WireReader r(fields[f]);
    while (r.next(y)) {
      // The varints of these fields are symbol indices and must be mapped; other varints are
      // copied unchanged.
      const bool symbol = y.number == 1 || y.number == 2 || y.number == 7 || y.number == 9 ||
                          y.number == 10 || y.number == 12;
      if (y.type == 0) {
        field(out, y.number, 0);
        varint(out, symbol ? mapSym(y.value) : y.value);
      } else if (y.type == 5) {
        field(out, y.number, 5);
        // Four bytes, lowest first: 0x44800000 is written as 00 00 80 44.
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(y.value >> (8 * b)));
      } else if (y.number == 11) {
        std::string pt;
        WireReader pr(y.bytes);
        WireField z;
        while (pr.next(z)) {
          field(pt, z.number, 0);
          varint(pt, z.number == 1 ? mapSym(z.value) : z.value);
        }
        bytes(out, 11, pt);
      }
    }
    bytes(fieldOut, 3, out);
    return it->second;
  };
  for (const S& s : all) {
    if (!keep.count(s.name)) continue;
    std::string out;
    WireReader r(s.raw);
    while (r.next(y)) {
      if (y.number == 1 || y.number == 2) {
        field(out, y.number, 0);
        varint(out, y.number == 1 ? mapSym(y.value) : y.value);
      }
    }
    // Runs after the loop above, not inside it, since mapField() overwrites y. Indices beyond the
    // field list are dropped, and the others are written one by one even if they came packed.
    for (uint64_t f : s.fields)
      if (f < fields.size()) {
        field(out, 3, 0);
        varint(out, mapField(f));
      }
    bytes(serOut, 1, out);
  }
  // Top-level entries of different numbers may come in any order; only the order within symbols
  // and within fields carries meaning.
  return serOut + symOut + fieldOut;
}

}  // namespace

// Each demo has its own try block: a Failure is reported, the seeds written so far stay, and the
// next demo follows. The exit code is 0 even then.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR DEMO...\n");
    return 2;
  }
  const fs::path out = argv[1];
  for (int a = 2; a < argc; ++a) {
    const std::string demo = slurp(argv[a]);
    const std::string stem = fs::path(argv[a]).stem().string();
    size_t n = 0;
    // One counter runs through all targets of a demo, so no two of its seeds share a name.
    auto name = [&](const char* what) { return stem + "-" + what + "-" + std::to_string(n++); };
    try {
      // Demo beginnings cut at frame boundaries.
      {
        std::istringstream in(demo);
        FrameReader frames(in);
        frames.readHeader();
        Frame f;
        // The reader goes on from where the last cut stopped, so each head contains the one
        // before. A cut falls on the first boundary at or past the wanted size: with boundaries at
        // 1900 and 2300, the first head has 2300 bytes.
        for (size_t want : {size_t{2048}, size_t{8192}, size_t{32768}}) {
          while (frames.position() < static_cast<int64_t>(want) && frames.next(f)) {}
          put(out / "frames", name("head"), demo.substr(0, static_cast<size_t>(frames.position())));
        }
      }
      const EntityContext c = loadContext(demo);
      put(out / "sendtables", name("teams-rules"),
          reducedSendTables(c.sendTables, {"CCSTeam", "CCSGameRulesProxy"}));
      put(out / "sendtables", name("players"),
          reducedSendTables(c.sendTables, {"CCSPlayerController", "CCSPlayerPawn"}));
      put(out / "events", name("list"), c.eventList, 1);
      size_t baselines = 0;
      for (const auto& [id, bits] : c.baselines) {
        // Large baselines are passed over before the counter moves, so they don't use up the 40
        // places. The first 8 counted ones also give three decoder seeds each, 24 at most.
        if (bits.size() > 8192 || ++baselines > 40) continue;
        put(out / "fieldpaths", name("baseline"), bits, 0);
        if (baselines > 8) continue;
        // A few decoders over the same bits: float32 quantized to 15 bits
        // in [0, 1024), a coord vector, a 20-bit pitch and yaw.
        const char decoderSeeds[][13] = {
            {1, 5, 0, char(0x8F), 1, 0, 0, 0, 0, 0, 0, char(0x80), 0x44},
            {1, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {1, 9, 5, char(0x94), 0, 0, 0, 0, 0, 0, 0, 0, 0}};
        // The first byte, 1, selects the decoder mode. The other 12 fill the target's bytes 1 to
        // 12, so the baseline's bits start at byte 13, where it begins to read values.
        for (const auto& seed : decoderSeeds)
          put(out / "fieldpaths", name("decoder"), std::string(seed + 1, 12) + bits, seed[0]);
      }
      std::set<std::string> events;
      size_t deltas = 0;
      bool first = true;
      walkDemo(
          demo,
          [&](uint32_t command, std::string_view payload) {
            // The payload of command 6 is stored whole as a snapshot, while command 13 carries its
            // snapshot in field 1.
            if (command == 6) put(out / "stringtables", name("snapshot"), payload, 1);
            if (command == 13) {
              std::string_view t = bytesField(payload, 1);
              if (!t.empty() && t.size() < 65536) put(out / "stringtables", name("snapshot"), t, 1);
            }
          },
          [&](uint32_t type, std::string_view bytes) {
            if (type == 44) put(out / "stringtables", name("create"), bytes, 0);
            // The first message of type 55 is stored whatever its size, under mode 0. Later ones
            // are taken only below 4096 bytes, and at most 40 of them.
            if (type == 55 && first) {
              first = false;
              put(out / "entities", name("full"), bytes, 0);
            } else if (type == 55 && bytes.size() < 4096 && deltas < 40) {
              ++deltas;
              put(out / "entities", name("delta"), bytes, 1);
            }
            // The set drops events with identical bytes, and its size is tested first so that
            // nothing is inserted after the hundredth.
            if (type == 207 && events.size() < 100 && events.insert(std::string(bytes)).second)
              put(out / "events", name("event"), bytes, 0);
          });
    } catch (const Failure& f) {
      std::fprintf(stderr, "fuzz_seeds: %s: %s\n", argv[a], f.message.c_str());
    }
  }
  return 0;
}
