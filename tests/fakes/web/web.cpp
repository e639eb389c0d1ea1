// The loopback servers and the two service fakes (web.h).
#include "web.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifdef WEBFAKE_TLS
#include <boost/asio/ssl.hpp>
#endif

#include <condition_variable>
#include <fstream>

namespace webfake {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Runs a blocking HTTP server on a loopback port and builds the three service fakes as handlers on
// top of it. An accept thread starts one thread per connection, and that thread calls serve() for
// a single request: read, ask the handler, record, answer. `mu` guards the stop flag, the recorded
// requests and the lists of threads and sockets, while the threads share ownership of the state.
// Shutdown depends on its order: set the flag, shut the sockets, wake the waiters, wake the
// accept, then join the accept thread before the connection threads.
struct server::state {
  handler handle;
  std::optional<identity> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  mutable std::mutex mu;
  std::condition_variable stopped;
  bool stop = false;
  std::vector<request> seen;
  std::vector<std::thread> connections;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
#ifdef WEBFAKE_TLS
  std::unique_ptr<asio::ssl::context> context;
#endif
};

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

template <class Stream>
void serve(server::state& s, Stream& stream) {
  boost::beast::flat_buffer buf;
  http::request_parser<http::string_body> parser;
  // Raises Beast's default request limit of 1 MiB to 256 MiB, so large uploads get through.
  parser.body_limit(std::uint64_t(256) << 20);
  boost::system::error_code ec;
  // The header is read apart from the body so that a request whose body breaks off still has its
  // method, target and declared length. A failure here drops the connection unrecorded.
  http::read_header(stream, buf, parser, ec);
  if (ec) return;
  request r;
  r.method = std::string(parser.get().method_string());
  r.target = std::string(parser.get().target());
  for (const auto& f : parser.get()) r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
  if (auto len = parser.content_length()) r.declaredLength = *len;
  http::read(stream, buf, parser, ec);
  r.body = parser.get().body();
  // A cut body is no reason to stop: the handler still runs and the request is recorded with what
  // arrived.
  r.complete = !ec;
  response out = s.handle(r);
  {
    std::lock_guard lock(s.mu);
    // Recorded before the first byte of the answer goes out, so a client that has its answer will
    // find the request in requests().
    s.seen.push_back(r);
  }
  if (out.silent) {
    std::unique_lock lock(s.mu);
    // The predicate also covers a stop set before this wait began, when the notification has
    // already passed.
    s.stopped.wait(lock, [&] { return s.stop; });
    return;
  }
  std::uint64_t length = out.body.size();
  std::ifstream file;
  if (!out.file.empty()) {
    file.open(out.file, std::ios::binary);
    length = std::filesystem::file_size(out.file);
  }
  std::string head = "HTTP/1.1 " + std::to_string(out.status) + " " + out.reason + "\r\n";
  for (const auto& [name, value] : out.headers) head += name + ": " + value + "\r\n";
  // With a 10-byte body and `declared` at 100, the client is left expecting 90 more bytes.
  head += "Content-Length: " + std::to_string(out.declared.value_or(length)) +
          "\r\nConnection: close\r\n\r\n";
  asio::write(stream, asio::buffer(head), ec);
  if (ec) return;
  if (out.file.empty()) {
    asio::write(stream, asio::buffer(out.body), ec);
  } else {
    std::vector<char> chunk(1 << 20);
    // A short read ends the loop but its bytes still count: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    // When the size is an exact multiple, the last read yields nothing and is skipped.
    while (file && !ec) {
      file.read(chunk.data(), std::streamsize(chunk.size()));
      if (file.gcount() > 0) asio::write(stream, asio::buffer(chunk.data(), std::size_t(file.gcount())), ec);
    }
  }
  if (out.stall && !ec) {
    std::unique_lock lock(s.mu);
    s.stopped.wait(lock, [&] { return s.stop; });
  }
}

}  // namespace

