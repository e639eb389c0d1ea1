// A library without the CreateInterface export, put where the game's server
// or client library is expected.
#include "fakehost.h"

FAKEHOST_API int fakehost_noexport_marker() { return 1; }
