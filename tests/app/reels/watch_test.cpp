// The task runner over the fakechild program, and the library files.
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/base/files.h"
#include "app/platform/platform.h"
#include "app/reels/watch.h"
#include "tests/app/store/steam_fixture.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;

namespace {

// The program is expected in the same folder as the test binary, so the two must be built into one
// place.
const std::string fakechild = (fs::path(programPath()).parent_path() / "fakechild").string()
#ifdef _WIN32
                              + ".exe"
#endif
    ;

// The fields follow the order of the callback's arguments, because runScript fills them by
// position.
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
  // The lock lets the callback append to the reports from whichever thread it is called on.
  std::mutex mu;
  std::vector<std::string> program{fakechild, "script"};
  program.insert(program.end(), steps.begin(), steps.end());
  // The callback holds references to local variables. This works because task returns after the
  // child is done and makes no further reports.
  o.result = task(program, "reels", {"-demo", "x.dem"},
                  [&](bool busy, const std::string& m, bool failed, double p) {
                    std::lock_guard lock(mu);
                    o.reports.push_back({busy, m, failed, p});
                    // The extra callback runs after the report is stored and while the lock is
                    // held, so a slow one holds back other reports.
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
  // The steps are carried out in order: "out:" and "err:" write a line to that stream and "exit:"
  // ends with that status. In the first row the blank line comes last but doesn't displace the
  // message before it. In the row of other shapes all three are plain lines, and the last, "null",
  // becomes the failure.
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
      // Reports from the child's lines say busy; the end of the work is told by the returned
      // status instead.
      EXPECT_TRUE(rep.busy);
      got.push_back(rep.message);
    }
    EXPECT_EQ(got, r.messages);
    EXPECT_EQ(o.result ? o.result->what() : "", r.failure);
  }
}

TEST(Task, ReportCarriesProgressAndFailedAsWritten) {
  // The script has no exit step and still counts as a success.
  auto o = runScript({R"(out:{"message":"Записываю","progress":0.6325000000000001,"failed":true})"});
  ASSERT_EQ(o.reports.size(), 1u);
  EXPECT_EQ(o.reports[0].progress, 0.6325000000000001);
  // The flag in a line is passed on as it is and does not decide the result: the task below has no
  // failure.
  EXPECT_TRUE(o.reports[0].failed);
  EXPECT_FALSE(o.result);
}

TEST(Task, ReportsArriveWhileTheChildRuns) {
  // The child waits for a file that only the report of its first line makes.
  fs::path flag = freshRoot("orvane-task-flag-");
  // If reports were held back until the child ended, the file would not appear and the child would
  // wait for it in vain.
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
  // The first long line, 71680 bytes, is over the limit of 65536 and ends the reading, so the
  // later report is lost. The rest still has to be drained, or the child would block on a full
  // pipe and not exit.
  ASSERT_EQ(o.reports.size(), 1u);
  EXPECT_EQ(o.reports[0].message, "Раз");
  ASSERT_TRUE(o.result);
  // The child exits with 0, yet the task fails, since part of its output was not read.
  EXPECT_EQ(o.result->what(), "line too long");
}

TEST(Task, LineOfExactlyTheLimitIsRead) {
  // At 65536 characters the line is still whole. It is a plain line, so with a failing exit it
  // comes back as the message.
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
  // The child itself ended well and its report arrived, but the pipe stayed open. The task gives
  // up waiting and says so with an error of its own that callers can tell apart.
  EXPECT_TRUE(o.result->is(errWaitDelay()));
}
#endif

TEST(Task, ChildGetsTheCredentials) {
  setEnv("FACEIT_DATA_KEY", "data-key-1");
  // The child prints the variable as a plain line, and the exit status of 1 brings that line back
  // as the failure text.
  auto o = runScript({"env:FACEIT_DATA_KEY", "exit:1"});
  // The variable belongs to the whole test process, so it is emptied before later tests start
  // children.
  setEnv("FACEIT_DATA_KEY", "");
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.result->what(), "FACEIT_DATA_KEY=data-key-1");
}

TEST(Task, StartFailureIsReturned) {
  // The program can't be started, so there are no lines and an empty callback is enough.
  auto err = task({"/nonexistent/orvane"}, "reels", {}, {});
  ASSERT_TRUE(err);
}

