// Demo excerpts of hand-built containers and of a real demo.

#include "app/internal/demcut/demcut.h"

#include <cs2demo/demo.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <snappy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "app/base/files.h"
#include "demo.pb.h"

namespace fs = std::filesystem;
namespace dc = orvane::demcut;

namespace {

// Builds small demo containers in memory, cuts them with dc::Cut and checks the returned tick, the
// error text and the bytes written. demo() assembles a source from frames, cut() passes it through
// files in a fresh directory, and framesOf() splits the excerpt again, so that frame positions can
// be compared with the offsets stored in the header. Failures are mostly compared as text, an
// empty string meaning success. The last test cuts a real demo and reads the excerpt back with
// cs2demo::Parser.
fs::path tempDir() {
  static int n = 0;
  fs::path d = fs::temp_directory_path() /
               ("demcut-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
  // A process that had the same pid earlier may have left this directory behind; its files must
  // not leak into the test.
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeAll(const fs::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the caller goes on. Earlier contents are replaced.
  std::ofstream(p, std::ios::binary) << bytes;
}

// The caller must leave four bytes after the position. The cast through uint8_t stops bytes above
// 7F from being sign-extended: 40 01 00 00 reads as 320.
uint32_t le32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(d[at + size_t(i)])) << (8 * i);
  return v;
}

// A frame as the test builds or reads it, with the byte offset it starts at.
struct built {
  uint32_t cmd;
  int32_t tick;
  std::string data;
  // Counted from the start of the file, header included, so it compares directly with the offsets
  // in the header.
  size_t at = 0;
};

// Parses a whole container: its 16 header bytes and every frame.
std::vector<built> framesOf(const std::string& d) {
  std::vector<built> out;
  size_t at = 16;
  // Seven bits a byte, lowest group first, with the high bit set while more follow: ff ff ff ff 0f
  // is 0xFFFFFFFF. at() throws at the end of the data, so a truncated frame fails the test instead
  // of reading past the string.
  auto varint = [&]() {
    uint64_t v = 0;
    for (int s = 0;; s += 7) {
      const uint8_t b = uint8_t(d.at(at++));
      v |= uint64_t(b & 0x7F) << s;
      if (!(b & 0x80)) return v;
    }
  };
  while (at < d.size()) {
    built f{};
    f.at = at;
    f.cmd = uint32_t(varint());
    // Going through uint32_t turns 0xFFFFFFFF into -1, the tick of the frames before the match.
    f.tick = int32_t(uint32_t(varint()));
    const size_t n = size_t(varint());
    // substr stops at the end of the data. A last frame that promises more than is left comes out
    // short, and the position then passes the end and stops the loop.
    f.data = d.substr(at, n);
    at += n;
    out.push_back(f);
  }
  return out;
}

// A small synthetic demo: header, signon, string tables, sync tick, then a
// packet every 64 ticks and full packets where asked, stop, spawn groups
// and file info.
struct container {
  // Eight stamp bytes, then two little-endian 32-bit offsets: file info at byte 8, spawn groups at
  // byte 12. The explicit lengths keep the zero bytes in the strings.
  std::string head = std::string("PBDEMS2\0", 8) + std::string(8, '\0');
  std::string bytes;
  // Both are file offsets, so the place in bytes is 16 less. file() writes spawnAt to the header;
  // stopAt lets tests replace the end of the demo.
  size_t spawnAt = 0, stopAt = 0;

