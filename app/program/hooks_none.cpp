#include "app/program/hooks.h"

namespace orvane {

void applyHooks(deskSettings&, deskServices&) {}

}  // namespace orvane
