// Addresses of the HTTP client: one parser and resolver for both transports.
#include "app/platform/http.h"

#include "app/platform/platform_detail.h"

#include <cctype>

namespace orvane {

namespace {

failure badAddress() { return failure("неверный адрес"); }

// These tests compare ASCII ranges directly, so the locale has no say and a negative char is
// simply no match.
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool unreserved(char c) { return alpha(c) || digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool subDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Whether every character of `s` is unreserved, a sub-delimiter, one of
// `extra`, or part of a well-formed percent escape.
bool allowed(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after the "%": "%41" passes, while "%4" at the end of the
      // text fails before anything past it is read.
      if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (unreserved(c) || subDelim(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The scheme of a reference, when it has one: letters, digits, "+", "-" or
// "." after a first letter, up to a ":" that comes before any "/", "?", "#".
std::string_view schemeOf(std::string_view s) {
  // The view returned points into `s` and leaves out the ":", which parseAddress skips by adding
  // one to its size.
  if (s.empty() || !alpha(s[0])) return {};
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return s.substr(0, i);
    if (!(alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return {};
}

status parseAuthority(std::string_view a, webAddress& out) {
  // Cutting at the last "@" leaves an earlier one in the userinfo, where allowed() refuses it:
  // "a@b@host" is an error, not a guess at the host.
  std::size_t at = a.rfind('@');
  if (at != std::string_view::npos) {
    out.hasUserinfo = true;
    out.userinfo = std::string(a.substr(0, at));
    if (!allowed(out.userinfo, ":")) return badAddress();
    a.remove_prefix(at + 1);
  }
  std::string_view host = a, port;
  bool hasPort = false;
  // An IPv6 literal holds colons of its own, so its port is looked for only after the "]". The
  // host keeps its brackets, and just the characters inside are checked, not their grouping.
  if (!a.empty() && a[0] == '[') {
    std::size_t close = a.find(']');
    if (close == std::string_view::npos) return badAddress();
    host = a.substr(0, close + 1);
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return badAddress();
      hasPort = true;
      port = rest.substr(1);
    }
    std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty()) return badAddress();
    for (char c : inner)
      if (!hex(c) && c != ':' && c != '.') return badAddress();
  } else {
    // A second colon ends up in the port and fails the digit test, so an IPv6 address without
    // brackets is refused.
    std::size_t colon = a.find(':');
    if (colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty()) return badAddress();
    for (char c : host)
      if (!unreserved(c)) return badAddress();
  }
  if (hasPort) {
    // Five digits at most keep v below 100000, so it cannot overflow before the range check. An
    // empty port, as in "host:", passes and leaves hasPort true.
    if (port.size() > 5) return badAddress();
    unsigned v = 0;
    for (char c : port) {
      if (!digit(c)) return badAddress();
      v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535) return badAddress();
  }
  out.host = lower(host);
  out.hasPort = hasPort;
  out.port = std::string(port);
  return std::nullopt;
}

// RFC 3986 section 5.2.4.
std::string removeDots(std::string_view in) {
  // Each pass takes something off the front of `in`. "/a/b/../c/./d" first moves "/a" and "/b" to
  // `out`; "/../" cuts that back to "/a"; "/c" follows, "/./" shrinks to "/", and the result is
  // "/a/c/d".
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last segment with its slash. With `out` already empty it stays empty, so ".."
      // cannot climb above the root.
      std::size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A leading slash travels with its segment. Searching from 0 would find that same slash,
      // take nothing and loop forever.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// The path, query and fragment of a reference without scheme and authority.
struct tail {
  // Views into the text given to splitTail, which must outlive them.
  std::string_view path, query;
  bool hasQuery = false;
};
tail splitTail(std::string_view s) {
  tail t;
  // The fragment goes first because a "?" behind "#" belongs to it: "/a#b?c" has path "/a" and no
  // query.
  std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) s = s.substr(0, hash);
  std::size_t q = s.find('?');
  if (q != std::string_view::npos) {
    // Kept apart from the text so that "/a?" and "/a" remain different addresses.
    t.hasQuery = true;
    t.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  t.path = s;
  return t;
}

}  // namespace

std::string webAddress::text() const {
  std::string s = scheme + "://";
  if (hasUserinfo) s += userinfo + "@";
  s += host;
  if (hasPort) s += ":" + port;
  s += path.empty() ? "/" : path;
  if (hasQuery) s += "?" + query;
  return s;
}

std::string webAddress::effectivePort() const {
  // Tests the text rather than hasPort, so "host:" with nothing after the colon also gets the
  // scheme's default.
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

result<webAddress> parseAddress(std::string_view text) {
  // Spaces, control characters and non-ASCII bytes are refused before any splitting, so callers
  // must have escaped them already.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return badAddress();
  std::string_view scheme = schemeOf(text);
  if (scheme.empty()) return badAddress();
  webAddress a;
  a.scheme = lower(scheme);
  if (a.scheme != "http" && a.scheme != "https") return badAddress();
  std::string_view rest = text.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return badAddress();
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto f = parseAuthority(authority, a)) return *f;
  // substr throws when its position is npos, so an address that ends with its authority needs the
  // empty view.
  tail t = splitTail(end == std::string_view::npos ? std::string_view() : rest.substr(end));
  if (!allowed(t.path, ":@/") || !allowed(t.query, ":@/?")) return badAddress();
  a.path = t.path.empty() ? "/" : std::string(t.path);
  a.hasQuery = t.hasQuery;
  a.query = std::string(t.query);
  // The fragment is not stored, but a malformed one still makes the whole address invalid.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos && !allowed(rest.substr(hash + 1), ":@/?"))
    return badAddress();
  return a;
}

// Follows the cases from most to least complete: a reference with a scheme ignores the base,
// "//host/x" borrows only the scheme, and the rest keep the base's authority, userinfo and port
// included.
result<webAddress> resolveAddress(const webAddress& base, std::string_view ref) {
  for (char c : ref)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return badAddress();
  if (!schemeOf(ref).empty()) return parseAddress(ref);
  if (ref.substr(0, 2) == "//") return parseAddress(base.scheme + ":" + std::string(ref));
  webAddress r = base;
  tail t = splitTail(ref);
  // A reference such as "?x=1" keeps the base path and replaces the query; an empty one or a bare
  // "#part" leaves the base's query as well.
  if (t.path.empty()) {
    if (t.hasQuery) {
      r.hasQuery = true;
      r.query = std::string(t.query);
    }
  } else {
    std::string merged;
    if (t.path[0] == '/') {
      merged = std::string(t.path);
    } else {
      // The reference replaces what follows the last slash of the base path: "../d" against
      // "/a/b/c" merges to "/a/b/../d", which removeDots turns into "/a/d".
      std::size_t cut = base.path.rfind('/');
      merged = (cut == std::string::npos ? std::string("/") : base.path.substr(0, cut + 1)) +
               std::string(t.path);
    }
    r.path = removeDots(merged);
    // Without a leading slash, text() would run the path into the host or port.
    if (r.path.empty() || r.path[0] != '/') r.path.insert(r.path.begin(), '/');
    r.hasQuery = t.hasQuery;
    r.query = std::string(t.query);
  }
  // The result must stand as an address of its own.
  return parseAddress(r.text());
}

status platform_detail::checkExchange(const webRequest& request) {
  // The comparison is exact, which suits the lower-case scheme that parseAddress stores; a request
  // filled in by hand must use lower case too.
  if (request.url.scheme != "http" && request.url.scheme != "https") return failure("неверный адрес");
  // Zero does not mean "unlimited" here: each request must carry both a positive timeout and a
  // body limit.
  if (request.timeout.count() <= 0 || request.maxBody == 0)
    return failure("запрос без времени ожидания или предела ответа");
  if (request.method != "GET" && request.method != "POST")
    return failure("неподдерживаемый метод " + request.method);
  return std::nullopt;
}

std::optional<std::uint64_t> platform_detail::declaredLength(std::string_view value) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the sum
  // below cannot wrap. Signs, spaces and lists such as "5, 5" also yield nullopt.
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (!digit(c)) return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  return n;
}

result<webResponse> httpExchange(const webRequest& request, std::string& body,
                                 const httpTransport& transport) {
  // Runs the streaming overload with a receiver that collects the pieces. `body` is appended to,
  // never cleared, so earlier content stays in front, and pieces received before a failure remain
  // in it.
  return httpExchange(
      request,
      [&](const webResponse&, std::string_view piece) -> status {
        body.append(piece);
        return std::nullopt;
      },
      transport);
}

std::string statusLine(int code, std::string_view reason) {
  // A given reason is kept as it is; the table only fills in an empty one. A code outside the
  // table, such as 299, yields the bare number without a trailing space.
  if (reason.empty()) {
    switch (code) {
      case 200: reason = "OK"; break;
      case 201: reason = "Created"; break;
      case 204: reason = "No Content"; break;
      case 206: reason = "Partial Content"; break;
      case 301: reason = "Moved Permanently"; break;
      case 302: reason = "Found"; break;
      case 303: reason = "See Other"; break;
      case 304: reason = "Not Modified"; break;
      case 307: reason = "Temporary Redirect"; break;
      case 308: reason = "Permanent Redirect"; break;
      case 400: reason = "Bad Request"; break;
      case 401: reason = "Unauthorized"; break;
      case 403: reason = "Forbidden"; break;
      case 404: reason = "Not Found"; break;
      case 405: reason = "Method Not Allowed"; break;
      case 408: reason = "Request Timeout"; break;
      case 410: reason = "Gone"; break;
      case 413: reason = "Request Entity Too Large"; break;
      case 429: reason = "Too Many Requests"; break;
      case 500: reason = "Internal Server Error"; break;
      case 502: reason = "Bad Gateway"; break;
      case 503: reason = "Service Unavailable"; break;
      case 504: reason = "Gateway Timeout"; break;
      default: break;
    }
  }
  std::string s = std::to_string(code);
  if (!reason.empty()) s += " " + std::string(reason);
  return s;
}

}  // namespace orvane
