// The watcher as the autostart entry runs it ("orvane watch"), with its
// pace shortened (rounds of 0.2 s, the first run 1 s after the game
// closed): a game that runs from the fixture's game folder and is then
// closed, the auto run that follows, the session lock held by another run,
// a second watcher, automatic mode switched off.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/platform/platform.h"
#include "reels_fixture.h"

using namespace reelse2e;
using namespace std::chrono_literals;

namespace {

// A program started in the background, killed when the object goes.
class background {
 public:
  background(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const fs::path& out) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    for (auto& x : e) envp.push_back(x.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~background() { stop(); }
  // The exit status once it ended within `limit`, else -1.
  int wait(std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      int st = 0;
      if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

class Watcher : public machine {
 protected:
  void SetUp() override {
    if (gameOrSteamRuns()) GTEST_SKIP() << "a game or Steam runs on this machine";
    machine::SetUp();
    if (HasFatalFailure()) return;
    spit(config / "Orvane/profile.json", R"({"steam":")" + player + R"(","auto":true})" "\n");
    // The game of the fixture's folder idles until it is closed.
    fs::remove(fx.game / "bin/win64/cs2.exe");
    fs::copy_file(fakecs2::fakeChildProgram(), fx.game / "bin/win64/cs2.exe");
    // Steam lists nothing and no demo is saved: an auto run ends at once
    // with its failure.
    extra = {{"ORVANE_TEST_WATCH", "200,1000,600000"}, {"FAKE_ZEMBRAK_MODE", "nofile"}};
  }
  std::vector<std::string> env() { return e2e::environmentWith(environment()); }
  // How many runs reached the match-list tool.
  int toolRuns() const {
    int n = 0;
    for (const auto& l : lines(slurp(fx.root / "zembrak.txt"))) n += l.rfind("cwd ", 0) == 0;
    return n;
  }
  std::string activity() const {
    std::error_code ec;
    if (!fs::exists(config / "Orvane/activity.json", ec)) return "";
    auto j = nlohmann::json::parse(slurp(config / "Orvane/activity.json"), nullptr, false);
    return j.is_object() ? j.value("message", "") : "";
  }
  void playAWhile() {
    background game((fx.game / "bin/win64/cs2.exe").string(), {"sleep", "60000"}, env(), fx.root / "game.txt");
    for (int i = 0; i < 100 && !orvane::windowsApp("cs2"); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(orvane::windowsApp("cs2"));
    std::this_thread::sleep_for(800ms);  // rounds that see it
  }
};

}  // namespace

TEST_F(Watcher, OneAutoRunAfterTheGameAndNoneWhileARunHoldsTheLock) {
  background watcher(program, {"watch"}, env(), fx.root / "watcher.txt");
  playAWhile();
  EXPECT_EQ(toolRuns(), 0);  // nothing while the game ran
  const std::string failed = "Нет доступных демок. Проверь вход в Steam";
  for (int i = 0; i < 300 && activity() != failed; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(activity(), failed);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(toolRuns(), 1);  // the retry would come ten minutes later

  // A second watcher is refused at once.
  e2e::outcome second = run({"watch"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Orvane уже выполняет эту задачу\n");

  // While another run holds the session lock, a game's end starts nothing,
  // and nothing follows once the lock is free again.
  {
    auto held = orvane::openLockFile((cache / "Orvane/session.lock").string());
    ASSERT_TRUE(held);
    ASSERT_FALSE(orvane::lockSession(*held));
    playAWhile();
    std::this_thread::sleep_for(2500ms);
  }
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(toolRuns(), 1);

  // Automatic mode off: the watcher ends well.
  spit(config / "Orvane/profile.json", R"({"steam":")" + player + R"(","auto":false})" "\n");
  EXPECT_EQ(watcher.wait(5s), 0) << slurp(fx.root / "watcher.txt");
  EXPECT_EQ(outputs.find(token), std::string::npos);
}
