// The plugin's WebSocket client against a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/websocket.h"
#include "test_server.h"

using plugintest::TestServer;
using vexo::WebSocketClient;

namespace {

std::string UrlOf(const TestServer& server) {
  return "ws://localhost:" + std::to_string(server.port()) + "?process=game";
}

// Polls until `count` messages arrived or the connection closed (at most 5 s).
std::vector<std::string> Collect(WebSocketClient& client, size_t count) {
  std::vector<std::string> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < count && !client.IsClosed() && std::chrono::steady_clock::now() < until) {
    client.Poll();
    client.Dispatch([&](const std::string& m) { got.push_back(m); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  client.Dispatch([&](const std::string& m) { got.push_back(m); });
  return got;
}

TEST(WebSocketClient, AcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(WebSocketClient::AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketClient, ParsesOnlyWsAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"ws://localhost:4574?process=game", true, "localhost", 4574},
      {"ws://localhost:80/x", true, "localhost", 80},
      {"ws://localhost", true, "localhost", 80},
      {"ws://[::1]:5000", true, "::1", 5000},
      {"wss://localhost:1", false, "", 0},
      {"ws://localhost:0", false, "", 0},
      {"ws://localhost:65536", false, "", 0},
      {"ws://localhost:12a", false, "", 0},
      {"ws://:12", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(WebSocketClient::ParseUrl(c.url, &host, &port), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
  }
}

TEST(WebSocketClient, TalksWithAServer) {
  std::vector<std::string> serverGot;
  bool pongSeen = false;
  auto server =
      std::make_unique<TestServer>(std::vector<TestServer::Handler>{[&](TestServer::Session& s) {
        if (!s.Accept()) return;
        auto& ws = s.ws();
        ws.control_callback(
            [&](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
              if (kind == boost::beast::websocket::frame_type::pong) pongSeen = true;
            });
        s.Send("short");
        s.Send(std::string(300, 'm'));    // 16-bit length
        s.Send(std::string(65536, 'l'));  // 64-bit length, the largest message taken
        ws.binary(true);
        ws.write(boost::asio::buffer(std::string("binary, dropped")));
        ws.text(true);
        ws.write_some(false, boost::asio::buffer(std::string("frag")));
        ws.ping({});
        ws.write_some(true, boost::asio::buffer(std::string("mented")));
        std::string text;
        while (s.Receive(&text)) {  // Beast insists on masked client frames
          serverGot.push_back(text);
          if (serverGot.size() == 2) break;
        }
        s.Close();
      }});
  auto client = WebSocketClient::Connect(UrlOf(*server), "");
  ASSERT_NE(client, nullptr);
  const auto got = Collect(*client, 4);
  EXPECT_TRUE(got == (std::vector<std::string>{"short", std::string(300, 'm'),
                                               std::string(65536, 'l'), "fragmented"}))
      << got.size() << " messages";
  client->SendText(R"({"name":"status","payload":"ok"})");
  client->SendText(std::string(200000, 'b'));
  // The server closes: the client answers and reports the connection closed.
  Collect(*client, 1000);
  EXPECT_TRUE(client->IsClosed());
  server.reset();  // joins the server's thread
  ASSERT_EQ(serverGot.size(), 2u);
  EXPECT_EQ(serverGot[0], R"({"name":"status","payload":"ok"})");
  EXPECT_TRUE(serverGot[1] == std::string(200000, 'b')) << serverGot[1].size() << " bytes";
  EXPECT_TRUE(pongSeen);
}

TEST(WebSocketClient, SendsExactlyTheOpeningRequest) {
  TestServer server({[](TestServer::Session& s) { s.Accept(); }});
  auto client = WebSocketClient::Connect(UrlOf(server), "");
  ASSERT_NE(client, nullptr);
  client.reset();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(plugintest::IsExactOpeningRequest(requests[0], server.port())) << requests[0];
}

TEST(WebSocketClient, FailsWithoutAProperHandshake) {
  WebSocketClient::Options quick;
  quick.handshakeTimeoutMs = 300;
  const std::vector<TestServer::Handler> handlers = {
      [](TestServer::Session& s) { s.Refuse(); },
      [](TestServer::Session& s) { s.Hold(1.0); },  // silent: the time-out ends it
      [](TestServer::Session& s) {
        s.RespondRaw(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: not-the-right-one\r\n\r\n");
      },
      [](TestServer::Session& s) {
        s.RespondRaw("HTTP/1.1 101 Switching Protocols\r\n");
      },  // cut short
  };
  for (size_t i = 0; i < handlers.size(); ++i) {
    TestServer server({handlers[i]});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WebSocketClient::Connect(UrlOf(server), "", quick), nullptr) << "case " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
        << "case " << i;
  }
}

TEST(WebSocketClient, FailsWhenNobodyListens) {
  int port = 0;
  {
    TestServer server({});
    port = server.port();
  }
  EXPECT_EQ(WebSocketClient::Connect("ws://localhost:" + std::to_string(port), ""), nullptr);
}

}  // namespace
