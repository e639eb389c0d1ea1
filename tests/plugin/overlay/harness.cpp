/*
 * Runs the overlay's UI on a Dear ImGui context with no window or GPU, so tests can click controls
 * and check what was drawn. Frame and HostFrame each pass through NewFrame, which sets display,
 * clock and mouse, and EndFrame, which reads the draw data. While widgets are submitted, static
 * hooks record rectangles and labels by id; EndFrame copies them to the maps that Item, HasItem
 * and ClickPanel search. An item therefore has to be drawn in one frame before it can be clicked
 * in the next. The hooks find their object through one file-level pointer, so only one Harness may
 * exist at a time. SavePicture separately rasterizes draw data on the CPU.
 */
#include "harness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "overlay/host.h"
#include "overlay/panels.h"
#include "overlay/ui.h"

#ifdef OVERLAY_HAVE_STB
#include "tests/common/stb_image_write_impl.h"
#endif

namespace overlaytest {

std::string FakeGameDirectory() { return OVERLAY_FAKE_GAME_DIR; }

namespace {

// The hooks are static and receive no user pointer, so this is their only way to the object. The
// constructor sets it and the destructor clears it.
Harness* current = nullptr;

}  // namespace

// The context has to be created and made current first, because the ImGui calls after it act on
// the current context.
Harness::Harness(float width, float height) : display_(width, height) {
  vexo::imguiChecksFatal = true;
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  vexo::ConfigureOverlayContext();
  ImGuiIO& io = ImGui::GetIO();
  // RendererHasTextures commits the harness to answering the library's texture requests, which
  // EndFrame does. With VtxOffset, a command's indices count from its own offset, so ReadBack and
  // SavePicture both add it.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
  // Large enough that the atlas never grows within a test, so glyph quads
  // keep the coordinates the read-back looks them up by.
  io.Fonts->TexMinWidth = 2048;
  io.Fonts->TexMinHeight = 2048;
  // Events a previous context left in the queue are not this one's.
  vexo::DrainInputEvents();
  io.ClearEventsQueue();
  // The font pointer is global and may still point into an earlier context's atlas, so it is
  // cleared before loading.
  vexo::overlayFont = nullptr;
  vexo::LoadOverlayFonts(FakeGameDirectory().c_str(), nullptr);
  // ImGui calls the item hooks only while this flag is set on the context; without it both maps
  // would stay empty and Item would find nothing.
  context_->TestEngineHookItems = true;
  current = this;
  vexo::testItemAddHook = &Harness::OnItemAdd;
  vexo::testItemInfoHook = &Harness::OnItemInfo;
}

Harness::~Harness() {
  // The hooks go first, so nothing can reach this object while it is being torn down; the context
  // they serve is destroyed last.
  vexo::testItemAddHook = nullptr;
  vexo::testItemInfoHook = nullptr;
  current = nullptr;
  vexo::overlayFont = nullptr;
  ImGui::DestroyContext(context_);
}

// An id submitted twice in a frame keeps its last rectangle.
void Harness::OnItemAdd(ImGuiID id, const ImRect& bb) {
  if (current) current->rects_[id] = bb;
}
// The label is stored whole, including any "##" or "###" part, so lookups must use the full
// string.
void Harness::OnItemInfo(ImGuiID id, const char* label) {
  if (current && label) current->labels_[id] = label;
}

// Applies to one frame only: NewFrame uses the value and resets it to 0, which stands for "not
// set".
void Harness::SetTime(double seconds) { time_ = seconds; }

void Harness::Press(int button) { vexo::QueueMouseButtonEvent(button, true); }
void Harness::Release(int button) { vexo::QueueMouseButtonEvent(button, false); }
void Harness::Key(ImGuiKey key, bool down) {
  vexo::QueueInputEvent(vexo::OverlayInputEvent{int32_t(key), down, vexo::OverlayInputKind::Key});
}
// Sends one character event per byte, so the text must be ASCII; a multi-byte UTF-8 character
// would arrive in pieces.
void Harness::Type(const char* ascii) {
  for (const char* p = ascii; *p; ++p)
    vexo::QueueInputEvent(vexo::OverlayInputEvent{int32_t(*p), true, vexo::OverlayInputKind::Character});
}

void Harness::NewFrame() {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = display_;
  // A fixed step; SetTime moves the clock on by more.
  const double now = time_ > 0 ? time_ : ImGui::GetTime() + 1.0 / 60;
  // ImGui adds DeltaTime to its clock, so the wanted time is turned into a difference. With the
  // clock at 7.5, SetTime(10) gives 2.5; a time that isn't ahead falls back to 1/60, since the
  // step must be positive.
  io.DeltaTime = float(now - ImGui::GetTime() > 0 ? now - ImGui::GetTime() : 1.0 / 60);
  time_ = 0;
  // Frame drains the button queue before this call, so a press queued together with a move comes
  // ahead of the new position. Let a frame pass between MoveMouse and Press, as ClickPanel does.
  if (mouseAvailable_) io.AddMousePosEvent(mouse_.x, mouse_.y);
  rects_.clear();
  labels_.clear();
}

void Harness::EndFrame() {
  ImDrawData* data = ImGui::GetDrawData();
  ReadBack();
  // The renderer's side of the texture requests: every texture is kept by
  // the library's own pixels.
  vexo::CompleteTextureRequests(data);
  // The copies hold the finished frame, while the working maps are emptied at the start of the
  // next one.
  lastRects_ = rects_;
  lastLabels_ = labels_;
}

// Input and io settings must be in place before ImGui::NewFrame, which consumes them, and the draw
// data EndFrame reads exists only after Render.
void Harness::Frame(const std::function<void()>& body) {
  vexo::DrainInputEvents();
  NewFrame();
  ImGui::NewFrame();
  body();
  ImGui::Render();
  EndFrame();
}

void Harness::HostFrame() {
  vexo::OverlayFramePlatform platform;
  // The lambda captures nothing and gets the harness back from the pointer stored in
  // platform.user.
  platform.newFrame = [](void* self) { static_cast<Harness*>(self)->NewFrame(); };
  platform.user = this;
  platform.mouseAvailable = mouseAvailable_;
  vexo::BuildOverlayFrame(platform);
  EndFrame();
}

vexo::OverlayActionList Harness::PanelFrame(const vexo::PlaybackOverlayState& state,
                                            const vexo::DemoTimeline& timeline) {
  vexo::OverlayActionList list;
  Frame([&] { list = vexo::DrawPlaybackPanel(state, timeline); });
  return list;
}

// Labels needn't be unique: the first match in id order that also has a rectangle wins, whatever
// its place on screen.
ImRect Harness::Item(const std::string& label) const {
  for (const auto& [id, text] : lastLabels_) {
    if (text != label) continue;
    auto it = lastRects_.find(id);
    if (it != lastRects_.end()) return it->second;
  }
  return ImRect(0, 0, 0, 0);
}

bool Harness::HasItem(const std::string& label) const {
  for (const auto& entry : lastLabels_)
    if (entry.second == label && lastRects_.count(entry.first)) return true;
  return false;
}

// A missing label gives (0, 0), so check HasItem first where the difference matters.
ImVec2 Harness::Centre(const std::string& label) const { return Item(label).GetCenter(); }

vexo::OverlayActionList Harness::ClickPanel(const std::string& label, const vexo::PlaybackOverlayState& state,
                                            const vexo::DemoTimeline& timeline) {
  MoveMouse(Centre(label).x, Centre(label).y);
  // Lets the panel see the mouse over the item before the button goes down.
  PanelFrame(state, timeline);
  // Both queued at once: the library's event queue spreads them over two
  // frames, and the button reports its click on the release.
  Press();
  Release();
  vexo::OverlayActionList all = PanelFrame(state, timeline);
  const vexo::OverlayActionList second = PanelFrame(state, timeline);
  // Both frames' actions end up in one list, which holds eight entries at most.
  for (int i = 0; i < second.count; ++i) {
    const vexo::OverlayAction& a = second.actions[i];
    all.Append(a.kind, a.argument, a.secondArgument, a.steamId);
  }
  return all;
}

void Harness::OpenPopup(const std::string& label, const vexo::PlaybackOverlayState& state,
                        const vexo::DemoTimeline& timeline) {
  ClickPanel(label, state, timeline);
  PanelFrame(state, timeline);
  PanelFrame(state, timeline);
}

// ---- Text read back from glyph quads ------------------------------------------
namespace {

void AppendUtf8(std::string* out, unsigned c) {
  char buffer[8];
  const int n = ImTextCharToUtf8(buffer, c);
  out->append(buffer, size_t(n));
}

}  // namespace

// Rebuilds text by matching each quad's top-left UV with a baked glyph. Clip rectangles aren't
// consulted, so a quad that is clipped on screen still counts as text.
void Harness::ReadBack() {
  texts_.clear();
  codepoints_.clear();
  ImDrawData* data = ImGui::GetDrawData();
  if (!data) return;
  struct Glyph {
    unsigned codepoint;
    float x0, advance;
  };
  // Exact float keys work because text vertices carry the glyph's U0 and V0 unchanged.
  std::map<std::pair<float, float>, Glyph> glyphs;
  ImFontAtlasBuilder* builder = ImGui::GetIO().Fonts->Builder;
  if (builder) {
    for (int i = 0; i < builder->BakedPool.Size; ++i) {
      const ImFontBaked& baked = builder->BakedPool[i];
      for (const ImFontGlyph& g : baked.Glyphs)
        if (g.Visible) glyphs[{g.U0, g.V0}] = Glyph{g.Codepoint, g.X0, g.AdvanceX};
    }
  }
  for (const ImDrawList* list : data->CmdLists) {
    TextLine line;
    float lastRight = 0, lastTop = 0, lastBottom = 0, nextPen = 0;
    bool open = false;
    // Stores the line if it has any text and resets the state. It also runs after each draw list,
    // so a line doesn't continue from one list into the next.
    auto close = [&] {
      if (open && !line.text.empty()) texts_.push_back(line);
      line = TextLine{};
      open = false;
    };
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      // A glyph quad has six indices in the order 0, 1, 2, 0, 2, 3, so idx[0] is its top-left
      // corner and idx[2] its bottom-right.
      for (unsigned i = 0; i + 5 < cmd.ElemCount; i += 6) {
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
        const ImDrawVert& a = list->VtxBuffer[int(cmd.VtxOffset + idx[0])];
        const ImDrawVert& c = list->VtxBuffer[int(cmd.VtxOffset + idx[2])];
        auto it = glyphs.find({a.uv.x, a.uv.y});
        // Solid shapes sample a single texel, so their corners share one u; this skips them along
        // with quads that match no glyph.
        if (it == glyphs.end() || a.uv.x == c.uv.x) continue;
        const float left = a.pos.x, top = a.pos.y, right = c.pos.x, bottom = c.pos.y;
        const float height = bottom - top;
        // The pen position the glyph was drawn at: a gap between it and the
        // previous glyph's advance is a space.
        const float pen = left - it->second.x0;
        // A new line starts when the glyph lies wholly below or above the previous one, or jumps
        // back left by more than its own height.
        if (open && (top > lastBottom || bottom < lastTop || left < lastRight - height)) close();
        if (open && pen - nextPen > 0.15f * (line.max.y - line.min.y)) line.text += ' ';
        if (!open) {
          line.min = ImVec2(left, top);
          line.max = ImVec2(right, bottom);
          open = true;
        }
        line.min = ImMin(line.min, ImVec2(left, top));
        line.max = ImMax(line.max, ImVec2(right, bottom));
        AppendUtf8(&line.text, it->second.codepoint);
        codepoints_.push_back(it->second.codepoint);
        nextPen = pen + it->second.advance;
        lastRight = right;
        lastTop = top;
        lastBottom = bottom;
      }
    }
    close();
  }
}

