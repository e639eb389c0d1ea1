// Files placed without replacing: new files, no-replace renames, folders,
// temporary names, whole-file replacement and reading.

#include "app/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// The random number in the folder name keeps test runs that overlap apart. Starting from an empty
// folder matters to the tests that count or list entries, since they then see nothing but what
// they made themselves.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orvane-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& name) { return (dir / name).string(); }
  static std::string read(const std::string& p) {
    // Binary mode keeps Windows from turning line ends, so the comparison is byte for byte. A file
    // that cannot be opened reads as an empty string, so a check against "" would not prove that
    // the file exists.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
};

}  // namespace

TEST_F(Files, NewFilesAndMovesNeverReplace) {
  // The result is a fault that is empty on success, so ASSERT_FALSE here means the file was
  // written.
  ASSERT_FALSE(orvane::writeNewFile(at("a"), "first"));
  auto again = orvane::writeNewFile(at("a"), "second");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->what(), "open " + at("a") + ": file exists");
  EXPECT_EQ(read(at("a")), "first");
#ifndef _WIN32
  // The mask is set because it takes bits away from the requested mode. 022 clears write for group
  // and others, which 0640 does not have, so 0640 must arrive unchanged. The mask belongs to the
  // whole process and stays set after this test.
  umask(022);
  ASSERT_FALSE(orvane::writeNewFile(at("m"), "", 0640));
  EXPECT_EQ(fs::status(at("m")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

  ASSERT_FALSE(orvane::writeNewFile(at("b"), "other"));
  auto taken = orvane::moveNoReplace(at("a"), at("b"));
  ASSERT_TRUE(taken);
  // rfind with position 0 is a test for a prefix. The operation and both paths are fixed by it,
  // while the reason after the colon is left open.
  EXPECT_EQ(taken->what().rfind("rename " + at("a") + " " + at("b") + ": ", 0), 0u)
      << taken->what();
  EXPECT_EQ(read(at("a")), "first");
  EXPECT_EQ(read(at("b")), "other");

  // The refused move left "a" where it was, so the same file can now go to a free name.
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
  // Under this mask a folder asked for with 0777 ends up as 0755, the bits listed below. The check
  // looks at the parent "p", which was made on the way to "q", so parents must not get narrower or
  // wider rights.
  umask(022);
  ASSERT_FALSE(orvane::makeDirs(at("p/q")));
  EXPECT_EQ(fs::status(at("p")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
#endif
  // A plain file stands in the middle of the path. The message has to name that file, the part
  // that blocks, and not the full path that was asked for.
  ASSERT_FALSE(orvane::writeNewFile(at("file"), "x"));
  auto blocked = orvane::makeDirs(at("file/sub"));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->what(), "mkdir " + at("file") + ": not a directory");
}

TEST_F(Files, TemporaryNamesBesideTheTarget) {
  auto t = orvane::createTemporary(dir.string(), ".part-", ".dem");
  ASSERT_TRUE(t) << t.error().what();
  const std::string name = fs::path(t->path()).filename().string();
  EXPECT_TRUE(name.starts_with(".part-") && name.ends_with(".dem")) << name;
  // The prefix and suffix together are 10 characters, so a longer name proves that something was
  // put between them to make it unique.
  EXPECT_GT(name.size(), std::string(".part-.dem").size());
  ASSERT_FALSE(t->writeAll("abc"));
  ASSERT_FALSE(t->close());
  EXPECT_EQ(read(t->path()), "abc");
#ifndef _WIN32
  // Owner read and write only, that is 0600, whatever the mask set by an earlier test.
  EXPECT_EQ(fs::status(t->path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  // The path is copied out of the block because the folder objects end with it, and the check
  // after the block needs the name.
  std::string kept;
  {
    auto a = orvane::makeWorkFolder(dir.string(), ".work-");
    auto b = orvane::makeWorkFolder(dir.string(), ".work-");
    ASSERT_TRUE(a && b);
    // Same parent and same prefix, so the generated part alone must tell the two folders apart.
    EXPECT_NE(a->path(), b->path());
    ASSERT_FALSE(orvane::writeNewFile(a->file("inside"), "x"));
    kept = a->path();
    EXPECT_TRUE(fs::is_directory(kept));
  }
  EXPECT_FALSE(fs::exists(kept));  // removed with what it held
  auto missing = orvane::makeWorkFolder(at("none"), ".work-");
  ASSERT_FALSE(missing);
  // The generated end of the name cannot be known here, so the comparison stops after the prefix.
  EXPECT_EQ(missing.error().what().rfind("mkdir " + orvane::joinPath(at("none"), ".work-"), 0), 0u);
}

// A scratch file reads back through its path while its object lives, also
// after a move, and is gone with the object.
TEST_F(Files, ScratchFilesGoWithTheirObject) {
  // A directory iterator that equals the end iterator at once has no entries to give.
  auto empty = [&] { return fs::directory_iterator(dir) == fs::directory_iterator{}; };
  {
    // Declared outside the inner block so that the moved-from object is destroyed first. If that
    // destructor still released the file, the reading below would fail.
    orvane::scratchFile kept;
    {
      auto s = orvane::createScratch(dir.string(), "orvane-", ".dem");
      ASSERT_TRUE(s) << s.error().what();
      ASSERT_FALSE(s->file().writeAll("scratch bytes"));
      kept = std::move(*s);
    }
    // A second open through the path starts at the first byte, independent of where the writing
    // object stands.
    auto again = orvane::openForReading(kept.path());
    ASSERT_TRUE(again) << again.error().what();
    orvane::fileStream in(std::move(*again));
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text, "scratch bytes");
    // The iterator stops in the same way at the end of the file and at a failed read, so the error
    // has to be asked for separately.
    EXPECT_FALSE(in.error());
#ifdef __linux__
    EXPECT_TRUE(empty()) << "no name in the folder, even while it lives";
#endif
  }
  EXPECT_TRUE(empty());
  auto missing = orvane::createScratch(at("none"), "orvane-");
  EXPECT_FALSE(missing);
}

TEST_F(Files, ReplacedFilesAreWholeOrUntouched) {
  // The first call has no target to replace and creates it; the second goes over an existing one.
  // Both must succeed.
  ASSERT_FALSE(orvane::replaceFile(at("s.json"), "old\n", ".settings-", 0600));
  ASSERT_FALSE(orvane::replaceFile(at("s.json"), "new\n", ".settings-", 0600));
  EXPECT_EQ(read(at("s.json")), "new\n");
  // Only the target is left; no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

  // A folder in the target's place: the rename fails, the folder and its
  // content stay, the temporary file goes.
  fs::create_directories(dir / "taken" / "inner");
  auto blocked = orvane::replaceFile(at("taken"), "x", ".settings-", 0600);
  ASSERT_TRUE(blocked);
  // The temporary name comes first in the message, which shows that the content was written beside
  // the target before the rename was tried.
  EXPECT_EQ(blocked->what().rfind("rename " + at(".settings-"), 0), 0u) << blocked->what();
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
  // The two entries are s.json from above and the folder "taken".
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);
}

TEST_F(Files, ReadingWholeFilesAndOddOnes) {
  ASSERT_FALSE(orvane::writeNewFile(at("f"), std::string(200000, 'z')));
  auto f = orvane::openForReading(at("f"));
  ASSERT_TRUE(f);
  auto st = f->stat();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->regular);
  EXPECT_EQ(st->size, 200000u);
  auto all = f->readAll();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, std::string(200000, 'z'));

  auto none = orvane::openForReading(at("none"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what(), "open " + at("none") + ": no such file or directory");
#ifndef _WIN32
  // A named pipe opens without waiting for a writer and is no regular file.
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  auto p = orvane::openForReading(at("pipe"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->stat()->regular);
  // A folder opens, and reading it names the folder.
  auto d = orvane::openForReading(dir.string());
  ASSERT_TRUE(d);
  // Opening succeeds on a folder, so the fault shows up at the first read and must still carry the
  // path.
  EXPECT_EQ(d->readAll().error().what(), "read " + dir.string() + ": is a directory");
#endif
}
