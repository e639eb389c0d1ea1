// The task runner, the watcher's start and the library files.
//
// Background work never runs inside the process that asked for it: `task`
// starts the program itself with a command word and reads the child's
// progress lines back into job reports. `library` decides where a player's
// reels go: the video folder for the library's owner, a subfolder named by
// the SteamID64 for anyone else.
//
// [SECTION] Jobs     jobState, task
// [SECTION] Watcher  autoLog, startWatcher, trigger, watch
// [SECTION] Library  library
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/base/settings.h"
#include "app/store/profile.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------
// The state of a background job as the desktop mode keeps and serves it
// (one JSON object, keys in this order). A child's progress line decodes
// into the same record; children write only message and progress.
struct jobState {
  bool busy = false;
  std::string message;
  double progress = 0;
  bool failed = false;
};
jsonRecord bind(jobState& j);

// Called for every progress line of the child: (busy, message, failed,
// progress), busy always true.
using jobReport = std::function<void(bool, const std::string&, bool, double)>;

// The longest line read from a child (longer lines stop the reading; the
// rest of the output is drained and dropped).
constexpr std::size_t taskLineLimit = 64 * 1024;
// How long the pipe is still read after the child ended (a grandchild may
// hold it open).
constexpr std::chrono::milliseconds taskWaitDelay{2000};

// Runs the program itself (programPath()) with the command word and the
// arguments, its standard output and error on one pipe, and reports each
// line that decodes as a job state with a non-empty message. Other lines
// that are not blank are kept; when the child fails, the result is the last
// of them. Otherwise the result joins the wait failure and a reading
// failure. The child gets the credential variables.
status task(const std::string& word, const std::vector<std::string>& args,
            const jobReport& report);
// The same with the program given: `program` is the executable followed by
// any leading arguments of its own, then come the word and the arguments.
status task(const std::vector<std::string>& program, const std::string& word,
            const std::vector<std::string>& args, const jobReport& report);

//-----------------------------------------------------------------------------
// [SECTION] Watcher
//-----------------------------------------------------------------------------
// The watcher's last activity, activity.json in the data folder.
struct autoLog {
  std::string Time;  // RFC 3339 with fractional seconds and the zone offset
  std::string Message;
};
jsonRecord bind(autoLog& a);

// Starts the program itself with the single argument "watch", detached: it
// is neither waited for nor killed.
status startWatcher();

// The watcher's pace: a round every `round`; the first auto run `settle`
// after the game was seen closed; retries `retry` and twice `retry` after
// the runs before them started.
struct watchTimes {
  std::chrono::milliseconds round{12000};
  std::chrono::milliseconds settle{45000};
  std::chrono::milliseconds retry{120000};
};

// The auto-run schedule.
struct trigger {
  bool armed = false;  // the game was seen running and not yet seen closed
  std::optional<std::chrono::system_clock::time_point> due;  // the next auto run
  int tries = 0;  // auto runs started since the game last ran

  // One round at `now`: whether an auto run is due.
  bool poll(std::chrono::system_clock::time_point now, bool running, const watchTimes& times = {});
};

// "<player>-<ISO year>-W<ISO week, two digits>" of the local date of `now`.
std::string weekKey(const std::string& player, std::chrono::system_clock::time_point now);
// Whether `now` is Sunday 20:00 or later in local time.
bool weeklySlot(std::chrono::system_clock::time_point now);
// RFC 3339 in local time with fractional seconds and the zone's offset
// ("2024-01-07T20:00:12.5+03:00"; "Z" for UTC).
std::string rfc3339(std::chrono::system_clock::time_point when);

// What the watcher asks of the world; tests put a clock, a game and runs of
// their own here. Missing entries are the real ones.
struct watchHooks {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<bool()> gameRunning;
  std::function<void(std::chrono::milliseconds)> sleep;
  // One background run of the command word, reporting its messages.
  std::function<status(const std::string& word, const jobReport& report)> run;
};

// The watcher: holds watcher.lock for its life; every round reads the
// profile (automatic mode off ends it with nothing), probes the session
// lock and the game, and starts an "auto" run when the trigger says so or
// the "weekly" run once a week on Sunday evening, recording each in
// activity.json.
status watch(const watchTimes& times = {}, watchHooks hooks = {});

//-----------------------------------------------------------------------------
// [SECTION] Library
//-----------------------------------------------------------------------------
// The player's reels folder, set as `out` of `p`: library.json names the
// library's owner (written once: the first recent Steam account, else the
// player); the owner's reels stay in the video folder, another player's go
// to <video folder>/<SteamID64> (created, mode 0700). active.json holds ""
// for the owner, else the player's id, and is written when it changes.
status library(paths& p, const std::string& player);

}  // namespace orvane
