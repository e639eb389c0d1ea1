// The HTTP client: one request at a time, as the web services need it.
//
// Addresses are parsed and resolved here, by one parser on every platform;
// the transport (libcurl in http_posix.cpp, WinHTTP in http_windows.cpp) is
// handed the address rebuilt from its checked parts, so that what the
// callers checked is what is fetched. The transport:
//   - speaks http and https only, HTTP/1.1, through no proxy;
//   - always verifies TLS (the system's roots, or the CA file of the
//     transport settings in tests); there is no switch to turn it off;
//   - never follows a redirect: a redirect answer is the response, its
//     Location handed back for the caller's own rules;
//   - needs an overall time-out and a cap on the response body;
//   - streams a request body of known length from a byteSource, and the
//     response body into a sink, so that neither is held in memory.
//
// [SECTION] Addresses  webAddress, parseAddress, resolveAddress
// [SECTION] Exchange   httpTransport, webRequest, webResponse, httpExchange
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/failure.h"
#include "app/base/stream.h"

namespace orvane {

// ---------------------------------------------------------------------------
//-----------------------------------------------------------------------------
// [SECTION] Addresses
//-----------------------------------------------------------------------------

// An absolute http or https address, split. Every part is ASCII and holds
// only the characters the address grammar allows there (percent escapes are
// kept as written).
struct webAddress {
  std::string scheme;    // "http" or "https", lower case
  std::string userinfo;  // what stood before "@" in the authority
  bool hasUserinfo = false;
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::string port;  // digits; empty when none was written
  bool hasPort = false;
  std::string path;  // begins with "/" ("/" when none was written)
  std::string query;  // without the "?"
  bool hasQuery = false;
  // The address as text (the fragment is never part of it).
  std::string text() const;
  // The port the transport connects to: the written one, else 80 or 443.
  std::string effectivePort() const;
};

// Parses an absolute http or https address. Anything else (another scheme,
// no host, a blank, a control or non-ASCII character, a malformed port or
// escape) is "неверный адрес".
result<webAddress> parseAddress(std::string_view text);
// Resolves `reference` (a Location header: absolute, "//host...", "/path",
// "path" or "?query") against `base`, dot segments removed.
result<webAddress> resolveAddress(const webAddress& base, std::string_view reference);

// ---------------------------------------------------------------------------
//-----------------------------------------------------------------------------
// [SECTION] Exchange
//-----------------------------------------------------------------------------

// Where connections go. The shipped program leaves both empty; only tests
// point a host at a loopback fake and trust its certificate authority.
struct connectOverride {
  std::string host, port;      // as the address names them
  std::string toHost, toPort;  // where the connection goes instead
};
struct httpTransport {
  std::vector<connectOverride> connectTo;
  std::string caFile;  // PEM roots trusted in place of the system's
};

struct webRequest {
  std::string method = "GET";
  webAddress url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body, read to exactly `bodyLength` bytes; none when null.
  byteSource* body = nullptr;
  std::uint64_t bodyLength = 0;
  // Both required: the whole exchange's deadline, and the most body bytes
  // handed to the sink (the rest is not read).
  std::chrono::milliseconds timeout{0};
  std::uint64_t maxBody = 0;
};

struct webResponse {
  int status = 0;
  std::string statusText;  // the status line's text: "404 Not Found"
  std::string location;    // the Location header as sent; empty when none
  bool truncated = false;  // the body went past maxBody
  std::optional<std::uint64_t> length;  // Content-Length as declared, when it was
};

// The response body in pieces, with the response's status and headers
// known by then; a failure stops the transfer.
using bodySink = std::function<status(const webResponse& head, std::string_view piece)>;

// One request and its response, redirects not followed. A failure means no
// response came (connection, TLS, time-out, a body shorter than declared),
// or the sink refused a piece; its text is the transport's.
result<webResponse> httpExchange(const webRequest& request, const bodySink& sink,
                                 const httpTransport& transport = {});

// httpExchange with the body (up to request.maxBody bytes) kept in `body`.
result<webResponse> httpExchange(const webRequest& request, std::string& body,
                                 const httpTransport& transport = {});

// "404 Not Found" and the like: the code and its standard text.
std::string statusLine(int code, std::string_view reason = {});

}  // namespace orvane
