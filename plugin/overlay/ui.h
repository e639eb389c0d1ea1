// The overlay's use of the UI library where its versions differ: the
// context's configuration, the fonts (one merged font, sized per use, its
// glyphs loaded as they are first drawn) and the checks the library makes of
// itself. Nothing else in the overlay depends on the library's version.
#pragma once

#include "imgui.h"

struct ImRect;

namespace vexo {

// The merged font of the overlay, null until a font file loaded (the
// library's own font serves then).
extern ImFont* overlayFont;

// Configures the current context for the overlay: no cursor changes, no
// settings or log file, the dark style, checks of the library's own use
// logged rather than fatal.
void ConfigureOverlayContext();
// Adds one TrueType file to the atlas (merged into the first one loaded when
// `*loaded` is set); false without a message when the file can't be opened.
bool LoadFontFile(const char* path, bool* loaded);
// The fonts of the game folder, then the system's symbol font.
void LoadOverlayFonts(const char* gameDirectory, const char* windowsDirectory);

// The library's base font size, which every panel scales by its unit.
float BaseFontSize();
// Pushes the overlay font at `size` pixels; PopOverlayFont pops it.
void PushOverlayFont(float size);
void PopOverlayFont();
// The font in use, for drawing text at other sizes.
ImFont* CurrentFont();

// For renderers that draw from the library's own pixels (the tests' software
// rasteriser, the bench): answers the frame's texture requests.
void CompleteTextureRequests(ImDrawData* data);

// The tests' view of items: called for every item the library adds while its
// test-engine flag is on (never in the game).
extern void (*testItemAddHook)(ImGuiID id, const ImRect& bb);
extern void (*testItemInfoHook)(ImGuiID id, const char* label);

// The library's checks of itself: fatal (abort) when set, as the tests
// want; logged once and skipped in the game.
extern bool imguiChecksFatal;

}  // namespace vexo
