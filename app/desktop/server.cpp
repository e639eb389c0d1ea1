// The desktop mode's HTTP server on Boost.Beast.
//
// [SECTION] Request     query and percent decoding, field lookup
// [SECTION] Connection  one accepted connection: timed waits, body, replies
// [SECTION] Server      listening, accepting, closing
#include "app/desktop/server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orvane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

//-----------------------------------------------------------------------------
// [SECTION] Request
//-----------------------------------------------------------------------------

const failure& bodyTooLarge() {
  // One value for the whole process, which bodyReader returns for a declared length over the limit
  // as well as for a body that turns out too long.
  static const failure f = failure::sentinel("http: request body too large");
  return f;
}

result<std::string> readAll(httpBody& body, std::uint64_t limit) {
  // Must come before the first read, since a bodyReader starts with a limit of 0. A body of
  // exactly `limit` bytes is returned whole; one byte more gives bodyTooLarge().
  body.limit(limit);
  std::string out;
  char buf[16384];
  for (;;) {
    auto got = body.read(buf, sizeof buf);
    if (!got) return got.error();
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

namespace {

bool sameNameASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds A to Z alone and ignores the locale; field names are ASCII, and other bytes
           // must match exactly.
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw key and value of each "key=value" pair of a query.
template <class F>
void eachParam(std::string_view query, F f) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    // Pairs are cut apart before decoding, so an encoded "%26" or "%3D" stays part of its key or
    // value. Example: "a=1&&b&c=x=y" gives a="1", b="" and c="x=y"; the empty pair is passed over.
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    // A pair with a broken escape is skipped and the others still count. `f` returns true to stop
    // the walk.
    if (key && value && f(*key, *value)) return;
  }
}

}  // namespace

// `plus` is set for queries, where "+" stands for a space, and not for paths, where it is an
// ordinary character. The result can hold any byte, "/" and NUL included (%2F, %00), so checks on
// names must be made on the decoded text.
std::optional<std::string> percentDecode(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be there: in "%41" the index 0 + 2 is below the size 3, in "%4" it equals
      // the size 2 and the whole text is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t httpRequest::count(std::string_view name) const {
  // Tells a repeated field from a single one, and a missing field from an empty one; value() shows
  // neither, as it gives the first match or "".
  return std::count_if(fields.begin(), fields.end(),
                       [&](const auto& f) { return sameNameASCII(f.first, name); });
}

std::string httpRequest::value(std::string_view name) const {
  for (const auto& f : fields)
    if (sameNameASCII(f.first, name)) return f.second;
  return {};
}

std::string httpRequest::param(std::string_view key) const {
  std::string found;
  eachParam(query, [&](const std::string& k, const std::string& v) {
    // The first pair with the key wins. A missing key and an empty value both give "", and
    // hasParam tells them apart.
    if (k != key) return false;
    found = v;
    return true;
  });
  return found;
}

bool httpRequest::hasParam(std::string_view key) const {
  bool found = false;
  // The assignment is also the return value, so the walk stops at the first match.
  eachParam(query, [&](const std::string& k, const std::string&) { return found = k == key; });
  return found;
}

//-----------------------------------------------------------------------------
// [SECTION] Connection
//-----------------------------------------------------------------------------

namespace {

using parserType = http::request_parser<http::buffer_body>;
using clock_type = std::chrono::steady_clock;

// One accepted connection, served by a thread of its own with blocking
// I/O. Waits that must end (the request header, the idle time between
// requests, the draining of a refused body) go through `timed`, which polls
// the socket against a deadline before every read: Beast's own time-outs act
// only on asynchronous operations, and running one of those per request
// costs more than the request itself.
struct connection {
  net::io_context ioc;  // owns the socket's service; never run
  // Declared after `ioc`, and therefore destroyed before it, as a socket must not outlive its
  // context.
  tcp::socket sock{ioc};
  std::mutex mu;  // guards the socket against cut() from the closing thread
  bool closed = false;

