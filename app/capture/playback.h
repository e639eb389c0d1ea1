// Clip bounds and the playback plan.
//
// The game records a clip by playing the demo and following a timed list of
// console commands: settle the game's settings, jump to just before the clip,
// put the spectator camera on the killer, pause, record, stop, and go on to
// the next clip or leave. This file makes clips recordable in the game
// (prepareCS2), writes that list for one demo (matchPlan) and checks a plan
// against its clips before it is used (checkCameraFrom).
//
// Plan file format (read by the plugin's plan player, keep it stable):
//   [{"actions":[{"tick":96,"cmd":"sv_cheats 1"},...]},...]
// one object per clip in clip order, compact, no trailing newline.
//
// [SECTION] Clip bounds
// [SECTION] Playback plan
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/match/demo.h"
#include "app/base/failure.h"
#include "app/match/highlights.h"

namespace orvane {

// One timed console command of a playback plan.
struct action {
  DemoTick tick;    // "tick": when the command runs
  std::string cmd;  // "cmd": console text
};

//-----------------------------------------------------------------------------
// [SECTION] Clip bounds
//-----------------------------------------------------------------------------
// Moves each clip's start past the demo's first second and its end before the
// last 65 ticks, so the game has time to seek, aim the camera and leave.
// Refuses point-of-view demos, bots and clips without a camera slot. Earlier
// clips may already be changed when a later one fails; drop the list then.
status prepareCS2(const match& m, std::vector<clip>& clips);

//-----------------------------------------------------------------------------
// [SECTION] Playback plan
//-----------------------------------------------------------------------------
// `before` is the number of clips recorded earlier in the same run of the
// game (recordings are numbered across demos); `last` says whether this demo
// is the run's last, which decides between "quit" and "disconnect".
std::vector<action> clipActions(const clip& c, int sequence, bool lastClip, bool lastDemo);
result<std::string> matchPlan(const std::vector<clip>& clips, int before, bool last);

// Checks plan bytes against the clips they were made for: one sequence per
// clip, each numbered once, recording exactly the clip's ticks with the
// camera on the clip's slot.
status checkCameraFrom(std::string_view plan, const std::vector<clip>& clips, int before);

}  // namespace orvane
