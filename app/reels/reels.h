// The background runs: "reels", "auto", "index" and "weekly".
//
// A reels run gathers the recent demos, reads each match, plans one reel per
// chosen highlight, has the game record the takes that are missing, renders
// every reel whose takes are complete, delivers it, and reports each step as
// a progress line on its standard output:
//   {"message":"Проверяю Steam","progress":0.04}
// (these two members in this order; <, > and & escaped; numbers in their
// shortest form, computed with the grouping the run's steps name, so
// 0.9900000000000001 can appear). Failures go to standard error as they
// happen; the run's own failure is the summary, the number of failures and
// the last failure.
//
// Names and folders this file owns:
//   reels   <video folder>/"<map> — <title> — R<nn> — <demo key>.mp4"; a
//           re-cut in another look "<base> · Noir.mp4", "<base> · Noir 2.mp4"
//   takes   <cache>/takes/<SteamID64>/<demo key>/, kept across runs
// Reels are never overwritten: an existing reel is skipped, a re-cut takes
// a free variant name, and a reel that appears while a run renders fails
// that reel and stays as it was.
//
// [SECTION] Names     reelNamePattern, reelName, variant, bareName
// [SECTION] Progress  progress lines
// [SECTION] Plan      project, reelPlan, buildReels, makeReels
// [SECTION] Run       the queue, reading a demo, runGames, recut, index, runStudio
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/capture/cs2.h"
#include "app/match/demo.h"
#include "app/match/highlights.h"
#include "app/reels/delivery.h"
#include "app/reels/matches.h"
#include "app/video/soundtrack.h"

namespace re2 {
class RE2;
}

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Names
//-----------------------------------------------------------------------------
// Recognises reel names:
//   ^(.+ — .+ — R[0-9]+ — ([0-9a-f]{8}))(?: · [A-Za-z]+(?: [0-9]+)?)?\.mp4$
// group 1 is the base name, group 2 the demo key. Built once; read-only.
const re2::RE2& reelNamePattern();
// "%s — %s — R%02d — %s.mp4" of the map's display name, the title, the
// round and the demo key.
std::string reelName(const std::string& arena, const std::string& title, int round,
                     const std::string& key);
// The first free name for a re-cut of `reel` in `style`: "<base> · Style.mp4",
// then "<base> · Style 2.mp4", 3, ...
result<std::string> variant(const std::string& reel, const std::string& style);
// A bare file name: not empty, not "." or "..", and no "/", "\" or ":" (the
// separators of either platform, on every platform).
bool bareName(std::string_view name);

//-----------------------------------------------------------------------------
// [SECTION] Progress
//-----------------------------------------------------------------------------
using progressFn = std::function<void(const std::string& message, double value)>;
// {"message":...,"progress":...} without the newline.
std::string progressLine(const std::string& message, double value);
// Writes one progress line and its newline on standard output in one write,
// flushed at once.
status progress(const std::string& message, double value);

//-----------------------------------------------------------------------------
// [SECTION] Plan
//-----------------------------------------------------------------------------
// One planned reel.
struct project : orvane {
  std::vector<clip> parts;  // the takes, `file` their full paths
  std::string dest;         // the reel's final path
  mix preset;               // its look
  std::string arena;        // the map's display name
  double rate = 0;          // the demo's tick rate
};

// A run's plan: the reels to render and the demos to record.
struct reelPlan {
  std::vector<project> projects;
  std::vector<captureJob> jobs;

  // Plans the reels of one match read from `demo` (the plain copy to play),
  // its takes in `takes`, the reels in `out`. Failures of single highlights
  // are collected and returned joined; a failure that stops the planning of
  // the match leaves nothing of it in the plan.
  status add(batch& run, const std::string& demo, const std::string& takes, const std::string& out,
             const match& m);
  // Records every capture job in one run of the game.
  status record(const production& p, const progressFn& report);
};

// The progress line of scene `s` of job `j` (both from 0) while jobs with
// `clips` clips each are recorded.
std::pair<std::string, double> sceneStep(const std::vector<int>& clips, int j, int s);

struct builtReels {
  int reels = 0;  // reels made
  status err;     // every failure, joined
};
// Records, then renders each project whose takes are all there.
builtReels buildReels(batch& run, reelPlan& plan, const progressFn& report);
// add and buildReels for one demo.
builtReels makeReels(batch& run, const std::string& demo, const std::string& takes,
                     const std::string& out, const progressFn& report, const match& m);

//-----------------------------------------------------------------------------
// [SECTION] Run
//-----------------------------------------------------------------------------
// <cache>/takes/<player>/<demo key>.
std::string takes(const batch& run, const std::string& demo);
// The order of the matches: the listed paths in their order, then (unless
// listedOnly) the other known demos with a local file, newest first.
std::vector<replay> replayQueue(const replayMap& known, const std::vector<std::string>& listed,
                                bool listedOnly);

struct readDemo {
  plainDemo plain;  // the demo itself, or a scratch copy of it decompressed
  match m;
  status err;
};
// Reads one demo and records the player's statistics of it.
readDemo readReplay(const batch& run, const replay& r);

// Examines up to four matches of the queue, builds their reels, ends with
// the summary.
status runGames(batch& run, const std::vector<replay>& queue, std::vector<std::string> notes,
                const progressFn& report);
// The "-remix" run: one existing reel cut again in the run's look.
status recut(batch& run, const progressFn& report);
// The "index" run: the statistics of every known demo.
status index(const paths& folders, const std::string& player, const progressFn& report,
             const serviceConfig& services = {});
status indexReplay(const std::string& data, const std::string& player, const replay& r);

// What a run needs besides its folders and settings files.
struct runSettings {
  serviceConfig services;
  steamTool tool = shippedSteamTool();
};
// The command words "reels", "auto", "index" and "weekly" with their
// options.
status runStudio(const std::string& word, const std::vector<std::string>& args,
                 const runSettings& settings = {});

}  // namespace orvane
