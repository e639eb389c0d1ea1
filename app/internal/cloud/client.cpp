// The service client: its address and device key, the common request, the
// links it hands back and the video upload.
#include "app/internal/cloud/client.h"

#include <filesystem>

#include <re2/re2.h>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/settings.h"
#include "app/base/text.h"
#include "app/internal/cloud/cloud.h"
#include "app/platform/http.h"
#include "app/platform/platform.h"

namespace fs = std::filesystem;

namespace orvane::cloud {

namespace {

// Compiled once, on first use, and shared by later calls. A trailing line break in the key file is
// enough to fail the match, so an edited file can be refused even when its letters are intact.
const re2::RE2& deviceKeyPattern() {
  static const re2::RE2 p("^[A-Z2-7]{26,64}$");
  return p;
}

// The key file, or nothing when there is none; a file far larger than any
// key is damaged.
result<std::optional<std::string>> readKey(const std::string& path) {
  // Opening comes first and existence is checked only after a failure. symlink_status does not
  // follow links, so a dangling link counts as present and gives the open error instead of leading
  // to a new key.
  auto f = openForReading(path);
  if (!f) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(pathFromUTF8(path), ec))) return std::optional<std::string>();
    return f.error();
  }
  // Twice the longest valid key of 64 characters. Reads may come back short, so they are gathered
  // until one returns 0.
  std::string key(128, '\0');
  std::size_t have = 0;
  for (;;) {
    auto got = f->read(key.data() + have, key.size() - have);
    if (!got) return got.error();
    if (*got == 0) break;
    have += *got;
    // A full buffer must fail here: the next read would ask for 0 bytes, and its 0 would pass for
    // the end of the file. A file of 127 bytes gets past this and is left to the pattern check in
    // Open().
    if (have == key.size()) return failure("повреждён ключ устройства Orvane");
  }
  key.resize(have);
  return std::optional<std::string>(std::move(key));
}

// A new key, written and flushed under a temporary name, then linked to
// the key file's name. A key file that another process made meanwhile
// stands.
status makeKey(const std::string& data, const std::string& path) {
  auto key = randomBase32(26);
  if (!key) return key.error();
  auto tmp = createTemporary(data, ".orvane-token-", "", 0600);
  if (!tmp) return tmp.error();
  const std::string tmpPath = tmp->path();
  status err = tmp->writeAll(*key);
  if (!err) err = tmp->sync();
  // The file is closed even after a failed write or sync, and the earliest failure is the one
  // kept.
  if (status closed = tmp->close(); closed && !err) err = closed;
  if (!err) {
    // A hard link fails when the name is taken, where a rename could replace another process's
    // key. It also makes the key appear under its final name only once fully written. If the name
    // exists after a failure, that counts as success.
    err = hardLink(tmpPath, path);
    std::error_code ec;
    if (err && fs::exists(fs::symlink_status(pathFromUTF8(path), ec))) err = std::nullopt;
  }
  std::error_code ec;
  // Runs on success too: the key's data stays reachable through the linked name.
  fs::remove(pathFromUTF8(tmpPath), ec);
  return err;
}

const failure& noService() {
  static const failure f("сервис Orvane недоступен. Проверь подключение");
  return f;
}

// The reply's member `key` when it is a text (the name matched without
// regard to letter case), else empty.
std::string textMember(const nlohmann::ordered_json& reply, const std::string& key) {
  std::string value;
  if (!reply.is_object() || jsonRecord("reply").field(key, value).read(reply)) return {};
  return value;
}

}  // namespace

std::string keyFileName(const std::string& base) {
  // Eight bytes give 16 hex digits. The name depends on the exact spelling of `base`, so a change
  // to the normalisation in Open() would make existing installations look for another file and
  // create a new key.
  auto digest = sha256(base);
  return "orvane-" + (digest ? hexDigits(digest->data(), 8) : std::string(16, '0')) + ".key";
}

// Nothing is checked here; Open() validates the address and the key before constructing.
Client::Client(std::string base, std::string token, serviceConfig services)
    : base_(std::move(base)), token_(std::move(token)), services_(std::move(services)) {}

Client::~Client() = default;

