// Recent matches: the local scan, the Steam list and its tool, downloads
// from the Valve fake (plain HTTP replay servers, an HTTPS content server).
#include <gtest/gtest.h>
#include <bzlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <re2/re2.h>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/platform/platform.h"
#include "app/reels/matches.h"
#include "gcmessages.pb.h"
#include "tests/app/store/steam_fixture.h"
#include "web.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;
using namespace std::chrono_literals;

namespace {

// Reads in binary so that stored demos compare byte for byte. An absent file gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders first, so a test can name a nested path directly. The stream is a
// temporary and closes at the end of its statement, so the file is complete on return.
void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A demo of `size` bytes whose offset at byte 8 is `offset`.
std::string demoBytes(std::size_t size, std::uint32_t offset) {
  // The explicit length keeps the zero byte, which a plain C string would drop; the offset then
  // starts at byte 8.
  std::string s("PBDEMS2\0", 8);
  // Lowest byte first: 150000 is 0x249F0 and is stored as F0 49 02 00.
  for (int i = 0; i < 4; ++i) s += char(offset >> (8 * i));
  s += std::string(4, '\0');
  while (s.size() < size) s += char('a' + s.size() % 23);
  // Cuts the string back if size is below the 16-byte header; larger sizes are already exact.
  s.resize(size);
  return s;
}
// Half the size always lies inside the file, which is what makes such a demo count as complete.
// Tests that need a broken one call demoBytes with an offset at or past the end.
std::string completeDemo(std::size_t size) { return demoBytes(size, std::uint32_t(size / 2)); }

std::string bzip2(const std::string& in) {
  // bzip2 asks for room for the input plus one percent and 600 bytes in the worst case. The call
  // then replaces n with the real length, and the buffer is cut to it.
  unsigned int n = unsigned(in.size() + in.size() / 100 + 600);
  std::string out(n, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(in.data()), unsigned(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(n);
  return out;
}

// A status is true when it holds an error, so an empty string means success.
std::string what(const status& s) { return s ? s->what() : ""; }

// Digits, an underscore and digits: the form that replayURLPattern captures as a match ID.
const std::string id1 = "3000000000000000001_100";

class Recent : public ::testing::Test {
 protected:
  void SetUp() override {
    root = freshRoot("orvane-matches-");
    fs::create_directories(root / "demos");
    for (const char* host : {"replay1.valve.net", "replay2.valve.net", "replay3.valve.net"})
      services.transport.connectTo.push_back({host, "80", "127.0.0.1", std::to_string(plain.port())});
    // The foreign host leads to the same fake, so a redirect wrongly followed there would get an
    // answer and be recorded.
    services.transport.connectTo.push_back({"evil.example", "80", "127.0.0.1", std::to_string(plain.port())});
#ifdef WEBFAKE_TLS
    ca.write(root / "ca.pem");
    services.transport.caFile = (root / "ca.pem").string();
    services.transport.connectTo.push_back(
        {"cache1.steamcontent.com", "443", "127.0.0.1", std::to_string(secure.port())});
#endif
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A match known only by its address: path stays empty until something downloads it.
  replay remote(const std::string& id, const std::string& url, std::int64_t when = 1700000000) {
    replay r;
    r.id = id;
    r.source = url;
    r.played = std::chrono::system_clock::time_point(std::chrono::seconds(when));
    return r;
  }
  // The target is named after the ID and ends in .dem even for a .bz2 source. The result is true
  // on failure, so a test expects false or an empty text.
  status fetch(const replay& r) { return fetchReplay(r, (root / "demos" / (r.id + ".dem")).string(), services); }
  // Finds the downloads' temporaries by the start of their names: rfind from position 0 matches
  // only a prefix. An empty list shows that failed and finished downloads both cleaned up.
  std::vector<std::string> partials() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root / "demos"))
      if (e.path().filename().string().rfind(".match-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  fs::path root;
  webfake::valve plain;
#ifdef WEBFAKE_TLS
  // Declared before the secure server because its certificate is issued from here.
  webfake::authority ca;
  webfake::valve secure{ca.issue({"cache1.steamcontent.com"})};
#endif
  serviceConfig services;
};

}  // namespace

TEST(ReplayAddresses, PatternAndTrustedHosts) {
  struct row {
    const char* address;
    bool listed;   // replayURLPattern
    bool trusted;  // trustedCDN
  };
  // The pattern is the narrower check: a .gz name, a query, another folder than 730 or a host with
  // two labels before valve.net fails it while the host is still trusted. A port or a user part
  // fails both, and host letters may be capitals for the trust check.
  const row rows[] = {
      {"http://replay183.valve.net/730/1_2.dem.bz2", true, true},
      {"https://cache9-fra1.steamcontent.com/730/1_2.dem", true, true},
      {"http://replay1.valve.net/730/1_2.dem.gz", false, true},
      {"http://replay1.valve.net:80/730/1_2.dem.bz2", false, false},
      {"http://u@replay1.valve.net/730/1_2.dem.bz2", false, false},
      {"http://a.b.valve.net/730/1_2.dem.bz2", false, true},
      {"http://valve.net/730/1_2.dem.bz2", false, false},
      {"http://evilvalve.net/730/1_2.dem.bz2", false, false},
      {"http://replay1.valve.net.evil.example/730/1_2.dem.bz2", false, false},
      {"ftp://replay1.valve.net/730/1_2.dem.bz2", false, false},
      {"http://replay1.valve.net/730/1_2.dem.bz2?x=1", false, true},
      {"http://replay1.valve.net/570/1_2.dem.bz2", false, true},
      {"http://REPLAY1.VALVE.NET/x", false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.address);
    EXPECT_EQ(re2::RE2::FullMatch(r.address, replayURLPattern()), r.listed);
    EXPECT_EQ(trustedCDN(r.address), r.trusted);
  }
  std::string id;
  // The captured group is the bare ID, without folder or extensions; the scan and the Steam list
  // use IDs of this form as keys.
  ASSERT_TRUE(re2::RE2::FullMatch("http://replay1.valve.net/730/12_34.dem", replayURLPattern(), &id));
  EXPECT_EQ(id, "12_34");
}

TEST_F(Recent, ScanFindsCompleteDemosAndMatchInfo) {
  const fs::path cache = root / "demos", replays = root / "game/csgo/replays";
  spit(cache / "123_456.dem", completeDemo(64));
  // The same match as in the cache, under the game's own naming. Both files must end up as one
  // entry with the ID 123_456.
  spit(replays / "match730_123_456_1.dem", completeDemo(64));
  cs2proto::CDataGCCStrike15_v2_MatchInfo info;
  info.set_matchtime(1700000123);
  // The message holds only a time, so the address expected below is not read from it.
  spit(replays / "match730_123_456_1.dem.info", info.SerializeAsString());
  spit(cache / "7_8.dem.info", info.SerializeAsString());  // not in a replays folder
  spit(cache / "1_1.dem", demoBytes(100, 100));            // offset outside the file
  // Byte 99 is the last one of a 100-byte file, so this offset is just inside and 100, in the file
  // before, is just outside.
  spit(cache / "1_2.dem", demoBytes(100, 99));
  // Sixteen bytes is enough for a compressed file to be listed, even though these are not bzip2
  // data. The next file, one byte shorter, is left out.
  spit(cache / "1_3.dem.bz2", std::string(16, 'z'));  // taken without opening
  spit(cache / "1_4.dem.gz", std::string(15, 'z'));   // too small
  spit(cache / ".hidden.dem", completeDemo(64));
  spit(cache / "FACEIT-X.dem", completeDemo(64));
  spit(cache / "notes.txt", "x");
#ifndef _WIN32
  fs::create_symlink(cache / "1_2.dem", cache / "9_9.dem");
#endif
  // Both scans fill one map, and the order counts: the cache comes first, so its path stays, and
  // the replays folder adds the time to that entry.
  replayMap known;
  scanReplays(cache.string(), known, services);
  scanReplays(replays.string(), known, services);
  // The four are 123_456, 1_2, 1_3 and faceit-x.dem. The broken, short, hidden, linked and foreign
  // files add nothing.
  EXPECT_EQ(known.size(), 4u);
  const replay& r = known.at("123_456");
  EXPECT_EQ(r.path, (cache / "123_456.dem").string());
  EXPECT_EQ(r.source, "http://replay1.valve.net/730/123_456.dem.bz2");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(r.played), 1700000123);
  EXPECT_EQ(known.count("1_1"), 0u);
  EXPECT_EQ(known.at("1_2").path, (cache / "1_2.dem").string());
  EXPECT_EQ(known.at("1_3").path, (cache / "1_3.dem.bz2").string());
  EXPECT_EQ(known.count("7_8"), 0u);
  // A demo without a match ID is keyed by its file name in lower case, while the path keeps the
  // real spelling.
  EXPECT_EQ(known.at("faceit-x.dem").path, (cache / "FACEIT-X.dem").string());
  EXPECT_EQ(known.count("9_9"), 0u);
  EXPECT_TRUE(completeReplay((cache / "1_2.dem").string(), 100));
  EXPECT_FALSE(completeReplay((cache / "1_1.dem").string(), 100));
}

TEST(SteamList, ParsedForThePlayersAccountOnly) {
  cs2proto::CMsgGCCStrike15_v2_MatchList list;
  list.set_accountid(1234);
  auto* a = list.add_matches();
  a->set_matchtime(1700000000);
  // The older field has an address too, but the entries of the newer one win. Its last entry is
  // empty, so the search settles on the one before it, 1_2.
  a->mutable_roundstats_legacy()->set_map("http://replay1.valve.net/730/1_1.dem.bz2");
  a->add_roundstatsall()->set_map("http://replay2.valve.net/730/1_2.dem.bz2");
  a->add_roundstatsall()->set_map("");  // the last one without an address
  // This match has only an address outside the Valve hosts, so it is dropped without failing the
  // list. That is why one match remains.
  list.add_matches()->add_roundstatsall()->set_map("http://evil.example/730/2_2.dem.bz2");
  const std::string bytes = list.SerializeAsString();

  // A 64-bit Steam ID of a person is 76561197960265728 plus the account number: adding 1234 gives
  // the ID ending in 266962. The next ID is account 1235, which does not match the list.
  auto mine = parseSteamReplays(bytes, 76561197960266962ull);  // account 1234
  ASSERT_TRUE(mine) << mine.error().what();
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].id, "1_2");
  EXPECT_EQ((*mine)[0].source, "http://replay2.valve.net/730/1_2.dem.bz2");
  EXPECT_EQ(std::chrono::system_clock::to_time_t((*mine)[0].played), 1700000000);
  auto other = parseSteamReplays(bytes, 76561197960266963ull);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().what(), "В Steam выбран другой профиль");
  // Empty input is valid protobuf with no fields set, yet it has to be refused as unreadable, not
  // reported as another profile. The second input is a varint that never ends.
  for (const std::string& bad : {std::string(), std::string("\xff\xff\xff", 3)}) {
    auto r = parseSteamReplays(bad, 76561197960266962ull);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "Не удалось прочитать список матчей Steam");
  }
}

