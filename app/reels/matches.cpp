// Recent matches: local demos, the Steam list, downloads.
//
// [SECTION] Addresses  replayURLPattern, trustedCDN
// [SECTION] Local      completeReplay, scanReplays, replays
// [SECTION] Steam      parseSteamReplays, steamReplays
// [SECTION] Downloads  fetchReplay, collectReplays, recentDemos
#include "app/reels/matches.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <re2/re2.h>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/platform/http.h"
#include "app/platform/platform.h"
#include "app/platform/steam.h"
#include "app/store/release.h"
#include "gcmessages.pb.h"


namespace fs = std::filesystem;

namespace orvane {

namespace {

using sysclock = std::chrono::system_clock;

// The size test comes first because s.size() - tail.size() would wrap around for a shorter s.
bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Lowers text rune by rune, advancing by the size of each decoded rune. Size 1 marks an
// undecodable byte; a real U+FFFD in the text takes three bytes in UTF-8 and goes through
// appendRune like the rest.
std::string lowerText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    decodedRune d = decodeRune(s, i);
    if (d.rune == runeError && d.size == 1) {
      out += s[i];  // a bad byte stays as it is
    } else {
      appendRune(out, toLower(d.rune));
    }
    i += d.size;
  }
  return out;
}

// Zero seconds gives the default time_point, which the code below treats as "time unknown".
sysclock::time_point unixTime(std::int64_t seconds) {
  return sysclock::time_point(std::chrono::seconds(seconds));
}

