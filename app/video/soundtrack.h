// The options of one background run and the look of each of its reels.
//
// parseBatch reads and checks a run's options; next() of batch picks each
// reel's title style and soundtrack from no-repeat shuffle queues, so a run
// repeats no style and no song before all have come up, and never one twice
// in a row. The music input and music chain of a reel (audioArgs of mix,
// musicFilter of timeline, declared in montage.h) live here too, with the
// tables of built-in styles, songs and tempos.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/video/montage.h"

namespace orvane {

// The title styles in their order: "volt", "rush", "noir", "arcade".
const std::vector<std::string>& builtinStyles();
// The built-in songs in their order; each is played from <sounds>/<id>.m4a.
const std::vector<std::string>& builtinSongs();
// Tempo in beats per minute of each built-in song; 0 for any other name.
double trackTempo(const std::string& track);

// One run's context (folders, preferences, player), set by the reels run;
// declared by the layer above.
struct production;

// One background run's options and choices.
struct batch : mix {
  std::shared_ptr<production> run;  // absent when only validating
  std::string mode;                 // -mode
  std::string one;                  // -demo: one cached demo
  int perMatch = 0;                 // -limit: reels per match
  std::string sounds;               // the folder of the built-in songs
  std::string remix;                // -remix: a finished reel to cut again
  std::vector<std::string> looks;   // the style queue
  std::vector<std::string> music;   // the song queue

  // The look of the next reel; advances the queues. `now` picks the week's
  // edition for "drop".
  mix next(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};

// Reads the run's options (the flag set "reels"). A flag fault is printed
// with the usage on the standard error stream and returned; bad values give
// "проверь шаблон и громкость музыки" or "неизвестный трек"; a user track
// (a bare ".m4a" name, found in <dataDir>/Music) must pass checkTrack.
result<batch> parseBatch(const std::vector<std::string>& args, const std::string& dataDir,
                         const std::string& soundtrackDir);

// A usable track: a regular file (a link is not followed) of a size above 0.
// Else "трек «%s» недоступен. Выбери другой в настройках монтажа" with the
// last element of `path`.
status checkTrack(const std::string& path);

// The program's shared random source for the queues (seeded once, from the
// system's secure generator), and an index in [0, n) drawn from a generator
// without std::uniform_int_distribution, so every platform draws alike.
std::mt19937_64& sharedRandom();
std::uint64_t drawBelow(std::mt19937_64& rng, std::uint64_t n);

// A uniformly shuffled copy of `all` (Fisher-Yates) whose first item is not
// `avoid` (with two items or more).
std::vector<std::string> shuffled(const std::vector<std::string>& all, const std::string& avoid,
                                  std::mt19937_64& rng = sharedRandom());
// The next item of a no-repeat shuffle queue over `all`; the queue refills
// itself once empty, never starting a cycle with the item that ended the
// last. An empty `all` is a failure.
result<std::string> choose(std::vector<std::string>& queue, const std::vector<std::string>& all,
                           std::mt19937_64& rng = sharedRandom());

}  // namespace orvane
