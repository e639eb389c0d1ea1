// An excerpt of a written match reads in the project's reader and in the
// npm demo parser: exactly the stretch's kills, at the source tick minus the
// snapshot tick, and every position at excerpt tick k equal to the source's
// at snapshot + k.

#include <cs2demo/demo.h>
#include <demowriter/demowriter.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "../common/shell.h"
#include "app/internal/demcut/demcut.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string run(const std::string& cmd) { return testing_shell::commandOutput(cmd); }

// The script's standard error is folded into its output, so a Node error message ends up in the
// text given to json::parse, which throws and fails the test instead of passing over the problem.
// The ticks travel as one comma-separated argument.
json independent(const fs::path& demo, const std::string& ticks) {
  const std::string src = ORVANE_SOURCE_DIR;
  return json::parse(run("NODE_PATH='" + src + "/node_modules' node '" + src +
                         "/tests/demcut/dp2_excerpt.js' '" + demo.string() + "' '" + ticks +
                         "' 2>&1"));
}

// The npm parser names bots null.
std::string nameOf(const json& j) { return j.is_string() ? j.get<std::string>() : "(bot)"; }

using pose = std::tuple<float, float, float, float>;  // x, y, z, yaw

// What one full pass of the project's reader collected. A status that holds a value means the
// parse failed, and an empty one means it reached the end.
struct reading {
  std::vector<std::pair<int, std::string>> kills;              // tick, victim
  std::map<int, std::map<std::string, pose>> alive;            // tick -> name -> pose
  cs2demo::Status status;
};

// The callbacks hold references to the local parser and result and fire only inside parseToEnd, so
// they must be registered before that call. Nothing from the parser outlives this function: names
// and coordinates are copied into the result.
reading ours(const fs::path& demo) {
  reading r;
  std::ifstream in(demo, std::ios::binary);
  cs2demo::Parser p(in);
  p.onKill([&](const cs2demo::Kill& k) {
    r.kills.emplace_back(p.state().tick().value, k.victim ? k.victim->name : "");
  });
  // The tick is the key, so a second frame at the same tick overwrites a player's pose instead of
  // adding one. Dead players are left out, and a tick with nobody alive gets no entry.
  p.onFrameDone([&] {
    for (const cs2demo::Player* pl : p.state().players())
      if (pl->alive)
        r.alive[p.state().tick().value][pl->name] = {pl->position.x, pl->position.y,
                                                     pl->position.z, pl->yaw};
  });
  r.status = p.parseToEnd();
  return r;
}

}  // namespace

