// What the desktop tests share: a desktop mode on 127.0.0.1 with its folders
// in a fresh temporary root (the fixture Steam folder copied in, so that the
// player resolves), and a raw HTTP client that shows exactly what the server
// sent and whether it closed the connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "app/desktop/desktop.h"
#include "app/platform/platform.h"
#include "tests/app/store/steam_fixture.h"

namespace desktop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string fakechild =
    (fs::path(orvane::programPath()).parent_path() / "fakechild").string()
#ifdef _WIN32
    + ".exe"
#endif
    ;

// The fixture's recent Steam account: the library's owner.
inline const std::string player = "76561198000000001";

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct reply {
  int code = 0;
  std::map<std::string, std::string> fields;  // lower-case names
  std::string body;
  bool closed = false;  // the server closed the connection
  std::string raw;
};

// Sends `request` as it stands and reads until the server closes or
// `patience` passes.
inline reply exchange(const std::string& address, const std::string& request,
                      std::chrono::milliseconds patience = 5000ms) {
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::socket sock(ioc);
  auto colon = address.rfind(':');
  sock.connect({net::ip::make_address("127.0.0.1"),
                static_cast<unsigned short>(std::stoi(address.substr(colon + 1)))});
  net::write(sock, net::buffer(request));
  reply r;
  std::array<char, 65536> buf;
  std::function<void()> more = [&] {
    sock.async_read_some(net::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      r.raw.append(buf.data(), n);
      if (ec) {
        r.closed = true;
        return;
      }
      more();
    });
  };
  more();
  ioc.run_for(patience);
  std::size_t end = r.raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::istringstream head(r.raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (line.size() > 12) r.code = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(':');
    if (c == std::string::npos) continue;
    std::string name = line.substr(0, c);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.fields[name] = line.substr(c + 2);
  }
  r.body = r.raw.substr(end + 4);
  return r;
}

// A desktop mode over a fresh folder tree.
class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = orvane_test::freshRoot("orvane-desk-");
    fs::create_directories(root_);
    fs::copy(orvane_test::fakeSteam, root_ / "steam", fs::copy_options::recursive);
    orvane_test::setEnv("ORVANE_STEAM_DIR", (root_ / "steam").string());
    orvane_test::setEnv("XDG_CONFIG_HOME", (root_ / "config").string());
    folders_.home = root_.string();
    folders_.data = (root_ / "data").string();
    folders_.cache = (root_ / "cache").string();
    folders_.out = (root_ / "Videos/Orvane").string();
    folders_.resources = (root_ / "app").string();
    for (auto* d : {&folders_.data, &folders_.out, &folders_.resources})
      fs::create_directories(*d);
    fs::create_directories(folders_.cache + "/demos");
  }
  void TearDown() override {
    server_.reset();
    orvane_test::setEnv("XDG_CONFIG_HOME", "");
    orvane_test::clearSteamRoot(root_);
  }

  // Starts the mode; `tune` may change settings and seams first.
  void start(std::function<void(orvane::deskSettings&, orvane::deskServices&)> tune = {}) {
    orvane::deskSettings s;
    orvane::deskServices v = orvane::defaultServices();
    v.jobProgram = {fakechild, "job"};
    v.startWatcher = [this] {
      ++watchers_;
      return orvane::status();
    };
    if (tune) tune(s, v);
    auto d = orvane::deskServer::start(folders_, s, std::move(v));
    ASSERT_TRUE(d) << d.error().what();
    server_ = std::move(*d);
  }

  std::string address() const { return server_->address(); }
  const std::string& prefix() const { return server_->prefix(); }

  // A request to a name under the prefix with the right Host, and Origin
  // for a POST.
  reply get(const std::string& name, const std::string& extra = "") {
    return exchange(address(), "GET " + prefix() + name + " HTTP/1.1\r\nHost: " + address() +
                                   "\r\n" + extra + "Connection: close\r\n\r\n");
  }
  reply post(const std::string& name, const std::string& body, const std::string& extra = "") {
    return exchange(address(), "POST " + prefix() + name + " HTTP/1.1\r\nHost: " + address() +
                                   "\r\nOrigin: http://" + address() + "\r\n" + extra +
                                   "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body);
  }

  // Polls progress until the job is no longer busy.
  std::string waitJob(std::chrono::milliseconds limit = 10000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto j = server_->state().job();
      if (!j.busy || std::chrono::steady_clock::now() > until) return get("progress").body;
      std::this_thread::sleep_for(20ms);
    }
  }

  fs::path root_;
  orvane::paths folders_;
  std::unique_ptr<orvane::deskServer> server_;
  int watchers_ = 0;
};

}  // namespace desktop_test
