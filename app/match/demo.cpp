// Demo intake (decompression into a temporary file) and the match model built
// from the reader's events.
//
// [SECTION] Helpers
// [SECTION] Decompressors
// [SECTION] unpackLimited
// [SECTION] matchBuilder
// [SECTION] parseDemo
// [SECTION] Match model

#include "app/match/demo.h"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

#include "app/base/files.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

namespace {

constexpr const char* textTooBig = "нужен файл демо размером до 2 ГиБ";
constexpr const char* textUnknown = "ожидается демо CS2 (.dem, .bz2, .gz или .zst)";
constexpr const char* textInflatedTooBig = "распакованная демка больше 2 ГиБ";

// A buffered reader of the compressed input: the first bytes already read,
// then the rest of the file.
class input {
 public:
  // Holds a reference, so the file must outlive this reader; only its current read position is
  // used, so nothing may have been read from it before.
  explicit input(ioFile& f) : f_(f) {}

  // Makes at least n bytes available unless the file ends first (n at most
  // the buffer's size). Returns false at end of file or on a read failure,
  // which is kept in err().
  bool ensure(size_t n) {
    // Each pass first slides the unread bytes to the front, so the tail has room as long as n does
    // not exceed 4096. That is what lets a zero-byte read be taken as the end of the file. With 3
    // unread bytes at offset 4093 and n = 8, the 3 bytes move to offset 0 and the read may add up
    // to 4093.
    while (len_ - pos_ < n) {
      if (eof_) return false;
      if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
      }
      auto r = f_.read(buf_.data() + len_, buf_.size() - len_);
      if (!r) {
        err_ = r.error();
        // A failed read also counts as the end, so later calls do not retry it. Callers tell the
        // two apart by looking at err() after a false return.
        eof_ = true;
        return false;
      }
      if (*r == 0) eof_ = true;
      len_ += *r;
    }
    return true;
  }
  bool fill() { return ensure(1); }
  // The pointer holds only until the next ensure or fill, which may move or extend the bytes. The
  // decoders therefore finish with one window and consume it before asking for more.
  const unsigned char* data() const { return buf_.data() + pos_; }
  size_t size() const { return len_ - pos_; }
  void consume(size_t n) { pos_ += n; }
  const status& err() const { return err_; }

 private:
  ioFile& f_;
  std::array<unsigned char, 4096> buf_{};
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  status err_;
};

// Where decompressed bytes go: the temporary file, at most `limit` bytes.
class sink {
 public:
  sink(ioFile& f, uint64_t limit) : f_(f), limit_(limit) {}

  // Writes a chunk; a chunk that would pass the limit fails.
  status write(const unsigned char* p, size_t n) {
    // Decoders often take input without producing output, for example while reading a header, so
    // an empty chunk is a normal success.
    if (n == 0) return std::nullopt;
    // written_ never exceeds limit_, so the subtraction cannot wrap, whereas adding n to written_
    // could. With a limit of 100 and 90 written, a chunk of 10 passes and one of 11 fails without
    // a byte of it being written.
    if (n > limit_ - written_) return failure(textInflatedTooBig);
    written_ += n;
    return f_.writeAll(p, n);
  }

 private:
  ioFile& f_;
  uint64_t limit_;
  uint64_t written_ = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] Decompressors
//-----------------------------------------------------------------------------
//
// Each reads every member (gzip), stream (bzip2) or frame (Zstandard) up to
// the end of the file: tools such as pbzip2 and pigz write several, and a
// reader that stops after the first silently loses the rest of the match.

constexpr size_t outChunk = 1 << 16;

