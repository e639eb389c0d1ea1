/*
 * Plays scripted WebSocket peers on one background thread: the constructor binds the port and
 * starts Run, which gives one connection to each handler in turn and then ends. A Session reads
 * the opening request before its handler sees it. The handler then answers on the raw socket or
 * calls Accept, which moves that socket into a WebSocket stream for the later calls. Accept times
 * and requests are shared with the test's thread under one mutex. The free functions keep no
 * connection state and build or check wire bytes.
 */
#include "test_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <regex>

namespace plugintest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Reads in chunks, so request_ may also hold bytes that came after the blank line. An error or end
// of stream leaves whatever had arrived.
TestServer::Session::Session(tcp::socket socket) : socket_(std::move(socket)) {
  // Read the opening request up to its blank line.
  char buffer[1024];
  while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 65536) {
    beast::error_code ec;
    const size_t n = socket_.read_some(asio::buffer(buffer), ec);
    if (ec) break;
    request_.append(buffer, n);
  }
}

void TestServer::Session::Refuse() {
  RespondRaw("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void TestServer::Session::Hold(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  beast::error_code ec;
  socket_.close(ec);
}

// Write errors are ignored, since a test's client may already have gone. The bytes need not be
// HTTP, so a handler can send a handshake and frames in one go.
void TestServer::Session::RespondRaw(const std::string& bytes) {
  beast::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

// The request has already been taken off the socket, so it is parsed from request_ and handed to
// the stream instead of being read again. Afterwards socket_ is moved from, and the calls that use
// it directly no longer apply.
bool TestServer::Session::Accept() {
  http::request_parser<http::empty_body> parser;
  beast::error_code ec;
  parser.put(asio::buffer(request_), ec);
  if (ec || !parser.is_header_done()) return false;
  ws_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket_));
  ws_->accept(parser.get(), ec);
  return !ec;
}

void TestServer::Session::Send(const std::string& text) {
  beast::error_code ec;
  ws_->text(true);
  ws_->write(asio::buffer(text), ec);
}

bool TestServer::Session::Receive(std::string* text) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws_->read(buffer, ec);
  if (ec) return false;
  *text = beast::buffers_to_string(buffer.data());
  return true;
}

void TestServer::Session::Close() {
  beast::error_code ec;
  ws_->close(websocket::close_code::normal, ec);
}

bool TestServer::Session::WriteRaw(const std::string& bytes) {
  beast::error_code ec;
  asio::write(ws_->next_layer(), asio::buffer(bytes), ec);
  return !ec;
}

// Parses frames by hand to see the exact close code. The socket is left non-blocking on return.
int TestServer::Session::ReadCloseCode(double seconds) {
  auto& socket = ws_->next_layer();
  socket.non_blocking(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string got;
  while (std::chrono::steady_clock::now() < until) {
    // Client frames: FIN/opcode, masked length (7, 16 or 64 bits), mask, body.
    while (got.size() >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(got.data());
      uint64_t length = p[1] & 0x7F;
      size_t header = 2;
      // 126 means the next two bytes hold the length, high byte first: 01 2C gives 1 * 256 + 44 =
      // 300. Until they have arrived, the loop goes back to reading.
      if (length == 126) {
        if (got.size() < 4) break;
        length = uint64_t(p[2]) << 8 | p[3];
        header = 4;
      } else if (length == 127) {
        if (got.size() < 10) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
        header = 10;
      }
      header += (p[1] & 0x80) ? 4 : 0;
      if (got.size() < header + length) break;
      if ((p[0] & 0x0F) == 0x8) {
        if (length < 2) return 0;
        // The mask is the last four bytes of the header. Unmasked, 03 E8 gives the code 1000.
        const unsigned char* m = p + header - 4;
        return int((p[header] ^ m[0]) << 8 | (p[header + 1] ^ m[1]));
      }
      got.erase(0, header + size_t(length));
    }
    char buffer[4096];
    beast::error_code ec;
    const size_t n = socket.read_some(asio::buffer(buffer), ec);
    // Nothing has arrived yet, so a short sleep lets the outer loop check the deadline again.
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (ec) return -1;
    got.append(buffer, n);
  }
  return -1;
}

// Uses the shortest length form: 5 bytes of payload give 05, while 300 give 126, 01, 2C. A mask
// must point to four bytes, which may include zeros.
std::string Frame(uint8_t firstByte, const std::string& payload, const char* mask) {
  std::string frame(1, char(firstByte));
  const size_t n = payload.size();
  const char maskBit = mask ? char(0x80) : 0;
  if (n < 126) {
    frame.push_back(char(maskBit | char(n)));
  } else if (n <= 0xFFFF) {
    frame.push_back(char(maskBit | 126));
    frame.push_back(char(n >> 8));
    frame.push_back(char(n & 0xFF));
  } else {
    frame.push_back(char(maskBit | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(char((uint64_t(n) >> (8 * i)) & 0xFF));
  }
  if (!mask) return frame + payload;
  frame.append(mask, 4);
  for (size_t i = 0; i < n; ++i) frame.push_back(char(payload[i] ^ mask[i % 4]));
  return frame;
}

std::string KeyOf(const std::string& request) {
  std::smatch m;
  static const std::regex key("Sec-WebSocket-Key: ([^\r]*)\r\n");
  return std::regex_search(request, m, key) ? std::string(m[1]) : std::string();
}

TestServer::TestServer(std::vector<Handler> script, const std::string& address, int port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), uint16_t(port))) {
  port_ = acceptor_.local_endpoint().port();
  // A blocking accept would never notice stop_, and the destructor's join would hang.
  acceptor_.non_blocking(true);
  thread_ = std::thread([this, s = std::move(script)]() mutable { Run(std::move(s)); });
}

// The join waits for a running handler to return, so a long Hold delays it.
TestServer::~TestServer() {
  stop_ = true;
  thread_.join();
}

void TestServer::Run(std::vector<Handler> script) {
  const auto start = std::chrono::steady_clock::now();
  for (Handler& handler : script) {
    tcp::socket socket(io_);
    while (!stop_) {
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (!ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stop_) return;
    // Session's reads must block: a would_block error would end its loop with the request
    // incomplete.
    socket.non_blocking(false);
    {
      // The time is stored before the request is read, so a silent client is counted at once and
      // times_ may briefly be one longer than requests_.
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    Session session(std::move(socket));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(session.request());
    }
    handler(session);
  }
}

std::vector<double> TestServer::acceptTimes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return times_;
}

std::vector<std::string> TestServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// The whole text must match, including header order and case. A 16-byte key is 22 base64
// characters plus two padding signs.
bool IsExactOpeningRequest(const std::string& request, int port) {
  const std::regex exact(
      "GET / HTTP/1\\.1\r\nHost: localhost:" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  return std::regex_match(request, exact);
}

}  // namespace plugintest
