// A loopback WebSocket server for the plugin's tests (Boost.Beast): it
// accepts connections on 127.0.0.1 one after another and hands each to the
// next handler of its script, which may refuse, stay silent or accept and
// talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugintest {

class TestServer {
 public:
  class Session {
   public:
    explicit Session(boost::asio::ip::tcp::socket socket);
    // The opening request exactly as received.
    const std::string& request() const { return request_; }
    // Before the handshake: answer 400, stay silent for a while, or write
    // these bytes; each ends the connection.
    void Refuse();
    void Hold(double seconds);
    void RespondRaw(const std::string& bytes);
    // Completes the handshake; false when it fails.
    bool Accept();
    // After Accept. Receive returns false once the connection is closed.
    void Send(const std::string& text);
    bool Receive(std::string* text);
    void Close();
    // After Accept, bypassing the WebSocket layer: writes bytes as they are
    // (false once the peer is gone), and reads the client's frames until its
    // close frame, giving its code (0 for an empty one), or -1 when the
    // stream ends or `seconds` pass first.
    bool WriteRaw(const std::string& bytes);
    int ReadCloseCode(double seconds);
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws() { return *ws_; }

   private:
    boost::asio::ip::tcp::socket socket_;
    std::string request_;
    std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> ws_;
  };
  using Handler = std::function<void(Session&)>;

  // Listens on 127.0.0.1, or on `address` ("::1" for the IPv6 loopback;
  // `port` 0 picks one).
  explicit TestServer(std::vector<Handler> script, const std::string& address = "127.0.0.1",
                      int port = 0);
  ~TestServer();
  int port() const { return port_; }
  // Seconds since the server started at which each connection was accepted,
  // and the requests, in order.
  std::vector<double> acceptTimes();
  std::vector<std::string> requests();

 private:
  void Run(std::vector<Handler> script);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> times_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The opening request the plugin must send, with the key's value matched.
bool IsExactOpeningRequest(const std::string& request, int port);

// A frame as a server sends it: unmasked unless `mask` is given.
std::string Frame(uint8_t firstByte, const std::string& payload, const char* mask = nullptr);
// The Sec-WebSocket-Key of an opening request.
std::string KeyOf(const std::string& request);

}  // namespace plugintest
