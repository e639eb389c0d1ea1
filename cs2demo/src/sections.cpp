// Sections: the frame index, one section's decoding, and the workers.
//
// [SECTION] The frame index
// [SECTION] One section
// [SECTION] The workers
#include "sections.h"

#include <algorithm>
#include <cmath>

#include "demo.pb.h"
#include "demofile.h"
#include "frames.h"
#include "messages.h"
#include "netmessages.pb.h"
#include "sendtables.h"
#include "stringtables.h"
#include "wire.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] The frame index
//-----------------------------------------------------------------------------

namespace {

constexpr size_t demo_header_bytes = 16;
constexpr size_t index_chunk_bytes = 1u << 20;

// Sequential bytes of a file, skipping long stretches by seeking.
class SkippingReader {
 public:
  explicit SkippingReader(const std::filesystem::path& file)
      : in_(file), buf_(index_chunk_bytes) {}
  // Tells whether the file opened, when asked before the first read.
  bool ok() const { return static_cast<bool>(in_); }
  int64_t position() const { return base_ + static_cast<int64_t>(pos_); }
  bool byte(uint8_t& b) {
    if (pos_ == end_ && !fill()) return false;
    b = static_cast<uint8_t>(buf_[pos_++]);
    return true;
  }
  // Seven bits a byte, lowest first: AC 02 gives 44 + (2 << 7) = 300. It stops after five bytes
  // even if the last has its top bit set; false means the data ran out.
  bool varint(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b;
      if (!byte(b)) return false;
      v |= uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return true;
  }
  // The stream stands at the end of the buffered bytes, so only what lies beyond them is sought.
  // With 100 bytes buffered, pos_ at 90 and n = 50, the seek is 40 and base_ grows by 140. Passing
  // the end of the file shows at the next byte().
  void skip(uint64_t n) {
    if (n <= end_ - pos_) {
      pos_ += static_cast<size_t>(n);
      return;
    }
    n -= end_ - pos_;
    base_ += static_cast<int64_t>(end_);
    pos_ = end_ = 0;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    base_ += static_cast<int64_t>(n);
  }

 private:
  // Call only when the buffer is used up: base_ moves on by the whole of it.
  bool fill() {
    base_ += static_cast<int64_t>(end_);
    pos_ = 0;
    in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    end_ = static_cast<size_t>(in_.gcount());
    if (end_ == 0) return false;
    // A short last read sets the end and fail bits, which would make a later seek fail.
    in_.clear();
    return true;
  }
  DemoFile in_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  // File offset of buf_[0]; position() adds pos_ to it.
  int64_t base_ = 0;
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] One section
//-----------------------------------------------------------------------------

namespace {

// The reader of one section: the parts of a pass that entity data depends
// on, and nothing of the game state.
class SectionReader {
 public:
  SectionReader(const Interest& interest, const std::atomic<bool>& stop)
      : interest_(interest),
        entities_(interest_, stats_),
        strings_([](std::string_view name) { return name == "instancebaseline"; }),
        stop_(stop) {}

  // Replays the frames before signonEnd for tables, classes and baselines, then jumps to the
  // section's full packet and decodes on from there. started stays false if no full packet is
  // found at out.start.
  void run(const std::filesystem::path& file, int64_t signonEnd, Section& out) {
    DemoFile in(file);
    {
      FrameReader frames(in);
      frames.readHeader();
      Frame f;
      while (frames.position() < signonEnd && frames.next(f)) frame(f, nullptr);
    }
    in.clear();
    // A new FrameReader follows the seek, and its position() is added to out.start below to get
    // the file offset.
    in.seekg(out.start);
    FrameReader frames(in);
    Frame f;
    if (!frames.next(f) || f.command != cs2proto::DEM_FullPacket) return;
    frame(f, nullptr);
    // Taken after the opening full packet and before any later frame, as the recorded entities
    // build on this state.
    out.startState = entities_.decodingState();
    out.started = true;
    // publish() can set the end while this loop runs, so it is loaded again for each frame.
    while (!stop_ && out.decoded.bytes() < max_section_bytes &&
           out.start + frames.position() < out.end.load(std::memory_order_relaxed) &&
           frames.next(f)) {
      if (f.command == cs2proto::DEM_Stop) break;
      if (f.command == cs2proto::DEM_FullPacket) {
        // Inside a section spanning several: as the pass does once it has
        // entities, only the string tables are taken.
        std::string_view tables = bytesField(f.payload, 1);
        if (!tables.empty()) strings_.snapshot(tables, sink());
        continue;
      }
      frame(f, &out.decoded);
    }
  }

