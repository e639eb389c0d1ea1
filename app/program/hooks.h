// What a test build may change in the program. The shipped orvane links
// hooks_none.cpp, which changes nothing; the test program orvane_testhooks
// links its own version (tests/fakes/testhooks), which reads ORVANE_TEST_*
// variables. No test switch is compiled into the shipped program.
#pragma once

#include "app/desktop/desktop.h"
#include "app/reels/reels.h"
#include "app/reels/watch.h"

namespace orvane {

void applyHooks(deskSettings& settings, deskServices& services);
// The background runs' and the watcher's settings.
void applyHooks(runSettings& run, watchTimes& watcher);

}  // namespace orvane