status gunzipAll(input& in, sink& out) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper and verify its checksum
  // and length. The zeroed z_stream selects zlib's default allocators.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return failure("gzip: out of memory");
  std::vector<unsigned char> buf(outChunk);
  bool inMember = true;  // a member has begun and not yet ended
  status result;
  for (;;) {
    if (!inMember) {
      if (!in.fill()) {
        // The file ended between members. Without a read error err() is empty, and that empty
        // status is the success result.
        result = in.err();
        break;
      }
      // Another member follows: it must start with the gzip magic.
      if (!in.ensure(2) || in.data()[0] != 0x1f || in.data()[1] != 0x8b) {
        result = in.err() ? in.err() : failure("gzip: invalid header");
        break;
      }
      inflateReset(&z);
      inMember = true;
    }
    if (!in.fill()) {
      result = in.err() ? in.err() : failure("unexpected EOF");
      break;
    }
    // Remembered so that the bytes inflate took can be worked out afterwards. If 4096 were offered
    // and avail_in is left at 1000, 3096 are consumed and the other 1000 stay in the reader, where
    // the next member may begin.
    size_t avail = in.size();
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = uInt(avail);
    int rc;
    // Repeats while the output buffer comes back full, because inflate may still hold output even
    // when all input is taken. A partly filled buffer means that this window has nothing more to
    // give.
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      result = out.write(buf.data(), buf.size() - z.avail_out);
    } while (!result && rc == Z_OK && z.avail_out == 0);
    in.consume(avail - z.avail_in);
    if (result) break;
    // zlib reports damage only as text, so the wording picks the message. The header test must
    // come first: "incorrect header check" contains both "header" and "check", while "incorrect
    // data check" should be reported as a bad checksum.
    if (rc == Z_DATA_ERROR) {
      std::string msg = z.msg ? z.msg : "corrupt input";
      if (msg.find("header") != std::string::npos ||
          msg.find("compression method") != std::string::npos)
        result = failure("gzip: invalid header");
      else if (msg.find("check") != std::string::npos)
        result = failure("gzip: invalid checksum");
      else
        result = failure("gzip: " + msg);
      break;
    }
    // Z_BUF_ERROR is tolerated because it only means that no progress was possible. It occurs when
    // the previous call filled the output buffer exactly and used up the input; the outer loop
    // then fetches more input or reports the early end.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      result = failure("gzip: decompression failed");
      break;
    }
    if (rc == Z_STREAM_END) inMember = false;
  }
  inflateEnd(&z);
  return result;
}

status bunzipAll(input& in, sink& out) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return failure("bzip2: out of memory");
  std::vector<unsigned char> buf(outChunk);
  bool inStream = true;
  status result;
  for (;;) {
    if (!inStream) {
      if (!in.fill()) {
        result = in.err();
        break;
      }
      // Bytes after a finished stream must start another one, so trailing padding or junk fails
      // the whole file. One or two leftover bytes fail in the same way, since ensure cannot supply
      // three.
      if (!in.ensure(3) || std::memcmp(in.data(), "BZh", 3) != 0) {
        result = in.err() ? in.err()
                          : failure("bzip2 data invalid: bad magic value in continuation file");
        break;
      }
      // bzip2 has no call to reset a decoder, so each further stream needs the old state released
      // and a new one set up. The early return below skips the final cleanup because the old state
      // is already gone by then.
      BZ2_bzDecompressEnd(&b);
      b = bz_stream{};
      if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return failure("bzip2: out of memory");
      inStream = true;
    }
    if (!in.fill()) {
      result = in.err() ? in.err() : failure("unexpected EOF");
      break;
    }
    size_t avail = in.size();
    b.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in.data()));
    b.avail_in = unsigned(avail);
    int rc;
    // Works as in gunzipAll: a full output buffer may hide more output, so the decoder is called
    // again until it leaves room. A call that then produces nothing writes zero bytes, which the
    // sink accepts.
    do {
      b.next_out = reinterpret_cast<char*>(buf.data());
      b.avail_out = unsigned(buf.size());
      rc = BZ2_bzDecompress(&b);
      if (rc != BZ_OK && rc != BZ_STREAM_END) break;
      result = out.write(buf.data(), buf.size() - b.avail_out);
    } while (!result && rc == BZ_OK && b.avail_out == 0);
    in.consume(avail - b.avail_in);
    if (result) break;
    if (rc == BZ_DATA_ERROR_MAGIC) {
      result = failure("bzip2 data invalid: bad magic value");
      break;
    }
    if (rc == BZ_DATA_ERROR) {
      result = failure("bzip2 data invalid: corrupt stream");
      break;
    }
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      result = failure("bzip2: decompression failed");
      break;
    }
    if (rc == BZ_STREAM_END) inStream = false;
  }
  BZ2_bzDecompressEnd(&b);
  return result;
}