  // Encoding uses the library's own appendTo, while framesOf() decodes independently of it.
  void add(uint32_t cmd, int32_t tick, const std::string& data) {
    dc::frame f;
    f.cmd = cmd;
    f.tick = tick;
    f.data = data;
    f.appendTo(bytes);
  }
  // The position of the next frame to be added, so it has to be taken before the add() it
  // describes.
  size_t offset() const { return 16 + bytes.size(); }
  std::string file() const {
    std::string h = head;
    // Patches a copy of the header, so spawnAt may change between calls. The file info offset at
    // byte 8 stays zero in these sources.
    for (int i = 0; i < 4; ++i) h[size_t(12 + i)] = char(uint8_t(spawnAt >> (8 * i)));
    return h + bytes;
  }
};

std::string headerBytes(bool stamped, int32_t serverStart) {
  cs2proto::CDemoFileHeader h;
  if (stamped) h.set_demo_file_stamp("PBDEMS2");
  h.set_map_name("de_test");
  h.set_server_start_tick(serverStart);
  // The partial form does not check for required fields, which lets a header without a stamp be
  // serialized.
  std::string out = h.SerializePartialAsString();
  // Encoded fields may simply be appended to a protobuf message. The key a8 06 is 808, that is 101
  // * 8 + 0, and 2a is 42.
  out += std::string("\xa8\x06\x2a", 3);  // field 101, varint 42: not in our schema
  return out;
}

// One table with one item for each map entry. The map sorts by name, so the bytes are the same on
// every run.
std::string tablesBytes(std::map<std::string, std::string> tables) {
  cs2proto::CDemoStringTables t;
  for (auto& [name, item] : tables) {
    auto* tt = t.add_tables();
    tt->set_table_name(name);
    tt->add_items()->set_str(item);
  }
  return t.SerializeAsString();
}

std::string fullPacketBytes(const std::string& packet, std::map<std::string, std::string> tables) {
  cs2proto::CDemoFullPacket fp;
  // With no tables the field stays unset instead of holding an empty message.
  if (!tables.empty()) fp.mutable_string_table()->ParseFromString(tablesBytes(tables));
  fp.mutable_packet()->set_data(packet);
  return fp.SerializeAsString();
}

struct shape {
  int lastTick;
  std::vector<int> fulls;  // ticks of full packets
  bool stamped = true;
  bool compressTables = false;
};

// The first five frames are fixed: header, signon, string tables, sync tick, late signon. Tests
// address them by index, and the first four form the opening of an excerpt.
container demo(int lastTick, std::vector<int> fulls = {}, bool stamped = true,
               bool compressTables = false, int32_t serverStart = 1000) {
  const shape sh{lastTick, std::move(fulls), stamped, compressTables};
  container c;
  c.add(dc::kindFileHeader, -1, headerBytes(sh.stamped, serverStart));
  c.add(8, -1, "signon");
  if (sh.compressTables) {
    std::string packed;
    const std::string plain = tablesBytes({{"userinfo", "early"}, {"other", "x"}});
    snappy::Compress(plain.data(), plain.size(), &packed);
    // The bit added to the command marks the data as a snappy block.
    c.add(dc::kindStringTables | dc::compressedBit, -1, packed);
  } else {
    c.add(dc::kindStringTables, -1, tablesBytes({{"userinfo", "early"}, {"other", "x"}}));
  }
  c.add(dc::kindSyncTick, -1, "");
  c.add(8, -1, "late signon");  // after the opening, still tick -1
  for (int t = 1; t <= sh.lastTick; ++t) {
    // Packets fall on 1, 64, 128 and so on. A demo of 700 ticks has its last one at 640, and the
    // range 400 to 500 holds only the one at 448.
    if (t == 1 || t % 64 == 0) {
      cs2proto::CDemoPacket p;
      p.set_data("tick " + std::to_string(t));
      c.add(dc::kindPacket, t, p.SerializeAsString());
    }
    // Runs after the ordinary packet of the same tick. A packet at 320 therefore precedes the full
    // packet at 320 and is not part of a body that restarts there.
    for (int full : sh.fulls)
      if (full == t)
        c.add(dc::kindFullPacket, t,
              fullPacketBytes("snapshot " + std::to_string(t), {{"userinfo", "at " + std::to_string(t)},
                                                               {"new", "n"}}));
  }
  c.stopAt = c.offset();
  c.add(dc::kindStop, sh.lastTick, "");
  c.spawnAt = c.offset();
  c.add(dc::kindSpawnGroups, sh.lastTick, "");
  c.add(dc::kindFileInfo, sh.lastTick, "");
  return c;
}

struct cutResult {
  // Starts as a failure, so a cut that never ran cannot pass for one that returned a tick.
  orvane::result<int> tick = orvane::failure("not run");
  std::string bytes;
};

cutResult cut(const std::string& source, int a, int b, double rate = 64) {
  const fs::path dir = tempDir();
  writeAll(dir / "in.dem", source);
  cutResult r;
  r.tick = dc::Cut((dir / "in.dem").string(), (dir / "out.dem").string(), a, b, rate);
  // Read whatever the cut returned, so a file left behind by a failed cut shows up as non-empty
  // bytes.
  if (fs::exists(dir / "out.dem")) r.bytes = readAll(dir / "out.dem");
  fs::remove_all(dir);
  return r;
}

// Success maps to an empty string, so one comparison in a case table covers both outcomes.
std::string failureText(const orvane::result<int>& r) { return r ? "" : r.error().what(); }

}  // namespace

