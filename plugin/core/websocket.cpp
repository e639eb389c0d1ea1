/*
 * Runs the client side of a WebSocket connection: the opening handshake, a frame parser and a
 * masked send queue. Connect opens the socket, sends the upgrade request, checks the answer and
 * parses frames that came with it. After that the owner calls Poll, which reads, parses text into
 * messages_ and flushes, and Dispatch, which hands the messages out. SendText only appends to
 * queued_ under sendMutex_, so it may run on another thread; the socket and the other buffers are
 * used without the lock and belong to the owner's thread. Errors and closes end in Fail, which
 * sets closed_ for good.
 */
#include "core/websocket.h"

#include <array>
#include <chrono>
#include <cstring>

namespace vexo {
namespace {

// The fixed string of RFC 6455 that both sides append to the key before hashing; with another
// value no server's accept header would match.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// ---- SHA-1 and base64 for the handshake ---------------------------------------

std::array<uint8_t, 20> Sha1(std::string_view data) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string msg(data);
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Padding: a 1 bit, zeros up to 8 bytes short of a full block, then the length in bits, high
  // byte first. The 60 bytes hashed for a handshake (24 of key, 36 of GUID) grow to 61, then 120,
  // then 128, so two blocks.
  msg.push_back(char(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  for (int i = 7; i >= 0; --i) msg.push_back(char((bits >> (8 * i)) & 0xFF));
  auto rol = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  for (size_t block = 0; block < msg.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + 4 * i);
      w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const uint32_t t = rol(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value before that one is
      // overwritten, and `t` was worked out from the old values.
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> out;
  for (int i = 0; i < 20; ++i) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// Three bytes make four characters of 6 bits each, and '=' stands in for missing bytes. The single
// byte 0x4D gives n = 0x4D0000, whose top two groups are 19 and 16: "TQ==".
std::string Base64(const uint8_t* data, size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t n = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                       (i + 2 < size ? data[i + 2] : 0);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < size ? alphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? alphabet[n & 63] : '=');
  }
  return out;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when the comma-separated header value holds `token` (any case).
bool HasToken(std::string_view value, std::string_view token) {
  // "keep-alive, Upgrade" is compared as "keep-alive" and then, trimmed, as "Upgrade". Whole
  // entries are compared, so "upgrades" doesn't match.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (EqualsNoCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Checks the server's answer to the opening request (header block without
// the blank line), as RFC 6455 section 4.1 asks of a client: status 101,
// "Upgrade: websocket", "Connection" holding "Upgrade", the accept value of
// our key, and no extension or subprotocol, since none was asked for.
bool AcceptableResponse(std::string_view head, std::string_view expectedAccept) {
  const size_t lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  // The prefix test must come first: it proves that nine characters are there, and substr(9, 3)
  // would throw on a shorter line.
  if (status.substr(0, 9) != "HTTP/1.1 " || status.substr(9, 3) != "101") return false;
  bool accepted = false, upgrade = false, connection = false, unasked = false;
  size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "sec-websocket-accept")) {
      accepted = value == expectedAccept;
    } else if (EqualsNoCase(name, "upgrade")) {
      upgrade = EqualsNoCase(value, "websocket");
    } else if (EqualsNoCase(name, "connection")) {
      connection = HasToken(value, "upgrade");
    } else if (EqualsNoCase(name, "sec-websocket-extensions") ||
               EqualsNoCase(name, "sec-websocket-protocol")) {
      unasked = unasked || !value.empty();
    }
  }
  return accepted && upgrade && connection && !unasked;
}

}  // namespace

// ---- Connecting -----------------------------------------------------------------

bool WebSocketClient::ParseUrl(std::string_view url, std::string* host, int* port) {
  if (url.substr(0, 5) != "ws://") return false;
  url.remove_prefix(5);
  const size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view portText = "80";
  // An IPv6 address holds colons itself, so it comes in brackets, and only a colon after the ']'
  // starts the port: "[::1]:90" gives "::1" and 90.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    *host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      portText = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.find(':');
    *host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  // At most five digits keep `value` at 99999 or less, so the int can't overflow before the range
  // is tested.
  if (host->empty() || portText.empty() || portText.size() > 5) return false;
  int value = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

std::string WebSocketClient::AcceptFor(std::string_view key) {
  const auto digest = Sha1(std::string(key) + kAcceptGuid);
  return Base64(digest.data(), digest.size());
}

std::unique_ptr<WebSocketClient> WebSocketClient::Connect(std::string_view url,
                                                          const std::string& origin,
                                                          const Options& options) {
  std::string host;
  int port = 0;
  if (!ParseUrl(url, &host, &port)) return nullptr;
  // The game-link server listens on 127.0.0.1 only; asking the resolver for
  // "localhost" gives ::1 first on Windows, where a refused connection is
  // retried for seconds.
  const std::vector<std::string> addresses =
      host == "localhost" ? std::vector<std::string>{"127.0.0.1", "::1"}
                          : std::vector<std::string>{host};
  platform::Socket socket = platform::kNoSocket;
  for (const std::string& address : addresses) {
    if (options.cancel && *options.cancel) return nullptr;
    socket = platform::ConnectTcp(address, port, options.connectTimeoutMs, options.cancel);
    if (socket != platform::kNoSocket) break;
  }
  if (socket == platform::kNoSocket) return nullptr;
  // From here the client owns the socket, so each early return below closes it through the
  // destructor.
  std::unique_ptr<WebSocketClient> client(new WebSocketClient(socket, options));

  uint8_t keyBytes[16];
  for (uint8_t& b : keyBytes) b = uint8_t(client->random_());
  const std::string key = Base64(keyBytes, sizeof keyBytes);
  std::string request =
      "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
      "\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += "\r\n";

  // Send the request and read the answer's header block, both within the
  // handshake time-out, waiting in short slices so that `cancel` is seen.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.handshakeTimeoutMs);
  auto leftMs = [&] {
    if (options.cancel && *options.cancel) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(left < 50 ? left : 50);
  };
  client->outgoing_ = request;
  while (!client->outgoing_.empty()) {
    client->Flush();
    if (client->closed_ || leftMs() <= 0) return nullptr;
    if (!client->outgoing_.empty()) platform::WaitReadable(socket, 5);
  }
  std::string head;
  constexpr size_t kMaxHead = 16 * 1024;
  while (true) {
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The server may send frames right behind its answer, and they can arrive in the same read;
      // they are kept for ParseFrames.
      client->received_ = head.substr(end + 4);
      head.resize(end);
      break;
    }
    // Tested only while the blank line hasn't been found, so a server that doesn't end its header
    // can't make `head` grow without limit.
    if (head.size() > kMaxHead) return nullptr;
    const int left = leftMs();
    if (left <= 0) return nullptr;
    if (!platform::WaitReadable(socket, left)) continue;
    char buffer[4096];
    const long n = platform::ReceiveSome(socket, buffer, sizeof buffer);
    if (n < 0) return nullptr;
    head.append(buffer, size_t(n));
  }
  if (!AcceptableResponse(head, AcceptFor(key))) return nullptr;
  // Poll parses only after it has read something, so frames that came with the answer would
  // otherwise wait for the next bytes.
  client->ParseFrames();
  return client;
}

WebSocketClient::WebSocketClient(platform::Socket socket, const Options& options)
    : socket_(socket), options_(options), random_(std::random_device{}()) {
  // The cancel flag is the caller's and counts only during Connect; the client keeps no pointer to
  // it that could dangle later.
  options_.cancel = nullptr;
}

WebSocketClient::~WebSocketClient() { platform::CloseSocket(socket_); }

// ---- Frames ---------------------------------------------------------------------

bool WebSocketClient::QueueFrame(uint8_t opcode, std::string_view payload) {
  const size_t n = payload.size();
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (closed_ || overflowed_) return false;
  // Two fixed bytes, the 4-byte mask and 0, 2 or 8 bytes of extended length. A 300-byte text takes
  // 8: 81 FE 01 2C and the mask.
  const size_t header = n < 126 ? 6 : n <= 0xFFFF ? 8 : 14;
  if (queued_.size() + header + n > options_.maxQueuedBytes) {
    overflowed_ = true;  // the owner's next Flush drops the peer
    return false;
  }
  std::string& frame = queued_;
  frame.push_back(char(0x80 | opcode));
  if (n < 126) {
    frame.push_back(char(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(char(0x80 | 126));
    frame.push_back(char(n >> 8));
    frame.push_back(char(n & 0xFF));
  } else {
    frame.push_back(char(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(char((uint64_t(n) >> (8 * i)) & 0xFF));
  }
  uint8_t mask[4];
  // RFC 6455 has a client mask each frame with a fresh key; the receiver undoes it with the same
  // XOR.
  const uint32_t r = uint32_t(random_());
  std::memcpy(mask, &r, 4);
  frame.append(reinterpret_cast<const char*>(mask), 4);
  const size_t start = frame.size();
  frame.append(payload);
  for (size_t i = 0; i < n; ++i) frame[start + i] = char(frame[start + i] ^ mask[i % 4]);
  return true;
}

void WebSocketClient::Flush() {
  bool overflowed;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    overflowed = overflowed_;
    // The lock is held just for this hand-over, so a sender on another thread doesn't wait for the
    // socket. New frames go behind the unsent rest, since a frame cut by another would break the
    // stream.
    if (outgoing_.empty()) {
      outgoing_.swap(queued_);
    } else {
      outgoing_ += queued_;
      queued_.clear();
    }
  }
  // A peer that does not read what it is sent has its connection ended; a
  // close frame would not get through either.
  if (overflowed || outgoing_.size() > options_.maxQueuedBytes) {
    Fail();
    return;
  }
  while (!outgoing_.empty() && !closed_) {
    const long n = platform::SendSome(socket_, outgoing_.data(), outgoing_.size());
    if (n < 0) {
      Fail();
      return;
    }
    if (n == 0) return;
    outgoing_.erase(0, size_t(n));
  }
}

void WebSocketClient::Fail() {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Set under the lock, so a QueueFrame on another thread either comes first and has its frame
    // cleared here, or sees closed_ and returns false. messages_ is kept: Dispatch still delivers
    // what arrived before the end.
    closed_ = true;
    queued_.clear();
  }
  outgoing_.clear();
  fragments_.clear();
  received_.clear();
  platform::CloseSocket(socket_);
  socket_ = platform::kNoSocket;
}

// Takes the complete frames from the front of received_ and leaves a partial one for the next
// read. Leaving the loop for lack of bytes consumes nothing of that frame, so its header is simply
// parsed again.
void WebSocketClient::ParseFrames() {
  size_t pos = 0;
  while (!closed_) {
    const size_t avail = received_.size() - pos;
    if (avail < 2) break;
    const auto* p = reinterpret_cast<const uint8_t*>(received_.data() + pos);
    const bool fin = p[0] & 0x80;
    const uint8_t opcode = p[0] & 0x0F;
    const bool masked = p[1] & 0x80;
    uint64_t length = p[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (avail < 4) break;
      length = uint64_t(p[2]) << 8 | p[3];
      header = 4;
    } else if (length == 127) {
      if (avail < 10) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
      header = 10;
    }
    const bool control = opcode >= 0x8;
    const bool knownOpcode = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
    // A server never masks its frames (RFC 6455 section 5.1); reserved bits
    // without an extension, unknown opcodes, long or fragmented control
    // frames and a 64-bit length with its top bit set are protocol errors.
    if (masked || (p[0] & 0x70) || !knownOpcode || (control && (length > 125 || !fin)) ||
        (length >> 63)) {
      Close(kCloseProtocolError);
      break;
    }
    // Judged from the header, before the whole body has to be there, so an oversized message isn't
    // collected first. With a limit of 1000, 600 bytes of fragments and a continuation of 500 are
    // refused. The sum can't wrap, as the length is below 2^63 here.
    if (!control && length + (opcode == 0x0 ? fragments_.size() : 0) > options_.maxMessageBytes) {
      Close(kCloseTooBig);
      break;
    }
    if (++framesThisPoll_ > options_.maxFramesPerPoll) {
      Close(kClosePolicyViolation);
      break;
    }
    if (avail < header + length) {
      --framesThisPoll_;  // counted when it is complete
      break;
    }
    // A copy, because Close in the cases below empties received_.
    std::string payload = received_.substr(pos + header, size_t(length));
    pos += header + size_t(length);

    switch (opcode) {
      case 0x0:  // continuation
        // fragmentOpcode_ is non-zero only while a fragmented message is open; a continuation
        // needs one, and a new text or binary frame must not find one.
        if (!fragmentOpcode_) {
          Close(kCloseProtocolError);
          break;
        }
        fragments_ += payload;
        if (fin) {
          if (fragmentOpcode_ == 0x1) messages_.push_back(std::move(fragments_));
          fragments_.clear();
          fragmentOpcode_ = 0;
        }
        break;
      case 0x1:  // text
      case 0x2:  // binary, not used by the link: read and dropped
        if (fragmentOpcode_) {
          Close(kCloseProtocolError);
          break;
        }
        if (fin) {
          if (opcode == 0x1) messages_.push_back(std::move(payload));
        } else {
          fragmentOpcode_ = opcode;
          fragments_ = std::move(payload);
        }
        break;
      case 0x8:  // close: answer and end (a one-byte body is no close code)
        Close(payload.size() == 1 ? kCloseProtocolError : kCloseNormal);
        break;
      case 0x9:  // ping
        // The pong repeats the ping's payload and leaves with the Flush at the end of Poll.
        QueueFrame(0xA, payload);
        break;
      default: break;  // pong
    }
  }
  // Fail has already emptied received_, and erasing from a position past its end would throw.
  if (!closed_) received_.erase(0, pos);
}

// ---- Public operations -----------------------------------------------------------

void WebSocketClient::Poll() {
  if (closed_) return;
  framesThisPoll_ = 0;
  size_t readThisPoll = 0;
  char buffer[16 * 1024];
  // Reads until the socket has nothing more, so `readThisPoll` and framesThisPoll_ are what bound
  // the work of one call when the peer keeps sending.
  while (!closed_) {
    const long n = platform::ReceiveSome(socket_, buffer, sizeof buffer);
    if (n < 0) {
      Fail();
      return;
    }
    if (n == 0) break;
    readThisPoll += size_t(n);
    received_.append(buffer, size_t(n));
    ParseFrames();
    // More than a poll's worth waiting: no peer of the link sends that.
    if (!closed_ && readThisPoll > options_.maxReadBytesPerPoll) Close(kClosePolicyViolation);
  }
  if (!closed_) Flush();
}

void WebSocketClient::Dispatch(const std::function<void(const std::string&)>& fn) {
  std::vector<std::string> taken;
  // Swapped out first, so `fn` may call Poll or Close on this client without changing the vector
  // being walked.
  taken.swap(messages_);
  for (const std::string& m : taken) fn(m);
}

bool WebSocketClient::SendText(std::string_view text) { return QueueFrame(0x1, text); }

void WebSocketClient::Close(uint16_t code) {
  if (closed_) return;
  if (!closeCodeSent_) {
    closeCodeSent_ = code;
    const char body[2] = {char(code >> 8), char(code & 0xFF)};
    // After what is queued; when the queue overflowed, in its place.
    {
      std::lock_guard<std::mutex> lock(sendMutex_);
      if (overflowed_) queued_.clear();
      overflowed_ = false;
    }
    QueueFrame(0x8, std::string_view(body, 2));
    // One attempt only: what the socket doesn't take now is dropped by Fail below.
    Flush();
  }
  // The connection ends here; the peer sees the end of the stream.
  Fail();
}

}  // namespace vexo
