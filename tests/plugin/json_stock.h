// The stock nlohmann-json, linked beside the plugin's patched copy as the
// oracle of the JSON tests, the fuzz target and the benchmark: each function
// is jsonprobe::Probe (json_probe.h) over the stock library's json type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jsonstock {

std::string InMemory(std::string_view text);
std::string FromStream(std::string_view text);
std::string InMemoryWithCallback(std::string_view text);
std::string InMemoryWithComments(std::string_view text);
// Whether the text in memory gives a document (any depth).
bool ReadsInMemory(std::string_view text);

// The playback plan the desktop application writes for clips of one demo:
// its plan writer's bytes where the application is built, else the same
// plan from tests/plugin/plan_fixture.h.
std::string PlanText(int clips, int earlier, bool lastDemo);

// For the benchmark: documents parsed and kept (in memory, or from a stream
// of the text), then dropped all at once, so that the time of parsing can
// be told from the time of freeing.
class Documents {
 public:
  Documents();
  ~Documents();
  void ParseInMemory(std::string_view text);
  void ParseFromStream(const std::string& text);
  void Clear();

 private:
  struct Store;
  Store* store_;
};

}  // namespace jsonstock
