// A year of games for one player: 600 statistics files with four highlights
// each, read back one month at a time; and the highlights of a 30-round
// match in each director mode.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "app/match/director.h"
#include "app/match/director_stats.h"
#include "app/base/json_writer.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Names both the statistics folder and the player whose highlights are directed.
const std::string me = "76561197966986733";
const std::string pal = "76561197960265729";
const std::string foe = "76561197960265730";

constexpr int64_t jan2026 = 1767225600;  // 2026-01-01 00:00 UTC

fs::path yearOfGames(int games) {
  const fs::path data = fs::temp_directory_path() / "orvane-bench-stats";
  // The folder name is fixed, so files of an interrupted run could still be there and would add to
  // the count.
  fs::remove_all(data);
  const fs::path folder = data / "stats" / me;
  fs::create_directories(folder);
  for (int i = 0; i < games; ++i) {
    gameStats g;
    // Spreads the games evenly over 365 days: 600 games lie 52,560 s apart. Widening i first
    // matters, as 599 * 365 * 86400 does not fit in 32 bits.
    g.played = jan2026 + int64_t(i) * 365 * 86400 / games;
    g.kills = 20;
    for (int h = 0; h < 4; ++h) {
      rankedOrvane r;
      char key[16];
      // Eight hex digits of the game's index make the key, and so the file name, unique per game.
      std::snprintf(key, sizeof key, "%08x", i);
      r.key = key;
      r.map = "Mirage";
      r.round = h * 5 + 1;
      r.title = "3K";
      r.played = g.played;
      r.score = 30 + (i * 7 + h * 13) % 90;
      g.highlights.push_back(r);
    }
    jsonWriter w;
    writeJSON(w, g);
    std::ofstream(folder / (g.highlights[0].key + ".json"), std::ios::binary) << w.str() << "\n";
  }
  return data;
}

void BM_ReadMonth(benchmark::State& state) {
  const fs::path data = yearOfGames(static_cast<int>(state.range(0)));
  // 350 days after 1 January is 17 December, so about 51 of 600 evenly spaced games fall in the
  // month read.
  const auto december = statsTime(std::chrono::seconds(jan2026 + 350 * 86400));
  for (auto _ : state) {
    playerStats s;
    auto err = readStats(data.string(), me, december, s);
    if (err) state.SkipWithError(err->what().c_str());
    benchmark::DoNotOptimize(s);
  }
  fs::remove_all(data);
}
// The argument is the number of games on disk, which shows how the cost of reading one month grows
// with the files around it.
BENCHMARK(BM_ReadMonth)->Arg(100)->Arg(600)->Unit(benchmark::kMillisecond);

match longMatch() {
  match m;
  m.map = "de_mirage";
  m.rate = 64;
  for (int n = 1; n <= 30; ++n) {
    round r;
    r.number = n;
    r.start = DemoTick{(n - 1) * 8000};
    r.end = DemoTick{n * 8000};
    r.live = tickAfter(r.start, 1000);
    // Kills rotate by k % 3: k = 0, 3, 6 are mine against foe, 1, 4, 7 are foe killing me, and 2,
    // 5 are pal against foe. Each round thus offers three kills, three deaths and two kills by a
    // teammate.
    for (int k = 0; k < 8; ++k) {
      kill x;
      x.tick = tickAfter(r.live, 300 * k);
      const bool mine = k % 3 == 0, theirs = k % 3 == 1;
      x.killer = mine ? me : theirs ? foe : pal;
      x.target = mine || !theirs ? foe : me;
      x.name = x.killer;
      x.victim = x.target;
      x.slot = 1 + k % 3;
      x.victimSlot = 5;
      x.team = theirs ? teamCT : teamT;
      x.headshot = k % 2 == 0;
      r.kills.push_back(x);
    }
    m.rounds.push_back(r);
  }
  m.end = DemoTick{30 * 8000};
  return m;
}

void BM_Direct(benchmark::State& state) {
  static const directorMode modes[] = {directorMode::best, directorMode::pov, directorMode::deaths,
                                       directorMode::squad};
  // The benchmark argument is an index into modes. DenseRange(0, 3) includes both ends, so a mode
  // added to the array needs a wider range too.
  const directorMode mode = modes[state.range(0)];
  const match m = longMatch();
  state.SetLabel(std::string(modeName(mode)));
  for (auto _ : state) {
    // Building the shots of each highlight is timed together with finding the highlights.
    auto list = direct(m, me, {pal}, mode);
    for (const orvane& o : list) benchmark::DoNotOptimize(shots(m, mode, o));
  }
}
BENCHMARK(BM_Direct)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