TEST(Cut, RestartsFromTheLastSnapshotBeforeTheStart) {
  const container c = demo(12000, {3840, 7680});
  struct snapCase {
    int a, b;
    int want;
  };
  const snapCase cases[] = {
      {7680, 8000, 3840},  // a snapshot at the start itself is not taken
      {7681, 8000, 7680},
      {100, 200, 0},  // before the first snapshot: the match from its start
      {1, 1, 0},
  };
  for (const snapCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.a) + "-" + std::to_string(k.b));
    cutResult r = cut(c.file(), k.a, k.b);
    ASSERT_TRUE(r.tick) << failureText(r.tick);
    EXPECT_EQ(*r.tick, k.want);
    std::vector<built> fs = framesOf(r.bytes);
    // The body's packets: every source packet from the snapshot to b, its
    // tick made relative.
    std::vector<int> ticks;
    for (const built& f : fs)
      if (f.cmd == dc::kindPacket) ticks.push_back(f.tick);
    // front() and back() below need at least one packet.
    ASSERT_FALSE(ticks.empty());
    // The snapshot's own packet first; without a snapshot the first packet.
    EXPECT_EQ(ticks.front(), k.want > 0 ? 0 : 1);
    // Adding the restart tick turns relative ticks back into source ticks. In the first case 4160
    // + 3840 = 8000, which is the end itself, so the end is inclusive.
    EXPECT_LE(ticks.back() + k.want, k.b);
    // Packets are 64 ticks apart, so the next one must lie past the end. For 100 to 200 the last
    // is 192, and 256 is beyond.
    EXPECT_GT(ticks.back() + k.want + 64, k.b);
  }
}

TEST(Cut, AssemblesOpeningBodyAndTailWithExactOffsets) {
  // Two snapshots lie before the start at 400 and one after it. The tables are compressed in the
  // source, so the plain ones expected below show that they were unpacked.
  const container c = demo(1000, {64, 320, 700}, true, true);
  cutResult r = cut(c.file(), 400, 520);
  ASSERT_TRUE(r.tick) << failureText(r.tick);
  EXPECT_EQ(*r.tick, 320);
  const std::vector<built> fs = framesOf(r.bytes);

  // Opening: header and tables re-encoded plainly, the rest as read.
  ASSERT_GE(fs.size(), 6u);
  EXPECT_EQ(fs[0].cmd, dc::kindFileHeader);
  EXPECT_EQ(fs[0].tick, -1);
  cs2proto::CDemoFileHeader h;
  ASSERT_TRUE(h.ParseFromString(fs[0].data));
  // The excerpt counts ticks from the snapshot, so the server start moves forward by the same 320.
  EXPECT_EQ(h.server_start_tick(), 1000 + 320);
  EXPECT_EQ(h.map_name(), "de_test");
  EXPECT_NE(fs[0].data.find(std::string("\xa8\x06\x2a", 3)), std::string::npos)
      << "unknown header fields are kept";
  EXPECT_EQ(fs[1].data, "signon");
  EXPECT_EQ(fs[2].cmd, dc::kindStringTables);
  cs2proto::CDemoStringTables t;
  ASSERT_TRUE(t.ParseFromString(fs[2].data));
  // Collected by name, so the order of the tables in the excerpt is not tested.
  std::map<std::string, std::string> tables;
  for (const auto& tt : t.tables()) tables[tt.table_name()] = tt.items(0).str();
  // The snapshot at 320 and the one at 64 replaced "userinfo" and added
  // "new"; the full packet at 700 is after the start and left alone.
  EXPECT_EQ(tables, (std::map<std::string, std::string>{
                        {"userinfo", "at 320"}, {"other", "x"}, {"new", "n"}}));
  EXPECT_EQ(fs[3].cmd, dc::kindSyncTick);

  // Body: the synthetic snapshot packet, the full packet itself, then the
  // frames after it.
  cs2proto::CDemoPacket p;
  ASSERT_TRUE(p.ParseFromString(fs[4].data));
  EXPECT_EQ(fs[4].cmd, dc::kindPacket);
  EXPECT_EQ(fs[4].tick, 0);
  // The packet carried inside the full packet is also written as a frame of its own, ahead of it,
  // both at relative tick 0.
  EXPECT_EQ(p.data(), "snapshot 320");
  EXPECT_EQ(fs[5].cmd, dc::kindFullPacket);
  EXPECT_EQ(fs[5].tick, 0);

  // Tail: stop at t, spawn groups and file info where the header says.
  const int t_ = 512 - 320;
  // Counted from the back, because the length of the body depends on the range.
  const built& stop = fs[fs.size() - 3];
  const built& spawn = fs[fs.size() - 2];
  const built& info = fs.back();
  EXPECT_EQ(stop.cmd, dc::kindStop);
  EXPECT_EQ(stop.tick, t_);
  EXPECT_EQ(spawn.cmd, dc::kindSpawnGroups);
  EXPECT_EQ(spawn.tick, t_);
  EXPECT_EQ(le32(r.bytes, 12), spawn.at);
  EXPECT_EQ(info.cmd, dc::kindFileInfo);
  EXPECT_EQ(le32(r.bytes, 8), info.at);
  cs2proto::CDemoFileInfo fi;
  ASSERT_TRUE(fi.ParseFromString(info.data));
  EXPECT_EQ(fi.playback_ticks(), t_);
  // 192 ticks at 64 a second are 3 seconds.
  EXPECT_FLOAT_EQ(fi.playback_time(), float(t_ / 64.0));
  // Every body frame since the snapshot: its packet, the full packet, the
  // packets at 384, 448 and 512.
  EXPECT_EQ(fi.playback_frames(), 5);
  // Twelve frames in all, less four of the opening and three of the tail.
  EXPECT_EQ(size_t(fi.playback_frames()), fs.size() - 4 - 3);
}

