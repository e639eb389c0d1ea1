// The fake game's screen and script (direct3d.h).
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <windowsx.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/cs2_game.h"
#include "direct3d.h"
#include "fakehost.h"
#include "game.h"

#ifdef FAKEHOST_HAVE_STB
#include "tests/common/stb_image_write_impl.h"
#endif

namespace fakedirect3d {
namespace {

// The frame is the one in which the pointer moves to x, y in the window's client area; BeforeFrame
// posts the button messages two frames later.
struct Click {
  long frame = 0;
  int x = 0, y = 0;
};

// TakeOption fills this before Start; afterwards it is only read, which is why the render thread
// needs no lock for it.
struct Options {
  int width = 0, height = 0;  // 0: no Direct3D mode
  bool hideCursor = false;
  std::vector<std::pair<long, std::string>> console;
  std::vector<Click> clicks;
  long secondChainFrame = -1;
  std::string vulkanDll;
} options;

// Does not return, so the callers' parsing can go on as if the value were good.
[[noreturn]] void Usage(const std::string& option, const std::string& value) {
  std::fprintf(stderr, "fakehost: bad value for %s: %s\n", option.c_str(), value.c_str());
  std::exit(2);
}

// "F:rest" into the frame and the rest.
long FramePrefix(const std::string& option, const std::string& value, std::string* rest) {
  // "12:say a:b" gives frame 12 and the text "say a:b", since only the first colon splits. The
  // number has to end exactly at that colon, so "12a:x" is refused, as are a missing colon and a
  // negative frame.
  const size_t colon = value.find(':');
  char* end = nullptr;
  const long frame = std::strtol(value.c_str(), &end, 10);
  if (colon == std::string::npos || end != value.c_str() + colon || frame < 0) Usage(option, value);
  *rest = value.substr(colon + 1);
  return frame;
}

}  // namespace

// Returns false for an option it does not know, without having called value, so the caller can
// still handle the option and its argument itself.
bool TakeOption(const std::string& option, const std::function<std::string()>& value) {
  if (option == "--d3d") {
    const std::string v = value();
    // The lower limit of 16 makes room for the frame number's block in FillGamePicture and keeps
    // its divisors w - 1 and h - 1 above zero.
    if (std::sscanf(v.c_str(), "%dx%d", &options.width, &options.height) != 2 ||
        options.width < 16 || options.height < 16 || options.width > 4096 || options.height > 4096)
      Usage(option, v);
  } else if (option == "--hide-cursor") {
    options.hideCursor = true;
  } else if (option == "--console") {
    std::string text;
    const long frame = FramePrefix(option, value(), &text);
    options.console.emplace_back(frame, text);
  } else if (option == "--click") {
    const std::string v = value();
    std::string at;
    Click c;
    c.frame = FramePrefix(option, v, &at);
    if (std::sscanf(at.c_str(), "%d,%d", &c.x, &c.y) != 2) Usage(option, v);
    options.clicks.push_back(c);
  } else if (option == "--second-swap-chain") {
    const std::string v = value();
    options.secondChainFrame = std::atol(v.c_str());
  } else if (option == "--vulkan-dll") {
    options.vulkanDll = value();
  } else {
    return false;
  }
#ifndef _WIN32
  // Tested after each option, so the message names the one that needs Windows; --console alone
  // passes on every platform.
  if (options.width > 0 || options.hideCursor || !options.clicks.empty() ||
      options.secondChainFrame >= 0 || !options.vulkanDll.empty()) {
    std::fprintf(stderr, "fakehost: %s needs Windows\n", option.c_str());
    std::exit(2);
  }
#endif
  return true;
}

namespace {

// Several texts for one frame run in the order they were given; the list need not be sorted by
// frame.
void RunConsoleScript(long frame) {
  for (const auto& [at, text] : options.console) {
    if (at != frame) continue;
    fakehost_log("game console %s", text.c_str());
    fakegame::Interpret(text);
  }
}

}  // namespace

#ifndef _WIN32

// Without Direct3D only the console script is left of a frame.
void Start() {}
void BeforeFrame(long frame) { RunConsoleScript(frame); }
void AfterFrame(long) {}
void Finish() {}

#else

namespace {

// ---- The game's objects --------------------------------------------------------------
constexpr int kPresentSlot = 8;                  // IDXGISwapChain::Present
// These numbers count inherited methods too: IUnknown has 3 and IDXGIObject 4, so the factory's
// own methods start at 7 and CreateSwapChain, the fourth of them, is 10.
constexpr int kCreateSwapChainSlot = 10;         // IDXGIFactory::CreateSwapChain
constexpr int kCreateSwapChainForHwndSlot = 15;  // IDXGIFactory2::CreateSwapChainForHwnd
constexpr int kMapSlot = 14;                     // ID3D11DeviceContext::Map
constexpr int kSecondWidth = 160, kSecondHeight = 90;

using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT);

// Start makes these on the game thread, apart from the second chain and its window. They carry no
// lock because the game thread waits in AfterFrame while the render thread uses them.
HWND window = nullptr, secondWindow = nullptr;
ID3D11Device* device = nullptr;
ID3D11DeviceContext* context = nullptr;
IDXGIFactory2* factory = nullptr;
IDXGISwapChain1* chain = nullptr;
IDXGISwapChain* secondChain = nullptr;
ID3D11Texture2D* recordTexture = nullptr;    // the recorder's copy: 1 mip, as the game's
ID3D11Texture2D* readbackTexture = nullptr;  // the layer's: 2 mips, never taken for a frame copy

// The slots as they were before the plugin loaded.
void** swapChainTable = nullptr;
void** factoryTable = nullptr;
void** contextTable = nullptr;
PresentFn driverPresent = nullptr;  // what the layer calls
void* gameCreateSwapChain = nullptr;
void* gameCreateSwapChainForHwnd = nullptr;
void* gameMap = nullptr;
// The list last logged, so that LogReplaced can stay silent while nothing changes.
std::string lastReplaced;

// ---- The frame's pictures (render thread) ---------------------------------------------
std::vector<uint8_t> gamePicture, recorded, presented, secondPicture;
long renderFrame = -1;
// LayerPresent needs this, because the recorded picture still holds an older frame when no movie
// runs.
bool recordedThisFrame = false;
bool presentedSame = false;
long secondPresents = 0, secondDrawn = 0;
// The latest click's position, kept for later frames; LogRecorded reports the recorded pixel
// there. It stays -1 until the first click.
int probeX = -1, probeY = -1;

// The movie recorder, set by the game thread between frames.
std::mutex movieMutex;
std::string movieName;  // empty: not recording
// The index the next recorded frame gets; starting a movie sets it back to 0.
unsigned movieFrame = 0;

// Render thread requests.
std::mutex renderMutex;
std::condition_variable renderWake;
// Holds one request, with -1 for none. One place is enough, as AfterFrame waits for each frame
// before it asks for another.
long requestedFrame = -1;
bool stopRender = false;
HANDLE renderDone = nullptr;
std::thread* renderThread = nullptr;  // never destroyed: exit() may come before Finish

void Fail(const char* what, HRESULT hr) {
  fakehost_log("d3d %s failed: %#lx", what, static_cast<unsigned long>(hr));
  fakehost_exit(4);
}

// The table is normally not writable, so the protection is lifted for one pointer and then put
// back. Objects of one class share their table, so a patched slot acts on the second chain too.
bool PatchSlot(void** table, int slot, void* function) {
  DWORD old = 0;
  if (!VirtualProtect(&table[slot], sizeof(void*), PAGE_EXECUTE_READWRITE, &old)) return false;
  table[slot] = function;
  VirtualProtect(&table[slot], sizeof(void*), old, &old);
  return true;
}

// Makes a picture that tells its own frame: the top left 16x16 block carries the low 16 bits of
// the number, so frame 300 gives red 44 and green 1. The gradient elsewhere differs from place to
// place, so shifted or missing pixels show up in a comparison.
void FillGamePicture(long frame) {
  const int w = options.width, h = options.height;
  gamePicture.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &gamePicture[(size_t(y) * size_t(w) + size_t(x)) * 4];
      if (x < 16 && y < 16) {
        p[0] = uint8_t(frame);
        p[1] = uint8_t(frame >> 8);
        p[2] = 0x80;
      } else {
        // Spreads the columns over 0 to 255, with the last column exactly 255.
        p[0] = uint8_t(x * 255 / (w - 1));
        p[1] = uint8_t(y * 255 / (h - 1));
        p[2] = 96;
      }
      p[3] = 255;
    }
  }
}

