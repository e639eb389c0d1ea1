// A small RFC 6455 WebSocket client for the link to the desktop application:
// connect (blocking, with connect and handshake time-outs), send a text
// frame, poll without waiting, collect the complete text messages received,
// close. Not thread-safe: the owner serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace vexo {

class WebSocketClient {
 public:
  struct Options {
    int connectTimeoutMs = 2000;
    int handshakeTimeoutMs = 2000;
    size_t maxMessageBytes = 16u << 20;
  };

  // Connects to "ws://host:port..." (only the host and the port of the
  // address are used; the request asks for "/"). The opening request has
  // Host "<host>:<port>" and, when `origin` is empty, no Origin header.
  // Returns null when the connection or the handshake fails.
  static std::unique_ptr<WebSocketClient> Connect(std::string_view url, const std::string& origin,
                                                  const Options& options);
  static std::unique_ptr<WebSocketClient> Connect(std::string_view url, const std::string& origin) {
    return Connect(url, origin, Options());
  }
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Performs the pending reads and writes without waiting.
  void Poll();
  // Hands every complete text message received since the last call to `fn`,
  // in order of arrival.
  void Dispatch(const std::function<void(const std::string&)>& fn);
  bool IsClosed() const { return closed_; }
  // Queues one text frame; it leaves now if the socket takes it, else at the
  // next Poll.
  void SendText(std::string_view text);
  // Sends a close frame (when still open) and ends the connection.
  void Close();

  // Parses "ws://host[:port][/path][?query]"; false when it is no such address.
  static bool ParseUrl(std::string_view url, std::string* host, int* port);
  // The Sec-WebSocket-Accept value for a key.
  static std::string AcceptFor(std::string_view key);

 private:
  WebSocketClient(platform::Socket socket, size_t maxMessageBytes);
  void QueueFrame(uint8_t opcode, std::string_view payload);
  void Flush();
  void ParseFrames();
  void Fail();

  platform::Socket socket_;
  size_t maxMessageBytes_;
  bool closed_ = false;
  bool closeSent_ = false;
  std::string received_;        // bytes not yet parsed into frames
  std::string outgoing_;        // bytes not yet sent
  std::string fragments_;       // payload of a fragmented message so far
  uint8_t fragmentOpcode_ = 0;  // 0 when no fragmented message is open
  std::vector<std::string> messages_;
  std::mt19937 random_;
};

}  // namespace vexo
