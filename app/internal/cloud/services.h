// The web services the program talks to, with their public addresses.
//
// One value of this record is made at start and handed to every client; the
// shipped program keeps the defaults below. A test build may point the
// transport at loopback fakes (orvane_testhooks), never the addresses
// themselves, so that the clients build the very requests they would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/platform/http.h"

namespace orvane {

struct serviceConfig;
namespace cloud {
class Client;
// How the optional service's client is opened for a data folder.
using serviceOpener = std::function<result<std::shared_ptr<Client>>(const std::string& data,
                                                                    const serviceConfig& services)>;
// The opener of the service this program was built for (the CMake setting
// ORVANE_SERVICE_URL); none when the build names no service.
serviceOpener buildServiceOpener();
}  // namespace cloud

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

  // FACEIT's open API (the data and the download requests), the domains a
  // signed demo link may point into (FACEIT's own, Amazon's storage,
  // CloudFront), the API client's time-out and reply cap, and the download's
  // time-out.
  std::string faceitBase = "https://open.faceit.com";
  std::vector<std::string> faceitDomains{"faceit.com", "amazonaws.com", "cloudfront.net"};
  std::chrono::milliseconds faceitTimeout{20000};
  std::uint64_t faceitReplyLimit = 4 << 20;
  std::chrono::milliseconds faceitDownloadTimeout{240000};

  // Orvane's optional service: how its client is opened for a data folder
  // (the build's own service by default; none: the build has no service and
  // nothing of it is ever called), the API client's time-out and reply cap,
  // and Telegram's deep-link host, the only host a link from the service may
  // name.
  cloud::serviceOpener openService = cloud::buildServiceOpener();
  std::chrono::milliseconds serviceTimeout{15000};
  std::uint64_t serviceReplyLimit = 16 * 1024;
  std::string telegramLinkHost = "t.me";

  httpTransport transport;

  // The host name of replay server `n`.
  std::string replayHost(std::uint64_t n) const {
    return replayHostPrefix + std::to_string(n) + "." + valveDomains.front();
  }
};

}  // namespace orvane