// Copies a mapped texture's rows.
void ReadRows(const D3D11_MAPPED_SUBRESOURCE& m, int width, int height, std::vector<uint8_t>* out) {
  // A mapped row can be longer than its pixels, so rows are copied one by one by RowPitch; without
  // the padding, pictures compare byte for byte.
  out->resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(&(*out)[size_t(y) * size_t(width) * 4],
                static_cast<const uint8_t*>(m.pData) + size_t(y) * m.RowPitch, size_t(width) * 4);
}

// One changed pixel at 3,5 gives the box 3,5-3,5, as both corners belong to it.
struct Difference {
  long pixels = 0;
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
};

// Left and top start beyond any pixel so that the first difference sets them. A byte index maps
// back to a place: with a width of 160, i = 1288 is pixel 322, at x 2, y 2.
Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width) {
  Difference d;
  d.left = width;
  d.top = 1 << 30;
  for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4) {
    if (std::memcmp(&a[i], &b[i], 4) == 0) continue;
    const int x = int(i / 4 % size_t(width)), y = int(i / 4 / size_t(width));
    ++d.pixels;
    d.left = std::min(d.left, x);
    d.right = std::max(d.right, x);
    d.top = std::min(d.top, y);
    d.bottom = std::max(d.bottom, y);
  }
  // Keeps the starting values out of the log; equal pictures give left and top 0, right and bottom
  // -1.
  if (d.pixels == 0) d.left = d.top = 0;
  return d;
}

