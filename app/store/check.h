// The command word "check": the first missing set-up step.
#pragma once

#include <ostream>

#include "app/base/failure.h"

namespace orvane {

// Prints the first missing set-up step and a newline on `out`, or nothing
// when Steam, the game and a Steam account are there. Fails only when the
// home folder cannot be found.
status check(std::ostream& out);

}  // namespace orvane
