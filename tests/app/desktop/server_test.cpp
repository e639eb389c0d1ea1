// The desktop server as a browser or a hostile local page meets it: the
// request rules, the connection time-outs, body limits, media files with
// byte ranges and the names they refuse. Everything over a real loopback
// connection.
#include <thread>

#include "tests/app/desktop/desktop_fixture.h"

using namespace desktop_test;
using namespace orvane;

// Drives the server over loopback sockets and compares status, fields and bodies with tables of
// expected replies. Requests that break a rule go through exchange() as raw text, while get() and
// post() fill in the right Host and Origin. Tests on Desk call start() themselves, after choosing
// any settings; Media's SetUp has already started the server and written a reel of known bytes.
// The listing test needs no server and calls listMedia() on a folder of its own.
TEST_F(Desk, RequestRules) {
  start();
  const std::string host = "Host: " + address() + "\r\n";
  const std::string origin = "Origin: http://" + address() + "\r\n";
  // The shared tail of the POST rows: it ends the header and carries the two-byte body that its
  // Content-Length declares. It must therefore come last, after a complete field line.
  const std::string json = "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  struct row {
    const char* name;
    std::string request;
    int code;
    std::string body;  // exact; "*" followed by text: the body begins so
  };
  // The text after the last colon, so that the localhost row differs from the right Host in the
  // name alone and not in the port.
  const std::string port = address().substr(address().rfind(':') + 1);
  const std::string p = prefix();
  const std::vector<row> rows = {
      {"Host localhost", "GET " + p + " HTTP/1.1\r\nHost: localhost:" + port + "\r\nConnection: close\r\n\r\n",
       403, "Forbidden\n"},
      {"two Host fields", "GET " + p + " HTTP/1.1\r\n" + host + host + "Connection: close\r\n\r\n", 403,
       "Forbidden\n"},
      {"the prefix without its final /",
       "GET " + p.substr(0, p.size() - 1) + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 403,
       "Forbidden\n"},
      {"a path outside the prefix", "GET /progress HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       403, "Forbidden\n"},
      {"an absolute-form target",
       "GET http://" + address() + p + "progress HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 403,
       "Forbidden\n"},
      {"POST without Origin", "POST " + p + "save HTTP/1.1\r\n" + host + json, 403, "Forbidden\n"},
      {"POST with Origin null", "POST " + p + "save HTTP/1.1\r\n" + host + "Origin: null\r\n" + json,
       403, "Forbidden\n"},
      {"POST with a foreign Origin",
       "POST " + p + "save HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n" + json, 403,
       "Forbidden\n"},
      {"POST with two Origin fields", "POST " + p + "start HTTP/1.1\r\n" + host + origin + origin + json,
       403, "Forbidden\n"},
      {"GET without Origin", "GET " + p + "progress HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       200, "{\"busy\":false,\"message\":\"\",\"progress\":0,\"failed\":false}\n"},
      {"HEAD", "HEAD " + p + "progress HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 400, ""},
      {"an unknown GET", "GET " + p + "index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       400, "{\"error\":\"Неподдерживаемый запрос\"}\n"},
      {"an unknown POST", "POST " + p + "delete HTTP/1.1\r\n" + host + origin + json, 400,
       "{\"error\":\"Неизвестная команда\"}\n"},
      {"a POST body that is not JSON",
       "POST " + p + "delete HTTP/1.1\r\n" + host + origin +
           "Content-Length: 3\r\nConnection: close\r\n\r\nabc",
       400, "*{\"error\":\"[json.exception.parse_error"},
      {"33 KiB of JSON",
       "POST " + p + "save HTTP/1.1\r\n" + host + origin + "Content-Length: 33792\r\nConnection: close\r\n\r\n" +
           std::string(33792, ' '),
       400, "{\"error\":\"http: request body too large\"}\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new connection for each row. The rows ask for Connection: close, so exchange() returns
    // when the server closes and does not wait out its five seconds.
    reply got = exchange(address(), r.request);
    EXPECT_EQ(got.code, r.code);
    // The star is a marker and not part of the reply, hence size() - 1 and substr(1). It serves
    // the JSON parse error, whose full wording comes from the library.
    if (r.body.rfind("*", 0) == 0) {
      EXPECT_EQ(got.body.substr(0, r.body.size() - 1), r.body.substr(1));
    } else {
      EXPECT_EQ(got.body, r.body);
    }
    // The four security fields on every reply, and never a CORS field.
    EXPECT_EQ(got.fields["referrer-policy"], "no-referrer");
    EXPECT_EQ(got.fields["x-content-type-options"], "nosniff");
    EXPECT_EQ(got.fields["cache-control"], "no-store");
    // Taken from the server's own table, so this checks that the policy is sent, not what it says.
    // The index relies on the policy being the fourth entry.
    EXPECT_EQ(got.fields["content-security-policy"], securityFields()[3].second);
    // count() and not operator[], which would insert an empty value and could not tell a missing
    // field from an empty one. In the checks above a missing field reads as "" and fails the
    // comparison.
    EXPECT_EQ(got.fields.count("access-control-allow-origin"), 0u);
  }
}

TEST_F(Desk, EmbeddedPageAndItsFiles) {
  start();
  struct row {
    std::string name, type, begins;
  };
  for (const row& r : {row{"", "text/html; charset=utf-8", "<!doctype html>"},
                       row{"app.js", "text/javascript; charset=utf-8", "//"},
                       row{"app.css", "text/css; charset=utf-8", "/*"},
                       row{"mark.svg", "image/svg+xml", "<svg"}}) {
    // The page itself has the empty name, so its request is for the bare prefix.
    SCOPED_TRACE(r.name);
    reply got = get(r.name);
    EXPECT_EQ(got.code, 200);
    EXPECT_EQ(got.fields["content-type"], r.type);
    // Only the opening characters are compared, so the embedded files can be edited without
    // touching this table.
    EXPECT_EQ(got.body.substr(0, r.begins.size()), r.begins);
  }
}

TEST_F(Desk, HalfAHeaderIsClosedAndAnIdleConnectionToo) {
  // Both limits are a tenth of the 3000 ms patience used below, so exchange() sees the server
  // close well before it gives up by itself.
  start([](deskSettings& s, deskServices&) {
    s.headerTimeout = 300ms;
    s.idleTimeout = 300ms;
  });
  // Half a header and then nothing: the server closes without a reply.
  reply half = exchange(address(), "GET " + prefix() + "progress HTTP/1.1\r\nHost: ", 3000ms);
  // closed is set only when a read ends with an error or end of stream. It stays false if patience
  // runs out, which is what separates a server time-out from a client one.
  EXPECT_TRUE(half.closed);
  EXPECT_EQ(half.raw, "");
  // A kept-alive connection gets its reply, then is closed when idle.
  reply kept = exchange(address(), "GET " + prefix() + "progress HTTP/1.1\r\nHost: " + address() +
                                       "\r\n\r\n",
                        3000ms);
  EXPECT_EQ(kept.code, 200);
  // The request has no Connection: close, and HTTP/1.1 keeps connections open by default, so it is
  // the idle time-out that ends this one.
  EXPECT_TRUE(kept.closed);
}

TEST_F(Desk, ServerClosesConnectionsThatNeverSendAnything) {
  // Only the header limit is lowered, so the close is due to it and shows that it counts from the
  // connection, before a first byte has arrived.
  start([](deskSettings& s, deskServices&) { s.headerTimeout = 200ms; });
  reply silent = exchange(address(), "", 3000ms);
  EXPECT_TRUE(silent.closed);
}

class Media : public Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    // 1,000 bytes whose value tells their offset.
    for (int i = 0; i < 1000; ++i) bytes_ += static_cast<char>('a' + i % 26);
    // The letters repeat every 26 bytes: offset 100 holds 'w' (100 % 26 = 22) and offset 900 holds
    // 'q' (900 % 26 = 16). A slice from the wrong place therefore fails the body comparison unless
    // it is off by a multiple of 26, and Content-Range covers that.
    spit(fs::path(folders_.out) / "reel.mp4", bytes_);
    start();
    // The server's own date text, needed for the If-Range row that must match. It can be asked for
    // only after start(), and the file must not be written again afterwards.
    modified_ = get("file?type=reel&name=reel.mp4").fields["last-modified"];
  }
  std::string bytes_, modified_;
};

TEST_F(Media, ByteRanges) {
  struct row {
    std::string range;  // the Range (and If-Range) fields
    int code;
    std::string contentRange;
    std::string body;
  };
  // Three outcomes. A range that overlaps the file gives 206, clipped to its last byte: 995-5000
  // becomes 995-999, and -5000 the whole file. A well-formed range with no overlap gives 416, as
  // does 1000- when the last offset is 999. Reversed, malformed, multiple or foreign-unit ranges
  // are ignored and give 200 with the full body, as does an If-Range that does not match.
  const std::vector<row> rows = {
      {"", 200, "", bytes_},
      {"Range: bytes=100-199\r\n", 206, "bytes 100-199/1000", bytes_.substr(100, 100)},
      {"Range: bytes=-100\r\n", 206, "bytes 900-999/1000", bytes_.substr(900)},
      {"Range: bytes=990-\r\n", 206, "bytes 990-999/1000", bytes_.substr(990)},
      {"Range: bytes=995-5000\r\n", 206, "bytes 995-999/1000", bytes_.substr(995)},
      {"Range: bytes=-5000\r\n", 206, "bytes 0-999/1000", bytes_},
      {"Range: bytes=1000-\r\n", 416, "bytes */1000", "invalid range: failed to overlap\n"},
      {"Range: bytes=-0\r\n", 416, "bytes */1000", "invalid range: failed to overlap\n"},
      {"Range: bytes=0-1,5-6\r\n", 200, "", bytes_},
      {"Range: bytes=9-3\r\n", 200, "", bytes_},
      {"Range: items=1-2\r\n", 200, "", bytes_},
      {"Range: bytes=x-\r\n", 200, "", bytes_},
      {"Range: bytes=0-9\r\nIf-Range: \"etag\"\r\n", 200, "", bytes_},
      {"Range: bytes=0-9\r\nIf-Range: Mon, 01 Jan 2001 00:00:00 GMT\r\n", 200, "", bytes_},
      {"Range: bytes=0-9\r\nIf-Range: " + modified_ + "\r\n", 206, "bytes 0-9/1000", bytes_.substr(0, 10)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.range);
    reply got = get("file?type=reel&name=reel.mp4", r.range);
    EXPECT_EQ(got.code, r.code);
    // A reply without the field reads as "", which is what the 200 rows expect.
    EXPECT_EQ(got.fields["content-range"], r.contentRange);
    EXPECT_EQ(got.body, r.body);
    // A 416 carries an error line instead of the video, so the media fields are not checked for
    // it.
    if (r.code != 416) {
      EXPECT_EQ(got.fields["content-type"], "video/mp4");
      EXPECT_EQ(got.fields["accept-ranges"], "bytes");
    }
  }
}

TEST_F(Media, RefusedNamesAndTypes) {
  // These files really exist, so a 404 for them comes from the name or kind of file and not from
  // absence.
  spit(fs::path(folders_.out) / ".x.mp4", "x");
  spit(fs::path(folders_.out) / "X.MP4", "x");
  // The reels are in Videos/Orvane, so ..%2Fx.mp4 would reach this file if the decoded slash were
  // followed.
  spit(root_ / "Videos/x.mp4", "outside");
  fs::create_directories(fs::path(folders_.out) / "dir.mp4");
#ifndef _WIN32
  // Neither name can be made on Windows (a colon, and links under Wine).
  spit(fs::path(folders_.out) / "a:b.mp4", "x");
  fs::create_symlink(fs::path(folders_.out) / "reel.mp4", fs::path(folders_.out) / "link.mp4");
#endif
  for (const std::string query :
       {"type=reel&name=..%2Fx.mp4", "type=reel&name=.x.mp4", "type=reel&name=X.MP4",
        "type=reel&name=a%3Ab.mp4", "type=reel&name=link.mp4", "type=reel&name=dir.mp4",
        "type=reel&name=", "type=reel&name=missing.mp4", "type=reel&name=reel.mp4%00",
        "type=reel&name=re%0Ael.mp4", "type=clip&name=reel.mp4", "name=reel.mp4"}) {
    SCOPED_TRACE(query);
    reply got = get("file?" + query);
    EXPECT_EQ(got.code, 404);
    // Refused and missing names get the same text, so the reply does not tell whether a file is
    // there.
    EXPECT_EQ(got.body, "404 page not found\n");
  }
}

TEST_F(Media, OtherTypesHaveTheirFolders) {
  // spit() makes the parent folders, which Desk::SetUp does not. The server is already running, so
  // these files are found at the time of the request.
  spit(fs::path(folders_.data) / "Music/a.m4a", "music");
  spit(fs::path(folders_.resources) / "Soundtrack/brasa.m4a", "sound");
  spit(fs::path(folders_.resources) / "Previews/volt.mp4", "preview");
  EXPECT_EQ(get("file?type=music&name=a.m4a").body, "music");
  EXPECT_EQ(get("file?type=music&name=a.m4a").fields["content-type"], "audio/mp4");
  EXPECT_EQ(get("file?type=sound&name=brasa.m4a").body, "sound");
  EXPECT_EQ(get("file?type=preview&name=volt.mp4").body, "preview");
  // volt.mp4 exists, but among the previews: the type alone chooses the folder, with no search
  // through the others.
  EXPECT_EQ(get("file?type=music&name=volt.mp4").code, 404);
}

TEST(ListMedia, NewestFirstAndOnlyVisibleRegularFiles) {
  fs::path dir = orvane_test::freshRoot("orvane-list-");
  auto at = [&](const std::string& name, int secondsAgo) {
    spit(dir / name, "x");
    // The time is set after the write, since writing would reset it to now.
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  at("old.mp4", 300);
  // Equal age falls back to the name. The b file is written first, so creation order would give
  // the wrong result.
  at("b-same.mp4", 100);
  at("a-same.mp4", 100);
  at("new.MP4", 10);
  // This file and the next would head the list as the newest if they were not left out, one for
  // its leading dot and one for its extension.
  at(".hidden.mp4", 1);
  at("other.m4a", 1);
  fs::create_directories(dir / "folder.mp4");
#ifndef _WIN32
  fs::create_symlink(dir / "old.mp4", dir / "link.mp4");
#endif
  std::vector<std::string> names;
  for (const auto& v : listMedia(dir.string(), ".mp4")) names.push_back(v.file);
  EXPECT_EQ(names, (std::vector<std::string>{"new.MP4", "a-same.mp4", "b-same.mp4", "old.mp4"}));
  auto items = listMedia(dir.string(), ".mp4");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // modified is in seconds since the Unix epoch, while the file clock may count from another one,
  // so the conversion is checked too. Two seconds allow for rounding and the time the test takes.
  EXPECT_NEAR(static_cast<double>(items[0].modified), static_cast<double>(now - 10), 2);
  EXPECT_TRUE(listMedia((dir / "missing").string(), ".mp4").empty());
  fs::remove_all(dir);
}

TEST_F(Desk, UploadPastItsLimitGetsItsTextAndTheRestIsDrained) {
  // Atomic because the import would run on a thread of the server while the test reads the count.
  std::atomic<int> imports{0};
  start([&](deskSettings& s, deskServices& v) {
    s.drainTimeout = 5000ms;
    v.importDemo = [&](const paths&, byteSource&, std::chrono::system_clock::time_point)
        -> result<std::string> {
      ++imports;
      return std::string("x.dem");
    };
  });
  // 3 GiB declared; a few MiB follow before the reply is read. The reply is
  // there although the client had not finished sending.
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::socket sock(ioc);
  sock.connect({net::ip::make_address("127.0.0.1"),
                static_cast<unsigned short>(std::stoi(address().substr(address().rfind(':') + 1)))});
  // 3221225472 is 3 * 1024^3, past the 2 GiB limit, so the declared length alone is enough for a
  // refusal.
  std::string head = "POST " + prefix() + "import HTTP/1.1\r\nHost: " + address() + "\r\nOrigin: http://" +
                     address() + "\r\nContent-Length: 3221225472\r\nConnection: close\r\n\r\n";
  net::write(sock, net::buffer(head));
  std::string chunk(1 << 20, 'd');
  // 4 MiB are written before anything is read. If the server closed with these bytes unread, TCP
  // could reset the connection and the client would lose the reply.
  for (int i = 0; i < 4; ++i) net::write(sock, net::buffer(chunk));
  // Ends the sending side only: the server sees the end of the body, and the reply can still be
  // read.
  sock.shutdown(net::ip::tcp::socket::shutdown_send);
  std::string got;
  boost::system::error_code ec;
  // Reading up to the close ends in an end-of-file error. Passing ec keeps that from being thrown
  // and leaves the received text in got.
  net::read(sock, net::dynamic_buffer(got), ec);
  EXPECT_NE(got.find("400 Bad Request"), std::string::npos) << got;
  EXPECT_NE(got.find("{\"error\":\"Демка больше 2 ГиБ\"}\n"), std::string::npos);
  EXPECT_EQ(imports.load(), 0);
}