// The path is relative to the game folder in the settings. It takes the picture's size from the
// options, so it suits only pictures of the main window; without stb it writes nothing.
void SavePng(const std::string& relative, const std::vector<uint8_t>& rgba) {
#ifdef FAKEHOST_HAVE_STB
  namespace fs = std::filesystem;
  const std::string utf8 = fakegame::settings.game + "/" + relative;
  // A u8string makes the path read as UTF-8; a plain string would be taken in the system's code
  // page on Windows.
  const fs::path path(std::u8string(utf8.begin(), utf8.end()));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string png;
  // Trades file size for speed.
  stbi_write_png_compression_level = 1;
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size_t(size));
      },
      &png, options.width, options.height, 4, rgba.data(), options.width * 4);
  std::ofstream(path, std::ios::binary) << png;
#else
  (void)relative;
  (void)rgba;
#endif
}

// The recorder's files are encoded on a thread of their own, so that a
// recorded frame costs its copy and not its encoding; Finish waits for the
// last one.
std::mutex pngMutex;
std::condition_variable pngWake;
std::deque<std::pair<std::string, std::vector<uint8_t>>> pngQueue;
bool stopPng = false;
std::thread* pngThread = nullptr;  // never destroyed, as the render thread

// Ends only when stopping with an empty queue, so pictures queued before the stop are still
// written. The lock is released before encoding, or QueuePng would hold up the render thread.
void PngLoop() {
  for (;;) {
    std::pair<std::string, std::vector<uint8_t>> job;
    {
      std::unique_lock<std::mutex> lock(pngMutex);
      pngWake.wait(lock, [] { return stopPng || !pngQueue.empty(); });
      if (pngQueue.empty()) return;
      job = std::move(pngQueue.front());
      pngQueue.pop_front();
    }
    SavePng(job.first, job.second);
  }
}

void QueuePng(std::string relative, const std::vector<uint8_t>& rgba) {
  {
    std::lock_guard<std::mutex> lock(pngMutex);
    // The picture is copied, because the render thread overwrites its buffer with the next
    // recorded frame.
    pngQueue.emplace_back(std::move(relative), rgba);
  }
  pngWake.notify_one();
}