status unzstdAll(input& in, sink& out) {
  // The deleter frees the decoder on every return below, which is why this function can return
  // from inside its loops while the other two break out to a shared cleanup.
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!d) return failure("zstd: out of memory");
  // Windows up to 128 MiB: the decoder never needs more memory than that.
  ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, 27);
  std::vector<unsigned char> buf(outChunk);
  // 0 exactly between frames. Only a call that took input or gave output
  // says so: after a frame that ended as the output buffer filled, the next
  // call finds nothing to do and answers with the size of the next frame's
  // header, which is no sign of a frame cut short.
  size_t pending = 1;
  for (;;) {
    if (!in.fill()) {
      if (in.err()) return in.err();
      if (pending != 0) return failure("unexpected EOF");
      return std::nullopt;
    }
    // The decoder reads straight from the reader's buffer, and zin.pos counts what it took.
    // Nothing refills the reader before the consume below, so the pointer stays good throughout
    // the inner loop.
    ZSTD_inBuffer zin{in.data(), in.size(), 0};
    // Drain everything this input yields, including output held back when
    // the output buffer filled up. Skippable frames (pzstd writes one before
    // each frame of data) are passed over by the decoder itself.
    do {
      ZSTD_outBuffer zout{buf.data(), buf.size(), 0};
      const size_t took = zin.pos;
      const size_t r = ZSTD_decompressStream(d.get(), &zout, &zin);
      if (ZSTD_isError(r)) {
        if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge)
          return failure("zstd: window size exceeded 128 MiB decoder memory limit");
        return failure(std::string("zstd: ") + ZSTD_getErrorName(r));
      }
      if (zin.pos != took || zout.pos != 0) pending = r;
      if (auto f = out.write(buf.data(), zout.pos)) return f;
      // Room left in the output means that the decoder has flushed all it can for now. Input may
      // still remain, for instance when a frame ended in mid-window; the outer loop offers it
      // again as the start of the next frame.
      if (zout.pos < zout.size) break;
    } while (true);
    in.consume(zin.pos);
  }
}