server::server(handler h, std::optional<identity> tls) : s_(std::make_shared<state>()) {
  s_->handle = std::move(h);
  s_->tls = std::move(tls);
#ifdef WEBFAKE_TLS
  if (s_->tls) {
    s_->context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    s_->context->use_certificate_chain(asio::buffer(s_->tls->certificatePEM));
    s_->context->use_private_key(asio::buffer(s_->tls->keyPEM), asio::ssl::context::pem);
  }
#endif
  // Port 0 lets the system pick a free port, which can be read back once bind has run.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  s_->acceptor.open(at.protocol());
  s_->acceptor.bind(at);
  s_->acceptor.listen();
  port_ = s_->acceptor.local_endpoint().port();
  std::shared_ptr<state> s = s_;
  s_->acceptThread = std::thread([s] {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(s->io);
      boost::system::error_code ec;
      s->acceptor.accept(*sock, ec);
      // Taken after the blocking accept, and held across the stop check and the registration. A
      // socket is thus either listed before the destructor shuts the list down, or dropped here
      // because stop is set.
      std::lock_guard lock(s->mu);
      if (s->stop) return;
      if (ec) continue;
      s->sockets.push_back(sock);
      s->connections.emplace_back([s, sock] {
        boost::system::error_code ignored;
#ifdef WEBFAKE_TLS
        if (s->tls) {
          // The stream borrows the socket, so the destructor can still reach it through `sockets`
          // and break off a blocked handshake or read.
          asio::ssl::stream<tcp::socket&> tls(*sock, *s->context);
          tls.handshake(asio::ssl::stream_base::server, ignored);
          if (!ignored) {
            serve(*s, tls);
            tls.shutdown(ignored);
          }
          sock->shutdown(tcp::socket::shutdown_both, ignored);
          return;
        }
#endif
        serve(*s, *sock);
        // Ends the sending side alone, then reads until the client closes. Closing with unread
        // input could reset the connection and lose the tail of the answer.
        sock->shutdown(tcp::socket::shutdown_send, ignored);
        // The client reads to the end of the answer before it closes.
        char drain[4096];
        while (sock->read_some(asio::buffer(drain), ignored) > 0 && !ignored) {
        }
      });
    }
  });
}

server::~server() {
  {
    std::lock_guard lock(s_->mu);
    s_->stop = true;
    for (auto& sock : s_->sockets) {
      boost::system::error_code ec;
      // Unblocks threads stuck reading or writing on the socket, which the flag alone would not
      // reach.
      sock->shutdown(tcp::socket::shutdown_both, ec);
    }
  }
  s_->stopped.notify_all();
  boost::system::error_code ec;
  // Wakes the accept: a connection of our own, then the close.
  {
    tcp::socket poke(s_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port_)), ec);
  }
  // Joined first, because this thread is the one that adds to `connections`; afterwards the list
  // is final.
  s_->acceptThread.join();
  s_->acceptor.close(ec);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s_->mu);
    // Moved out so the joins run without `mu`, which the connection threads still need to record a
    // request or to wake from a wait.
    threads.swap(s_->connections);
  }
  for (auto& t : threads) t.join();
}

std::vector<request> server::requests() const {
  std::lock_guard lock(s_->mu);
  return s_->seen;
}

// ---------------------------------------------------------------------------
// Telegram

std::vector<formPart> formParts(const request& r) {
  std::vector<formPart> parts;
  auto ct = r.headers.find("content-type");
  if (ct == r.headers.end()) return parts;
  const std::string key = "boundary=";
  std::size_t at = ct->second.find(key);
  if (at == std::string::npos) return parts;
  // Takes the rest of the header value as it stands, so the boundary has to be the last parameter
  // and unquoted.
  const std::string delimiter = "--" + ct->second.substr(at + key.size());
  const std::string& b = r.body;
  std::size_t pos = b.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // The closing delimiter is the one successful way out once parsing starts; a body that breaks
    // off earlier gives an empty list, even if some parts were already read.
    if (b.compare(pos, 2, "--") == 0) return parts;
    if (b.compare(pos, 2, "\r\n") != 0) return {};
    pos += 2;
    std::size_t headEnd = b.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return {};
    const std::string head = b.substr(pos, headEnd - pos);
    // The line break before a delimiter belongs to the delimiter, not to the data. With headEnd at
    // 60 and next at 70, the data is the 6 bytes from 64 to 69.
    std::size_t next = b.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) return {};
    formPart p;
    p.data = b.substr(headEnd + 4, next - headEnd - 4);
    auto quoted = [&](const std::string& name) {
      // This also matches inside `filename="`, so the name has to come before the filename in the
      // part's header.
      std::size_t i = head.find(name + "=\"");
      if (i == std::string::npos) return std::string();
      i += name.size() + 2;
      return head.substr(i, head.find('"', i) - i);
    };
    p.name = quoted("name");
    p.filename = quoted("filename");
    std::size_t type = lower(head).find("content-type: ");
    // Lowering keeps the length, so an offset found in the lowered copy fits `head`; 14 is the
    // length of "content-type: ". On the last header line find() gives npos, and substr stops at
    // the end.
    if (type != std::string::npos) p.contentType = head.substr(type + 14, head.find("\r\n", type) - type - 14);
    parts.push_back(std::move(p));
    pos = next + 2;
  }
  return {};
}