  // From another thread: wakes whatever the connection waits for.
  void cut() {
    std::lock_guard lock(mu);
    // After close() the system may give the same descriptor to another connection, so a late cut()
    // must not touch it.
    if (closed) return;
    beast::error_code ec;
    // A shutdown, not a close: blocked reads and writes return, while the descriptor stays valid
    // for the thread still using it. That thread closes it itself.
    sock.shutdown(tcp::socket::shutdown_both, ec);
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    beast::error_code ec;
    // Ends the sending side first, so that the peer sees an orderly end of the stream.
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }
};

// The socket as a synchronous stream for Beast, with an optional deadline
// for reads: a read that would wait past it fails with beast::error::timeout.
class timedStream {
 public:
  explicit timedStream(tcp::socket& s) : s_(s) {}
  int native() { return static_cast<int>(s_.native_handle()); }
  // A point in time, not a duration per read: a peer that sends one byte now and then cannot
  // stretch it, however many reads the header takes. Without a value, reads wait as long as they
  // must.
  void deadline(std::optional<clock_type::time_point> d) { deadline_ = d; }

  template <class Buffers>
  std::size_t read_some(const Buffers& b, beast::error_code& ec) {
    // The socket is blocking, so the wait must come first; once poll reports it readable, the read
    // returns without waiting.
    if (deadline_ && !readable(ec)) return 0;
    return s_.read_some(b, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    // Beast requires the throwing forms of a synchronous stream too, even where the calls pass an
    // error code.
    beast::error_code ec;
    std::size_t n = read_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, beast::error_code& ec) {
    return s_.write_some(b, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    return s_.write_some(b);
  }

 private:
  bool readable(beast::error_code& ec) {
    for (;;) {
      // Worked out anew on each pass, so an interrupted or capped wait does not start over. Less
      // than a whole millisecond rounds to 0 and counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - clock_type::now());
      if (left.count() <= 0) {
        ec = beast::error::timeout;
        return false;
      }
#ifdef _WIN32
      WSAPOLLFD p{s_.native_handle(), POLLRDNORM, 0};
      int r = ::WSAPoll(&p, 1, static_cast<INT>(std::min<long long>(left.count(), 1 << 30)));
      if (r < 0) {
        ec.assign(WSAGetLastError(), net::error::get_system_category());
        return false;
      }
#else
      pollfd p{s_.native_handle(), POLLIN, 0};
      // The cap of 1 << 30 ms, about 12 days, keeps the value within an int. If it passes without
      // data, r is 0 and the loop checks the deadline again.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (r < 0) {
        if (errno == EINTR) continue;
        ec.assign(errno, net::error::get_system_category());
        return false;
      }
#endif
      // A hang-up or an error also makes the result positive; the read that follows then reports
      // it.
      if (r > 0) return true;
    }
  }
  tcp::socket& s_;
  std::optional<clock_type::time_point> deadline_;
};

class bodyReader : public httpBody {
 public:
  bodyReader(timedStream& c, beast::flat_buffer& buf, parserType& p) : c_(c), buf_(buf), p_(p) {}

  void limit(std::uint64_t bytes) override { limit_ = bytes; }
  std::optional<std::uint64_t> declared() const override {
    if (auto n = p_.content_length()) return *n;
    return std::nullopt;
  }