TEST_F(Recent, DownloadPlacesACompleteDemoWithItsTime) {
  // The offset is 150000, but the first compressed stream unpacks to only 100000 bytes. A reader
  // that stopped there would be left with a demo whose offset lies outside it.
  const std::string demo = completeDemo(300000);
  // Two streams, as a parallel compressor writes them.
  plain.set("/730/" + id1 + ".dem.bz2", {200, "OK", bzip2(demo.substr(0, 100000)) + bzip2(demo.substr(100000)), {}, ""});
  ASSERT_FALSE(fetch(remote(id1, "http://replay1.valve.net/730/" + id1 + ".dem.bz2")));
  const fs::path placed = root / "demos" / (id1 + ".dem");
  EXPECT_EQ(slurp(placed), demo);
  // Compared in whole seconds, because the file clock's tick differs between platforms.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                fs::file_time_type::clock::to_sys(fs::last_write_time(placed)).time_since_epoch())
                .count(),
            1700000000);
  EXPECT_TRUE(partials().empty());
}

TEST_F(Recent, DownloadFailuresAndRedirects) {
  // The successful rows all serve this one body, so a single comparison with demo works for each
  // of them.
  const std::string demo = completeDemo(5000), packed = bzip2(demo);
  auto at = [](const std::string& host, const std::string& path) { return "http://" + host + path; };
  plain.set("/730/1_1.dem.bz2", {404, "Not Found", "", {}, ""});
  plain.set("/730/1_2.dem.bz2", {302, "Found", "", {}, "http://evil.example/730/1_2.dem.bz2"});
  plain.set("/730/1_3.dem.bz2", {200, "OK", "garbage, not bzip2", {}, ""});
  // The offset 6000 lies past the 5000 bytes sent, so the transfer succeeds and the check of the
  // demo refuses it.
  plain.set("/730/1_4.dem", {200, "OK", demoBytes(5000, 6000), {}, ""});
  plain.set("/730/1_5.dem.bz2", {302, "Found", "", {}, "https://cache1.steamcontent.com/730/1_5.dem.bz2"});
  // A chain of redirects on the replay servers: r1 -> r2 -> ... -> the file.
  for (int i = 1; i < 5; ++i)
    plain.set("/r" + std::to_string(i), {302, "Found", "", {}, "/r" + std::to_string(i + 1)});
  plain.set("/r5", {200, "OK", packed, {}, ""});
  plain.set("/elsewhere", {200, "OK", packed, {}, ""});
  // Asked for as .dem but redirected to a .bz2 file. The packed bytes are taken as they come and
  // fail as a demo.
  plain.set("/730/1_6.dem", {302, "Found", "", {}, "https://cache1.steamcontent.com/730/1_6.dem.bz2"});
#ifdef WEBFAKE_TLS
  secure.set("/730/1_5.dem.bz2", {200, "OK", packed, {}, ""});
  secure.set("/730/1_6.dem.bz2", {200, "OK", packed, {}, ""});
#endif

  struct row {
    std::string id, source, failure;
  };
  // An empty failure text stands for success. The loop below uses it twice, for the message and
  // for whether the file may exist.
  std::vector<row> rows = {
      {"1_1", at("replay1.valve.net", "/730/1_1.dem.bz2"), "404 Not Found"},
      {"1_2", at("replay1.valve.net", "/730/1_2.dem.bz2"), "302 Found"},
      {"1_3", at("replay1.valve.net", "/730/1_3.dem.bz2"), "повреждённая демка"},
      {"1_4", at("replay1.valve.net", "/730/1_4.dem"), "повреждённая демка"},

      {"1_7", at("replay1.valve.net", "/r1.bz2"), ""},
      {"1_8", at("replay1.valve.net", "/r0.bz2"), "302 Found"},
      {"1_9", at("replay2.valve.net", "/r6.bz2"), ""},
      {"2_1", "http://127.0.0.1:9/730/2_1.dem.bz2", "нет соединения с Valve"},
  };
#ifdef WEBFAKE_TLS
  // An HTTPS redirect to the content servers is followed; ".bz2" is judged
  // on the address asked for, not on where it led.
  rows.push_back({"1_5", at("replay1.valve.net", "/730/1_5.dem.bz2"), ""});
  rows.push_back({"1_6", at("replay1.valve.net", "/730/1_6.dem"), "повреждённая демка"});
#endif
  // /r1 ... /r5 are four redirects and the file; /r0 is one more.
  plain.set("/r1.bz2", {302, "Found", "", {}, "/r2"});
  plain.set("/r0.bz2", {302, "Found", "", {}, "/r1.bz2"});
  // The target has no leading slash, so it must be resolved against the address that sent it:
  // /r6.bz2 and "r5" give /r5. This row also covers status 301.
  plain.set("/r6.bz2", {301, "Moved Permanently", "", {}, "r5"});
  for (const row& r : rows) {
    SCOPED_TRACE(r.id + " " + r.source);
    EXPECT_EQ(what(fetch(remote(r.id, r.source))), r.failure);
    // The file is there exactly when the row expects success, so a failed download leaves nothing
    // under the final name.
    EXPECT_EQ(fs::exists(root / "demos" / (r.id + ".dem")), r.failure.empty());
    if (r.failure.empty()) {
      EXPECT_EQ(slurp(root / "demos" / (r.id + ".dem")), demo);
    }
  }
  EXPECT_TRUE(partials().empty());
  bool abroad = false;
  for (const auto& req : plain.requests()) abroad = abroad || req.target == "/elsewhere";
  EXPECT_FALSE(abroad);
}

