// Demo import and FACEIT: the import into the demo cache, FACEIT's four
// requests and the download of a signed link.
//
// [SECTION] Import  temporaries, receiving, placing
// [SECTION] FACEIT  the requests, history, links, sync, fetch
#include "app/reels/faceit.h"

#include <filesystem>
#include <utility>

#include <re2/re2.h>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/text.h"
#include "app/match/demo.h"
#include "app/platform/http.h"
#include "app/platform/platform.h"
#include "app/reels/matches.h"

namespace fs = std::filesystem;

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Import
//-----------------------------------------------------------------------------

namespace {

// A temporary file, removed with the object unless it was placed.
class temporary {
 public:
  temporary() = default;
  explicit temporary(std::string path) : path_(std::move(path)) {}
  // The source is left with an empty path, so only one object ever removes the file.
  temporary(temporary&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  temporary& operator=(temporary&& o) noexcept {
    // Without this test a self-move would delete the very file it is meant to keep.
    if (this != &o) {
      drop();
      path_ = std::exchange(o.path_, {});
    }
    return *this;
  }
  // Copies would share one path, and the first to be destroyed would remove the file under the
  // other.
  temporary(const temporary&) = delete;
  temporary& operator=(const temporary&) = delete;
  ~temporary() { drop(); }
  const std::string& path() const { return path_; }
  // Gives up the file without touching it; an empty path makes the destructor do nothing.
  void placed() { path_.clear(); }

 private:
  void drop() {
    if (path_.empty()) return;
    // Removal errors are dropped, since this also runs from the destructor, where nobody could
    // receive them.
    std::error_code ec;
    fs::remove(pathFromUTF8(path_), ec);
    path_.clear();
  }
  std::string path_;
};

// One shared failure, so that an uploaded demo and a downloaded one are refused with the same
// text.
const failure& tooLarge() {
  static const failure f("Демка больше 2 ГиБ");
  return f;
}

// The name is joined to the cache folder as it stands, so it may hold no separator or colon. The
// extension is matched in lower case and needs something before it: "a.dem" passes, ".dem" and
// "a.DEM" do not.
bool validImportName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".dem") == 0 &&
         name.find_first_of("/\\:") == std::string::npos && name != "." && name != "..";
}

// A regular, complete demo at `path` (a symbolic link is none).
bool storedDemo(const std::string& path) {
  std::error_code ec;
  const fs::path p = pathFromUTF8(path);
  // symlink_status looks at the link itself, not its target. A missing file has another type too,
  // so it also ends here as false.
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
  const auto size = fs::file_size(p, ec);
  return !ec && size <= demoLimit && completeReplay(path, size);
}

// The bytes of `body` in a new ".incoming-" file in `folder`, at most the
// demo limit; one byte more is "Демка больше 2 ГиБ".
result<temporary> receive(const std::string& folder, byteSource& body) {
  auto file = createTemporary(folder, ".incoming-", "", 0600);
  if (!file) return file.error();
  // From here every early return removes the partly written file.
  temporary kept(file->path());
  std::string buf(std::size_t(1) << 20, '\0');
  std::uint64_t total = 0;
  for (;;) {
    auto n = body.read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    total += *n;
    // Checked before the write, so a body of exactly demoLimit bytes passes and the first byte
    // beyond it is never stored.
    if (total > demoLimit) return tooLarge();
    if (auto f = file->writeAll(buf.data(), *n)) return *f;
  }
  // Closing can still report a failed write, so the file counts as received only after it
  // succeeds.
  if (auto f = file->close()) return *f;
  return kept;
}