  result<std::size_t> read(char* out, std::size_t n) override {
    // A failure is final: after it the position in the stream is unknown, so later reads give the
    // same failure, and serveConnection closes the connection.
    if (broken_) return *broken_;
    if (p_.is_done() || n == 0) return std::size_t{0};
    // A declared length over the limit is refused before any of the body is read. The limit starts
    // at 0, so a handler that sets none can read nothing but an empty body.
    if (auto d = declared(); d && *d > limit_) return fail(bodyTooLarge());
    // One byte past the limit is enough to tell that the body is too long.
    std::uint64_t room = limit_ - std::min(limit_, total_) + 1;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
    for (;;) {
      auto& body = p_.get().body();
      // The parser writes straight into the caller's memory. It moves `data` on and lowers `size`
      // as it goes, so n - body.size is what this read delivered.
      body.data = out;
      body.size = n;
      beast::error_code ec;
      c_.deadline(std::nullopt);
      http::read_some(c_, buf_, p_, ec);
      // need_buffer means that the memory given is full, which is the normal outcome while more of
      // the body follows.
      if (ec == http::error::need_buffer) ec = {};
      std::size_t got = n - body.size;
      body.data = nullptr;
      body.size = 0;
      if (ec) return fail(failure(ec == http::error::partial_message || ec == net::error::eof
                                      ? "unexpected EOF"
                                      : ec.message()));
      total_ += got;
      if (total_ > limit_) return fail(bodyTooLarge());
      // A pass may consume nothing but chunk framing. Zero bytes would tell the caller that the
      // body has ended, so the loop goes on until there is data or a real end.
      if (got > 0 || p_.is_done()) return got;
    }
  }

  // Reads and drops the rest of the body until `deadline`; whether it ended.
  bool drain(clock_type::time_point deadline) {
    if (broken_) return false;
    std::vector<char> scratch(64 * 1024);
    // One deadline covers the whole rest, not each read, and the route's limit is not applied;
    // time alone bounds how much is dropped.
    c_.deadline(deadline);
    while (!p_.is_done()) {
      auto& body = p_.get().body();
      body.data = scratch.data();
      body.size = scratch.size();
      beast::error_code ec;
      http::read_some(c_, buf_, p_, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;
    }
    return true;
  }
  bool broken() const { return broken_.has_value(); }

 private:
  failure fail(failure f) {
    broken_ = f;
    return f;
  }
  timedStream& c_;
  beast::flat_buffer& buf_;
  parserType& p_;
  std::uint64_t limit_ = 0, total_ = 0;
  std::optional<failure> broken_;
};

// Writes replies by hand: the fields every reply carries are encoded once
// per server (`common`), so a reply costs one small text and one write.
class replyWriter : public httpReply {
 public:
  replyWriter(timedStream& c, const std::string& common, bool head, unsigned version, bool keep)
      : c_(c), common_(common), head_(head), version_(version), keep_(keep) {}

  void header(std::string_view name, std::string_view value) override {
    // A name set twice keeps its place and takes the later value, so a field added here appears
    // once. Fields set after the reply has been sent have no effect.
    for (auto& f : fields_)
      if (sameNameASCII(f.first, name)) {
        f.second = std::string(value);
        return;
      }
    fields_.emplace_back(std::string(name), std::string(value));
  }

  void send(int code, std::string_view body) override {
    if (sent_) return;
    // Set before writing, so that even a reply that fails halfway counts as sent and
    // serveConnection does not put a 500 after it.
    sent_ = true;
    std::string h = start(code, body.size());
    // For HEAD the body buffer is empty, but the header still carries the length the body would
    // have had. Header and body go out together in a gathered write.
    std::array<net::const_buffer, 2> out{net::buffer(h), net::buffer(body.data(), head_ ? 0 : body.size())};
    beast::error_code ec;
    net::write(c_, out, ec);
    if (ec) broken_ = true;
  }

  void sendStream(int code, std::uint64_t length, byteSource& source) override {
    if (sent_) return;
    sent_ = true;
    std::string h = start(code, length);
    beast::error_code ec;
    net::write(c_, net::buffer(h), ec);
    if (ec) {
      broken_ = true;
      return;
    }
    if (head_) return;
    std::vector<char> block(1 << 20);
    while (length > 0) {
      // Asks for no more than is left of the promised length, so a file that grows meanwhile
      // cannot run over into the next reply.
      auto got = source.read(block.data(), std::min<std::uint64_t>(block.size(), length));
      // The source ended early or failed, with Content-Length already sent. Marking the reply as
      // broken closes the connection, which is how the client learns that the body is incomplete.
      if (!got || *got == 0) {
        broken_ = true;
        return;
      }
      net::write(c_, net::buffer(block.data(), *got), ec);
      if (ec) {
        broken_ = true;
        return;
      }
      length -= *got;
    }
  }

