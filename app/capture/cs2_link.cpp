// The game link and the log watching of a recording run.
//
// [SECTION] Deadlines  asynchronous operations run to a deadline
// [SECTION] Server     listenForGame, the accept task, ServeHTTP
// [SECTION] Exchange   play, close
// [SECTION] Log        gameExit, waitPlayback, demoStopped
//
// Beast's synchronous calls wait for ever, so every read and write here is
// an asynchronous operation on an io_context of the connection's own, run
// until it completes or its deadline passes; a late operation is cancelled
// by closing the socket, which leaves the connection unusable (as a
// time-out should).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <list>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/base/json_writer.h"
#include "app/capture/cs2.h"

namespace orvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using clock = std::chrono::steady_clock;

//-----------------------------------------------------------------------------
// [SECTION] Deadlines
//-----------------------------------------------------------------------------

namespace {

// Starts an operation with `begin(handler)` and runs `ioc` until it has
// completed or `deadline` has come; a late operation is cancelled with
// `cancel()` and reported as beast::error::timeout.
template <class Begin, class Cancel>
beast::error_code runUntil(asio::io_context& ioc, clock::time_point deadline, Begin begin,
                           Cancel cancel) {
  std::optional<beast::error_code> done;
  ioc.restart();
  begin([&](beast::error_code ec, auto&&...) { done = ec; });
  ioc.run_until(deadline);
  if (done) return *done;
  cancel();
  ioc.restart();
  ioc.run();  // the cancelled operation's handler
  return beast::error::timeout;
}

failure linkFailure(const char* op, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return failure(std::string(op) + ": i/o timeout");
  return failure(std::string(op) + ": " + ec.message());
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Server
//-----------------------------------------------------------------------------

namespace {

// One accepted connection with the io_context its operations run on. The
// task that serves its opening request owns it; once upgraded it belongs to
// the link (under `mu`).
struct connection {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  std::unique_ptr<websocket::stream<tcp::socket>> ws;

  void shut() {
    beast::error_code ec;
    if (ws)
      beast::get_lowest_layer(*ws).close(ec);
    else
      socket.close(ec);
  }
};

}  // namespace

struct demoLink::state : std::enable_shared_from_this<demoLink::state> {
  std::string port;  // decimal
  linkTimes times;
  std::atomic<long> peer{0};  // the process whose connections are accepted

  // The server: an acceptor served by a task of its own; each connection's
  // opening request is served by a task of its own too, so that one that
  // waits (for its request, or for `mu` during an exchange) holds up nobody.
  asio::io_context serverIoc;
  tcp::acceptor acceptor{serverIoc};
  std::thread server;
  std::mutex tasksMu;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks;

  std::mutex mu;  // guards conn and closed
  std::shared_ptr<connection> conn;
  bool closed = false;

  void accept();
  void serveHTTP(const std::shared_ptr<connection>& c);
};

namespace {

// A plain answer that ends the connection; `body` is sent with a newline.
void respond(connection& c, http::status code, const std::string& body, clock::time_point until) {
  http::response<http::string_body> res{code, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = body + "\n";
  res.prepare_payload();
  runUntil(
      c.ioc, until, [&](auto done) { http::async_write(c.socket, res, done); }, [&] { c.shut(); });
  c.shut();
}

}  // namespace

void demoLink::state::accept() {
  auto c = std::make_shared<connection>();
  acceptor.async_accept(c->socket, [self = shared_from_this(), c](beast::error_code ec) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      // Out of descriptors, say: the next try a little later.
      auto later =
          std::make_shared<asio::steady_timer>(self->serverIoc, std::chrono::milliseconds(100));
      later->async_wait([self, later](beast::error_code) {
        if (self->acceptor.is_open()) self->accept();
      });
      return;
    }
    {
      std::lock_guard lock(self->tasksMu);
      // Tasks that are done are let go of here, so that their number stays
      // that of the connections being served.
      for (auto it = self->tasks.begin(); it != self->tasks.end();) {
        if (*it->second) {
          it->first.join();
          it = self->tasks.erase(it);
        } else {
          ++it;
        }
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      self->tasks.emplace_back(std::thread([self, c, done] {
                                 self->serveHTTP(c);
                                 *done = true;
                               }),
                               done);
    }
    self->accept();
  });
}

// The link's HTTP handler: upgrades the plugin's opening request. The busy
// test, the upgrade and storing the connection are one step under `mu`, so
// that two requests can never both become the connection.
void demoLink::state::serveHTTP(const std::shared_ptr<connection>& held) {
  connection& c = *held;
  const auto headersBy = clock::now() + times.headers;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8192);
  beast::error_code ec = runUntil(
      c.ioc, headersBy, [&](auto done) { http::async_read(c.socket, buffer, parser, done); },
      [&] { c.shut(); });
  if (ec) {
    c.shut();
    return;
  }
  const http::request<http::empty_body>& req = parser.get();
  const auto local = c.socket.local_endpoint(ec);
  const auto remote = ec ? tcp::endpoint() : c.socket.remote_endpoint(ec);
  const bool expected = !ec && req.method() == http::verb::get && req.target() == "/" &&
                        req[http::field::host] == "localhost:" + port &&
                        req.find(http::field::origin) == req.end() &&
                        tcpConnectionOf(peer.load(), remote.port(), local.port());
  if (!expected) {
    respond(c, http::status::not_found, "404 page not found", headersBy);
    return;
  }
  {
    std::lock_guard lock(mu);
    if (!conn && !closed) {
      auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(c.socket));
      websocket::permessage_deflate noCompression;
      noCompression.server_enable = false;
      ws->set_option(noCompression);
      ws->read_message_max(4096);
      ec = runUntil(
          c.ioc, clock::now() + times.handshake, [&](auto done) { ws->async_accept(req, done); },
          [&] {
            beast::error_code ignored;
            beast::get_lowest_layer(*ws).close(ignored);
          });
      c.ws = std::move(ws);
      if (ec)
        c.shut();  // a failed upgrade: the link waits for another try
      else
        conn = held;
      return;
    }
  }
  respond(c, http::status::conflict, "busy", clock::now() + times.headers);
}

