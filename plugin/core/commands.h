// The plugin's vexo_ console commands.
#pragma once

#include <atomic>

namespace vexo {

// The playback panel's shown flag: flipped by vexo_ui, cleared at shutdown.
extern std::atomic<bool> playbackUiShown;

}  // namespace vexo