// Reads the back buffer of a swap chain through the 2-mip staging texture (or a
// texture of the second chain's size made here).
void ReadBack(IDXGISwapChain* swapChain, int width, int height, std::vector<uint8_t>* out) {
  ID3D11Texture2D* back = nullptr;
  // GetBuffer adds a reference, which the Release at the end gives back.
  HRESULT hr = swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
  if (FAILED(hr)) Fail("GetBuffer in Present", hr);
  ID3D11Texture2D* target = readbackTexture;
  if (swapChain != chain) {
    D3D11_TEXTURE2D_DESC d{};
    back->GetDesc(&d);
    d.MipLevels = 1;
    d.Usage = D3D11_USAGE_STAGING;
    // A staging texture may not be bound to the pipeline, so the flag copied from the back
    // buffer's description has to go.
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    d.MiscFlags = 0;
    hr = device->CreateTexture2D(&d, nullptr, &target);
    if (FAILED(hr)) Fail("CreateTexture2D for the second chain", hr);
  }
  // Copies the top mip alone: CopyResource would need textures with equal mip counts, and the
  // readback texture has two against the back buffer's one.
  context->CopySubresourceRegion(target, 0, 0, 0, 0, back, 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE m{};
  // Waits until the GPU has finished the copy. The call goes through the context's table, so a
  // replaced Map slot sees it as well, with a texture of two mips.
  hr = context->Map(target, 0, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) Fail("Map in Present", hr);
  ReadRows(m, width, height, out);
  context->Unmap(target, 0);
  if (target != readbackTexture) target->Release();
  back->Release();
}

// The game's layer in the Present slot: what reaches the driver.
HRESULT STDMETHODCALLTYPE LayerPresent(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags) {
  // Compares what arrives here with what the game drew, so "drawn 1" means that something changed
  // the back buffer between RenderFrame's upload and this call.
  if (swapChain == chain) {
    ReadBack(swapChain, options.width, options.height, &presented);
    const bool drawn = presented != gamePicture;
    presentedSame = recordedThisFrame && presented == recorded;
    fakehost_log("present %ld drawn %d", renderFrame, int(drawn));
  } else if (swapChain == secondChain) {
    ++secondPresents;
    std::vector<uint8_t> pixels;
    ReadBack(swapChain, kSecondWidth, kSecondHeight, &pixels);
    if (pixels != secondPicture) ++secondDrawn;
  }
  // Calls the saved driver function directly; swapChain->Present would go through the patched slot
  // and come back here without end.
  return driverPresent(swapChain, syncInterval, flags);
}

// The movie recorder: the back buffer copied and mapped for reading; false
// while no movie is recorded.
bool Record(ID3D11Texture2D* back, unsigned* index) {
  std::string name;
  {
    // Name and index are taken together, so a movie started meanwhile cannot get the old one's
    // index. The index advances only while recording.
    std::lock_guard<std::mutex> lock(movieMutex);
    name = movieName;
    *index = movieFrame;
    if (!name.empty()) ++movieFrame;
  }
  if (name.empty()) return false;
  context->CopyResource(recordTexture, back);
  D3D11_MAPPED_SUBRESOURCE m{};
  const HRESULT hr = context->Map(recordTexture, 0, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) Fail("Map of the movie frame", hr);
  // Reads the mapped memory after Map has returned, so pixels that a replaced Map slot wrote there
  // belong to the recorded frame.
  ReadRows(m, options.width, options.height, &recorded);
  context->Unmap(recordTexture, 0);
  std::string file = cs2::MovieFramePath("fakehost", name, *index);
  // Swaps the last four characters, so the path from MovieFramePath has to end in a dot and three
  // letters.
  file.replace(file.size() - 4, 4, ".png");
  QueuePng(std::move(file), recorded);
  return true;
}

// Measures what was added to the recorded frame against the game's own picture. It runs after
// Present because presentedSame is set there. The probe stays 0,0,0,0 without a click or when the
// click lies outside the picture.
void LogRecorded(long frame, unsigned index) {
  const Difference d = Compare(recorded, gamePicture, options.width);
  uint8_t probe[4] = {0, 0, 0, 0};
  if (probeX >= 0 && probeY >= 0 && probeX < options.width && probeY < options.height)
    std::memcpy(probe, &recorded[(size_t(probeY) * size_t(options.width) + size_t(probeX)) * 4], 4);
  fakehost_log("movie frame %u of %ld changed %ld box %d,%d-%d,%d probe %d,%d,%d,%d presented-same %d",
               index, frame, d.pixels, d.left, d.top, d.right, d.bottom, probe[0], probe[1], probe[2],
               probe[3], int(presentedSame));
}

// The order is the point of a frame: draw, record, move the pointer, present, then log. Recording
// comes before Present because a flip-discard buffer's content is not kept after it.
void RenderFrame(long frame) {
  renderFrame = frame;
  FillGamePicture(frame);
  ID3D11Texture2D* back = nullptr;
  HRESULT hr = chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
  if (FAILED(hr)) Fail("GetBuffer", hr);
  context->UpdateSubresource(back, 0, nullptr, gamePicture.data(), UINT(options.width * 4), 0);
  unsigned index = 0;
  recordedThisFrame = Record(back, &index);
  back->Release();
  for (const Click& c : options.clicks) {
    if (c.frame != frame) continue;
    POINT p{c.x, c.y};
    ClientToScreen(window, &p);
    // Moved here before Present, so whatever draws at the pointer during this frame already finds
    // it in place.
    SetCursorPos(p.x, p.y);
    probeX = c.x;
    probeY = c.y;
  }
  // Cleared first, so a frame whose Present does not reach LayerPresent is not reported with the
  // previous frame's answer.
  presentedSame = false;
  hr = chain->Present(0, 0);
  if (FAILED(hr)) Fail("Present", hr);
  if (recordedThisFrame) LogRecorded(frame, index);
  if (secondChain) {
    ID3D11Texture2D* second = nullptr;
    hr = secondChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&second));
    if (FAILED(hr)) Fail("GetBuffer of the second chain", hr);
    context->UpdateSubresource(second, 0, nullptr, secondPicture.data(), kSecondWidth * 4, 0);
    second->Release();
    // Passes the same slot as the main chain, where LayerPresent counts it and checks whether
    // anything was drawn on it.
    hr = secondChain->Present(0, 0);
    if (FAILED(hr)) Fail("Present of the second chain", hr);
  }
}