TEST(Cut, TicksOfMinusOneStayMinusOne) {
  const container c = demo(700, {320});
  cutResult r = cut(c.file(), 400, 500);
  ASSERT_TRUE(r.tick) << failureText(r.tick);
  std::vector<built> fs = framesOf(r.bytes);
  EXPECT_EQ(fs[1].tick, -1);
  // The varint of 0xFFFFFFFF right after the signon frame's command.
  EXPECT_EQ(r.bytes.substr(fs[1].at, 6), std::string("\x08\xff\xff\xff\xff\x0f", 6));
  // Before the snapshot the late signon frame was in the body; the source
  // without snapshots keeps it, at -1.
  cutResult whole = cut(demo(700).file(), 100, 200);
  ASSERT_TRUE(whole.tick);
  std::vector<built> ws = framesOf(whole.bytes);
  // The first four frames are the opening, so index 4 is the first body frame.
  ASSERT_GT(ws.size(), 4u);
  EXPECT_EQ(ws[4].data, "late signon");
  EXPECT_EQ(ws[4].tick, -1);
}

TEST(Cut, SpawnGroupsOffset) {
  // Each case receives its own copy, so one case's edits do not reach the next.
  const container base = demo(700);
  struct spawnCase {
    const char* name;
    std::function<std::string(container)> make;
    std::string want;  // empty: succeeds
  };
  // Makes a case that changes only the offset named in the header and leaves the frames alone.
  auto with = [](size_t at) {
    return [at](container c) {
      c.spawnAt = at;
      return c.file();
    };
  };
  const spawnCase cases[] = {
      {"none", with(0), ""},
      {"all bits", with(0xFFFFFFFF), ""},
      {"inside the header", with(5), "в демо повреждён блок SpawnGroups"},
      {"outside the file", with(1u << 30), "в демо повреждён блок SpawnGroups"},
      {"at the stop frame", with(base.stopAt), "в демо повреждён блок SpawnGroups"},
      {"compressed kind 79",
       [](container c) {
         // Drops the spawn groups frame and all that follows. The replacement starts at the same
         // offset, so spawnAt still points to it.
         c.bytes.resize(c.spawnAt - 16);
         c.add(dc::kindSpawnGroups | dc::compressedBit, 700, "zz");
         c.add(dc::kindFileInfo, 700, "");
         return c.file();
       },
       ""},
      {"cut short inside it",
       [](container c) {
         // Keeps a single byte of the frame, its command, so reading fails at the tick.
         c.bytes.resize(c.spawnAt - 16 + 1);
         return c.file();
       },
       "в демо повреждён блок SpawnGroups"},
  };
  for (const spawnCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string src = k.make(base);
    cutResult r = cut(src, 100, 200);
    EXPECT_EQ(failureText(r.tick), k.want);
    if (!k.want.empty()) {
      EXPECT_TRUE(r.bytes.empty()) << "nothing is written after a failure";
      continue;
    }
    std::vector<built> fs = framesOf(r.bytes);
    const uint32_t named = le32(src, 12);
    // Both values mean that the source names no spawn groups. The tail then has only two frames,
    // and stop is the last but one.
    if (named == 0 || named == 0xFFFFFFFF) {
      EXPECT_EQ(le32(r.bytes, 12), named) << "the source's offset is kept";
      EXPECT_EQ(fs[fs.size() - 2].cmd, dc::kindStop);
    } else {
      EXPECT_EQ(le32(r.bytes, 12), fs[fs.size() - 2].at);
      EXPECT_EQ(fs[fs.size() - 2].cmd, dc::kindSpawnGroups | dc::compressedBit);
      // "zz" is not a valid snappy block, so getting it back unchanged shows that the frame is
      // copied without being unpacked.
      EXPECT_EQ(fs[fs.size() - 2].data, "zz");
    }
  }
}

