// Recording takes with the game itself.
//
// One recording run stages a private copy of the game in a work folder
// beside the installed one, installs the in-game plugin there and puts its
// folder first in the copy's search path, copies each demo beside its
// playback plan, starts the copy's cs2.exe once for all demos, follows the
// recording through the plugin's log and, for further demos, the game link,
// has every take encoded and checked, and removes everything but the takes
// when it returns. The installed game is only ever read.
//
// [SECTION] Jobs     what to record, the scene callback, the run's limits
// [SECTION] Run      recordCS2, captureGames, recordQueue
// [SECTION] Staging  the work folder, free space, the shipped plugin
// [SECTION] Link     the game-link server (cs2_link.cpp)
// [SECTION] Log      following one demo through the plugin's log (cs2_link.cpp)
//
// Layout of a run (w is the work folder, ".orvane-<random>" beside the game
// folder, 0700): w/run.lock (held while the run lives), w/game (the copy),
// w/game/csgo/gameinfo.gi (edited) and .backup (as installed),
// w/game/csgo/vexo/bin/server.dll (the plugin), w/game/bin/win64 (the
// game's working folder, with the plugin's vexo.log), w/cfg (the game's
// configuration folder), w/match-<n>.dem and w/match-<n>.dem.json (job n's
// demo and plan).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/match/highlights.h"
#include "app/platform/platform.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

// One demo to record.
struct captureJob {
  std::string src;          // the plain demo to play
  std::string dir;          // the folder that receives its takes
  std::vector<clip> clips;  // in recording order, `file` set, bounds from prepareCS2
  // The sum over the clips of takeFrames(to - from).
  std::int64_t frames() const;
};

// Told (job index, scene index within the job), both from 0, once for every
// take whose recording has started, in order.
using sceneCallback = std::function<void(int job, int scene)>;

// Time limits of the game link.
struct linkTimes {
  std::chrono::milliseconds headers{5000};    // the plugin's opening request
  std::chrono::milliseconds handshake{3000};  // the WebSocket upgrade
  std::chrono::milliseconds write{5000};      // sending "playdemo"
  std::chrono::milliseconds read{10000};      // the plugin's answer
};

// The settings of one run. The defaults are the program's; tests make the
// waits shorter or point at another plugin.
struct captureLimits {
  std::string plugin;  // the plugin file; empty: vexo/server.dll beside the program
  std::string digest;  // its SHA-256; empty: the digest built into the program
  std::chrono::milliseconds poll{400};            // how often the plugin's log is read
  std::chrono::seconds deadlineExtra{180};        // a job may take frames / 6 s and this
  std::chrono::milliseconds waitDelay{5000};      // the game's output after its end
  std::size_t keepOutput = std::size_t(1) << 20;  // of the game's output, the last bytes
  linkTimes link;
};

//-----------------------------------------------------------------------------
// [SECTION] Run
//-----------------------------------------------------------------------------

// The one-shot command line's recording: one take per clip of the plain
// demo into `work`, in one run of the game, once Steam has a signed-in user.
// A `source` is refused on this platform.
status recordCS2(const std::string& demo, const std::string& work, const std::string& source,
                 const std::vector<clip>& clips);

// Records the jobs in one run of the game: checks (the game not running,
// ffmpeg and ffprobe, the plugin's digest), the work folder, the game copy
// with the plugin, then recordQueue. `home` is the user's home folder
// (Windows does not need it). The failures of a run come joined into one.
status captureGames(const std::string& home, const std::vector<captureJob>& jobs,
                    const sceneCallback& onScene, const captureLimits& limits = {});

// The run after staging: demo copies and plans in `work`, the game started
// once (with the game link when there are two or more jobs), each job
// waited for and its takes encoded. `frames` is the largest job's.
status recordQueue(const std::string& home, const std::string& work,
                   const std::vector<captureJob>& jobs, std::int64_t frames,
                   const sceneCallback& onScene, const captureLimits& limits = {});