void RenderLoop() {
  for (;;) {
    long frame;
    {
      std::unique_lock<std::mutex> lock(renderMutex);
      // The condition is checked under the lock, so a request made before this wait is not lost
      // and a spurious wake-up does nothing.
      renderWake.wait(lock, [] { return stopRender || requestedFrame >= 0; });
      if (stopRender) return;
      frame = requestedFrame;
      // Taken back before drawing, so one request draws one frame.
      requestedFrame = -1;
    }
    RenderFrame(frame);
    SetEvent(renderDone);
  }
}

// ---- The window ---------------------------------------------------------------------------
LRESULT CALLBACK GameWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  // Logs only the button messages that reach the game's own procedure; if a replacement keeps one
  // for itself, its line is absent.
  const char* name = message == WM_LBUTTONDOWN ? "lbuttondown"
                     : message == WM_LBUTTONUP ? "lbuttonup"
                     : message == WM_RBUTTONDOWN ? "rbuttondown"
                     : message == WM_RBUTTONUP   ? "rbuttonup"
                                                 : nullptr;
  if (name) fakehost_log("window %s %d,%d", name, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return DefWindowProcW(w, message, wParam, lParam);
}

// Has to run on the game thread, because PeekMessage sees only windows of the calling thread.
void PumpMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Both windows share one class, registered on the first call. A popup has no border, so its client
// area is exactly width by height and click positions match picture positions.
HWND MakeWindow(const wchar_t* title, int x, int y, int width, int height, DWORD exStyle) {
  static const wchar_t* kClass = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = &GameWindowProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"fakehost_game";
    RegisterClassW(&c);
    return L"fakehost_game";
  }();
  HWND w = CreateWindowExW(exStyle, kClass, title, WS_POPUP, x, y, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (!w) Fail("CreateWindowEx", HRESULT(GetLastError()));
  return w;
}

// Present is compared with LayerPresent and not with the driver's function, since the layer is the
// game's normal state here. If Present and Map are replaced, the list reads "present map"; if
// nothing is, "none". Without always, only a change is logged.
void LogReplaced(const char* prefix, bool always) {
  std::string line;
  auto add = [&](bool replaced, const char* name) {
    if (replaced) line += line.empty() ? name : std::string(" ") + name;
  };
  add(swapChainTable[kPresentSlot] != reinterpret_cast<void*>(&LayerPresent), "present");
  add(factoryTable[kCreateSwapChainSlot] != gameCreateSwapChain, "create");
  add(factoryTable[kCreateSwapChainForHwndSlot] != gameCreateSwapChainForHwnd, "forhwnd");
  add(contextTable[kMapSlot] != gameMap, "map");
  add(GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&GameWindowProc), "wndproc");
  if (line.empty()) line = "none";
  if (!always && line == lastReplaced) return;
  lastReplaced = line;
  fakehost_log("%s: %s", prefix, line.c_str());
}

