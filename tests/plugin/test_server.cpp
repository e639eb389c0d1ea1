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

void TestServer::Session::RespondRaw(const std::string& bytes) {
  beast::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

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

TestServer::TestServer(std::vector<Handler> script)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptor_.non_blocking(true);
  thread_ = std::thread([this, s = std::move(script)]() mutable { Run(std::move(s)); });
}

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
    socket.non_blocking(false);
    {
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

bool IsExactOpeningRequest(const std::string& request, int port) {
  const std::regex exact(
      "GET / HTTP/1\\.1\r\nHost: localhost:" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  return std::regex_match(request, exact);
}

}  // namespace plugintest
