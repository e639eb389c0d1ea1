// The optional service's client against a loopback fake of the service:
// addresses, the device key, the operations, failure texts and the upload,
// and delivery through the client when a production has one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/files.h"
#include "app/base/text.h"
#include "app/internal/cloud/client.h"
#include "app/reels/delivery.h"
#include "tests/app/store/steam_fixture.h"
#include "web.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;

namespace {

// Reads in binary, so keys compare byte for byte. A missing file gives an empty string rather than
// an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test has its own fake service and data folder, so the device key is made anew. The fake is
// a member and exists before SetUp asks for its port.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    root = freshRoot("orvane-service-");
    data = (root / "data").string();
    base = "http://127.0.0.1:" + std::to_string(fake.port());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::shared_ptr<cloud::Client> open() {
    // The slash at the end is deliberate: the client has to drop it, or the base address and the
    // key file's name would differ from those of an address without one.
    auto c = cloud::Open(base + "/", data, services);
    EXPECT_TRUE(c) << c.error().what();
    // A failed open gives null, so callers must check the pointer with ASSERT before using it.
    return c ? *c : nullptr;
  }

  fs::path root;
  std::string data, base;
  webfake::service fake;
  serviceConfig services;
};

// Success becomes an empty string, which lets one comparison cover both outcomes and show the text
// when it is wrong.
std::string what(const status& s) { return s ? s->what() : ""; }

TEST_F(Service, AddressesAndTheDeviceKey) {
  const std::string notHTTPS = "для сервиса Orvane нужен адрес HTTPS";
  for (const std::string a : {"http://localhost:8080", "http://192.168.1.2", "https://u:p@service.test",
                              "https://service.test/?q=1", "https://service.test/#x", "ftp://service.test"}) {
    auto c = cloud::Open(a, data, services);
    EXPECT_EQ(c ? "" : c.error().what(), notHTTPS) << a;
  }
  // Two at once end with the same key, kept alone in a 0600 file of the
  // normalised address.
  std::vector<std::string> keys(2);
  // Both threads start without a key file and race to make it. Each writes its own element of a
  // vector that no longer grows, so no lock is needed; the joins come before the first read.
  std::vector<std::thread> both;
  for (auto& k : keys)
    both.emplace_back([&] {
      auto c = cloud::Open(base + "/", data, services);
      k = c ? (*c)->token() : c.error().what();
    });
  for (auto& t : both) t.join();
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_TRUE(std::regex_match(keys[0], std::regex("[A-Z2-7]{26}"))) << keys[0];
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->base(), base);
  // The name is computed from the address without the slash, while the key was made through the
  // one with it. Finding the file shows that both lead to the same name.
  const fs::path key = fs::path(data) / cloud::keyFileName(base);
  EXPECT_TRUE(std::regex_match(key.filename().string(), std::regex("orvane-[0-9a-f]{16}\\.key")));
  EXPECT_EQ(slurp(key), keys[0]);