// Runs between frames, while the render thread waits. The window lies 16 pixels below the main
// one, so they do not overlap.
void MakeSecondChain() {
  secondWindow = MakeWindow(L"second", 0, options.height + 16, kSecondWidth, kSecondHeight,
                            WS_EX_NOACTIVATE);
  ShowWindow(secondWindow, SW_SHOWNOACTIVATE);
  DXGI_SWAP_CHAIN_DESC d{};
  d.BufferDesc.Width = kSecondWidth;
  d.BufferDesc.Height = kSecondHeight;
  d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // The flip model needs at least two buffers.
  d.BufferCount = 2;
  d.OutputWindow = secondWindow;
  d.Windowed = TRUE;
  d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  // Uses the older creation call, where Start used CreateSwapChainForHwnd, so both factory slots
  // that LogReplaced watches get exercised.
  const HRESULT hr = factory->CreateSwapChain(device, &d, &secondChain);
  if (FAILED(hr)) Fail("CreateSwapChain of the second chain", hr);
  secondPicture.assign(size_t(kSecondWidth) * kSecondHeight * 4, 0);
  for (size_t i = 0; i < secondPicture.size(); i += 4) {
    secondPicture[i] = 30;
    secondPicture[i + 1] = 60;
    secondPicture[i + 2] = 90;
    secondPicture[i + 3] = 255;
  }
  // Keeps the game window in front for the clicks and the input that follow.
  SetForegroundWindow(window);
  fakehost_log("second chain made");
}

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID, void**);

// The library stays loaded, so the returned address remains good. A missing library and a missing
// function end the same way.
void* SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryW(library);
  void* function = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
  if (!function) Fail(name, HRESULT(GetLastError()));
  return function;
}

// The two staging textures differ only in their mip count, and that is what tells the recorder's
// Map from the layer's.
ID3D11Texture2D* StagingTexture(UINT mips) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = UINT(options.width);
  d.Height = UINT(options.height);
  d.MipLevels = mips;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_STAGING;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* t = nullptr;
  const HRESULT hr = device->CreateTexture2D(&d, nullptr, &t);
  if (FAILED(hr)) Fail("CreateTexture2D", hr);
  return t;
}

}  // namespace

