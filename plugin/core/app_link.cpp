#include "core/app_link.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/log.h"

namespace vexo {

std::mutex appSocketMutex;
std::unique_ptr<WebSocketClient> appSocket;
std::atomic<bool> appLinkStop{false};
void (*appMessageHandler)(const std::string& text) = nullptr;

namespace {

std::thread appLinkThread;

constexpr int kRetryDelayMs = 2000;
constexpr int kPollIntervalMs = 5;

// Sleeps up to `ms`, waking early when the link is stopped.
void SleepUnlessStopped(int ms) {
  using namespace std::chrono;
  const auto until = steady_clock::now() + milliseconds(ms);
  while (!appLinkStop && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
}

// At process exit without a Shutdown: a joinable std::thread would end the
// process through std::terminate. On POSIX the thread still runs and is
// stopped and waited for; on Windows the system has ended it already when
// the library's exit handlers run, and waiting there (under the loader
// lock) is never safe, so it is let go.
void StopAppLinkAtExit() {
  appLinkStop = true;
  if (!appLinkThread.joinable()) return;
#if defined(_WIN32)
  appLinkThread.detach();
#else
  // (exit called on the link thread itself cannot wait for it)
  if (appLinkThread.get_id() == std::this_thread::get_id()) {
    appLinkThread.detach();
  } else {
    appLinkThread.join();
  }
#endif
}

}  // namespace

int AppLinkPortFrom(const char* value) {
  if (!value) return kDefaultAppLinkPort;
  const char* p = value;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long port = 0;
  bool digits = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    port = port * 10 + (*p - '0');
    if (port > 65535) return kDefaultAppLinkPort;
  }
  if (!digits || negative || port < 1) return kDefaultAppLinkPort;
  return int(port);
}

int AppLinkPort() { return AppLinkPortFrom(std::getenv("VEXO_WS_PORT")); }

void StartAppLink() {
  appMessageHandler = &HandleAppMessage;
  if (appLinkThread.joinable()) return;  // a second Connect keeps the running link
  // Registered after every static object of the library is built, so it
  // runs before any of them is destroyed.
  static const bool exitHandler = (std::atexit(StopAppLinkAtExit), true);
  (void)exitHandler;
  try {
    appLinkThread = std::thread(RunAppLinkThread);
  } catch (const std::system_error& e) {
    FatalError("Could not start the app link thread: %s", e.what());
  }
}

void StopAppLink() {
  appLinkStop = true;
  if (appLinkThread.joinable()) appLinkThread.join();
}

void RunAppLinkThread() {
  while (!appLinkStop) {
    bool connected = false;
    try {
      connected = RunAppLinkSession();
    } catch (const std::exception& e) {
      LogMessage("App link failed: %s", e.what());
      std::lock_guard<std::mutex> lock(appSocketMutex);
      appSocket.reset();
    }
    if (!connected && !appLinkStop) {
      LogMessage("Retrying in 2s...");
      SleepUnlessStopped(kRetryDelayMs);
    }
  }
}

bool RunAppLinkSession() {
  const int port = AppLinkPort();
  const std::string url = "ws://localhost:" + std::to_string(port) + "?process=game";
  LogMessage("Connecting to WebSocket server on port %d...", port);
  WebSocketClient::Options options;
  options.cancel = &appLinkStop;
  std::unique_ptr<WebSocketClient> connection = WebSocketClient::Connect(url, "", options);
  if (!connection) {
    LogMessage("Failed to connect to WebSocket server.");
    return false;
  }
  WebSocketClient* link = connection.get();
  {
    std::lock_guard<std::mutex> lock(appSocketMutex);
    appSocket = std::move(connection);
  }
  LogMessage("Connected to WebSocket server.");
  std::vector<std::string> received;
  // Messages that arrived before the connection ended (already with the
  // handshake's answer, possibly) are still handled.
  while (!appLinkStop) {
    link->Poll();
    link->Dispatch([&](const std::string& m) { received.push_back(m); });
    for (const std::string& m : received) {
      if (appLinkStop) break;
      if (appMessageHandler) appMessageHandler(m);
    }
    received.clear();
    if (link->IsClosed()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
  }
  LogMessage("Disconnected from WebSocket server.");
  std::unique_ptr<WebSocketClient> ended;
  {
    std::lock_guard<std::mutex> lock(appSocketMutex);
    ended = std::move(appSocket);
  }
  ended->Close();  // a normal close when this side ends the link
  return true;
}

void HandleAppMessage(const std::string& text) {
  LogMessage("[%d] Message received: %s", currentTick.load(), text.c_str());
  try {
    const Json message = ParseJsonText(text);
    if (message.is_discarded() || !message.is_object()) return;
    const auto name = message.find("name");
    if (name == message.end()) return;
    if (*name == "playdemo") {
      const auto payload = message.find("payload");
      if (payload == message.end() || !payload->is_string()) return;
      const std::string path = payload->get<std::string>();
      if (!IsPlayableDemoPath(path)) return;
      PrepareDemoFiles(path);
      SendStatusOk();
      QueueConsoleCommand("playdemo \"" + path + "\"");
    } else if (*name == "capture-player-view") {
      LogMessage("Capturing player view");
      QueueConsoleCommand("getposcopy");
      QueueConsoleCommand("hideconsole");
      drawPanelsInCapturedFrames = false;
      QueueConsoleCommand("startmovie vexocamera jpg");
      captureStartNs = SteadyNowNs();
      capturingPlayerView = true;
    }
  } catch (const std::exception& e) {
    LogMessage("Message can't be handled: %s", e.what());
  }
}

bool SendAppMessage(const AppMessage& message) {
  std::lock_guard<std::mutex> lock(appSocketMutex);
  if (!appSocket) {
    LogMessage("Cannot send message, WebSocket not connected");
    return false;
  }
  return appSocket->SendText(WriteCompactJson(message));
}

void SendStatusOk() { SendAppMessage(AppMessage::object({{"name", "status"}, {"payload", "ok"}})); }

std::string_view WithoutCutCharacter(std::string_view text) {
  // Walk back over at most three continuation bytes to the last lead byte.
  size_t lead = text.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    const auto c = static_cast<unsigned char>(text[--lead]);
    if ((c & 0xC0) != 0x80) {
      const size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      return text.size() - lead < need ? text.substr(0, lead) : text;
    }
  }
  return text;  // no lead byte: not UTF-8 at all, left to the writer
}

AppMessage AddVideoSequenceMessage(int32_t firstTick, int32_t secondTick) {
  AppMessage payload = AppMessage::object();
  {
    std::lock_guard<std::mutex> lock(demoPathMutex);
    payload["demoPath"] = currentDemoPath;
    payload["checksum"] = timelineChecksum.empty() ? AppMessage() : AppMessage(timelineChecksum);
  }
  payload["startTick"] = std::min(firstTick, secondTick);
  payload["endTick"] = std::max(firstTick, secondTick);
  AppMessage focused;  // null
  {
    std::lock_guard<std::mutex> lock(spectatedMutex);
    const uint64_t steamId = spectatedSteamId.load();
    if (steamId != 0) {
      focused = AppMessage::object({{"steamId", std::to_string(steamId)},
                                    {"name", std::string(WithoutCutCharacter(spectatedName))}});
    }
  }
  payload["focusedPlayer"] = std::move(focused);
  return AppMessage::object({{"name", "add-video-sequence"}, {"payload", std::move(payload)}});
}

}  // namespace vexo
