// The HTTP transport on Linux: libcurl's easy interface, one handle per
// exchange.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/platform/http.h"
#include "app/platform/platform_detail.h"

namespace orvane {

namespace {

// Curl needs its global set-up finished before a handle is used, and not every libcurl lets
// several threads run it at once; call_once makes the first callers wait for a single run.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks share during one curl_easy_perform, which hands its address back as `user`.
// The request and the sink are borrowed and must outlive the transfer. A callback can only tell
// curl to stop, so the reason is kept here for httpExchange to read afterwards.
struct exchangeState {
  const webRequest* request = nullptr;
  const bodySink* sink = nullptr;
  webResponse response;
  std::uint64_t sent = 0, received = 0;
  status bodyFailure;  // the request body's source failed or ran short
  status sinkFailure;  // the sink refused a piece
  bool capped = false;
};

// Fills curl's buffer with at most what is left of bodyLength: with 100 bytes declared and 90
// sent, at most 10 are read. A return of 0 means the end of the body to curl, so a source that
// dries up early has to abort instead.
std::size_t readBody(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* st = static_cast<exchangeState*>(user);
  const std::uint64_t left = st->request->bodyLength - st->sent;
  if (left == 0) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t(size) * n));
  auto got = st->request->body->read(buf, want);
  if (!got) {
    st->bodyFailure = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0) {
    st->bodyFailure = failure("тело запроса короче объявленного");
    return CURL_READFUNC_ABORT;
  }
  st->sent += *got;
  return *got;
}

// `room` cannot wrap below zero, since `received` grows only by `take`, which is at most `room`.
// With maxBody 10 and 8 bytes received, a piece of 5 passes 2 on and sets `capped`; a piece of 2
// fills the cap exactly and the body still counts as whole.
std::size_t writeBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* st = static_cast<exchangeState*>(user);
  const std::size_t all = size * n;
  const std::uint64_t room = st->request->maxBody - st->received;
  std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, all));
  if (take > 0) {
    if (auto f = (*st->sink)(st->response, std::string_view(data, take))) {
      st->sinkFailure = f;
      // A count other than the piece's size makes curl end with CURLE_WRITE_ERROR.
      return 0;
    }
    st->received += take;
  }
  if (take < all) {
    st->capped = true;
    return 0;  // stops the transfer; the response stands, cut short
  }
  return all;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// Takes one header line per call and must return its full size, or curl gives up. The lines ahead
// of the body come first, so the sink is handed a filled head.
std::size_t readHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* st = static_cast<exchangeState*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: a fresh response (curl reads past a 100 Continue).
    st->response = webResponse{};
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" after the first space; up to three digits
    // make the code, and the trimmed remainder is the reason, which may be empty.
    std::string text = trimmed(line);
    std::size_t sp = text.find(' ');
    std::string rest = sp == std::string::npos ? "" : text.substr(sp + 1);
    int code = 0;
    std::size_t i = 0;
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
    std::string reason = i < rest.size() ? trimmed(std::string_view(rest).substr(i)) : "";
    st->response.status = code;
    st->response.statusText = statusLine(code, reason);
    return size * n;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Header names compare without regard to case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location") st->response.location = trimmed(line.substr(colon + 1));
    if (name == "content-length") st->response.length = platform_detail::declaredLength(trimmed(line.substr(colon + 1)));
  }
  return size * n;
}

// Owns the easy handle and both lists. Curl keeps only pointers to the lists, so they are freed
// after the handle, on every way out of httpExchange.
struct curlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  ~curlHandle() {
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
  }
};

}  // namespace

result<webResponse> httpExchange(const webRequest& request, const bodySink& sink,
                                 const httpTransport& transport) {
  if (auto f = platform_detail::checkExchange(request)) return *f;
  const webAddress& url = request.url;
  globalInit();
  curlHandle c;
  if (!c.h) return failure("curl: нет памяти");
  exchangeState st;
  st.request = &request;
  st.sink = &sink;

  const std::string address = url.text();
  CURL* h = c.h;
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  // The string form of this option exists from libcurl 7.85.0 (0x075500); older ones take the bit
  // mask.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  // "*" matches every host, which also overrules proxies named in the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Time-outs must not rely on signals, which would disturb a program with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transport.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, transport.caFile.c_str());
  for (const connectOverride& o : transport.connectTo) {
    std::string entry = o.host + ":" + o.port + ":" + o.toHost + ":" + o.toPort;
    c.connectTo = curl_slist_append(c.connectTo, entry.c_str());
  }
  if (c.connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, c.connectTo);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.bodyLength));
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
      curl_easy_setopt(h, CURLOPT_READDATA, &st);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  }
  // No "Expect: 100-continue" round trip; the server reads the body as sent.
  c.headers = curl_slist_append(c.headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // A line break inside a name or value would start another header, so the request is refused
    // before anything is sent.
    if (line.find_first_of("\r\n") != std::string::npos) return failure("неверный заголовок запроса");
    c.headers = curl_slist_append(c.headers, line.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);

  CURLcode rc = curl_easy_perform(h);
  // The callbacks' own failures come before `rc`, which would only say that a callback stopped the
  // transfer.
  if (st.sinkFailure) return *st.sinkFailure;
  if (st.bodyFailure) return *st.bodyFailure;
  // A write error is a success here if the cap caused it: the head and the bytes already handed on
  // stand.
  if (rc == CURLE_WRITE_ERROR && st.capped) {
    st.response.truncated = true;
    return st.response;
  }
  if (rc != CURLE_OK) return failure(std::string("curl: ") + curl_easy_strerror(rc));
  return st.response;
}

}  // namespace orvane