  void sendFile(int code, std::intptr_t file, std::uint64_t offset, std::uint64_t length,
                byteSource& fallback) override {
#ifdef __linux__
    if (sent_) return;
    sent_ = true;
    std::string h = start(code, length);
    beast::error_code ec;
    net::write(c_, net::buffer(h), ec);
    if (ec) {
      broken_ = true;
      return;
    }
    if (head_) return;
    // sendfile copies within the kernel and moves `at` on by itself; the file's own position is
    // neither used nor changed, so `fallback` is not needed here.
    off_t at = static_cast<off_t>(offset);
    while (length > 0) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
      ssize_t n = ::sendfile(c_.native(), static_cast<int>(file), &at, chunk);
      if (n < 0 && errno == EINTR) continue;
      // Zero means that the file is now shorter than the promised length. Without this case the
      // loop would never end.
      if (n <= 0) {
        broken_ = true;
        return;
      }
      length -= static_cast<std::uint64_t>(n);
    }
#else
    (void)file;
    (void)offset;
    sendStream(code, length, fallback);
#endif
  }

  bool sent() const override { return sent_; }
  bool broken() const { return broken_; }
  bool keepAlive() const { return keep_; }

 private:
  // The status line and the fields of a reply of `length` body bytes.
  std::string start(int code, std::uint64_t length) {
    auto reason = http::obsolete_reason(http::int_to_status(unsigned(code)));
    std::string h;
    h.reserve(common_.size() + 160);
    h += version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    h += std::to_string(code);
    h += ' ';
    h.append(reason.data(), reason.size());
    h += "\r\n";
    h += common_;
    for (const auto& [name, value] : fields_) {
      h += name;
      h += ": ";
      h += value;
      h += "\r\n";
    }
    h += "Content-Length: ";
    h += std::to_string(length);
    h += "\r\n";
    // HTTP/1.1 keeps a connection open unless told otherwise, and HTTP/1.0 does the opposite, so
    // the field is written just where the outcome differs from the version's default.
    if (!keep_) h += "Connection: close\r\n";
    else if (version_ < 11) h += "Connection: keep-alive\r\n";
    h += "\r\n";
    return h;
  }

