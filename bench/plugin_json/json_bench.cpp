// Run: build/bin/bench_plugin_json (bench/plugin_json/README.md has the
// figures and how they were taken)
//
// Side by side, on the same texts: the plugin's ParseJsonText (the one-pass
// reader) against the stock library's in-memory parse, and the plugin's
// stream parse (the file readers: the library's parser with the plugin's
// number conversion and plain-run scan) against stock's stream parse. The
// texts: a generated 24-round timeline file (68 KB) and a "playdemo"
// link message.
//
// "parse" keeps the documents and frees them outside the measured time, a
// batch at a time; "parse_free" frees each document at once, so that it
// also counts the library's (shared) teardown.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "json_corpus.h"
#include "json_stock.h"

namespace {

const std::string kTimeline = jsoncorpus::TimelineText(24, 1);
const std::string kMessage = jsoncorpus::LinkMessage(1);

enum class Path { kInMemory, kStream };

int BatchFor(const std::string& text) { return text.size() > 4096 ? 16 : 2048; }

void Plugin(benchmark::State& state, const std::string* text, Path path) {
  const int batch = BatchFor(*text);
  std::vector<vexo::Json> documents;
  documents.reserve(size_t(batch));
  for (auto _ : state) {
    state.PauseTiming();
    documents.clear();
    state.ResumeTiming();
    for (int i = 0; i < batch; ++i) {
      if (path == Path::kInMemory) {
        documents.push_back(vexo::ParseJsonText(*text));
      } else {
        std::istringstream in(*text);
        documents.push_back(vexo::Json::parse(in));
      }
    }
  }
  if (documents.back().is_discarded()) state.SkipWithError("not parsed");
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
  state.SetBytesProcessed(int64_t(state.iterations()) * batch * int64_t(text->size()));
}

void Stock(benchmark::State& state, const std::string* text, Path path) {
  const int batch = BatchFor(*text);
  jsonstock::Documents documents;
  for (auto _ : state) {
    state.PauseTiming();
    documents.Clear();
    state.ResumeTiming();
    for (int i = 0; i < batch; ++i) {
      if (path == Path::kInMemory) {
        documents.ParseInMemory(*text);
      } else {
        documents.ParseFromStream(*text);
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
  state.SetBytesProcessed(int64_t(state.iterations()) * batch * int64_t(text->size()));
}

void PluginFree(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    vexo::Json j = vexo::ParseJsonText(*text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
}

void StockFree(benchmark::State& state, const std::string* text) {
  jsonstock::Documents documents;
  for (auto _ : state) {
    documents.ParseInMemory(*text);
    documents.Clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text->size()));
}

BENCHMARK_CAPTURE(Plugin, timeline_parse, &kTimeline, Path::kInMemory);
BENCHMARK_CAPTURE(Stock, timeline_parse, &kTimeline, Path::kInMemory);
BENCHMARK_CAPTURE(Plugin, message_parse, &kMessage, Path::kInMemory);
BENCHMARK_CAPTURE(Stock, message_parse, &kMessage, Path::kInMemory);
BENCHMARK_CAPTURE(Plugin, timeline_stream_parse, &kTimeline, Path::kStream);
BENCHMARK_CAPTURE(Stock, timeline_stream_parse, &kTimeline, Path::kStream);
BENCHMARK_CAPTURE(PluginFree, timeline_parse_free, &kTimeline);
BENCHMARK_CAPTURE(StockFree, timeline_parse_free, &kTimeline);
BENCHMARK_CAPTURE(PluginFree, message_parse_free, &kMessage);
BENCHMARK_CAPTURE(StockFree, message_parse_free, &kMessage);

}  // namespace