TEST_F(Recent, TheLimitIsExactAndADemoPlacedMeanwhileIsKept) {
  // A small limit makes the exact boundary cheap to test; the disabled test below repeats it at
  // full size.
  services.demoLimit = 4096;
  plain.set("/730/1_1.dem", {200, "OK", completeDemo(4096), {}, ""});
  plain.set("/730/1_2.dem", {200, "OK", completeDemo(4097), {}, ""});
  // For packed demos the limit applies to the unpacked bytes: both bodies are far smaller than
  // 4096 when compressed, yet the one that unpacks to 4097 is refused.
  plain.set("/730/1_3.dem.bz2", {200, "OK", bzip2(completeDemo(4096)), {}, ""});
  plain.set("/730/1_4.dem.bz2", {200, "OK", bzip2(completeDemo(4097)), {}, ""});
  EXPECT_EQ(what(fetch(remote("1_1", "http://replay1.valve.net/730/1_1.dem"))), "");
  EXPECT_EQ(what(fetch(remote("1_2", "http://replay1.valve.net/730/1_2.dem"))), "повреждённая демка");
  EXPECT_EQ(what(fetch(remote("1_3", "http://replay1.valve.net/730/1_3.dem.bz2"))), "");
  EXPECT_EQ(what(fetch(remote("1_4", "http://replay1.valve.net/730/1_4.dem.bz2"))), "повреждённая демка");

  // An import that came meanwhile: a complete one stays, a broken one goes.
  services.demoLimit = 1 << 20;
  plain.set("/730/2_1.dem", {200, "OK", completeDemo(5000), {}, ""});
  // Its size differs from the 5000 bytes on the server, so the content afterwards tells which demo
  // was kept.
  spit(root / "demos/2_1.dem", completeDemo(777));
  EXPECT_EQ(what(fetch(remote("2_1", "http://replay1.valve.net/730/2_1.dem"))), "");
  EXPECT_EQ(slurp(root / "demos/2_1.dem"), completeDemo(777));
  plain.set("/730/2_2.dem", {200, "OK", completeDemo(5000), {}, ""});
  // Too short to be a demo, so here the download replaces the file already in place.
  spit(root / "demos/2_2.dem", "broken");
  EXPECT_EQ(what(fetch(remote("2_2", "http://replay1.valve.net/730/2_2.dem"))), "");
  EXPECT_EQ(slurp(root / "demos/2_2.dem"), completeDemo(5000));
  EXPECT_TRUE(partials().empty());
}

