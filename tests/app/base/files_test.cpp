// Files placed without replacing: new files, no-replace renames, folders.

#include "app/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orvane-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& name) { return (dir / name).string(); }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
};

}  // namespace

TEST_F(Files, NewFilesAndMovesNeverReplace) {
  ASSERT_FALSE(orvane::writeNewFile(at("a"), "first"));
  auto again = orvane::writeNewFile(at("a"), "second");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->what(), "open " + at("a") + ": file exists");
  EXPECT_EQ(read(at("a")), "first");
#ifndef _WIN32
  umask(022);
  ASSERT_FALSE(orvane::writeNewFile(at("m"), "", 0640));
  EXPECT_EQ(fs::status(at("m")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

  ASSERT_FALSE(orvane::writeNewFile(at("b"), "other"));
  auto taken = orvane::moveNoReplace(at("a"), at("b"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->what().rfind("rename " + at("a") + " " + at("b") + ": ", 0), 0u)
      << taken->what();
  EXPECT_EQ(read(at("a")), "first");
  EXPECT_EQ(read(at("b")), "other");

  ASSERT_FALSE(orvane::moveNoReplace(at("a"), at("c")));
  EXPECT_FALSE(fs::exists(at("a")));
  EXPECT_EQ(read(at("c")), "first");
  EXPECT_TRUE(orvane::moveNoReplace(at("gone"), at("d")));
}

TEST_F(Files, FoldersWithTheirParents) {
  ASSERT_FALSE(orvane::makeDirs(at("x/y/z")));
  EXPECT_TRUE(fs::is_directory(at("x/y/z")));
  EXPECT_FALSE(orvane::makeDirs(at("x/y/z/")));  // existing is fine
#ifndef _WIN32
  umask(022);
  ASSERT_FALSE(orvane::makeDirs(at("p/q")));
  EXPECT_EQ(fs::status(at("p")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
#endif
  ASSERT_FALSE(orvane::writeNewFile(at("file"), "x"));
  auto blocked = orvane::makeDirs(at("file/sub"));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->what(), "mkdir " + at("file") + ": not a directory");
}
