// The HTTP client: addresses, and exchanges with loopback servers (plain
// HTTP on every platform; HTTPS with a test authority where OpenSSL is).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/platform/http.h"
#include "web.h"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// A body source over a string, read in small pieces.
class textSource : public byteSource {
 public:
  explicit textSource(std::string s) : s_(std::move(s)) {}
  // n is cut to the smallest of the caller's room, 1000 and the bytes left, so a sender has to
  // call again: with a large buffer, 2500 bytes come out as 1000, 1000, 500 and then 0. Zero marks
  // the end and repeats on later calls, because at_ then stays at the size.
  result<std::size_t> read(char* buf, std::size_t n) override {
    n = std::min<std::size_t>({n, 1000, s_.size() - at_});
    std::copy_n(s_.data() + at_, n, buf);
    at_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t at_ = 0;
};

// What one fetch gave. response starts as a failure, so a got whose exchange never ran cannot read
// as a success.
struct got {
  result<webResponse> response = failure("not run");
  std::string body;
};

// Runs one request from address text to collected body. An address that does not parse comes back
// as the response's error, with no exchange made. The default cap is 1 << 20 = 1048576 bytes, and
// both limits are set on the request because RefusesRequestsWithoutLimits expects a failure
// without them.
got fetch(const std::string& address, const httpTransport& t = {}, std::uint64_t cap = 1 << 20,
          std::chrono::milliseconds timeout = 10s) {
  got g;
  auto url = parseAddress(address);
  if (!url) {
    g.response = url.error();
    return g;
  }
  webRequest r;
  r.url = *url;
  r.timeout = timeout;
  r.maxBody = cap;
  g.response = httpExchange(
      r,
      [&](const webResponse&, std::string_view piece) -> status {
        // The body arrives in pieces, so each one is appended. The empty status returned next
        // means no error and lets the transfer go on.
        g.body.append(piece);
        return std::nullopt;
      },
      t);
  return g;
}

std::string local(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

TEST(Address, ParsesOnlyWellFormedHTTPAddresses) {
  struct row {
    const char* text;
    bool ok;
    // Left empty in the rows that must fail, since it is compared only when ok is set.
    const char* rebuilt;  // text() when ok
  };
  // The accepted rows show the normal form: scheme and host in lower case, an empty path turned
  // into "/", the fragment dropped, while user info, port and query stay. The refused ones have
  // another scheme, a missing slash or host, a port above 65535 or with a letter in it, a space, a
  // control byte, a broken percent escape, a raw non-ASCII byte or a backslash.
  const row rows[] = {
      {"http://replay1.valve.net/730/1_2.dem.bz2", true, "http://replay1.valve.net/730/1_2.dem.bz2"},
      {"HTTPS://API.Telegram.org", true, "https://api.telegram.org/"},
      {"https://api.telegram.org/bot1:ab-_/sendVideo?x=1#frag", true,
       "https://api.telegram.org/bot1:ab-_/sendVideo?x=1"},
      {"http://user:pw@host.example/", true, "http://user:pw@host.example/"},
      {"http://host.example:8080/a", true, "http://host.example:8080/a"},
      {"http://[::1]:80/", true, "http://[::1]:80/"},
      {"ftp://host/x", false, ""},
      {"file:///etc/passwd", false, ""},
      {"http:/host/x", false, ""},
      {"http://", false, ""},
      {"http://host:99999/", false, ""},
      {"http://host:8a/", false, ""},
      {"http://ho st/", false, ""},
      {"http://host/a b", false, ""},
      {"http://host/\x01", false, ""},
      {"http://host/%zz", false, ""},
      {"http://host/\xd1\x84", false, ""},
      {"http://host\\evil/", false, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    auto a = parseAddress(r.text);
    // ASSERT ends the test at a row of the wrong kind, so below this line a holds a value exactly
    // when r.ok is true.
    ASSERT_EQ(a.ok(), r.ok) << (a ? a->text() : a.error().what());
    if (r.ok) {
      EXPECT_EQ(a->text(), r.rebuilt);
    }
  }
  // The user info is split off at the "@", so host holds the bare name, and effectivePort gives
  // the port as text.
  auto a = parseAddress("http://u@h.example:81/p");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->hasUserinfo);
  EXPECT_TRUE(a->hasPort);
  EXPECT_EQ(a->host, "h.example");
  EXPECT_EQ(a->effectivePort(), "81");
}

TEST(Address, LocationsResolveAgainstTheCurrentAddress) {
  auto base = parseAddress("http://replay1.valve.net/730/dir/1_2.dem.bz2?q=1");
  ASSERT_TRUE(base);
  // Worked from the path /730/dir/1_2.dem.bz2: a bare name replaces the last segment, "../up/./x"
  // leaves dir and drops the dot to give /730/up/x, and surplus ".." steps stop at the root. "//"
  // keeps only the base's scheme, and "?other" keeps the path but replaces q=1.
  const std::pair<const char*, const char*> rows[] = {
      {"https://cache1.steamcontent.com/x", "https://cache1.steamcontent.com/x"},
      {"//other.valve.net/y", "http://other.valve.net/y"},
      {"/root", "http://replay1.valve.net/root"},
      {"sibling.dem", "http://replay1.valve.net/730/dir/sibling.dem"},
      {"../up/./x", "http://replay1.valve.net/730/up/x"},
      {"../../../../x", "http://replay1.valve.net/x"},
      {"?other", "http://replay1.valve.net/730/dir/1_2.dem.bz2?other"},
  };
  for (const auto& [ref, want] : rows) {
    SCOPED_TRACE(ref);
    auto r = resolveAddress(*base, ref);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->text(), want);
  }
  // A good base does not excuse the reference: a foreign scheme and a raw space are refused here
  // as in parseAddress.
  EXPECT_FALSE(resolveAddress(*base, "gopher://x/"));
  EXPECT_FALSE(resolveAddress(*base, "/a b"));
}

TEST(Exchange, StatusLineLocationAndNoRedirectFollowed) {
  webfake::server s([](const webfake::request& r) {
    webfake::response out;
    if (r.target == "/moved") {
      out.status = 302;
      out.reason = "Found";
      out.headers = {{"Location", "/elsewhere"}};
      out.body = "moved";
    } else {
      out.status = 404;
      out.reason = "Not Found";
    }
    return out;
  });
  got moved = fetch(local(s.port(), "/moved"));
  ASSERT_TRUE(moved.response) << moved.response.error().what();
  EXPECT_EQ(moved.response->status, 302);
  EXPECT_EQ(moved.response->statusText, "302 Found");
  // The header is handed over as sent, still relative; resolveAddress is what turns it into a full
  // address.
  EXPECT_EQ(moved.response->location, "/elsewhere");
  EXPECT_EQ(moved.body, "moved");
  got missing = fetch(local(s.port(), "/x"));
  ASSERT_TRUE(missing.response);
  EXPECT_EQ(missing.response->statusText, "404 Not Found");
  EXPECT_EQ(s.requests().size(), 2u);  // the redirect was not followed
}

TEST(Exchange, BodyCapStopsTheTransfer) {
  const std::string big(3 << 20, 'b');
  // big is captured by reference. It is declared before s and so outlives the server that reads
  // it.
  webfake::server s([&](const webfake::request&) {
    webfake::response out;
    out.body = big;
    return out;
  });
  // Reaching the cap is no failure: of the 3 << 20 = 3145728 bytes offered, exactly the first 1000
  // arrive and truncated is set.
  got g = fetch(local(s.port(), "/"), {}, 1000);
  ASSERT_TRUE(g.response) << g.response.error().what();
  EXPECT_TRUE(g.response->truncated);
  EXPECT_EQ(g.body, std::string(1000, 'b'));
  // The boundary case: a cap equal to the body's size cuts nothing, so truncated must stay false.
  // A check that fired on reaching the cap, not on passing it, would fail here.
  got whole = fetch(local(s.port(), "/"), {}, big.size());
  ASSERT_TRUE(whole.response);
  EXPECT_FALSE(whole.response->truncated);
  EXPECT_EQ(whole.body.size(), big.size());
}

TEST(Exchange, SilentServerEndsAtTheDeadline) {
  webfake::server s([](const webfake::request&) {
    webfake::response out;
    out.silent = true;
    return out;
  });
  auto t0 = std::chrono::steady_clock::now();
  // The limit is 700 ms and the bound below 5 s, which leaves room for a slow machine but lies
  // under fetch's default of 10 s, so a timeout that was not passed on would show.
  got g = fetch(local(s.port(), "/"), {}, 1000, 700ms);
  EXPECT_FALSE(g.response);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Exchange, RefusesRequestsWithoutLimits) {
  webRequest r;
  r.url = *parseAddress("http://127.0.0.1:9/");
  auto sink = [](const webResponse&, std::string_view) -> status { return std::nullopt; };
  EXPECT_FALSE(httpExchange(r, sink));
  // A timeout alone is not enough; maxBody still has its default value and the exchange must fail
  // again.
  r.timeout = 1s;
  EXPECT_FALSE(httpExchange(r, sink));
}

TEST(Exchange, StreamsARequestBodyOfKnownLength) {
  webfake::server s([](const webfake::request&) { return webfake::response{}; });
  std::string body;
  // The fixed seed makes each run send the same 300000 letters. textSource gives at most 1000 a
  // read, so sending them takes at least 300 reads.
  std::mt19937 rng(7);
  for (int i = 0; i < 300000; ++i) body += char('a' + rng() % 26);
  textSource src(body);
  webRequest r;
  r.method = "POST";
  r.url = *parseAddress(local(s.port(), "/upload"));
  r.headers = {{"Content-Type", "application/octet-stream"}};
  // The request holds only a pointer, so src must live until httpExchange returns. bodyLength is
  // the length the server sees declared.
  r.body = &src;
  r.bodyLength = body.size();
  r.timeout = 10s;
  r.maxBody = 1000;
  auto resp = httpExchange(r, [](const webResponse&, std::string_view) -> status { return std::nullopt; });
  ASSERT_TRUE(resp) << resp.error().what();
  // A local copy of the server's record, which keeps the reference seen valid for the checks
  // below.
  const auto all = s.requests();
  ASSERT_EQ(all.size(), 1u);
  const auto& seen = all[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.declaredLength, body.size());
  EXPECT_TRUE(seen.complete);
  EXPECT_EQ(seen.body, body);
  // With an Expect header a client may hold the body back until the server answers 100, so none
  // may be sent.
  EXPECT_EQ(seen.headers.count("expect"), 0u);

  // A source that runs dry before the declared length is no response.
  textSource shortSrc("abc");
  r.body = &shortSrc;
  // Three bytes against ten declared: the source gives "abc", then 0, seven short.
  r.bodyLength = 10;
  EXPECT_FALSE(httpExchange(r, [](const webResponse&, std::string_view) -> status { return std::nullopt; }));
}

#ifdef WEBFAKE_TLS
TEST(Exchange, TLSIsVerifiedAgainstTheGivenAuthority) {
  webfake::authority ca, other;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvane-http-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  ca.write(dir / "ca.pem");
  other.write(dir / "other.pem");
  webfake::server s([](const webfake::request&) {
                      webfake::response out;
                      out.body = "secure";
                      return out;
                    },
                    ca.issue({"api.telegram.org"}));
  httpTransport t;
  // The connection for api.telegram.org:443 goes to the loopback server's port, while the name to
  // be verified stays the one in the address.
  t.connectTo = {{"api.telegram.org", "443", "127.0.0.1", std::to_string(s.port())}};
  t.caFile = (dir / "ca.pem").string();
  got ok = fetch("https://api.telegram.org/x", t);
  ASSERT_TRUE(ok.response) << ok.response.error().what();
  EXPECT_EQ(ok.body, "secure");

  // Another authority, or a name the certificate does not hold.
  httpTransport wrongCA = t;
  // Each variant is a fresh copy of t with one thing changed, so each failure has a single cause.
  wrongCA.caFile = (dir / "other.pem").string();
  EXPECT_FALSE(fetch("https://api.telegram.org/x", wrongCA).response);
  httpTransport wrongName = t;
  // The same server under the right authority; only the name differs from the one the certificate
  // was issued for.
  wrongName.connectTo = {{"evil.example", "443", "127.0.0.1", std::to_string(s.port())}};
  EXPECT_FALSE(fetch("https://evil.example/x", wrongName).response);
  // The system's roots do not know the test authority.
  httpTransport systemRoots = t;
  systemRoots.caFile.clear();
  EXPECT_FALSE(fetch("https://api.telegram.org/x", systemRoots).response);
  std::filesystem::remove_all(dir);
}
#endif