// A whole small regular file, or nothing when it cannot be read or passes
// `limit`.
std::optional<std::string> readSmall(const std::string& path, std::size_t limit) {
  auto file = openForReading(path);
  if (!file) return std::nullopt;
  auto st = file->stat();
  if (!st || !st->regular || st->size > limit) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = file->read(buf, sizeof buf);
    // The size from stat is not relied on alone: the file may grow while it is read, so the limit
    // is tested again before each append. Exactly `limit` bytes still pass.
    if (!n || out.size() + *n > limit) return std::nullopt;
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Addresses
//-----------------------------------------------------------------------------

const re2::RE2& replayURLPattern(const serviceConfig& services) {
  // One compiled pattern is kept per domain list. Entries are not erased and sit behind a
  // unique_ptr, so the returned reference stays valid after the lock is released.
  static std::mutex mu;
  static std::map<std::vector<std::string>, std::unique_ptr<re2::RE2>> built;
  std::lock_guard lock(mu);
  auto& p = built[services.valveDomains];
  if (!p) {
    std::string domains;
    for (const auto& d : services.valveDomains)
      domains += (domains.empty() ? "" : "|") + re2::RE2::QuoteMeta(d);
    p = std::make_unique<re2::RE2>("^https?://[A-Za-z0-9-]+\\.(?:" + domains +
                                   ")/730/([0-9]+_[0-9]+)\\.dem(?:\\.bz2)?$");
  }
  return *p;
}

bool trustedCDN(std::string_view address, const serviceConfig& services) {
  auto a = parseAddress(address);
  if (!a || a->hasUserinfo || a->hasPort) return false;
  // The added dot makes the domain match at a label boundary: for "example.net", "a.example.net"
  // passes, while "badexample.net" and the bare "example.net" do not.
  for (const auto& d : services.valveDomains)
    if (endsWith(a->host, "." + lowerText(d))) return true;
  return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Local
//-----------------------------------------------------------------------------

bool completeReplay(const std::string& path, std::uint64_t size) {
  // Reads the first 16 bytes and accepts the file when the signature matches and the offset stored
  // after it lies inside `size`. A file cut off before that offset is refused without reading the
  // rest.
  if (size < 16) return false;
  auto file = openForReading(path);
  if (!file) return false;
  unsigned char head[16];
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the header is full; an
  // error or early end leaves `have` short and fails the next test.
  while (have < sizeof head) {
    auto n = file->read(head + have, sizeof head - have);
    if (!n || *n == 0) break;
    have += *n;
  }
  if (have < sizeof head || std::memcmp(head, "PBDEMS2\0", 8) != 0) return false;
  // Bytes 8 to 11 form a little-endian number, built by shifts so the host's byte order does not
  // matter. For 00 10 00 00 the offset is 4096, and the file needs at least 4097 bytes.
  const std::uint32_t offset = std::uint32_t(head[8]) | std::uint32_t(head[9]) << 8 |
                               std::uint32_t(head[10]) << 16 | std::uint32_t(head[11]) << 24;
  return offset < size;
}

// Merges a folder into `known` instead of replacing it. A demo and its ".dem.info" that yield the
// same id share one entry, in whichever order they are listed: the info sets time and source, the
// demo sets the path. An unreadable folder changes nothing.
void scanReplays(const std::string& folder, replayMap& known, const serviceConfig& services) {
  auto entries = listFolder(folder);
  if (!entries) return;
  const bool replaysFolder = pathToUTF8(pathFromUTF8(folder).filename()) == "replays";
  for (const folderEntry& e : *entries) {
    if (e.type != folderEntry::kind::file || e.name.empty() || e.name[0] == '.') continue;
    const std::string lower = lowerText(e.name);
    std::string id, server;
    if (!re2::RE2::FullMatch(lower, replayNamePattern(), &id, &server)) {
      // A file whose name does not fit the pattern is filed under its whole lowered name,
      // extension included; collectReplays can use such a demo but will not try to download it.
      id = lower;
      server.clear();
    }
    replay r;
    // Start from the entry already known, so that what an earlier file or folder supplied survives
    // the write back.
    if (auto it = known.find(id); it != known.end()) r = it->second;
    r.id = id;
    const std::string path = joinPath(folder, e.name);
    if (endsWith(lower, ".dem.info")) {
      // Info files count only in a folder named "replays". Eighteen digits at most fit into 64
      // bits, so std::stoull below cannot throw for range.
      if (server.empty() || !replaysFolder || server.size() > 18) continue;
      auto bytes = readSmall(path, 1 << 20);
      cs2proto::CDataGCCStrike15_v2_MatchInfo info;
      if (!bytes || !info.ParseFromString(*bytes) || info.matchtime() == 0) continue;
      // This replaces a time taken earlier from the demo file itself; the match time is the better
      // one.
      r.played = unixTime(info.matchtime());
      r.source = "http://" + services.replayHost(std::stoull(server)) + "/730/" + id + ".dem.bz2";
      known[id] = r;
    } else if (endsWith(lower, ".dem") || endsWith(lower, ".dem.bz2") ||
               endsWith(lower, ".dem.gz") || endsWith(lower, ".dem.zst")) {
      std::error_code ec;
      const fs::path p = pathFromUTF8(path);
      const auto size = fs::file_size(p, ec);
      // The first path found for an id stays, so the folder scanned first has priority.
      if (ec || size < 16 || !r.path.empty()) continue;
      // Only a plain demo can be checked by its header here; compressed ones are taken by name and
      // minimum size.
      if (endsWith(lower, ".dem") && !completeReplay(path, size)) continue;
      r.path = path;
      // The file's own time is a fallback for when no info file has supplied one. If it cannot be
      // read, the time stays zero and the demo sorts as the oldest.
      if (r.played == sysclock::time_point{}) {
        auto t = fs::last_write_time(p, ec);
        if (!ec)
          r.played = std::chrono::time_point_cast<sysclock::duration>(
              fs::file_time_type::clock::to_sys(t));
      }
      known[id] = r;
    }
  }
}

replayMap replays(const paths& folders, const serviceConfig& services) {
  replayMap known;
  // The cache is scanned first, so its copy wins over the game's when both hold the same match.
  scanReplays(joinPath(folders.cache, "demos"), known, services);
  scanReplays(joinPath(gameRoot(folders.home), "csgo/replays"), known, services);
  return known;
}

//-----------------------------------------------------------------------------
// [SECTION] Steam
//-----------------------------------------------------------------------------

result<std::vector<replay>> parseSteamReplays(std::string_view bytes, std::uint64_t steamID,
                                              const serviceConfig& services) {
  cs2proto::CMsgGCCStrike15_v2_MatchList list;
  // Zero bytes are a valid protobuf message with default fields, so an empty reply has to be
  // refused explicitly.
  if (bytes.empty() || !list.ParseFromArray(bytes.data(), int(bytes.size())))
    return failure("Не удалось прочитать список матчей Steam");
  // The account id is the low 32 bits of the 64-bit Steam id: 76561197960265729 gives 1. This
  // refuses a list that belongs to another account.
  if (list.accountid() != std::uint32_t(steamID & 0xffffffffu))
    return failure("В Steam выбран другой профиль");
  std::vector<replay> out;
  for (const auto& m : list.matches()) {
    // Candidates are gathered with the legacy entry first and searched from the back, so the last
    // round with a demo address in `map` wins and the legacy entry is the last resort. A match
    // gives at most one replay, and none when no address fits.
    std::vector<const cs2proto::CMsgGCCStrike15_v2_MatchmakingServerRoundStats*> stats;
    if (m.has_roundstats_legacy()) stats.push_back(&m.roundstats_legacy());
    for (const auto& s : m.roundstatsall()) stats.push_back(&s);
    for (auto it = stats.rbegin(); it != stats.rend(); ++it) {
      std::string id;
      if (!re2::RE2::FullMatch((*it)->map(), replayURLPattern(services), &id)) continue;
      replay r;
      r.id = id;
      r.source = (*it)->map();
      r.played = unixTime(m.matchtime());
      out.push_back(std::move(r));
      break;
    }
  }
  return out;
}

namespace {

// The order must match the digests array in steamReplays, and runTool starts the entry at index 0.
const char* const toolFiles[3] = {"zembrak-runner.exe", "steam_api64.dll", "steam_appid.txt"};

// Runs the tool from its session folder, killed when its time is up; true
// when it ended well in time.
bool runTool(const std::string& session, std::chrono::milliseconds timeout) {
  context ctx;
  command c = winCommand(ctx, joinPath(session, toolFiles[0]), {joinPath(session, "matches.bin")});
  c.dir = session;
  auto ch = start(c);
  if (!ch) return false;
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false, late = false;
  // The watchdog waits on `ended` as a predicate, so a tool that finishes before the wait begins
  // is still noticed. On time-out it cancels the context, which lets the wait below return.
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, timeout, [&] { return ended; })) {
      late = true;
      ctx.cancel();
    }
  });
  status result = ch->wait();
  {
    std::lock_guard lock(mu);
    ended = true;
  }
  cv.notify_all();
  // `late` is read without the lock afterwards, which is sound only because the thread has been
  // joined. The join is also needed before the locals it captures go out of scope.
  watchdog.join();
  return !result && !late;
}

