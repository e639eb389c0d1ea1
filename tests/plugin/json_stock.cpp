// Compiled against the host's stock nlohmann-json: this file must not see
// the plugin's patched copy (its target does not link vexo_json).
#include "json_stock.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "json_probe.h"
#include "plan_fixture.h"
#ifdef JSON_STOCK_WITH_APP
#include "app/capture/playback.h"
#endif

#ifdef VEXO_NLOHMANN_PATCHED
#error "the oracle must be built against the stock nlohmann-json"
#endif

namespace jsonstock {

namespace {
using Stock = jsonprobe::Probe<nlohmann::json>;
}  // namespace

// These wrappers return plain strings, so no stock json value reaches a caller that is built with
// the patched copy.
std::string InMemory(std::string_view text) { return Stock::InMemory(text); }
std::string FromStream(std::string_view text) { return Stock::FromStream(text); }
std::string InMemoryWithCallback(std::string_view text) {
  return Stock::InMemoryWithCallback(text);
}
std::string InMemoryWithComments(std::string_view text) {
  return Stock::InMemoryWithComments(text);
}
// Only the discarded flag is looked at. Skipping the fingerprint avoids its recursion, which takes
// a stack frame for each nesting level.
bool ReadsInMemory(std::string_view text) {
  return !nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false)
              .is_discarded();
}

std::string PlanText(int clips, int earlier, bool lastDemo) {
#ifdef JSON_STOCK_WITH_APP
  // The application's own plan writer, its bytes as the game copy gets them.
  std::vector<orvane::clip> list;
  // Clip i starts at 1000 + 3000 * i and its slots run 1 to 10, then repeat: i = 2 gives start
  // 7000, slot 3. Keep these numbers in step with the fixture branch below.
  for (int i = 0; i < clips; ++i) {
    orvane::clip c;
    c.start = orvane::DemoTick{1000 + 3000 * i};
    c.end = orvane::tickAfter(c.start, 400);
    orvane::kill k;
    k.tick = orvane::tickAfter(c.start, 10);
    k.slot = 1 + i % 10;
    c.kills.push_back(k);
    list.push_back(c);
  }
  const auto bytes = orvane::matchPlan(list, earlier, lastDemo);
  if (bytes.ok()) return *bytes;
  std::abort();
#else
  std::vector<plugintest::PlanClip> list;
  for (int i = 0; i < clips; ++i) list.push_back({1000 + 3000 * i, 1400 + 3000 * i, 1 + i % 10});
  return plugintest::PlanFor(list, earlier, lastDemo).dump();
#endif
}

// Defined here so that the header names no nlohmann type.
struct Documents::Store {
  std::vector<nlohmann::json> documents;
};

Documents::Documents() : store_(new Store) {}
Documents::~Documents() { delete store_; }

void Documents::ParseInMemory(std::string_view text) {
  store_->documents.push_back(
      nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false));
  // With exceptions off, bad text yields a discarded value, so it has to be tested for.
  if (store_->documents.back().is_discarded()) std::abort();
}

void Documents::ParseFromStream(const std::string& text) {
  std::istringstream in(text);
  // Bad text throws here before anything is stored.
  store_->documents.push_back(nlohmann::json::parse(in));
}

// Destroys the documents but keeps the vector's capacity for the next round.
void Documents::Clear() { store_->documents.clear(); }

}  // namespace jsonstock