// The full-size boundary: a complete demo of exactly 2 GiB is taken, one
// byte more is not. Minutes of disk and network work; run by hand with
// --gtest_also_run_disabled_tests.
TEST_F(Recent, DISABLED_TheFullSizeLimit) {
  const std::uint64_t limit = std::uint64_t(2) << 30;
  for (std::uint64_t size : {limit, limit + 1}) {
    const fs::path big = root / ("big-" + std::to_string(size));
    // Only the 16-byte header is written. Its offset 1000 lies outside at first and comes inside
    // once the file is grown, and growing fills the rest with zeros without building 2 GiB in
    // memory.
    spit(big, demoBytes(16, 1000));
    fs::resize_file(big, size);
    plain.set("/730/3_" + std::to_string(size) + ".dem", {200, "OK", "", big, ""});
    EXPECT_EQ(what(fetch(remote("3_" + std::to_string(size), "http://replay1.valve.net/730/3_" +
                                                                  std::to_string(size) + ".dem"))),
              size == limit ? "" : "повреждённая демка");
    // Removed before the next round, so the two big sources are not on disk together.
    fs::remove(big);
  }
}

TEST_F(Recent, CollectTriesTheEightNewestAndKeepsFour) {
  // Nine matches known only by their addresses, newest first 5_9, 5_8, ...
  auto nine = [&] {
    replayMap known;
    for (int i = 1; i <= 9; ++i) {
      // The times rise with the number, so 5_9 is the newest and the walk goes downwards from it.
      const std::string id = "5_" + std::to_string(i);
      known[id] = remote(id, "http://replay3.valve.net/730/" + id + ".dem", 1700000000 + i);
    }
    return known;
  };
  auto serve = [&](std::vector<int> ids) {
    // All nine are set to 404 first, so addresses served by an earlier call do not stay available.
    for (int i = 1; i <= 9; ++i) plain.set("/730/5_" + std::to_string(i) + ".dem", {404, "Not Found", "", {}, ""});
    for (int i : ids) plain.set("/730/5_" + std::to_string(i) + ".dem", {200, "OK", completeDemo(256), {}, ""});
  };

  // The three newest are gone: the walk stops at the fourth demo it has.
  serve({3, 4, 5, 6});
  replayMap known = nine();
  std::vector<std::string> steps;
  collected got = collectReplays((root / "demos").string(), known,
                                 [&](const std::string& s) { steps.push_back(s); }, services);
  ASSERT_FALSE(got.err);
  // 5_9, 5_8 and 5_7 fail, then 5_6 to 5_3 succeed. That makes seven requests, and 5_2 and 5_1 are
  // not asked for.
  EXPECT_EQ(got.failed, 3);
  ASSERT_EQ(got.paths.size(), 4u);
  EXPECT_EQ(got.paths[0], (root / "demos" / "5_6.dem").string());
  EXPECT_EQ(got.paths[3], (root / "demos" / "5_3.dem").string());
  // The walk writes the new path into the caller's map as well as into its result.
  EXPECT_EQ(known.at("5_6").path, got.paths[0]);
  EXPECT_EQ(steps.front(), "Загружаю запись матча 1 из 4");
  EXPECT_EQ(steps[1], "Запись матча 1 недоступна · 404 Not Found");
  // The number in a step counts demos obtained, not attempts: the seventh attempt is still
  // announced as the fourth of four, and the failures before the first success were all number 1.
  EXPECT_EQ(steps.back(), "Загружаю запись матча 4 из 4");
  EXPECT_EQ(plain.requests().size(), 7u);

  // Only the eight newest are tried: the ninth is never asked for.
  fs::remove_all(root / "demos");
  // The folder starts empty again and the map is built anew, because the first walk left four
  // demos on disk and their paths in the map.
  fs::create_directories(root / "demos");
  serve({1, 4, 5, 6});
  known = nine();
  const std::size_t before = plain.requests().size();
  got = collectReplays((root / "demos").string(), known, {}, services);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.paths.size(), 3u);
  // The failures are 5_9, 5_8, 5_7, 5_3 and 5_2; with 5_6, 5_5 and 5_4 they make the eight
  // attempts. 5_1 is served and would have been the fourth demo, so its absence shows the bound.
  EXPECT_EQ(got.failed, 5);
  EXPECT_EQ(plain.requests().size() - before, 8u);
  EXPECT_FALSE(fs::exists(root / "demos/5_1.dem"));

  // Nothing at all.
  replayMap none;
  // Three demos still lie in the folder, but the map is empty. The error shows that collecting
  // works from the map alone and does not scan the folder.
  collected empty = collectReplays((root / "demos").string(), none, {}, services);
  ASSERT_TRUE(empty.err);
  EXPECT_EQ(empty.err->what(), "Нет доступных демок. Проверь вход в Steam");
}