// Removes the tool's session folder. The folder was the tool's working
// folder, which Windows may keep busy for a moment after the tool ended.
void removeSession(workFolder& session) {
  const fs::path p = pathFromUTF8(session.path());
  session.remove();
  std::error_code ec;
  // Up to 40 tries with 25 ms between them, about one second in all; after that the folder is left
  // behind rather than holding up the caller.
  for (int i = 0; i < 40 && fs::exists(p, ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    fs::remove_all(p, ec);
  }
}

}  // namespace

result<std::vector<replay>> steamReplays(const std::string& home, const std::string& cache,
                                         std::uint64_t steamID, const steamTool& tool,
                                         const serviceConfig& services) {
  (void)home;
  // Gets the match list by running a separate tool: its three files are checked against the
  // expected digests, copied into a fresh session folder and started there, and the "matches.bin"
  // it leaves is handed to parseSteamReplays.
  const std::string root = joinPath(cache, "zembrak");
  if (auto f = makeDirs(root, 0700)) return *f;
  auto session = makeWorkFolder(root, "session-");
  if (!session) return session.error();

  std::string folder = tool.folder;
  if (folder.empty()) {
    const std::string self = programPath();
    folder = pathToUTF8(pathFromUTF8(self).parent_path() / "zembrak");
  }
  const std::string* digests[3] = {&tool.runnerDigest, &tool.apiDigest, &tool.appidDigest};
  for (int i = 0; i < 3; ++i) {
    auto bytes = readSmall(joinPath(folder, toolFiles[i]), std::size_t(256) << 20);
    auto digest = bytes ? sha256(*bytes) : result<sha256Digest>(failure(""));
    // An empty expected digest is a refusal, not a skipped check. One file that is missing, over
    // 256 MiB or different stops the whole call before anything is started.
    if (!digest || digests[i]->empty() || hexDigits(*digest) != *digests[i])
      return failure("Не удалось проверить загрузчик Steam");
    // The bytes that were checked are the bytes that run.
    if (auto f = writeNewFile(session->file(toolFiles[i]), *bytes, 0700)) return *f;
  }
  const bool answered = runTool(session->path(), tool.timeout);
  // The list must be read before removeSession deletes the folder it lies in.
  auto list = answered ? readSmall(session->file("matches.bin"), std::size_t(64) << 20) : std::nullopt;
  removeSession(*session);
  if (!answered) return failure("Steam не ответил");
  if (!list) return failure("Steam не вернул матчи");
  return parseSteamReplays(*list, steamID, services);
}

