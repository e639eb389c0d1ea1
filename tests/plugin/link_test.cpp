// The plugin's link to the desktop application, in the fake game against a
// loopback WebSocket server: connecting with the exact request, retrying,
// reconnecting, and answering "playdemo" before playing the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_runner.h"
#include "test_server.h"

using namespace plugintest;

namespace {

// (A Windows path's backslashes are escaped like any JSON text.)
std::string PlaydemoMessage(const std::string& path) {
  return nlohmann::json{{"name", "playdemo"}, {"payload", path}}.dump() + "\n";
}

const char kStatusOk[] = R"({"name":"status","payload":"ok"})";

std::vector<std::string> ExecutedTexts(const HostRun& run) {
  std::vector<std::string> out;
  for (const std::string& e : WithPrefix(run.transcript, "exec "))
    out.push_back(e.substr(e.find(' ') + 1));
  return out;
}

// `wanted` appears in `lines` in this order (other lines between are fine).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto it = lines.begin();
  for (const std::string& w : wanted) {
    it = std::find(it, lines.end(), w);
    if (it == lines.end()) return false;
    ++it;
  }
  return true;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(AppLink, RetriesReconnectsAndPlaysWhatTheApplicationAsks) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  const std::string first = setup.dir + "/match-1.dem";
  const std::string second = setup.dir + "/match-2.dem";
  WriteFile(first, "demo");
  WriteFile(second, "demo");
  WriteFile(first + ".json",
            R"([{"actions":[{"tick":0,"cmd":"echo one"},{"tick":100,"cmd":"disconnect"}]}])");
  WriteFile(second + ".json",
            R"([{"actions":[{"tick":0,"cmd":"echo two"},{"tick":40,"cmd":"quit"}]}])");

