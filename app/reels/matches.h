// Recent matches: where the demos of a run come from.
//
// Demos live in two local places, the application's demo cache and the
// game's replays folder (scanReplays). The Steam client lists the player's
// recent matchmaking matches through the match-list tool shipped beside the
// program (steamReplays, a serialised CMsgGCCStrike15_v2_MatchList), and
// the demos it names that are not here yet are downloaded from Valve's
// replay servers (fetchReplay). recentDemos puts this together into the up
// to four newest demos a run examines first.
//
// Downloads and the tool: a download becomes visible under its final name
// only once complete (a ".match-*" file beside it first); the tool's files
// are checked against their digests as the very bytes copied into a session
// folder of their own, run from there by absolute path, killed when their
// time is up and the folder removed after.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/internal/cloud/services.h"
#include "app/reels/delivery.h"
#include "app/store/profile.h"

namespace re2 {
class RE2;
}

namespace orvane {

// One known match.
struct replay {
  std::string id;      // "<digits>_<digits>", else the lower-cased file name
  std::string path;    // the local demo; empty when only its address is known
  std::string source;  // its address on Valve's replay servers, if known
  std::chrono::system_clock::time_point played{};
};

// Known matches by id (no order to rely on).
using replayMap = std::map<std::string, replay>;

// Texts of the steps, for progress lines.
using stepReporter = std::function<void(const std::string&)>;

// Replay download addresses as the Steam list gives them: http or https, a
// host of one label below one of Valve's two download domains, no port,
// "/730/<match id>.dem" with an optional ".bz2", nothing else. Group 1 is
// the match id.
const re2::RE2& replayURLPattern(const serviceConfig& services = {});

// Whether a redirect to `address` may be followed: http or https, no user
// part, no port, a host that ends in "." and one of the download domains.
bool trustedCDN(std::string_view address, const serviceConfig& services = {});

// A complete demo: at least 16 bytes, "PBDEMS2" and a zero byte, and the
// 32-bit little-endian offset at byte 8 inside the file (`size` bytes).
bool completeReplay(const std::string& path, std::uint64_t size);

// The demos in `folder` laid over `known`: regular files only (no links),
// in name order, the first file of a match winning; a ".dem.info" beside
// the game's replays gives the match time and the download address.
void scanReplays(const std::string& folder, replayMap& known,
                 const serviceConfig& services = {});

// The known demos: the cache's, then the game's replays folder.
replayMap replays(const paths& folders, const serviceConfig& services = {});

// The matches of the list in `bytes` for the player's account:
// "Не удалось прочитать список матчей Steam", "В Steam выбран другой
// профиль".
result<std::vector<replay>> parseSteamReplays(std::string_view bytes, std::uint64_t steamID,
                                              const serviceConfig& services = {});

// The player's recent matches from the Steam client, through the tool:
// "Не удалось проверить загрузчик Steam", "Steam не ответил", "Steam не
// вернул матчи", or parseSteamReplays' failures.
result<std::vector<replay>> steamReplays(const std::string& home, const std::string& cache,
                                         std::uint64_t steamID, const steamTool& tool,
                                         const serviceConfig& services = {});

// Downloads `r.source` into `target`: "нет соединения с Valve", the status
// line of an answer other than 200 ("404 Not Found"), "повреждённая демка".
// A complete demo that appeared under `target` meanwhile is kept; an
// incomplete one is replaced.
status fetchReplay(const replay& r, const std::string& target, const serviceConfig& services = {});

struct collected {
  std::vector<std::string> paths;  // up to four, newest first
  int failed = 0;                  // downloads that failed
  status err;                      // "Нет доступных демок. Проверь вход в Steam"
};
// Up to four demos, newest first: local ones as they are, missing ones
// among the eight newest downloaded into `demos`.
collected collectReplays(const std::string& demos, replayMap& known, const stepReporter& report,
                         const serviceConfig& services = {});

struct recent {
  std::vector<std::string> paths;
  std::string note;  // for the run's summary; empty when none
};
// The run's first demos: the known ones, the Steam list laid over them, the
// missing ones downloaded.
result<recent> recentDemos(const std::string& home, const std::string& cache,
                           std::uint64_t steamID, const stepReporter& report,
                           const steamTool& tool, const serviceConfig& services = {});

}  // namespace orvane
