// The overlay's use of the UI library where its versions differ (this file
// is written for 1.92: sized PushFont, glyphs baked as they are first drawn,
// textures created and updated by the renderer backend).
#include "overlay/ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "imgui_internal.h"

namespace vexo {

ImFont* overlayFont = nullptr;
bool imguiChecksFatal = false;

void ConfigureOverlayContext() {
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // A misuse the library can recover from (a font file it can't read, an
  // unbalanced push) is logged by the library, not asserted.
  io.ConfigErrorRecoveryEnableAssert = false;
  io.ConfigErrorRecoveryEnableTooltip = false;
  ImGui::StyleColorsDark();
}

bool LoadFontFile(const char* path, bool* loaded) {
  // ImFileOpen takes UTF-8 and opens through the wide call on Windows.
  ImFileHandle f = ImFileOpen(path, "rb");
  if (!f) return false;
  ImFileClose(f);
  ImFontConfig config;
  config.MergeMode = *loaded;
  config.FontDataOwnedByAtlas = true;
  const char* name = path + std::strlen(path);
  while (name > path && name[-1] != '/' && name[-1] != '\\') --name;
  std::snprintf(config.Name, sizeof config.Name, "%.39s", name);
  ImFont* font = ImGui::GetIO().Fonts->AddFontFromFileTTF(path, 0.0f, &config);
  if (!font) return false;
  if (!*loaded) overlayFont = font;
  *loaded = true;
  return true;
}

void LoadOverlayFonts(const char* gameDirectory, const char* windowsDirectory) {
  static const char* const kGameFonts[] = {
      "/csgo/panorama/fonts/notosans-regular.ttf",
      "/csgo/panorama/fonts/notosanssymbols-regular.ttf",
      "/csgo/panorama/fonts/notosansthai-regular.ttf",
      "/csgo/panorama/fonts/notosanssc-regular.ttf",
      "/csgo/panorama/fonts/notosanskr-regular.ttf",
  };
  bool loaded = false;
  char path[1024];
  if (gameDirectory && gameDirectory[0]) {
    for (const char* font : kGameFonts) {
      const int n = std::snprintf(path, sizeof path, "%s%s", gameDirectory, font);
      if (n > 0 && size_t(n) < sizeof path) LoadFontFile(path, &loaded);
    }
  }
  if (windowsDirectory) {
    char system[260];
    const int n = std::snprintf(system, sizeof system, "%s/Fonts/seguisym.ttf", windowsDirectory);
    if (n > 0 && size_t(n) < sizeof system) LoadFontFile(system, &loaded);
  }
  if (!loaded) {
    LogMessage(
        "Overlay: the font of the game can't be read, names written in another script than Latin "
        "will be drawn as question marks");
  }
}

float BaseFontSize() { return ImGui::GetStyle().FontSizeBase; }

void PushOverlayFont(float size) {
  ImGui::PushFont(overlayFont, size > 1.0f ? size : 1.0f);
}

void PopOverlayFont() { ImGui::PopFont(); }

ImFont* CurrentFont() { return ImGui::GetFont(); }

void CompleteTextureRequests(ImDrawData* data) {
  if (!data || !data->Textures) return;
  for (ImTextureData* tex : *data->Textures) {
    if (tex->Status == ImTextureStatus_WantCreate || tex->Status == ImTextureStatus_WantUpdates) {
      tex->SetTexID(ImTextureID(intptr_t(tex)));
      tex->SetStatus(ImTextureStatus_OK);
    } else if (tex->Status == ImTextureStatus_WantDestroy && tex->UnusedFrames > 0) {
      tex->SetTexID(ImTextureID_Invalid);
      tex->SetStatus(ImTextureStatus_Destroyed);
    }
  }
}

// Test-engine hooks: the tests install their handlers and turn the library's
// flag on; in the game both stay off.
void (*testItemAddHook)(ImGuiID id, const ImRect& bb) = nullptr;
void (*testItemInfoHook)(ImGuiID id, const char* label) = nullptr;

}  // namespace vexo

void VexoImGuiCheckFailed(const char* expression, const char* file, int line) {
  if (vexo::imguiChecksFatal) {
    std::fprintf(stderr, "UI library check failed: %s (%s:%d)\n", expression, file, line);
    std::abort();
  }
  static bool logged = false;
  if (!logged) {
    logged = true;
    vexo::LogMessage("Overlay: a check of the UI library failed: %s (%s:%d)", expression, file, line);
  }
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData*) {
  if (vexo::testItemAddHook) vexo::testItemAddHook(id, bb);
}
void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
  if (vexo::testItemInfoHook) vexo::testItemInfoHook(id, label);
}
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