 private:
  void frame(const Frame& f, DecodedEntities* record) {
    switch (f.command) {
      case cs2proto::DEM_SignonPacket:
      case cs2proto::DEM_Packet: packet(bytesField(f.payload, 3), record); break;
      case cs2proto::DEM_FullPacket: {
        std::string_view tables = bytesField(f.payload, 1);
        if (!tables.empty()) strings_.snapshot(tables, sink());
        // The packet sits in field 2 and its data in field 3 of that. The tables go first so that
        // their baselines are in place when the entities are applied.
        packet(bytesField(bytesField(f.payload, 2), 3), nullptr);
        break;
      }
      case cs2proto::DEM_StringTables: strings_.snapshot(f.payload, sink()); break;
      case cs2proto::DEM_SendTables:
        readSendTables(f.payload, tables_);
        entities_.setSendTables(&tables_);
        break;
      case cs2proto::DEM_ClassInfo: {
        const std::vector<ClassEntry> classes = readClassList(f.payload);
        entities_.setClasses(classes);
        break;
      }
      default: break;
    }
  }

  void packet(std::string_view data, DecodedEntities* record) {
    forEachMessage(data, buf_, [&](uint32_t type, std::string_view m) {
      switch (type) {
        case cs2proto::svc_ServerInfo: {
          cs2proto::CSVCMsg_ServerInfo info;
          if (!info.ParseFromArray(m.data(), static_cast<int>(m.size())))
            failCorrupt("bad server info message");
          if (info.has_max_classes()) entities_.setMaxClasses(info.max_classes());
          // A zero, negative, NaN or infinite interval leaves the tick interval unchanged.
          if (info.tick_interval() > 0 && std::isfinite(info.tick_interval()))
            tables_.setTickInterval(info.tick_interval());
          break;
        }
        case cs2proto::svc_CreateStringTable: strings_.create(m, sink()); break;
        case cs2proto::svc_UpdateStringTable: strings_.update(m, sink()); break;
        case cs2proto::svc_ClearAllStringTables: strings_.clear(); break;
        case cs2proto::svc_PacketEntities: entities_.apply(readPacketEntities(m), record); break;
        default: break;
      }
    });
  }

  StringTableSink sink() {
    return [this](const StringTableSpec& t, int, std::string_view key, const std::string* value) {
      if (t.name != "instancebaseline") return;
      // Entries without a value, or whose key gives a negative class id, set no baseline.
      if (int classId = baselineClassId(key); value && classId >= 0)
        entities_.setBaseline(classId, *value);
    };
  }

