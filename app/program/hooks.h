// What a test build may change in the program. The shipped orvane links
// hooks_none.cpp, which changes nothing; the test program orvane_testhooks
// links its own version (tests/fakes/testhooks), which reads ORVANE_TEST_*
// variables. No test switch is compiled into the shipped program.
#pragma once

#include "app/desktop/desktop.h"

namespace orvane {

void applyHooks(deskSettings& settings, deskServices& services);

}  // namespace orvane