namespace {

// The match-list tool of this build (tests/fakes/zembrak), copied so that a
// test may change it.
class SteamTool : public Recent {
 protected:
  // The digests are taken from the untouched copy, so a change that a test makes afterwards no
  // longer matches them. The list belongs to account 1234, the same account that list() asks for.
  void SetUp() override {
    Recent::SetUp();
    tool.folder = (root / "zembrak").string();
    fs::copy(fs::path(programPath()).parent_path() / "zembrak", root / "zembrak");
    // A file that cannot be read gives an empty digest.
    auto digest = [&](const char* f) {
      auto d = sha256File((root / "zembrak" / f).string());
      return d ? hexDigits(*d) : "";
    };
    tool.runnerDigest = digest("zembrak-runner.exe");
    tool.apiDigest = digest("steam_api64.dll");
    tool.appidDigest = digest("steam_appid.txt");
    cs2proto::CMsgGCCStrike15_v2_MatchList list;
    list.set_accountid(1234);
    auto* m = list.add_matches();
    m->set_matchtime(1700000500);
    m->add_roundstatsall()->set_map("http://replay1.valve.net/730/" + id1 + ".dem.bz2");
    spit(root / "matches.bin", list.SerializeAsString());
    setEnv("FAKE_ZEMBRAK_LIST", (root / "matches.bin").string());
    setEnv("FAKE_ZEMBRAK_REPORT", (root / "tool.txt").string());
    setEnv("FAKE_ZEMBRAK_MODE", "list");
    // Put into this process so that a test can see whether the tool inherits it.
    setEnv("ORVANE_BOT_TOKEN", "1:secret");
  }
  void TearDown() override {
    for (const char* v : {"FAKE_ZEMBRAK_LIST", "FAKE_ZEMBRAK_REPORT", "FAKE_ZEMBRAK_MODE", "ORVANE_BOT_TOKEN"})
      setEnv(v, "");
    Recent::TearDown();
  }
  result<std::vector<replay>> list() {
    return steamReplays(root.string(), (root / "cache").string(), 76561197960266962ull, tool, services);
  }
  // What is left in the tool's folder, one file a line.
  std::string sessionsLeft() const {
    // A folder that does not exist gives an empty string, the same as one with nothing left in it.
    // The error-code forms keep a failed walk from throwing.
    std::string left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / "cache" / "zembrak", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      left += it->path().lexically_relative(root).generic_string() + "\n";
    return left;
  }
  steamTool tool;
};

}  // namespace

