// Run: build/bin/bench_appbase
#include <benchmark/benchmark.h>

#include "app/base/flags.h"
#include "app/base/json_writer.h"
#include "app/base/text.h"

namespace {

// One progress line as the reels run writes it, many times a second.
void ProgressLine(benchmark::State& state) {
  // A value with many digits, nudged by 1e-9 each round, so that the number to format keeps
  // changing.
  double p = 0.4033333333333333;
  for (auto _ : state) {
    orvane::jsonWriter w;
    w.beginObject()
        .member("message", "Запись R07 · de_mirage <3>")
        .member("progress", p)
        .endObject();
    std::string line = w.take();
    line += '\n';
    benchmark::DoNotOptimize(line);
    p += 1e-9;
  }
}
BENCHMARK(ProgressLine);

// A highlights.json of 30 clips with five kills each, indented.
void HighlightsFile(benchmark::State& state) {
  // The writer is built anew each round, so one iteration covers the whole document: 30 clips and
  // 150 kills.
  for (auto _ : state) {
    orvane::jsonWriter w(2);
    w.beginObject().member("input", "match730_003712345678901234567_0123456789_181.dem");
    w.member("map", "de_ancient").member("tick_rate", 64.0).member("mode", "json");
    w.key("clips").beginArray();
    for (int c = 0; c < 30; ++c) {
      w.beginObject()
          .member("round", c + 1)
          .member("player", "Игрок «Один»")
          .member("player_id", "76561198000000001");
      // Clip 2 spans ticks 2000 to 2700, which at 64 ticks a second is 31.25 to 42.1875 s; its
      // kills at 2000 to 2400 lie inside.
      w.member("start_tick", 1000 * c).member("end_tick_exclusive", 1000 * c + 700);
      w.member("start_seconds", 1000.0 * c / 64).member("end_seconds", (1000.0 * c + 700) / 64);
      w.key("kills").beginArray();
      for (int k = 0; k < 5; ++k)
        w.beginObject()
            .member("tick", 1000 * c + 100 * k)
            .member("victim", "bot <Ivan>")
            .member("headshot", k % 2 == 0)
            .endObject();
      w.endArray().endObject();
    }
    w.endArray().endObject();
    benchmark::DoNotOptimize(w.str());
  }
}
BENCHMARK(HighlightsFile);

void QuoteName(benchmark::State& state) {
  // Built outside the loop so that only quoting is timed. The text mixes quotes, a tab and
  // multi-byte characters.
  const std::string name = "Игрок \"Один\"\t★ ʕ•ᴥ•ʔ";
  for (auto _ : state) benchmark::DoNotOptimize(orvane::quote(name));
}
BENCHMARK(QuoteName);

void ParseCommandLine(benchmark::State& state) {
  // Mixes the accepted spellings: a value in the next argument or after "=", one or two dashes, a
  // hexadecimal number and a trailing file name.
  const std::vector<std::string> args = {"-format",  "json",  "-min", "0x3",
                                         "-gap=7.5", "--top", "0",    "demo.dem"};
  for (auto _ : state) {
    // The flag set and its targets are created inside the loop, so registering the flags is timed
    // along with parsing and no round sees values from the one before.
    orvane::flagSet f("orvane");
    std::string format;
    std::int64_t min = 0, top = 0;
    double gap = 0;
    f.stringVar(&format, "format", "mp4", "");
    f.intVar(&min, "min", 2, "");
    f.intVar(&top, "top", 5, "");
    f.floatVar(&gap, "gap", 8, "");
    benchmark::DoNotOptimize(f.parse(args));
  }
}
BENCHMARK(ParseCommandLine);

}  // namespace
