/*
 * Writes and reads small JSON settings files through writeLocal and readLocal and compares exact
 * bytes, values and failure messages. Both calls return an optional that is empty on success and
 * otherwise holds a failure whose what() gives the text. Each file test gets its own temporary
 * folder, where put plants input, contents reads output back and names shows what is left there. A
 * record made by bind ties JSON keys to a local settings object, so reading changes that object
 * directly. The last test needs no folder and checks the bounds of validSteam.
 */
#include "app/store/profile.h"
#include "app/base/files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cmath>
#include <fstream>
#include <sstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A settings record like the montage settings and the profile.
struct settings {
  std::string style = "auto", track = "auto";
  double volume = 0.64;
  std::vector<std::string> friends;
  std::int64_t limit = 0;
  bool weekly = false;
};

// The record refers to the members of s, so s must outlive it. Field order is the order of keys in
// the written file, and the name "settings" appears in read errors such as "settings.limit".
jsonRecord bind(settings& s) {
  return jsonRecord("settings")
      .field("style", s.style)
      .field("track", s.track)
      .field("volume", s.volume)
      .field("friends", s.friends)
      .field("limit", s.limit)
      .field("weekly", s.weekly);
}

class Profile : public testing::Test {
 protected:
  void SetUp() override {
    // The test's own name is part of the path, so different tests of this fixture do not share a
    // folder.
    dir = fs::path(testing::TempDir()) /
          ("orvane-profile-" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers of an interrupted run go first, since several tests compare the full folder
    // listing.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string contents(const std::string& name) {
    // Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an
    // empty string, not a failure.
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void put(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // test reads it. The parent folder must already exist.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no set order, so sorting makes the list comparable. Entries inside
    // subfolders are not listed.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir;
};

TEST_F(Profile, WritesCompactJsonAndANewline) {
  settings s;
  // The record name "editing" does not appear in the output; only the three fields do.
  ASSERT_FALSE(writeLocal(pathToUTF8(dir), "montage.json",
                          jsonRecord("editing")
                              .field("style", s.style)
                              .field("track", s.track)
                              .field("volume", s.volume))
                   .has_value());
  EXPECT_EQ(contents("montage.json"), "{\"style\":\"auto\",\"track\":\"auto\",\"volume\":0.64}\n");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat((dir / "montage.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  s.style = "<noir>";
  s.friends = {"76561197960265729"};
  ASSERT_FALSE(writeLocal(pathToUTF8(dir), "montage.json", bind(s)).has_value());
  EXPECT_EQ(contents("montage.json"),
            "{\"style\":\"\\u003cnoir\\u003e\",\"track\":\"auto\",\"volume\":0.64,"
            "\"friends\":[\"76561197960265729\"],\"limit\":0,\"weekly\":false}\n");
  // The second write replaced the first and left no working file beside it.
  EXPECT_EQ(names(), std::vector<std::string>{"montage.json"});
}

TEST_F(Profile, FolderWithARussianName) {
  const std::string folder = pathToUTF8(dir) + "/Профиль ★";
  fs::create_directories(pathFromUTF8(folder));
  settings s;
  s.style = "Жёлтый";
  ASSERT_FALSE(writeLocal(folder, "профиль.json", bind(s)).has_value());
  settings back;
  ASSERT_FALSE(readLocal(folder, "профиль.json", bind(back)).has_value());
  EXPECT_EQ(back.style, "Жёлтый");
  EXPECT_TRUE(fs::exists(pathFromUTF8(folder + "/профиль.json")));
}

TEST_F(Profile, FailedWriteKeepsTheOldFile) {
  put("state.json", "{\"old\":1}\n");
  // Encoding fails: nothing is written.
  auto f = writeLocal(pathToUTF8(dir), "state.json", [](jsonWriter& w) {
    // JSON has no form for NaN, so the writer fails and writeLocal hands that failure back.
    w.beginObject().key("progress").value(std::nan("")).endObject();
  });
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->what(), "json: unsupported value: NaN");
  // The rename fails (the target is a folder holding a file).
  fs::create_directories(dir / "taken");
  put("taken/x", "");
  EXPECT_TRUE(writeLocal(pathToUTF8(dir), "taken", [](jsonWriter& w) { w.value(1); }).has_value());
  EXPECT_EQ(contents("state.json"), "{\"old\":1}\n");
  // A leftover from either failed write would show up here as a further name.
  EXPECT_EQ(names(), (std::vector<std::string>{"state.json", "taken"}));
  // A folder that does not exist.
  auto g = writeLocal(pathToUTF8(dir / "missing"), "a.json", [](jsonWriter& w) { w.value(1); });
  ASSERT_TRUE(g.has_value());
  EXPECT_NE(g->what().find("no such file or directory"), std::string::npos) << g->what();
}

TEST_F(Profile, ReadLaysTheFileOverTheRecord) {
  settings s;
  // A list that is not empty beforehand makes the effect of the null below visible.
  s.friends = {"x"};
  // A missing file is no failure and changes nothing.
  ASSERT_FALSE(readLocal(pathToUTF8(dir), "none.json", bind(s)).has_value());
  EXPECT_EQ(s.style, "auto");

  // Keys match whatever their case: "STYLE" sets style to "noir", then "style" makes it "rush".
  // The unknown key is skipped, array and all.
  put("a.json",
      R"({"STYLE":"noir","Volume":1,"unknown":[1,2],"friends":null,"limit":7,"track":null,)"
      R"("style":"rush"})");
  ASSERT_FALSE(readLocal(pathToUTF8(dir), "a.json", bind(s)).has_value());
  EXPECT_EQ(s.style, "rush");  // a later duplicate wins
  EXPECT_EQ(s.track, "auto");  // null keeps the value
  EXPECT_EQ(s.volume, 1.0);
  EXPECT_TRUE(s.friends.empty());  // a null list is empty
  EXPECT_EQ(s.limit, 7);
}

TEST_F(Profile, ReadFailures) {
  // 9223372036854775808 is one more than a signed 64-bit integer can hold. A wrong top-level value
  // is reported without a field name.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"limit":"3","style":"noir"})",
       "json: cannot unmarshal string into settings.limit of type int"},
      {R"({"limit":1.5})", "json: cannot unmarshal number 1.5 into settings.limit of type int"},
      {R"({"limit":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into settings.limit of type int"},
      {R"({"weekly":1})", "json: cannot unmarshal number into settings.weekly of type bool"},
      {R"({"friends":"a"})",
       "json: cannot unmarshal string into settings.friends of type []string"},
      {R"([1])", "json: cannot unmarshal array into settings"},
  };
  for (const auto& c : cases) {
    // A new object for each case keeps values read in one from reaching the next.
    settings s;
    put("bad.json", c.text);
    auto f = readLocal(pathToUTF8(dir), "bad.json", bind(s));
    ASSERT_TRUE(f.has_value()) << c.text;
    EXPECT_EQ(f->what(), c.error);
  }
  // The other members are still read.
  settings s;
  // The bad limit comes first, so "noir" arriving shows that reading goes on past a field that
  // fails.
  put("bad.json", R"({"limit":"3","style":"noir"})");
  (void)readLocal(pathToUTF8(dir), "bad.json", bind(s));
  EXPECT_EQ(s.style, "noir");
  EXPECT_EQ(s.limit, 0);

  put("broken.json", "{\"style\":");
  auto f = readLocal(pathToUTF8(dir), "broken.json", bind(s));
  ASSERT_TRUE(f.has_value());
  EXPECT_NE(f->what().find("parse error"), std::string::npos) << f->what();

  fs::create_directories(dir / "folder.json");
  auto d = readLocal(pathToUTF8(dir), "folder.json", bind(s));
  ASSERT_TRUE(d.has_value());
#ifndef _WIN32  // (Windows refuses to open a folder as a file)
  EXPECT_EQ(d->what(), pathToUTF8(dir / "folder.json") + ": не обычный файл");
#endif
}

// What a real settings file may hold beyond plain JSON: numbers past 32
// bits, bytes of another code page, a byte-order mark.
TEST_F(Profile, ReadsWideNumbersBadBytesAndAByteOrderMark) {
  settings s;
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, while the pair C3 A9 is a proper "é"
  // and stays.
  put("a.json", "\xEF\xBB\xBF{\"limit\":5000000000,\"style\":\"caf\xE9 \xC3\xA9\"}");
  auto f = readLocal(pathToUTF8(dir), "a.json", bind(s));
  // The message is evaluated only when the assertion fails, which is when f holds a value.
  ASSERT_FALSE(f) << f->what();
  EXPECT_EQ(s.limit, 5000000000);
  EXPECT_EQ(s.style, "caf\uFFFD \u00E9");
}

#ifndef _WIN32
// Only regular files of a sane size are read: a pipe would block for ever,
// a device grow without end.
TEST_F(Profile, ReadsOnlyRegularFilesOfASaneSize) {
  ASSERT_EQ(mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.json");
  {
    std::ofstream big(dir / "big.json", std::ios::binary);
    big << "{}";
  }
  // The file grows to one byte past the limit, the smallest size that must be refused.
  fs::resize_file(dir / "big.json", settingsFileLimit + 1);
  // Trailing spaces after the closing brace are accepted.
  put("fits.json", "{\"limit\":2}" + std::string(1000, ' '));
  const std::string folder = pathToUTF8(dir);
  struct refusal {
    const char* name;
    std::string want;
  };
  const refusal cases[] = {
      {"pipe.json", folder + "/pipe.json: не обычный файл"},
      {"zero.json", folder + "/zero.json: не обычный файл"},
      {"big.json", folder + "/big.json: файл настроек больше 16 МиБ"},
  };
  for (const refusal& c : cases) {
    settings s;
    auto f = readLocal(folder, c.name, bind(s));
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->what(), c.want);
  }
  settings s;
  ASSERT_FALSE(readLocal(folder, "fits.json", bind(s)));
  EXPECT_EQ(s.limit, 2);
}
#endif

// The accepted range is 76561197960265728 plus 1 up to plus 4294967295, so both ends are tested
// from either side. The sign, space and letter cases are 17 characters long like a valid id, so a
// length check alone would let them through.
TEST(ValidSteam, Bounds) {
  struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"76561197960265728", false},
      {"76561197960265729", true},
      {"76561198000000000", true},
      {"76561202255233023", true},
      {"76561202255233024", false},
      {"+7656119796026573", false},
      {"7656119796026573", false},
      {"765611979602657290", false},
      {" 7656119796026573", false},
      {"7656119796026572a", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validSteam(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace orvane
