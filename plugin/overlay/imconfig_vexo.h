// Build configuration of the UI library for the overlay (IMGUI_USER_CONFIG).
#pragma once

void VexoImGuiCheckFailed(const char* expression, const char* file, int line);
#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : VexoImGuiCheckFailed(#_EXPR, __FILE__, __LINE__))

#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_DISABLE_DEMO_WINDOWS
// The tests find items by their id through these hooks; in the game nothing
// turns them on, so they cost one test of a flag an item.
#define IMGUI_ENABLE_TEST_ENGINE