// Works on a copy of the Steam fixture, and each test passes library its own copy of p_, because
// the call changes the output folder in place.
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
  // The copy leaves p_.out as it was, to compare with and to start from for the second player.
  paths a = p_;
  ASSERT_FALSE(library(a, owner));
  EXPECT_EQ(a.out, p_.out);
  EXPECT_EQ(slurp(root_ / "data/library.json"), "\"" + owner + "\"\n");
  // The empty string stands for the owner, whose reels lie in the video folder itself.
  EXPECT_EQ(slurp(root_ / "data/active.json"), "\"\"\n");

  paths b = p_;
  ASSERT_FALSE(library(b, other));
  // Another player gets a folder named by their id inside the owner's. The library file still
  // names the owner, and just the active file changes.
  EXPECT_EQ(b.out, joinPath(p_.out, other));
  EXPECT_TRUE(fs::is_directory(b.out));
  EXPECT_EQ(slurp(root_ / "data/library.json"), "\"" + owner + "\"\n");
  EXPECT_EQ(slurp(root_ / "data/active.json"), "\"" + other + "\"\n");
}

TEST_F(Library, ActiveFileHoldingNullIsWritten) {
  // A null could pass for the empty string when read, so the file might be taken as up to date. It
  // has to be rewritten as a real string.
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
  // The file is valid JSON of the wrong type. The call reports it instead of taking the library as
  // unclaimed.
  std::ofstream(root_ / "data/library.json") << "42\n";
  err = library(a, owner);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->what(), "json: cannot unmarshal number into string");
}

// ---------------------------------------------------------------------------
// The watcher

namespace {

using sysclock = std::chrono::system_clock;
using namespace std::chrono_literals;

sysclock::time_point at(std::int64_t unixSeconds) { return sysclock::time_point(std::chrono::seconds(unixSeconds)); }

// A time zone for this process, restored when the object goes.
class zone {
 public:
  explicit zone(const char* tz) {
    const char* was = std::getenv("TZ");
    // The value is copied before the variable is set, because the pointer from getenv may not
    // survive the change.
    if (was) old_ = was;
    set(tz);
  }
  // A variable that was not set before is left empty rather than removed.
  ~zone() { set(old_.empty() ? "" : old_.c_str()); }

 private:
  static void set(const char* tz) {
    setEnv("TZ", tz);
#ifdef _WIN32
    // The C runtime on Windows keeps its own copy of the environment, and _tzset reads that one,
    // so both have to be set.
    _putenv_s("TZ", tz);
    _tzset();
#else
    tzset();
#endif
  }
  std::string old_;
};

}  // namespace

TEST(Trigger, AutoRunsAfterTheGameAndTwoRetries) {
  trigger t;
  // Each poll gives the time and whether the game runs, and returns true when a run should start
  // now.
  auto poll = [&](int s, bool running) { return t.poll(at(s), running); };
  EXPECT_FALSE(poll(0, true));
  EXPECT_FALSE(poll(12, false));  // seen closed: due at 57
  ASSERT_TRUE(t.due);
  EXPECT_EQ(*t.due, at(57));
  EXPECT_FALSE(poll(48, false));
  EXPECT_TRUE(poll(60, false));  // the first run; a retry 120 s later
  // The delay counts from the poll that started the run, 60 + 120 = 180, not from the due time of
  // 57.
  EXPECT_EQ(*t.due, at(180));
  EXPECT_FALSE(poll(172, false));
  EXPECT_TRUE(poll(180, false));
  // A poll at exactly the due time counts, and the second delay is twice as long: 180 + 240 = 420.
  EXPECT_EQ(*t.due, at(420));
  EXPECT_TRUE(poll(432, false));
  // The third run is the last. With nothing due, later polls stay false until the game is seen
  // again.
  EXPECT_FALSE(t.due);
  EXPECT_FALSE(poll(1000, false));
  EXPECT_FALSE(poll(5000, false));
  // The game again: everything starts over.
  EXPECT_FALSE(poll(6000, true));
  EXPECT_EQ(t.tries, 0);
  EXPECT_FALSE(poll(6012, false));
  EXPECT_EQ(*t.due, at(6057));
}

