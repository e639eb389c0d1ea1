// Demo excerpts.
//
// [SECTION] Reading
// [SECTION] Frames
// [SECTION] Cutting

#include "app/internal/demcut/demcut.h"

#include <snappy.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "app/base/files.h"
#include "demo.pb.h"

namespace orvane::demcut {
namespace {

// Turns a demo into an excerpt by passing over its frames once, building the result in memory and
// writing it at the end. The opening is held as frames, because string tables of later snapshots
// are still merged into it; the body is held as encoded bytes and started afresh at a newer usable
// snapshot. The spawn groups are fetched by a seek after that pass, since seeking gives up the
// reading position. The header's two offsets are filled in last, when the sizes of the parts
// before them are known.
const char stamp[8] = {'P', 'B', 'D', 'E', 'M', 'S', '2', '\0'};
constexpr size_t sourceBuffer = 128 * 1024;

failure badHeader() { return failure("повреждён заголовок кадра демо"); }
failure badBlock() { return failure("повреждён сжатый кадр демо"); }
failure nothingWanted() { return failure("в демо нет запрошенного фрагмента"); }
failure badSpawnGroups() { return failure("в демо повреждён блок SpawnGroups"); }

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. Zero
// still takes one byte.
void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += char(uint8_t(v) | 0x80);
    v >>= 7;
  }
  out += char(v);
}

// Overwrites four bytes in place; `out` must already reach at + 4.
void putLE32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

uint32_t getLE32(const char* p) {
  uint32_t v = 0;
  // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
  // bits.
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(p[i])) << (8 * i);
  return v;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------

reader::reader(ioFile& file, size_t bufferSize) : file_(file), buf_(bufferSize, '\0') {}

// Replaces the whole buffer, so it may be called only once at_ has reached end_. An end of file
// fails without setting broken_, which lets Cut tell a damaged demo from a failed read.
status reader::fill() {
  auto got = file_.read(buf_.data(), buf_.size());
  if (!got) {
    broken_ = true;
    return got.error();
  }
  if (*got == 0) return failure("read " + file_.path() + ": unexpected end of file");
  at_ = 0;
  end_ = *got;
  return std::nullopt;
}

status reader::byte(uint8_t& b) {
  if (at_ == end_)
    if (auto f = fill()) return f;
  b = uint8_t(buf_[at_++]);
  return std::nullopt;
}

status reader::append(std::string& dst, size_t n) {
  while (n > 0) {
    if (at_ == end_)
      if (auto f = fill()) return f;
    // Takes what the buffer still has and refills as needed, so n may be far larger than the
    // buffer. After a failure dst can hold part of the bytes.
    const size_t take = std::min(n, end_ - at_);
    dst.append(buf_, at_, take);
    at_ += take;
    n -= take;
  }
  return std::nullopt;
}

status reader::seek(uint64_t offset) {
  if (auto err = file_.seek(offset)) return err;
  // Discards the buffered bytes, so the next read refills from the new offset instead of serving
  // data from the old one.
  at_ = end_ = 0;
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Frames
//-----------------------------------------------------------------------------

namespace {

// A varint of at most 64 bits; longer ones damage the frame header.
status readVarint(reader& in, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t b = 0;
    if (auto f = in.byte(b)) return f;
    const uint64_t bits = uint64_t(b & 0x7F);
    // The tenth byte starts at bit 63 and has room for one bit; a larger value would lose bits in
    // the shift. A tenth byte that announces another one falls out of the loop to the failure
    // below.
    if (shift == 63 && bits > 1) return badHeader();
    v |= bits << shift;
    if (!(b & 0x80)) return std::nullopt;
  }
  return badHeader();
}

}  // namespace

status frame::read(reader& in) {
  uint64_t c = 0, t = 0, n = 0;
  if (auto f = readVarint(in, c)) return f;
  if (auto f = readVarint(in, t)) return f;
  if (auto f = readVarint(in, n)) return f;
  // The length is checked before any data is read, so a damaged header cannot ask for a huge
  // buffer.
  if (c >= 128 || t > 0xFFFFFFFFu || n > maxFrameData) return badHeader();
  cmd = uint32_t(c);
  tick = static_cast<int32_t>(uint32_t(t));
  data.clear();
  return in.append(data, size_t(n));
}

void frame::appendTo(std::string& out) const {
  putVarint(out, cmd);
  // The cast to 32 bits makes -1 a five-byte varint; sign-extended to 64 bits it would take ten
  // and be refused by read().
  putVarint(out, uint32_t(tick));
  putVarint(out, data.size());
  out += data;
}

