// A reels run with FACEIT on while FACEIT fails: the run notes it and goes
// on with the demos it has (the match's takes are there already, Steam lists
// nothing new), and FACEIT's credentials show in no output and reach no
// other child.
#include <gtest/gtest.h>

#include "app/reels/reels.h"
#include "reels_fixture.h"

using namespace reelse2e;

namespace {

const std::string dataKey = "data-KEY-0123456789abcdef";
const std::string downloadToken = "download-TOKEN-fedcba9876543210";

class ReelsFaceit : public machine {
 protected:
  void SetUp() override {
    if (gameOrSteamRuns()) GTEST_SKIP() << "a game or Steam runs on this machine";
    machine::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(demos);
    fs::copy_file(demo, demos / "match.dem");
    spit(config / "Orvane/profile.json",
         R"({"steam":")" + player + R"(","mode":"best","limit":0,"notify":true,"faceit":true})" "\n");
    // Steam's list holds no match of the player's.
    cs2proto::CMsgGCCStrike15_v2_MatchList list;
    list.set_accountid(std::uint32_t(std::stoull(player) & 0xffffffffu));
    spit(fx.root / "matches.bin", list.SerializeAsString());
    extra = {{"FACEIT_DATA_KEY", dataKey},
             {"FACEIT_DOWNLOAD_TOKEN", downloadToken},
             {"ORVANE_TEST_CONNECT", "api.telegram.org:443:127.0.0.1:" + std::to_string(telegram.port()) +
                                         ",open.faceit.com:443:127.0.0.1:" + std::to_string(faceit.port())}};
  }

  // FACEIT knows the player, then fails the match history.
  webfake::server faceit{[](const webfake::request& r) {
                           webfake::response a;
                           if (r.target.rfind("/data/v4/players?", 0) == 0) {
                             a.headers = {{"Content-Type", "application/json"}};
                             a.body = R"({"player_id":"a1b2c3d4-0000-4000-8000-000000000001"})";
                           } else {
                             a.status = 503;
                             a.reason = "Service Unavailable";
                           }
                           return a;
                         },
                         ca.issue({"open.faceit.com"})};
};

}  // namespace

TEST_F(ReelsFaceit, AFailingFaceitIsNotedAndTheRunGoesOn) {
  ASSERT_NO_THROW(makeTakes());
  e2e::outcome o = run({"auto", "-limit", "1"});
  fx.stopSteam();
  const std::string note =
      "FACEIT обновлён не полностью · FACEIT ответил HTTP 503. Проверь привязку Steam и доступ к демкам";
  const auto out = lines(o.out);
  ASSERT_GE(out.size(), 3u) << o.out << o.err;
  EXPECT_EQ(out[0], orvane::progressLine("Проверяю матчи FACEIT", 0.04));
  EXPECT_EQ(out[1], orvane::progressLine(note, 0.04));
  EXPECT_EQ(out[2], orvane::progressLine("Проверяю Steam", 0.04));
  // The reel is made and sent; the note stays in the run's last line (Steam's
  // empty list adds its own).
  EXPECT_EQ(reels().size(), 1u) << o.out << o.err;
  EXPECT_EQ(telegram.requests().size(), 1u);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(out.back(), orvane::progressLine(
                            "Готово рилсов — 1 · проверено матчей 1 · " + note + " · только сохранённые матчи", 1));

  const auto asked = faceit.requests();
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& r : asked) EXPECT_EQ(r.headers.at("authorization"), "Bearer " + dataKey) << r.target;
  // Neither credential is in any output, nor in a file of the machine's:
  // the match-list tool, a child of the run, wrote its whole environment.
  EXPECT_EQ(outputs.find(dataKey), std::string::npos);
  EXPECT_EQ(outputs.find(downloadToken), std::string::npos);
  EXPECT_NE(slurp(fx.root / "zembrak.txt").find("env "), std::string::npos);
  for (auto it = fs::recursive_directory_iterator(fx.root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) {
      const std::string text = slurp(it->path());
      EXPECT_EQ(text.find(dataKey), std::string::npos) << it->path();
      EXPECT_EQ(text.find(downloadToken), std::string::npos) << it->path();
    }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