//-----------------------------------------------------------------------------
// [SECTION] Downloads
//-----------------------------------------------------------------------------

namespace {

// The temporary file of a download, removed unless it was placed.
class partialFile {
 public:
  // path_ is taken from file_ after the move, which relies on file_ being declared before path_.
  explicit partialFile(ioFile file) : file_(std::move(file)), path_(file_.path()) {}
  ~partialFile() {
    (void)file_.close();
    // The file is closed first, since Windows generally refuses to delete one that is open. An
    // empty path_ means the file was placed and must stay.
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(pathFromUTF8(path_), ec);
    }
  }
  const std::string& path() const { return file_.path(); }
  status write(const char* p, std::size_t n) { return file_.writeAll(p, n); }
  status close() { return file_.close(); }
  void placed() { path_.clear(); }

 private:
  ioFile file_;
  std::string path_;  // removed with the object unless placed
};

result<std::unique_ptr<partialFile>> newPartial(const std::string& folder) {
  // The temporary file is made in the target's own folder, so placing it is a rename within one
  // file system. Its leading dot makes scanReplays skip it.
  auto file = createTemporary(folder, ".match-", "", 0600);
  if (!file) return file.error();
  return std::make_unique<partialFile>(std::move(*file));
}

// The body into the file, decompressed as bzip2 when asked (every stream of
// a file made by a parallel compressor too), at most `limit` bytes.
class demoWriter {
 public:
  // Holds a reference to `out`, so the partialFile must outlive the writer; fetchReplay declares
  // them in that order.
  demoWriter(partialFile& out, bool bz2, std::uint64_t limit) : out_(out), bz2_(bz2), limit_(limit) {}
  ~demoWriter() {
    if (open_) BZ2_bzDecompressEnd(&z_);
  }
  std::uint64_t written() const { return written_; }
  bool damaged() const { return damaged_; }
  // True once one byte more than the limit has been written, which is why keep lets that one byte
  // through.
  bool over() const { return written_ > limit_; }
  // Whether a compressed body ended where a stream ended.
  bool finished() const { return !bz2_ || (!open_ && sawStream_); }

