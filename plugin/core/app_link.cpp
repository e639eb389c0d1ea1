#include "core/app_link.h"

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
  try {
    appLinkThread = std::thread(RunAppLinkThread);
  } catch (const std::system_error& e) {
    FatalError("Could not start the app link thread: %s", e.what());
  }
}

void StopAppLink() {
  appLinkStop = true;
  {
    std::lock_guard<std::mutex> lock(appSocketMutex);
    if (appSocket) appSocket->Close();
  }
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
  std::unique_ptr<WebSocketClient> connection = WebSocketClient::Connect(url, "");
  if (!connection) {
    LogMessage("Failed to connect to WebSocket server.");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(appSocketMutex);
    appSocket = std::move(connection);
  }
  LogMessage("Connected to WebSocket server.");
  std::vector<std::string> received;
  while (!appLinkStop) {
    {
      std::lock_guard<std::mutex> lock(appSocketMutex);
      if (!appSocket || appSocket->IsClosed()) break;
      appSocket->Poll();
      appSocket->Dispatch([&](const std::string& m) { received.push_back(m); });
    }
    for (const std::string& m : received) {
      if (appMessageHandler) appMessageHandler(m);
    }
    received.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
  }
  LogMessage("Disconnected from WebSocket server.");
  std::lock_guard<std::mutex> lock(appSocketMutex);
  appSocket.reset();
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

void SendAppMessage(const AppMessage& message) {
  std::lock_guard<std::mutex> lock(appSocketMutex);
  if (!appSocket) {
    LogMessage("Cannot send message, WebSocket not connected");
    return;
  }
  appSocket->SendText(WriteCompactJson(message));
}

void SendStatusOk() { SendAppMessage(AppMessage::object({{"name", "status"}, {"payload", "ok"}})); }

}  // namespace vexo
