// Demo import and FACEIT: a real demo imported plain and compressed, the
// import's refusals, and FACEIT's requests and download against a loopback
// HTTPS fake of its API and its download host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/match/demo.h"
#include "app/reels/faceit.h"
#include "tests/app/store/steam_fixture.h"
#include "web.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;
using namespace std::chrono_literals;

namespace {

// The imports below store these bytes again, plain or unpacked from gzip, so this file is also the
// reference their results are compared with.
const fs::path sourceDemo = fs::path(ORVANE_DEMOS_DIR) / "14090.dem";

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a match with a demo's bytes also proves that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file, or `n` zero bytes, as an upload.
class fileSource : public byteSource {
 public:
  explicit fileSource(const fs::path& p) : in_(p, std::ios::binary) {}
  // The count comes from gcount, so the last block may be short and a read after the end gives 0.
  // A path that cannot be opened therefore looks like an empty upload.
  result<std::size_t> read(char* buf, std::size_t n) override {
    in_.read(buf, std::streamsize(n));
    return std::size_t(in_.gcount());
  }

 private:
  std::ifstream in_;
};
class zeroSource : public byteSource {
 public:
  explicit zeroSource(std::uint64_t n) : left_(n) {}
  // Counts down from n without holding more than the caller's buffer, so a stream past 2 GiB needs
  // no file and no memory of that size. Once left_ is 0, further reads return 0.
  result<std::size_t> read(char* buf, std::size_t n) override {
    const std::size_t k = std::size_t(std::min<std::uint64_t>(n, left_));
    std::fill_n(buf, k, '\0');
    left_ -= k;
    return k;
  }

 private:
  std::uint64_t left_;
};

// A status converts to true when it holds an error, the reverse of a result. Both overloads hide
// this: an empty string is success, and anything else is the failure's text.
std::string what(const status& s) { return s ? s->what() : ""; }
// The stored name, or "failed: <text>".
std::string nameOf(const result<std::string>& r) { return r ? *r : "failed: " + r.error().what(); }
template <class T>
std::string what(const result<T>& r) {
  return r ? "" : r.error().what();
}

// The file clock may have its own epoch and a finer tick. to_sys changes the epoch, and the
// explicit cast is needed because a finer tick does not convert implicitly; after it the time can
// be compared with == to the one passed in.
std::chrono::system_clock::time_point mtime(const fs::path& p) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      fs::file_time_type::clock::to_sys(fs::last_write_time(p)));
}