  status take(std::string_view piece) {
    // Returns success, so the caller has to ask over() and damaged() once the transfer ends.
    if (over() || damaged_) return std::nullopt;  // the rest is not kept
    if (!bz2_) return keep(piece.data(), piece.size());
    std::vector<char> buf(1 << 16);
    while (!piece.empty()) {
      // A stream is opened when input needs one. Bytes left after the end of a stream therefore
      // begin the next, and trailing bytes that are not bzip2 count as damage.
      if (!open_) {
        // Zeroed allocator fields make the library use its own malloc and free.
        std::memset(&z_, 0, sizeof z_);
        if (BZ2_bzDecompressInit(&z_, 0, 0) != BZ_OK) return failure("bzip2: нет памяти");
        open_ = true;
      }
      z_.next_in = const_cast<char*>(piece.data());
      // avail_in is a 32-bit count, so a larger piece is fed in steps of at most 1 GiB.
      z_.avail_in = unsigned(std::min<std::size_t>(piece.size(), 1u << 30));
      const unsigned given = z_.avail_in;
      z_.next_out = buf.data();
      z_.avail_out = unsigned(buf.size());
      int rc = BZ2_bzDecompress(&z_);
      piece.remove_prefix(given - z_.avail_in);
      // Output is kept before rc is examined, because the call that reports BZ_STREAM_END can also
      // deliver the last bytes.
      if (auto f = keep(buf.data(), buf.size() - z_.avail_out)) return f;
      if (over()) return std::nullopt;
      if (rc == BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&z_);
        open_ = false;
        sawStream_ = true;
      } else if (rc != BZ_OK) {
        damaged_ = true;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // Output still held inside the decompressor after the last piece.
  status drain() {
    // take stops when its input is used up, even if the output buffer was full and more is
    // waiting. This continues without input until the stream ends or yields nothing. A truncated
    // stream stays open, so finished() reports false.
    std::vector<char> buf(1 << 16);
    while (open_ && !over() && !damaged_) {
      z_.next_in = nullptr;
      z_.avail_in = 0;
      z_.next_out = buf.data();
      z_.avail_out = unsigned(buf.size());
      int rc = BZ2_bzDecompress(&z_);
      const std::size_t got = buf.size() - z_.avail_out;
      if (auto f = keep(buf.data(), got)) return f;
      if (rc == BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&z_);
        open_ = false;
        sawStream_ = true;
      } else if (rc != BZ_OK || got == 0) {
        break;
      }
    }
    return std::nullopt;
  }

 private:
  status keep(const char* p, std::size_t n) {
    // Allows up to limit_ + 1 bytes in total. With a limit of 100 and two pieces of 60, the second
    // has room for 41, written_ becomes 101 and over() turns true.
    const std::uint64_t room = limit_ + 1 - written_;
    const std::size_t take = std::size_t(std::min<std::uint64_t>(room, n));
    if (auto f = out_.write(p, take)) return f;
    written_ += take;
    return std::nullopt;
  }

  partialFile& out_;
  bool bz2_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bz_stream z_{};
  // sawStream_ tells a body that ended after a full stream from an empty one, which also has no
  // stream open.
  bool open_ = false, sawStream_ = false, damaged_ = false;
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool completeFile(const std::string& path) {
  std::error_code ec;
  const fs::path p = pathFromUTF8(path);
  // symlink_status does not follow links, so a symbolic link is refused even if it points to a
  // complete demo.
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
  auto size = fs::file_size(p, ec);
  return !ec && completeReplay(path, size);
}

status setTimes(const std::string& path, sysclock::time_point when) {
  using fileClock = fs::file_time_type::clock;
  std::error_code ec;
  // The stored time matters later: scanReplays falls back to it, so a demo sorts by when it was
  // played and not by when it was downloaded.
  fs::last_write_time(pathFromUTF8(path),
                      std::chrono::time_point_cast<fs::file_time_type::duration>(fileClock::from_sys(when)), ec);
  if (ec) return fileFailure("chtimes", path, ec);
  return std::nullopt;
}

}  // namespace

status fetchReplay(const replay& r, const std::string& target, const serviceConfig& services) {
  const failure noAnswer("нет соединения с Valve");
  auto url = parseAddress(r.source);
  if (!url) return noAnswer;
  const std::string folder = pathToUTF8(pathFromUTF8(target).parent_path());
  auto part = newPartial(folder.empty() ? "." : folder);
  if (!part) return part.error();
  demoWriter out(**part, endsWith(r.source, ".bz2"), services.demoLimit);

  // One deadline covers the whole chain of redirects; each request gets only the time that is
  // left.
  const auto deadline = std::chrono::steady_clock::now() + services.downloadTimeout;
  webResponse answer;
  for (int requests = 1;; ++requests) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return noAnswer;
    webRequest req;
    req.url = *url;
    req.timeout = left;
    // The body of the answer that stands; a compressed demo is limited by
    // what it decompresses to, a plain one by its own size.
    req.maxBody = endsWith(r.source, ".bz2") ? ~std::uint64_t(0) : services.demoLimit + 1;
    // Kept apart from the exchange's own result, so that a disk or memory failure is reported as
    // itself and not as a lost connection.
    status copyFailure;
    auto resp = httpExchange(
        req,
        [&](const webResponse& head, std::string_view piece) -> status {
          // The body of a redirect or error answer must not end up in the demo.
          if (head.status != 200) return std::nullopt;
          copyFailure = out.take(piece);
          return copyFailure;
        },
        services.transport);
    if (copyFailure) return *copyFailure;
    if (!resp) return noAnswer;
    answer = *resp;
    // At most five requests are made: the first and four redirects. A redirect that is not
    // followed leaves its status in `answer` and fails the 200 test below.
    if (!isRedirect(answer.status) || answer.location.empty() || requests > 4) break;
    auto next = resolveAddress(*url, answer.location);
    if (!next || !trustedCDN(next->text(), services)) break;
    url = *next;
  }
  if (answer.status != 200) return failure(answer.statusText);
  // drain may still write, so it precedes close, and the file is closed before completeFile opens
  // it by name.
  if (auto f = out.drain()) return f;
  if (auto f = (*part)->close()) return f;
  const failure damaged("повреждённая демка");
  if (out.damaged() || out.over() || !out.finished() || !completeFile((*part)->path()))
    return damaged;
  // Times are set before the move, so the demo appears under its final name with the right time.
  if (r.played != sysclock::time_point{})
    if (auto f = setTimes((*part)->path(), r.played)) return f;
  if (auto f = moveNoReplace((*part)->path(), target)) {
    // A demo placed meanwhile (an import, another copy) that is complete is
    // kept; anything else under the name gives way to the download.
    if (completeFile(target)) return std::nullopt;
    // Unlike the move above, this rename replaces an existing file. If it fails too, the first
    // failure is returned and the destructor removes the temporary file.
    std::error_code ec;
    fs::rename(pathFromUTF8((*part)->path()), pathFromUTF8(target), ec);
    if (ec) return f;
  }
  (*part)->placed();
  return std::nullopt;
}

