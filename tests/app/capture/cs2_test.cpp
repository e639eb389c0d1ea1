// Recording runs with the fake game (tests/fakes/fakecs2) in the fixture
// Steam library: the real plugin plays the plans, writes vexo.log and talks
// to the game link; real ffmpeg and ffprobe make and check the takes.
#include "app/capture/cs2.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/capture/capture_files.h"
#include "app/platform/platform.h"
#include "fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace orvane {
namespace {

// A clip of `seconds` from tick `start` at 64 ticks a second, the camera on
// slot 3, as prepareCS2 leaves it.
clip clipAt(int start, double seconds, const std::string& file) {
  // The clip spans int(seconds * 64) ticks, cut towards zero: 0.2 seconds give 12 ticks. The
  // single kill sits 10 ticks after the start, so it still falls inside that shortest clip. A much
  // shorter one would leave the kill past the end.
  clip c;
  c.round = 1;
  c.player = "Orvane";
  c.id = "76561198012345678";
  c.start = DemoTick{start};
  c.end = DemoTick{start + int(seconds * 64)};
  c.from = secondsAt(c.start, 64);
  c.to = secondsAt(c.end, 64);
  kill k;
  k.tick = DemoTick{start + 10};
  k.slot = 3;
  c.kills.push_back(k);
  c.file = file;
  return c;
}

// The expected complaint about scene 1. RecordingFaultsFailTheirTakeOnly also uses it as a marker
// and puts the real scene number in its place.
const std::string notRecorded1 = "CS2 не записала сцену 1, проверьте версию демки и вход в Steam";

// Gives each test its own fixture and environment, then checks in TearDown what has to hold after
// a run of any outcome: the installed game is unchanged, no work folder remains and no started
// game is alive.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // A running game would make the runs refuse to start, so the test is skipped. env is then
    // still null, which is how TearDown knows that there is nothing to check.
    if (windowsApp("cs2")) GTEST_SKIP() << "a game runs on this machine";
    env = std::make_unique<fakecs2::scopedEnvironment>(fx.environment());
    // The baseline that TearDown compares with. A test that edits the game's files itself has to
    // take it again.
    before = fx.snapshot();
  }
  void TearDown() override {
    if (!env) return;
    // Whatever a run did, the installed game is as it was and no work
    // folder is left beside it.
    EXPECT_EQ(fx.snapshot(), before);
    EXPECT_EQ(fx.workFolders(), std::vector<std::string>{});
    for (const auto& start : fx.reported("start")) {
      // Signal 0 delivers nothing and only asks whether the process exists, so a nonzero result
      // means it is gone. The leading :: is needed because kill alone names the clip's kill type
      // in this namespace.
      const long pid = start["pid"];
      EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the game still runs";
    }
    env.reset();
  }

  // A job of `clips` clips of `seconds` each, playing a text demo with
  // `faults`.
  captureJob job(const std::string& name, int clips, double seconds = 1,
                 const std::string& faults = "") {
    captureJob j;
    j.src = fx.textDemo(name + ".dem", faults).string();
    j.dir = (fx.root / "takes" / name).string();
    // The folder has to exist even if no take is ever written, since takes() lists it and
    // directory_iterator throws on a missing folder.
    fs::create_directories(j.dir);
    // Clips start 2000 ticks apart, at 1000, 3000, 5000 and so on, and take their file names from
    // the job and the index: job "a" gives a-0.mp4, then a-1.mp4.
    for (int i = 0; i < clips; ++i)
      j.clips.push_back(clipAt(1000 + 2000 * i, seconds, name + "-" + std::to_string(i) + ".mp4"));
    return j;
  }
  // Lists whatever the takes folder holds, so a leftover partial file fails a comparison just as a
  // missing take does. The names are sorted because a directory is read in no particular order.
  std::vector<std::string> takes(const captureJob& j) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(j.dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The sequence numbers the fake game reported recording, in the order of its report.
  std::vector<int> recordings() {
    std::vector<int> out;
    for (const auto& r : fx.reported("recording")) out.push_back(r);
    return out;
  }

  // Declared before env, so it is built first and destroyed last: the environment comes from the
  // fixture and must not outlive it.
  fakecs2::fixture fx;
  std::unique_ptr<fakecs2::scopedEnvironment> env;
  std::string before;
};