  timedStream& c_;
  const std::string& common_;
  bool head_;
  unsigned version_;
  bool keep_;
  std::vector<std::pair<std::string, std::string>> fields_;
  bool sent_ = false, broken_ = false;
};

// The fields of every reply, encoded.
std::string encodeFields(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) out += name + ": " + value + "\r\n";
  return out;
}

// The server's own reply to a request it could not read.
void refuse(timedStream& c, const std::string& common, int code, std::string_view text) {
  // The request could not be parsed, so nothing is known of its method or version: the reply
  // assumes a plain HTTP/1.1 request and announces the close. Callers return right after it.
  replyWriter w(c, common, false, 11, false);
  w.header("Content-Type", "text/plain; charset=utf-8");
  w.send(code, text);
}

void serveConnection(connection& conn, const httpSettings& s, const std::string& common,
                     const httpServer::handler& h) {
  timedStream c(conn.sock);
  // Lives across requests on purpose: a client may send the next request early, and bytes read
  // beyond the current one stay here for the next pass.
  beast::flat_buffer buf;
  bool first = true;
  for (;;) {
    auto now = clock_type::now();
    // Bytes left in the buffer mean that the next request has already begun, so there is no idle
    // wait. The first request has none either; its header time starts at once.
    if (!first && buf.size() == 0) {
      // Kept alive: the next request must begin within the idle time.
      beast::error_code ec;
      c.deadline(now + s.idleTimeout);
      std::size_t got = c.read_some(buf.prepare(4096), ec);
      if (ec) return;
      buf.commit(got);
      now = clock_type::now();
    }
    first = false;
    // A parser handles a single message, so each request gets a new one.
    parserType p;
    p.header_limit(1 << 20);
    // Routes set their own limits; Beast's default (1 MB for requests) would
    // refuse uploads. (boost::none would not do: Beast 1.74 then compares a
    // content length against an empty limit and refuses every body.)
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    // After an idle wait `now` was taken again at the first bytes, so the time spent idle does not
    // use up the header's time.
    c.deadline(now + s.headerTimeout);
    http::read_header(c, buf, p, ec);
    c.deadline(std::nullopt);
    if (ec) {
      // A peer that is gone, silent or cut off in the middle gets no answer, as nobody would read
      // it; other errors mean malformed text and get a 400.
      if (ec != beast::error::timeout && ec != net::error::eof && ec != http::error::end_of_stream &&
          ec != net::error::connection_reset && ec != http::error::partial_message)
        refuse(c, common, 400, "400 Bad Request");
      return;
    }

    auto& msg = p.get();
    httpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    // Other targets, such as "*" or a full URL, leave originForm false and the path empty, so the
    // handler has to check the flag.
    if (!req.target.empty() && req.target[0] == '/') {
      std::size_t q = req.target.find('?');
      // Split at the raw "?" before decoding, so "/a%3Fb?x=1" has the path "/a?b" and the query
      // "x=1".
      auto path = percentDecode(std::string_view(req.target).substr(0, q), false);
      if (!path) {
        refuse(c, common, 400, "400 Bad Request");
        return;
      }
      req.originForm = true;
      req.path = std::move(*path);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
    }
    bodyReader body(c, buf, p);
    req.body = &body;
    bool head = msg.method() == http::verb::head;
    replyWriter reply(c, common, head, msg.version(), msg.keep_alive());
    h(req, reply);
    // A handler that returns without replying must not leave the client waiting.
    if (!reply.sent()) reply.send(500, "");
    if (reply.broken() || body.broken()) return;
    // What the handler left unread must be taken off the socket first, or it would be parsed as
    // the next request's header. If that takes longer than the drain time, the connection is
    // closed.
    bool whole = p.is_done() || body.drain(clock_type::now() + s.drainTimeout);
    if (!whole || !reply.keepAlive()) return;
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Server
//-----------------------------------------------------------------------------

struct httpServer::impl {
  httpSettings settings;
  std::string common;  // settings.replyFields, encoded
  net::io_context ioc;  // the acceptor's
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  std::thread thread;
  handler h;
  std::function<void(const failure&)> failed;

  // Guards `open`, `stopping` and `closed`. The other members are set before the threads that read
  // them start.
  std::mutex mu;
  std::condition_variable idle;
  std::set<std::shared_ptr<connection>> open;
  bool stopping = false;
  bool closed = false;

  void accept() {
    // One accept is pending at a time, each with a fresh connection for the next client; the
    // completion runs on the server's thread.
    auto c = std::make_shared<connection>();
    acceptor.async_accept(c->sock, [this, c](beast::error_code ec) {
      if (ec) {
        if (ec == net::error::operation_aborted) return;
        {
          std::lock_guard lock(mu);
          if (stopping) return;
        }
        // Out of descriptors or memory for a moment: try again shortly, as
        // a busy server must.
        if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
            ec == net::error::no_memory || ec == net::error::connection_aborted) {
          // The timer runs on the same context, so the pause blocks no thread, and close() can
          // cancel it.
          retry.expires_after(std::chrono::milliseconds(50));
          retry.async_wait([this](beast::error_code e) {
            if (!e) accept();
          });
          return;
        }
        // Any other error ends the accepting for good: it is reported once and accept() is not
        // called again. Connections already open are still served.
        if (failed) failed(failure("accept tcp " + address() + ": " + ec.message()));
        return;
      }
      {
        std::lock_guard lock(mu);
        // Checked under the lock that also covers the insertion, so close() either finds the
        // connection in `open` or it is dropped here; none is missed.
        if (stopping) return;
        open.insert(c);
      }
      // The detached thread may use `this` because close() waits until `open` is empty, and the
      // destructor calls close().
      std::thread([this, c] {
        serveConnection(*c, settings, common, h);
        c->close();
        std::lock_guard lock(mu);
        open.erase(c);
        // Notified with the lock still held: close() cannot go on, and the condition variable
        // cannot be destroyed, before the call has returned.
        idle.notify_all();
      }).detach();
      accept();
    });
  }

  std::string address() const {
    beast::error_code ec;
    auto ep = acceptor.local_endpoint(ec);
    // Once the acceptor is closed its endpoint can no longer be asked for, and the port is given
    // as 0.
    return "127.0.0.1:" + std::to_string(ec ? 0 : ep.port());
  }
};

httpServer::httpServer(std::unique_ptr<impl> p) : p_(std::move(p)) {}

httpServer::~httpServer() { close(); }

result<std::unique_ptr<httpServer>> httpServer::listen(httpSettings settings) {
  auto p = std::make_unique<impl>();
  p->settings = std::move(settings);
  p->common = encodeFields(p->settings.replyFields);
  beast::error_code ec;
  auto fail = [&](const char* op) {
    return failure(std::string("listen tcp 127.0.0.1:0: ") + op + ": " + ec.message());
  };
  p->acceptor.open(tcp::v4(), ec);
  if (ec) return fail("socket");
#ifdef _WIN32
  // Without this another process could bind the same port (SO_REUSEADDR on
  // Windows allows it); the endpoint constructor would even set that.
  BOOL on = TRUE;
  if (::setsockopt(p->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    ec.assign(WSAGetLastError(), net::error::get_system_category());
    return fail("setsockopt");
  }
#endif
  // Port 0 lets the system choose a free one, which address() then reports; binding to the
  // loopback address keeps the server out of reach of other machines. After listen() connections
  // can already queue, but none is accepted before serve().
  p->acceptor.bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0), ec);
  if (ec) return fail("bind");
  p->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return std::unique_ptr<httpServer>(new httpServer(std::move(p)));
}

std::string httpServer::address() const { return p_->address(); }

void httpServer::serve(handler h, std::function<void(const failure&)> failed) {
  p_->h = std::move(h);
  p_->failed = std::move(failed);
  // Queued before the thread starts, because run() returns at once when its context has no work.
  // The handlers above are set first, so the threads read them without a lock.
  p_->accept();
  p_->thread = std::thread([this] { p_->ioc.run(); });
}

void httpServer::close() {
  if (!p_) return;
  {
    std::lock_guard lock(p_->mu);
    // A second call, such as the destructor's after an explicit close, returns here without
    // waiting.
    if (p_->closed) return;
    p_->closed = true;
    p_->stopping = true;
  }
  // The acceptor and the timer are not thread-safe, so they are closed on their own thread. With
  // both gone the context has no work left, run() returns and the join below ends.
  net::post(p_->ioc, [this] {
    beast::error_code ec;
    p_->acceptor.close(ec);
    p_->retry.cancel();
  });
  if (p_->thread.joinable())
    p_->thread.join();
  else {
    beast::error_code ec;
    p_->acceptor.close(ec);
  }
  std::unique_lock lock(p_->mu);
  // No new connection can be added by now. The cuts wake blocked reads and writes, and the wait
  // releases the lock so that each thread can take its connection out of `open`. A running handler
  // is waited for, so a handler must not call close() itself: it would wait for its own end.
  for (const auto& c : p_->open) c->cut();
  p_->idle.wait(lock, [&] { return p_->open.empty(); });
}

}  // namespace orvane