TEST_F(SteamTool, TheCheckedCopyRunsAndItsFolderGoes) {
  auto got = list();
  ASSERT_TRUE(got) << got.error().what();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].id, id1);
  EXPECT_EQ(sessionsLeft(), "");
  // One argument, the session folder as working folder, no credentials.
  const std::string seen = slurp(root / "tool.txt");
  // Only the start of the session folder's name is fixed, so the checks look for this prefix.
  // joinPath supplies the platform's separator.
  const std::string session = joinPath((root / "cache").string(), "zembrak/session-");
  EXPECT_NE(seen.find("arg " + session), std::string::npos) << seen;
  EXPECT_NE(seen.find(joinPath("", "/matches.bin")), std::string::npos) << seen;
  EXPECT_NE(seen.find("cwd " + session), std::string::npos) << seen;
  EXPECT_EQ(seen.find("secret"), std::string::npos);
}

TEST_F(SteamTool, FailuresOfTheTool) {
  struct row {
    const char* mode;
    std::function<void()> change;
    const char* failure;
  };
  // The first three rows fail the check of the tool's files: one appended space, an empty expected
  // digest, a missing library. The other three pass it and fail later, in the running tool or in
  // what it returns.
  const row rows[] = {
      {"list", [&] { std::ofstream(root / "zembrak/steam_appid.txt", std::ios::app) << " "; },
       "Не удалось проверить загрузчик Steam"},
      {"list", [&] { tool.apiDigest.clear(); }, "Не удалось проверить загрузчик Steam"},
      {"list", [&] { fs::remove(root / "zembrak/steam_api64.dll"); }, "Не удалось проверить загрузчик Steam"},
      {"hang", [&] { tool.timeout = 600ms; }, "Steam не ответил"},
      {"nofile", [] {}, "Steam не вернул матчи"},
      {"garbage", [] {}, "Не удалось прочитать список матчей Steam"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.mode) + " " + r.failure);
    // A row may alter the settings as well as the files, so the settings are saved here and put
    // back at the end, and the folder is copied afresh. The change must come after the copy, which
    // would otherwise undo it.
    const steamTool saved = tool;
    if (fs::exists(root / "zembrak")) fs::remove_all(root / "zembrak");
    fs::copy(fs::path(programPath()).parent_path() / "zembrak", root / "zembrak");
    setEnv("FAKE_ZEMBRAK_MODE", r.mode);
    r.change();
    const auto t0 = std::chrono::steady_clock::now();
    auto got = list();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().what(), r.failure);
    // Well above the 600 ms that the hanging row allows, so a slow machine passes but a tool that
    // is waited for without a limit does not.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(sessionsLeft(), "");
    tool = saved;
  }
}