  std::vector<std::string> answers;
  auto server = std::make_unique<TestServer>(std::vector<TestServer::Handler>{
      [](TestServer::Session& s) { s.Hold(2.2); },  // silent: the handshake times out
      [](TestServer::Session& s) { s.Refuse(); },
      [](TestServer::Session& s) {
        if (s.Accept()) s.Close();
      },
      [&](TestServer::Session& s) {
        if (!s.Accept()) return;
        std::string text;
        s.Send(PlaydemoMessage(first));
        if (s.Receive(&text)) answers.push_back(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        s.Send(PlaydemoMessage(second));
        if (s.Receive(&text)) answers.push_back(text);
        while (s.Receive(&text)) answers.push_back(text);
      },
  });
  const int port = server->port();
  setup.gameArgs = {"-insecure"};
  setup.env = {{"VEXO_WS_PORT", std::to_string(port) + "x"}};
  setup.hostArgs = {"--ticks-per-frame", "4", "--max-seconds", "30"};
  const HostRun run = RunHost(setup);
  const auto times = server->acceptTimes();
  const auto requests = server->requests();
  server.reset();  // the server's thread has ended: `answers` is ours now
  ASSERT_EQ(run.status, 0);

  ASSERT_EQ(times.size(), 4u);
  for (const std::string& r : requests) EXPECT_TRUE(IsExactOpeningRequest(r, port)) << r;
  EXPECT_GE(times[1] - times[0], 3.8);  // 2 s handshake time-out, then 2 s
  EXPECT_GE(times[2] - times[1], 1.9);  // refused: 2 s
  EXPECT_LT(times[3] - times[2], 1.0);  // closed by the server: at once

  EXPECT_EQ(answers, (std::vector<std::string>{kStatusOk, kStatusOk}));
  EXPECT_TRUE(InOrder(ExecutedTexts(run), {"playdemo \"" + first + "\"", "echo one", "disconnect",
                                           "playdemo \"" + second + "\"", "echo two", "quit"}));
  EXPECT_EQ(CountOf(run.log, "Failed to connect to WebSocket server."), 2u);
  EXPECT_EQ(CountOf(run.log, "Retrying in 2s..."), 2u);
  EXPECT_EQ(CountOf(run.log, "Connected to WebSocket server."), 2u);
  EXPECT_EQ(CountOf(run.log, "Disconnected from WebSocket server."), 2u);
  EXPECT_TRUE(
      Contains(run.log, "Connecting to WebSocket server on port " + std::to_string(port) + "..."));
  // The plan is read before the game is told to play the demo.
  EXPECT_LT(IndexOf(run.log, "Loading JSON file " + second + ".json"),
            IndexOf(run.log, "Executing queued command: playdemo \"" + second + "\""));
  // Both demos started from a clean state: the second demo's tick-0 action
  // ran although the first demo had reached tick 100.
  EXPECT_EQ(CountOf(run.log, "[0] Demo playback started, sequences 1"), 2u);
  // The line the application waits for between demos.
  EXPECT_TRUE(Contains(run.log, "[100] Demo playback stopped, sequences 1"));
  EXPECT_TRUE(Contains(run.log, "[0] Executed: echo two"));
}

TEST(AppLink, ALaterRequestDoesNotReloadTheCommandLineDemo) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  const std::string first = setup.dir + "/match-1.dem";
  const std::string second = setup.dir + "/match-2.dem";
  WriteFile(first, "demo");
  WriteFile(second, "demo");
  WriteFile(first + ".json",
            R"([{"actions":[{"tick":0,"cmd":"echo one"},{"tick":100,"cmd":"disconnect"}]}])");
  WriteFile(second + ".json",
            R"([{"actions":[{"tick":0,"cmd":"echo two"},{"tick":3000,"cmd":"quit"}]}])");
  TestServer server({[&](TestServer::Session& s) {
    if (!s.Accept()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Send(PlaydemoMessage(second));
    std::string text;
    while (s.Receive(&text)) {}
  }});
  setup.gameArgs = {"-insecure", "+playdemo", first};
  setup.env = {{"VEXO_WS_PORT", std::to_string(server.port())}};
  // The game asks for another server interface while the second demo plays.
  setup.hostArgs = {"--autoplay-frame",  "2",
                    "--ticks-per-frame", "2",
                    "--late-interface",  "1000:Source2Server001",
                    "--max-seconds",     "20"};
  const HostRun run = RunHost(setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(
      run.transcript,
      "plugin CreateInterface Source2Server001 -> " +
          WithPrefix(run.transcript, "server CreateInterface Source2Server001 -> ").back() +
          " rc=0"));
  EXPECT_EQ(CountOf(run.log, "Loading JSON file " + first + ".json"), 1u);
  EXPECT_TRUE(
      InOrder(ExecutedTexts(run), {"echo one", "playdemo \"" + second + "\"", "echo two", "quit"}));
}

TEST(AppLink, CapturesThePlayerViewForOneSecond) {
  HostSetup setup;
  setup.dir = MakeTempDir();
  std::vector<std::string> received;
  double answeredAt = 0;  // seconds from the request to the answer
  auto server =
      std::make_unique<TestServer>(std::vector<TestServer::Handler>{[&](TestServer::Session& s) {
        if (!s.Accept()) return;
        const auto start = std::chrono::steady_clock::now();
        s.Send(R"({"name":"capture-player-view","payload":{"ignored":true}})");
        std::string text;
        if (s.Receive(&text)) {
          received.push_back(text);
          answeredAt =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        s.Send(R"({"name":"bye"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }});
  setup.gameArgs = {"-insecure"};
  setup.env = {{"VEXO_WS_PORT", std::to_string(server->port())}};
  setup.hostArgs = {"--max-frames", "2500", "--max-seconds", "20"};
  const HostRun run = RunHost(setup);
  server.reset();
  EXPECT_EQ(received, (std::vector<std::string>{R"({"name":"capture-player-view-result"})"}));
  EXPECT_GE(answeredAt, 1.0);
  EXPECT_TRUE(InOrder(ExecutedTexts(run),
                      {"getposcopy", "hideconsole", "startmovie vexocamera jpg", "endmovie"}));
  EXPECT_TRUE(InOrder(run.log, {"Capturing player view", "Ending movie capture"}));
}

}  // namespace
