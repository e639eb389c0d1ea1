// The command word "check" and the set-up steps it reports, on copies of the
// fixture Steam folder in tests/fakes/steam.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/platform/platform.h"
#include "app/platform/steam.h"
#include "app/store/check.h"
#include "tests/app/store/steam_fixture.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;

namespace {

// The members are public because the case table's lambdas reach them through a Check&, which
// protected access would not allow even from a derived test.
class Check : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = freshRoot("orvane-check-");
    fs::create_directories(root_ / "home");
    // The tests delete and move files, so they work on a copy and leave the shared fixture whole.
    fs::copy(fakeSteam, root_ / "steam", fs::copy_options::recursive);
    setEnv("ORVANE_STEAM_DIR", steam().string());
    // Clears the override that a case may have set, or it would reach the next one.
    setEnv("ORVANE_GAME_DIR", "");
    // Both home variables are set so that the same fixture works on POSIX and Windows.
    setEnv("HOME", (root_ / "home").string());
    setEnv("USERPROFILE", (root_ / "home").string());
  }
  void TearDown() override { clearSteamRoot(root_); }
  fs::path steam() const { return root_ / "steam"; }
  fs::path game() const {
    return steam() / "steamapps/common/Counter-Strike Global Offensive/game";
  }
  // A missing piece is not a failure: check() still succeeds and prints the step to take, so the
  // error is expected to be empty each time.
  std::string checkText() {
    std::ostringstream out;
    auto err = check(out);
    EXPECT_FALSE(err) << err->what();
    return out.str();
  }
  fs::path root_;
};

}  // namespace

TEST_F(Check, NothingMissingPrintsNothing) {
  EXPECT_EQ(checkText(), "");
  EXPECT_EQ(setupHint((root_ / "home").string()), "");
}

TEST_F(Check, EachMissingPieceGivesItsStep) {
  struct {
    const char* name;
    std::function<void(Check&)> breakIt;
    const char* hint;
  } cases[] = {
      {"no steam.exe", [](Check& t) { fs::remove(t.steam() / "steam.exe"); },
       "Установи Steam и войди в свой аккаунт.\n"},
      {"steam.exe is a folder",
       [](Check& t) {
         fs::remove(t.steam() / "steam.exe");
         // A folder of the right name must not pass for the program, so existence alone is not
         // enough.
         fs::create_directory(t.steam() / "steam.exe");
       },
       "Установи Steam и войди в свой аккаунт.\n"},
      {"no game", [](Check& t) { fs::remove(t.game() / "bin/win64/cs2.exe"); },
       "Установи CS2 через Steam.\n"},
      {"game folder override without the game",
       [](Check& t) {
         fs::create_directories(t.root_ / "elsewhere");
         // The copy's own game is still intact; the hint shows that the override replaces it
         // instead of adding a place to look.
         setEnv("ORVANE_GAME_DIR", (t.root_ / "elsewhere").string());
       },
       "Установи CS2 через Steam.\n"},
      {"no accounts file", [](Check& t) { fs::remove(t.steam() / "config/loginusers.vdf"); },
       "Войди в Steam, чтобы Orvane нашёл твои матчи.\n"},
      {"no account in it",
       [](Check& t) { std::ofstream(t.steam() / "config/loginusers.vdf") << "\"users\"\n{\n}\n"; },
       "Войди в Steam, чтобы Orvane нашёл твои матчи.\n"},
      {"no steam.exe and no game",
       [](Check& t) {
         // With two pieces gone only the Steam step is expected: steps are given one at a time,
         // Steam before the game.
         fs::remove(t.steam() / "steam.exe");
         fs::remove(t.game() / "bin/win64/cs2.exe");
       },
       "Установи Steam и войди в свой аккаунт.\n"},
  };
  for (auto& tc : cases) {
    // Each case damages the folder, so a new copy is made by hand before it. The framework's own
    // TearDown then clears the last one.
    TearDown();
    SetUp();
    tc.breakIt(*this);
    EXPECT_EQ(checkText(), tc.hint) << tc.name;
  }
}

TEST_F(Check, GameInASecondLibrary) {
  fs::rename(steam() / "steamapps/common", root_ / "common");
  fs::create_directories(root_ / "lib2/steamapps");
  fs::rename(root_ / "common", root_ / "lib2/steamapps/common");
  // The game is on disk in lib2, but no library list names that folder yet, so it counts as
  // missing.
  EXPECT_EQ(checkText(), "Установи CS2 через Steam.\n");
  std::ofstream(steam() / "steamapps/libraryfolders.vdf")
      << "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" << (root_ / "lib2").string()
      << "\"\n\t}\n}\n";
#ifdef _WIN32
  // Backslashes are written doubled in the file.
  std::string text;
  for (char ch : (root_ / "lib2").string())
    text += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  // Opening the stream truncates the file, so this replaces the list written above.
  std::ofstream(steam() / "steamapps/libraryfolders.vdf")
      << "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" << text << "\"\n\t}\n}\n";
#endif
  EXPECT_EQ(checkText(), "");
}

#ifndef _WIN32
// The program itself, as the user runs it.
TEST_F(Check, TheCommandWord) {
  // The program is looked for beside the test binary, and the test is skipped if it was not built.
  const std::string orvane = (fs::path(programPath()).parent_path() / "orvane").string();
  if (!fs::exists(orvane)) GTEST_SKIP() << "no orvane program in this build";
  struct outcome {
    int code;
    std::string out, err;
  };
  // The child finds the fixture through the environment that SetUp filled, so changes made between
  // calls take effect on the next run.
  auto runCheck = [&] {
    command c;
    c.program = orvane;
    c.args = {"check"};
    c.out = stdio::capture;
    c.err = stdio::capture;
    auto ch = start(c);
    EXPECT_TRUE(ch.ok());
    (void)ch->wait();  // the exit status is what the test looks at
    return outcome{ch->exitCode(), ch->output(), ch->errors()};
  };
  auto r = runCheck();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  fs::remove(game() / "bin/win64/cs2.exe");
  r = runCheck();
  // A missing game is reported on standard output with exit code 0; only a real failure, as below,
  // gives 1 and uses the error stream.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Установи CS2 через Steam.\n");
  EXPECT_EQ(r.err, "");
  // Without a home folder the word fails like any other.
  setEnv("HOME", "");
  r = runCheck();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "$HOME is not defined\n");
}
#endif