TEST_F(SteamTool, RecentDemosGoOnWithSavedDemosWhenTheToolFails) {
  // One extra byte changes the runner's digest, so the tool is refused and the list has to come
  // from saved demos.
  std::ofstream(root / "zembrak/zembrak-runner.exe", std::ios::binary | std::ios::app) << "x";
  // Points the scan of the game's replays into the test's root, so demos of a game installed on
  // this machine cannot enter the result.
  setEnv("ORVANE_GAME_DIR", (root / "game").string());
  spit(root / "cache/demos/7_7.dem", completeDemo(64));
  std::vector<std::string> steps;
  auto got = recentDemos(root.string(), (root / "cache").string(), 76561197960266962ull,
                         [&](const std::string& s) { steps.push_back(s); }, tool, services);
  // Emptied before the assertions, because a failed ASSERT leaves the test at once and the value
  // would reach later tests.
  setEnv("ORVANE_GAME_DIR", "");
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->note, "только сохранённые матчи");
  EXPECT_EQ(got->paths, std::vector<std::string>{(root / "cache" / "demos" / "7_7.dem").string()});
  EXPECT_EQ(steps, (std::vector<std::string>{"Запрашиваю последние матчи в Steam",
                                             "Steam не вернул свежие матчи · проверяю сохранённые"}));
}

TEST_F(SteamTool, RecentDemosDownloadTheListedMatch) {
  setEnv("ORVANE_GAME_DIR", (root / "game").string());
  // The address is the one in the tool's list, so this test runs the whole path: the list, the
  // download, unpacking and the cache.
  plain.set("/730/" + id1 + ".dem.bz2", {200, "OK", bzip2(completeDemo(2048)), {}, ""});
  std::vector<std::string> steps;
  auto got = recentDemos(root.string(), (root / "cache").string(), 76561197960266962ull,
                         [&](const std::string& s) { steps.push_back(s); }, tool, services);
  setEnv("ORVANE_GAME_DIR", "");
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->note, "");
  EXPECT_EQ(got->paths, std::vector<std::string>{(root / "cache" / "demos" / (id1 + ".dem")).string()});
  // The total is the number of matches there are when that is below four, so a single listed match
  // reads "1 из 1".
  EXPECT_EQ(steps, (std::vector<std::string>{"Запрашиваю последние матчи в Steam",
                                             "Загружаю запись матча 1 из 1"}));
}