TEST(WeeklySlot, SundayFromEightInTheEveningInEachZone) {
  // Sunday 2024-01-07 19:59 and 20:00, and Monday 20:00, in local time.
  struct row {
    // The sign in these names is the reverse of the usual one: MSK-3 lies three hours east of UTC,
    // so its offset is positive.
    const char* tz;
    std::int64_t offset;  // seconds east of UTC
  };
  for (const row& r : {row{"MSK-3", 3 * 3600}, row{"EST5", -5 * 3600}}) {
    zone z(r.tz);
    SCOPED_TRACE(r.tz);
    // The constant is 20:00 in UTC. Taking off the offset gives the moment when local clocks show
    // 20:00, which in the first row is 17:00 UTC.
    const std::int64_t sunday8pm = 1704657600 - r.offset;  // 2024-01-07T20:00 local
    EXPECT_FALSE(weeklySlot(at(sunday8pm - 60)));
    EXPECT_TRUE(weeklySlot(at(sunday8pm)));
    // The slot lasts until midnight, here 23:59. The same hour on Monday is outside it.
    EXPECT_TRUE(weeklySlot(at(sunday8pm + 3 * 3600 + 59 * 60)));
    EXPECT_FALSE(weeklySlot(at(sunday8pm + 24 * 3600)));
    EXPECT_EQ(weekKey("7656", at(sunday8pm)), "7656-2024-W01");
    EXPECT_EQ(weekKey("7656", at(sunday8pm + 4 * 3600)), "7656-2024-W02");  // Monday 00:00
  }
  zone utc("UTC0");
  // Weeks follow ISO 8601, so the year in the key is that of the week: the last days of December
  // can belong to the next year and the first of January to the one before. An empty player still
  // leaves the dash.
  EXPECT_EQ(weekKey("", at(1735516800)), "-2025-W01");  // Monday 2024-12-30
  EXPECT_EQ(weekKey("", at(1609632000)), "-2020-W53");  // Sunday 2021-01-03
  // Zeros at the end of the fraction are dropped, and whole seconds have no fraction at all.
  EXPECT_EQ(rfc3339(at(1704657600) + 500ms), "2024-01-07T20:00:00.5Z");
  EXPECT_EQ(rfc3339(at(1704657600)), "2024-01-07T20:00:00Z");
  zone msk("MSK-3");
  EXPECT_EQ(rfc3339(at(1704657600) + 123456789ns), "2024-01-07T23:00:00.123456789+03:00");
}

namespace {

// A watcher over a folder tree of its own, on a virtual clock: every round
// sleeps 12 s of it.
class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    root = freshRoot("orvane-watch-");
    fs::create_directories(root / "home");
    fs::copy(fakeSteam, root / "steam", fs::copy_options::recursive);
    // Each folder is set under its Unix and its Windows name, so one fixture serves both. The
    // tests give watch no paths, so it finds its folders through these variables.
    for (auto [name, dir] : {std::pair{"HOME", "home"}, {"USERPROFILE", "home"}, {"XDG_CONFIG_HOME", "config"},
                             {"AppData", "config"}, {"XDG_CACHE_HOME", "cache"}, {"LocalAppData", "cache"},
                             {"ORVANE_STEAM_DIR", "steam"}})
      setEnv(name, (root / dir).string());
    data = root / "config/Orvane";
    fs::create_directories(data);
    profile(true, false);
  }
  void TearDown() override {
    for (const char* v : {"HOME", "USERPROFILE", "XDG_CONFIG_HOME", "AppData", "XDG_CACHE_HOME", "LocalAppData"})
      setEnv(v, "");
    clearSteamRoot(root);
  }
  // Rewrites the whole file. The watcher reads the profile again while it runs, which is how a
  // test ends it from inside the sleep hook.
  void profile(bool autoOn, bool weekly) {
    std::ofstream(data / "profile.json")
        << R"({"steam":"76561198000000001","auto":)" << (autoOn ? "true" : "false")
        << R"(,"weekly":)" << (weekly ? "true" : "false") << "}\n";
  }
  // Runs the watcher until `rounds` rounds have passed (then automatic mode
  // is switched off); `game` tells whether CS2 runs at a time.
  status watchFor(int rounds, std::function<bool(std::int64_t)> game) {
    watchHooks h;
    // The hooks refer to this frame and to the fixture, which is fine while watch blocks until the
    // automatic mode is off.
    h.now = [&] { return now; };
    h.gameRunning = [&] { return game(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()); };
    h.sleep = [&, rounds](std::chrono::milliseconds d) {
      now += d;
      // The comparison is for equality, so slept must be back at 0 before another call, or the
      // profile is not switched off and the watcher does not end.
      if (++slept == rounds) profile(false, false);
    };
    h.run = [&](const std::string& word, const jobReport& report) -> status {
      runs.push_back({word, std::chrono::duration_cast<std::chrono::seconds>(now - start).count()});
      // The last reported message is what the watcher writes to its log after a successful run.
      report(true, answer, false, 1);
      return failing ? status(failure("Нет доступных демок")) : std::nullopt;
    };
    return watch({}, h);
  }

  fs::path root, data;
  // A Friday keeps the weekly slot out of the way of the automatic runs.
  sysclock::time_point start = at(1704443400);  // Friday 2024-01-05 08:30 UTC
  sysclock::time_point now = start;
  int slept = 0;
  std::vector<std::pair<std::string, std::int64_t>> runs;  // word, seconds after start
  std::string answer = "Новых орвейнов нет · проверено матчей 1";
  bool failing = false;
};

}  // namespace