result<std::shared_ptr<Client>> Open(const std::string& address, const std::string& data,
                                     const serviceConfig& services) {
  const failure notHTTPS("для сервиса Orvane нужен адрес HTTPS");
  std::string trimmed = address;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  auto url = parseAddress(trimmed);
  if (!url || url->hasUserinfo || url->hasQuery || trimmed.find('#') != std::string::npos)
    return notHTTPS;
  const bool loopback = url->host == "127.0.0.1" || url->host == "[::1]";
  if (url->scheme != "https" && !(url->scheme == "http" && loopback)) return notHTTPS;
  std::string base = url->text();
  if (url->path == "/") base.pop_back();  // the "/" the parser puts in

  if (auto f = makeDirs(data, 0700)) return *f;
  const std::string path = joinPath(data, keyFileName(base));
  auto key = readKey(path);
  if (!key) return key.error();
  if (!*key) {
    if (auto f = makeKey(data, path)) return *f;
    // Read back instead of using the generated value, because another process's key may have won
    // in makeKey().
    key = readKey(path);
    if (!key) return key.error();
  }
  // A file that is still absent after makeKey() is reported as damaged too.
  if (!*key || !re2::RE2::FullMatch(**key, deviceKeyPattern()))
    return failure("повреждён ключ устройства Orvane");
  return std::make_shared<Client>(base, **key, services);
}

status Client::request(const std::string& operation, byteSource* body, std::uint64_t size,
                       const std::string& caption, nlohmann::ordered_json* reply) const {
  auto url = parseAddress(base_ + "/v1/" + operation);
  if (!url) return noService();
  webRequest req;
  req.method = "POST";
  req.url = *url;
  req.headers = {{"Authorization", "Bearer " + token_}};
  req.maxBody = services_.serviceReplyLimit;
  if (body && size > 0) {
    req.headers.push_back({"Content-Type", "video/mp4"});
    // Base64 keeps line breaks and non-ASCII text in the caption from breaking the header.
    req.headers.push_back({"X-Orvane-Caption", base64(caption)});
    req.body = body;
    req.bodyLength = size;
    req.timeout = services_.uploadTimeout;
  } else {
    req.timeout = services_.serviceTimeout;
  }
  std::string text;
  auto resp = httpExchange(req, text, services_.transport);
  if (!resp) return noService();
  // With exceptions off, bad JSON yields a discarded value, so each branch below decides whether
  // that matters.
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (resp->status == 200) {
    // Without `reply`, as for unlink and video, status 200 alone is success, whatever the body
    // holds.
    if (!reply) return std::nullopt;
    if (j.is_discarded() || resp->truncated) return failure("сервис Orvane: неверный ответ");
    *reply = std::move(j);
    return std::nullopt;
  }
  if (!j.is_discarded())
    if (std::string e = textMember(j, "error"); !e.empty()) return failure(e);
  return failure("сервис Orvane вернул HTTP " + std::to_string(resp->status));
}

result<std::string> Client::link(const std::string& operation,
                                 const std::vector<std::string>& allowed) const {
  nlohmann::ordered_json reply;
  if (auto f = request(operation, nullptr, 0, "", &reply)) return *f;
  const failure bad("неверная ссылка от сервиса Orvane");
  const std::string text = textMember(reply, "url");
  auto url = parseAddress(text);
  if (!url || url->scheme != "https" || url->hasUserinfo) return bad;
  // The port takes part in the comparison: "host:8443" does not match an allowed "host".
  const std::string host = url->host + (url->hasPort ? ":" + url->port : "");
  for (const std::string& a : allowed)
    if (host == a) return text;
  return bad;
}

status Client::SendVideo(const std::string& video, const std::string& caption) const {
  auto file = openVideo(video, caption);
  if (!file) return file.error();
  status err = request("video", &*file, file->size(), caption, nullptr);
  // The request streams from this file, so it closes only afterwards, whether or not the upload
  // succeeded.
  file->close();
  return err;
}

result<cloud::Status> Client::Status() const {
  nlohmann::ordered_json reply;
  if (auto f = request("status", nullptr, 0, "", &reply)) return *f;
  cloud::Status s;
  auto rec = jsonRecord("Status").field("telegram", s.Telegram).field("telegramEnabled", s.TelegramEnabled);
  if (auto f = rec.read(reply)) return *f;
  return s;
}

result<std::string> Client::Link() const { return link("link", {services_.telegramLinkHost}); }

status Client::Unlink() const { return request("unlink", nullptr, 0, "", nullptr); }

}  // namespace orvane::cloud