// Steps after the bytes have arrived: decompress, check, copy with the
// digest, name, place.
result<std::string> place(const std::string& folder,
                          const temporary& incoming, std::string name,
                          std::chrono::system_clock::time_point modified) {
  // (A decompressed copy is a scratch file that lives as long as `plain`.)
  auto plain = unpackLimited(incoming.path(), demoLimit);
  // `incoming` may be compressed. The limit applies again to the unpacked size, which the limit on
  // the received bytes does not bound.
  if (!plain) return plain.error();

  const failure incomplete("Нужна полная серверная демка CS2");
  auto in = openForReading(plain->path());
  if (!in) return in.error();
  auto st = in->stat();
  if (!st) return st.error();
  // The checks are made on the unpacked file, before the second temporary is created, so an
  // incomplete demo costs no copy.
  if (!st->regular || st->size > demoLimit || !completeReplay(plain->path(), st->size))
    return incomplete;

  // The copy is made in the destination folder under a temporary name, so the final name appears
  // only once all bytes are written and closed.
  auto out = createTemporary(folder, ".verified-", "", 0644);
  if (!out) return out.error();
  temporary verified(out->path());
  sha256Hasher digest;
  std::string buf(std::size_t(1) << 20, '\0');
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    // Digest and copy take the same buffer, so the sum describes exactly the bytes written and the
    // demo is read once.
    if (auto f = digest.update(buf.data(), *n)) return *f;
    if (auto f = out->writeAll(buf.data(), *n)) return *f;
  }
  if (auto f = out->close()) return *f;
  auto sum = digest.finish();
  if (!sum) return sum.error();
  // A name taken from the contents makes a repeated import of the same demo meet its earlier copy
  // below instead of storing a second one.
  if (name.empty()) name = "import-" + hexDigits(sum->data(), 12) + ".dem";

  const std::string target = joinPath(folder, name);
  // The default time point stands for "no time given". The time is set before the move, so the
  // demo is never seen under its final name with the wrong one.
  if (modified != std::chrono::system_clock::time_point{})
    if (auto f = setFileTimes(verified.path(), modified)) return *f;
  // Never over a stored demo: a second upload or a run's FACEIT sync may
  // place the same name at the same moment.
  status moved = moveNoReplace(verified.path(), target);
  if (!moved) {
    // The temporary name no longer exists after the move, so the guard must let go of it.
    verified.placed();
    return name;
  }
  std::error_code ec;
  // If nothing is at the target, the move failed for some other reason and that failure is
  // returned. Otherwise the name was taken: a complete demo there counts as success, and the new
  // copy is removed by `verified`. The two files' contents are not compared.
  if (!fs::exists(fs::symlink_status(pathFromUTF8(target), ec))) return *moved;
  if (storedDemo(target)) return name;
  return failure("По этому имени уже есть повреждённая или недоступная запись");
}

result<std::string> importInto(const paths& folders, const std::string& name,
                               std::chrono::system_clock::time_point modified,
                               const std::function<result<temporary>(const std::string&)>& bytes) {
  // The name is checked before any folder is made or byte read. An empty one is allowed and means
  // that place derives it from the digest.
  if (!name.empty() && !validImportName(name)) return failure("Неверное имя записи");
  const std::string folder = joinPath(folders.cache, "demos");
  if (auto f = makeDirs(folder, 0700)) return *f;
  // `bytes` is called with the demos folder and fills a temporary there. That file is held until
  // place returns and is then removed, whatever the outcome.
  auto incoming = bytes(folder);
  if (!incoming) return incoming.error();
  return place(folder, *incoming, name, modified);
}

}  // namespace

result<std::string> importDemo(const paths& folders, byteSource& body, const std::string& name,
                               std::chrono::system_clock::time_point modified) {
  return importInto(folders, name, modified,
                    [&](const std::string& folder) { return receive(folder, body); });
}

//-----------------------------------------------------------------------------
// [SECTION] FACEIT
//-----------------------------------------------------------------------------

namespace {

// Compiled on first use and then shared. IDs that match hold only letters, digits and hyphens, so
// they can go into request paths and file names unescaped.
const re2::RE2& faceitIDPattern() {
  static const re2::RE2 p("^[a-zA-Z0-9-]{8,80}$");
  return p;
}

// A query value with everything but the unreserved characters escaped.
std::string queryEscape(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // The unsigned value keeps bytes above 127 from giving a negative index. The byte C3 gives 12
    // and 3, written as "%C3"; a space becomes "%20".
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += digits[u >> 4];
      out += digits[u & 15];
    }
  }
  return out;
}

