// The weekly movie. This build does not make it yet: the weekly run fails
// after its set-up with a sentence that says so.
#include "app/reels/weekly.h"

namespace orvane {

status weeklyMovie(batch&, std::chrono::system_clock::time_point, const progressFn&) {
  return failure("Фильм недели в этой сборке недоступен");
}

}  // namespace orvane