std::vector<TextLine> Harness::Texts() const { return texts_; }

std::string Harness::AllText() const {
  std::string all;
  for (const TextLine& t : texts_) all += t.text + "\n";
  return all;
}

// Each line ends in a newline within AllText, so a needle without one has to lie within a single
// line.
bool Harness::HasText(const std::string& needle) const { return AllText().find(needle) != std::string::npos; }

std::vector<unsigned> Harness::Codepoints() const { return codepoints_; }

// Compares the whole packed colour, alpha included. With no match, min stays above max and
// vertices is 0.
Harness::ColorBounds Harness::BoundsOfColor(ImU32 color) const {
  ColorBounds b;
  ImDrawData* data = ImGui::GetDrawData();
  if (!data) return b;
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col != color) continue;
      b.min = ImMin(b.min, v.pos);
      b.max = ImMax(b.max, v.pos);
      ++b.vertices;
    }
  }
  return b;
}

// ---- Pictures ----------------------------------------------------------------------
namespace {

// Rows run from the top; pixel (x, y) starts at (y * width + x) * 3.
struct Canvas {
  int width, height;
  std::vector<float> rgb;  // linear 0..1 per channel
};

// Fills one triangle with barycentric interpolation of colour and UV,
// sampling the texture (nearest texel) and blending over the canvas.
void FillTriangle(Canvas* canvas, const ImDrawVert& v0, const ImDrawVert& v1, const ImDrawVert& v2,
                  const ImVec4& clip, const ImTextureData* tex) {
  // The area to visit is the triangle's bounding box cut by the clip rectangle, whose x, y, z, w
  // are left, top, right, bottom.
  const float minX = std::max(clip.x, std::floor(std::min({v0.pos.x, v1.pos.x, v2.pos.x})));
  const float maxX = std::min(clip.z, std::ceil(std::max({v0.pos.x, v1.pos.x, v2.pos.x})));
  const float minY = std::max(clip.y, std::floor(std::min({v0.pos.y, v1.pos.y, v2.pos.y})));
  const float maxY = std::min(clip.w, std::ceil(std::max({v0.pos.y, v1.pos.y, v2.pos.y})));
  // Twice the signed area. Dividing the weights by it makes them positive inside for either
  // winding, and the check below avoids dividing by almost zero.
  const float area = (v1.pos.x - v0.pos.x) * (v2.pos.y - v0.pos.y) - (v2.pos.x - v0.pos.x) * (v1.pos.y - v0.pos.y);
  if (std::fabs(area) < 1e-8f) return;
  auto channel = [](ImU32 c, int shift) { return float((c >> shift) & 0xFF) / 255.0f; };
  for (int y = int(std::max(0.0f, minY)); y < int(std::min(float(canvas->height), maxY)); ++y) {
    for (int x = int(std::max(0.0f, minX)); x < int(std::min(float(canvas->width), maxX)); ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      const float w0 = ((v1.pos.x - px) * (v2.pos.y - py) - (v2.pos.x - px) * (v1.pos.y - py)) / area;
      const float w1 = ((v2.pos.x - px) * (v0.pos.y - py) - (v0.pos.x - px) * (v2.pos.y - py)) / area;
      const float w2 = 1 - w0 - w1;
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      float r = 0, g = 0, b = 0, a = 0;
      for (int k = 0; k < 3; ++k) {
        const ImDrawVert& v = k == 0 ? v0 : k == 1 ? v1 : v2;
        const float w = k == 0 ? w0 : k == 1 ? w1 : w2;
        r += w * channel(v.col, IM_COL32_R_SHIFT);
        g += w * channel(v.col, IM_COL32_G_SHIFT);
        b += w * channel(v.col, IM_COL32_B_SHIFT);
        a += w * channel(v.col, IM_COL32_A_SHIFT);
      }
      if (tex && tex->Pixels) {
        const float u = w0 * v0.uv.x + w1 * v1.uv.x + w2 * v2.uv.x;
        const float v = w0 * v0.uv.y + w1 * v1.uv.y + w2 * v2.uv.y;
        // A coordinate of exactly 1 would land one texel past the edge, hence the clamp.
        const int tx = std::clamp(int(u * tex->Width), 0, tex->Width - 1);
        const int ty = std::clamp(int(v * tex->Height), 0, tex->Height - 1);
        const unsigned char* p = tex->Pixels + (size_t(ty) * tex->Width + tx) * tex->BytesPerPixel;
        // Four bytes are read as red, green, blue and alpha; otherwise the first byte is coverage
        // and scales alpha alone.
        if (tex->BytesPerPixel == 4) {
          r *= p[0] / 255.0f;
          g *= p[1] / 255.0f;
          b *= p[2] / 255.0f;
          a *= p[3] / 255.0f;
        } else {
          a *= p[0] / 255.0f;
        }
      }
      float* d = &canvas->rgb[(size_t(y) * canvas->width + x) * 3];
      d[0] = d[0] * (1 - a) + r * a;
      d[1] = d[1] * (1 - a) + g * a;
      d[2] = d[2] * (1 - a) + b * a;
    }
  }
}

}  // namespace