TEST(Cut, RefusesWhatItCannotCut) {
  const std::string good = demo(700, {320}).file();
  std::string badBlock = demo(700).file();
  {
    // A compressed full packet before the start whose block is damaged.
    container c = demo(700);
    // Removes stop and the tail so that the new frames follow in tick order.
    c.bytes.resize(c.stopAt - 16);
    // This full packet lies before the start at 680, so its block has to be unpacked. The snappy
    // length prefix ff ff ff ff 0f claims 4294967295 bytes.
    c.add(dc::kindFullPacket | dc::compressedBit, 650, "\xff\xff\xff\xff\x0f garbage");
    c.add(dc::kindPacket, 699, "");
    c.add(dc::kindStop, 700, "");
    badBlock = c.file();
  }
  // Byte 16 is the one-byte command of the first frame; 80 01 is the varint of 128.
  std::string badCommand = good.substr(0, 16) + "\x80\x01" + good.substr(17);
  container overlong;
  // The fifth tick byte adds 16 << 28, one more than 32 bits can hold. The final 00 is a data
  // length of zero.
  overlong.bytes = std::string("\x01\x80\x80\x80\x80\x10\x00", 7);  // tick 2^32
  struct refuseCase {
    const char* name;
    std::string source;
    int a, b;
    double rate;
    std::string want;
  };
  // The empty body case keeps the four opening frames and adds a frame of command 0, tick 5 and no
  // data. In the overflow case 2147483600 + 320 passes 2147483647, the largest signed 32-bit tick.
  const refuseCase cases[] = {
      {"negative start", good, -1, 10, 64, "некорректный диапазон тиков демо"},
      {"end before start", good, 10, 9, 64, "некорректный диапазон тиков демо"},
      {"rate 0", good, 0, 9, 0, "некорректный диапазон тиков демо"},
      {"rate NaN", good, 0, 9, std::nan(""), "некорректный диапазон тиков демо"},
      {"rate infinite", good, 0, 9, INFINITY, "некорректный диапазон тиков демо"},
      {"another stamp", "HL2DEMO" + good.substr(7), 0, 9, 64, "ожидается демо CS2"},
      {"short file", good.substr(0, 12), 0, 9, 64, "ожидается демо CS2"},
      {"after the last tick", good, 701, 900, 64, "в демо нет запрошенного фрагмента"},
      {"empty body", good.substr(0, size_t(framesOf(good)[4].at)) + std::string("\x00\x05\x00", 3),
       0, 9, 64, "в демо нет запрошенного фрагмента"},
      {"no stamped header", demo(700, {}, false).file(), 0, 9, 64,
       "в демо нет запрошенного фрагмента"},
      {"command of 128", badCommand, 0, 9, 64, "повреждён заголовок кадра демо"},
      {"tick beyond 32 bits", overlong.file(), 0, 9, 64, "повреждён заголовок кадра демо"},
      {"damaged snapshot block", badBlock, 680, 699, 64, "повреждён сжатый кадр демо"},
      // The server start tick raised by the snapshot's no longer fits.
      {"server start overflows", demo(700, {320}, true, false, 2147483600).file(), 400, 500, 64,
       "в демо повреждён заголовок файла"},
  };
  for (const refuseCase& k : cases) {
    SCOPED_TRACE(k.name);
    cutResult r = cut(k.source, k.a, k.b, k.rate);
    EXPECT_EQ(failureText(r.tick), k.want);
    EXPECT_TRUE(r.bytes.empty());
  }
  // The file ends before the stop frame: the read failure as it is.
  cutResult cutShort = cut(good.substr(0, good.size() / 2), 600, 700);
  EXPECT_NE(failureText(cutShort.tick).find("unexpected end of file"), std::string::npos)
      << failureText(cutShort.tick);
}