TEST_F(Recording, OneJobStagesTheGameAndRecordsEveryClip) {
  fakecs2::scopedEnvironment extra(
      {{"VEXO_WS_PORT", "1"}, {"FACEIT_DATA_KEY", "secret"}, {"ORVANE_BOT_TOKEN", "token"}});
  // A killed run's work folder goes; a living run's stays.
  const fs::path abandoned = fx.game.parent_path() / ".orvane-1";
  // Both folders contain a run.lock file, so its presence alone tells nothing. What differs is
  // that this test holds the lock on the second one for the whole run.
  const fs::path living = fx.game.parent_path() / ".orvane-2";
  fs::create_directories(abandoned / "game/csgo");
  std::ofstream(abandoned / "run.lock");
  fs::create_directories(living);
  auto held = openLockFile((living / "run.lock").string());
  ASSERT_TRUE(held.ok());
  ASSERT_FALSE(lockSession(*held));

  std::vector<captureJob> jobs{job("a", 2)};
  auto f = captureGames(fx.home.string(), jobs, nullptr);
  ASSERT_FALSE(f) << f->what();
  EXPECT_EQ(takes(jobs[0]), (std::vector<std::string>{"a-0.mp4", "a-1.mp4"}));
  for (const std::string& t : takes(jobs[0])) {
    struct stat st;
    ASSERT_EQ(::stat((fs::path(jobs[0].dir) / t).c_str(), &st), 0);
    // Only the permission bits are compared, as st_mode carries the file type too. 0600 means that
    // the owner alone can read and write the take.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << t;
    EXPECT_FALSE(checkRecording((fs::path(jobs[0].dir) / t).string(), 1)) << t;
  }
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(living));
  // The lock is given up and the folder removed by hand, because the run rightly left it and
  // TearDown expects no work folder at all.
  held->close();
  fs::remove_all(living);

  // What the game saw (the fake checked its arguments, folder and cfg
  // variables, or it would have ended with status 64).
  auto starts = fx.reported("start");
  ASSERT_EQ(starts.size(), 1u);
  const auto& environment = starts[0]["environment"];
  for (const char* hidden : {"VEXO_WS_PORT", "FACEIT_DATA_KEY", "ORVANE_BOT_TOKEN"})
    EXPECT_FALSE(environment.contains(hidden)) << hidden;
  EXPECT_EQ(fx.reported("refused").size(), 0u);
  ASSERT_EQ(fx.reported("gameinfo").size(), 1u);
  // The search text pins the order of the entries, with csgo/vexo ahead of csgo, and also the tabs
  // and CRLF line ends of the game's own file.
  const std::string gi = fx.reported("gameinfo")[0];
  EXPECT_NE(gi.find("\t\t\tGame\tcsgo/vexo\r\n\t\t\tGame\tcsgo\r\n\t\t\tGame\tcsgo_imported\r\n"),
            std::string::npos);
  EXPECT_EQ(fx.reported("vpk")[0],
            (nlohmann::json{{"csgo/pak01_dir.vpk", 2}, {"csgo/pak01_000.vpk", 1}}));
  EXPECT_EQ(fx.reported("digest"), (std::vector<nlohmann::json>{shippedPluginDigest()}));
  EXPECT_EQ(recordings(), (std::vector<int>{1, 2}));
  for (const auto& line : fx.reportLines()) {
    // The contains check has to come first: the lines are const, and reading a missing key of a
    // const JSON object is not allowed.
    if (!line.contains("recording") || line["recording"] != 2) continue;
    EXPECT_EQ(line["slot"], 3);
    // The second clip starts at 1000 + 2000 * 1 = 3000 and lasts one second of 64 ticks, hence
    // 3064. The same second makes 60 frames of video.
    EXPECT_EQ(line["ticks"], (nlohmann::json{3000, 3064}));
    EXPECT_EQ(line["frames"], 60);
  }
  EXPECT_EQ(fx.reported("exit"), (std::vector<nlohmann::json>{0}));
}

