// The plugin's WebSocket client against a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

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
  // The count is tested between rounds, so one Dispatch can push the result past it. Tests that
  // wait for the close pass a count they can't reach, 1000 or 100000, and the loop then ends by
  // IsClosed or the 5 s limit.
  while (got.size() < count && !client.IsClosed() && std::chrono::steady_clock::now() < until) {
    client.Poll();
    client.Dispatch([&](const std::string& m) { got.push_back(m); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  client.Dispatch([&](const std::string& m) { got.push_back(m); });
  return got;
}

// The accept value is the base64 of the SHA-1 of the key joined with the protocol's fixed GUID.
// Pinning it here matters for the handshake tests, whose server answers are built with the same
// AcceptFor.
TEST(WebSocketClient, AcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(WebSocketClient::AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketClient, ParsesOnlyWsAddresses) {
  // A missing port gives 80, and an IPv6 host loses its brackets. Ports run from 1 to 65535, so 0
  // and 65536 are refused, as are digits followed by a letter, an empty host and the wss scheme.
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
  // The server's thread writes both of these. They are read once server.reset() has returned,
  // which is why the server is held by a pointer that the test can drop before its last checks.
  std::vector<std::string> serverGot;
  bool pongSeen = false;
  auto server =
      std::make_unique<TestServer>(std::vector<TestServer::Handler>{[&](TestServer::Session& s) {
        if (!s.Accept()) return;
        auto& ws = s.ws();
        // Beast runs this callback from inside a read, so the pong gets noted while the Receive
        // loop below waits for the client's texts.
        ws.control_callback(
            [&](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
              if (kind == boost::beast::websocket::frame_type::pong) pongSeen = true;
            });
        // Three sizes for the three length forms of a frame header: 5 bytes fit the 7-bit field,
        // 300 is above its limit of 125, and 65536 is one more than 16 bits can hold.
        s.Send("short");
        s.Send(std::string(300, 'm'));    // 16-bit length
        s.Send(std::string(65536, 'l'));  // 64-bit length, the largest message taken
        ws.binary(true);
        ws.write(boost::asio::buffer(std::string("binary, dropped")));
        ws.text(true);
        // A false first argument leaves the message open. The ping that follows sits between its
        // two halves, so the client must answer it without losing "frag" and still deliver
        // "fragmented" as one text.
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

// An answer to the opening request with the right accept value and the
// given header lines.
TestServer::Handler Answer(const std::string& headers) {
  return [headers](TestServer::Session& s) {
    // The accept value fits the key of this very request, so a refusal in the test below can come
    // from the other headers alone.
    s.RespondRaw("HTTP/1.1 101 Switching Protocols\r\n" + headers + "Sec-WebSocket-Accept: " +
                 WebSocketClient::AcceptFor(plugintest::KeyOf(s.request())) + "\r\n\r\n");
  };
}

TEST(WebSocketClient, FailsWithoutAProperHandshake) {
  WebSocketClient::Options quick;
  // The silent server holds on for 1 s and the limit checked at the end is 900 ms. A 300 ms
  // time-out fits below both, so a failure in time shows that the client gave up by itself.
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
      Answer("Connection: Upgrade\r\n"),                             // no Upgrade
      Answer("Upgrade: h2c\r\nConnection: Upgrade\r\n"),             // not websocket
      Answer("Upgrade: websocket\r\nConnection: keep-alive\r\n"),    // no upgrade token
      Answer("Upgrade: websocket\r\nConnection: Upgrade\r\n"         // an extension nobody
             "Sec-WebSocket-Extensions: permessage-deflate\r\n"),     // asked for
  };
  // The answers the client takes, for comparison.
  for (const char* headers : {"Upgrade: websocket\r\nConnection: Upgrade\r\n",
                              "upgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n"}) {
    TestServer server({Answer(headers)});
    EXPECT_NE(WebSocketClient::Connect(UrlOf(server), "", quick), nullptr) << headers;
  }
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

namespace {

// What the server sends after the handshake, and the close code the client
// must answer with.
struct BadFrames {
  const char* name;
  std::string bytes;
  int code;
};

TEST(WebSocketClient, ClosesOnProtocolErrorsAndOversizeMessages) {
  using plugintest::Frame;
  // One byte above the largest message taken. Cut at 40000 it leaves 25537, so in the case sent in
  // pieces neither frame is too long and their sum is.
  const std::string big(65537, 'x');
  // In the first byte 0x80 marks a final frame, 0x40 is a reserved bit and the low four bits are
  // the opcode: 1 text, 0 continuation, 8 close, 9 ping. So 0xC1 is a final text with a reserved
  // bit set. The ten bytes kept of the announced message are 2 plus an 8-byte length. The closing
  // payload 0x03 0xe8 is 3 * 256 + 232 = 1000.
  const BadFrames cases[] = {
      {"masked", Frame(0x81, "hello", "abcd"), 1002},
      {"reserved bit", Frame(0xC1, "hello"), 1002},
      {"unknown opcode", Frame(0x83, "hello"), 1002},
      {"fragmented ping", Frame(0x09, "p"), 1002},
      {"long ping", Frame(0x89, std::string(126, 'p')), 1002},
      {"continuation first", Frame(0x80, "hello"), 1002},
      {"text inside a fragmented message", Frame(0x01, "a") + Frame(0x81, "b"), 1002},
      {"one-byte close", Frame(0x88, "x"), 1002},
      {"too big", Frame(0x81, big), 1009},
      // Refused from its header: the body is never waited for.
      {"too big, announced", Frame(0x81, big).substr(0, 10), 1009},
      {"too big in pieces", Frame(0x01, big.substr(0, 40000)) + Frame(0x80, big.substr(40000)),
       1009},
      {"server closes", Frame(0x88, std::string("\x03\xe8", 2)), 1000},
  };
  for (const BadFrames& c : cases) {
    int code = -2;
    auto server = std::make_unique<TestServer>(
        std::vector<TestServer::Handler>{[&](TestServer::Session& s) {
          if (!s.Accept()) return;
          // The good text and the bad bytes go out in one write. The client has to deliver
          // "before" although the same data makes it close.
          s.WriteRaw(Frame(0x81, "before") + c.bytes);
          code = s.ReadCloseCode(3.0);
        }});
    auto client = WebSocketClient::Connect(UrlOf(*server), "");
    ASSERT_NE(client, nullptr) << c.name;
    const auto got = Collect(*client, 1000);
    EXPECT_TRUE(client->IsClosed()) << c.name;
    EXPECT_EQ(got, std::vector<std::string>{"before"}) << c.name;
    server.reset();
    EXPECT_EQ(code, c.code) << c.name;
  }
}

TEST(WebSocketClient, DropsAFloodingPeer) {
  using plugintest::Frame;
  std::string pings;
  // A frame with an empty payload is 2 bytes, so either flood is just 40,000 bytes and a limit on
  // message size alone would not stop it.
  for (int i = 0; i < 20000; ++i) pings += Frame(0x89, "");
  std::string empties;
  for (int i = 0; i < 20000; ++i) empties += Frame(0x81, "");
  for (const std::string* flood : {&pings, &empties}) {
    int code = -2;
    auto server = std::make_unique<TestServer>(
        std::vector<TestServer::Handler>{[&](TestServer::Session& s) {
          if (!s.Accept()) return;
          s.WriteRaw(*flood);
          code = s.ReadCloseCode(3.0);
        }});
    auto client = WebSocketClient::Connect(UrlOf(*server), "");
    ASSERT_NE(client, nullptr);
    const auto got = Collect(*client, 100000);
    EXPECT_TRUE(client->IsClosed());
    // At most one poll's worth of frames was taken.
    EXPECT_LE(got.size(), WebSocketClient::Options().maxFramesPerPoll);
    server.reset();
    EXPECT_EQ(code, 1008);
  }
}

TEST(WebSocketClient, DropsAPeerThatDoesNotRead) {
  TestServer server({[](TestServer::Session& s) {
    if (s.Accept()) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }});
  WebSocketClient::Options small;
  // Room for four chunks of 16 KiB. How much the system's socket buffers take on top isn't known,
  // hence a loop with a deadline and no fixed number of sends.
  small.maxQueuedBytes = 64 * 1024;
  auto client = WebSocketClient::Connect(UrlOf(server), "", small);
  ASSERT_NE(client, nullptr);
  // The socket takes some, the queue the rest, until neither can.
  const std::string chunk(16 * 1024, 'q');
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!client->IsClosed() && std::chrono::steady_clock::now() < until) {
    client->SendText(chunk);
    client->Poll();
  }
  // Well before the server gives up.
  EXPECT_TRUE(client->IsClosed());
  EXPECT_LT(std::chrono::steady_clock::now(), until);
  // No close frame went out: a peer that doesn't read would not have taken one, so the client just
  // drops the connection.
  EXPECT_EQ(client->closeCodeSent(), 0);
}

TEST(WebSocketClient, LocalhostIsTriedAs127001FirstThenAsIpv6) {
  // A listener on ::1 that never answers the handshake stands for whatever
  // else may hold that address: the client must not wait on it.
  TestServer server({[](TestServer::Session& s) { s.Accept(); }});
  boost::asio::io_context io;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor silent(io);
  silent.open(boost::asio::ip::tcp::v6(), ec);
  // The same port on ::1 is a listener of its own beside the test server's. Each step runs if the
  // ones before it worked, so ec keeps the first failure and later decides whether the IPv6 half
  // is skipped.
  if (!ec) silent.bind({boost::asio::ip::make_address("::1"), uint16_t(server.port())}, ec);
  if (!ec) silent.listen(8, ec);
  WebSocketClient::Options quick;
  quick.handshakeTimeoutMs = 1000;
  EXPECT_NE(WebSocketClient::Connect(UrlOf(server), "", quick), nullptr);

  // A server on ::1 alone is found after 127.0.0.1 refused.
  if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  silent.close();
  // UrlOf says localhost for this server as well, so the client has to reach ::1 by its own second
  // try.
  TestServer v6({[](TestServer::Session& s) { s.Accept(); }}, "::1");
  EXPECT_NE(WebSocketClient::Connect(UrlOf(v6), "", quick), nullptr);
}

TEST(WebSocketClient, ConnectGivesUpWhenCancelled) {
  TestServer server({[](TestServer::Session& s) { s.Hold(1.2); }});
  std::atomic<bool> cancel{false};
  WebSocketClient::Options options;
  options.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // An EXPECT and not an ASSERT: returning from here with the thread not joined would end the
  // whole test program.
  EXPECT_EQ(WebSocketClient::Connect(UrlOf(server), "", options), nullptr);
  canceller.join();
  // Lies between the cancel at 100 ms and the server's hold of 1.2 s, so a return in time can't be
  // due to the server letting go.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

}  // namespace
