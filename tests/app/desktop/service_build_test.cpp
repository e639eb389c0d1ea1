// A program built with a service address (scripts/ci.d/35-service.sh builds
// this test with https://service.test): the desktop's status, link, unlink
// and "В Telegram" reach the service through the build's own client, over
// HTTPS to a loopback fake that stands under the service's name, with the
// device key of that address on every request.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/base/text.h"
#include "app/internal/cloud/client.h"
#include "desktop_fixture.h"
#include "web.h"

using namespace desktop_test;
using namespace orvane;

namespace {

class ServiceBuild : public Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    ca.write(root_ / "ca.pem");
    web.transport.caFile = (root_ / "ca.pem").string();
    web.transport.connectTo.push_back({"service.test", "443", "127.0.0.1", std::to_string(fake.port())});
  }
  // The mode with the shipped services over the fake's transport.
  void startWithService() {
    start([this](deskSettings&, deskServices& v) {
      deskServices shipped = defaultServices(web);
      v.remote = shipped.remote;
      v.remoteStatus = shipped.remoteStatus;
      v.remoteLink = shipped.remoteLink;
      v.remoteUnlink = shipped.remoteUnlink;
      v.deliver = shipped.deliver;
    });
  }

  webfake::authority ca;
  webfake::service fake{ca.issue({"service.test"})};
  serviceConfig web;
};

TEST_F(ServiceBuild, DesktopReachesTheServiceWithTheDeviceKey) {
  ASSERT_TRUE(web.openService) << "this build names no service";
  spit(fs::path(folders_.data) / "profile.json", R"({"steam":")" + player + R"(","notify":true})");
  const std::string reel = std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(4000, 'v');
  spit(fs::path(folders_.out) / "Mirage — ACE.mp4", reel);
  fake.set("/v1/status", 200, R"({"telegram":true,"telegramEnabled":true})");
  fake.set("/v1/link", 200, R"({"url":"https://t.me/orvane_bot?start=k3"})");
  startWithService();

  EXPECT_EQ(get("status").body, "{\"telegram\":true,\"telegramEnabled\":true}\n");
  EXPECT_EQ(post("link", "{}").body, "\"https://t.me/orvane_bot?start=k3\"\n");
  EXPECT_EQ(post("send", R"({"file":"Mirage — ACE.mp4"})").body, "true\n");
  EXPECT_EQ(post("unlink", "{}").body, "true\n");
  EXPECT_EQ(slurp(fs::path(folders_.data) / "profile.json").find("\"notify\":true"), std::string::npos);

  // One key for the address, sent as the bearer of every operation.
  const fs::path key = fs::path(folders_.data) / cloud::keyFileName("https://service.test");
  const std::string token = slurp(key);
  ASSERT_FALSE(token.empty()) << key;
  std::vector<std::string> seen;
  for (const auto& r : fake.requests()) {
    seen.push_back(r.method + " " + r.target);
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + token) << r.target;
    EXPECT_EQ(r.headers.at("host"), "service.test") << r.target;
  }
  // Delivery asks the status when its production is made, then uploads.
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /v1/status", "POST /v1/link", "POST /v1/status",
                                            "POST /v1/video", "POST /v1/unlink"}));
  const auto sent = fake.requests()[3];
  EXPECT_EQ(sent.headers.at("content-type"), "video/mp4");
  EXPECT_EQ(sent.headers.at("x-orvane-caption"), base64("Mirage — ACE"));
  EXPECT_EQ(sent.body, reel);
}

TEST_F(ServiceBuild, AnUntrustedServiceGetsTheFixedText) {
  web.transport.caFile.clear();
  startWithService();
  const std::string text = "{\"error\":\"сервис Orvane недоступен. Проверь подключение\"}\n";
  EXPECT_EQ(get("status").body, text);
  EXPECT_EQ(post("link", "{}").body, text);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
