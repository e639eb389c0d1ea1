// The link to the desktop application: a WebSocket client on a thread of its
// own that connects to the application's game-link server on the loopback
// address, handles its requests ("playdemo", "capture-player-view") and
// sends answers and notices. Messages are JSON objects with "name" and, for
// some, "payload".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/websocket.h"
#include "json/json.h"

namespace vexo {

using AppMessage = Json;

inline constexpr int kDefaultAppLinkPort = 4574;

// The connection. The pointer is guarded by appSocketMutex; only the link
// thread sets it, polls the connection (without the mutex, so that a sender
// never waits for a poll) and deletes it. Other threads only send through
// it and test IsClosed, both under the mutex.
extern std::mutex appSocketMutex;
extern std::unique_ptr<WebSocketClient> appSocket;
extern std::atomic<bool> appLinkStop;
extern void (*appMessageHandler)(const std::string& text);

// Installs HandleAppMessage and starts the link thread once per process (a
// thread that cannot be created is fatal). Also arranges for the thread to
// be stopped when the process exits without a Shutdown.
void StartAppLink();
// Stops the link: sets appLinkStop and waits for the thread, which leaves
// after at most one poll interval, one message, a 20 ms slice of its retry
// sleep or of its connection attempt, and closes the connection itself.
void StopAppLink();

void RunAppLinkThread();
bool RunAppLinkSession();
void HandleAppMessage(const std::string& text);
// Serialises the message and queues it on the connection (it leaves at the
// link thread's next poll); never waits for the link thread. True only when
// a live connection took it.
bool SendAppMessage(const AppMessage& message);
void SendStatusOk();

// "add-video-sequence" for two marked ticks, in either order: the current
// demo, its timeline checksum (null when empty) and the spectated player
// (null when none; the name without a character cut at its end).
AppMessage AddVideoSequenceMessage(int32_t firstTick, int32_t secondTick);
// `text` without an incomplete UTF-8 character at its end.
std::string_view WithoutCutCharacter(std::string_view text);

// The port in VEXO_WS_PORT (leading decimal digits), or 4574 when it is
// missing or not within 1 to 65535.
int AppLinkPort();
int AppLinkPortFrom(const char* value);

}  // namespace vexo