TEST(Frame, DataLimitIs64MiB) {
  const fs::path dir = tempDir();
  // The limit itself is allowed and one byte more is not. It is enforced on reading: appendTo
  // encodes the longer frame too, which makes the second case possible.
  for (uint64_t n : {dc::maxFrameData, dc::maxFrameData + 1}) {
    SCOPED_TRACE(n);
    dc::frame big;
    big.cmd = dc::kindPacket;
    big.tick = 5;
    big.data.assign(size_t(n), 'x');
    std::string bytes;
    big.appendTo(bytes);
    writeAll(dir / "f", bytes);
    auto file = orvane::openForReading((dir / "f").string());
    ASSERT_TRUE(file);
    dc::reader in(*file, 128 * 1024);
    dc::frame f;
    // Holds an error when reading fails, so false means success here, the reverse of
    // orvane::result.
    auto st = f.read(in);
    if (n == dc::maxFrameData) {
      ASSERT_FALSE(st) << st->what();
      EXPECT_EQ(f.data.size(), n);
      EXPECT_EQ(f.tick, 5);
    } else {
      ASSERT_TRUE(st);
      EXPECT_EQ(st->what(), "повреждён заголовок кадра демо");
    }
  }
  fs::remove_all(dir);
}

TEST(Cut, OutputIsNewAndComplete) {
  const fs::path dir = tempDir();
  const std::string src = demo(700, {320}).file();
  writeAll(dir / "in.dem", src);
  const std::string in = (dir / "in.dem").string(), out = (dir / "out.dem").string();

  // An existing file is never replaced.
  writeAll(out, "mine");
  auto r = dc::Cut(in, out, 400, 500, 64);
  ASSERT_FALSE(r);
  EXPECT_EQ(readAll(out), "mine");
  // The cuts below need a free name, or they would be refused as this one was.
  fs::remove(out);

#ifndef _WIN32
  ::umask(022);
#endif
  r = dc::Cut(in, out, 400, 500, 64);
  ASSERT_TRUE(r) << r.error().what();
#ifndef _WIN32
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The umask was fixed just before, so this is 0666 & ~022, the mode of an ordinarily created
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  fs::remove(out);

  // A write that fails half-way (a file size limit) leaves nothing behind.
  struct rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, so the old value can be restored without privileges. With SIGXFSZ
  // ignored, a write past 64 bytes returns an error instead of ending the process.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  r = dc::Cut(in, out, 400, 500, 64);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);
  // The limit and the signal are put back before this check: a failing ASSERT leaves the test at
  // once, and later tests would still run under the limit.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().what().find("write"), std::string::npos) << r.error().what();
  EXPECT_FALSE(fs::exists(out));
#endif
  fs::remove_all(dir);
}

// The real demo: a full snapshot at tick 1, kills at 363 and 464.
TEST(Cut, RealDemoReadsBackWithItsKills) {
  const fs::path dir = tempDir();
  const std::string out = (dir / "cut.dem").string();
  auto r = dc::Cut(std::string(ORVANE_DEMOS_DIR) + "/14090.dem", out, 300, 500, 64);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(*r, 1);

  std::vector<int> kills;
  std::string map;
  {
    // The inner scope closes the stream before the directory is removed.
    std::ifstream in(out, std::ios::binary);
    cs2demo::Parser p(in);
    p.onServerInfo([&](const cs2demo::ServerInfo& si) { map = si.mapName; });
    // The tick comes from the parser's state while the callback runs, so it is the excerpt's own
    // tick. Callbacks have to be set before parseToEnd().
    p.onKill([&](const cs2demo::Kill&) { kills.push_back(p.state().tick().value); });
    auto st = p.parseToEnd();
    ASSERT_FALSE(st) << st->describe();
  }
  EXPECT_EQ(map, "cs_italy");
  // The restart at tick 1 moves both kills: 363 - 1 and 464 - 1.
  EXPECT_EQ(kills, (std::vector<int>{362, 463}));
  fs::remove_all(dir);
}
