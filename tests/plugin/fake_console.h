// The plugin's console items registered, once per process, with the fake
// game's VEngineCvar007, whose console then sets the plugin's variables and
// runs its commands (fakehost_console_execute).
#pragma once

#include "core/console.h"
#include "fakehost.h"

namespace plugin_test {

inline void RegisterWithTheFakeConsole() {
  static const bool registered = [] {
    vexo::RegisterPluginConsoleItems(fakehost_cvar());
    vexo::SetConVarInterface(fakehost_cvar());
    return true;
  }();
  (void)registered;
}

}  // namespace plugin_test
