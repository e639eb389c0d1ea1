// Delivery of finished videos to Telegram.
//
// openVideo checks a video against the bot's limits before anything is
// sent; TelegramVideo sends it to a chat with the Bot API's sendVideo, the
// file streamed from disk inside a multipart body of known length.
//
// The bot token is part of the request address only: no failure text of
// this file carries a transport's own message (which would name the
// address), only the fixed texts below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/failure.h"
#include "app/base/files.h"
#include "app/base/stream.h"
#include "app/internal/cloud/services.h"

namespace orvane::cloud {

// The bot's limits: a caption of at most 1024 characters, a regular file
// of 1 to 50,000,000 bytes whose bytes 4 to 7 are "ftyp".
constexpr std::uint64_t VideoLimit = 50000000;
constexpr std::size_t CaptionLimit = 1024;

// An open video file, read from its start; closed with the object.
class Video : public byteSource {
 public:
  Video() = default;
  Video(ioFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const { return size_; }
  result<std::size_t> read(char* buf, std::size_t n) override { return file_.read(buf, n); }
  void close() { (void)file_.close(); }

 private:
  friend result<Video> openVideo(const std::string& path, std::string_view caption);
  ioFile file_;
  std::uint64_t size_ = 0;
};

// The video opened for sending, or "подпись Telegram длиннее 1024 символов",
// "бот Telegram принимает видео до 50 МБ", "нужен файл MP4".
result<Video> openVideo(const std::string& path, std::string_view caption);

// Sends the video with its caption to `chat` through the bot `token`:
// "проверь токен и чат Telegram" for a malformed token or a blank chat
// (before the file is opened), openVideo's failures, "Telegram не
// подтвердил отправку. Проверь чат перед повтором" when no answer came,
// "Telegram не принял ролик. Проверь подключение бота к чату" for any
// answer but 200 with "ok": true.
status TelegramVideo(const std::string& token, const std::string& chat, const std::string& video,
                     const std::string& caption, const serviceConfig& services);

}  // namespace orvane::cloud
