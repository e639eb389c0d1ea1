// The renderings and excerpts of the one-shot command line as a new user
// makes them from the synthetic competitive match: radar and first-person
// videos checked with ffprobe, bad meshes, and demo excerpts read back by
// the program itself and by the npm demo parser.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using e2e::outcome;
using e2e::readAll;

std::string capture(const std::string& cmd) { return testing_shell::commandOutput(cmd); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class Renders : public e2e::ProgramTest {
 protected:
  // The competitive match and the yard mesh, made once for every test.
  static void SetUpTestSuite() {
    shared = fs::temp_directory_path() / ("orvane-e2e-render-" + std::to_string(::getpid()));
    fs::create_directories(shared);
    const std::string scenario =
        std::string(ORVANE_SOURCE_DIR) + "/tools/demowriter/scenarios/competitive.json";
    ASSERT_EQ(std::system((std::string("'") + ORVANE_DEMO_WRITER + "' '" + scenario + "' " +
                           quoted(shared / "match.dem") + " > /dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((std::string("'") + ORVANE_AWMH + "' arena " +
                           quoted(shared / "arena.mesh") + " > /dev/null")
                              .c_str()),
              0);
  }
  static void TearDownTestSuite() { fs::remove_all(shared); }
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* f : {"match.dem", "arena.mesh"}) fs::create_symlink(shared / f, dir / f);
  }

  // highlights.json of an export into `out`, with every file it names there
  // and nothing else.
  json exported(const std::string& out, const std::string& mode) {
    const json h = json::parse(readAll(dir / out / "highlights.json"));
    EXPECT_EQ(h["mode"], mode);
    std::set<std::string> want = {"highlights.json"}, have;
    for (const json& c : h["clips"]) want.insert(c["file"].get<std::string>());
    for (const auto& e : fs::directory_iterator(dir / out)) have.insert(e.path().filename());
    EXPECT_EQ(have, want);
    EXPECT_EQ(leftovers(), 0u);
    return h;
  }

  // Every clip's video: H.264, 1280x720 at 30/1, one frame per 1/30 s of
  // the clip, and no sound.
  void expectVideos(const std::string& out, const json& h) {
    for (const json& c : h["clips"]) {
      const fs::path file = dir / out / c["file"].get<std::string>();
      SCOPED_TRACE(file.string());
      const json probe = json::parse(capture(
          "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,"
          "nb_frames -of json " +
          quoted(file)));
      ASSERT_EQ(probe["streams"].size(), 1u) << probe.dump();
      const json& s = probe["streams"][0];
      EXPECT_EQ(s["codec_type"], "video");
      EXPECT_EQ(s["codec_name"], "h264");
      EXPECT_EQ(s["width"], 1280);
      EXPECT_EQ(s["height"], 720);
      EXPECT_EQ(s["r_frame_rate"], "30/1");
      const double seconds = c["end_seconds"].get<double>() - c["start_seconds"].get<double>();
      EXPECT_EQ(s["nb_frames"], std::to_string(int(std::ceil(seconds * 30))));
    }
  }

  static fs::path shared;
};

fs::path Renders::shared;

// The kills the npm parser reads in a demo, as (tick, victim).
std::set<std::pair<int, std::string>> independentKills(const fs::path& demo) {
  const std::string src = ORVANE_SOURCE_DIR;
  const json j = json::parse(capture("NODE_PATH='" + src + "/node_modules' node '" + src +
                                     "/tests/demcut/dp2_excerpt.js' " + quoted(demo) + " 2>&1"));
  std::set<std::pair<int, std::string>> out;
  for (const json& k : j["kills"])
    out.insert({k["tick"].get<int>(), k["victim"].is_string() ? k["victim"].get<std::string>() : ""});
  return out;
}

uint32_t le32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(d[at + size_t(i)])) << (8 * i);
  return v;
}

}  // namespace

