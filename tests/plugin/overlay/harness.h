// A headless overlay for the tests: a UI context with the fake game's fonts,
// a fixed frame time, input scripted per frame through the overlay's own
// input queue, item rectangles by label from the library's test-engine
// hooks, and the text of a frame read back from its glyph quads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "playback/control.h"

namespace overlaytest {

// The fake game folder with the game's font files (a folder whose name is
// partly Cyrillic), and the same fonts' folder.
std::string FakeGameDirectory();

struct TextLine {
  std::string text;  // UTF-8
  ImVec2 min, max;   // bounds of its glyphs
};

class Harness {
 public:
  explicit Harness(float width = 1920, float height = 1080);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void SetDisplay(float width, float height) { display_ = ImVec2(width, height); }
  void SetTime(double seconds);  // the next frame's UI time
  void MoveMouse(float x, float y) { mouse_ = ImVec2(x, y); }
  void HideMouse() { mouseAvailable_ = false; }
  // Input through the overlay's queue, taken by the next frame.
  void Press(int button = 0);
  void Release(int button = 0);
  void Key(ImGuiKey key, bool down);
  void Type(const char* ascii);

  // One frame with `body` between NewFrame and Render.
  void Frame(const std::function<void()>& body);
  // One frame of the overlay host (BuildOverlayFrame).
  void HostFrame();
  // One frame of the playback panel alone.
  vexo::OverlayActionList PanelFrame(const vexo::PlaybackOverlayState& state,
                                     const vexo::DemoTimeline& timeline);

  // The last frame's item with this label (ids with "##" included), or an
  // empty rectangle.
  ImRect Item(const std::string& label) const;
  bool HasItem(const std::string& label) const;
  ImVec2 Centre(const std::string& label) const;
  // Moves to the item's centre, queues a press and a release together and
  // runs the two frames they take; the actions of both.
  vexo::OverlayActionList ClickPanel(const std::string& label, const vexo::PlaybackOverlayState& state,
                                     const vexo::DemoTimeline& timeline);

  // Clicks the button that opens a popup and runs the frames the popup takes
  // to appear.
  void OpenPopup(const std::string& label, const vexo::PlaybackOverlayState& state,
                 const vexo::DemoTimeline& timeline);

  // The text lines drawn in the last frame, in draw order.
  std::vector<TextLine> Texts() const;
  bool HasText(const std::string& needle) const;
  std::string AllText() const;
  // The codepoints drawn in the last frame.
  std::vector<unsigned> Codepoints() const;
  // Vertices of the last frame's draw data with this colour: their bounds
  // and count.
  struct ColorBounds {
    ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
    int vertices = 0;
  };
  ColorBounds BoundsOfColor(ImU32 color) const;

  ImDrawData* DrawData() const { return ImGui::GetDrawData(); }
  double Time() const { return time_; }

 private:
  static void OnItemAdd(ImGuiID id, const ImRect& bb);
  static void OnItemInfo(ImGuiID id, const char* label);
  void NewFrame();
  void EndFrame();
  void ReadBack();

  ImGuiContext* context_ = nullptr;
  ImVec2 display_;
  ImVec2 mouse_{-FLT_MAX, -FLT_MAX};
  bool mouseAvailable_ = true;
  double time_ = 0;
  std::map<ImGuiID, ImRect> rects_;
  std::map<ImGuiID, std::string> labels_;
  std::map<ImGuiID, ImRect> lastRects_;
  std::map<ImGuiID, std::string> lastLabels_;
  std::vector<TextLine> texts_;
  std::vector<unsigned> codepoints_;
};

// Writes the draw data as a PNG over a stand-in game picture into
// build/artifacts/overlay/<name>.png, for a person to look at; returns the
// path, or "" where PNG writing isn't built.
std::string SavePicture(const std::string& name, ImDrawData* data, int width, int height);

}  // namespace overlaytest
