/*
 * Holds the current demo's plan as a queue of sequences and sends the front sequence's commands to
 * the console as the demo's tick passes them. LoadSequences parses into a local queue and moves it
 * into sequenceStore under sequencesMutex, which PlaySequencesAtTick also holds while it compares
 * action ticks with previousTick and the current tick. The mutex is not recursive, so the sequence
 * count is mirrored in an atomic that a command can read while an action is still running.
 * ResetSequencePlayback puts previousTick back to -1, without which a new demo would start from
 * the old one's last tick.
 */
#include "playback/sequences.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/playback_plan.h"
#include "core/core.h"
#include "core/log.h"
#include "core/platform.h"
#include "json/json.h"
#include "playback/side_files.h"

namespace vexo {
namespace {

std::mutex sequencesMutex;
std::deque<PlanSequence> sequenceStore;
std::atomic<int32_t> sequenceCount{0};
// The tick of the previous playing frame, -1 before the first of a demo.
int32_t previousTick = -1;

// Under sequencesMutex.
void StoreChanged() { sequenceCount = int32_t(sequenceStore.size()); }

// Calls fn for each element: array elements in order, object values in key
// order, any other value as the only element.
template <typename Fn>
void ForEachElement(const Json& value, Fn fn) {
  if (value.is_array() || value.is_object()) {
    for (const Json& element : value) fn(element);
  } else {
    fn(value);
  }
}

// A null element, or one whose "actions" is missing or null, still gives an empty sequence and
// keeps its place in the queue. An entry without "tick" or "cmd" throws, which makes LoadSequences
// give up the whole plan.
PlanSequence ReadSequence(const Json& element) {
  PlanSequence sequence;
  if (element.is_null()) return sequence;
  if (!element.is_object()) (void)element.at("actions");  // raises the library's type error
  const auto found = element.find("actions");
  if (found == element.end() || found->is_null()) return sequence;
  ForEachElement(*found, [&](const Json& entry) {
    PlanAction action;
    action.tick = JsonInt32(entry.at("tick"));
    action.cmd = entry.at("cmd").get<std::string>();
    sequence.push_back(std::move(action));
  });
  return sequence;
}

void LogLines(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) LogMessage("%s", line.c_str());
}

}  // namespace

void LoadSequences(const std::string& demoPath) {
  std::lock_guard<std::mutex> lock(sequencesMutex);
  // Emptied before the file is opened, so every early return below leaves no sequences of the
  // previous demo behind.
  sequenceStore.clear();
  StoreChanged();
  const std::string planPath = demoPath + ".json";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(planPath, "rb"),
                                                        &std::fclose);
  if (!file) {
    LogMessage("JSON sequences file not found at %s", planPath.c_str());
    return;
  }
  LogMessage("Loading JSON file %s", planPath.c_str());
  std::deque<PlanSequence> loaded;
  try {
    const Json document = Json::parse(file.get());
    LogLines(WriteIndentedJson(document, 2));
    if (document.is_null() || document.empty()) {
      LogMessage("No sequences found in JSON file");
      return;
    }
    LogMessage("Loading %d sequences", int(document.size()));
    ForEachElement(document, [&](const Json& element) {
      loaded.push_back(ReadSequence(element));
      LogMessage("Sequence with %d actions loaded", int(loaded.back().size()));
    });
  } catch (const Json::exception& e) {
    LogMessage("JSON sequences file %s can't be read: %s", planPath.c_str(), e.what());
    return;
  }
  sequenceStore = std::move(loaded);
  StoreChanged();
  LogMessage("%d sequences loaded", int(sequenceStore.size()));
}

void PlaySequencesAtTick(void* engine, int32_t tick) {
  std::lock_guard<std::mutex> lock(sequencesMutex);
  if (tick == previousTick) return;
  const int32_t previous = previousTick;
  previousTick = tick;
  if (sequenceStore.empty()) return;
  const PlanSequence& front = sequenceStore.front();
  for (const PlanAction& action : front) {
    // The range excludes the previous tick and includes the current one: going from 100 to 104
    // runs the actions at 101 to 104. After a jump back, say from 9000 to 10, the range is empty,
    // and the next call starts from 10.
    if (!(previous < action.tick && action.tick <= tick)) continue;
    if (action.cmd == plan::kPausePlayback) {
      LogMessage("[%d] Pausing demo playback", tick);
      ExecuteConsoleText(engine, cs2::cmd::kPause);
      // This stalls the game thread with the mutex held, so a LoadSequences on another thread
      // waits too.
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      LogMessage("[%d] Resuming demo playback", tick);
      ExecuteConsoleText(engine, cs2::cmd::kResume);
    } else if (action.cmd == plan::kNextSequence) {
      LogMessage("[%d] Going to next sequence, remaining sequences: %d", tick,
                 int(sequenceStore.size()) - 1);
      sequenceStore.pop_front();  // `front` and `action` are gone from here on
      StoreChanged();
      ExecuteConsoleText(engine, (std::string(cs2::cmd::kGotoTick) + " 0").c_str());
      // Actions listed after this one go with their sequence, even those due at the same tick.
      return;
    } else {
      LogMessage("[%d] Executing: %s", tick, action.cmd.c_str());
      ExecuteConsoleText(engine, action.cmd.c_str());
      LogMessage("[%d] Executed: %s", tick, action.cmd.c_str());
    }
  }
}

int32_t GetSequenceCount() { return sequenceCount.load(); }

void ResetSequencePlayback() {
  std::lock_guard<std::mutex> lock(sequencesMutex);
  previousTick = -1;
}

}  // namespace vexo