std::string SavePicture(const std::string& name, ImDrawData* data, int width, int height) {
#ifdef OVERLAY_HAVE_STB
  if (!data) return "";
  Canvas canvas{width, height, std::vector<float>(size_t(width) * height * 3)};
  // A stand-in for the game: a dusk sky over a sandy ground.
  for (int y = 0; y < height; ++y) {
    const float t = float(y) / float(height);
    for (int x = 0; x < width; ++x) {
      float* d = &canvas.rgb[(size_t(y) * width + x) * 3];
      if (t < 0.6f) {
        d[0] = 0.25f + 0.3f * t;
        d[1] = 0.35f + 0.25f * t;
        d[2] = 0.55f + 0.2f * t;
      } else {
        // The red term alternates every 64 pixels, giving the ground a faint chequer.
        d[0] = 0.62f - 0.1f * t + 0.03f * float((x / 64 + y / 64) % 2);
        d[1] = 0.52f - 0.1f * t;
        d[2] = 0.36f - 0.1f * t;
      }
    }
  }
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      // The cast holds only if each texture id is the address of its ImTextureData, so the draw
      // data must come from a frame whose texture requests were completed.
      const ImTextureData* tex = reinterpret_cast<const ImTextureData*>(intptr_t(cmd.GetTexID()));
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
        FillTriangle(&canvas, list->VtxBuffer[int(cmd.VtxOffset + idx[0])],
                     list->VtxBuffer[int(cmd.VtxOffset + idx[1])], list->VtxBuffer[int(cmd.VtxOffset + idx[2])],
                     cmd.ClipRect, tex);
      }
    }
  }
  std::vector<unsigned char> bytes(size_t(width) * height * 3);
  // Adding 0.5 rounds to nearest: 0.5 becomes 128.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(std::clamp(canvas.rgb[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  const std::filesystem::path dir = std::filesystem::path(OVERLAY_ARTIFACTS_DIR);
  std::error_code ec;
  // The error code keeps this from throwing; if the folder can't be made, the write below fails
  // and the result is "".
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / (name + ".png")).string();
  if (!stbi_write_png(path.c_str(), width, height, 3, bytes.data(), width * 3)) return "";
  return path;
#else
  (void)name;
  (void)data;
  (void)width;
  (void)height;
  return "";
#endif
}

}  // namespace overlaytest
