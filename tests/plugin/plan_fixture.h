// The playback plan the desktop application writes for a demo's clips,
// built by hand from the plan's documented action table, for the plugin's
// tests (plan_match_test.cpp checks it against the application's writer).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/playback_plan.h"

namespace plugintest {

struct PlanClip {
  int start, end, slot;
};

// `earlier`: clips of earlier demos in the same run; `lastDemo`: the run's
// last demo ("quit") or not ("disconnect").
inline nlohmann::json PlanFor(const std::vector<PlanClip>& clips, int earlier, bool lastDemo) {
  nlohmann::json plan = nlohmann::json::array();
  for (size_t i = 0; i < clips.size(); ++i) {
    const PlanClip& c = clips[i];
    nlohmann::json actions = nlohmann::json::array();
    auto add = [&](int tick, const std::string& cmd) {
      actions.push_back({{"tick", tick}, {"cmd", cmd}});
    };
    for (const char* cmd : plan::kSettleCommands) add(96, cmd);
    add(96, "demo_gototick " + std::to_string(c.start - 65));
    add(c.start - 64, "spec_show_xray 0");
    add(c.start - 64, "host_framerate 60");
    add(c.start - 32, "spec_mode 1");
    add(c.start - 32, "spec_player " + std::to_string(c.slot));
    add(c.start - 4, "pause_playback");
    add(c.start, "startmovie " + std::to_string(earlier + int(i) + 1) + "-sequence");
    add(c.end, "endmovie");
    add(c.end + 64, i + 1 < clips.size() ? "go_to_next_sequence"
                    : lastDemo           ? "quit"
                                         : "disconnect");
    plan.push_back({{"actions", actions}});
  }
  return plan;
}

}  // namespace plugintest
