// The desktop mode: request checks, the JSON API, jobs and music excerpts.
//
// [SECTION] Helpers   secrets, the prefix, reply fields, the default seams
// [SECTION] Requests  apiRequest decoding
// [SECTION] Desk      job state, folders, media files with byte ranges
// [SECTION] State     GET state and status
// [SECTION] Save      POST save with its rollback
// [SECTION] Jobs      POST start and launch
// [SECTION] Uploads   POST music and import
// [SECTION] API       the dispatcher and the request handler
// [SECTION] Mode      deskServer and desktop
#include "app/desktop/desktop.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <ctime>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/json_writer.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/desktop/page.h"
#include "app/internal/cloud/client.h"
#include "app/match/director_stats.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"
#include "app/platform/steam.h"
#include "app/reels/delivery.h"
#include "app/reels/faceit.h"
#include "app/reels/reels.h"
#include "app/store/release.h"
#include "app/video/soundtrack.h"

namespace orvane {

using namespace std::chrono_literals;

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

namespace {

std::string envValue(const char* name) { return envVar(name).value_or(""); }

// An unset variable and an empty one read the same through envValue, so a key set to nothing
// counts as missing.
bool bothSet(const char* a, const char* b) { return !envValue(a).empty() && !envValue(b).empty(); }

template <class F>
std::string encode(F f) {
  jsonWriter w;
  f(w);
  return w.take();
}

std::string encodeString(const std::string& s) {
  return encode([&](jsonWriter& w) { w.value(s); });
}

// The reply of commands that succeed without data to return.
const std::string jsonTrue = "true";

}  // namespace

// Replaces the values of the secret variables with "***" in text that leaves for the page. The
// environment is read on each call, so a value set later is covered too.
std::string scrubSecrets(std::string text) {
  for (const char* name : secretVariables) {
    std::string secret = envValue(name);
    // Very short values would blank out ordinary words.
    if (secret.size() < 4) continue;
    // The search resumes behind the three asterisks just written. Replaced text is therefore not
    // scanned again, and the loop ends even if a secret itself consists of asterisks.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// A new random path for each start of the server. deskHandler refuses requests that do not begin
// with it and cuts the rest off as the request's name, which is why the closing slash belongs to
// it.
result<std::string> sessionPrefix() {
  auto letters = randomBase32(26);
  if (!letters) return letters.error();
  return "/" + *letters + "/";
}

std::vector<std::pair<std::string, std::string>> securityFields() {
  // "no-referrer" also keeps the session prefix, which is part of the page's address, out of
  // requests to other sites. blob: lets the page play media it holds in memory, and
  // frame-ancestors forbids showing it inside a frame.
  return {{"Referrer-Policy", "no-referrer"},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"},
          {"Content-Security-Policy",
           "default-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' blob:; "
           "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}};
}

// Binds the desk to the real implementations. `web` is captured by value, since the functions are
// called long after this one has returned. Without openService the three remote functions are not
// set here, and telegram() and api() check for that.
deskServices defaultServices(const serviceConfig& web) {
  deskServices s;
  // Runs the batch parser for its errors alone; the parsed batch is dropped.
  s.checkMontage = [](const std::vector<std::string>& args, const std::string& data,
                      const std::string& sounds) -> status {
    auto b = parseBatch(args, data, sounds);
    if (!b) return b.error();
    return std::nullopt;
  };
  s.deliver = [web](const paths& folders, const preferences& profile,
                    const std::string& video) -> status {
    auto p = makeProduction(folders, profile, web);
    if (!p) return p.error();
    return (*p)->deliver(video);
  };
  s.importDemo = [](const paths& folders, byteSource& body,
                    std::chrono::system_clock::time_point modified) {
    return importDemo(folders, body, "", modified);
  };
  if (web.openService) {
    s.remote = true;
    auto open = [web](const std::string& data) { return web.openService(data, web); };
    s.remoteStatus = [open](const std::string& data) -> result<std::pair<bool, bool>> {
      auto c = open(data);
      if (!c) return c.error();
      auto st = (*c)->Status();
      if (!st) return st.error();
      // The order is linked, then enabled; telegram() unpacks the pair by position.
      return std::pair{st->Telegram, st->TelegramEnabled};
    };
    s.remoteLink = [open](const std::string& data) -> result<std::string> {
      auto c = open(data);
      if (!c) return c.error();
      return (*c)->Link();
    };
    s.remoteUnlink = [open](const std::string& data) -> status {
      auto c = open(data);
      if (!c) return c.error();
      return (*c)->Unlink();
    };
  }
  s.setAutoStart = [](bool on) { return setAutoStart(on); };
  s.startWatcher = [] { return startWatcher(); };
  s.writeSettings = [](const std::string& folder, std::string_view name, const jsonRecord& r) {
    return writeLocal(folder, name, r);
  };
  return s;
}

//-----------------------------------------------------------------------------
// [SECTION] Requests
//-----------------------------------------------------------------------------

apiRequest::apiRequest() {
  // Blanked before the body is read over them, so that a request leaving these fields out gives
  // empty text and volume 0, whatever defaults the two types carry.
  profile.Mode.clear();
  montage.Style.clear();
  montage.Track.clear();
  montage.Volume = 0;
}

result<apiRequest> decodeRequest(const std::string& body) {
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return failure(e.what());
  }
  apiRequest r;
  // Turns a record into a field reader, which lets an inner object be decoded by its own record.
  // The record is bound to members of r, so r must stay in place until read() has finished.
  auto nested = [](jsonRecord rec) {
    return [rec](const nlohmann::ordered_json& v) -> status { return rec.read(v); };
  };
  jsonRecord rec("apiRequest");
  // The empty lambdas fill the writing half of a field, which is not needed because this record is
  // only read.
  rec.field("profile", [](jsonWriter&) {}, nested(bind(r.profile)))
      .field("editing", [](jsonWriter&) {}, nested(bind(r.montage)))
      .field("action", r.action)
      .field("file", r.file);
  if (auto err = rec.read(j)) return *err;
  return r;
}

//-----------------------------------------------------------------------------
// [SECTION] Desk
//-----------------------------------------------------------------------------

desk::desk(paths folders, deskServices services)
    : folders_(std::move(folders)),
      services_(std::move(services)),
      last_(std::chrono::steady_clock::now()) {}

// Waits for running work instead of cancelling it. The tasks are moved out of the list and joined
// without the lock, because a finishing task takes mu_ itself and would otherwise never end.
desk::~desk() {
  if (jobTask_.joinable()) jobTask_.join();
  std::vector<backgroundTask> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

// While such an object lives, idleFor() reports false. Its end also restarts the idle clock, so
// the idle window is counted from the end of the work and not from its request.
desk::studioWork::studioWork(desk& d) : d_(d) {
  std::lock_guard lock(d_.mu_);
  ++d_.studio_;
}

desk::studioWork::~studioWork() {
  std::lock_guard lock(d_.mu_);
  --d_.studio_;
  d_.last_ = std::chrono::steady_clock::now();
}

void desk::background(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  // Tasks that have ended are joined here, so the list stays short.
  std::erase_if(tasks_, [](backgroundTask& t) {
    // A task sets done while it holds mu_, and mu_ is held here. A task seen as done has therefore
    // already let go of the lock, and joining it cannot deadlock.
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  // Raised before the thread exists, so there is no moment in which the work is accepted but
  // idleFor() could still call the desk idle.
  ++studio_;
  tasks_.push_back({std::thread([this, work = std::move(work), done] {
                      // The work runs without the lock, so it may call methods of the desk that
                      // take mu_.
                      work();
                      std::lock_guard l(mu_);
                      --studio_;
                      last_ = std::chrono::steady_clock::now();
                      done->store(true);
                    }),
                    done});
}

jobState desk::job() {
  std::lock_guard lock(mu_);
  // A copy made under the lock, which the caller can write out while the job's thread goes on
  // reporting.
  return job_;
}

void desk::touch() {
  std::lock_guard lock(mu_);
  last_ = std::chrono::steady_clock::now();
}

// Decides when deskServer::run may end: no job, no studio work or background task, and more than
// `window` since the last permitted request or the end of such work.
bool desk::idleFor(std::chrono::milliseconds window) {
  std::lock_guard lock(mu_);
  return !job_.busy && studio_ == 0 && std::chrono::steady_clock::now() - last_ > window;
}

void desk::report(bool busy, const std::string& message, bool failed, double progress) {
  // Scrubbed before the lock is taken, so the text search does not hold up other threads.
  std::string text = scrubSecrets(message);
  std::lock_guard lock(mu_);
  // The fields of jobState are filled by position, with progress before failed, which is the
  // reverse of this function's parameters.
  job_ = {busy, std::move(text), progress, failed};
}

result<paths> desk::active() const {
  // library() works on a copy, so folders_ stays free of the player's own folders. The profile is
  // loaded anew each time, and a changed player takes effect with the next request.
  paths p = folders_;
  auto loaded = p.load();
  if (loaded.err) return *loaded.err;
  auto player = loaded.profile.player(p.home);
  if (!player) return player.error();
  if (auto err = library(p, *player)) return *err;
  return p;
}

namespace {

void notFound(httpReply& w) {
  w.header("Content-Type", "text/plain; charset=utf-8");
  w.send(404, "404 page not found\n");
}

// "Mon, 02 Jan 2006 15:04:05 GMT" of Unix seconds.
std::string httpDate(std::int64_t unix) {
  // Fixed English names, because the header's format does not follow the system's language. Sunday
  // comes first to match c_encoding(), and months count from 1, hence the - 1 below.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  sys_seconds t{seconds(unix)};
  // floor rounds towards the past, so times before 1970 work as well: -1 becomes 23:59:59 on 31
  // December 1969.
  auto day = floor<std::chrono::days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(t - day);
  weekday wd(day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[wd.c_encoding()],
                unsigned(ymd.day()), months[unsigned(ymd.month()) - 1], int(ymd.year()),
                int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return buf;
}

bool digitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes plain digits only: empty text, a sign, or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> parseCount(std::string_view s) {
  if (!digitsOnly(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One byte range of a file of `size` bytes.
struct byteRange {
  // A start and a length, not a start and an end: "bytes=0-99" becomes {0, 100}.
  std::uint64_t start = 0, length = 0;
};
// Answered by serveRanges with the statuses 200, 206 and 416, in this order.
enum class rangeAnswer { whole, part, unsatisfiable };

// A Range field of one "bytes=" range. Anything else (another unit, more
// than one range, a malformed one) serves the whole file.
rangeAnswer parseRange(std::string_view field, std::uint64_t size, byteRange& out) {
  constexpr std::string_view unit = "bytes=";
  if (field.substr(0, unit.size()) != unit) return rangeAnswer::whole;
  std::string_view spec = trimSpaces(field.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return rangeAnswer::whole;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return rangeAnswer::whole;
  std::string_view first = trimSpaces(spec.substr(0, dash));
  std::string_view second = trimSpaces(spec.substr(dash + 1));
  if (first.empty()) {
    // The last n bytes.
    auto n = parseCount(second);
    if (!n) return rangeAnswer::whole;
    if (*n == 0 || size == 0) return rangeAnswer::unsatisfiable;
    // A request for more than the file holds yields the whole file: "bytes=-500" gives {500, 500}
    // for 1000 bytes and {0, 200} for 200 bytes.
    std::uint64_t len = std::min(*n, size);
    out = {size - len, len};
    return rangeAnswer::part;
  }
  auto start = parseCount(first);
  if (!start) return rangeAnswer::whole;
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!second.empty()) {
    auto e = parseCount(second);
    // An end before the start makes the field malformed, so it is ignored rather than answered
    // with 416. "bytes=5-2" serves the whole file.
    if (!e || *e < *start) return rangeAnswer::whole;
    end = std::min(*e, end);
  }
  if (*start >= size) return rangeAnswer::unsatisfiable;
  // For 1000 bytes, "bytes=900-2000" has its end cut to 999 and gives {900, 100}. The test above
  // has already ruled out an empty file, so the subtraction cannot wrap.
  out = {*start, end - *start + 1};
  return rangeAnswer::part;
}

// A file with byte ranges (RFC 7233): one satisfiable range gives 206 with
// Content-Range, a range past the end 416 with "bytes */SIZE"; If-Range
// holding anything but the file's Last-Modified time serves the whole file.
void serveRanges(const httpRequest& req, httpReply& w, const mediaFile& f, const char* type) {
  std::string modified = httpDate(f.modified);
  w.header("Accept-Ranges", "bytes");
  w.header("Last-Modified", modified);
  w.header("Content-Type", type);
  // parseRange changes r only when it answers `part`, so the reader below starts at 0 for a whole
  // file.
  byteRange r{0, f.size};
  rangeAnswer how = rangeAnswer::whole;
  // A Range field sent more than once is ignored, and the whole file is served.
  if (req.count("Range") == 1 && req.method == "GET") {
    bool current = req.count("If-Range") == 0 || req.value("If-Range") == modified;
    if (current) how = parseRange(req.value("Range"), f.size, r);
  }
  if (how == rangeAnswer::unsatisfiable) {
    w.header("Content-Range", "bytes */" + std::to_string(f.size));
    w.header("Content-Type", "text/plain; charset=utf-8");
    w.send(416, "invalid range: failed to overlap\n");
    return;
  }
  mediaReader source(f.file, r.start);
  if (how == rangeAnswer::part) {
    // The header's end is inclusive: start 900 and length 100 of 1000 bytes read "bytes
    // 900-999/1000".
    w.header("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                  std::to_string(r.start + r.length - 1) + "/" +
                                  std::to_string(f.size));
    w.sendFile(206, f.file.native(), r.start, r.length, source);
  } else {
    w.sendFile(200, f.file.native(), 0, f.size, source);
  }
}

}  // namespace

void desk::serveFile(const httpRequest& req, httpReply& w) {
  // The type selects a fixed folder, extension and media type; the request supplies just a name
  // inside that folder. Unknown types, refused names and missing files get the same 404.
  std::string type = req.param("type");
  std::string folder, ext;
  const char* mime = "video/mp4";
  if (type == "reel") {
    // Reels lie in the current player's folder, so the profile has to be resolved first. The other
    // types need no player.
    auto a = active();
    if (!a) return notFound(w);
    folder = a->out;
    ext = ".mp4";
  } else if (type == "music") {
    folder = folders_.data + "/Music";
    ext = ".m4a";
    mime = "audio/mp4";
  } else if (type == "sound") {
    folder = folders_.resources + "/Soundtrack";
    ext = ".m4a";
    mime = "audio/mp4";
  } else if (type == "preview") {
    folder = folders_.resources + "/Previews";
    ext = ".mp4";
  } else {
    return notFound(w);
  }
  auto f = openSafe(folder, req.param("name"), ext);
  if (!f) return notFound(w);
  serveRanges(req, w, *f, mime);
}

//-----------------------------------------------------------------------------
// [SECTION] State
//-----------------------------------------------------------------------------

namespace {

void writeItems(jsonWriter& w, const std::vector<videoItem>& items) {
  w.beginArray();
  for (const auto& i : items)
    w.beginObject().member("file", i.file).member("modified", i.modified).endObject();
  w.endArray();
}

// Year and month "YYYY-MM" as a time inside that month, local time.
result<statsTime> parseMonth(const std::string& text) {
  // The shape is checked before std::stoi runs, which would throw on text without digits.
  bool shape = text.size() == 7 && text[4] == '-' && digitsOnly(std::string_view(text).substr(0, 4)) &&
               digitsOnly(std::string_view(text).substr(5, 2));
  int year = shape ? std::stoi(text.substr(0, 4)) : 0;
  int month = shape ? std::stoi(text.substr(5, 2)) : 0;
  if (!shape || month < 1 || month > 12)
    return failure("неверный месяц " + quote(text) + ": нужен вид ГГГГ-ММ");
  std::tm t{};
  // tm counts years from 1900 and months from 0, so "2024-03" becomes 124 and 2. Noon on the 15th
  // is far from both ends of the month, so no time zone shift can move it into a neighbouring one.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = 15;
  t.tm_hour = 12;
  // Lets mktime work out whether summer time applies on that day.
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  if (when == std::time_t(-1)) return failure("неверный месяц " + quote(text));
  return std::chrono::system_clock::from_time_t(when);
}

// activity.json, or zero values when it is missing or unreadable.
autoLog readActivity(const std::string& data) {
  autoLog a;
  static const re2::RE2 rfc3339(
      R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$)");
  // A failed read may leave the record half filled, and a time of another shape makes it unusable,
  // so in both cases the whole record is reset.
  if (readLocal(data, "activity.json", bind(a)) || !re2::RE2::FullMatch(a.Time, rfc3339))
    a = autoLog{};
  // Gives the page a well-formed timestamp even when there is no activity yet.
  if (a.Time.empty()) a.Time = "0001-01-01T00:00:00Z";
  return a;
}

}  // namespace

result<std::string> desk::state(const std::string& month) {
  auto loaded = folders_.load();
  if (loaded.err) return *loaded.err;
  auto resolved = loaded.profile.player(folders_.home);
  // An unresolved player is not an error here: the page still gets its state, with an empty
  // "steam" and no reels, so that the profile can be set up.
  std::string player = resolved ? *resolved : std::string();
  std::vector<videoItem> reels;
  if (!player.empty()) {
    paths p = folders_;
    if (auto err = library(p, player)) return *err;
    reels = listMedia(p.out, ".mp4");
  }
  // Without a month this zero time is what readStats receives.
  statsTime when{};
  if (!month.empty()) {
    auto m = parseMonth(month);
    if (!m) return m.error();
    when = *m;
  }
  playerStats stats;
  if (auto err = readStats(folders_.data, player, when, stats)) return *err;
  const edition& week = currentEdition(std::chrono::system_clock::now());
  autoLog activity = readActivity(folders_.data);
  // The message comes from a file and goes into a successful reply, which the error path's
  // scrubbing in deskHandler does not touch.
  activity.Message = scrubSecrets(activity.Message);

  jsonWriter w;
  // A map: keys in sorted order.
  w.beginObject();
  w.key("accounts").beginArray();
  for (const auto& u : steamUsers(folders_.home))
    w.beginObject().member("id", u.ID).member("name", u.Name).member("recent", u.Recent).endObject();
  w.endArray();
  bind(activity).write(w.key("activity"));
  bind(loaded.montage).write(w.key("editing"));
  w.member("faceitReady", bothSet("FACEIT_DATA_KEY", "FACEIT_DOWNLOAD_TOKEN"));
  w.key("imports");
  writeItems(w, listMedia(folders_.cache + "/demos", ".dem"));
  w.key("music");
  writeItems(w, listMedia(folders_.data + "/Music", ".m4a"));
  bind(loaded.profile).write(w.key("profile"));
  w.key("reels");
  writeItems(w, reels);
  w.member("remote", services_.remote);
  // The setup hint is worked out only while there are no reels; afterwards it is an empty string.
  w.member("setup", reels.empty() ? setupHint(folders_.home) : std::string());
  writeJSON(w.key("stats"), stats);
  w.member("steam", player);
  w.member("studio", true);
  w.key("weekly")
      .beginObject()
      .member("name", week.name)
      .member("style", week.style)
      .member("song", week.song)
      .endObject();
  w.endObject();
  if (!w.ok()) return failure(w.error());
  return w.take();
}

result<telegramStatus> desk::telegram() {
  if (services_.remote) {
    if (!services_.remoteStatus) return failure("Локальная версия работает без сервиса");
    auto s = services_.remoteStatus(folders_.data);
    if (!s) return s.error();
    return telegramStatus{s->first, s->second};
  }
  // Without the remote service, the bot's own two variables decide both flags together.
  bool own = bothSet("ORVANE_BOT_TOKEN", "ORVANE_CHAT_ID");
  return telegramStatus{own, own};
}

//-----------------------------------------------------------------------------
// [SECTION] Save
//-----------------------------------------------------------------------------

status desk::save(const editing& montage, const preferences& profile) {
  // Kept to tell whether Auto changes and to restore the files if a later step fails. Up to the
  // setAutoStart call the code only checks, so a refusal before that point has nothing to undo.
  auto before = folders_.load();
  if (before.err) return before.err;
  if (auto err = profile.validate()) return err;
  if (services_.checkMontage)
    if (auto err = services_.checkMontage(montage.args(), folders_.data,
                                          folders_.resources + "/Soundtrack"))
      return err;
  if (profile.Faceit && !bothSet("FACEIT_DATA_KEY", "FACEIT_DOWNLOAD_TOKEN"))
    return failure("Нет доступа к FACEIT Downloads API");
  // With a remote service its status is fetched even when Notify is off, so a failing status call
  // stops the save as well.
  if (profile.Notify || services_.remote) {
    auto tg = telegram();
    if (!tg) return tg.error();
    if (profile.Notify && !tg->telegram) return failure("Сначала подключи Telegram");
  }
  if (profile.Auto) {
    auto player = profile.player(folders_.home);
    if (!player) return player.error();
  }
  // The logon entry is touched only when Auto really changes, both here and in the rollback.
  bool switched = profile.Auto != before.profile.Auto;
  if (switched)
    if (auto err = services_.setAutoStart(profile.Auto)) return err;

  // bind() needs objects it may also read into, and the parameters are const, hence the copies.
  editing newMontage = montage;
  preferences newProfile = profile;
  // Each step runs only if the one before succeeded. The watcher comes last, so that it starts
  // with both files already written, and it is started only when Auto has just been switched on.
  status err = services_.writeSettings(folders_.data, "montage.json", bind(newMontage));
  if (!err) err = services_.writeSettings(folders_.data, "profile.json", bind(newProfile));
  if (!err && switched && profile.Auto) err = services_.startWatcher();
  if (err) {
    // Put the previous settings and logon entry back; what fails here
    // cannot be helped and the first failure is what the user sees.
    (void)services_.writeSettings(folders_.data, "montage.json", bind(before.montage));
    (void)services_.writeSettings(folders_.data, "profile.json", bind(before.profile));
    if (switched) (void)services_.setAutoStart(before.profile.Auto);
  }
  return err;
}

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

result<std::string> desk::start(const apiRequest& r) {
  // Translates an action of the page into a mode and arguments for launch(). The reply says that
  // the job has started, not that it is done; the page follows it through "progress".
  std::vector<std::string> args;
  std::string mode;
  const std::string& a = r.action;
  if (a == "reels" || a == "weekly" || a == "index") {
    mode = a;
  } else if (a == "demo") {
    // The resolved path serves only as a check that the demo can be used; the job is given the
    // plain name.
    auto f = safeFile(folders_.cache + "/demos", r.file, ".dem");
    if (!f) return f.error();
    mode = "reels";
    args = {"-demo", r.file};
  } else if (a == "round" || a == "remix") {
    // The name is checked first as a file name, then against the pattern of reels that can be
    // traced to a round.
    if (!safeName(r.file, ".mp4")) return failure("Недопустимое имя файла");
    if (!re2::RE2::FullMatch(r.file, reelNamePattern()))
      return failure("Для этого ролика нет исходного раунда");
    mode = "reels";
    // "remix" puts the request's montage arguments before "-remix" and the file, while "round"
    // passes just those last two.
    if (a == "remix") args = r.montage.args();
    args.push_back("-remix");
    args.push_back(r.file);
  } else {
    return failure("Выбери действие");
  }
  if (auto err = launch(mode, args)) return *err;
  return jsonTrue;
}

// Starts the single job thread. The lock is held from the busy test until the thread is stored, so
// two requests at once cannot both start a job.
status desk::launch(const std::string& mode, const std::vector<std::string>& args) {
  std::lock_guard lock(mu_);
  if (job_.busy) return failure("Сборка уже идёт");
  // The previous job's task has ended (it cleared busy last); collect it.
  if (jobTask_.joinable()) jobTask_.join();
  // Set before the thread starts, so a progress request that arrives right away already sees a
  // busy job.
  job_ = {true, "Начинаю обработку…", 0, false};
  try {
    jobTask_ = std::thread([this, mode, args] {
      // Without a configured program the job runs this same executable.
      auto program = services_.jobProgram;
      if (program.empty()) program = {programPath()};
      status err = task(program, mode, args, [this](bool b, const std::string& m, bool f, double p) {
        report(b, m, f, p);
      });
      std::string text = err ? scrubSecrets(err->what()) : std::string();
      // Busy is cleared as the last locked step of the thread. That is what lets launch() join an
      // ended job while it holds mu_ itself. On success the last reported message stays in place.
      std::lock_guard end(mu_);
      job_.busy = false;
      if (err) {
        job_.failed = true;
        job_.message = std::move(text);
      }
    });
  } catch (const std::system_error& e) {
    // The thread never started, so nothing else would clear busy and later jobs would be refused
    // for good.
    job_.busy = false;
    return failure(std::string("не удалось запустить задачу: ") + e.what());
  }
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Uploads
//-----------------------------------------------------------------------------

namespace {

// A file that is removed when the guard goes, unless it was kept.
struct fileGuard {
  // Empty means there is nothing to remove; clearing the path is how a caller keeps the file.
  std::string path;
  ~fileGuard() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// Copies the body into a new temporary file "<prefix><random>" in `folder`;
// the copy's and the close's failures are joined.
result<std::string> bodyToTemp(httpBody& body, const std::string& folder, const std::string& prefix,
                               fileGuard& guard) {
  auto file = createTemporary(folder, prefix);
  if (!file) return file.error();
  const std::string path = file->path();
  // The guard is armed before the first byte is copied, so a failed upload leaves no partial file.
  // It belongs to the caller, which keeps the file for as long as it needs it.
  guard.path = path;
  std::vector<char> buf(1 << 20);
  status copyErr;
  for (;;) {
    auto got = body.read(buf.data(), buf.size());
    if (!got) {
      copyErr = got.error();
      break;
    }
    // A read of zero bytes marks the end of the body.
    if (*got == 0) break;
    if ((copyErr = file->writeAll(buf.data(), *got))) break;
  }
  // Closed even after a failed copy, because closing can report a write error of its own.
  status closeErr = file->close();
  if (copyErr && closeErr) return failure::join({*copyErr, *closeErr});
  if (copyErr) return *copyErr;
  if (closeErr) return *closeErr;
  return path;
}

std::optional<double> parseSeconds(std::string s) {
  // std::from_chars does not accept a leading plus. It does accept "nan" and "inf", which the
  // caller's range test has to refuse.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The track name of an excerpt: letters, digits, spaces, ".", "_" and "-"
// kept, spaces and dots trimmed; "Трек" when nothing, or too much, is left.
std::string excerptName(const std::string& raw) {
  std::string kept;
  for (std::size_t i = 0; i < raw.size();) {
    auto r = decodeRune(raw, i);
    // Moves on by at least one byte, so the loop ends whatever the decoder returns.
    i += r.size == 0 ? 1 : r.size;
    bool bad = r.rune == runeError && r.size == 1;
    if (!bad && (isLetter(r.rune) || generalCategory(r.rune) == category::Nd || r.rune == ' ' ||
                 r.rune == '.' || r.rune == '_' || r.rune == '-'))
      appendRune(kept, r.rune);
  }
  // "a/b: c." first loses the slash and the colon, then the final dot, and becomes "ab c".
  // Trimming dots also means that the result cannot start with one.
  std::size_t a = kept.find_first_not_of(" ."), b = kept.find_last_not_of(" .");
  kept = a == std::string::npos ? std::string() : kept.substr(a, b - a + 1);
  // The limit counts bytes, not letters: 60 Cyrillic letters of two bytes each just fit.
  if (kept.empty() || kept.size() > 120) return "Трек";
  return kept;
}

bool fileExists(const std::string& path) {
  // With an error code exists() does not throw, and a failed lookup counts as "not there".
  std::error_code ec;
  return std::filesystem::exists(pathFromUTF8(path), ec);
}

}  // namespace

result<std::string> desk::musicImport(httpBody& body, const httpRequest& req) {
  auto start = parseSeconds(req.param("start"));
  auto end = parseSeconds(req.param("end"));
  // The comparisons are negated so that NaN, for which each of them is false, is refused too. An
  // excerpt lasts at least 0.1 seconds and ends within the first six hours, or 21600 seconds.
  if (!start || !end || !(*start >= 0) || !(*end - *start >= 0.1) || !(*end <= 21600))
    return failure("Проверь границы отрывка");
  std::string music = folders_.data + "/Music";
  if (auto err = makeDirs(music, 0700)) return *err;

  // Both guards stand before the first file is made, so each return below removes the upload, and
  // the converted file as well unless it was moved to its final name.
  fileGuard input, output;
  body.limit(256ull << 20);
  auto temp = bodyToTemp(body, folders_.cache, ".audio-", input);
  if (!temp) return temp.error();

  std::string name = excerptName(req.param("name"));
  std::string span = formatFixed(*start, 1) + "–" + formatFixed(*end, 1);
  // Each call draws a new tag, so the retry loop at the end can ask for another name with the same
  // title and span.
  auto fileName = [&]() -> result<std::string> {
    auto tag = randomBase32(5);
    if (!tag) return tag.error();
    return name + " · " + span + " · " + *tag + ".m4a";
  };
  auto file = fileName();
  if (!file) return file.error();
  // Converted under a dotted name in the target folder itself, so an unfinished file never carries
  // the final name and the last step is a move within one folder.
  output.path = music + "/." + *file;
  double length = *end - *start;
  // The whitelists limit ffmpeg to local files in the listed audio containers, so an uploaded
  // playlist cannot make it open other addresses. "0:a:0" takes the first audio stream and leaves
  // cover pictures out.
  auto converted = runMedia(
      "ffmpeg",
      {"-v", "error", "-nostdin", "-protocol_whitelist", "file", "-format_whitelist",
       "mp3,wav,aiff,flac,mov,ogg,aac", "-i", *temp, "-ss", fsec(*start), "-t", fsec(length),
       "-map", "0:a:0", "-map_metadata", "-1", "-af",
       "afade=in:d=0.015,afade=out:st=" + fsec(length - 0.015) + ":d=0.015", "-ar", "48000", "-ac",
       "2", "-c:a", "aac", "-b:a", "256k", output.path},
      mediaErrors::collect);
  if (!converted) return failure("Не удалось прочитать аудиофайл");
  auto probed = runMedia("ffprobe",
                         {"-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=duration", "-of", "csv=p=0", output.path},
                         mediaErrors::collect);
  if (!probed) return probed.error();
  // A start past the audio's end leaves a file with no samples: ffmpeg and
  // ffprobe both succeed, and ffprobe prints no duration.
  auto duration = parseProbeValue(probed->output);
  if (!duration || !(*duration > 0)) return failure("Не удалось прочитать аудиофайл");

  // At most nine moves, the first one and eight with new tags. A retry happens only if the final
  // name exists and the converted file is still there; other failures are returned at once.
  for (int tries = 0;; ++tries) {
    std::string final = music + "/" + *file;
    auto err = moveNoReplace(output.path, final);
    if (!err) {
      // Disarms the guard, since the file now lives under its final name.
      output.path.clear();
      return encodeString(*file);
    }
    // A name taken meanwhile draws a new tag.
    if (tries >= 8 || !fileExists(final) || !fileExists(output.path)) return *err;
    file = fileName();
    if (!file) return file.error();
  }
}

result<std::string> desk::importUpload(httpBody& body, const httpRequest& req) {
  // One byte more than 2 GiB, so that a body that is too long can be told from one of exactly 2
  // GiB.
  constexpr std::uint64_t limit = (2ull << 30) + 1;
  std::chrono::system_clock::time_point modified{};
  std::string ms = req.param("modified");
  if (!ms.empty() && ms[0] == '+') ms.erase(0, 1);
  if (auto v = parseCount(ms)) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The browser's file time in milliseconds. A missing, malformed, zero or future value leaves
    // `modified` at the zero time.
    if (*v >= 1 && *v <= static_cast<std::uint64_t>(now))
      modified = std::chrono::system_clock::time_point(std::chrono::milliseconds(*v));
  }
  // A declared length past the limit is refused before any byte is read,
  // with the importer's own text.
  if (auto d = body.declared(); d && *d > limit) return failure("Демка больше 2 ГиБ");
  body.limit(limit);
  auto name = services_.importDemo(folders_, body, modified);
  if (!name) return name.error();
  return encodeString(*name);
}

//-----------------------------------------------------------------------------
// [SECTION] API
//-----------------------------------------------------------------------------

result<std::string> desk::api(const std::string& name, httpRequest& req, httpReply&) {
  // Keep commands that change something under POST, because deskHandler checks the Origin field
  // for that method alone. The text returned is the JSON reply, and a failure becomes status 400
  // there.
  if (req.method == "GET") {
    if (name == "progress") {
      jobState j = job();
      return encode([&](jsonWriter& w) { bind(j).write(w); });
    }
    if (name == "status") {
      auto s = telegram();
      if (!s) return s.error();
      return encode([&](jsonWriter& w) {
        w.beginObject()
            .member("telegram", s->telegram)
            .member("telegramEnabled", s->telegramEnabled)
            .endObject();
      });
    }
    if (name == "state") return state(req.param("month"));
    return failure("Неподдерживаемый запрос");
  }
  if (req.method != "POST") return failure("Неподдерживаемый запрос");
  // These three read the body themselves and may be large, so they must come before readAll below,
  // which consumes the body and allows 32 KiB.
  if (name == "studio") return publish(*req.body);
  if (name == "import") return importUpload(*req.body, req);
  if (name == "music") return musicImport(*req.body, req);

  auto text = readAll(*req.body, 32 * 1024);
  if (!text) return text.error();
  // The remaining commands share one request form, so "link" and "unlink" also need a body that
  // decodes.
  auto r = decodeRequest(*text);
  if (!r) return r.error();
  if (name == "save") {
    if (auto err = save(r->montage, r->profile)) return *err;
    return jsonTrue;
  }
  if (name == "send") {
    // The video is looked up in the current player's folder, and delivery gets the same resolved
    // folders.
    auto a = active();
    if (!a) return a.error();
    auto video = safeFile(a->out, r->file, ".mp4");
    if (!video) return video.error();
    auto loaded = folders_.load();
    if (loaded.err) return *loaded.err;
    if (auto err = services_.deliver(*a, loaded.profile, *video)) return *err;
    return jsonTrue;
  }
  if (name == "start") return start(*r);
  if (name == "link" || name == "unlink") {
    if (!services_.remote || !services_.remoteLink || !services_.remoteUnlink)
      return failure("Локальная версия работает без сервиса");
    if (name == "link") {
      auto address = services_.remoteLink(folders_.data);
      if (!address) return address.error();
      return encodeString(*address);
    }
    // The service is unlinked first, and Notify is switched off only if that succeeded. save()
    // does not allow Notify without Telegram, so leaving it on would block the next save.
    if (auto err = services_.remoteUnlink(folders_.data)) return *err;
    auto loaded = folders_.load();
    if (loaded.err) return *loaded.err;
    loaded.profile.Notify = false;
    if (auto err = services_.writeSettings(folders_.data, "profile.json", bind(loaded.profile)))
      return *err;
    return jsonTrue;
  }
  return failure("Неизвестная команда");
}

namespace {

// Equal texts, in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of all bytes instead of stopping at the first one. A difference in
  // length returns early, but the handler passes a piece cut to the prefix's own length.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char* pageType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  // Of the four page files deskHandler serves, only mark.svg gets here.
  return "image/svg+xml";
}

}  // namespace

// The handler keeps a reference to d, so the desk must outlive the serving. It answers page files
// and media itself and leaves the rest to desk::api.
httpServer::handler deskHandler(const std::string& address, const std::string& prefix, desk& d) {
  return [address, prefix, &d](httpRequest& req, httpReply& w) {
    // An exact Host match refuses pages that reach this port under another host name. The length
    // test comes before the comparison, which needs a full prefix to cut.
    bool allowed = req.count("Host") == 1 && req.value("Host") == address && req.originForm &&
                   req.path.size() >= prefix.size() &&
                   sameSecret(std::string_view(req.path).substr(0, prefix.size()), prefix);
    // Browsers send Origin with a POST, so a form or script of another site is refused here even
    // if it knew the path.
    if (allowed && req.method == "POST")
      allowed = req.count("Origin") == 1 && req.value("Origin") == "http://" + address;
    if (!allowed) {
      w.header("Content-Type", "text/plain; charset=utf-8");
      w.send(403, "Forbidden\n");
      return;
    }
    // Comes after the checks, so refused requests do not keep the program from going idle.
    d.touch();
    std::string name = req.path.substr(prefix.size());
    if (req.method == "GET") {
      std::string_view page = name.empty() ? "index.html" : std::string_view(name);
      if (name.empty() || name == "app.js" || name == "app.css" || name == "mark.svg") {
        const pageFile* f = findPageFile(page);
        if (!f) return notFound(w);
        w.header("Content-Type", pageType(f->name));
        w.send(200, f->bytes);
        return;
      }
      if (name == "file") return d.serveFile(req, w);
    }
    w.header("Content-Type", "application/json");
    auto value = d.api(name, req, w);
    // api() is given the reply too; if an answer has already gone out, no second one may follow.
    if (w.sent()) return;
    if (!value) {
      // Failures can quote the output of other programs or services, so the text is scrubbed
      // before it reaches the page.
      std::string text = scrubSecrets(value.error().what());
      w.send(400, encode([&](jsonWriter& j) {
               j.beginObject().member("error", text).endObject();
             }) + "\n");
      return;
    }
    w.send(200, *value + "\n");
  };
}

//-----------------------------------------------------------------------------
// [SECTION] Mode
//-----------------------------------------------------------------------------

result<std::unique_ptr<deskServer>> deskServer::start(paths folders, deskSettings settings,
                                                      deskServices services) {
  // The order of the steps matters: listening yields the address, the handler needs address,
  // prefix and desk, and serving begins last, when all of them are in place.
  std::unique_ptr<deskServer> s(new deskServer());
  s->settings_ = settings;
  auto server = httpServer::listen({.headerTimeout = settings.headerTimeout,
                                    .idleTimeout = settings.idleTimeout,
                                    .drainTimeout = settings.drainTimeout,
                                    .replyFields = securityFields()});
  if (!server) return server.error();
  s->server_ = std::move(*server);
  s->address_ = s->server_->address();
  auto prefix = sessionPrefix();
  if (!prefix) return prefix.error();
  s->prefix_ = *prefix;
  s->desk_ = std::make_unique<desk>(std::move(folders), std::move(services));
  // The object lives on the heap, so this pointer stays valid when the unique_ptr is handed to the
  // caller.
  deskServer* self = s.get();
  s->server_->serve(deskHandler(s->address_, s->prefix_, *s->desk_), [self](const failure& f) {
    std::lock_guard lock(self->mu_);
    // The first failure is kept, since later ones are often just its consequences.
    if (!self->failed_) self->failed_ = f;
    self->wake_.notify_all();
  });
  return s;
}

// Closes the server before the members go, because its handler refers to desk_ and its failure
// callback to this object.
deskServer::~deskServer() { close(); }

void deskServer::close() {
  // There is no server yet if start() gave up because listening failed.
  if (server_) server_->close();
}

status deskServer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Waiting releases mu_, which lets the failure callback store its result and end the wait
    // early. Otherwise the loop wakes once per tick to ask whether the desk is idle.
    wake_.wait_for(lock, settings_.tick, [&] { return failed_.has_value(); });
    if (failed_) return failed_;
    // An idle desk is the normal end, so no failure is returned.
    if (desk_->idleFor(settings_.idleWindow)) return std::nullopt;
  }
}

// Blocks until the server fails or the desk has been idle long enough. Returning destroys the
// server object, also when the browser could not be opened.
status desktop(const std::vector<std::string>& args, const deskSettings& settings,
               deskServices services) {
  auto [folders, err] = directories();
  if (err) return err;
  auto s = deskServer::start(std::move(folders), settings, std::move(services));
  if (!s) return s.error();
  std::string url = (*s)->url();
  // The part after "#" stays in the browser and is not sent to the server, so the session prefix
  // check is not affected.
  if (!args.empty() && args[0] == "profile") url += "#profile";
  if (auto e = openURL(url)) return e;
  return (*s)->run();
}

}  // namespace orvane
