// A small RFC 6455 WebSocket client for the link to the desktop application:
// connect (blocking, with connect and handshake time-outs), send a text
// frame, poll without waiting, collect the complete text messages received,
// close.
//
// Threads: one owner thread connects, polls, dispatches and closes; SendText
// and IsClosed may be called from any thread at the same time. SendText only
// queues the frame under a lock of its own (it leaves at the owner's next
// Poll), so a sender never waits for the socket or for the owner's reading.
//
// A peer gets bounded work and memory: each Poll reads at most
// `maxReadBytesPerPoll` bytes and `maxFramesPerPoll` frames, a message holds
// at most `maxMessageBytes`, and at most `maxQueuedBytes` wait to be sent. A
// peer that goes past a bound is dropped: close code 1009 for a message too
// big, 1002 for a breach of the protocol (a masked frame from the server
// among them), 1008 for a flood; a full send queue ends the connection
// without a close frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace vexo {

class WebSocketClient {
 public:
  struct Options {
    int connectTimeoutMs = 2000;  // for each address tried
    int handshakeTimeoutMs = 2000;
    size_t maxMessageBytes = 64 * 1024;
    size_t maxReadBytesPerPoll = 256 * 1024;
    size_t maxFramesPerPoll = 256;
    size_t maxQueuedBytes = 256 * 1024;
    // Connect gives up as soon as this is set (may be null).
    const std::atomic<bool>* cancel = nullptr;
  };

  // Close codes of RFC 6455, section 7.4.1.
  static constexpr uint16_t kCloseNormal = 1000;
  static constexpr uint16_t kCloseProtocolError = 1002;
  static constexpr uint16_t kClosePolicyViolation = 1008;
  static constexpr uint16_t kCloseTooBig = 1009;

  // Connects to "ws://host:port..." (only the host and the port of the
  // address are used; the request asks for "/"). For "localhost" the
  // client tries 127.0.0.1 first and then ::1, each with its own time-out.
  // The opening request has Host "<host>:<port>" and, when `origin` is
  // empty, no Origin header. Returns null when the connection or the
  // handshake fails.
  static std::unique_ptr<WebSocketClient> Connect(std::string_view url, const std::string& origin,
                                                  const Options& options);
  static std::unique_ptr<WebSocketClient> Connect(std::string_view url, const std::string& origin) {
    return Connect(url, origin, Options());
  }
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Owner thread: performs the pending reads and writes without waiting.
  void Poll();
  // Owner thread: hands every complete text message received since the
  // last call to `fn`, in order of arrival.
  void Dispatch(const std::function<void(const std::string&)>& fn);
  // Any thread.
  bool IsClosed() const { return closed_; }
  // Any thread: queues one text frame; it leaves at the next Poll. False
  // when the connection is closed or its send queue is full.
  bool SendText(std::string_view text);
  // Owner thread: sends a close frame with `code` (when still open) and ends
  // the connection.
  void Close(uint16_t code = kCloseNormal);
  // The close code this side sent, 0 when none was sent (the peer closed the
  // stream, or the send queue overflowed).
  uint16_t closeCodeSent() const { return closeCodeSent_; }

  // Parses "ws://host[:port][/path][?query]"; false when it is no such address.
  static bool ParseUrl(std::string_view url, std::string* host, int* port);
  // The Sec-WebSocket-Accept value for a key.
  static std::string AcceptFor(std::string_view key);

 private:
  WebSocketClient(platform::Socket socket, const Options& options);
  // Appends a masked frame to the send queue; false when the queue is full.
  bool QueueFrame(uint8_t opcode, std::string_view payload);
  void Flush();
  void ParseFrames();
  void Fail();

  platform::Socket socket_;
  Options options_;
  std::atomic<bool> closed_{false};
  uint16_t closeCodeSent_ = 0;
  size_t framesThisPoll_ = 0;
  std::string received_;        // bytes not yet parsed into frames
  std::string outgoing_;        // bytes taken from the queue, not yet sent
  std::string fragments_;       // payload of a fragmented message so far
  uint8_t fragmentOpcode_ = 0;  // 0 when no fragmented message is open
  std::vector<std::string> messages_;

  // Under sendMutex_: frames queued by SendText and by the owner (pongs,
  // close), the masking keys' source, and whether the queue overflowed.
  std::mutex sendMutex_;
  std::string queued_;
  std::mt19937 random_;
  bool overflowed_ = false;
};

}  // namespace vexo