TEST(Excerpt, BothReadersSeeTheStretchAtRelativeTicks) {
  // The process id keeps test programs running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("demcut-readers-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto s = demowriter::parseScenario(R"({
    "map": "de_inferno", "full_packet_seconds": 5,
    "players": [
      {"name": "Alpha", "steamid": "76561198000000001", "team": 2},
      {"name": "Bravo", "steamid": "76561198000000002", "team": 2},
      {"name": "Charlie", "steamid": "76561198000000003", "team": 3},
      {"name": "Delta", "bot": true, "team": 3}],
    "rounds": [
      {"start": 400, "freeze_end": 600, "end": 1200, "winner": 2, "kills": [
        {"tick": 700, "killer": "Alpha", "victim": "Charlie"},
        {"tick": 900, "killer": "Delta", "victim": "Bravo"},
        {"tick": 1100, "killer": "Alpha", "victim": "Delta", "headshot": true}]},
      {"start": 1400, "freeze_end": 1600, "end": 2200, "winner": 3, "kills": [
        {"tick": 1800, "killer": "Charlie", "victim": "Alpha"}]}]
  })");
  demowriter::writeDemo(s, dir / "match.dem");
  // The asked stretch starts at 850, but the excerpt has to begin at a full packet. With one every
  // 320 ticks the last at or before 850 is 640, as the next is 960. Cut returns that tick, and the
  // checks below use it to convert between the two clocks.
  auto snap = orvane::demcut::Cut((dir / "match.dem").string(), (dir / "cut.dem").string(), 850,
                                  1150, 64);
  ASSERT_TRUE(snap) << snap.error().what();
  const int base = *snap;
  EXPECT_EQ(base, 640);  // full packets every 320 ticks

  const reading src = ours(dir / "match.dem");
  const reading cut = ours(dir / "cut.dem");
  ASSERT_FALSE(cut.status) << cut.status->describe();
  // Every kill from the snapshot to the end of the stretch, none after.
  const std::vector<std::pair<int, std::string>> want = {
      {700 - base, "Charlie"}, {900 - base, "Bravo"}, {1100 - base, "Delta"}};
  // In excerpt ticks the list is 60, 260 and 460. The kill at 700 is before the asked start of 850
  // yet belongs here, because it comes after the snapshot at 640. The kill at 1800 is past the end
  // of 1150 and must be absent.
  EXPECT_EQ(cut.kills, want);
  // Positions: every tick the excerpt holds after its snapshot.
  ASSERT_FALSE(cut.alive.empty());
  int compared = 0;
  for (const auto& [k, players] : cut.alive) {
    // Ticks up to and including the snapshot are not compared; the first one checked is excerpt
    // tick 1, source tick 641.
    if (k <= 0) continue;
    auto at = src.alive.find(k + base);
    ASSERT_NE(at, src.alive.end()) << k;
    // The maps are compared whole and the floats exactly, so this also fails when a player is
    // alive in one file and dead or missing in the other.
    EXPECT_EQ(players, at->second) << "excerpt tick " << k;
    ++compared;
  }
  // Map keys are unique, so 510 compared entries mean 510 different ticks: a gap in the excerpt
  // lowers the count and frames past the stretch raise it.
  EXPECT_EQ(compared, 1150 - base);

  // The independent parser, at a few ticks of both files.
  const std::vector<int> probe = {1, 100, 260, 400, 510};
  // Both lists come from the same probes, so excerpt tick 260 is asked as 900 in the source. That
  // is the tick Bravo dies, and 510 is the last tick of the stretch.
  std::string cutTicks, srcTicks;
  for (int k : probe) {
    cutTicks += std::to_string(k) + ",";
    srcTicks += std::to_string(k + base) + ",";
  }
  const json dc = independent(dir / "cut.dem", cutTicks);
  const json ds = independent(dir / "match.dem", srcTicks);
  ASSERT_EQ(dc["kills"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(dc["kills"][i]["tick"].get<int>(), want[i].first);
    // Delta is the bot, whose name this parser gives as null, so only the tick of that kill is
    // checked.
    if (want[i].second != "Delta") {
      EXPECT_EQ(nameOf(dc["kills"][i]["victim"]), want[i].second);
    }
  }
  // Source rows are stored under excerpt ticks, so tick 740 is filed as 100 and both files can be
  // looked up with one key. The scenario has a single bot, so the shared "(bot)" name cannot make
  // two rows collide.
  std::map<std::pair<int, std::string>, std::vector<double>> fromSource;
  for (const json& t : ds["ticks"])
    fromSource[{t["tick"].get<int>() - base, nameOf(t["name"])}] = {
        t["X"], t["Y"], t["Z"], t["yaw"]};
  ASSERT_FALSE(dc["ticks"].empty());
  for (const json& t : dc["ticks"]) {
    const std::pair<int, std::string> key{t["tick"].get<int>(), nameOf(t["name"])};
    ASSERT_TRUE(fromSource.count(key)) << key.first << " " << key.second;
    EXPECT_EQ((std::vector<double>{t["X"], t["Y"], t["Z"], t["yaw"]}), fromSource[key])
        << key.first << " " << key.second;
  }
  // The loop shows that each excerpt row has a match in the source; equal counts cover the other
  // direction, a source row that the excerpt lacks.
  EXPECT_EQ(dc["ticks"].size(), ds["ticks"].size());
  fs::remove_all(dir);
}
