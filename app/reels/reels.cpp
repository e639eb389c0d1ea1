#include "app/reels/reels.h"

#include <re2/re2.h>

namespace orvane {

const re2::RE2& reelNamePattern() {
  static const re2::RE2 pattern(
      "^(.+ — .+ — R[0-9]+ — ([0-9a-f]{8}))(?: · [A-Za-z]+(?: [0-9]+)?)?\\.mp4$");
  return pattern;
}

}  // namespace orvane
