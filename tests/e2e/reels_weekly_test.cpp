// `orvane weekly` on the player's machine: three 1-s reels of this week in
// the video folder with their statistics, the movie made with real ffmpeg
// and, with Telegram on, sent to the Telegram fake.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/reels/reels.h"
#include "reels_fixture.h"

using namespace reelse2e;

namespace {

// Builds the player's week by hand and lets the real program work on it. Each reel is a statistics
// file plus a playable video whose name ends in the same key, so the two must be written from one
// set of values. The test then compares the run's printed lines, the movie in the video folder and
// the single upload with each other.
class ReelsWeekly : public machine {
 protected:
  void SetUp() override {
    machine::SetUp();
    if (HasFatalFailure()) return;
    extra = {{"TZ", "UTC"}};
  }
  // A reel of this week: its statistics and a 1-s picture of one colour.
  void reel(const std::string& key, const std::string& map, const std::string& title, int round,
            int daysAgo, double score, const std::string& colour) {
    // Reels 1, 2 and 3 days old lie well inside the seven days, so the run's duration cannot push
    // one out.
    const auto played = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) -
                        std::int64_t(daysAgo) * 86400;
    nlohmann::ordered_json g = {{"played", played}};
    // The outer braces make an array holding one object, as a match can have several highlights.
    g["highlights"] = {{{"key", key}, {"map", map}, {"round", round}, {"title", title},
                        {"played", played}, {"score", score}}};
    spit(config / "Orvane/stats" / player / (key + ".json"), g.dump() + "\n");
    char r[8];
    // Round 7 gives "R07", so the first file is "Mirage — ACE — R07 — 0a1b2c3d.mp4".
    std::snprintf(r, sizeof r, "R%02d", round);
    const fs::path file = videos / (map + " — " + title + " — " + r + " — " + key + ".mp4");
    fs::create_directories(videos);
    // The single quotes keep the spaces in the file name within one shell argument.
    const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i color=c=" + colour +
                            ":s=1080x1920:r=60:d=1 -f lavfi -i sine=frequency=440:sample_rate=48000:"
                            "duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                            "-shortest '" + file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

}  // namespace

TEST_F(ReelsWeekly, TheMovieIsMadeAndSent) {
  reel("0a1b2c3d", "Mirage", "ACE", 7, 1, 9, "red");
  reel("11111111", "Nuke", "4K", 12, 2, 7, "lime");
  reel("22222222", "Inferno", "3K", 3, 3, 5, "blue");
  e2e::outcome o = run({"weekly"});
  ASSERT_EQ(o.status, 0) << o.err << o.out;
  EXPECT_EQ(o.err, "");

  std::string movie;
  // The movie lands beside its source reels, so its prefix picks it out; without one the name
  // stays empty and the pattern below fails.
  for (const auto& name : reels())
    if (name.rfind("Лучшее за неделю · ", 0) == 0) movie = name;
  EXPECT_TRUE(std::regex_match(movie, std::regex("Лучшее за неделю · [0-9]{4}-[0-9]{2}-[0-9]{2}\\.mp4"))) << movie;
  // Three 1-s reels give "раундов 3 · 3 с"; comparing the whole list also rejects extra progress
  // lines.
  EXPECT_EQ(lines(o.out), (std::vector<std::string>{
                              orvane::progressLine("Ищу лучшие раунды за семь дней", 0.04),
                              orvane::progressLine("Монтирую полные серии · раундов 3 · 3 с", 0.25),
                              orvane::progressLine("Готово · " + movie, 1)}));

  const auto sent = telegram.requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto parts = webfake::formParts(sent[0]);
  ASSERT_EQ(parts.size(), 4u);
  // The caption is the file name less the four characters of ".mp4".
  EXPECT_EQ(parts[1].data, movie.substr(0, movie.size() - 4));
  EXPECT_EQ(parts[3].data, slurp(videos / movie));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
