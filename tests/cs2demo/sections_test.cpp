// Sections read side by side give what one thread gives: every handler call
// in the same order with the same game state, the same counts and the same
// error, on synthetic matches split by many full packets, on damaged copies
// of them, and on the real demos.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cs2demo/demo.h"
#include "demo_files.h"
#include "demowriter/demowriter.h"

namespace fs = std::filesystem;

namespace {

// Everything a pass shows its handlers, one line per call. Frames are kept
// as hashes of their lines (a match has tens of thousands), the rest whole.
struct Log {
  std::vector<std::string> lines;
  std::vector<size_t> frames;  // hash of each frame's state
  cs2demo::PassStats stats;
  std::string error;  // describe() and kind, empty when the pass finished
};

std::string playerLine(const cs2demo::Player& p, cs2demo::FieldId health) {
  std::ostringstream o;
  o << p.slot << ' ' << p.userId << ' ' << p.steamId << ' ' << p.bot << ' ' << p.name << ' ' << p.team
    << ' ' << p.connected << ' ' << p.alive << ' ' << p.health << ' ' << p.position.x << ','
    << p.position.y << ',' << p.position.z << ' ' << p.yaw << ' ' << p.pitch << ' ' << p.eye.z << ' '
    << p.eyeKnown << ' ' << p.ducking << ' ' << p.controller.index() << ' ' << p.pawn.index();
  if (const cs2demo::FieldValue* v = p.pawn.get(health)) o << " declared " << v->integer();
  return o.str();
}

Log read(const fs::path& demo, unsigned threads, bool fromFile) {
  cs2demo::ParserOptions options;
  options.threads = threads;
  const cs2demo::FieldId health = options.field("CCSPlayerPawn", "m_iHealth");
  const cs2demo::FieldId angles = options.field("CCSPlayerPawn", "m_angEyeAngles");
  std::ifstream in(demo, std::ios::binary);
  std::unique_ptr<cs2demo::Parser> owned =
      fromFile ? std::make_unique<cs2demo::Parser>(demo, std::move(options))
               : std::make_unique<cs2demo::Parser>(in, std::move(options));
  cs2demo::Parser& p = *owned;
  Log log;
  auto state = [&] {
    std::string s = std::to_string(p.state().tick().value) + " " +
                    std::to_string(p.state().gameTick().value) + " " +
                    std::to_string(p.state().warmup()) + std::to_string(p.state().freezePeriod()) +
                    std::to_string(p.state().teamPresent(2)) + std::to_string(p.state().teamPresent(3));
    for (const cs2demo::Player* pl : p.state().players()) s += "\n" + playerLine(*pl, health);
    s += " pawns " + std::to_string(p.state().entities(angles).size());
    return s;
  };
  auto name = [](const cs2demo::Player* pl) { return pl ? pl->name : std::string("-"); };
  p.onServerInfo([&](const cs2demo::ServerInfo& i) { log.lines.push_back("server " + i.mapName); });
  p.onRoundStart([&] { log.lines.push_back("round start " + state()); });
  p.onFreezeTimeEnd([&] { log.lines.push_back("freeze end " + state()); });
  p.onRoundEnd([&](const cs2demo::RoundEnd& e) {
    log.lines.push_back("round end " + std::to_string(e.winner) + " " + state());
  });
  p.onKill([&](const cs2demo::Kill& k) {
    log.lines.push_back("kill " + name(k.killer) + " " + name(k.victim) + " " + k.weapon + " " +
                        state());
  });
  p.onGameEvent("player_hurt", [&](const cs2demo::GameEvent& e) {
    log.lines.push_back("hurt " + name(e.player("userid")) + " " + name(e.player("userid_pawn")) +
                        " " + std::to_string(e.integer("dmg_health")));
  });
  p.onGameEvent("bomb_planted", [&](const cs2demo::GameEvent& e) {
    log.lines.push_back("planted " + name(e.player("userid")) + " " + state());
  });
  p.onWarning([&](const std::string& w) { log.lines.push_back("warning " + w); });
  p.onFrameDone([&] { log.frames.push_back(std::hash<std::string>()(state())); });
  if (cs2demo::Status st = p.parseToEnd())
    log.error = st->describe() + " kind " + std::to_string(static_cast<int>(st->kind));
  log.stats = p.stats();
  return log;
}

void expectSame(const Log& one, const Log& side) {
  EXPECT_EQ(side.error, one.error);
  ASSERT_EQ(side.lines.size(), one.lines.size());
  for (size_t i = 0; i < one.lines.size(); ++i) ASSERT_EQ(side.lines[i], one.lines[i]) << "call " << i;
  ASSERT_EQ(side.frames.size(), one.frames.size());
  for (size_t i = 0; i < one.frames.size(); ++i) ASSERT_EQ(side.frames[i], one.frames[i]) << "frame " << i;
  EXPECT_EQ(side.stats.entityUpdates, one.stats.entityUpdates);
  EXPECT_EQ(side.stats.fieldsDecoded, one.stats.fieldsDecoded);
  EXPECT_EQ(side.stats.valuesStored, one.stats.valuesStored);
}

class Sections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("cs2demo-sections-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The first rounds of the competitive match with the traffic of a real
    // one and a full packet every four seconds: some twenty sections.
    auto s = demowriter::loadScenario(fs::path(ORVANE_SOURCE_DIR) /
                                      "tools/demowriter/scenarios/competitive.json");
    s.rounds.resize(3);
    s.endTick = 0;
    s.fullTraffic = true;
    s.fullPacketSeconds = 4;
    demowriter::validate(s);
    demowriter::writeDemo(s, dir_ / "events.dem");
    // Rounds only in the game rules: the round tracker spans sections.
    s.roundEvents = false;
    s.fullTraffic = false;
    demowriter::writeDemo(s, dir_ / "rules.dem");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path Sections::dir_;

TEST_F(Sections, SideBySideGivesWhatOneThreadGives) {
  for (const char* demo : {"events.dem", "rules.dem"}) {
    SCOPED_TRACE(demo);
    const Log one = read(dir_ / demo, 1, false);
    ASSERT_EQ(one.error, "");
    ASSERT_GT(one.frames.size(), 1000u);
    EXPECT_EQ(one.stats.sectionsSideBySide, 0u);
    for (unsigned threads : {2u, 5u}) {
      SCOPED_TRACE(threads);
      const Log side = read(dir_ / demo, threads, true);
      expectSame(one, side);
      EXPECT_GE(side.stats.sectionsSideBySide, 15u);
    }
  }
}

// A damaged byte anywhere gives the same events up to the same error (or
// the same values, where the damage still decodes): the pass reads itself
// what a worker could not.
TEST_F(Sections, DamagedSectionsGiveTheSameEventsAndError) {
  const fs::path good = dir_ / "events.dem";
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (double at : {0.3, 0.55, 0.8}) {
    SCOPED_TRACE(at);
    std::string bad = bytes;
    const auto pos = static_cast<size_t>(static_cast<double>(bad.size()) * at);
    for (size_t i = 0; i < 24; ++i) bad[pos + i] = static_cast<char>(bad[pos + i] ^ 0x5A);
    const fs::path file = dir_ / "damaged.dem";
    std::ofstream(file, std::ios::binary) << bad;
    const Log one = read(file, 1, false);
    expectSame(one, read(file, 4, true));
  }
}

// A file cut short is split up to the cut: the sections before it are
// read side by side, the last one by the pass, which meets the same error.
TEST_F(Sections, ACutShortFileIsSplitUpToTheCut) {
  const fs::path good = dir_ / "events.dem", file = dir_ / "cut.dem";
  fs::copy_file(good, file, fs::copy_options::overwrite_existing);
  fs::resize_file(file, fs::file_size(good) * 6 / 10);
  const Log one = read(file, 1, false);
  ASSERT_NE(one.error, "");
  const Log side = read(file, 4, true);
  expectSame(one, side);
  EXPECT_GE(side.stats.sectionsSideBySide, 5u);
}

// A named pipe is read once, on one thread: workers would read it away.
TEST_F(Sections, APipeIsReadOnOneThread) {
  const fs::path demo = dir_ / "rules.dem", pipe = dir_ / "pipe.dem";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ifstream in(demo, std::ios::binary);
    std::ofstream(pipe, std::ios::binary) << in.rdbuf();
  });
  const Log side = read(pipe, 4, true);
  writer.join();
  expectSame(read(demo, 1, false), side);
}

TEST(SectionsOfRealDemos, TheFileGivesWhatTheStreamGives) {
  for (const char* demo : {"14065.dem", "14090.dem", "14132.dem", "14155.dem", "14160.dem"}) {
    SCOPED_TRACE(demo);
    const fs::path file = cs2demo::testing::demoPath(demo);
    expectSame(read(file, 1, false), read(file, 4, true));
  }
}

TEST(SectionsOfRealDemos, AMissingFileIsAnInputError) {
  cs2demo::Parser p(fs::path("/nonexistent/demo.dem"));
  p.onKill([](const cs2demo::Kill&) {});
  cs2demo::Status st = p.parseToEnd();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, cs2demo::ErrorKind::io);
}

}  // namespace