status frame::decode(google::protobuf::MessageLite& m) const {
  const std::string* bytes = &data;
  std::string plain;
  if (cmd & compressedBit) {
    size_t n = 0;
    // Snappy stores the decompressed length at the front of the block, so an oversized block is
    // refused before memory is spent on it.
    if (!snappy::GetUncompressedLength(data.data(), data.size(), &n) || n > maxFrameData)
      return badBlock();
    if (!snappy::Uncompress(data.data(), data.size(), &plain)) return badBlock();
    bytes = &plain;
  }
  // Partial: a header without its stamp is told apart by the caller.
  if (!m.ParsePartialFromString(*bytes))
    return failure("proto: " + m.GetTypeName() + ": cannot parse invalid wire-format data");
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Cutting
//-----------------------------------------------------------------------------

namespace {

// The opening: every frame up to the first sync tick, the file headers and
// string tables among them decoded.
struct opening {
  std::vector<frame> frames;
  // The first of the pair is the index of its frame in `frames`. Entries are added in reading
  // order, so the indexes ascend, which the re-encoding in Cut relies on.
  std::vector<std::pair<size_t, cs2proto::CDemoFileHeader>> headers;
  std::vector<std::pair<size_t, cs2proto::CDemoStringTables>> tables;
  bool stamped = false;  // a file header with a demo file stamp

  // A full packet's string tables replace those of the same name, or join
  // the last string-tables frame.
  void merge(const cs2proto::CDemoStringTables& from) {
    if (tables.empty()) return;
    for (const auto& t : from.tables()) {
      bool found = false;
      // The search does not stop at the first match: every table of that name is replaced, so no
      // older copy stays behind.
      for (auto& [at, have] : tables)
        for (auto& mine : *have.mutable_tables())
          if (mine.table_name() == t.table_name()) {
            mine = t;
            found = true;
          }
      if (!found) *tables.back().second.add_tables() = t;
    }
  }
};

}  // namespace

result<int> Cut(const std::string& source, const std::string& out, int first, int last,
                double rate) {
  // Widened to 64 bits so that the tick arithmetic below cannot overflow.
  const int64_t a = first, b = last;
  if (a < 0 || b < a || !std::isfinite(rate) || !(rate > 0))
    return failure("некорректный диапазон тиков демо");

  auto file = openForReading(source);
  if (!file) return file.error();
  auto st = file->stat();
  if (!st) return st.error();
  const uint64_t size = st->size;

  reader in(*file, sourceBuffer);
  std::string head;
  // A file shorter than the header is reported as not being a CS2 demo; a failed read keeps its
  // own text.
  if (auto e = in.append(head, 16)) return in.broken() ? *e : failure("ожидается демо CS2");
  if (std::memcmp(head.data(), stamp, 8) != 0) return failure("ожидается демо CS2");

  // The opening, up to and including the first sync tick.
  opening open;
  frame f;
  bool ended = false;
  for (;;) {
    if (auto e = f.read(in)) return *e;
    // If the demo stops or passes the end tick already here, the body stays empty, lastTick stays
    // -1 and the excerpt is refused below.
    if (f.kind() == kindStop || f.tick > b) {
      ended = true;
      break;
    }
    if (f.kind() == kindFileHeader) {
      cs2proto::CDemoFileHeader h;
      if (auto e = f.decode(h)) return *e;
      open.stamped = open.stamped || h.has_demo_file_stamp();
      // The index is taken before the frame is pushed, so it is the place the frame is about to
      // get.
      open.headers.emplace_back(open.frames.size(), std::move(h));
    } else if (f.kind() == kindStringTables) {
      cs2proto::CDemoStringTables t;
      if (auto e = f.decode(t)) return *e;
      open.tables.emplace_back(open.frames.size(), std::move(t));
    }
    const bool sync = f.kind() == kindSyncTick;
    open.frames.push_back(std::move(f));
    // The moved-from frame is put back into a known state before it is read into again.
    f = frame{};
    if (sync) break;
  }

  // The body: every frame since the last full snapshot before the start.
  std::string body;
  // Stays 0 when no usable snapshot precedes the start; the body then begins right after the sync
  // tick with its ticks unchanged.
  int64_t s = 0;         // the snapshot tick
  int64_t lastTick = -1; // the last absolute tick in the body
  int bodyFrames = 0;
  while (!ended) {
    if (auto e = f.read(in)) return *e;
    if (f.kind() == kindStop || f.tick > b) break;
    if (f.kind() == kindFullPacket && f.tick < a) {
      cs2proto::CDemoFullPacket full;
      if (auto e = f.decode(full)) return *e;
      // Tables are merged from every full packet before the start, even one that cannot serve as
      // the restart point.
      if (full.has_string_table()) open.merge(full.string_table());
      if (f.tick > 0 && full.has_packet() && !full.packet().data().empty()) {
        s = f.tick;
        // A later snapshot makes everything collected since the earlier one unnecessary.
        body.clear();
        bodyFrames = 0;
        frame snapshot;
        // The snapshot's inner packet goes out as an ordinary packet at tick 0. The full packet
        // itself follows it below, also at tick 0.
        snapshot.cmd = kindPacket;
        snapshot.tick = 0;
        snapshot.data = full.packet().SerializePartialAsString();
        snapshot.appendTo(body);
        ++bodyFrames;
      }
    }
    // A tick of -1 stays -1; the others count from the snapshot.
    const int32_t read = f.tick;
    if (read != -1) {
      // With a snapshot at 6400, source tick 6464 becomes 64.
      f.tick = static_cast<int32_t>(uint32_t(uint64_t(int64_t(read) - s)));
      lastTick = read;
    }
    f.appendTo(body);
    ++bodyFrames;
  }
  // The last tick of the body is still before the wanted start, or the opening had no stamped file
  // header.
  if (lastTick < a || !open.stamped) return nothingWanted();
  const int64_t t = lastTick - s;

  // The opening as it goes out: headers and tables re-encoded plainly.
  std::string opened;
  {
    size_t h = 0, tb = 0;
    for (size_t i = 0; i < open.frames.size(); ++i) {
      frame& of = open.frames[i];
      // h and tb move along with i, because both lists are sorted by frame index.
      if (h < open.headers.size() && open.headers[h].first == i) {
        auto& hdr = open.headers[h++].second;
        if (hdr.has_server_start_tick()) {
          // Shifted by the ticks dropped in front, so start plus tick still names the same server
          // tick: with start 1000 and s = 6400, excerpt tick 64 gives 7400 + 64, as source tick
          // 6464 gave 1000 + 6464.
          const int64_t start = int64_t(hdr.server_start_tick()) + s;
          if (start > std::numeric_limits<int32_t>::max())
            return failure("в демо повреждён заголовок файла");
          hdr.set_server_start_tick(int32_t(start));
        }
        // Resetting the command drops the compression bit, as the data is now plain.
        of.cmd = kindFileHeader;
        of.data = hdr.SerializePartialAsString();
      } else if (tb < open.tables.size() && open.tables[tb].first == i) {
        of.cmd = kindStringTables;
        of.data = open.tables[tb++].second.SerializePartialAsString();
      }
      of.appendTo(opened);
    }
  }

  // The tail: stop, the spawn groups, the file info.
  std::string tail;
  frame stop;
  stop.cmd = kindStop;
  stop.tick = static_cast<int32_t>(uint32_t(uint64_t(t)));
  stop.appendTo(tail);
  // Where the tail begins in the new file: the 16-byte header, the opening and the body.
  const uint64_t before = 16 + opened.size() + body.size();
  const uint32_t spawnAt = getLE32(head.data() + 12);
  if (spawnAt != 0 && spawnAt != 0xFFFFFFFFu) {
    // The frame must lie behind the header and inside the source file.
    if (spawnAt < 16 || spawnAt >= size) return badSpawnGroups();
    if (auto e = in.seek(spawnAt)) return *e;
    frame spawn;
    if (auto e = spawn.read(in)) return in.broken() ? *e : badSpawnGroups();
    if (spawn.kind() != kindSpawnGroups) return badSpawnGroups();
    spawn.tick = stop.tick;
    // Taken before the frame is appended, so it is the offset of the frame's first byte. The
    // header field has 32 bits, hence the 4 GiB limit.
    const uint64_t at = before + tail.size();
    if (at > 0xFFFFFFFFu) return failure("отрывок демо больше 4 ГиБ");
    putLE32(head, 12, uint32_t(at));
    spawn.appendTo(tail);
  }
  cs2proto::CDemoFileInfo info;
  info.set_playback_ticks(static_cast<int32_t>(t));
  // Counts the body with its inserted snapshot packet, but neither the opening nor the tail.
  info.set_playback_frames(bodyFrames);
  // 600 ticks at a rate of 64 give 9.375 seconds.
  info.set_playback_time(float(double(t) / rate));
  frame fileInfo;
  fileInfo.cmd = kindFileInfo;
  fileInfo.tick = stop.tick;
  fileInfo.data = info.SerializeAsString();
  const uint64_t infoAt = before + tail.size();
  if (infoAt > 0xFFFFFFFFu) return failure("отрывок демо больше 4 ГиБ");
  putLE32(head, 8, uint32_t(infoAt));
  fileInfo.appendTo(tail);

  // Gathered after both offsets were put into `head`, so the header goes out complete.
  const std::string_view parts[] = {head, opened, body, tail};
  if (auto e = writeNewFile(out, parts, 0644)) return *e;
  return int(s);
}

}  // namespace orvane::demcut
