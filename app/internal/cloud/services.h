// The web services the program talks to, with their public addresses.
//
// One value of this record is made at start and handed to every client; the
// shipped program keeps the defaults below. A test build may point the
// transport at loopback fakes (orvane_testhooks), never the addresses
// themselves, so that the clients build the very requests they would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/platform/http.h"

namespace orvane {

struct serviceConfig {
  // The Telegram Bot API; "/bot<token>/sendVideo" follows it.
  std::string telegramBase = "https://api.telegram.org";
  std::chrono::milliseconds uploadTimeout{300000};
  std::uint64_t telegramReplyLimit = 64 * 1024;

  // Valve's two download domains: the replay servers' and the content
  // servers'. Replay server N is "replay<N>." and the first of them.
  std::vector<std::string> valveDomains{"valve.net", "steamcontent.com"};
  std::string replayHostPrefix = "replay";
  std::chrono::milliseconds downloadTimeout{180000};
  // The most bytes of one demo (downloaded, then decompressed).
  std::uint64_t demoLimit = std::uint64_t(2) << 30;

  httpTransport transport;

  // The host name of replay server `n`.
  std::string replayHost(std::uint64_t n) const {
    return replayHostPrefix + std::to_string(n) + "." + valveDomains.front();
  }
};

}  // namespace orvane