TEST_F(Recording, SeveralDemosInOneGameSwitchedOverTheLink) {
  fakecs2::scopedEnvironment port({{"VEXO_WS_PORT", "1"}, {"FAKECS2_FLOOD", ""}});
  std::vector<captureJob> jobs{job("a", 2), job("b", 1), job("c", 1)};
  std::vector<std::pair<int, int>> scenes;
  bool beforeExit = true;
  // The callback gets the job and the clip within it, both counted from 0. It also looks whether
  // the game has reported its exit yet, which proves that takes are handed over while the game is
  // still running. Once false, beforeExit stays false.
  auto f = captureGames(fx.home.string(), jobs, [&](int j, int i) {
    scenes.emplace_back(j, i);
    beforeExit = beforeExit && fx.reported("exit").empty();
  });
  ASSERT_FALSE(f) << f->what();
  EXPECT_EQ(scenes, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {2, 0}}));
  EXPECT_TRUE(beforeExit);
  EXPECT_EQ(takes(jobs[0]), (std::vector<std::string>{"a-0.mp4", "a-1.mp4"}));
  EXPECT_EQ(takes(jobs[1]), (std::vector<std::string>{"b-0.mp4"}));
  EXPECT_EQ(takes(jobs[2]), (std::vector<std::string>{"c-0.mp4"}));

  auto starts = fx.reported("start");
  ASSERT_EQ(starts.size(), 1u);  // one game for all three demos
  // A missing variable reads as an empty string, which atoi turns into 0, so the check for a
  // positive port covers that case too. The value 1 set above must not be passed on.
  const std::string gamePort = starts[0]["environment"].value("VEXO_WS_PORT", "");
  EXPECT_NE(gamePort, "1");
  EXPECT_GT(std::atoi(gamePort.c_str()), 0);
  // Keeps what follows the last slash of each playdemo command, including its closing quote. The
  // first demo is absent from the expected list, so only the two switches go through these
  // commands.
  std::vector<std::string> switched;
  for (const std::string& e : fx.transcriptLines("exec "))
    if (e.find(" playdemo \"") != std::string::npos) switched.push_back(e.substr(e.rfind('/') + 1));
  EXPECT_EQ(switched, (std::vector<std::string>{"match-2.dem\"", "match-3.dem\""}));
  // Scene numbers run on across the demos instead of starting again at 1 for each.
  EXPECT_EQ(recordings(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Recording, TheGameClosedInTheSecondOfThreeDemos) {
  // Scenes are counted over the whole run: a has 1, b has 2 and 3, c has 4. The game leaves with
  // status 0 in scene 3, so b keeps its first take, and the message names scene 3 but not scene 4.
  std::vector<captureJob> jobs{job("a", 1), job("b", 2, 1, "exit=0@3"), job("c", 1)};
  auto f = captureGames(fx.home.string(), jobs, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(),
            "CS2 не записала сцену 3, проверьте версию демки и вход в Steam\n"
            "CS2 закрылась до завершения всех матчей");
  EXPECT_EQ(takes(jobs[0]), (std::vector<std::string>{"a-0.mp4"}));
  EXPECT_EQ(takes(jobs[1]), (std::vector<std::string>{"b-0.mp4"}));  // recorded before the end
  EXPECT_EQ(takes(jobs[2]), (std::vector<std::string>{}));
}

TEST_F(Recording, ACrashShowsTheGamesOutput) {
  // 3 MiB of output first: the run keeps the last 1 MiB.
  std::vector<captureJob> jobs{job("a", 1, 1, "exit=3@1 flood=3145728")};
  testing::internal::CaptureStderr();
  auto f = captureGames(fx.home.string(), jobs, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "запуск CS2: exit status 3. Проверьте вход в Steam\n" + notRecorded1);
  EXPECT_NE(err.find("fakecs2: crashed in sequence 1\n"), std::string::npos);
  // The output is bounded from both sides: at most 1048576 bytes, and no more than 100 fewer.
  // Finding the crash line shows that the end of the output was kept and not its beginning.
  EXPECT_LE(err.size(), std::size_t(1) << 20);
  EXPECT_GE(err.size(), (std::size_t(1) << 20) - 100);
}

TEST_F(Recording, RecordingFaultsFailTheirTakeOnly) {
  const std::string size = "проверьте размер окна CS2, нужны H.264 60 fps и звук AAC";
  struct row {
    const char* faults;
    std::string failure;
  };
  // The first two faults leave no usable recording, so their message names the scene. The others
  // are found when the take is checked: a one second clip shortened by 0.3 is reported as 0.700000
  // long.
  const row rows[] = {
      {"frames=none", notRecorded1},
      {"folders=2", notRecorded1},
      {"size=1024x768", size},
      {"short=0.3", "длительность h264 \"0.700000\" вместо 1.000 с"},
      {"sound=silent", "в звуковой дорожке тишина"},
      {"sound=none", "exit status 1"},
  };
  // One demo a fault, all in one game: each fault fails its own take.
  std::vector<captureJob> jobs;
  // Failures are expected in job order, one to a line. The sequence number grows with each row, so
  // the second row is reported as scene 2 although the table says scene 1.
  std::string expected;
  int sequence = 1;
  for (const row& r : rows) {
    captureJob j = job("j" + std::to_string(jobs.size()), 1, 1, r.faults);
    std::string failure = r.failure;
    if (failure == notRecorded1)
      failure = "CS2 не записала сцену " + std::to_string(sequence) +
                ", проверьте версию демки и вход в Steam";
    expected += (expected.empty() ? "" : "\n") + failure;
    jobs.push_back(j);
    ++sequence;
  }
  testing::internal::CaptureStderr();  // ffmpeg's own complaint
  auto f = captureGames(fx.home.string(), jobs, nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), expected);
  for (const captureJob& j : jobs) EXPECT_EQ(takes(j), std::vector<std::string>{}) << j.src;
}