#ifndef _WIN32
// (The fixtures compress with gzip through the shell, which Windows lacks.)
class Import : public ::testing::Test {
 protected:
  // The root must exist before gzip writes into it. The demos folder is only named here, so the
  // import has to create it. A failed ASSERT in SetUp keeps the test body from running without its
  // upload.
  void SetUp() override {
    root = freshRoot("orvane-import-");
    folders.cache = (root / "cache").string();
    demos = root / "cache/demos";
    fs::create_directories(root);
    gz = root / "upload.dem.gz";
    ASSERT_EQ(std::system(("gzip -c '" + sourceDemo.string() + "' > '" + gz.string() + "'").c_str()), 0);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so leftovers cannot fail a test that has
    // already finished.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Opens the file anew on each call, so an import starts at the first byte even when the same
  // path is given twice.
  result<std::string> import(const fs::path& file, const std::string& name = "",
                             std::chrono::system_clock::time_point when = {}) {
    fileSource in(file);
    return importDemo(folders, in, name, when);
  }
  // The names in the demo cache.
  std::vector<std::string> stored() const {
    // A missing folder gives an empty list through the error code. Hidden files are listed too, so
    // comparing with exact names also shows that no temporary stayed. Directory order is
    // unspecified, hence the sort.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(demos, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root, demos, gz;
  paths folders;
};

TEST_F(Import, ACompressedDemoIsStoredOnceUnderItsDigest) {
  // A whole second, so that a file system with coarse timestamps can still give back an equal
  // time.
  const auto when = std::chrono::system_clock::time_point(1700000000s);
  auto name = import(gz, "", when);
  ASSERT_TRUE(name) << what(name);
  // The name comes from the unpacked content: the gzip upload gets it here, and the plain demo
  // gets the same one in the threads below.
  EXPECT_TRUE(std::regex_match(*name, std::regex("import-[0-9a-f]{24}\\.dem"))) << *name;
  EXPECT_EQ(slurp(demos / *name), slurp(sourceDemo));
  EXPECT_EQ(mtime(demos / *name), when);

  // Again, and twice at once: the same name, the first file untouched.
  EXPECT_EQ(nameOf(import(gz, "", when + 3600s)), *name);
  std::vector<std::string> names(2);
  std::vector<std::thread> both;
  // Each thread writes its own element of a vector that does not grow, so no lock is needed. The
  // texts are compared only after both joins, which keeps the assertions on the test's thread.
  for (auto& n : names) both.emplace_back([&] { n = nameOf(import(sourceDemo)); });
  for (auto& t : both) t.join();
  EXPECT_EQ(names, (std::vector<std::string>{*name, *name}));
  EXPECT_EQ(mtime(demos / *name), when);
  EXPECT_EQ(stored(), std::vector<std::string>{*name});
}

TEST_F(Import, RefusalsGiveTheirTextsAndLeaveNoTemporaries) {
  const fs::path text = root / "notes.txt", cut = root / "cut.dem";
  std::ofstream(text) << "not a demo at all\n";
  std::ofstream(cut, std::ios::binary) << slurp(sourceDemo).substr(0, 4096);
  // The refusal of the text file is taken from the unpacker itself, so its row below checks that
  // the import passes that text on unchanged.
  auto unpackText = unpackLimited(text.string(), demoLimit);
  ASSERT_FALSE(unpackText);

  struct row {
    fs::path file;
    std::string name, text;
  };
  // The order matters in the last two rows: the plain demo first creates match.dem, and the
  // compressed one then meets a complete file under that name. The first four use a valid demo, so
  // only the name can be refused: a capital extension, a backslash, a colon, a parent folder.
  const std::vector<row> rows = {
      {sourceDemo, "match.DEM", "Неверное имя записи"},
      {sourceDemo, "a\\b.dem", "Неверное имя записи"},
      {sourceDemo, "c:x.dem", "Неверное имя записи"},
      {sourceDemo, "../x.dem", "Неверное имя записи"},
      {text, "", unpackText.error().what()},
      {cut, "", "Нужна полная серверная демка CS2"},
      {sourceDemo, "match.dem", ""},
      {gz, "match.dem", ""},  // the same name, now stored: kept, success
  };
  for (const auto& r : rows) EXPECT_EQ(what(import(r.file, r.name)), r.text) << r.name << " " << r.file;

  // A damaged file under the name stays, and the import says so.
  std::ofstream(demos / "broken.dem") << "PBDEMS2";
  EXPECT_EQ(what(import(sourceDemo, "broken.dem")),
            "По этому имени уже есть повреждённая или недоступная запись");
  // The seven bytes written above are still there, so the refused import did not replace the
  // damaged file with its good demo.
  EXPECT_EQ(slurp(demos / "broken.dem"), "PBDEMS2");

  // One byte past 2 GiB, streamed for real.
  zeroSource huge(demoLimit + 1);
  // The stream is all zeros and no demo either, yet the size is what gets reported.
  EXPECT_EQ(what(importDemo(folders, huge, "", {})), "Демка больше 2 ГиБ");
  // The listing is exact: the refused rows and the oversized stream left neither a demo nor a
  // temporary.
  EXPECT_EQ(stored(), (std::vector<std::string>{"broken.dem", "match.dem"}));
}

#endif

#if defined(WEBFAKE_TLS) && !defined(_WIN32)

// FACEIT's API and its download host on one loopback HTTPS server.
struct faceitFake {
  // All but foreignLink change how the signed address answers; foreignLink changes the address
  // that the download API hands out.
  enum class download { ok, redirect, huge, cut, stall, foreignLink };

  // One certificate names both hosts, so a single server can stand for the API and the download
  // host while the client still checks the name it asked for.
  explicit faceitFake(const webfake::authority& ca)
      : server([this](const webfake::request& r) { return answer(r); },
               ca.issue({"open.faceit.com", "demos.faceit.com"})) {}

  webfake::response json(const nlohmann::json& j) {
    webfake::response r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = j.dump();
    return r;
  }
  webfake::response answer(const webfake::request& r) {
    std::lock_guard lock(mu);
    const std::string& t = r.target;
    // Targets are compared whole, query included, so a request with another limit or game falls
    // through to the 404 at the end.
    if (t == "/data/v4/players?game=cs2&game_player_id=76561198000000001")
      return json({{"player_id", "a1b2c3d4-0000-4000-8000-000000000001"}, {"nickname", "x"}});
    // Two of the four matches can be skipped from the history alone: 1-short has an ID that
    // validFaceitID refuses, and 1-bbbbbbbb has a finish time of 0. The test expects no request
    // for either.
    if (t == "/data/v4/players/a1b2c3d4-0000-4000-8000-000000000001/history?game=cs2&limit=4")
      return json({{"items",
                    {{{"match_id", "1-aaaaaaaa"}, {"finished_at", 1700000000}},
                     {{"match_id", "1-short"}, {"finished_at", 1700000000}},
                     {{"match_id", "1-bbbbbbbb"}, {"finished_at", 0}},
                     {{"match_id", "1-cccccccc"}, {"finished_at", 1700000500}}}}});
    if (t == "/data/v4/matches/1-aaaaaaaa")
      return json({{"demo_url", {"https://demos.faceit.com/cs2/1-aaaaaaaa.dem.gz"}}});
    // A finished match without a demo address. The sync asks for its details, goes no further with
    // it and still succeeds.
    if (t == "/data/v4/matches/1-cccccccc") return json({{"demo_url", nlohmann::json::array()}});
    if (t == "/download/v2/demos/download")
      return json({{"payload",
                    {{"download_url", mode == download::foreignLink
                                          ? "https://demos.evilfaceit.com/1.dem.gz?sig=SECRET"
                                          : "https://demos.faceit.com/signed/1.dem.gz?sig=SECRET"}}}});
    if (t == "/signed/1.dem.gz?sig=SECRET") {
      webfake::response d;
      switch (mode) {
        case download::redirect:
          d.status = 302;
          d.reason = "Found";
          d.headers = {{"Location", "https://demos.faceit.com/elsewhere"}};
          return d;
        // Only 4096 bytes are sent before the stall, so the "larger than 2 GiB" text has to come
        // from the declared length, not from counting what arrived.
        case download::huge:
          d.body = std::string(4096, 'x');
          d.declared = demoLimit + 1;
          d.stall = true;
          return d;
        // Half of the declared 200000 bytes, then the end. The stall case below sends the same
        // half but leaves the client waiting, so that one ends by the download timeout.
        case download::cut:
          d.body = slurp(demo).substr(0, 100000);
          d.declared = 200000;
          return d;
        case download::stall:
          d.body = slurp(demo).substr(0, 100000);
          d.declared = 200000;
          d.stall = true;
          return d;
        default:
          d.file = demo;
          return d;
      }
    }
    webfake::response missing;
    missing.status = 404;
    missing.reason = "Not Found";
    return missing;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::mutex mu;
  download mode = download::ok;
  fs::path demo;
  // Declared last: it is built after the mutex, the mode and the demo path and destroyed before
  // them, and its handler uses all three.
  webfake::server server;
};

class Faceit : public Import {
 protected:
  // The base fixture goes first because it makes the root, which receives the certificate, and the
  // gzip file, which the fake serves.
  void SetUp() override {
    Import::SetUp();
    {
      std::lock_guard lock(fake.mu);
      fake.demo = gz;
    }
    ca.write(root / "ca.pem");
    const std::string port = std::to_string(fake.server.port());
    // Only the connection is redirected. Addresses and certificate names remain those of the real
    // hosts, so link and TLS checks work on real names while the traffic stays on loopback.
    services.transport.connectTo = {{"open.faceit.com", "443", "127.0.0.1", port},
                                    {"demos.faceit.com", "443", "127.0.0.1", port}};
    services.transport.caFile = (root / "ca.pem").string();
    setEnv("FACEIT_DATA_KEY", dataKey);
    setEnv("FACEIT_DOWNLOAD_TOKEN", downloadToken);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the keys are emptied again for the tests
    // that follow.
    setEnv("FACEIT_DATA_KEY", "");
    setEnv("FACEIT_DOWNLOAD_TOKEN", "");
    Import::TearDown();
  }
  // Builds the FACEIT object anew each time, so a change to services or the environment between
  // two syncs takes effect.
  status sync() { return faceitConfig(services).sync(player, folders); }

  const std::string player = "76561198000000001", dataKey = "data-key-0123456789",
                    downloadToken = "download-token-9876543210";
  webfake::authority ca;
  faceitFake fake{ca};
  serviceConfig services;
};

TEST_F(Faceit, ASyncStoresTheMatchWithItsFinishTimeOnce) {
  ASSERT_EQ(what(sync()), "");
  const fs::path stored = demos / "faceit-1-aaaaaaaa.dem";
  EXPECT_EQ(slurp(stored), slurp(sourceDemo));
  EXPECT_EQ(mtime(stored), std::chrono::system_clock::time_point(1700000000s));

  // The order is part of the check: player, history, then each usable match in turn. The first
  // match is fully downloaded before the next one is looked up.
  const std::vector<std::string> expected = {
      "GET /data/v4/players?game=cs2&game_player_id=76561198000000001",
      "GET /data/v4/players/a1b2c3d4-0000-4000-8000-000000000001/history?game=cs2&limit=4",
      "GET /data/v4/matches/1-aaaaaaaa",
      "POST /download/v2/demos/download",
      "GET /signed/1.dem.gz?sig=SECRET",
      "GET /data/v4/matches/1-cccccccc",
  };
  EXPECT_EQ(fake.targets(), expected);
  const auto requests = fake.server.requests();
  // Requests 0, 1, 2 and 5 go to the data API and carry the data key. Request 3 asks for the
  // signed link with the download token, and request 4 fetches that link with neither.
  for (std::size_t i : {0, 1, 2, 5})
    EXPECT_EQ(requests[i].headers.at("authorization"), "Bearer " + dataKey) << i;
  EXPECT_EQ(requests[3].headers.at("authorization"), "Bearer " + downloadToken);
  EXPECT_EQ(requests[3].headers.at("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(requests[3].body),
            nlohmann::json({{"resource_url", "https://demos.faceit.com/cs2/1-aaaaaaaa.dem.gz"}}));
  EXPECT_EQ(requests[4].headers.count("authorization"), 0u);

  // The second sync finds the demo and downloads nothing.
  ASSERT_EQ(what(sync()), "");
  // Starts after the first sync's six requests. API calls are allowed again; a fetch of the signed
  // link is not.
  for (std::size_t i = expected.size(); i < fake.targets().size(); ++i)
    EXPECT_EQ(fake.targets()[i].find("/signed/"), std::string::npos) << fake.targets()[i];
}

TEST_F(Faceit, FailuresHaveFixedTextsAndCarryNoSecret) {
  // Keeps the stall row short, since that download ends only when the time is up.
  services.faceitDownloadTimeout = 1500ms;
  using download = faceitFake::download;
  // The foreign link's host contains "faceit.com" but lies under evilfaceit.com, so it is refused
  // as a link before any download.
  const std::vector<std::pair<download, std::string>> rows = {
      {download::redirect, "Загрузка демки FACEIT: HTTP 302"},
      {download::huge, "Демка FACEIT больше 2 ГиБ"},
      {download::cut, "Не удалось скачать демку FACEIT"},
      {download::stall, "Не удалось скачать демку FACEIT"},
      {download::foreignLink, "Некорректная ссылка на демку FACEIT"},
  };
  for (const auto& [mode, text] : rows) {
    fake.mode = mode;
    const std::string got = what(sync());
    EXPECT_EQ(got, text) << int(mode);
    // The third string is the signature in both links, so an error text that quoted the address
    // would be caught as well.
    for (const std::string& secret : {dataKey, downloadToken, std::string("SECRET")})
      EXPECT_EQ(got.find(secret), std::string::npos);
  }
  // The redirect's target was not requested, so the 302 is reported and not followed.
  for (const auto& t : fake.targets()) EXPECT_EQ(t.find("elsewhere"), std::string::npos);

  // An untrusted certificate is no connection.
  webfake::authority other;
  // This authority did not issue the server's certificate, so the handshake fails before any HTTP
  // request.
  other.write(root / "other.pem");
  services.transport.caFile = (root / "other.pem").string();
  EXPECT_EQ(what(sync()), "Нет подключения к FACEIT");

  // Only the download token: nothing is asked.
  services.transport.caFile = (root / "ca.pem").string();
  setEnv("FACEIT_DATA_KEY", "");
  const std::size_t before = fake.server.requests().size();
  EXPECT_EQ(what(sync()), "Нет доступа к FACEIT API. Добавь скачанную демку через «Импорт»");
  EXPECT_EQ(fake.server.requests().size(), before);
  // The streamed name is evaluated only if the assertion fails, when the list has a first element.
  EXPECT_TRUE(stored().empty()) << stored().front();
}

#endif

TEST(FaceitLinks, OnlyHTTPSBelowTheDomains) {
  const std::vector<std::string> domains = serviceConfig{}.faceitDomains;
  // A domain matches only after a dot: evilfaceit.com ends in the right letters but is refused,
  // and so is bare faceit.com. An explicit port is refused even when it is the default 443, and so
  // is a user part.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"https://demos.faceit.com/a.dem.gz?sig=1", true},
      {"https://bucket.s3.amazonaws.com/a", true},
      {"https://d1.cloudfront.net/a", true},
      {"https://evilfaceit.com/a", false},
      {"https://faceit.com/a", false},
      {"https://demos.faceit.com:443/a", false},
      {"https://user@demos.faceit.com/a", false},
      {"http://demos.faceit.com/a", false},
      {"https://demos.faceit.com.evil.net/a", false},
  };
  for (const auto& [address, ok] : rows) EXPECT_EQ(faceitDemoLink(address, domains), ok) << address;
  EXPECT_TRUE(validFaceitID("1-aaaaaaaa"));
  EXPECT_FALSE(validFaceitID("1-short"));
  // As long as the accepted ID, ten characters, so the slash alone makes the difference.
  EXPECT_FALSE(validFaceitID("1-aaaa/aaa"));
}

}  // namespace