// The first four bytes of a Zstandard frame, or of a skippable frame
// (magic numbers 0x184D2A50 to 0x184D2A5F, little-endian).
bool zstdStart(const unsigned char* p) {
  // Needs at least four readable bytes; the caller passes its eight-byte head. The mask in the
  // second test ignores the low half of the first byte, so 0x50 to 0x5f all match, followed by 2a
  // 4d 18.
  if (p[0] == 0x28 && p[1] == 0xb5 && p[2] == 0x2f && p[3] == 0xfd) return true;
  return (p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] unpackLimited
//-----------------------------------------------------------------------------

result<plainDemo> unpackLimited(const std::string& path, uint64_t limit) {
  // A named pipe opens without waiting for a writer and is refused here.
  auto f = openForReading(path);
  if (!f) return f.error();
  auto st = f->stat();
  if (!st) return st.error();
  // Applies to the file as stored, compressed or not; the sink applies the same limit again to the
  // unpacked bytes, since a small archive can grow far beyond its own size.
  if (!st->regular || st->size > limit) return failure(textTooBig);

  input in(*f);
  std::array<unsigned char, 8> head{};
  // The result is ignored because got shows how many bytes arrived. The head is copied but not
  // consumed, so the chosen decoder still sees the file from its first byte.
  in.ensure(head.size());
  size_t got = std::min(in.size(), head.size());
  std::memcpy(head.data(), in.data(), got);
  if (in.err()) return failure::wrap("заголовок демо", *in.err());
  if (got < head.size())
    return failure::wrap("заголовок демо", failure(got == 0 ? "EOF" : "unexpected EOF"));

  static constexpr unsigned char stamp[8] = {'P', 'B', 'D', 'E', 'M', 'S', '2', 0};
  // An unpacked demo is used where it lies: the result carries the original path and no temporary
  // copy is made.
  if (std::memcmp(head.data(), stamp, 8) == 0) return plainDemo(path);

  std::function<status(input&, sink&)> decode;
  if (head[0] == 'B' && head[1] == 'Z' && head[2] == 'h')
    decode = bunzipAll;
  else if (head[0] == 0x1f && head[1] == 0x8b)
    decode = gunzipAll;
  else if (zstdStart(head.data()))
    decode = unzstdAll;
  else
    return failure(textUnknown);

  auto copy = createScratch(temporaryFolder(), "orvane-", ".dem");
  if (!copy) return copy.error();
  sink out(copy->file(), limit);
  // The copy is handed over only after the whole input has decoded; until then it stays owned
  // here, and the sink writes through a reference to its file.
  if (status err = decode(in, out)) return *err;
  return plainDemo(std::move(*copy));
}

//-----------------------------------------------------------------------------
// [SECTION] matchBuilder
//-----------------------------------------------------------------------------

namespace {

bool playing(int team) { return team == teamT || team == teamCT; }

// Gives a kill one label, the first that fits, so the order of the tests is the ranking. The
// weapon comes before everything else; a no-scope headshot through smoke is noScope, not smoke or
// wallbang. fastPick and instantTrade are not assigned here, as they cannot be told from a single
// kill event.
killLabel special(const cs2demo::Kill& k) {
  switch (k.weaponType) {
    case cs2demo::eq_knife: return killLabel::knife;
    case cs2demo::eq_zeus: return killLabel::zeus;
    case cs2demo::eq_decoy:
    case cs2demo::eq_flash:
    case cs2demo::eq_smoke: return killLabel::trickShot;
    default: break;
  }
  if (k.noScope) return killLabel::noScope;
  if (k.attackerBlind) return killLabel::blind;
  if (k.throughSmoke) return killLabel::smoke;
  if (k.penetratedObjects > 0 && k.headshot) return killLabel::wallbang;
  // A long shot must be a headshot, and its distance is measured on the map plane only: height
  // differences do not count. Converting to double first keeps the subtraction from being rounded
  // to float.
  if (k.headshot && k.killer && k.victim) {
    double dx = double(k.killer->position.x) - k.victim->position.x;
    double dy = double(k.killer->position.y) - k.victim->position.y;
    if (std::hypot(dx, dy) > longShotDistance) return killLabel::longShot;
  }
  return killLabel::none;
}

// A name from the demo, at most nameBytes long.
std::string boundedName(const std::string& name) {
  if (name.size() <= nameBytes) return name;
  // Steps back over UTF-8 continuation bytes so that no character is split. If the bound were 5, a
  // name of three two-byte letters has a continuation byte at index 5, so the cut moves to 4 and
  // two whole letters remain.
  std::size_t cut = nameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

void matchBuilder::povDetected() { m_.localPOV = true; }

void matchBuilder::serverInfo(const cs2demo::ServerInfo& info) { m_.map = info.mapName; }

// Returns `past` unchanged, so callers can test and record in one expression. Only the first
// excess is kept as the failure; once it is set the other handlers do nothing and parseDemo ends
// the pass.
bool matchBuilder::over(bool past, const char* what, std::size_t bound,
                        const cs2demo::GameState& gs) {
  if (!past) return false;
  if (!failed_)
    failed_ = failure("more than " + std::to_string(bound) + " " + what + " in one match (tick " +
                      std::to_string(gs.tick().value) + ")");
  return true;
}

// Numbers a round on first use, not when it starts. A round that sees neither the end of freeze
// time nor a recorded kill keeps number 0 and uses up no number. If play is seen before any round
// start, a round is created to hold it.
round& matchBuilder::current() {
  if (m_.rounds.empty()) m_.rounds.push_back(round{});
  round& r = m_.rounds.back();
  if (r.number == 0) r.number = ++counter_;
  return r;
}

bool matchBuilder::personOf(const cs2demo::Player& p, std::uint16_t& who) {
  // A cache per player object that avoids building strings for every sample. It is trusted only
  // while all the identity fields still match, because the same object may come to describe
  // someone else or a renamed player.
  occupant& o = slots_[&p];
  if (o.known && o.steamId == p.steamId && o.bot == p.bot && o.userId == p.userId &&
      o.name == p.name) {
    who = o.who;
    return true;
  }
  // ID and shortened name together make the key, so a player who changes name gets a second entry
  // in people with the same ID. Code that follows a player across samples must compare IDs, not
  // indices.
  std::pair<std::string, std::string> key{playerID(p), boundedName(p.name)};
  auto it = people_.find(key);
  if (it == people_.end()) {
    if (m_.people.size() >= maxPeople) return false;
    // The index is the list's size before the push, so the two statements must stay in this order.
    // It is stored in 16 bits, so maxPeople must not exceed 65,536.
    it = people_.emplace(key, std::uint16_t(m_.people.size())).first;
    m_.people.push_back(person{std::move(key.first), std::move(key.second)});
  }
  o = occupant{p.steamId, p.bot, p.userId, p.name, it->second, true};
  who = o.who;
  return true;
}

void matchBuilder::roundStart(const cs2demo::GameState& gs) {
  if (failed_ || gs.warmup()) return;
  if (over(m_.rounds.size() >= maxRounds, "rounds", maxRounds, gs)) return;
  const DemoTick t = gs.tick();
  // The previous round runs until the next one starts, not until its winner is known; `decided`
  // records that moment separately. The last round gets its end in finish.
  if (!m_.rounds.empty()) m_.rounds.back().end = t;
  round r;
  r.start = t;
  m_.rounds.push_back(std::move(r));
}

void matchBuilder::freezeTimeEnd(const cs2demo::GameState& gs) {
  if (failed_ || gs.warmup()) return;
  round& r = current();
  r.live = gs.tick();
  // The sides are rebuilt from scratch and replace the old map, so a repeated event for the same
  // round leaves no player who has since gone.
  std::map<std::string, int> teams;
  for (const cs2demo::Player* p : gs.participants()) teams[playerID(*p)] = p->team;
  r.teams = std::move(teams);
}

void matchBuilder::roundEnd(const cs2demo::GameState& gs, const cs2demo::RoundEnd& e) {
  // Unlike current(), this neither creates nor numbers a round: a result with no round to belong
  // to is dropped.
  if (failed_ || gs.warmup() || m_.rounds.empty()) return;
  round& r = m_.rounds.back();
  r.winner = e.winner;
  r.decided = gs.tick();
}

void matchBuilder::onKill(const cs2demo::GameState& gs, const cs2demo::Kill& k) {
  // Set before any early return, so every kill makes frameDone take a sample at its next chance,
  // whatever the sampling step. It stays set until a frame gets past the step test.
  killFlag_ = true;
  if (failed_ || gs.warmup()) return;
  const cs2demo::Player* victim = k.victim;
  const cs2demo::Player* killer = k.killer;
  if (!victim || !playing(victim->team)) return;
  if (over(deaths_ >= maxKills, "kills", maxKills, gs)) return;
  // Deaths count for the victim whatever the cause, including suicides, team kills and deaths with
  // no killer. Only kills across teams go on to become a kill record, so the bound on "kills" is
  // really applied to deaths.
  ++deaths_;
  std::string target = playerID(*victim);
  m_.deaths[target] += 1;
  if (!killer || !playing(killer->team) || killer->team == victim->team) return;

  kill x;
  x.tick = gs.tick();
  x.victim = boundedName(victim->name);
  x.headshot = k.headshot;
  x.killer = playerID(*killer);
  x.target = std::move(target);
  x.name = boundedName(killer->name);
  x.slot = killer->userId + 1;
  x.victimSlot = victim->userId + 1;
  x.team = killer->team;
  x.posthumous = !killer->alive;
  x.from = point{killer->position.x, killer->position.y};
  x.to = point{victim->position.x, victim->position.y};
  // Starts at 1 for the victim, who was still an opponent when the shot was fired. Any other
  // living teammate of the killer makes it 0; otherwise each living opponent adds one. A lone
  // killer with two opponents left after this kill gets 3.
  x.aloneAgainst = 1;
  for (const cs2demo::Player* p : gs.participants()) {
    if (p == killer || p == victim || !p->alive) continue;
    if (p->team == killer->team) {
      x.aloneAgainst = 0;
      break;
    }
    if (p->team == victim->team) x.aloneAgainst++;
  }
  x.special = special(k);
  current().kills.push_back(std::move(x));
}

void matchBuilder::frameDone(const cs2demo::GameState& gs, double tickRate) {
  const DemoTick t = gs.tick();
  // Advanced on every frame, before the early returns, so the match's end covers warmup and
  // unsampled frames too. The extra tick makes the end lie just after the last frame.
  m_.end = std::max(m_.end, tickAfter(t, 1));
  if (failed_ || fps_ <= 0 || gs.warmup()) return;
  int step = 1;
  // Ticks between samples, rounded down: 64 ticks per second at 10 samples gives 6, at 32 gives 2.
  // Rates below 1, NaN or too large for int fall back to a step of 1, as does asking for more
  // samples than there are ticks.
  if (tickRate >= 1 && tickRate < 1e9) step = std::max(int(tickRate) / fps_, 1);
  if (!killFlag_ && int64_t(t.value) - lastSampled_ < step) return;
  killFlag_ = false;
  lastSampled_ = t.value;

  frame fr;
  fr.tick = t;
  fr.first = std::uint32_t(m_.samples.size());
  for (const cs2demo::Player* p : gs.participants()) {
    if (p->health <= 0) continue;
    // A position of exactly zero on all three axes is treated as not yet known and is not sampled.
    if (p->position.x == 0 && p->position.y == 0 && p->position.z == 0) continue;
    sample a;
    // The order matters: the sample bound is tested first, and personOf, which may add a person,
    // runs only if it holds. On failure the samples already added for this frame are dropped,
    // since no frame would refer to them.
    if (over(m_.samples.size() >= maxSamples, "player samples", maxSamples, gs) ||
        over(!personOf(*p, a.who), "players", maxPeople, gs)) {
      m_.samples.resize(fr.first);
      return;
    }
    a.x = p->position.x;
    a.y = p->position.y;
    a.z = p->position.z;
    a.ct = p->team == teamCT;
    a.hp = std::uint8_t(std::min(p->health, 255));
    a.yaw = p->yaw;
    if (fps_ == 32) {
      a.pitch = p->pitch;
      float eye = p->eye.z;
      // An eye height is accepted only if it is known and above the feet by no more than 100
      // units. Otherwise it is estimated as 64 units above them, or 46 when ducking.
      if (!p->eyeKnown || eye <= a.z || eye > a.z + 100) eye = a.z + (p->ducking ? 46 : 64);
      a.eye = eye;
    }
    m_.samples.push_back(a);
  }
  fr.count = std::uint32_t(m_.samples.size() - fr.first);
  // Frames without a sampled player are not stored, so every frame stored here has at least one
  // sample. The step still counts from this tick, as lastSampled_ has already moved.
  if (fr.count == 0) return;
  if (over(m_.frames.size() >= maxFrames, "sampled frames", maxFrames, gs)) {
    m_.samples.resize(fr.first);
    return;
  }
  m_.frames.push_back(fr);
}

status matchBuilder::finish(double tickRate) {
  m_.rate = tickRate;
  // Written as a negated range so that NaN is refused as well; comparing with the bounds the other
  // way round would let it through.
  if (!(tickRate > 0 && tickRate <= 1024)) return failure("не удалось определить частоту тиков");
  if (!m_.rounds.empty()) m_.rounds.back().end = m_.end;
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] parseDemo
//-----------------------------------------------------------------------------

namespace {

// Thrown from a handler to end the pass once the builder failed; the parser
// hands it back as a handler's failure.
struct stopPass : std::exception {
  const char* what() const noexcept override { return "the match is past its bounds"; }
};

}  // namespace

status parseDemo(const std::string& path, int fps, match& m, unsigned threads) {
  // Opened here first for the user's own words on a missing or unreadable
  // file; the reader then opens it again by its path, which lets it read the
  // sections between full snapshots side by side.
  if (auto file = openForReading(path); !file) return file.error();
  matchBuilder b(m, fps);
  try {
    // What the builder reads of the players: view angles only for samples,
    // eye height only at 32 samples per second.
    cs2demo::ParserOptions options;
    options.playerData = cs2demo::player_identity | cs2demo::player_team |
                         cs2demo::player_life | cs2demo::player_position;
    if (fps > 0) options.playerData |= cs2demo::player_view;
    if (fps == 32) options.playerData |= cs2demo::player_eye;
    options.threads = threads;
    cs2demo::Parser p(pathFromUTF8(path), std::move(options));
    // Each handler ends the pass once the match is past one of its bounds
    // or memory ran out.
    auto checked = [&b](auto&& handle) {
      return [&b, handle](auto&&... args) {
        try {
          handle(args...);
        } catch (const std::bad_alloc&) {
          b.fail(outOfMemory());
        }
        if (b.failed()) throw stopPass();
      };
    };
    p.onPovDetected(checked([&] { b.povDetected(); }));
    p.onServerInfo(checked([&](const cs2demo::ServerInfo& i) { b.serverInfo(i); }));
    p.onRoundStart(checked([&] { b.roundStart(p.state()); }));
    p.onFreezeTimeEnd(checked([&] { b.freezeTimeEnd(p.state()); }));
    p.onRoundEnd(checked([&](const cs2demo::RoundEnd& e) { b.roundEnd(p.state(), e); }));
    p.onKill(checked([&](const cs2demo::Kill& k) { b.onKill(p.state(), k); }));
    p.onFrameDone(checked([&] { b.frameDone(p.state(), p.tickRate()); }));
    cs2demo::Status st = p.parseToEnd();
    // Must come before the parser's own status: after stopPass the parser reports a generic
    // handler failure, while the builder holds the real reason.
    if (b.failed()) return *b.failed();
    if (st) {
      if (st->kind == cs2demo::ErrorKind::handler)
        return failure("ошибка разбора демо: " + st->message);
      return failure(st->describe());
    }
    return b.finish(p.tickRate());
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::exception& e) {
    return failure(std::string("ошибка разбора демо: ") + e.what());
  } catch (...) {
    return failure("ошибка разбора демо: unknown fault");
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Match model
//-----------------------------------------------------------------------------

DemoTick tickAfter(DemoTick t, int64_t n) {
  // n is clamped first, so the 64-bit sum cannot overflow, and the sum is then clamped to the
  // range of a tick. One tick after 2147483647 is therefore still 2147483647.
  const int64_t v = std::clamp<int64_t>(
      int64_t(t.value) + std::clamp<int64_t>(n, INT32_MIN, INT32_MAX), INT32_MIN, INT32_MAX);
  return DemoTick{int32_t(v)};
}

std::string_view labelText(killLabel label) {
  switch (label) {
    case killLabel::none: return "";
    case killLabel::knife: return "Knife";
    case killLabel::zeus: return "Zeus";
    case killLabel::trickShot: return "Trick shot";
    case killLabel::noScope: return "No scope";
    case killLabel::blind: return "Blind";
    case killLabel::smoke: return "Smoke";
    case killLabel::wallbang: return "Wallbang";
    case killLabel::longShot: return "Long shot";
    case killLabel::fastPick: return "Fast pick";
    case killLabel::instantTrade: return "Instant trade";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new label lacks its text.
  return "";
}

actor match::actorOf(const sample& s) const {
  actor a;
  // s.who is used unchecked, so it must be an index into this match's people.
  const person& who = people[s.who];
  a.id = who.id;
  a.name = who.name;
  a.x = s.x;
  a.y = s.y;
  a.z = s.z;
  a.eye = s.eye;
  a.yaw = s.yaw;
  a.pitch = s.pitch;
  a.ct = s.ct;
  a.hp = s.hp;
  return a;
}

std::vector<actor> match::actorsOf(const frame& f) const {
  std::vector<actor> out;
  out.reserve(f.count);
  for (const sample& s : samplesOf(f)) out.push_back(actorOf(s));
  return out;
}

// Adds a frame from full actors, reusing a person when both ID and name match, as the builder
// does. Frames must be added in ascending tick order, because at() searches them by bisection.
void match::addFrame(DemoTick t, const std::vector<actor>& actors) {
  frame f;
  f.tick = t;
  f.first = std::uint32_t(samples.size());
  f.count = std::uint32_t(actors.size());
  for (const actor& a : actors) {
    auto same = std::find_if(people.begin(), people.end(), [&](const person& p) {
      return p.id == a.id && p.name == a.name;
    });
    if (same == people.end()) same = people.insert(people.end(), person{a.id, a.name});
    sample s;
    s.who = std::uint16_t(same - people.begin());
    s.x = float(a.x);
    s.y = float(a.y);
    s.z = float(a.z);
    s.eye = float(a.eye);
    s.yaw = float(a.yaw);
    s.pitch = float(a.pitch);
    s.hp = std::uint8_t(std::clamp(a.hp, 0, 255));
    s.ct = a.ct;
    samples.push_back(s);
  }
  frames.push_back(f);
}

std::vector<actor> match::at(double t) const {
  // Finds the first frame later than t, so the one before it is the latest at or before t. The two
  // ticks then differ whenever both exist, and the division below cannot be by zero.
  auto it = std::upper_bound(frames.begin(), frames.end(), t,
                             [](double v, const frame& f) { return v < f.tick.value; });
  if (it == frames.begin()) return {};
  const frame& cur = *(it - 1);
  double half = interpolationReach * rate;
  // Past this reach the last known positions are too old and nobody is shown. If only the gap to
  // the next frame is too wide, the current frame is returned as it is, without blending.
  if (t - cur.tick.value > half) return {};
  std::vector<actor> out = actorsOf(cur);
  if (it == frames.end() || ticksBetween(cur.tick, it->tick) > half) return out;
  const frame& next = *it;
  // The share of the way to the next frame: with frames at ticks 100 and 110 and t = 104 it is
  // 0.4, so a player going from x = 0 to x = 50 is placed at 20.
  double f = (t - cur.tick.value) / double(ticksBetween(cur.tick, next.tick));
  const std::span<const sample> later = samplesOf(next);
  for (actor& a : out) {
    auto n = std::find_if(later.begin(), later.end(),
                          [&](const sample& b) { return idOf(b) == a.id; });
    if (n == later.end()) continue;
    // A jump of more than 100 units on the map plane is taken as a teleport or respawn, not
    // movement, so the actor stays at its current place, as does one absent from the next frame.
    if (std::hypot(n->x - a.x, n->y - a.y) > 100) continue;
    a.x += f * (n->x - a.x);
    a.y += f * (n->y - a.y);
    a.z += f * (n->z - a.z);
    a.eye += f * (n->eye - a.eye);
    // The remainder turns the shorter way round: from 350 to 10 degrees the difference is -340,
    // which becomes 20, so halfway gives 360. The result is not brought back into a fixed range.
    a.yaw += f * std::remainder(n->yaw - a.yaw, 360.0);
    a.pitch += f * std::remainder(n->pitch - a.pitch, 360.0);
  }
  return out;
}

std::string playerID(const cs2demo::Player& p) {
  // Bots and players without a Steam ID are known by their user ID instead; the prefix keeps such
  // an ID from matching the digits of a Steam ID.
  if (p.steamId != 0 && !p.bot) return std::to_string(p.steamId);
  return "bot-" + std::to_string(p.userId);
}

}  // namespace orvane