// Loading the library and setting the movie callback happen with or without a window; all the rest
// needs --d3d. Within that part the originals are saved before anything can replace them, and the
// threads start last because they use everything made above.
void Start() {
  if (!options.vulkanDll.empty()) {
    if (!fakegame::OpenModule(options.vulkanDll, true)) {
      fakehost_log("cannot load %s: %s", options.vulkanDll.c_str(), fakegame::ModuleError().c_str());
      fakehost_exit(2);
    }
    fakehost_log("vulkan renderer loaded");
  }
  fakegame::onCommand = [](const std::string& verb, const std::string& rest) {
    std::lock_guard<std::mutex> lock(movieMutex);
    if (verb == cs2::cmd::kStartMovie) {
      movieName = rest;
      // Each new movie numbers its frames from 0, even under the name of an earlier one.
      movieFrame = 0;
    } else if (verb == cs2::cmd::kEndMovie) {
      movieName.clear();
    }
  };
  if (options.width <= 0) return;

  window = MakeWindow(L"fakehost", 0, 0, options.width, options.height, 0);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  // The pointer stays where the display's last program left it: it starts
  // at the top of the window, away from the panels.
  POINT top{options.width / 2, 8};
  ClientToScreen(window, &top);
  SetCursorPos(top.x, top.y);
  PumpMessages();
  if (options.hideCursor) {
    // ShowCursor changes a counter and the pointer is hidden only below zero, so one call may not
    // be enough.
    while (ShowCursor(FALSE) >= 0) {
    }
  }

  // Direct3D's libraries are loaded in this mode alone: the game's other
  // tests run the program as it was before it had a screen.
  const auto createDevice = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(SystemFunction(L"d3d11.dll", "D3D11CreateDevice"));
  const auto createFactory = reinterpret_cast<CreateFactoryFn>(SystemFunction(L"dxgi.dll", "CreateDXGIFactory1"));
  // Asking for this level alone makes creation fail instead of falling back to a lower one.
  const D3D_FEATURE_LEVEL wanted = D3D_FEATURE_LEVEL_11_0;
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = createDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &wanted, 1, D3D11_SDK_VERSION,
                            &device, &level, &context);
  if (FAILED(hr)) Fail("D3D11CreateDevice", hr);
  hr = createFactory(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) Fail("CreateDXGIFactory1", hr);
  DXGI_SWAP_CHAIN_DESC1 d{};
  d.Width = UINT(options.width);
  d.Height = UINT(options.height);
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  d.BufferCount = 2;
  d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  hr = factory->CreateSwapChainForHwnd(device, window, &d, nullptr, nullptr, &chain);
  if (FAILED(hr)) Fail("CreateSwapChainForHwnd", hr);
  recordTexture = StagingTexture(1);
  readbackTexture = StagingTexture(2);

  // A COM object starts with the pointer to its function table.
  swapChainTable = *reinterpret_cast<void***>(chain);
  factoryTable = *reinterpret_cast<void***>(factory);
  contextTable = *reinterpret_cast<void***>(context);
  // Has to be read before the patch; afterwards the slot holds LayerPresent, which would then call
  // itself.
  driverPresent = reinterpret_cast<PresentFn>(swapChainTable[kPresentSlot]);
  if (!PatchSlot(swapChainTable, kPresentSlot, reinterpret_cast<void*>(&LayerPresent)))
    Fail("VirtualProtect of the Present slot", HRESULT(GetLastError()));
  gameCreateSwapChain = factoryTable[kCreateSwapChainSlot];
  gameCreateSwapChainForHwnd = factoryTable[kCreateSwapChainForHwndSlot];
  gameMap = contextTable[kMapSlot];
  fakehost_log("d3d window %dx%d level %#x", options.width, options.height, unsigned(level));
  // Logs the state at the start even when it is "none", as the base for later changes.
  LogReplaced("d3d replaced", true);

  // The event resets itself, so one wait takes one finished frame and the next wait blocks again.
  renderDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  renderThread = new std::thread(&RenderLoop);
  pngThread = new std::thread(&PngLoop);
}

void BeforeFrame(long frame) {
  // Made before the frame's console text runs, and in time to be drawn and presented in the same
  // frame.
  if (options.width > 0 && frame == options.secondChainFrame) MakeSecondChain();
  RunConsoleScript(frame);
  if (options.width <= 0) return;
  for (const Click& c : options.clicks) {
    // A click given for frame 10 moves the pointer while frame 10 is drawn and posts its buttons
    // before frame 12, so two presents see the pointer there first.
    if (c.frame + 2 != frame) continue;
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y));
  }
  PumpMessages();
}

// Hands the frame over and waits for it, so the two threads take turns. The unlocked globals
// depend on this.
void AfterFrame(long frame) {
  if (options.width <= 0) return;
  {
    std::lock_guard<std::mutex> lock(renderMutex);
    requestedFrame = frame;
  }
  renderWake.notify_one();
  for (;;) {
    // The window belongs to this thread, and calls on the render thread may send it messages; a
    // plain wait could leave both threads waiting for each other. The 20 seconds start again
    // whenever messages arrive.
    const DWORD r = MsgWaitForMultipleObjects(1, &renderDone, FALSE, 20000, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      PumpMessages();
      continue;
    }
    fakehost_log("d3d the render thread is stuck in frame %ld", frame);
    fakehost_exit(3);
  }
  // Read only after the frame is done, so the render thread is not in the middle of a call through
  // these tables.
  LogReplaced("d3d replaced", false);
}

// The render thread goes first because it fills the picture queue; the encoder is then told to
// stop and empties what is left. In the other order a late picture could stay unwritten.
void Finish() {
  if (options.width <= 0) return;
  LogReplaced("d3d replaced after shutdown", true);
  {
    std::lock_guard<std::mutex> lock(renderMutex);
    stopRender = true;
  }
  renderWake.notify_one();
  renderThread->join();
  {
    std::lock_guard<std::mutex> lock(pngMutex);
    stopPng = true;
  }
  pngWake.notify_one();
  pngThread->join();
  // Needs no lock, as the thread that counted has been joined.
  fakehost_log("second chain presents %ld drawn %ld", secondPresents, secondDrawn);
}

#endif

}  // namespace fakedirect3d
