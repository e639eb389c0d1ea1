// The client of Orvane's optional web service, which links the user's
// Telegram chat to a service bot and delivers videos for the user.
//
// The service's address is a build setting (ORVANE_SERVICE_URL), empty by
// default: then no client exists and nothing here is ever called; delivery
// and the Telegram state use the user's own bot. A build with an address
// opens its client through serviceConfig::openService, and
// the callers reach the client only through that opener and the virtual
// operations below, so a program built without an address carries none of
// this code.
//
// The protocol: every operation is a POST to <base>/v1/<operation> with
// "Authorization: Bearer <device key>"; replies are JSON, read up to 16 KiB;
// no redirect is followed. "status" answers {"telegram", "telegramEnabled"},
// "link" {"url"}: Telegram's deep link that connects the chat, "unlink"
// nothing, and "video" takes a reel as the body (Content-Type video/mp4,
// the caption in X-Orvane-Caption as standard base64).
//
// The device key: 26 to 64 characters of A-Z and 2-7, made once from the
// secure random source and kept alone (no line break), mode 0600, in
// <data>/orvane-<first 8 bytes of the SHA-256 of the address, in hex>.key,
// so each service address has a key of its own. A damaged key file is
// reported, never replaced. The key is a bearer credential: no failure text
// of this file carries a transport's message, an address or a header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/failure.h"
#include "app/base/stream.h"
#include "app/internal/cloud/services.h"

namespace orvane::cloud {

// The reply of "status".
struct Status {
  bool Telegram = false;         // a chat is linked
  bool TelegramEnabled = false;  // a bot is available
};

class Client {
 public:
  Client(std::string base, std::string token, serviceConfig services);
  virtual ~Client();

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

  // POST <base>/v1/<operation>. A body of `size` > 0 bytes is an upload
  // (the upload client, video/mp4, the caption); otherwise the API client,
  // with "Content-Type: application/json" when there is a body. The reply
  // of status 200 is decoded into `reply` when one is given. Failures:
  // "сервис Orvane недоступен. Проверь подключение" without an answer; for
  // another status the reply's "error" text, else "сервис Orvane вернул HTTP
  // %d".
  virtual status request(const std::string& operation, byteSource* body, std::uint64_t size,
                         const std::string& caption, nlohmann::ordered_json* reply) const;
  // The address an operation answers with {"url"}: https, no user part, its
  // host (with any port, as written) one of `allowed`; else "неверная ссылка
  // от сервиса Orvane".
  virtual result<std::string> link(const std::string& operation,
                                   const std::vector<std::string>& allowed) const;
  // Sends a video with its caption (openVideo's checks first).
  virtual status SendVideo(const std::string& video, const std::string& caption) const;
  virtual result<cloud::Status> Status() const;
  // Telegram's deep link that connects the user's chat.
  virtual result<std::string> Link() const;
  virtual status Unlink() const;

 private:
  std::string base_;   // the normalised address
  std::string token_;  // the device key
  serviceConfig services_;
};

// The client of the service at `address` with the device key kept in
// `data`: "для сервиса Orvane нужен адрес HTTPS" for an address that is not
// https (or http on 127.0.0.1 or ::1), has no host, or has user
// information, a query or a fragment; "повреждён ключ устройства Orvane";
// the file system's failures.
result<std::shared_ptr<Client>> Open(const std::string& address, const std::string& data,
                                     const serviceConfig& services);

// The key file's name for a normalised address.
std::string keyFileName(const std::string& base);

}  // namespace orvane::cloud
