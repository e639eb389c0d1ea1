// The plugin's link against a hostile loopback server, in the fake game: a
// flood of pings, of empty frames, one huge message, masked frames and a
// stream of messages up to the end. The game's frames must keep coming,
// memory must stay flat, each peer must be dropped and Shutdown must be
// quick.
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_runner.h"
#include "test_server.h"

using namespace plugintest;

namespace {

// Writes `unit` over and over without reading; true when the peer dropped
// the connection within `seconds`.
bool FloodUntilDropped(TestServer::Session& s, const std::string& unit, double seconds) {
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += unit;
  auto& socket = s.ws().next_layer();
  socket.non_blocking(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  size_t at = 0;
  while (std::chrono::steady_clock::now() < until) {
    boost::system::error_code ec;
    at += socket.write_some(boost::asio::buffer(chunk.data() + at, chunk.size() - at), ec);
    if (at == chunk.size()) at = 0;
    if (ec == boost::asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (ec) {
      return true;
    }
  }
  return false;
}

long Figure(const HostRun& run, const std::string& name) {
  const auto lines = WithPrefix(run.transcript, name + " ");
  return lines.empty() ? -1 : std::stol(lines.back());
}

TEST(HostilePeer, FramesGoOnMemoryStaysFlatAndThePeerIsDropped) {
  struct Seen {
    bool pingsDropped = false, emptiesDropped = false, streamDropped = false;
    int hugeCode = -2, maskedCode = -2;
  } seen;
  auto server = std::make_unique<TestServer>(std::vector<TestServer::Handler>{
      [&](TestServer::Session& s) {
        if (!s.Accept()) return;
        // The game thread answers this one second later, whatever the link does.
        s.WriteRaw(Frame(0x81, R"({"name":"capture-player-view"})"));
        seen.pingsDropped = FloodUntilDropped(s, Frame(0x89, "ping"), 5);
      },
      [&](TestServer::Session& s) {
        if (s.Accept()) seen.emptiesDropped = FloodUntilDropped(s, Frame(0x81, ""), 5);
      },
      [&](TestServer::Session& s) {
        if (!s.Accept()) return;
        const std::string huge = Frame(0x81, std::string(16 << 20, 'h'));
        s.WriteRaw(huge.substr(0, 1 << 20));  // the first MiB; the rest is never read
        seen.hugeCode = s.ReadCloseCode(5);
      },
      [&](TestServer::Session& s) {
        if (!s.Accept()) return;
        std::string masked;
        for (int i = 0; i < 100; ++i) masked += Frame(0x81, R"({"name":"x"})", "mask");
        s.WriteRaw(masked);
        seen.maskedCode = s.ReadCloseCode(5);
      },
      [&](TestServer::Session& s) {
        // Messages as fast as the link takes them, until the game ends.
        if (s.Accept()) seen.streamDropped = FloodUntilDropped(s, Frame(0x81, R"({"n":1})"), 20);
      },
  });
  HostSetup setup;
  setup.dir = MakeTempDir();
  setup.gameArgs = {"-insecure"};
  setup.env = {{"VEXO_WS_PORT", std::to_string(server->port())}};
  setup.hostArgs = {"--run-seconds", "6", "--frame-ms", "2", "--max-seconds", "30"};
  const HostRun run = RunHost(setup);
  server.reset();

  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(WithPrefix(run.transcript, "TRAP").empty());
  EXPECT_TRUE(seen.pingsDropped);
  EXPECT_TRUE(seen.emptiesDropped);
  EXPECT_EQ(seen.hugeCode, 1009);
  EXPECT_EQ(seen.maskedCode, 1002);
  EXPECT_TRUE(seen.streamDropped);  // at the latest when the game ended
  EXPECT_GE(CountOf(run.log, "Disconnected from WebSocket server."), 4u);

  // The game thread never waited on the link: every frame followed the one
  // before within a fraction of a second (2 ms apart when nothing happens).
  const long gap = Figure(run, "frame-gap-max-ms");
  EXPECT_GE(gap, 0);
  EXPECT_LT(gap, 250);
  EXPECT_TRUE(Contains(run.log, "Ending movie capture"));
  const long shutdownMs = Figure(run, "shutdown-ms");
  EXPECT_GE(shutdownMs, 0);
  EXPECT_LT(shutdownMs, 1000);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (a sanitizer's quarantine and shadow memory would dominate the figure)
  const long growthKib = Figure(run, "memory-growth-kib");
  EXPECT_GE(growthKib, 0);
  EXPECT_LT(growthKib, 64 * 1024);
#endif
}

}  // namespace
