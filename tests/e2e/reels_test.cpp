// Reels runs as the watcher or the desktop mode starts them, on a machine of
// the test's own (reels_fixture.h): the recent match listed by Steam and
// downloaded from Valve, recorded by the fake game, rendered with real
// ffmpeg, sent to the Telegram fake; then the runs after it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "app/platform/platform.h"
#include "app/reels/reels.h"
#include "reels_fixture.h"

using namespace reelse2e;
using nlohmann::json;

namespace {

class ReelsRun : public machine {
 protected:
  void SetUp() override {
    if (gameOrSteamRuns()) GTEST_SKIP() << "a game or Steam runs on this machine";
    machine::SetUp();
    if (HasFatalFailure()) return;
    // Steam stays up beyond one run, as the real one does.
    extra = {{"FAKECHILD_STEAM_MS", "600000"}};
  }

  // The fake Steam's pid, from the registry file it wrote.
  long steamPid() const {
    const std::string reg = slurp(fx.home / ".steam/registry.vdf");
    const std::size_t at = reg.find("\"pid\"");
    if (at == std::string::npos) return 0;
    return std::atol(reg.c_str() + reg.find('"', at + 5) + 1);
  }
};

std::string golden(const std::string& name) {
  return slurp(fs::path(ORVANE_E2E_FIXTURES) / name);
}

}  // namespace

TEST_F(ReelsRun, AutoThenTheRunsAfterIt) {
  // 1. The first automatic run: Steam's list, the download, the game, three
  // reels, three deliveries.
  e2e::outcome first = run({"auto"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  EXPECT_EQ(first.out, golden("reels_auto.txt"));
  EXPECT_EQ(first.err, "");
  const std::set<std::string> made = reels();
  ASSERT_EQ(made.size(), 3u);
  for (const auto& name : made) EXPECT_TRUE(std::regex_match(name, std::regex("Nuke — .+ — R0[0-9] — [0-9a-f]{8}\\.mp4"))) << name;
  EXPECT_TRUE(fs::exists(demos / (matchID + ".dem")));

  const auto sent = telegram.requests();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> captions;
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/bot" + token + "/sendVideo");
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.declaredLength, r.body.size());
    const auto parts = webfake::formParts(r);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "chat_id");
    EXPECT_EQ(parts[0].data, chat);
    EXPECT_EQ(parts[1].name, "caption");
    EXPECT_EQ(parts[2].name, "supports_streaming");
    EXPECT_EQ(parts[2].data, "true");
    EXPECT_EQ(parts[3].name, "video");
    EXPECT_EQ(parts[3].filename, "orvane.mp4");
    EXPECT_EQ(parts[3].contentType, "application/octet-stream");
    EXPECT_EQ(parts[3].data, slurp(videos / (parts[1].data + ".mp4"))) << parts[1].data;
    captions.push_back(parts[1].data);
  }
  EXPECT_EQ(std::set<std::string>(captions.begin(), captions.end()).size(), 3u);
  EXPECT_EQ(fx.reported("start").size(), 1u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // 2. Again, with the first run's Steam still alive: it must not hold the
  // run's lock. Nothing new: no game, no upload.
  const long steam = steamPid();
  ASSERT_GT(steam, 0);
  EXPECT_EQ(::kill(pid_t(steam), 0), 0) << "the fake Steam has ended";
  e2e::outcome again = run({"auto"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(lines(again.out).back(),
            R"({"message":"Новых орвейнов нет · проверено матчей 1","progress":1})");
  EXPECT_EQ(fx.reported("start").size(), 1u);
  EXPECT_EQ(telegram.requests().size(), 3u);

  // 3. A fourth reel per match: only its scenes are recorded.
  const std::size_t recordings = fx.reported("recording").size();
  e2e::outcome fourth = run({"reels", "-limit", "4"});
  ASSERT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_EQ(lines(fourth.out).back(),
            R"({"message":"Готово рилсов — 1 · проверено матчей 1","progress":1})");
  EXPECT_EQ(reels().size(), 4u);
  EXPECT_EQ(fx.reported("start").size(), 2u);
  EXPECT_EQ(fx.reported("recording").size(), recordings + 1);

  // 4. The statistics of every known demo.
  e2e::outcome index = run({"index"});
  ASSERT_EQ(index.status, 0) << index.err;
  EXPECT_EQ(lines(index.out).back(), R"({"message":"Статистика обновлена · матчей 1","progress":1})");

  // 5. A game that runs: no run starts.
  const fs::path game = fx.root / "running/cs2.exe";
  fs::create_directories(game.parent_path());
  fs::copy_file(fakecs2::fakeChildProgram(), game);
  pid_t idle = ::fork();
  if (idle == 0) {
    ::execl(game.c_str(), game.c_str(), "sleep", "60000", nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 100 && !orvane::windowsApp("cs2"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  e2e::outcome busy = run({"auto"});
  ::kill(idle, SIGKILL);
  ::waitpid(idle, nullptr, 0);
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "Дождись завершения текущей игры CS2\n");

  // The bot's token is in no output, no file of the player's and no
  // environment a child of ours recorded.
  fx.stopSteam();
  EXPECT_EQ(outputs.find(token), std::string::npos);
  for (auto it = fs::recursive_directory_iterator(fx.root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) {
      EXPECT_EQ(slurp(it->path()).find("secret-Token"), std::string::npos) << it->path();
    }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