TEST_F(Watcher, AutoRunsAfterAGameUntilOneMakesReels) {
  zone utc("UTC0");
  // CS2 runs for the first minute.
  ASSERT_FALSE(watchFor(60, [&](std::int64_t t) { return t < 1704443400 + 60; }));
  // Seen closed at 60 s: runs at 108 (60 + 45 → the next round), 228, 468.
  ASSERT_EQ(runs.size(), 3u);
  // Rounds come every 12 s. The game is seen closed at 60, the run is due at 105, and 108 is the
  // first round after that.
  EXPECT_EQ(runs[0], (std::pair<std::string, std::int64_t>{"auto", 108}));
  EXPECT_EQ(runs[1].second, 228);
  // The retries follow 120 s and then 240 s after the run before: 108 + 120 = 228 and 228 + 240 =
  // 468.
  EXPECT_EQ(runs[2].second, 468);
  const auto log = nlohmann::json::parse(slurp(data / "activity.json"));
  EXPECT_EQ(log["message"], answer);
  // The log holds the last run: 08:30:00 plus 468 s is 08:37:48.
  EXPECT_EQ(log["time"], "2024-01-05T08:37:48Z");

  // A run that made reels stops the retries; a failed one does not.
  runs.clear();
  slept = 0;
  // The previous call ended by switching the automatic mode off, so it has to be on again before
  // the next.
  profile(true, false);
  // The status is the same as before, so the watcher tells a run that made reels by the wording of
  // this message. Changing that text in the program changes the retries.
  answer = "Готово рилсов — 2 · проверено матчей 1";
  now = start;
  ASSERT_FALSE(watchFor(60, [&](std::int64_t t) { return t < 1704443400 + 60; }));
  EXPECT_EQ(runs.size(), 1u);
  runs.clear();
  slept = 0;
  profile(true, false);
  // The hook still reports the message about finished reels, but the failed status outweighs it:
  // all three runs take place and the log gets the failure's text.
  failing = true;
  now = start;
  ASSERT_FALSE(watchFor(60, [&](std::int64_t t) { return t < 1704443400 + 60; }));
  EXPECT_EQ(runs.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(slurp(data / "activity.json"))["message"], "Нет доступных демок");
}

TEST_F(Watcher, NoRunWhileAnotherHoldsTheSessionLock) {
  zone utc("UTC0");
  fs::create_directories(root / "cache/Orvane");
  auto held = openLockFile((root / "cache/Orvane/session.lock").string());
  ASSERT_TRUE(held);
  ASSERT_FALSE(lockSession(*held));
  // Forty rounds are 480 s, past the moments of all three runs in the test above, so the empty
  // list is due to the lock and not to time.
  ASSERT_FALSE(watchFor(40, [&](std::int64_t t) { return t < 1704443400 + 60; }));
  EXPECT_TRUE(runs.empty());
  EXPECT_FALSE(fs::exists(data / "activity.json"));
}

TEST_F(Watcher, OneWeeklyRunOnSundayEvening) {
  zone msk("MSK-3");
  profile(true, true);
  // The start is two minutes before the slot, so the first rounds show that nothing runs early.
  start = now = at(1704657600 - 3 * 3600 - 120);  // Sunday 19:58 local
  watchHooks h;
  h.now = [&] { return now; };
  // The game is not seen at all, so no automatic run falls due and whatever starts must be the
  // weekly one.
  h.gameRunning = [] { return false; };
  h.sleep = [&](std::chrono::milliseconds d) {
    now += d;
    // The rounds go on for six minutes into the slot, long enough for a repeated run to show up.
    if (++slept == 40) profile(false, false);
  };
  h.run = [&](const std::string& word, const jobReport&) -> status {
    runs.push_back({word, std::chrono::duration_cast<std::chrono::seconds>(now - start).count()});
    return std::nullopt;
  };
  ASSERT_FALSE(watch({}, h));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "weekly");
  EXPECT_EQ(runs[0].second, 120);
  // The key of the week is stored, and later rounds compare with it. It is what holds the weekly
  // run to one.
  EXPECT_EQ(slurp(data / "week.json"), "\"76561198000000001-2024-W01\"\n");
}

TEST_F(Watcher, ASecondWatcherAndAutomaticModeOff) {
  paths p;
  p.cache = (root / "cache/Orvane").string();
  fs::create_directories(p.cache);
  // Holds the same named guard that watch takes, in the cache folder that watch finds through the
  // environment.
  auto held = p.guard("watcher");
  ASSERT_TRUE(held);
  auto second = watch({}, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->what(), "Orvane уже выполняет эту задачу");
  // The guard has to be released first, or the calls below would stop at it and not get as far as
  // the profile.
  held->close();
  profile(false, false);
  // With the automatic mode off the watcher returns at once and without an error, so empty hooks
  // are enough.
  EXPECT_FALSE(watch({}, {}));
  // A profile that breaks a rule ends the watcher with the rule's message.
  profile(false, true);
  auto invalid = watch({}, {});
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->what(), "Для еженедельной сборки включи автоматический режим");
}