TEST_F(Recording, AGameThatNeverFinishesIsKilledAtTheDeadline) {
  // A short clip and two extra seconds bring the deadline close, so the test need not wait for the
  // usual limit.
  captureLimits quick;
  quick.deadlineExtra = 2s;
  const std::string late = "CS2 не закончила запись вовремя. Проверь Steam и окно игры";
  for (const char* faults : {"hang=1", "plugin=none"}) {
    SCOPED_TRACE(faults);
    // Each pass starts with an empty report, so the starts read below belong to it alone. TearDown
    // then sees only the last pass, which is why the processes are checked inside the loop as
    // well.
    std::filesystem::remove(fx.report);
    std::vector<captureJob> jobs{job("a", 1, 0.2, faults)};
    const auto begin = std::chrono::steady_clock::now();
    auto f = captureGames(fx.home.string(), jobs, nullptr, quick);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->what(), late + "\n" + notRecorded1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
    for (const auto& start : fx.reported("start"))
      EXPECT_NE(::kill(pid_t(long(start["pid"])), 0), 0) << "the game still runs";
  }
}

TEST_F(Recording, RefusedBeforeAnythingIsStaged) {
  std::vector<captureJob> jobs{job("a", 1)};
  // A plugin that is not the one built with the program.
  const fs::path plugin = fx.root / "server.dll";
  fs::copy_file(pluginPath(), plugin);
  {
    // Flips the lowest bit of the byte at offset 100, leaving the size as it was, so only the
    // content can give the change away. The seek before put is required when a file stream turns
    // from reading to writing. Leaving the block closes the file before the run reads it.
    std::fstream p(plugin, std::ios::in | std::ios::out | std::ios::binary);
    p.seekg(100);
    char ch = 0;
    p.get(ch);
    p.seekp(100);
    p.put(char(ch ^ 1));
  }
  captureLimits changed;
  changed.plugin = plugin.string();
  auto f = captureGames(fx.home.string(), jobs, nullptr, changed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "контрольная сумма плагина Vexodeck не совпадает");

  // A game that runs already.
  const fs::path other = fx.root / "running/cs2.exe";
  // The helper program is copied under the game's file name, as the check goes by a running
  // cs2.exe. It only sleeps, and is killed once both refusals have been seen.
  fs::create_directories(other.parent_path());
  fs::copy_file(fakecs2::fakeChildProgram(), other);
  command c;
  c.program = other.string();
  c.args = {"sleep", "20000"};
  auto running = start(c);
  ASSERT_TRUE(running.ok());
  f = captureGames(fx.home.string(), jobs, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "Сначала закрой запущенную CS2. Текущую игру не прерывал");
  // Started meanwhile: the run stops right before it would start the game.
  const fs::path work = fx.root / "work";
  fs::create_directories(work / "game/bin/win64");
  // Calling recordQueue directly passes by the check at the start of captureGames and reaches the
  // later one, which has its own message.
  f = recordQueue(fx.home.string(), work.string(), jobs, jobs[0].frames(), nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "Запись отложена, пока открыта CS2");
  running->kill();
  // Waiting after the kill makes sure the process is gone, otherwise the next test could find it
  // and be skipped.
  running->wait();

  // No jobs: nothing to do.
  EXPECT_FALSE(captureGames(fx.home.string(), {}, nullptr));
  // An empty report shows that none of the calls above started the fake game.
  EXPECT_EQ(fx.reportLines().size(), 0u);
}

TEST_F(Recording, GameInfoThatIsNotTheGames) {
  const fs::path gi = fx.game / "csgo/gameinfo.gi";
  // Read in binary so the CRLF line ends survive and the file can be put back byte for byte at the
  // end.
  const std::string original = [&] {
    std::ifstream in(gi, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // One text already lists csgo/vexo, the other has no csgo entry to put it before. Both are
  // refused with the same message.
  for (const std::string& text : {std::string("\"GameInfo\" { Game\tcsgo/vexo\r\n Game\tcsgo }"),
                                  std::string("\"GameInfo\" { Game\tcore }")}) {
    std::ofstream(gi, std::ios::binary) << text;
    // The edit is the test's own, so the baseline moves with it. TearDown would otherwise blame
    // the run for the change.
    before = fx.snapshot();
    auto f = captureGames(fx.home.string(), {job("a", 1)}, nullptr);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->what(), "неподходящий gameinfo.gi, проверьте установку CS2");
  }
  std::ofstream(gi, std::ios::binary) << original;
  before = fx.snapshot();
}

}  // namespace
}  // namespace orvane