// The launch line after the program: "-insecure", the fixed 1920x1080 window,
// "+playdemo" of `demo`.
std::vector<std::string> gameArguments(const std::string& demo);

//-----------------------------------------------------------------------------
// [SECTION] Staging
//-----------------------------------------------------------------------------

// A new work folder beside the game folder `game` for a run of at most
// `frames` frames a job. Work folders of runs that ended without removing
// theirs (their lock is free) are removed first.
result<runFolder> captureWork(const std::string& game, std::int64_t frames);
// Fails when the volume of `folder` has too little free space for `frames`.
status verifyCaptureSpace(const std::string& folder, std::int64_t frames);
// `frames` x 8,294,400 bytes (a 1920x1080 frame of 4 bytes a pixel) and
// 1 GiB must be free, else "для записи CS2 нужно около %d ГиБ свободного
// места" with the need in whole GiB, rounded up.
status checkCaptureSpace(std::uint64_t free, std::int64_t frames);

// The plugin shipped with the program (vexo/server.dll beside it) and the
// SHA-256 of the one built with it, 64 lower-case hex digits.
std::string pluginPath();
const char* shippedPluginDigest();

//-----------------------------------------------------------------------------
// [SECTION] Link
//-----------------------------------------------------------------------------
// A one-connection WebSocket server on 127.0.0.1 that the plugin connects to
// when several demos are recorded in one game process. It accepts only
// "GET /" with the Host "localhost:<port>", no Origin, from a TCP endpoint of
// the process named by allowPeer (others get 404 "404 page not found"), and
// only while it holds no connection and is not closed (else 409 "busy").

class demoLink {
 public:
  struct state;
  explicit demoLink(std::shared_ptr<state> s) : s_(std::move(s)) {}
  ~demoLink();
  demoLink(const demoLink&) = delete;
  demoLink& operator=(const demoLink&) = delete;

  // The listening port in decimal, for VEXO_WS_PORT.
  const std::string& port() const;
  // The process whose connection is accepted (the run's game).
  void allowPeer(long pid);
  // Stops the server and closes the connection; nothing is accepted after.
  void close();
  // Has the plugin play `demo`: sends {"name":"playdemo","payload":demo} and
  // waits for {"name":"status","payload":"ok"}. Without a connection "плагин
  // CS2 не подключился к Orvane"; any other answer "CS2 не подтвердила смену
  // демки"; write and read failures (time-outs included) as they are.
  status play(const std::string& demo);

 private:
  std::shared_ptr<state> s_;
};

result<std::unique_ptr<demoLink>> listenForGame(const linkTimes& times = {});

//-----------------------------------------------------------------------------
// [SECTION] Log
//-----------------------------------------------------------------------------

// The game's end, set once by the task that waits for the game; every wait
// sees it at once from then on.
class gameExit {
 public:
  void set(status result);
  void wait();
  // Waits until the game has ended or `until` has come; true when it ended.
  bool waitUntil(std::chrono::steady_clock::time_point until);
  status result();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  status result_;
};

// How long one job may take: frames / 6 s (whole seconds) and `extra`.
std::chrono::seconds playbackDeadline(std::int64_t frames,
                                      std::chrono::seconds extra = std::chrono::seconds(180));

struct playbackWait {
  bool exited = false;  // the game has ended
  status failure;
};

// Waits for job `index` (from 0), whose first scene is sequence `before` + 1,
// to be played: until the game exits, the deadline passes, or (not for the
// run's last job) the plugin's log at `log` shows the demo stopped. The log
// is read every `limits.poll`, but for the last job only while `onScene`
// has scenes to report; a plan the plugin could not read ends the wait.
playbackWait waitPlayback(const captureJob& job, gameExit& exit, int index, const std::string& log,
                          int before, bool last, const sceneCallback& onScene,
                          const captureLimits& limits = {});

// Whether the log shows demo `n` (from 1) ended: exactly n "] Executed:
// disconnect" lines, the last of them followed by "] Demo playback stopped,
// sequences ".
bool demoStopped(std::string_view log, int n);

}  // namespace orvane