  // interest_ and stats_ must stay declared before entities_, which is constructed from them.
  const Interest interest_;
  PassStats stats_;
  SendTables tables_;
  EntityTable entities_;
  StringTables strings_;
  std::string buf_;
  const std::atomic<bool>& stop_;
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The workers
//-----------------------------------------------------------------------------

SectionPool::SectionPool(std::filesystem::path file, const Interest& interest, unsigned threads)
    : file_(std::move(file)), interest_(interest), window_(std::max(1u, threads)) {
  // Started in the body, once the members the threads use are constructed.
  indexer_ = std::thread([this] { index(); });
  for (size_t i = 0; i < window_; ++i) threads_.emplace_back([this] { work(); });
}

SectionPool::~SectionPool() {
  {
    std::lock_guard l(m_);
    // Set under the lock so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    stop_ = true;
  }
  cv_.notify_all();
  indexer_.join();
  for (std::thread& t : threads_) t.join();
}

// Reads only the three numbers heading each frame and skips the payload. Full packets after the
// first packet become section starts; the offset given to finishIndex() is where the file stops
// being splittable, with 0 ruling out every section.
void SectionPool::index() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec || size < demo_header_bytes) return finishIndex(0);
  SkippingReader r(file_);
  if (!r.ok()) return finishIndex(0);
  r.skip(demo_header_bytes);
  // Least distance between section starts, which holds their number to about max_sections. With a
  // spacing of 1000 and a start at 5000, full packets at 5400 and 5900 are passed over and one at
  // 6000 opens the next.
  const auto spacing = static_cast<int64_t>(size / max_sections);
  int64_t signonEnd = -1, last = -1;
  for (size_t frames = 0;; ++frames) {
    const int64_t at = r.position();
    if (frames % 1024 == 0) {
      if (stop_) return finishIndex(0);
      std::lock_guard l(m_);
      // Frames before this offset are settled but the one at it is not, which is why take() waits
      // for indexed_ to be greater than its offset.
      indexed_ = at;
    }
    uint32_t command, tick, bytes;
    if (!r.varint(command) || !r.varint(tick) || !r.varint(bytes)) return finishIndex(at);
    // Without the compression bit the command can be compared with the plain constants.
    command &= ~frame_compressed;
    if (at + static_cast<int64_t>(bytes) > static_cast<int64_t>(size)) return finishIndex(at);
    const bool packet = command == cs2proto::DEM_Packet || command == cs2proto::DEM_FullPacket;
    if (packet && signonEnd < 0) {
      signonEnd = at;
      std::lock_guard l(m_);
      signonEnd_ = at;
    }
    if (signonEnd >= 0 && at > signonEnd) {
      // Sections are decoded with the tables and classes from before signonEnd, so new ones make
      // everything from here on unfit for splitting.
      if (command == cs2proto::DEM_SendTables || command == cs2proto::DEM_ClassInfo)
        return finishIndex(at);
      if (command == cs2proto::DEM_FullPacket && (last < 0 || at - last >= spacing)) {
        publish(at);
        last = at;
      }
    }
    if (command == cs2proto::DEM_Stop) break;
    r.skip(bytes);
  }
  finishIndex(INT64_MAX);
}

void SectionPool::publish(int64_t start) {
  {
    std::lock_guard l(m_);
    // The previous section ends where this one starts; the last one keeps its open end.
    if (!sections_.empty()) sections_.back()->end = start;
    auto s = std::make_unique<Section>();
    s->start = start;
    // Starts arrive in rising order, which the binary search in take() needs. The three lists
    // share one index.
    starts_.push_back(start);
    sections_.push_back(std::move(s));
    done_.push_back(false);
    // One past the start, so that take(start) can be answered at once.
    indexed_ = start + 1;
  }
  cv_.notify_all();
}

void SectionPool::finishIndex(int64_t invalidFrom) {
  {
    std::lock_guard l(m_);
    invalidFrom_ = invalidFrom;
    // Releases take() for every offset and lets workers leave once no section remains.
    indexed_ = INT64_MAX;
  }
  cv_.notify_all();
}

void SectionPool::work() {
  for (;;) {
    size_t k;
    Section* section;
    int64_t signonEnd;
    std::string storage;
    {
      std::unique_lock l(m_);
      // Workers stay within window_ sections of the pass, which bounds the decoded data held. With
      // taken_ at 4 and window_ at 3, sections 4 to 6 may be decoded and 7 waits.
      const auto ready = [&] { return next_ < sections_.size() && next_ < taken_ + window_; };
      const auto none = [&] { return indexed_ == INT64_MAX && next_ >= sections_.size(); };
      cv_.wait(l, [&] { return stop_ || ready() || none(); });
      if (stop_ || none()) return;
      k = next_++;
      section = sections_[k].get();  // the list may grow once unlocked
      signonEnd = signonEnd_;
      if (!spare_.empty()) {
        storage = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    Section& s = *section;
    // About a third of the section's bytes in the full-size match; a
    // section whose end is not known yet starts smaller.
    const int64_t end = s.end.load();
    const int64_t span = end == INT64_MAX ? 0 : end - s.start;
    s.decoded.reuse(std::move(storage), std::min<size_t>(max_section_bytes, static_cast<size_t>(span / 2)));
    try {
      SectionReader reader(interest_, stop_);
      reader.run(file_, signonEnd, s);
    } catch (...) {
      // The pass reads what the worker could not, and meets the same error.
    }
    {
      std::lock_guard l(m_);
      // Set after a failure too, or take() would wait for this section forever.
      done_[k] = true;
    }
    cv_.notify_all();
  }
}

// Returns true if a section starts at offset; usable stays null if that section must not be used.
// The pointer is good until a take() for a later section.
bool SectionPool::take(int64_t offset, const Section** usable) {
  *usable = nullptr;
  std::unique_lock l(m_);
  // Whether a section starts here is known once the index passed it.
  cv_.wait(l, [&] { return indexed_ > offset; });
  auto it = std::lower_bound(starts_.begin(), starts_.end(), offset);
  if (it == starts_.end() || *it != offset) return false;
  const auto k = static_cast<size_t>(it - starts_.begin());
  // Sections before this one are done with (the pass reads in order).
  for (size_t j = taken_; j < k; ++j)
    if (done_[j]) {
      // Only finished sections are recycled, since a worker still writes to the others. An empty
      // Section takes the slot so that the indexes hold.
      if (spare_.size() < window_) spare_.push_back(sections_[j]->decoded.release());
      sections_[j] = std::make_unique<Section>();
    }
  // Must come before the wait below: section k may lie beyond the old window, and no worker would
  // start it until taken_ moves.
  taken_ = std::max(taken_, k);
  cv_.notify_all();
  // Used only when the index reached its end without meeting a frame
  // that keeps the file from being split.
  cv_.wait(l, [&] { return done_[k] && indexed_ >= sections_[k]->end.load(); });
  // If the index gave up at 9000, a section ending at 8000 is usable, but the last one, with its
  // end still INT64_MAX, is not. After a full index invalidFrom_ is INT64_MAX and that one passes
  // too.
  if (sections_[k]->end.load() <= invalidFrom_) *usable = sections_[k].get();
  return true;
}

}  // namespace cs2demo::detail