collected collectReplays(const std::string& demos, replayMap& known, const stepReporter& report,
                         const serviceConfig& services) {
  // Pointers into `known` let a finished download record its path in the caller's map. Newest come
  // first, with the id as tie-break so the order is fixed.
  std::vector<replay*> sorted;
  for (auto& [id, r] : known) sorted.push_back(&r);
  std::sort(sorted.begin(), sorted.end(), [](const replay* a, const replay* b) {
    if (a->played != b->played) return a->played > b->played;
    return a->id > b->id;
  });
  collected out;
  static const re2::RE2 matchID("[0-9]+_[0-9]+");
  const std::size_t want = std::min<std::size_t>(sorted.size(), 4);
  for (std::size_t i = 0; i < sorted.size() && out.paths.size() < 4; ++i) {
    replay& r = *sorted[i];
    if (!r.path.empty()) {
      out.paths.push_back(r.path);
      continue;
    }
    // Downloads are tried only among the eight newest entries, while stored demos further down
    // still count towards the four. The id becomes a file name, so it must be digits, an
    // underscore and digits.
    if (i >= 8 || !re2::RE2::FullMatch(r.id, matchID)) continue;
    if (report)
      report("Загружаю запись матча " + std::to_string(out.paths.size() + 1) + " из " +
             std::to_string(want));
    const std::string target = joinPath(demos, r.id + ".dem");
    if (auto f = fetchReplay(r, target, services)) {
      if (report) report("Запись матча " + std::to_string(i + 1) + " недоступна · " + f->what());
      ++out.failed;
      continue;
    }
    r.path = target;
    out.paths.push_back(target);
  }
  // Some failures beside at least one usable demo are not an error; they show up in `failed`.
  if (out.paths.empty()) out.err = failure("Нет доступных демок. Проверь вход в Steam");
  return out;
}

result<recent> recentDemos(const std::string& home, const std::string& cache,
                           std::uint64_t steamID, const stepReporter& report,
                           const steamTool& tool, const serviceConfig& services) {
  const std::string demos = joinPath(cache, "demos");
  if (auto f = makeDirs(demos, 0700)) return *f;
  replayMap known;
  scanReplays(demos, known, services);
  scanReplays(joinPath(gameRoot(home), "csgo/replays"), known, services);

  recent out;
  if (report) report("Запрашиваю последние матчи в Steam");
  auto listed = steamReplays(home, cache, steamID, tool, services);
  // A failed or empty Steam answer is not fatal: the stored demos are used and the note says so.
  if (!listed || listed->empty()) {
    if (report) report("Steam не вернул свежие матчи · проверяю сохранённые");
    out.note = "только сохранённые матчи";
  } else {
    for (replay& r : *listed) {
      // Steam's entry replaces the local one, but the local path is carried over, so a demo
      // already on disk is not fetched again.
      if (auto it = known.find(r.id); it != known.end()) r.path = it->second.path;
      known[r.id] = r;
    }
  }
  collected got = collectReplays(demos, known, report, services);
  // This overwrites the earlier note when both apply.
  if (got.failed > 0) out.note = "недоступно записей — " + std::to_string(got.failed);
  if (got.err) return *got.err;
  out.paths = std::move(got.paths);
  return out;
}

}  // namespace orvane
