// Clip bounds and playback plans on small hand-built matches.
#include "app/capture/playback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

namespace orvane {
namespace {

// The victim's slot is fixed at 9, different from the camera slots used in these tests, so a
// mix-up of the two would show.
kill killAt(int tick, int slot) {
  kill k;
  k.tick = DemoTick{tick};
  k.slot = slot;
  k.victimSlot = 9;
  return k;
}

// Nothing checks the kill ticks against the bounds, so tests can build clips that must be refused.
// The round is fixed at 3, which is the R3 in the expected messages, and every kill gets the same
// slot.
clip clipOf(int start, int end, std::vector<int> killTicks, int slot = 3,
            std::string id = "76561197966986733", std::string player = "Partridge") {
  clip c;
  c.round = 3;
  c.player = std::move(player);
  c.id = std::move(id);
  c.start = DemoTick{start};
  c.end = DemoTick{end};
  for (int t : killTicks) c.kills.push_back(killAt(t, slot));
  return c;
}

match matchOf(double rate, int end) {
  match m;
  m.rate = rate;
  m.end = DemoTick{end};
  return m;
}

TEST(PrepareCS2, MovesBoundsIntoTheRecordableRange) {
  // At 64 ticks per second the first recordable tick is 64 + 98 = 162 and
  // the last kill must come before end - 65.
  match m = matchOf(64, 20000);
  // The first clip starts too early, the second needs no change and the third ends too late. The
  // last kill at 19934 is the latest allowed, as 20000 - 65 = 19935 is already out of range.
  std::vector<clip> clips = {clipOf(100, 400, {300}), clipOf(5000, 5400, {5100}),
                             clipOf(19800, 20000, {19900, 19934})};
  ASSERT_FALSE(prepareCS2(m, clips));
  EXPECT_EQ(clips[0].start.value, 162);
  EXPECT_EQ(clips[0].end.value, 400);
  // The seconds have to follow the moved ticks: 162 / 64 is 2.53125, where the old start of 100
  // would give 1.5625.
  EXPECT_DOUBLE_EQ(clips[0].from, 162.0 / 64);
  EXPECT_EQ(clips[1].start.value, 5000);
  EXPECT_DOUBLE_EQ(clips[1].to, 5400.0 / 64);
  // The end moves back from 20000 to 19935, one tick after the last kill.
  EXPECT_EQ(clips[2].end.value, 19935);

  // A fractional rate rounds half away from zero: 63.5 -> 64.
  std::vector<clip> one = {clipOf(0, 400, {300})};
  ASSERT_FALSE(prepareCS2(matchOf(63.5, 20000), one));
  EXPECT_EQ(one[0].start.value, 162);
}

TEST(PrepareCS2, Refusals) {
  const std::string ticks =
      "R3 \"Partridge\": не хватает тиков для камеры или выхода CS2, нужен полный матч";
  const std::string camera = "у \"Partridge\" нет SteamID или слота для камеры CS2";
  // The kill cases sit against the limits: 150 is before 162, and 19935 is one tick past the
  // latest kill accepted above. The long id is 2^64, one more than an unsigned 64-bit number
  // holds. Slot 0 counts as no slot, and without kills there is no slot to read. The quoted name
  // shows that quotes and line ends are escaped in the message.
  struct Case {
    const char* name;
    clip c;
    std::string want;
  } cases[] = {
      {"kill before the first recordable tick", clipOf(100, 400, {150}), ticks},
      {"kill in the last 65 ticks", clipOf(19800, 20000, {19935}), ticks},
      {"bot", clipOf(5000, 5400, {5100}, 3, "bot-4"), camera},
      {"zero id", clipOf(5000, 5400, {5100}, 3, "0"), camera},
      {"signed id", clipOf(5000, 5400, {5100}, 3, "+765"), camera},
      {"id beyond 64 bits", clipOf(5000, 5400, {5100}, 3, "18446744073709551616"), camera},
      {"no camera slot", clipOf(5000, 5400, {5100}, 0), camera},
      {"no kills", clipOf(5000, 5400, {}), camera},
      {"quoted name", clipOf(5000, 5400, {}, 3, "bot-1", "a\"b\n"),
       "у \"a\\\"b\\n\" нет SteamID или слота для камеры CS2"},
  };
  for (auto& tc : cases) {
    // A good clip goes first, so the refusal has to come from looking at the second one too.
    std::vector<clip> clips = {clipOf(5000, 5400, {5100}), tc.c};
    auto err = prepareCS2(matchOf(64, 20000), clips);
    ASSERT_TRUE(err) << tc.name;
    EXPECT_EQ(err->what(), tc.want) << tc.name;
  }

  match pov = matchOf(64, 20000);
  // The clip and the match are otherwise ones that prepareCS2 accepts, so the flag alone causes
  // the refusal.
  pov.localPOV = true;
  std::vector<clip> clips = {clipOf(5000, 5400, {5100})};
  auto err = prepareCS2(pov, clips);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->what(),
            "Vexodeck нужен серверный файл CSTV, локальная POV-демка CS2 не поддерживается");
}

// Read in binary because the plan is compared byte for byte. A missing file gives an empty string
// and no error, so the caller has to check for that.
std::string golden() {
  std::ifstream in(
      std::string(ORVANE_SOURCE_DIR) + "/tests/app/capture/data/plan-three-clips-b4-last.json",
      std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three clips have different slots, 3, 7 and 2, so a camera command placed in the wrong
// sequence cannot pass unnoticed. The second has two kills.
std::vector<clip> threeClips() {
  return {clipOf(1000, 1300, {1100}, 3), clipOf(2000, 2400, {2100, 2200}, 7),
          clipOf(5000, 5200, {5100}, 2)};
}

TEST(MatchPlan, MatchesTheGoldenPlan) {
  const std::string want = golden();
  ASSERT_FALSE(want.empty());
  // The 4 is the number of scenes that earlier demos took, so these three clips become sequences
  // 5, 6 and 7.
  auto last = matchPlan(threeClips(), 4, true);
  ASSERT_TRUE(last) << last.error().what();
  EXPECT_EQ(*last, want);

  // Not the run's last demo: only the final command differs.
  std::string notLast = want;
  const std::string quit = "\"quit\"";
  // Searching from the end picks the final command. If the plan had no quit, replace would throw
  // and fail the test.
  notLast.replace(notLast.rfind(quit), quit.size(), "\"disconnect\"");
  auto other = matchPlan(threeClips(), 4, false);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, notLast);
}

TEST(MatchPlan, Refusals) {
  auto none = matchPlan({}, 0, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what(), "нет сцен для записи");

  auto clips = threeClips();
  // The message counts clips from 1, so the clip at index 1 is scene 2.
  clips[1].kills[0].slot = 0;
  auto noSlot = matchPlan(clips, 0, true);
  ASSERT_FALSE(noSlot);
  EXPECT_EQ(noSlot.error().what(), "сцена 2: отсутствует слот камеры");
  clips[1].kills.clear();
  EXPECT_FALSE(matchPlan(clips, 0, true));
}

using json = nlohmann::ordered_json;

// The action of a sequence whose command begins with `prefix`.
json& actionOf(json& plan, int seq, const std::string& prefix) {
  for (json& a : plan[seq]["actions"])
    if (a["cmd"].get<std::string>().starts_with(prefix)) return a;
  throw std::runtime_error("no action " + prefix);
}

TEST(CheckCameraFrom, AcceptsItsOwnPlansAndAnyKeyCase) {
  auto clips = threeClips();
  auto plan = matchPlan(clips, 4, false);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(checkCameraFrom(*plan, clips, 4));

  // Keys in other letter cases, extra members and reordered sequences.
  json p = json::parse(*plan);
  // Sequences are matched to clips by the number in their startmovie command, so exchanging the
  // first and last changes nothing.
  std::swap(p[0], p[2]);
  json loud = json::array();
  for (json& seq : p) {
    json actions = json::array();
    for (json& a : seq["actions"])
      actions.push_back({{"Cmd", a["cmd"]}, {"TICK", a["tick"]}, {"x", 1}});
    loud.push_back({{"ACTIONS", actions}});
  }
  EXPECT_FALSE(checkCameraFrom(loud.dump(), clips, 4));

  // Only the last start and end of a sequence count: an earlier malformed
  // or misplaced one is passed over.
  json again = json::parse(*plan);
  // Both additions go to the front and leave the real start and end last. The same malformed
  // startmovie is an error when it replaces the real one, as the mutations below show.
  json& actions = again[1]["actions"];
  actions.insert(actions.begin(), json{{"cmd", "startmovie x-sequence"}, {"tick", 1}});
  actions.insert(actions.begin(), json{{"cmd", "endmovie"}, {"tick", 2}});
  EXPECT_FALSE(checkCameraFrom(again.dump(), clips, 4));
}

TEST(CheckCameraFrom, RejectsEverySingleMutation) {
  const auto clips = threeClips();
  // With 4 scenes before them the valid numbers are 5, 6 and 7. The cases below try 8, 4 and a
  // second 5 against that range.
  const json base = json::parse(*matchPlan(clips, 4, true));
  const std::string badNumber = "неверный номер сцены Vexodeck";
  struct Case {
    const char* name;
    std::function<void(json&)> mutate;
    std::string want;
  } cases[] = {
      {"a sequence missing", [](json& p) { p.erase(p.end() - 1); },
       "число сцен Vexodeck не совпадает с заданием"},
      {"a sequence too many", [](json& p) { p.push_back(p[0]); },
       "число сцен Vexodeck не совпадает с заданием"},
      {"number past the clips",
       [](json& p) { actionOf(p, 2, "startmovie")["cmd"] = "startmovie 8-sequence"; }, badNumber},
      {"number of an earlier demo",
       [](json& p) { actionOf(p, 0, "startmovie")["cmd"] = "startmovie 4-sequence"; }, badNumber},
      {"number repeated",
       [](json& p) { actionOf(p, 1, "startmovie")["cmd"] = "startmovie 5-sequence"; }, badNumber},
      {"no startmovie", [](json& p) { actionOf(p, 0, "startmovie")["cmd"] = "echo"; }, badNumber},
      {"start tick", [](json& p) { actionOf(p, 1, "startmovie")["tick"] = 2001; },
       "сцена 2: Vexodeck изменил тики записи"},
      {"end tick", [](json& p) { actionOf(p, 2, "endmovie")["tick"] = 5199; },
       "сцена 3: Vexodeck изменил тики записи"},
      {"camera before spec_mode",
       [](json& p) {
         // Only the commands change places while the ticks stay, so the camera is now chosen
         // before the spectator mode is set.
         std::swap(actionOf(p, 0, "spec_mode")["cmd"], actionOf(p, 0, "spec_player")["cmd"]);
       },
       "камера R3 \"Partridge\" не назначена на нужный слот"},
      {"camera slot", [](json& p) { actionOf(p, 1, "spec_player")["cmd"] = "spec_player 8"; },
       "камера R3 \"Partridge\" не назначена на нужный слот"},
      {"camera tick", [](json& p) { actionOf(p, 2, "spec_player")["tick"] = 4969; },
       "камера R3 \"Partridge\" не назначена на нужный слот"},
      {"unreadable number",
       [](json& p) { actionOf(p, 0, "startmovie")["cmd"] = "startmovie x-sequence"; },
       "expected integer"},
      {"wrong suffix", [](json& p) { actionOf(p, 0, "startmovie")["cmd"] = "startmovie 5-take"; },
       "input does not match format"},
      {"number past 32 bits",
       [](json& p) { actionOf(p, 0, "startmovie")["cmd"] = "startmovie 4294967301-sequence"; },
       badNumber},
      {"number past 64 bits",
       [](json& p) {
         // Twenty nines do not fit even 64 bits, so reading the number itself fails, with a
         // message different from that for a number out of range.
         actionOf(p, 0, "startmovie")["cmd"] = "startmovie 99999999999999999999-sequence";
       },
       "integer overflow on token 99999999999999999999"},
  };
  for (auto& tc : cases) {
    // Each case changes a fresh copy, so a failure can only come from its own mutation.
    json p = base;
    tc.mutate(p);
    auto err = checkCameraFrom(p.dump(), clips, 4);
    ASSERT_TRUE(err) << tc.name;
    EXPECT_EQ(err->what(), tc.want) << tc.name;
  }
}

TEST(CheckCameraFrom, DecodingFailures) {
  const auto clips = threeClips();
  // In turn: no text, a tick given as a string, a fractional tick, an object where an array
  // belongs, a command that is a number, and an array cut short. The wording is left open, and
  // only a non-empty message is required.
  for (const char* bytes :
       {"", "[{\"actions\":[{\"tick\":\"96\"}]}]", "[{\"actions\":[{\"tick\":9.5}]}]",
        "{\"actions\":[]}", "[{\"actions\":[{\"cmd\":7}]}]", "[[]"}) {
    auto err = checkCameraFrom(bytes, clips, 4);
    ASSERT_TRUE(err) << bytes;
    EXPECT_FALSE(err->what().empty());
  }
}

}  // namespace
}  // namespace orvane
