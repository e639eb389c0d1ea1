// Telegram delivery: the bot's limits and the sendVideo request.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/unicode.h"
#include "app/internal/cloud/cloud.h"
#include "app/platform/http.h"

namespace orvane::cloud {

//-----------------------------------------------------------------------------
// [SECTION] Video file
//-----------------------------------------------------------------------------

result<Video> openVideo(const std::string& path, std::string_view caption) {
  // Checked before the file is opened. A caption that is not valid UTF-8 gets the same text as one
  // that is too long; a count of exactly 1024 passes.
  if (!validUTF8(caption) || runeCount(caption) > CaptionLimit)
    return failure("подпись Telegram длиннее 1024 символов");
  const failure tooBig("бот Telegram принимает видео до 50 МБ");
  auto file = openForReading(path);
  if (!file) return tooBig;
  auto st = file->stat();
  if (!st || !st->regular || st->size == 0 || st->size > VideoLimit) return tooBig;
  // The size is fixed here. multipartBody later promises and sends exactly this many bytes of the
  // file.
  Video v(std::move(*file), st->size);
  char head[12];
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the head is collected in a loop. A file
  // shorter than 12 bytes leaves `have` below 12 and is refused as not an MP4.
  while (have < sizeof head) {
    auto got = v.read(head + have, sizeof head - have);
    if (!got || *got == 0) break;
    have += *got;
  }
  if (have < sizeof head || std::memcmp(head + 4, "ftyp", 4) != 0) return failure("нужен файл MP4");
  // The check above consumed 12 bytes. Without the rewind the upload would start inside the file
  // and end before its declared length.
  if (v.file_.seek(0)) return failure("нужен файл MP4");
  return v;
}

//-----------------------------------------------------------------------------
// [SECTION] Send video
//-----------------------------------------------------------------------------

namespace {

// Compiled once, on first use. The token becomes part of the address path, so characters such as
// "/" or "?" must not get through.
const re2::RE2& botTokenPattern() {
  static const re2::RE2 p("^[0-9]+:[A-Za-z0-9_-]+$");
  return p;
}

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

// The multipart body: the heads, the file, the tail, read in turn.
class multipartBody : public byteSource {
 public:
  multipartBody(std::string head, Video& file, std::string tail)
      : head_(std::move(head)), file_(file), tail_(std::move(tail)) {}
  // Becomes the request's declared length, so it must equal the bytes that read() hands out.
  std::uint64_t size() const { return head_.size() + file_.size() + tail_.size(); }
  // A call returns bytes of one part at most, even when buf has room for more; 0 after the tail
  // marks the end.
  result<std::size_t> read(char* buf, std::size_t n) override {
    if (part_ == 0) {
      std::size_t k = std::min(n, head_.size() - at_);
      std::memcpy(buf, head_.data() + at_, k);
      at_ += k;
      if (at_ == head_.size()) part_ = 1;
      if (k > 0) return k;
    }
    if (part_ == 1) {
      // Capped by the size taken at opening, so a file that has grown since does not overrun the
      // declared length.
      std::uint64_t left = file_.size() - fileRead_;
      if (left > 0) {
        auto got = file_.read(buf, std::size_t(std::min<std::uint64_t>(left, n)));
        if (!got) return got.error();
        // An early end of the file fails the upload, since the declared length can no longer be
        // met.
        if (*got == 0) return failure("файл ролика стал короче");
        fileRead_ += *got;
        return *got;
      }
      part_ = 2;
      // at_ still holds the head's length; the tail is counted from 0 with the same field.
      at_ = 0;
    }
    std::size_t k = std::min(n, tail_.size() - at_);
    std::memcpy(buf, tail_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string head_;
  Video& file_;
  std::string tail_;
  int part_ = 0;
  std::size_t at_ = 0;
  std::uint64_t fileRead_ = 0;
};

std::string field(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
         value + "\r\n";
}

// Whether the reply is a JSON object whose member "ok" (in any letter case;
// the last one counts) is true.
bool accepted(const std::string& reply) {
  // Without exceptions, malformed text gives a discarded value. The ordered type keeps members in
  // reply order, which "the last one counts" needs: {"ok":true,"OK":false} ends as false.
  auto j = nlohmann::ordered_json::parse(reply, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  bool ok = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string key = it.key();
    // Setting bit 0x20 folds the ASCII case: 'O' (0x4F) becomes 'o' (0x6F).
    if (key.size() != 2 || (key[0] | 0x20) != 'o' || (key[1] | 0x20) != 'k') continue;
    // A null leaves the verdict so far; any other non-boolean value rejects the whole reply.
    if (it->is_null()) continue;
    if (!it->is_boolean()) return false;
    ok = it->get<bool>();
  }
  return ok;
}

}  // namespace

status TelegramVideo(const std::string& token, const std::string& chat, const std::string& video,
                     const std::string& caption, const serviceConfig& services) {
  if (!re2::RE2::FullMatch(token, botTokenPattern()) || blank(chat))
    return failure("проверь токен и чат Telegram");
  auto file = openVideo(video, caption);
  if (!file) return file.error();

  auto base = parseAddress(services.telegramBase + "/bot" + token + "/sendVideo");
  if (!base) return failure("проверь токен Telegram");
  std::uint8_t random[16];
  if (auto f = randomBytes(random, sizeof random)) return *f;
  // Random, so that neither the caption nor the video can realistically contain the boundary and
  // end its part early.
  const std::string boundary = "orvane" + hexDigits(random, sizeof random);
  // The video's part comes last and its head ends with the blank line, so the raw file bytes
  // follow directly.
  std::string head = field(boundary, "chat_id", chat) + field(boundary, "caption", caption) +
                     field(boundary, "supports_streaming", "true") + "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"video\"; filename=\"orvane.mp4\""
                     "\r\nContent-Type: application/octet-stream\r\n\r\n";
  multipartBody body(std::move(head), *file, "\r\n--" + boundary + "--\r\n");

  webRequest req;
  req.method = "POST";
  req.url = *base;
  req.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  // The request points at `body`, which refers to `*file`; both must outlive the exchange.
  req.body = &body;
  req.bodyLength = body.size();
  req.timeout = services.uploadTimeout;
  req.maxBody = services.telegramReplyLimit;
  std::string reply;
  auto resp = httpExchange(
      req,
      [&](const webResponse&, std::string_view piece) -> status {
        reply.append(piece);
        return std::nullopt;
      },
      services.transport);
  file->close();
  // The transport's own text would carry the address, and with it the token.
  if (!resp) return failure("Telegram не подтвердил отправку. Проверь чат перед повтором");
  // A reply cut at the size limit counts as a refusal, whatever its status.
  if (resp->status != 200 || resp->truncated || !accepted(reply))
    return failure("Telegram не принял ролик. Проверь подключение бота к чату");
  return std::nullopt;
}

}  // namespace orvane::cloud
