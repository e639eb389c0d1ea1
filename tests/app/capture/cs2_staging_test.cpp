// Staging a recording run without the game: the space rule, the work
// folder beside the game folder and its lock, the shipped plugin, the
// launch line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/capture/cs2.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

TEST(Staging, FreeSpaceRule) {
  constexpr std::uint64_t gib = std::uint64_t(1) << 30, frame = 8294400;
  struct row {
    std::uint64_t free;
    std::int64_t frames;
    std::string failure;  // empty: enough
  };
  // The need is frames x 8,294,400 bytes plus 1 GiB, and the message rounds it up: 259 frames come
  // to just over 3 GiB and read as 4. INT64_MAX frames would overflow 64 bits, so the need is
  // capped at the top of the range; a wrapped product could pass as small. A negative count asks
  // for no more than the 1 GiB.
  const row rows[] = {
      // 3,600 frames need 3,600 x 8,294,400 bytes and 1 GiB: about 28.8 GiB.
      {3600 * frame + gib, 3600, ""},
      {3600 * frame + gib - 1, 3600, "для записи CS2 нужно около 29 ГиБ свободного места"},
      {gib, 0, ""},
      {gib - 1, 0, "для записи CS2 нужно около 1 ГиБ свободного места"},
      // 259 frames already pass 2^31 bytes.
      {259 * frame, 259, "для записи CS2 нужно около 4 ГиБ свободного места"},
      {UINT64_MAX, INT64_MAX, ""},
      {1000 * gib, INT64_MAX, "для записи CS2 нужно около 17179869183 ГиБ свободного места"},
      {gib, -5, ""},
  };
  for (const row& r : rows) {
    auto f = checkCaptureSpace(r.free, r.frames);
    EXPECT_EQ(f ? f->what() : "", r.failure) << r.free << " " << r.frames;
  }
  // The volume's own free space: a terabyte is more than this machine has.
  const std::string tmp = fs::temp_directory_path().string();
  EXPECT_FALSE(verifyCaptureSpace(tmp, 10));
  // A million frames take about 7,724.8 GiB, and with the 1 GiB on top the message says 7726.
  auto f = verifyCaptureSpace(tmp, 1000000);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "для записи CS2 нужно около 7726 ГиБ свободного места");
  // A folder whose volume can't be asked is a failure, not a volume with enough space.
  EXPECT_TRUE(verifyCaptureSpace((fs::path(tmp) / "no-such-folder").string(), 10));
}

// Builds a library folder with an empty game in it, inside a parent named by the clock. Work
// folders appear in `lib`, beside `game`, and TearDown removes the parent with everything in it.
class WorkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = fs::temp_directory_path() /
          ("orvane-staging-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) /
          "Counter-Strike Global Offensive";
    game = lib / "game";
    // cs2.exe is left out on purpose: tests that need an installed game write it themselves.
    fs::create_directories(game / "bin/win64");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(lib.parent_path(), ec);
  }
  // The names in `lib` that start with ".orvane-". Directory order is unspecified, so the tests
  // compare names only when one is left.
  std::vector<std::string> work() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(lib))
      if (e.path().filename().string().rfind(".orvane-", 0) == 0)
        out.push_back(e.path().filename().string());
    return out;
  }
  fs::path lib, game;
};

TEST_F(WorkFolder, BesideTheGameLockedAndRemoved) {
  auto missing = captureWork(game.string(), 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().what(),
            "CS2 не найдена в " + game.string() + ". Проверь установку через Steam");
  std::ofstream(game / "bin/win64/cs2.exe") << "game";
  // With the game found, the space check comes next. A refusal must leave nothing behind, as the
  // empty list below confirms.
  EXPECT_EQ(captureWork(game.string(), 1000000).error().what(),
            "для записи CS2 нужно около 7726 ГиБ свободного места");
  EXPECT_TRUE(work().empty());

  auto w = captureWork(game.string(), 10);
  ASSERT_TRUE(w.ok()) << w.error().what();
  ASSERT_EQ(work().size(), 1u);
  EXPECT_EQ(fs::path(w->path()).parent_path(), lib);
  // The run's lock is held: another process's clean-up leaves it alone.
  auto other = openLockFile((fs::path(w->path()) / "run.lock").string());
  ASSERT_TRUE(other.ok());
  // True is a failure to lock: the run `w` already holds the lock, even against a second handle on
  // the same file.
  EXPECT_TRUE(lockSession(*other));
  other->close();
  // Making a second work folder also cleans up old ones. Two folders afterwards show that the
  // first, being locked, was spared.
  auto second = captureWork(game.string(), 10);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(work().size(), 2u);
  // A file and nested folders make sure that remove() takes the whole tree, and the check after it
  // that the second run's folder stays.
  std::ofstream(fs::path(w->path()) / "file") << "x";
  fs::create_directories(fs::path(w->path()) / "game/csgo");
  EXPECT_FALSE(w->remove());
  EXPECT_EQ(work(), std::vector<std::string>{fs::path(second->path()).filename().string()});
  EXPECT_FALSE(w->remove());  // once
}

// A folder is abandoned when it has the prefix and a run.lock that nobody holds. Of the three,
// .orvane-1 alone meets both: .orvane-2 has no lock file and .other lacks the prefix.
TEST_F(WorkFolder, AbandonedOnesGo) {
  std::ofstream(game / "bin/win64/cs2.exe") << "game";
  fs::create_directories(lib / ".orvane-1/game");
  std::ofstream(lib / ".orvane-1/run.lock");
  fs::create_directories(lib / ".orvane-2");  // no lock file: perhaps being made
  fs::create_directories(lib / ".other");
  auto w = captureWork(game.string(), 10);
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(fs::exists(lib / ".orvane-1"));
  EXPECT_TRUE(fs::exists(lib / ".orvane-2"));
  EXPECT_TRUE(fs::exists(lib / ".other"));
}

TEST(Staging, LaunchLineAndShippedPlugin) {
  // The vectors are compared in order, so each value must directly follow its option, and the
  // demo's path comes last, after "+playdemo".
  EXPECT_EQ(gameArguments("W/match-1.dem"),
            (std::vector<std::string>{"-insecure", "-novid", "-sw", "-noborder", "-width", "1920",
                                      "-height", "1080", "-condebug", "+demo_ui_mode", "0",
                                      "+playdemo", "W/match-1.dem"}));
  const std::string digest = shippedPluginDigest();
  EXPECT_EQ(digest.size(), 64u);
  // npos means that no character falls outside the set, so the digest is lower-case hex
  // throughout.
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The build puts the plugin beside its programs.
  EXPECT_TRUE(fs::is_regular_file(pluginPath())) << pluginPath();
  EXPECT_EQ(fs::path(pluginPath()).parent_path().filename(), "vexo");
}

}  // namespace
}  // namespace orvane
