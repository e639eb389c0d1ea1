// Loopback web services for the tests (Boost.Beast): a server on
// 127.0.0.1:<free port> that answers every request with what a handler
// returns, over plain HTTP or over TLS with a certificate of a test
// certificate authority made at test start (OpenSSL). The program reaches
// these servers under the services' real host names: the tests hand it
// connect-to overrides and the authority's certificate.
//
// Also here: the fakes of Telegram's sendVideo (with the multipart body taken
// apart), Orvane's optional service and Valve's replay downloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace webfake {

// ---------------------------------------------------------------------------
// Certificates

struct identity {
  std::string certificatePEM;  // the server's certificate, then the authority's
  std::string keyPEM;
};

#ifdef WEBFAKE_TLS
// A certificate authority of its own, valid for a day from now.
class authority {
 public:
  authority();
  ~authority();
  authority(const authority&) = delete;
  authority& operator=(const authority&) = delete;
  const std::string& pem() const { return pem_; }
  // Writes the authority's certificate (for the client to trust).
  void write(const std::filesystem::path& file) const;
  // A server certificate for these DNS names, signed by the authority.
  identity issue(const std::vector<std::string>& names) const;

 private:
  struct state;
  std::unique_ptr<state> s_;
  std::string pem_;
};
#endif

// ---------------------------------------------------------------------------
// Servers

struct request {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::uint64_t declaredLength = 0;  // Content-Length as sent
  bool complete = false;             // the whole declared body arrived
};

struct response {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::filesystem::path file;  // served in place of `body` when set
  bool silent = false;         // read the request, then never answer
  // The Content-Length to declare in place of the body's own (a longer one
  // makes a cut body), and whether to hold the connection open after the
  // body until the server goes (a stalled body).
  std::optional<std::uint64_t> declared;
  bool stall = false;
};

using handler = std::function<response(const request&)>;

class server {
 public:
  // Plain HTTP, or TLS with `tls`.
  explicit server(handler h, std::optional<identity> tls = std::nullopt);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  int port() const { return port_; }
  std::vector<request> requests() const;

  struct state;

 private:
  std::shared_ptr<state> s_;
  int port_ = 0;
};

// ---------------------------------------------------------------------------
// Telegram

struct formPart {
  std::string name, filename, contentType, data;
};
// The parts of a multipart/form-data body; empty when it does not parse.
std::vector<formPart> formParts(const request& r);

// What Telegram's sendVideo answers.
enum class telegramMode { ok, refused, error500, redirect, silent };

class telegram {
 public:
  // HTTPS with `tls` (api.telegram.org), or plain HTTP without.
  explicit telegram(std::optional<identity> tls = std::nullopt);
  std::atomic<telegramMode> mode{telegramMode::ok};
  int port() const { return server_.port(); }
  std::vector<request> requests() const { return server_.requests(); }

 private:
  server server_;
};

// ---------------------------------------------------------------------------
// Orvane's optional service

// Its operations (POST /v1/status, /v1/link, /v1/unlink, /v1/video), each
// answering what the test set for its target, "{}" otherwise.
class service {
 public:
  explicit service(std::optional<identity> tls = std::nullopt);
  void set(const std::string& target, int status, const std::string& body);
  int port() const { return server_.port(); }
  std::vector<request> requests() const { return server_.requests(); }

 private:
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<std::map<std::string, response>> replies_;
  server server_;
};

// ---------------------------------------------------------------------------
// Valve's replay servers

// A route of the replay fake: a file's bytes, a status, or a redirect.
struct route {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::filesystem::path file;
  std::string location;  // a redirect's Location
};

class valve {
 public:
  explicit valve(std::optional<identity> tls = std::nullopt);
  void set(const std::string& path, route r);
  int port() const { return server_.port(); }
  std::vector<request> requests() const { return server_.requests(); }

 private:
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<std::map<std::string, route>> routes_;
  server server_;
};

}  // namespace webfake
