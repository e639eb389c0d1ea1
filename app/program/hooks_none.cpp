/*
 * Both applyHooks overloads do nothing, so the settings passed in stay unchanged.
 */
#include "app/program/hooks.h"

namespace orvane {

void applyHooks(deskSettings&, deskServices&) {}
void applyHooks(runSettings&, watchTimes&) {}

}  // namespace orvane
