// The link to the desktop application: a WebSocket client on a thread of its
// own that connects to the application's game-link server on the loopback
// address, handles its requests ("playdemo", "capture-player-view") and
// sends answers and notices. Messages are JSON objects with "name" and, for
// some, "payload".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/websocket.h"
#include "json/json.h"

namespace vexo {

using AppMessage = Json;

inline constexpr int kDefaultAppLinkPort = 4574;

extern std::mutex appSocketMutex;
extern std::unique_ptr<WebSocketClient> appSocket;  // under appSocketMutex
extern std::atomic<bool> appLinkStop;
extern void (*appMessageHandler)(const std::string& text);

// Installs HandleAppMessage and starts the link thread once per process (a
// thread that cannot be created is fatal).
void StartAppLink();
// Stops the link: sets appLinkStop, closes the socket, waits for the thread.
void StopAppLink();

void RunAppLinkThread();
bool RunAppLinkSession();
void HandleAppMessage(const std::string& text);
void SendAppMessage(const AppMessage& message);
void SendStatusOk();

// The port in VEXO_WS_PORT (leading decimal digits), or 4574 when it is
// missing or not within 1 to 65535.
int AppLinkPort();
int AppLinkPortFrom(const char* value);

}  // namespace vexo
