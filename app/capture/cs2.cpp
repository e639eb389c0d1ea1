// The recording run: staging, the game process, the jobs.
//
// [SECTION] Jobs
// [SECTION] Staging  work folder, free space, plugin, game copy
// [SECTION] Run      recordQueue, captureGames, recordCS2
#include "app/capture/cs2.h"

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/capture/capture_files.h"
#include "app/capture/playback.h"
#include "app/platform/steam.h"
#include "common/cs2_game.h"

namespace fs = std::filesystem;

namespace orvane {

namespace {

// Takes and returns UTF-8. By the rule of operator/, an absolute `b` would replace `a`, so `b` has
// to be relative.
std::string join(const std::string& a, const std::string& b) {
  return pathToUTF8(pathFromUTF8(a) / pathFromUTF8(b));
}

// A path that is missing or cannot be examined counts as no file; the error_code overload keeps
// that from throwing.
bool isRegularFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(pathFromUTF8(p), ec);
}

// Shared by the removal of abandoned folders and the making of new ones; with two different
// prefixes the leftovers would never be found.
constexpr const char* workPrefix = ".orvane-";

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

std::int64_t captureJob::frames() const {
  std::int64_t sum = 0;
  for (const clip& c : clips) sum += takeFrames(c.to - c.from);
  return sum;
}

std::vector<std::string> gameArguments(const std::string& demo) {
  // Names one demo only, the run's first; later ones are started over the game link.
  return {cs2::kInsecureOption, "-novid", "-sw", "-noborder", "-width", "1920", "-height", "1080",
          "-condebug", "+demo_ui_mode", "0", cs2::kPlaydemoOption, demo};
}

//-----------------------------------------------------------------------------
// [SECTION] Staging
//-----------------------------------------------------------------------------

status checkCaptureSpace(std::uint64_t free, std::int64_t frames) {
  constexpr std::uint64_t frameBytes = 8294400, gib = std::uint64_t(1) << 30;
  // A negative count is taken as 0, which still asks for the spare 1 GiB.
  const std::uint64_t f = frames > 0 ? std::uint64_t(frames) : 0;
  // In 64 bits with room for the rounding: 259 frames already pass 2^31.
  const std::uint64_t most = (UINT64_MAX - 2 * gib) / frameBytes;
  // Past `most` the product could wrap and look small, so the need is pinned at UINT64_MAX - gib,
  // which still leaves room for the rounding in the message. For 1000 frames the need is
  // 8,294,400,000 + 1,073,741,824 = 9,368,141,824 bytes, reported as 9 GiB.
  const std::uint64_t need = f > most ? UINT64_MAX - gib : f * frameBytes + gib;
  if (free >= need) return std::nullopt;
  return failure("для записи CS2 нужно около " + formatUint((need + gib - 1) / gib) +
                 " ГиБ свободного места");
}

status verifyCaptureSpace(const std::string& folder, std::int64_t frames) {
  auto free = freeBytes(folder);
  if (!free) return free.error();
  return checkCaptureSpace(*free, frames);
}

result<runFolder> captureWork(const std::string& game, std::int64_t frames) {
  if (!isRegularFile(join(game, cs2::kGameExecutable)))
    return failure("CS2 не найдена в " + game + ". Проверь установку через Steam");
  // Beside the game, on its volume, so that the copy can hard-link.
  const std::string parent = pathToUTF8(pathFromUTF8(game).parent_path());
  if (auto f = verifyCaptureSpace(parent, frames)) return *f;
  removeAbandonedRunFolders(parent, workPrefix);
  return makeRunFolder(parent, workPrefix);
}

std::string pluginPath() {
  const std::string self = programPath();
  // With the program's own path unknown, the result is relative and so depends on the current
  // folder.
  const fs::path dir = self.empty() ? fs::path() : pathFromUTF8(self).parent_path();
  return pathToUTF8(dir / "vexo" / "server.dll");
}

namespace {

// The copy's gameinfo.gi searches the plugin's folder first; the file as it
// came stays beside it as gameinfo.gi.backup, for the plugin to restore.
status editCopyGameInfo(const std::string& copy) {
  const std::string gi = join(copy, "csgo/gameinfo.gi");
  auto text = readShared(gi);
  if (!text) return text.error();
  // Read and edited before anything is renamed, so that text which cannot be edited leaves the
  // copy as it was.
  auto edited = editGameInfo(*text);
  if (!edited) return edited.error();
  std::error_code ec;
  // The copy may share its data with the installed game through hard links, so the file is never
  // written in place: the rename moves only the copy's name for it, and the edited text goes into
  // a new file.
  fs::rename(pathFromUTF8(gi), pathFromUTF8(gi + ".backup"), ec);
  if (ec) return failure("rename " + gi + " " + gi + ".backup: " + ec.message());
  return writeNewFile(gi, *edited, 0600);
}

status installPlugin(const std::string& copy, const std::string& bytes) {
  // The parent comes before its child, as the second folder is made inside the first.
  for (const char* dir : {"csgo/vexo", "csgo/vexo/bin"})
    if (makeDir(join(copy, dir), 0700) != 0) return fileFailure("mkdir", join(copy, dir), errno);
  return writeNewFile(join(copy, "csgo/vexo/bin/server.dll"), bytes, 0600);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Run
//-----------------------------------------------------------------------------

namespace {

// The game process of a run and what waits for it. Leaving the scope kills
// the game when it still runs, waits for its end and closes the link.
struct runningGame {
  context ctx;
  std::unique_ptr<demoLink> link;
  std::optional<child> game;
  gameExit exit;
  std::thread waiter;

  ~runningGame() {
    // Cancelled before the join, which would otherwise last until the game ended by itself. The
    // join has to come before the members go, because the waiter thread uses `game` and `exit` by
    // reference.
    ctx.cancel();
    if (waiter.joinable()) waiter.join();
    if (link) link->close();
  }
  // Returns only once the waiter has stored the game's end, so it may be called only after that
  // thread was started.
  void kill() {
    ctx.cancel();
    exit.wait();
  }
};

// `failed` must not be empty. A single failure is passed on unchanged.
failure joined(std::vector<failure>& failed) {
  return failed.size() == 1 ? failed.front() : failure::join(failed);
}

}  // namespace

status recordQueue(const std::string& home, const std::string& work,
                   const std::vector<captureJob>& jobs, std::int64_t frames,
                   const sceneCallback& onScene, const captureLimits& limits) {
  (void)home;
  auto demoOf = [&](std::size_t n) { return join(work, "match-" + std::to_string(n) + ".dem"); };

  // Each demo beside its plan, checked against its clips.
  int before = 0;
  for (std::size_t n = 1; n <= jobs.size(); ++n) {
    const captureJob& job = jobs[n - 1];
    // `before` counts the clips of earlier jobs, so scene numbers run on through the whole queue:
    // with jobs of 3 and 2 clips, the second has before = 3 and its scenes are sequences 4 and 5.
    auto plan = matchPlan(job.clips, before, n == jobs.size());
    if (!plan) return plan.error();
    if (auto f = checkCameraFrom(*plan, job.clips, before)) return f;
    if (auto f = copyFile(job.src, demoOf(n))) return f;
    if (auto f = writeNewFile(demoOf(n) + ".json", *plan, 0600)) return f;
    before += static_cast<int>(job.clips.size());
  }
  // Asked again because the demo copies have taken space since the first check.
  if (auto f = verifyCaptureSpace(work, frames)) return f;

  const std::string cfg = join(work, "cfg"), game = join(work, "game"),
                    bin = join(game, "bin/win64"), log = join(bin, "vexo.log");
  if (makeDir(cfg, 0700) != 0) return fileFailure("mkdir", cfg, errno);
  {
    std::error_code ec;
    // The end of a demo is found by counting lines from the start of this log, so lines from an
    // earlier session would spoil the count.
    fs::remove(pathFromUTF8(log), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return failure("remove " + log + ": " + ec.message());
  }

  // From here on each return passes through the destructor, which ends a game that is still
  // running.
  runningGame run;
  command cmd = winCommand(run.ctx, join(bin, "cs2.exe"), gameArguments(demoOf(1)));
  cmd.dir = bin;
  cmd.env = {"USRLOCALcsgo=" + cfg, "USRLOCALCSGO=" + cfg};
  cmd.out = stdio::capture;
  cmd.err = stdio::merge;
  cmd.waitDelay = limits.waitDelay;
  cmd.keepOutput = limits.keepOutput;
  if (jobs.size() >= 2) {
    // Opened before the start, since the game learns the port from its environment.
    auto link = listenForGame(limits.link);
    if (!link) return link.error();
    run.link = std::move(*link);
    cmd.env.push_back("VEXO_WS_PORT=" + run.link->port());
  } else {
    // A port the user's environment holds must not reach the plugin.
    cmd.unset = {"VEXO_WS_PORT"};
  }

  // Looked at again just before the start, as the user may have opened the game during staging.
  if (windowsApp("cs2")) return failure("Запись отложена, пока открыта CS2");
  auto started = start(cmd);
  if (!started) return failure::wrap("запуск CS2", started.error());
  run.game = std::move(*started);
  // The process id exists only once the game has started, so the link is told its peer here.
  if (run.link) run.link->allowPeer(run.game->pid());
  // The one place that waits for the process; the loop below sees the end through `exit`, where it
  // can also wait with a time limit.
  run.waiter = std::thread([&run] { run.exit.set(run.game->wait()); });

  std::vector<failure> failed;
  bool exited = false;
  // Counted afresh, in the same steps as for the plans, so that log lines and takes match the
  // planned numbers.
  before = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const captureJob& job = jobs[j];
    const bool last = j + 1 == jobs.size();
    if (j > 0) {
      if (auto f = verifyCaptureSpace(work, job.frames())) {
        failed.push_back(*f);
        return joined(failed);
      }
      // The first demo came with the launch line. Job 1, counted from 0, plays match-2.dem.
      if (auto f = run.link->play(demoOf(j + 1))) {
        failed.push_back(failure::wrap("смена демки", *f));
        return joined(failed);
      }
    }
    // Three outcomes: a failure, the game's end, or neither, which means this demo stopped and the
    // game is ready for the next.
    playbackWait wait =
        waitPlayback(job, run.exit, static_cast<int>(j), log, before, last, onScene, limits);
    if (wait.failure) {
      failed.push_back(*wait.failure);
      // Ended before the encoding below, so that the game no longer writes frames while they are
      // read.
      run.kill();
      exited = true;
    } else if (wait.exited) {
      exited = true;
      status result = run.exit.result();
      // errWaitDelay concerns output still open after the game's end, not how the game ended, so
      // it does not count as a failed launch.
      if (result && !result->is(errWaitDelay())) {
        const std::string& output = run.game->output();
        std::cerr << output;
        if (!output.empty() && output.back() != '\n') std::cerr << '\n';
        std::cerr.flush();
        failed.push_back(failure("запуск CS2: " + result->what() + ". Проверьте вход в Steam"));
      }
    }
    // Runs after a failed wait too, so takes already recorded are still tried; one that fails does
    // not stop the rest.
    for (std::size_t k = 0; k < job.clips.size(); ++k)
      if (auto f = encodeTake(game, job.dir, before + static_cast<int>(k), job.clips[k]))
        failed.push_back(*f);
    if (exited) {
      // For the last job the game's exit is the normal end, and a failed wait has already given
      // its reason.
      if (!last && !wait.failure)
        failed.push_back(failure("CS2 закрылась до завершения всех матчей"));
      break;
    }
    // Clearing the frames between jobs is what lets the space check count the largest job instead
    // of the sum.
    if (auto f = removeTree(join(game, cs2::kMovieFramesFolder))) {
      failed.push_back(*f);
      return joined(failed);
    }
    before += static_cast<int>(job.clips.size());
  }
  if (failed.empty()) return std::nullopt;
  return joined(failed);
}

status captureGames(const std::string& home, const std::vector<captureJob>& jobs,
                    const sceneCallback& onScene, const captureLimits& limits) {
  // recordQueue launches the game with the first job's demo, so it needs at least one.
  if (jobs.empty()) return std::nullopt;
  if (windowsApp("cs2")) return failure("Сначала закрой запущенную CS2. Текущую игру не прерывал");
  // Looked up first, so that a missing tool shows before the game is copied and recorded.
  for (const char* tool : {"ffmpeg", "ffprobe"})
    if (auto p = lookPath(tool); !p) return p.error();
  // The bytes that are hashed are the bytes that are installed.
  auto plugin = readShared(limits.plugin.empty() ? pluginPath() : limits.plugin);
  if (!plugin) return plugin.error();
  auto digest = sha256(*plugin);
  if (!digest) return digest.error();
  if (hexDigits(*digest) != (limits.digest.empty() ? shippedPluginDigest() : limits.digest))
    return failure("контрольная сумма плагина Vexodeck не совпадает");

  std::int64_t most = 0;
  // Jobs of 600 and 900 frames need room for 900, not 1500.
  for (const captureJob& job : jobs) most = std::max(most, job.frames());
  const std::string game = gameRoot(home);
  // Kept in this scope until recordQueue has returned, since the copy, demos and log lie inside
  // it.
  auto work = captureWork(game, most);
  if (!work) return work.error();
  const std::string copy = join(work->path(), "game");
  if (auto f = cloneGame(game, copy)) return f;
  if (auto f = editCopyGameInfo(copy)) return f;
  if (auto f = installPlugin(copy, *plugin)) return f;
  return recordQueue(home, work->path(), jobs, most, onScene, limits);
}

status recordCS2(const std::string& demo, const std::string& work, const std::string& source,
                 const std::vector<clip>& clips) {
  auto home = homeFolder();
  if (!home) return home.error();
  if (!source.empty()) return failure("-source нужен только для Vexodeck на Linux");
  if (auto f = ensureSteam(*home)) return f;
  // A single job, so no game link is opened, and no callback, so scenes are not reported.
  return captureGames(*home, {captureJob{demo, work, clips}}, nullptr);
}

}  // namespace orvane
