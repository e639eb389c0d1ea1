// Reels runs that need no game: the match's takes are there already (made
// with ffmpeg, as the game would have left them), the demo named with
// "-demo" is in the demo cache, so neither Steam nor the game is asked.
// A failing montage, a refused upload, a re-cut, a second run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>

#include "app/platform/platform.h"
#include "app/reels/reels.h"
#include "reels_fixture.h"

using namespace reelse2e;

namespace {

class ReelsOnTakes : public machine {
 protected:
  void SetUp() override {
    machine::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(demos);
    fs::copy_file(demo, demos / "match.dem");
    // ffmpeg as the fake persona in front of the real one on PATH.
    const fs::path bin = fx.root / "bin";
    fs::create_directories(bin);
    fs::copy_file(fakecs2::fakeChildProgram(), bin / "ffmpeg");
    auto real = orvane::lookPath("ffmpeg");
    ASSERT_TRUE(real);
    extra = {{"PATH", bin.string() + ":" + std::getenv("PATH")},
             {"FAKE_FFMPEG_REAL", *real},
             {"FAKE_FFMPEG_COUNT", (fx.root / "montages").string()},
             {"FAKE_FFMPEG_MODE", "fail:0"}};
  }
  void mode(const std::string& m) {
    for (auto& [name, value] : extra)
      if (name == "FAKE_FFMPEG_MODE") value = m;
  }
};

}  // namespace

TEST_F(ReelsOnTakes, TheSecondMontageFailingLeavesTheOtherReels) {
  ASSERT_NO_THROW(makeTakes());
  mode("fail:2");
  e2e::outcome o = run({"auto", "-demo", "match.dem"});
  EXPECT_EQ(o.status, 1);
  const std::string tail =
      "Готово рилсов — 2 · проверено матчей 1 · ошибок 1 · монтаж FFmpeg: exit status 1\n";
  ASSERT_GE(o.err.size(), tail.size()) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail) << o.err;
  EXPECT_EQ(reels().size(), 2u);
  EXPECT_EQ(telegram.requests().size(), 2u);
  EXPECT_EQ(fx.reported("start").size(), 0u);  // no game
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ReelsOnTakes, ARefusedUploadKeepsTheReelAndARecutFollows) {
  ASSERT_NO_THROW(makeTakes());
  telegram.mode = webfake::telegramMode::refused;
  e2e::outcome o = run({"auto", "-demo", "match.dem", "-limit", "1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(lines(o.err).back(),
            "Новых орвейнов нет · проверено матчей 1 · ошибок 1 · Ролик сохранён. Telegram: "
            "Telegram не принял ролик. Проверь подключение бота к чату");
  ASSERT_EQ(reels().size(), 1u);
  const std::string reel = *reels().begin();
  EXPECT_EQ(telegram.requests().size(), 1u);

  // The reel cut again in another look: a variant beside it, no game.
  telegram.mode = webfake::telegramMode::ok;
  const std::string base = reel.substr(0, reel.size() - 4);
  e2e::outcome remix = run({"reels", "-remix", reel, "-style", "noir"});
  ASSERT_EQ(remix.status, 0) << remix.err;
  EXPECT_EQ(lines(remix.out).front(), orvane::progressLine("Ищу исходную запись раунда…", 0.03));
  EXPECT_EQ(lines(remix.out).back(), orvane::progressLine("Готово · " + base, 1));
  EXPECT_EQ(reels(), (std::set<std::string>{reel, base + " · Noir.mp4"}));
  EXPECT_EQ(fx.reported("start").size(), 0u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ReelsOnTakes, ASecondRunFailsAtOnce) {
  const fs::path lock = cache / "Orvane/session.lock";
  fs::create_directories(lock.parent_path());
  auto held = orvane::openLockFile(lock.string());
  ASSERT_TRUE(held);
  ASSERT_FALSE(orvane::lockSession(*held));
  const auto t0 = std::chrono::steady_clock::now();
  e2e::outcome o = run({"auto", "-demo", "match.dem"});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Orvane уже выполняет эту задачу\n");
  EXPECT_EQ(o.out, "");
}