TEST_F(Renders, RadarAndFirstPersonVideos) {
  outcome o = run({"-format", "radar", "-min", "3", "-top", "2", "-out", "R", "match.dem"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "R/highlights.json\n");
  json h = exported("R", "radar");
  ASSERT_EQ(h["clips"].size(), 2u);
  expectVideos("R", h);

  o = run({"-mesh", "arena.mesh", "-min", "3", "-top", "1", "-before", "1", "-after", "1", "-out",
           "P", "match.dem"});
  ASSERT_EQ(o.status, 0) << o.err;
  h = exported("P", "pov");
  ASSERT_EQ(h["clips"].size(), 1u);
  expectVideos("P", h);
}

TEST_F(Renders, BadMeshesLeaveNothing) {
  const std::string whole = readAll(dir / "arena.mesh");
  std::ofstream(dir / "cut.mesh", std::ios::binary) << whole.substr(0, whole.size() - 5);
  ASSERT_EQ(::mkfifo((dir / "fifo.mesh").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.mesh");
  struct meshCase {
    std::string mesh, err;
  };
  const meshCase cases[] = {
      {"cut.mesh", "orvane: карта: неверный размер карты AWMH или превышен лимит 96 МиБ\n"},
      {"fifo.mesh", "orvane: карта: fifo.mesh: не обычный файл\n"},  // never waits for a writer
      {"folder.mesh", "orvane: карта: folder.mesh: не обычный файл\n"},
      {"missing.mesh", "orvane: карта: open missing.mesh: no such file or directory\n"},
  };
  for (const meshCase& c : cases) {
    outcome o = run({"-mesh", c.mesh, "-min", "3", "-out", "P", "match.dem"});
    EXPECT_EQ(o.status, 1) << c.mesh;
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "P")) << c.mesh;
    EXPECT_EQ(leftovers(), 0u);
  }
}

// A clip whose video cannot be made stops the export with its file name;
// the output folder keeps nothing, and neither the work folder nor the
// decompressed demo stays behind.
TEST_F(Renders, AFailedClipNamesItsFile) {
  sh("zstd -q -c < " + quoted(dir / "match.dem") + " > " + quoted(dir / "match.dem.zst"));
  fs::create_directory(dir / "fake");
  std::ofstream(dir / "fake" / "ffmpeg") << "#!/bin/sh\necho 'fake ffmpeg: no encoder' >&2\nexit 1\n";
  fs::permissions(dir / "fake" / "ffmpeg", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir / "fake").string() + ":" + path).c_str(), 1);
  outcome o = run({"-format", "radar", "-min", "3", "-top", "2", "-out", "R", "match.dem.zst"});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("fake ffmpeg: no encoder\norvane: 01_r02_Orvane_5k_3712.mp4: exit status 1\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("[2/2]"), std::string::npos) << "the export stops at the first failure";
  EXPECT_TRUE(fs::is_empty(dir / "R"));
  EXPECT_EQ(leftovers(), 0u);
}

// Excerpts from the plain demo and from its .zst copy are the same bytes;
// each is a demo whose header names its spawn groups and file info, whose
// file info counts its ticks, and in which both readers find exactly the
// source's kills from the snapshot to the clip's end, at tick - snapshot.
TEST_F(Renders, DemoExcerpts) {
  sh("zstd -q -c < " + quoted(dir / "match.dem") + " > " + quoted(dir / "match.dem.zst"));
  outcome o = run({"-format", "dem", "-min", "2", "-out", "D", "match.dem"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = run({"-format", "dem", "-min", "2", "-out", "Z", "match.dem.zst"});
  ASSERT_EQ(o.status, 0) << o.err;
  const json h = exported("D", "dem");
  exported("Z", "dem");
  ASSERT_EQ(h["clips"].size(), 5u);  // the default -top
  const auto source = independentKills(dir / "match.dem");
  for (const json& c : h["clips"]) {
    const std::string name = c["file"].get<std::string>();
    SCOPED_TRACE(name);
    const std::string bytes = readAll(dir / "D" / name);
    EXPECT_EQ(bytes, readAll(dir / "Z" / name));
    const int s = c["snapshot_tick"].get<int>(), end = c["end_tick_exclusive"].get<int>();
    EXPECT_GT(s, 0);
    EXPECT_LE(s, c["start_tick"].get<int>());

    // The tail: stop at t, the spawn groups, the file info with t ticks.
    const uint32_t info = le32(bytes, 8), spawn = le32(bytes, 12);
    ASSERT_LT(spawn, info);
    ASSERT_LT(info, bytes.size());
    EXPECT_EQ(uint8_t(bytes[spawn]), 15);
    EXPECT_EQ(uint8_t(bytes[info]), 2);
    size_t at = info + 1;
    auto varint = [&] {
      uint64_t v = 0;
      for (int sh = 0;; sh += 7) {
        const uint8_t b = uint8_t(bytes.at(at++));
        v |= uint64_t(b & 0x7F) << sh;
        if (!(b & 0x80)) return v;
      }
    };
    const uint64_t t = varint();
    const uint64_t size = varint();
    ASSERT_EQ(at + size, bytes.size());
    uint64_t ticks = 0;
    while (at < bytes.size()) {  // CDemoFileInfo: 1 float, 2 and 3 varints
      const uint64_t key = varint();
      if (key == (1 << 3 | 5))
        at += 4;
      else if (key == (2 << 3))
        ticks = varint();
      else
        varint();
    }
    EXPECT_EQ(ticks, t);
    EXPECT_EQ(int(t) + s, end - 1) << "the last tick of the clip, counted from the snapshot";

    // The kills, by the npm parser (which names no bots) and by the
    // program itself (which lists the kills of its series).
    std::set<std::pair<int, std::string>> want;
    std::set<int> wantTicks;
    for (const auto& [tick, victim] : source)
      if (tick >= s && tick < end) {
        want.insert({tick - s, victim});
        wantTicks.insert(tick - s);
      }
    EXPECT_EQ(independentKills(dir / "D" / name), want);
    for (const json& k : c["kills"]) EXPECT_TRUE(wantTicks.count(k["tick"].get<int>() - s));
    const std::string out = "J-" + name;
    o = run({"-format", "json", "-min", "1", "-top", "0", "-out", out, "D/" + name});
    ASSERT_EQ(o.status, 0) << o.err;
    std::set<int> ours;
    const json listed = json::parse(readAll(dir / out / "highlights.json"));
    for (const json& oc : listed["clips"])
      for (const json& k : oc["kills"]) ours.insert(k["tick"].get<int>());
    for (int k : ours) EXPECT_TRUE(wantTicks.count(k)) << k;
    for (const json& k : c["kills"]) EXPECT_TRUE(ours.count(k["tick"].get<int>() - s));
  }
}