result<std::unique_ptr<demoLink>> listenForGame(const linkTimes& times) {
  auto s = std::make_shared<demoLink::state>();
  s->times = times;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  beast::error_code ec;
  s->acceptor.open(at.protocol(), ec);
  if (!ec) s->acceptor.bind(at, ec);
  if (!ec) s->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failure("listen tcp 127.0.0.1:0: " + ec.message());
  s->port = std::to_string(s->acceptor.local_endpoint().port());
  s->accept();
  s->server = std::thread([raw = s.get()] { raw->serverIoc.run(); });
  return std::make_unique<demoLink>(s);
}

//-----------------------------------------------------------------------------
// [SECTION] Exchange
//-----------------------------------------------------------------------------

const std::string& demoLink::port() const { return s_->port; }

void demoLink::allowPeer(long pid) { s_->peer = pid; }

demoLink::~demoLink() { close(); }

void demoLink::close() {
  state& s = *s_;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return;
    s.closed = true;
    if (s.conn) s.conn->shut();
  }
  asio::post(s.serverIoc, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
  });
  if (s.server.joinable()) s.server.join();
  // Requests being served end by their own deadlines, answered "busy".
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks;
  {
    std::lock_guard lock(s.tasksMu);
    tasks.swap(s.tasks);
  }
  for (auto& [t, done] : tasks) t.join();
}

