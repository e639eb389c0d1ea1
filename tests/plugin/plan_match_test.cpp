// The plan the plugin's tests play is the one the desktop application writes.
#include <gtest/gtest.h>

#include "app/capture/playback.h"
#include "plan_fixture.h"

namespace {

// The single kill sits 10 ticks into the clip and carries the slot, so a clip of 500 to 700 has
// its kill at 510.
orvane::clip ClipOf(int start, int end, int slot) {
  orvane::clip c;
  c.start = orvane::DemoTick{start};
  c.end = orvane::DemoTick{end};
  orvane::kill k;
  k.tick = orvane::DemoTick{start + 10};
  k.slot = slot;
  c.kills.push_back(k);
  return c;
}

TEST(PlanFixture, IsWhatTheApplicationWrites) {
  const std::vector<orvane::clip> clips = {ClipOf(500, 700, 3), ClipOf(1500, 1700, 5)};
  // Clip numbers count on from earlier demos: 0 earlier clips give 1-sequence and 2-sequence and a
  // final quit, 4 give 5-sequence and 6-sequence and a disconnect.
  for (const auto& [earlier, last] : {std::pair{0, true}, std::pair{4, false}}) {
    const auto bytes = orvane::matchPlan(clips, earlier, last);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(nlohmann::json::parse(*bytes),
              plugintest::PlanFor({{500, 700, 3}, {1500, 1700, 5}}, earlier, last))
        << *bytes;
  }
}

}  // namespace
