// The plugin's vexo_ console commands, declared at library load.
#include "core/commands.h"

#include "core/console.h"
#include "core/log.h"

namespace vexo {

std::atomic<bool> playbackUiShown{false};

namespace {

void ToggleUi(void*, const void*) {
  const bool shown = !playbackUiShown.load();
  playbackUiShown = shown;
  LogMessage("Playback panel %s", shown ? "shown" : "hidden");
}

struct Declarations {
  cs2::ConCommandDeclaration ui{"vexo_ui", "Toggles the Vexodeck demo playback UI", 0, &ToggleUi};
  Declarations() { DeclareConCommand(&ui); }
} declarations;

}  // namespace
}  // namespace vexo