status demoLink::play(const std::string& demo) {
  state& s = *s_;
  std::lock_guard lock(s.mu);
  if (!s.conn || !s.conn->ws) return failure("плагин CS2 не подключился к Orvane");
  connection& c = *s.conn;
  websocket::stream<tcp::socket>& ws = *c.ws;

  jsonWriter w;
  w.beginObject();
  w.member("name", "playdemo");
  w.member("payload", demo);
  w.endObject();
  if (!w.ok()) return failure("playdemo: " + w.error());
  const std::string message = w.take() + "\n";
  ws.text(true);
  beast::error_code ec = runUntil(
      c.ioc, clock::now() + s.times.write,
      [&](auto done) { ws.async_write(asio::buffer(message), done); }, [&] { c.shut(); });
  if (ec) return linkFailure("write", ec);

  beast::flat_buffer in;
  ec = runUntil(
      c.ioc, clock::now() + s.times.read, [&](auto done) { ws.async_read(in, done); },
      [&] { c.shut(); });
  if (ec) return linkFailure("read", ec);

  // {"name": ..., "payload": ...}, the keys matched without regard to case.
  std::string name, payload;
  try {
    const auto answer = nlohmann::json::parse(beast::buffers_to_string(in.data()));
    if (!answer.is_object()) return failure("decode: the answer is not an object");
    for (const auto& [key, value] : answer.items()) {
      std::string k = key;
      for (char& ch : k)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      if (k == "name") name = value.get<std::string>();
      if (k == "payload") payload = value.get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return failure(std::string("decode: ") + e.what());
  }
  if (name != "status" || payload != "ok") return failure("CS2 не подтвердила смену демки");
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Log
//-----------------------------------------------------------------------------

void gameExit::set(status result) {
  std::lock_guard lock(mu_);
  if (done_) return;
  done_ = true;
  result_ = std::move(result);
  cv_.notify_all();
}

void gameExit::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

bool gameExit::waitUntil(clock::time_point until) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [&] { return done_; });
}

status gameExit::result() {
  std::lock_guard lock(mu_);
  return result_;
}

std::chrono::seconds playbackDeadline(std::int64_t frames, std::chrono::seconds extra) {
  return std::chrono::seconds(std::max<std::int64_t>(frames, 0) / 6) + extra;
}

bool demoStopped(std::string_view log, int n) {
  constexpr std::string_view disconnect = "] Executed: disconnect",
                             stopped = "] Demo playback stopped, sequences ";
  int count = 0;
  std::size_t after = 0;
  for (std::size_t at = log.find(disconnect); at != std::string_view::npos;
       at = log.find(disconnect, at + disconnect.size())) {
    ++count;
    after = at + disconnect.size();
  }
  return count == n && log.find(stopped, after) != std::string_view::npos;
}

playbackWait waitPlayback(const captureJob& job, gameExit& exit, int index, const std::string& log,
                          int before, bool last, const sceneCallback& onScene,
                          const captureLimits& limits) {
  const auto deadline = clock::now() + playbackDeadline(job.frames(), limits.deadlineExtra);
  const int scenes = static_cast<int>(job.clips.size());
  int reported = 0;
  // Reports the scenes whose recording the log shows started, in order.
  auto report = [&](const std::string& text) {
    while (onScene && reported < scenes &&
           text.find("] Executed: startmovie " + std::to_string(before + reported + 1) +
                     "-sequence") != std::string::npos) {
      onScene(index, reported);
      ++reported;
    }
  };
  for (auto tick = clock::now() + limits.poll;; tick += limits.poll) {
    if (exit.waitUntil(std::min(tick, deadline))) {
      // The last scenes may have started after the previous reading.
      if (onScene && reported < scenes)
        if (auto text = readShared(log)) report(*text);
      return {true, std::nullopt};
    }
    if (clock::now() >= deadline)
      return {false, failure("CS2 не закончила запись вовремя. Проверь Steam и окно игры")};
    // The run's last demo ends with "quit": its log is read only for scenes.
    if (last && !(onScene && reported < scenes)) continue;
    auto text = readShared(log);
    if (!text) continue;  // not written yet
    if (text->find("JSON sequences file ") != std::string::npos ||
        text->find("No sequences found in JSON file") != std::string::npos)
      return {false,
              failure("CS2 не прочитала список сцен для матча " + std::to_string(index + 1))};
    report(*text);
    if (!last && demoStopped(*text, index + 1)) return {false, std::nullopt};
  }
}

}  // namespace orvane