telegram::telegram(std::optional<identity> tls)
    : server_(
          [this](const request&) {
            response r;
            // Read anew for each request, so a test can switch the mode while the server runs.
            // `mode` is declared before `server_`, so it outlives the threads that read it.
            switch (mode.load()) {
              case telegramMode::ok:
                r.body = R"({"ok":true,"result":{"message_id":1}})";
                break;
              case telegramMode::refused:
                r.body = R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})";
                break;
              case telegramMode::error500:
                r.status = 500;
                r.reason = "Internal Server Error";
                // The body claims success although the status is an error, so a client that looks
                // at the body alone is caught out; the redirect does the same.
                r.body = R"({"ok":true})";
                break;
              case telegramMode::redirect:
                r.status = 302;
                r.reason = "Found";
                r.headers = {{"Location", "https://api.telegram.org/elsewhere"}};
                r.body = R"({"ok":true})";
                break;
              case telegramMode::silent:
                r.silent = true;
                break;
            }
            if (!r.silent) r.headers.push_back({"Content-Type", "application/json"});
            return r;
          },
          std::move(tls)) {}

// ---------------------------------------------------------------------------
// Service

service::service(std::optional<identity> tls)
    : mu_(std::make_shared<std::mutex>()),
      replies_(std::make_shared<std::map<std::string, response>>()),
      server_(
          [mu = mu_, replies = replies_](const request& req) {
            std::lock_guard lock(*mu);
            // Matches the whole request target, query string included. The reply is copied under
            // the lock, so a later set() leaves an answer in progress untouched.
            auto it = replies->find(req.target);
            if (it != replies->end()) return it->second;
            response ok;
            ok.body = "{}";
            return ok;
          },
          std::move(tls)) {}

void service::set(const std::string& target, int status, const std::string& body) {
  response r;
  r.status = status;
  r.reason = status == 200 ? "OK" : "Error";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body;
  std::lock_guard lock(*mu_);
  (*replies_)[target] = r;
}

// ---------------------------------------------------------------------------
// Valve

valve::valve(std::optional<identity> tls)
    : mu_(std::make_shared<std::mutex>()),
      routes_(std::make_shared<std::map<std::string, route>>()),
      server_(
          [mu = mu_, routes = routes_](const request& req) {
            response r;
            std::lock_guard lock(*mu);
            auto it = routes->find(req.target);
            // Unlike the service fake, an unknown target is an error here.
            if (it == routes->end()) {
              r.status = 404;
              r.reason = "Not Found";
              r.body = "not found";
              return r;
            }
            r.status = it->second.status;
            r.reason = it->second.reason;
            r.body = it->second.body;
            r.file = it->second.file;
            // Adds just the header: a redirect route must also set its status, which is 200 by
            // default.
            if (!it->second.location.empty()) r.headers = {{"Location", it->second.location}};
            return r;
          },
          std::move(tls)) {}

void valve::set(const std::string& path, route r) {
  // The handler shares this map and mutex, so routes can be added or replaced while requests are
  // being served.
  std::lock_guard lock(*mu_);
  (*routes_)[path] = std::move(r);
}

}  // namespace webfake
