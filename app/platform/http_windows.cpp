// The HTTP transport on Windows: WinHTTP, synchronous, one session per
// exchange. WinHTTP's time-outs count per operation, so the exchange keeps
// its own deadline: before every blocking call the time-outs are set to
// what is left of it, and an exchange past its deadline ends.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/platform/http.h"
#include "app/platform/platform_detail.h"

namespace orvane {

namespace {

// The first call only counts the UTF-16 units, the second fills the string. The length is passed
// explicitly, so no terminator is counted. An empty string returns early because the API treats a
// length of 0 as an error.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Must be called directly after the failed call, since another API call may overwrite the thread's
// last error. For the same reason the code is read before any string is built.
failure winhttpFailure(const char* what) {
  DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_TIMEOUT) return failure(std::string(what) + ": time-out");
  return failure(std::string("winhttp ") + what + ": error " + std::to_string(code));
}

struct handle {
  HINTERNET h = nullptr;
  ~handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

using steady = std::chrono::steady_clock;

// What is left of the deadline in milliseconds for WinHTTP, at least 1;
// 0 once it has passed.
int remaining(steady::time_point deadline) {
  // The cast drops fractions, so less than one whole millisecond counts as passed. That 0 must
  // never reach WinHTTP, which takes it as no time limit at all; armTimeouts stops on it.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  if (left <= 0) return 0;
  return int(std::min<long long>(left, 0x7fffffff));
}

// Gives the whole remaining time to each of resolving, connecting, sending and receiving. False
// means the deadline has passed and the caller must give up. On the session handle the values
// become defaults for the handles opened from it.
bool armTimeouts(HINTERNET request, steady::time_point deadline) {
  int left = remaining(deadline);
  if (left == 0) return false;
  WinHttpSetTimeouts(request, left, left, left, left);
  // The wait for the answer's head has a time-out of its own (90 s unless
  // set), which WinHttpSetTimeouts leaves alone.
  DWORD head = DWORD(left);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
  return true;
}

// Reads one header as text, empty when the answer lacks it. Sizes are in bytes: for "Found" the
// first call fails and asks for 12, terminator included, and the second reports 10 without it,
// which makes 5 characters.
std::wstring queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  return std::wstring(buf.data(), size / sizeof(wchar_t));
}

}  // namespace

result<webResponse> httpExchange(const webRequest& request, const bodySink& sink,
                                 const httpTransport& transport) {
  if (auto f = platform_detail::checkExchange(request)) return *f;
  const webAddress& url = request.url;
  // Fixed once, before any work, so that connecting, sending and reading all draw on the same
  // time.
  const auto deadline = steady::now() + request.timeout;
  const bool secure = url.scheme == "https";

  // Where the connection goes; a test's override keeps the address's name
  // as the Host of the request.
  std::string host = url.host, port = url.effectivePort();
  bool overridden = false;
  // The first match wins. The loop has to end there, because `port` now holds the new target and
  // no longer the address's port.
  for (const connectOverride& o : transport.connectTo)
    if (o.host == url.host && o.port == port) {
      host = o.toHost;
      port = o.toPort;
      overridden = true;
      break;
    }
  // The name is handed over without the brackets of an IPv6 literal: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  // Destroyed in reverse order, so the request closes before its connection, and that before the
  // session.
  handle session, connection, req;
  session.h = WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return winhttpFailure("open");
  if (!armTimeouts(session.h, deadline)) return failure("time-out");
  connection.h = WinHttpConnect(session.h, wide(host).c_str(), INTERNET_PORT(std::stoi(port)), 0);
  if (!connection.h) return winhttpFailure("connect");
  // hasQuery and not the query's text decides on the "?", so an address that ends in a bare "?"
  // keeps it.
  std::string target = url.path + (url.hasQuery ? "?" + url.query : "");
  req.h = WinHttpOpenRequest(connection.h, wide(request.method).c_str(), wide(target).c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             secure ? WINHTTP_FLAG_SECURE : 0);
  if (!req.h) return winhttpFailure("request");
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // WinHTTP would otherwise store cookies and answer authentication challenges by itself. These
  // options have to be set before the request is sent.
  DWORD noAuto = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noAuto, sizeof noAuto);

  std::wstring headers;
  // WinHTTP takes the Host from the name it connects to, which an override has changed. The port
  // is added only when the address wrote one.
  if (overridden) headers += L"Host: " + wide(url.host + (url.hasPort ? ":" + url.port : "")) + L"\r\n";
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    if (line.find_first_of("\r\n") != std::string::npos) return failure("неверный заголовок запроса");
    headers += wide(line) + L"\r\n";
  }
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(req.h, headers.c_str(), DWORD(-1L),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return winhttpFailure("headers");

  // Without a body the length is 0, whatever bodyLength says.
  const std::uint64_t length = request.body ? request.bodyLength : 0;
  // WinHTTP takes the total length as a 32-bit DWORD; a larger value would be cut by the cast
  // below.
  if (length > 0xffffffffull) return failure("тело запроса больше 4 ГиБ");
  if (!armTimeouts(req.h, deadline)) return failure("time-out");
  // Sends the head and announces the total length; the body follows through WinHttpWriteData.
  if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          DWORD(length), 0))
    return winhttpFailure("send");
  std::vector<char> buf(64 * 1024);
  // For a length of 100000 the reads ask for 65536 bytes and then for the remaining 34464, or less
  // at a time if the source gives less.
  for (std::uint64_t sent = 0; sent < length;) {
    std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), length - sent));
    auto got = request.body->read(buf.data(), want);
    if (!got) return got.error();
    if (*got == 0) return failure("тело запроса короче объявленного");
    // Armed after the read, since the source may have used up part of the time.
    if (!armTimeouts(req.h, deadline)) return failure("time-out");
    DWORD wrote = 0;
    if (!WinHttpWriteData(req.h, buf.data(), DWORD(*got), &wrote) || wrote != *got)
      return winhttpFailure("write");
    sent += *got;
  }
  if (!armTimeouts(req.h, deadline)) return failure("time-out");
  if (!WinHttpReceiveResponse(req.h, nullptr)) return winhttpFailure("receive");

  webResponse resp;
  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return winhttpFailure("status");
  // The head is completed before the read loop, because the sink gets it with each piece.
  resp.status = int(code);
  resp.statusText = statusLine(resp.status, narrow(queryText(req.h, WINHTTP_QUERY_STATUS_TEXT)));
  resp.location = narrow(queryText(req.h, WINHTTP_QUERY_LOCATION));
  resp.length = platform_detail::declaredLength(narrow(queryText(req.h, WINHTTP_QUERY_CONTENT_LENGTH)));

  std::uint64_t received = 0;
  for (;;) {
    // Armed anew for each read, so a server that sends a few bytes at a time cannot stretch the
    // exchange past its deadline.
    if (!armTimeouts(req.h, deadline)) return failure("time-out");
    DWORD got = 0;
    if (!WinHttpReadData(req.h, buf.data(), DWORD(buf.size()), &got)) return winhttpFailure("read");
    if (got == 0) break;
    // `received` never passes maxBody, so this cannot wrap. A body of exactly maxBody bytes ends
    // with a read of 0 and is not marked truncated; one byte more is.
    std::uint64_t room = request.maxBody - received;
    std::size_t take = std::size_t(std::min<std::uint64_t>(room, got));
    if (take > 0) {
      if (auto f = sink(resp, std::string_view(buf.data(), take))) return *f;
      received += take;
    }
    if (take < got) {
      resp.truncated = true;
      break;
    }
  }
  return resp;
}

}  // namespace orvane
