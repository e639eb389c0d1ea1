// The desktop mode's HTTP server: HTTP/1.1 on 127.0.0.1, a thread per
// connection, Boost.Beast underneath.
//
// The server owns the connection rules: how long a client may take to send
// a request's header and how long a kept-alive connection may sit idle
// (both really enforced: the waits run as timed asynchronous operations),
// the headers every reply carries, and the bounded draining of a body that
// a route refused, so that the client reads the reply instead of a reset.
// What a request means is the handler's business: it gets the request with
// its body as a stream, and answers through the reply object.
//
// [SECTION] Request  httpRequest, its body source and query helpers
// [SECTION] Reply    httpReply
// [SECTION] Server   httpServer
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/failure.h"
#include "app/base/stream.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Request
//-----------------------------------------------------------------------------
// One request as received. `target` is the request target as sent;
// `path` its percent-decoded path and `query` the raw text behind "?" (both
// empty for a target that is not a path: an absolute address or "*").

// The body of a request, read through a limit: more bytes than the limit, or
// a declared length above it, is the failure bodyTooLarge(). A failure of
// the connection is a failure too; the end of the body reads as 0.
class httpBody : public byteSource {
 public:
  // The limit of what may be read; a route sets it before reading.
  virtual void limit(std::uint64_t bytes) = 0;
  // The declared Content-Length, when there is one.
  virtual std::optional<std::uint64_t> declared() const = 0;
};

// The body reader's size failure.
const failure& bodyTooLarge();

// Reads a whole body through its limit.
result<std::string> readAll(httpBody& body, std::uint64_t limit);

struct httpRequest {
  std::string method;  // "GET", "POST", ... as sent
  std::string target;
  bool originForm = false;  // the target is a path ("/..."); `path` is set
  std::string path;
  std::string query;
  // Header fields in the order received; names as sent.
  std::vector<std::pair<std::string, std::string>> fields;
  httpBody* body = nullptr;

  // How many fields of this name (letter case aside) were sent, and the
  // value of the first.
  std::size_t count(std::string_view name) const;
  std::string value(std::string_view name) const;
  // The first value of a query parameter, percent-decoded ("+" is a space).
  std::string param(std::string_view key) const;
  // Whether the query has the parameter at all.
  bool hasParam(std::string_view key) const;
};

// Percent-decodes `s`; "+" becomes a space when `plus` is set. Fails (empty
// result) on a malformed escape.
std::optional<std::string> percentDecode(std::string_view s, bool plus);

//-----------------------------------------------------------------------------
// [SECTION] Reply
//-----------------------------------------------------------------------------
// One reply. Header fields are collected first; send() and sendFile() then
// write the status, the fields and the body. A HEAD request gets the fields
// alone. A reply that was never sent becomes 500 when the handler returns.
class httpReply {
 public:
  virtual ~httpReply() = default;
  virtual void header(std::string_view name, std::string_view value) = 0;
  virtual void send(int code, std::string_view body) = 0;
  // The status and the fields, then `length` bytes of `source`; the body is
  // copied in large blocks. A failure to read the source cuts the
  // connection (the status is out already).
  virtual void sendStream(int code, std::uint64_t length, byteSource& source) = 0;
  // The status and the fields, then `length` bytes of the open file
  // (osFile's native value) from `offset`; the kernel copies them where it
  // can (sendfile on Linux), else they go through `fallback`.
  virtual void sendFile(int code, std::intptr_t file, std::uint64_t offset, std::uint64_t length,
                        byteSource& fallback) = 0;
  virtual bool sent() const = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] Server
//-----------------------------------------------------------------------------
struct httpSettings {
  // From the accepted connection (or, kept alive, the first byte of the next
  // request) to the end of the request's header.
  std::chrono::milliseconds headerTimeout{5000};
  // How long a kept-alive connection waits for its next request.
  std::chrono::milliseconds idleTimeout{30000};
  // How long the rest of a body that the handler did not read is still read
  // and dropped before the connection is closed.
  std::chrono::milliseconds drainTimeout{10000};
  // Fields of every reply, the server's own ones included.
  std::vector<std::pair<std::string, std::string>> replyFields;
};

class httpServer {
 public:
  using handler = std::function<void(httpRequest&, httpReply&)>;

  // Listens on 127.0.0.1 at a port the system picks. The listening socket is
  // the server's alone (Windows: SO_EXCLUSIVEADDRUSE, no SO_REUSEADDR).
  static result<std::unique_ptr<httpServer>> listen(httpSettings settings);
  ~httpServer();

  // "127.0.0.1:PORT".
  std::string address() const;
  // Serves in a task of its own; a serving failure is handed to `failed`
  // once, from that task.
  void serve(handler h, std::function<void(const failure&)> failed);
  // Stops accepting, cuts the open connections off and waits for their
  // tasks. Called by the destructor too.
  void close();

  struct impl;

 private:
  explicit httpServer(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

}  // namespace orvane
