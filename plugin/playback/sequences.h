// The playback plan player. The desktop application writes a plan beside
// each demo copy (<demo>.json): per clip a list of console commands with the
// demo tick at which each runs. The player loads the plan of the demo about
// to be played and, on the game thread, executes every action the demo's
// tick has passed since the previous playing frame.
//
// "pause_playback" (a 2 s pause of the demo) and "go_to_next_sequence" (drop
// the front sequence and seek to tick 0) are the plugin's own commands;
// everything else goes to the game's console as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

struct PlanAction {
  int32_t tick = 0;
  std::string cmd;
};
using PlanSequence = std::vector<PlanAction>;

// Replaces the store with the plan of `demoPath` (its path + ".json"); a plan
// is loaded whole or not at all. App-link or start-up thread.
void LoadSequences(const std::string& demoPath);

// Executes the due actions of the front sequence (game thread, once per
// playing frame). Holds the plan's lock for the whole pass, 2 s pauses
// included.
void PlaySequencesAtTick(void* engineToClient, int32_t tick);

// The number of sequences left. Takes no lock, so it may be called from
// anywhere, also from a console command that a plan action runs.
int32_t GetSequenceCount();

// Forgets the previous playing frame's tick: called when a demo starts
// playing, so that the actions at the first ticks of every demo run.
void ResetSequencePlayback();

}  // namespace vexo