#ifndef _WIN32
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  std::vector<std::string> left;
  // Nothing but the key may remain, so temporary or lock files left by the race would fail here.
  for (const auto& e : fs::directory_iterator(data)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{key.filename().string()});

  // A damaged key is reported, never replaced.
  std::ofstream(key, std::ios::trunc) << "abcdefghijklmnopqrstuvwxyz";
  // The damaged key has the right length, 26, but small letters, so a check of the length alone
  // would let it through. The file keeps its content, because a new key would present this device
  // as another one.
  auto damaged = cloud::Open(base, data, services);
  EXPECT_EQ(damaged ? "" : damaged.error().what(), "повреждён ключ устройства Orvane");
  EXPECT_EQ(slurp(key), "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(Service, OperationsTheirFailuresAndTheUpload) {
  auto c = open();
  ASSERT_TRUE(c);
  // The body writes one key with a capital and the other without; both fields have to be filled.
  fake.set("/v1/status", 200, R"({"Telegram":true,"telegramEnabled":true})");
  auto s = c->Status();
  ASSERT_TRUE(s) << s.error().what();
  EXPECT_TRUE(s->Telegram && s->TelegramEnabled);

  // A link is accepted when it is HTTPS to t.me itself. Another host, plain HTTP, a user name or
  // an explicit port gives one and the same message.
  const std::vector<std::pair<std::string, std::string>> links = {
      {R"({"url":"https://t.me/orvane_bot?start=abc"})", ""},
      {R"({"url":"https://evil.test/x"})", "неверная ссылка от сервиса Orvane"},
      {R"({"url":"http://t.me/x"})", "неверная ссылка от сервиса Orvane"},
      {R"({"url":"https://u@t.me/x"})", "неверная ссылка от сервиса Orvane"},
      {R"({"url":"https://t.me:8443/x"})", "неверная ссылка от сервиса Orvane"},
  };
  for (const auto& [body, text] : links) {
    fake.set("/v1/link", 200, body);
    auto l = c->Link();
    EXPECT_EQ(l ? "" : l.error().what(), text) << body;
  }
  fake.set("/v1/unlink", 403, R"({"Error":"чат уже отвязан"})");
  EXPECT_EQ(what(c->Unlink()), "чат уже отвязан");
  // Without an error text in the body, the message falls back to the HTTP status. With one, as in
  // the 403 above, the service's words are passed on.
  fake.set("/v1/unlink", 500, "");
  EXPECT_EQ(what(c->Unlink()), "сервис Orvane вернул HTTP 500");

  // The upload: the key, the type and the caption in base64.
  const fs::path video = root / pathFromUTF8("Nuke — ACE.mp4");
  // The length 4 is given because the literal begins with zero bytes, and a plain C string would
  // end at the first. The body check below therefore also shows that zeros survive the upload.
  std::string bytes = std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(5000, 'v');
  std::ofstream(video, std::ios::binary) << bytes;
  ASSERT_EQ(what(c->SendVideo(pathToUTF8(video), "Nuke — ACE")), "");
  const auto sent = fake.requests().back();
  EXPECT_EQ(sent.method + " " + sent.target, "POST /v1/video");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + c->token());
  EXPECT_EQ(sent.headers.at("content-type"), "video/mp4");
  // The caption holds characters outside ASCII, which a header can't carry reliably, so it travels
  // in base64.
  EXPECT_EQ(sent.headers.at("x-orvane-caption"), base64("Nuke — ACE"));
  EXPECT_EQ(sent.body, bytes);
  for (const auto& r : fake.requests())
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + c->token()) << r.target;

  // A production with the service delivers through it, and asks its status
  // when it is made.
  services.openService = [&](const std::string& d, const serviceConfig& cfg) {
    return cloud::Open(base, d, cfg);
  };
  paths folders;
  folders.data = data;
  folders.cache = (root / "cache").string();
  preferences profile;
  profile.Steam = "76561198000000001";
  // The fake keeps all requests since the start of the test; the count from before separates the
  // two that follow.
  const std::size_t before = fake.requests().size();
  auto p = makeProduction(folders, profile, services);
  ASSERT_TRUE(p) << p.error().what();
  ASSERT_EQ(what((*p)->deliver(pathToUTF8(video))), "");
  const auto after = fake.requests();
  ASSERT_EQ(after.size(), before + 2);
  EXPECT_EQ(after[before].target, "/v1/status");
  // No caption was passed to deliver. It comes from the file's name without the extension.
  EXPECT_EQ(after[before + 1].headers.at("x-orvane-caption"), base64("Nuke — ACE"));

  // Nobody listening.
  auto gone = cloud::Open("http://127.0.0.1:9", data, services);
  // Opening succeeds although nothing answers at that port, so the failure appears with the first
  // operation.
  ASSERT_TRUE(gone);
  EXPECT_EQ(what((*gone)->Unlink()), "сервис Orvane недоступен. Проверь подключение");
}

}  // namespace