// A JSON body to send.
class textSource : public byteSource {
 public:
  explicit textSource(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const { return text_.size(); }
  result<std::size_t> read(char* buf, std::size_t n) override {
    // At the end of the text this is 0, which readers of a byteSource take as the end of the body.
    const std::size_t k = std::min(n, text_.size() - at_);
    std::copy_n(text_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// The member `key` of an object as `T`, else nothing.
template <class T>
std::optional<T> member(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  // The type is tested before get, which would throw on a mismatch. Nothing is converted: a number
  // sent as the string "12" counts as missing.
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return std::nullopt;
  } else {
    if (!it->is_number_integer()) return std::nullopt;
  }
  return it->template get<T>();
}

const failure& badReply() {
  static const failure f("FACEIT прислал неверный ответ");
  return f;
}

}  // namespace

bool validFaceitID(const std::string& id) { return re2::RE2::FullMatch(id, faceitIDPattern()); }

bool faceitDemoLink(const std::string& address, const std::vector<std::string>& domains) {
  auto url = parseAddress(address);
  if (!url || url->scheme != "https" || url->hasUserinfo || url->hasPort) return false;
  // (The parsed host is in lower case, and so are the domains.)
  for (const std::string& d : domains) {
    // The leading dot demands a true subdomain. For the domain x.y the host a.x.y passes, while
    // x.y itself and ax.y do not.
    const std::string tail = "." + d;
    if (url->host.size() > tail.size() &&
        url->host.compare(url->host.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

faceitAPI faceitConfig(const serviceConfig& services) {
  return {environmentValue("FACEIT_DATA_KEY"), environmentValue("FACEIT_DOWNLOAD_TOKEN"), services};
}

status faceitAPI::request(const std::string& path, const nlohmann::ordered_json* body,
                          nlohmann::ordered_json& reply) const {
  // The presence of a body decides both the credential and the method: with one it is a POST with
  // the download token, without one a GET with the data key.
  const std::string& credential = body ? downloadToken : dataKey;
  if (credential.empty())
    return failure("Нет доступа к FACEIT API. Добавь скачанную демку через «Импорт»");
  const failure offline("Нет подключения к FACEIT");
  auto url = parseAddress(services.faceitBase + path);
  if (!url) return offline;
  webRequest req;
  req.method = body ? "POST" : "GET";
  req.url = *url;
  req.headers = {{"Authorization", "Bearer " + credential}};
  req.timeout = services.faceitTimeout;
  req.maxBody = services.faceitReplyLimit;
  // Declared outside the if because req.body points at it and the exchange reads from it later.
  std::optional<textSource> sent;
  if (body) {
    sent.emplace(body->dump());
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = &*sent;
    req.bodyLength = sent->size();
  }
  std::string text;
  auto resp = httpExchange(req, text, services.transport);
  if (!resp) return offline;
  if (resp->status != 200)
    return failure("FACEIT ответил HTTP " + std::to_string(resp->status) +
                   ". Проверь привязку Steam и доступ к демкам");
  if (resp->truncated) return badReply();
  // Parsing without exceptions yields a discarded value for malformed text, which the next line
  // turns into a failure.
  reply = nlohmann::ordered_json::parse(text, nullptr, false);
  if (reply.is_discarded()) return badReply();
  return std::nullopt;
}

result<std::vector<faceitMatch>> faceitAPI::history(const std::string& steamID) const {
  nlohmann::ordered_json player;
  if (auto f = request("/data/v4/players?game=cs2&game_player_id=" + queryEscape(steamID), nullptr,
                       player))
    return *f;
  // A missing or non-string ID becomes "", which the pattern refuses, so one test covers every bad
  // answer.
  const std::string id = member<std::string>(player, "player_id").value_or("");
  if (!validFaceitID(id)) return failure("FACEIT не нашёл профиль CS2 для этого SteamID");
  nlohmann::ordered_json list;
  if (auto f = request("/data/v4/players/" + id + "/history?game=cs2&limit=4", nullptr, list))
    return *f;
  std::vector<faceitMatch> out;
  if (!list.is_object() || !list.contains("items") || !list["items"].is_array()) return badReply();
  // An item lacking a field is kept with "" or 0 in its place; sync skips such entries rather than
  // failing the whole list.
  for (const auto& item : list["items"])
    out.push_back({member<std::string>(item, "match_id").value_or(""),
                   member<std::int64_t>(item, "finished_at").value_or(0)});
  return out;
}

result<std::string> faceitAPI::signedLink(const std::string& matchID) const {
  if (!validFaceitID(matchID)) return failure("Неверный номер матча FACEIT");
  nlohmann::ordered_json match;
  if (auto f = request("/data/v4/matches/" + matchID, nullptr, match)) return *f;
  // An empty string is the answer for a match that lists no demo, and fetch treats it as nothing
  // to do. A demo_url of the wrong type is a bad reply instead.
  if (!match.is_object() || !match.contains("demo_url")) return std::string();
  const auto& urls = match["demo_url"];
  if (!urls.is_array()) return badReply();
  if (urls.empty()) return std::string();
  if (!urls[0].is_string()) return badReply();
  // Only the first listed resource is exchanged for a signed link.
  const nlohmann::ordered_json body = {{"resource_url", urls[0].get<std::string>()}};
  nlohmann::ordered_json link;
  if (auto f = request("/download/v2/demos/download", &body, link)) return *f;
  std::string address;
  if (link.is_object() && link.contains("payload"))
    address = member<std::string>(link["payload"], "download_url").value_or("");
  // The link is checked against the allowed domains here, before fetch connects to it.
  if (!faceitDemoLink(address, services.faceitDomains))
    return failure("Некорректная ссылка на демку FACEIT");
  return address;
}

status faceitAPI::sync(const std::string& steamID, const paths& folders) const {
  auto matches = history(steamID);
  if (!matches) return matches.error();
  std::vector<failure> failed;
  for (const faceitMatch& m : *matches) {
    // A match without an end time or with an unusable ID is passed over silently.
    if (m.End <= 0 || !validFaceitID(m.ID)) continue;
    const std::string name = "faceit-" + m.ID + ".dem";
    // The name depends only on the match ID, so a complete demo from an earlier sync is recognised
    // and no link is requested for it.
    if (storedDemo(joinPath(joinPath(folders.cache, "demos"), name))) continue;
    // One failed match does not stop the others; the failures are gathered and returned joined.
    if (auto f = fetch(m.ID, m.End, folders, name)) failed.push_back(*f);
  }
  if (failed.empty()) return std::nullopt;
  return failure::join(failed);
}

status faceitAPI::fetch(const std::string& matchID, std::int64_t end, const paths& folders,
                        const std::string& name) const {
  auto address = signedLink(matchID);
  if (!address) return address.error();
  if (address->empty()) return std::nullopt;
  const failure lost("Не удалось скачать демку FACEIT");
  auto url = parseAddress(*address);
  if (!url) return lost;

  // The body goes straight into the import's incoming file.
  std::optional<failure> refused;
  // Handed to importInto in place of receive, so a download goes through the same checks and
  // placing as an upload. It runs before importInto returns, which keeps the captured references
  // valid.
  auto received = [&](const std::string& folder) -> result<temporary> {
    auto file = createTemporary(folder, ".incoming-", "", 0600);
    if (!file) return file.error();
    temporary kept(file->path());
    webRequest req;
    req.url = *url;
    req.timeout = services.faceitDownloadTimeout;
    // One byte above the limit is let through so that the callback can see the excess and name it
    // as the reason.
    req.maxBody = demoLimit + 1;
    std::uint64_t total = 0;
    int statusCode = 0;
    auto resp = httpExchange(
        req,
        [&](const webResponse& head, std::string_view piece) -> status {
          // The status is kept outside the callback, because the failure returned for a bad one
          // carries no text meant for the user.
          statusCode = head.status;
          if (head.status != 200) return failure("status");
          // A declared length over the limit ends the download at its first piece; the running
          // total covers replies that declare none or a wrong one.
          if (head.length && *head.length > demoLimit) {
            refused = failure("Демка FACEIT больше 2 ГиБ");
            return *refused;
          }
          total += piece.size();
          if (total > demoLimit) {
            refused = tooLarge();
            return *refused;
          }
          if (auto f = file->writeAll(piece)) {
            refused = *f;
            return f;
          }
          return std::nullopt;
        },
        services.transport);
    // The order matters: the callback's own reason comes first, then a bad HTTP status, and only
    // then the general failure, which would otherwise hide both.
    if (refused) return *refused;
    if (statusCode != 0 && statusCode != 200)
      return failure("Загрузка демки FACEIT: HTTP " + std::to_string(statusCode));
    if (!resp) return lost;
    // Repeats the status and length checks for a reply whose body brought no piece, where the
    // callback never ran and statusCode is still 0.
    if (resp->status != 200) return failure("Загрузка демки FACEIT: HTTP " + std::to_string(resp->status));
    if (resp->length && *resp->length > demoLimit) return failure("Демка FACEIT больше 2 ГиБ");
    if (auto f = file->close()) return *f;
    return kept;
  };
  // The match's end, in seconds since the epoch, becomes the file's modification time. sync passes
  // only values above 0, so it is not mistaken for "no time given".
  auto stored = importInto(folders, name,
                           std::chrono::system_clock::time_point(std::chrono::seconds(end)), received);
  if (!stored) return stored.error();
  return std::nullopt;
}

}  // namespace orvane
