// The task runner over the fakechild program, and the library files.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/platform.h"
#include "app/reels/watch.h"
#include "tests/app/store/steam_fixture.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;

namespace {

const std::string fakechild = (fs::path(programPath()).parent_path() / "fakechild").string()
#ifdef _WIN32
                              + ".exe"
#endif
    ;

struct report {
  bool busy;
  std::string message;
  bool failed;
  double progress;
};

struct outcome {
  std::vector<report> reports;
  status result;
};

// Runs fakechild's script mode through task with the word "reels".
outcome runScript(std::vector<std::string> steps, const jobReport& extra = {}) {
  outcome o;
  std::mutex mu;
  std::vector<std::string> program{fakechild, "script"};
  program.insert(program.end(), steps.begin(), steps.end());
  o.result = task(program, "reels", {"-demo", "x.dem"},
                  [&](bool busy, const std::string& m, bool failed, double p) {
                    std::lock_guard lock(mu);
                    o.reports.push_back({busy, m, failed, p});
                    if (extra) extra(busy, m, failed, p);
                  });
  return o;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Task, ProgressLinesReportedAndTheLastPlainLineIsTheFailure) {
  struct row {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> messages;  // reported, in order
    std::string failure;                // "" for success
  };
  const std::vector<row> rows = {
      {"two reports then a plain line on stderr, status 1",
       {R"(out:{"message":"Проверяю Steam","progress":0.04})",
        R"(out:{"message":"Разбираю раунды · матч 1 из 1","progress":0.1})",
        "err:Не удалось прочитать демку", "out:   ", "exit:1"},
       {"Проверяю Steam", "Разбираю раунды · матч 1 из 1"},
       "Не удалось прочитать демку"},
      {"an empty message is no report", {R"(out:{"message":"","progress":0.5})", "exit:0"}, {}, ""},
      {"plain lines of a child that succeeds are ignored", {"out:hello", "err:world", "exit:0"}, {}, ""},
      {"a failure without plain lines keeps the exit status",
       {R"(out:{"message":"Шаг","progress":0.5})", "exit:3"}, {"Шаг"}, "exit status 3"},
      {"a line of another shape is a plain line",
       {R"(out:{"message":5})", R"(out:[1,2])", "out:null", "exit:1"}, {}, "null"},
      {"CRLF line ends", {"out:{\"message\":\"Готово\",\"progress\":1}\r", "exit:0"}, {"Готово"}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto o = runScript(r.steps);
    std::vector<std::string> got;
    for (const auto& rep : o.reports) {
      EXPECT_TRUE(rep.busy);
      got.push_back(rep.message);
    }
    EXPECT_EQ(got, r.messages);
    EXPECT_EQ(o.result ? o.result->what() : "", r.failure);
  }
}

TEST(Task, ReportCarriesProgressAndFailedAsWritten) {
  auto o = runScript({R"(out:{"message":"Записываю","progress":0.6325000000000001,"failed":true})"});
  ASSERT_EQ(o.reports.size(), 1u);
  EXPECT_EQ(o.reports[0].progress, 0.6325000000000001);
  EXPECT_TRUE(o.reports[0].failed);
  EXPECT_FALSE(o.result);
}

TEST(Task, ReportsArriveWhileTheChildRuns) {
  // The child waits for a file that only the report of its first line makes.
  fs::path flag = freshRoot("orvane-task-flag-");
  auto o = runScript({R"(out:{"message":"Начало","progress":0})", "await:" + flag.string(),
                      "exit:0"},
                     [&](bool, const std::string&, bool, double) { std::ofstream(flag) << "go"; });
  fs::remove(flag);
  EXPECT_FALSE(o.result) << o.result->what();
  EXPECT_EQ(o.reports.size(), 1u);
}

TEST(Task, TooLongLineStopsReadingButDrainsTheChild) {
  // 70 KiB then 1 MB: the child must be able to write it all and end.
  auto o = runScript({R"(out:{"message":"Раз","progress":0.1})", "big:71680", "big:1048576",
                      R"(out:{"message":"Потом","progress":0.9})", "exit:0"});
  ASSERT_EQ(o.reports.size(), 1u);
  EXPECT_EQ(o.reports[0].message, "Раз");
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.result->what(), "line too long");
}

TEST(Task, LineOfExactlyTheLimitIsRead) {
  auto o = runScript({"big:65536", "exit:2"});
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.result->what(), std::string(65536, 'x'));
}

#ifndef _WIN32
TEST(Task, GrandchildHoldingThePipeDoesNotHoldTheTask) {
  // The grandchild would keep the pipe open for 30 s.
  auto o = runScript({R"(out:{"message":"Готово","progress":1})", "hold:30000", "exit:0"});
  ASSERT_EQ(o.reports.size(), 1u);
  ASSERT_TRUE(o.result);
  EXPECT_TRUE(o.result->is(errWaitDelay()));
}
#endif

TEST(Task, ChildGetsTheCredentials) {
  setEnv("FACEIT_DATA_KEY", "data-key-1");
  auto o = runScript({"env:FACEIT_DATA_KEY", "exit:1"});
  setEnv("FACEIT_DATA_KEY", "");
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.result->what(), "FACEIT_DATA_KEY=data-key-1");
}

TEST(Task, StartFailureIsReturned) {
  auto err = task({"/nonexistent/orvane"}, "reels", {}, {});
  ASSERT_TRUE(err);
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshRoot("orvane-library-");
    fs::create_directories(root_ / "data");
    fs::copy(fakeSteam, root_ / "steam", fs::copy_options::recursive);
    setEnv("ORVANE_STEAM_DIR", (root_ / "steam").string());
    p_.home = root_.string();
    p_.data = (root_ / "data").string();
    p_.out = (root_ / "Videos/Orvane").string();
    fs::create_directories(p_.out);
  }
  void TearDown() override { clearSteamRoot(root_); }
  fs::path root_;
  paths p_;
};

// The fixture's recent account.
const std::string owner = "76561198000000001";
const std::string other = "76561198000000002";

TEST_F(Library, OwnerKeepsTheVideoFolderOthersGetTheirOwn) {
  paths a = p_;
  ASSERT_FALSE(library(a, owner));
  EXPECT_EQ(a.out, p_.out);
  EXPECT_EQ(slurp(root_ / "data/library.json"), "\"" + owner + "\"\n");
  EXPECT_EQ(slurp(root_ / "data/active.json"), "\"\"\n");

  paths b = p_;
  ASSERT_FALSE(library(b, other));
  EXPECT_EQ(b.out, p_.out + "/" + other);
  EXPECT_TRUE(fs::is_directory(b.out));
  EXPECT_EQ(slurp(root_ / "data/library.json"), "\"" + owner + "\"\n");
  EXPECT_EQ(slurp(root_ / "data/active.json"), "\"" + other + "\"\n");
}

TEST_F(Library, ActiveFileHoldingNullIsWritten) {
  std::ofstream(root_ / "data/active.json") << "null\n";
  paths a = p_;
  ASSERT_FALSE(library(a, owner));
  EXPECT_EQ(slurp(root_ / "data/active.json"), "\"\"\n");
}

TEST_F(Library, InvalidPlayerAndDamagedLibraryFile) {
  paths a = p_;
  auto err = library(a, "123");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->what(), "Укажи SteamID64");
  std::ofstream(root_ / "data/library.json") << "42\n";
  err = library(a, owner);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->what(), "json: cannot unmarshal number into string");
}
