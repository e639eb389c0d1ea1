// The overlay host on Windows: the DXGI and Direct3D 11 hooks, the UI's
// set-up on the first Present, drawing onto the back buffer (and HLAE's
// target, and the movie recorder's staging copies), and the window
// procedure that feeds the input queue.
//
// Index
//   [SECTION] State
//   [SECTION] Helpers
//   [SECTION] Installing the hooks
//   [SECTION] Swap-chain creation
//   [SECTION] Present and the first-Present set-up
//   [SECTION] Panels in recorded frames
//   [SECTION] The window procedure
//   [SECTION] Removing the hooks
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <windowsx.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <atomic>

#include "core/core.h"
#include "core/later.h"
#include "core/log.h"
#include "core/platform.h"
#include "imgui_impl_dx11.h"
#include "imgui_impl_win32.h"
#include "overlay/host.h"
#include "overlay/ui.h"

// The platform backend's key mapping (defined in its source, not declared in
// its header).
ImGuiKey ImGui_ImplWin32_KeyEventToImGuiKey(WPARAM wParam, LPARAM lParam);

namespace vexo {

namespace {

// ---------------------------------------------------------------------------
// [SECTION] State
// ---------------------------------------------------------------------------
// Virtual-table slots of the interfaces hooked.
constexpr int kPresentSlot = 8;                 // IDXGISwapChain::Present
// Slots count from the base interfaces down: three IUnknown methods take 0 to 2, four IDXGIObject
// ones 3 to 6, then EnumAdapters, MakeWindowAssociation and GetWindowAssociation 7 to 9, which
// leaves 10 for CreateSwapChain.
constexpr int kCreateSwapChainSlot = 10;        // IDXGIFactory::CreateSwapChain
constexpr int kCreateSwapChainForHwndSlot = 15;  // IDXGIFactory2::CreateSwapChainForHwnd
// Counted the same way: IUnknown 0 to 2, ID3D11DeviceChild 3 to 6, then seven context methods from
// VSSetConstantBuffers to Draw, 7 to 13.
constexpr int kMapSlot = 14;                    // ID3D11DeviceContext::Map

using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT);
using CreateSwapChainFn = HRESULT(STDMETHODCALLTYPE*)(IDXGIFactory*, IUnknown*, DXGI_SWAP_CHAIN_DESC*,
                                                     IDXGISwapChain**);
using CreateSwapChainForHwndFn = HRESULT(STDMETHODCALLTYPE*)(IDXGIFactory2*, IUnknown*, HWND,
                                                            const DXGI_SWAP_CHAIN_DESC1*,
                                                            const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*,
                                                            IDXGIOutput*, IDXGISwapChain1**);
using MapFn = HRESULT(STDMETHODCALLTYPE*)(ID3D11DeviceContext*, ID3D11Resource*, UINT, D3D11_MAP, UINT,
                                         D3D11_MAPPED_SUBRESOURCE*);

// What it takes to undo each hook: the table patched and the function that was in the slot. A
// non-null original doubles as the "hook installed" mark, so it is cleared when patching fails.
struct OverlayHookState {
  void** swapChainVtable = nullptr;
  PresentFn originalPresent = nullptr;
  void** factoryVtable = nullptr;
  CreateSwapChainFn originalCreateSwapChain = nullptr;
  CreateSwapChainForHwndFn originalCreateSwapChainForHwnd = nullptr;
  void** contextVtable = nullptr;
  MapFn originalMap = nullptr;
  HWND gameWindow = nullptr;
  // Null until InitOverlay subclasses the window. It keeps its value when RemoveOverlayHooks has
  // to leave OverlayWindowProc in place, as that procedure still forwards through it.
  WNDPROC originalWindowProc = nullptr;
  // The activity seen by the last InstallOverlayHooks call, which makes a failed installation wait
  // for the next switch from off to on instead of retrying on each call.
  bool overlayWasActive = false;
} overlayHooks;

// Render state (render thread).
bool overlayInitialized = false;
// Looked up a single time, in InitOverlay. It chooses how the panels reach recordings: a second
// draw in RenderOverlay when true, the Map hook when false.
bool hlaeDetected = false;
// Both this and overlayContext hold a reference taken in InitOverlay and kept after the hooks are
// removed.
ID3D11Device* overlayDevice = nullptr;
ID3D11DeviceContext* overlayContext = nullptr;
// Refreshed by RenderOverlay for the game window's swap chain and used by MapHook to recognise a
// copy of the frame. Zero until the first such Present.
UINT backBufferWidth = 0, backBufferHeight = 0;
ID3D11Texture2D* captureTexture = nullptr;
ID3D11RenderTargetView* captureTargetView = nullptr;
// Written at each Present and compared in MapHook, so that maps made by other threads never touch
// the UI or the immediate context.
std::atomic<uint32_t> renderThreadId{0};
// The same handle as overlayHooks.gameWindow, in an atomic because both the render thread and the
// window procedure read it through IsCursorOverButtonsPanel.
std::atomic<HWND> gameWindowShared{nullptr};

// Declared ahead because InstallOverlayHooks and InitOverlay take the addresses of these functions
// before their definitions.
HRESULT STDMETHODCALLTYPE PresentHook(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags);
HRESULT STDMETHODCALLTYPE CreateSwapChainHook(IDXGIFactory* factory, IUnknown* device,
                                              DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** out);
HRESULT STDMETHODCALLTYPE CreateSwapChainForHwndHook(IDXGIFactory2* factory, IUnknown* device, HWND window,
                                                     const DXGI_SWAP_CHAIN_DESC1* desc,
                                                     const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen,
                                                     IDXGIOutput* output, IDXGISwapChain1** out);
HRESULT STDMETHODCALLTYPE MapHook(ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource,
                                  D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped);
LRESULT CALLBACK OverlayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------
template <typename T>
void Release(T** p) {
  // Takes null and clears the pointer, so an error path can release everything it might have
  // obtained without tracking how far it got.
  if (*p) (*p)->Release();
  *p = nullptr;
}

bool Patch(void** table, int slot, void* function) { return PatchVtableSlot(table, slot, function); }

// GetCursorInfo fails unless cbSize is filled in first; a failure counts as a hidden cursor.
bool IsCursorVisible() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  return GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING);
}

// Answers false unless the game window is in the foreground with a visible cursor. The panel test
// wants client coordinates: with the client area's corner at (100, 50) on the screen, a cursor at
// (500, 300) becomes (400, 250).
bool IsCursorOverButtonsPanel() {
  const HWND window = gameWindowShared.load();
  if (!IsCursorVisible() || !window || GetForegroundWindow() != window) return false;
  POINT p;
  if (!GetCursorPos(&p) || !ScreenToClient(window, &p)) return false;
  return IsOverButtonsPanel(float(p.x), float(p.y));
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Installing the hooks
// ---------------------------------------------------------------------------
namespace {

// Makes a throwaway window, device and swap chain only to read the address of the virtual table
// that the game's swap chain shares. Returns null on any failure, after releasing what was made.
void** GetSwapChainVtable() {
  HWND window = CreateWindowExA(0, "STATIC", "vexo", 0, 0, 0, 2, 2, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (!window) {
    LogMessage("Overlay: temporary window creation failed: %lu", GetLastError());
    return nullptr;
  }
  ID3D11Device* device = nullptr;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                 &device, nullptr, nullptr);
  if (FAILED(hr)) {
    LogMessage("Overlay: temporary device creation failed: %#lx", static_cast<unsigned long>(hr));
    DestroyWindow(window);
    return nullptr;
  }
  // Walks from the device to its adapter and on to the factory, since a swap chain has to be
  // created by the factory its device's adapter came from. The conditions short-circuit, so
  // pointers of steps not reached stay null and releasing them does nothing.
  IDXGIDevice* dxgiDevice = nullptr;
  IDXGIAdapter* adapter = nullptr;
  IDXGIFactory2* factory = nullptr;
  if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice))) ||
      FAILED(dxgiDevice->GetAdapter(&adapter)) ||
      FAILED(adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory)))) {
    LogMessage("Overlay: the DXGI factory of the temporary device isn't available");
    Release(&adapter);
    Release(&dxgiDevice);
    Release(&device);
    DestroyWindow(window);
    return nullptr;
  }
  Release(&adapter);
  Release(&dxgiDevice);
  // The smallest description that creation accepts for this purpose; the sample count has to be
  // set, as the zero left by the initializer is not a valid one.
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = 2;
  desc.Height = 2;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  IDXGISwapChain1* swapChain = nullptr;
  void** table = nullptr;
  hr = factory->CreateSwapChainForHwnd(device, window, &desc, nullptr, nullptr, &swapChain);
  if (FAILED(hr))
    LogMessage("Overlay: temporary swap chain creation failed: %#lx", static_cast<unsigned long>(hr));
  else
    table = *reinterpret_cast<void***>(swapChain);
  // The table address was read from the object's first field before this release. The table itself
  // belongs to the module that implements the class, not to the object, so it outlives it.
  Release(&swapChain);
  Release(&factory);
  Release(&device);
  DestroyWindow(window);
  return table;
}

}  // namespace

// Meant to be called repeatedly: it acts only when the overlay goes from inactive to active. For
// calls that see off, on, on, the second one installs and the third returns at once.
void InstallOverlayHooks() {
  const bool active = IsOverlayActive();
  // The test of originalPresent keeps hooks that are already in place from being installed again.
  // A second pass would read PresentHook from the slot and save it as the original, and the hook
  // would then call itself without end.
  const bool rising = active && !overlayHooks.overlayWasActive && !overlayHooks.originalPresent;
  overlayHooks.overlayWasActive = active;
  if (!rising) return;
  if (platform::FindLoadedModule("rendersystemvulkan.dll")) {
    LogMessage("Overlay: the game renders with Vulkan, only Direct3D 11 is supported");
    return;
  }
  void** table = GetSwapChainVtable();
  if (!table) return;
  // The original is stored before the slot is patched, because the game may present from another
  // thread at that very moment and PresentHook forwards through this field.
  overlayHooks.swapChainVtable = table;
  overlayHooks.originalPresent = reinterpret_cast<PresentFn>(table[kPresentSlot]);
  if (!Patch(table, kPresentSlot, reinterpret_cast<void*>(&PresentHook))) {
    // Clearing the original lets a later activation try again.
    overlayHooks.swapChainVtable = nullptr;
    overlayHooks.originalPresent = nullptr;
    LogMessage("Overlay: hooking Present failed, the overlay is off");
    return;
  }
  // Both creation methods sit in one table, as IDXGIFactory2 derives from IDXGIFactory. From here
  // on a failure is logged but not fatal: drawing needs the Present hook alone.
  IDXGIFactory2* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory))) || !factory) {
    LogMessage(
        "Overlay: temporary DXGI factory creation failed, a resolution change will crash the game with "
        "the Steam overlay on");
  } else {
    overlayHooks.factoryVtable = *reinterpret_cast<void***>(factory);
    factory->Release();
    void** f = overlayHooks.factoryVtable;
    overlayHooks.originalCreateSwapChain = reinterpret_cast<CreateSwapChainFn>(f[kCreateSwapChainSlot]);
    // Each creation hook stands on its own, so one may fail and the other still be installed; its
    // original goes back to null so that removal skips it.
    if (!Patch(f, kCreateSwapChainSlot, reinterpret_cast<void*>(&CreateSwapChainHook))) {
      overlayHooks.originalCreateSwapChain = nullptr;
      LogMessage(
          "Overlay: hooking CreateSwapChain failed, a resolution change may crash the game with the "
          "Steam overlay on");
    }
    overlayHooks.originalCreateSwapChainForHwnd =
        reinterpret_cast<CreateSwapChainForHwndFn>(f[kCreateSwapChainForHwndSlot]);
    if (!Patch(f, kCreateSwapChainForHwndSlot, reinterpret_cast<void*>(&CreateSwapChainForHwndHook))) {
      overlayHooks.originalCreateSwapChainForHwnd = nullptr;
      LogMessage(
          "Overlay: hooking CreateSwapChainForHwnd failed, a resolution change may crash the game with "
          "the Steam overlay on");
    }
  }
  LogMessage("Overlay hooks installed");
}

// ---------------------------------------------------------------------------
// [SECTION] Swap-chain creation
// The Present hook steps aside while a swap chain is made, as another
// overlay may look at the slot then.
// ---------------------------------------------------------------------------
namespace {

// Puts the original Present back in the slot. True means that ResumePresentHook has to undo this;
// false means there was no hook or the slot could not be written, and nothing needs to be resumed.
bool SuspendPresentHook() {
  if (!overlayHooks.originalPresent) return false;
  if (Patch(overlayHooks.swapChainVtable, kPresentSlot, reinterpret_cast<void*>(overlayHooks.originalPresent)))
    return true;
  LogMessage(
      "Overlay: suspending the Present hook failed, the swap chain creation may crash the game with the "
      "Steam overlay on");
  return false;
}

void ResumePresentHook(bool suspended) {
  if (!suspended) return;
  // A failure leaves originalPresent set, so the next creation goes through suspend and resume
  // again and gets another chance to restore the hook.
  if (!Patch(overlayHooks.swapChainVtable, kPresentSlot, reinterpret_cast<void*>(&PresentHook)))
    LogMessage("Overlay: resuming the Present hook failed, the overlay is off until the next swap chain creation");
}

// The result of the real call is returned untouched, and the slot is restored whether or not
// creation succeeded.
HRESULT STDMETHODCALLTYPE CreateSwapChainHook(IDXGIFactory* factory, IUnknown* device,
                                              DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** out) {
  const bool suspended = SuspendPresentHook();
  const HRESULT hr = overlayHooks.originalCreateSwapChain(factory, device, desc, out);
  ResumePresentHook(suspended);
  return hr;
}

HRESULT STDMETHODCALLTYPE CreateSwapChainForHwndHook(IDXGIFactory2* factory, IUnknown* device, HWND window,
                                                     const DXGI_SWAP_CHAIN_DESC1* desc,
                                                     const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen,
                                                     IDXGIOutput* output, IDXGISwapChain1** out) {
  const bool suspended = SuspendPresentHook();
  const HRESULT hr = overlayHooks.originalCreateSwapChainForHwnd(factory, device, window, desc, fullscreen,
                                                                 output, out);
  ResumePresentHook(suspended);
  return hr;
}

// ---------------------------------------------------------------------------
// [SECTION] Present and the first-Present set-up
// ---------------------------------------------------------------------------
bool InitOverlay(IDXGISwapChain* swapChain) {
  // Success is remembered for good, while a failure leaves the flag false, so the next Present
  // starts over.
  if (overlayInitialized) return true;
  if (FAILED(swapChain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(&overlayDevice))) ||
      !overlayDevice) {
    overlayDevice = nullptr;
    LogMessage("Overlay: the swap chain isn't a Direct3D 11 one, not drawing");
    return false;
  }
  overlayDevice->GetImmediateContext(&overlayContext);
  DXGI_SWAP_CHAIN_DESC desc{};
  if (FAILED(swapChain->GetDesc(&desc))) {
    LogMessage("Overlay: swap chain description not available");
    // Both references are dropped so that the next attempt begins from null pointers and leaks
    // nothing.
    Release(&overlayContext);
    Release(&overlayDevice);
    return false;
  }
  overlayHooks.gameWindow = desc.OutputWindow;
  gameWindowShared = desc.OutputWindow;
  // The check keeps OverlayWindowProc from being stored as its own original, which would make it
  // forward to itself forever.
  if (!overlayHooks.originalWindowProc && overlayHooks.gameWindow) {
    // Returns the procedure that was replaced, or zero on failure. Failure is not fatal here: the
    // panels are still drawn.
    const LONG_PTR previous = SetWindowLongPtrW(overlayHooks.gameWindow, GWLP_WNDPROC,
                                                reinterpret_cast<LONG_PTR>(&OverlayWindowProc));
    if (previous == 0)
      LogMessage("Overlay: window procedure hook failed: %lu, the panels can't be clicked", GetLastError());
    else
      overlayHooks.originalWindowProc = reinterpret_cast<WNDPROC>(previous);
  }
  // The context comes first: fonts and both backends attach to the current context.
  ImGui::CreateContext();
  ConfigureOverlayContext();
  char windows[MAX_PATH];
  // On success this is the path's length without the terminator, for example 10 for C:\Windows.
  // Zero means failure, and a value of at least the buffer's size means the path didn't fit, so in
  // both cases no Windows directory is passed on.
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  LoadOverlayFonts(gameDirectory.c_str(), n > 0 && n < sizeof windows ? windows : nullptr);
  ImGui_ImplWin32_Init(overlayHooks.gameWindow);
  ImGui_ImplDX11_Init(overlayDevice, overlayContext);
  hlaeDetected = platform::FindLoadedModule("AfxHookSource2.dll") != nullptr;
  // The table is read from the game's own immediate context, so no temporary object is needed. As
  // with Present, the original is saved before patching, since MapHook may be entered right away.
  if (!hlaeDetected && !overlayHooks.originalMap) {
    void** table = *reinterpret_cast<void***>(overlayContext);
    overlayHooks.contextVtable = table;
    overlayHooks.originalMap = reinterpret_cast<MapFn>(table[kMapSlot]);
    if (!Patch(table, kMapSlot, reinterpret_cast<void*>(&MapHook))) {
      overlayHooks.contextVtable = nullptr;
      overlayHooks.originalMap = nullptr;
      LogMessage("Overlay: hooking Map failed, the panels won't be in the movies recorded by the game");
    }
  }
  overlayInitialized = true;
  LogMessage(hlaeDetected ? "Overlay initialized, HLAE detected" : "Overlay initialized");
  return true;
}

// Handed to BuildOverlayFrame as its newFrame callback, as the backends have to start their frame
// before the UI library starts its own.
void StartBackendFrame(void*) {
  ImGui_ImplDX11_NewFrame();
  ImGui_ImplWin32_NewFrame();
}

// Gives one UI frame between two Presents, whoever asks first. If MapHook builds it for a recorded
// frame, RenderOverlay draws the same data later, and PresentHook then clears the flag.
void BuildFrameOnce() {
  if (overlayFrameBuilt) return;
  OverlayFramePlatform platform;
  platform.newFrame = &StartBackendFrame;
  platform.mouseAvailable = IsCursorVisible() && GetForegroundWindow() == overlayHooks.gameWindow;
  platform.cursorOverButtonsPanel = IsCursorOverButtonsPanel();
  BuildOverlayFrame(platform);
}

// Draws the current UI data on the given view and leaves the game's bindings as they were. Render
// targets are saved here because the UI's Direct3D 11 backend restores the other state it changes
// but not these; all eight slots and the depth view are kept, since binding one target unbinds the
// rest.
void DrawOverlayToTarget(ID3D11RenderTargetView* view) {
  ID3D11RenderTargetView* saved[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  ID3D11DepthStencilView* savedDepth = nullptr;
  overlayContext->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, saved, &savedDepth);
  overlayContext->OMSetRenderTargets(1, &view, nullptr);
  if (ImDrawData* data = ImGui::GetDrawData(); data && data->Valid) ImGui_ImplDX11_RenderDrawData(data);
  overlayContext->OMSetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, saved, savedDepth);
  // OMGetRenderTargets added a reference to each view it returned, so every one has to be given
  // back.
  for (ID3D11RenderTargetView*& v : saved) Release(&v);
  Release(&savedDepth);
}

// The texture comes with its own reference, which the caller releases. Null when the view is on
// something other than a 2D texture.
ID3D11Texture2D* GetRenderTargetTexture(ID3D11RenderTargetView* view) {
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  if (!resource) return nullptr;
  ID3D11Texture2D* texture = nullptr;
  resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
  resource->Release();
  return texture;
}

void RenderOverlay(IDXGISwapChain* swapChain) {
  if (!InitOverlay(swapChain)) return;
  // One table serves every swap chain of the process: draw only on the
  // game window's, made by the overlay's device.
  DXGI_SWAP_CHAIN_DESC desc{};
  if (FAILED(swapChain->GetDesc(&desc)) || desc.OutputWindow != overlayHooks.gameWindow) return;
  ID3D11Device* device = nullptr;
  if (FAILED(swapChain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device)))) return;
  const bool ours = device == overlayDevice;
  // Only the address mattered for the comparison, so the reference can go back before the result
  // is used.
  device->Release();
  if (!ours) return;
  // Read at each Present, so a change from 1920x1080 to 1280x720 is picked up by MapHook from the
  // next drawn frame.
  backBufferWidth = desc.BufferDesc.Width;
  backBufferHeight = desc.BufferDesc.Height;
  BuildFrameOnce();
  // The buffer and its view are fetched and released within each Present rather than cached: DXGI
  // refuses to resize the buffers of a swap chain while references to them are held.
  ID3D11Texture2D* backBuffer = nullptr;
  if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer)))) return;
  ID3D11RenderTargetView* view = nullptr;
  const HRESULT hr = overlayDevice->CreateRenderTargetView(backBuffer, nullptr, &view);
  if (FAILED(hr)) {
    backBuffer->Release();
    return;
  }
  DrawOverlayToTarget(view);
  // DrawOverlayToTarget has restored the earlier bindings, so this sees the target that was bound
  // when Present was called. With a 1920x1080 back buffer, another 1920x1080 texture gets the
  // panels too, while a 960x540 one is left alone.
  if (hlaeDetected) {
    ID3D11RenderTargetView* bound = nullptr;
    overlayContext->OMGetRenderTargets(1, &bound, nullptr);
    if (bound) {
      ID3D11Texture2D* target = GetRenderTargetTexture(bound);
      // When the bound target is the back buffer itself, a second draw would blend translucent
      // panels twice.
      if (target && target != backBuffer) {
        D3D11_TEXTURE2D_DESC a{}, b{};
        target->GetDesc(&a);
        backBuffer->GetDesc(&b);
        if (a.Width == b.Width && a.Height == b.Height) DrawOverlayToTarget(bound);
      }
      Release(&target);
      bound->Release();
    }
  }
  backBuffer->Release();
  view->Release();
}

// Runs in place of Present for every swap chain of the process and ends in the original with the
// same arguments, whether or not anything was drawn.
HRESULT STDMETHODCALLTYPE PresentHook(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags) {
  renderThreadId = GetCurrentThreadId();
  if (IsOverlayActive()) {
    RenderOverlay(swapChain);
  } else {
    // With no frame being built these flags would keep their last values, so they are cleared to
    // leave no stale claim on the input and no unfinished drag.
    imguiWantsMouse = false;
    imguiWantsKeyboard = false;
    draggingButtonsPanel = false;
  }
  // Cleared after drawing, so the next captured frame or Present, whichever comes first, builds
  // fresh UI data.
  overlayFrameBuilt = false;
  return overlayHooks.originalPresent(swapChain, syncInterval, flags);
}

// ---------------------------------------------------------------------------
// [SECTION] Panels in recorded frames
// ---------------------------------------------------------------------------
bool Rgba8(DXGI_FORMAT f) {
  return f == DXGI_FORMAT_R8G8B8A8_TYPELESS || f == DXGI_FORMAT_R8G8B8A8_UNORM ||
         f == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
}

// The texture the panels are drawn in, of the recorder's size. It takes the
// staging copy's own format when that is plain UNORM (a copy between equal
// formats, which every Direct3D 11 runtime does; Wine's drops a copy between
// a typed and a typeless texture), else the typeless one, so that the UNORM
// view may draw on it whatever the recorder's RGBA8 format.
DXGI_FORMAT CaptureFormat(DXGI_FORMAT staging) {
  return staging == DXGI_FORMAT_R8G8B8A8_UNORM ? staging : DXGI_FORMAT_R8G8B8A8_TYPELESS;
}

// Reuses the texture while size and format match and makes a new one otherwise, for example when
// the recorder goes from 1920x1080 to 1280x720. On failure both globals are null, so the next
// captured frame tries again.
bool EnsureCaptureTexture(UINT width, UINT height, DXGI_FORMAT stagingFormat) {
  const DXGI_FORMAT format = CaptureFormat(stagingFormat);
  if (captureTexture) {
    D3D11_TEXTURE2D_DESC d{};
    captureTexture->GetDesc(&d);
    if (d.Width == width && d.Height == height && d.Format == format && captureTargetView) return true;
  }
  Release(&captureTargetView);
  Release(&captureTexture);
  D3D11_TEXTURE2D_DESC d{};
  d.Width = width;
  d.Height = height;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_RENDER_TARGET;
  if (FAILED(overlayDevice->CreateTexture2D(&d, nullptr, &captureTexture))) {
    captureTexture = nullptr;
    LogMessage("Overlay: the texture to draw the panels in the captured frames can't be created");
    return false;
  }
  // The view's format is spelled out because a typeless texture has none to inherit. Plain UNORM
  // also writes the UI's colours as they are, without an sRGB conversion.
  D3D11_RENDER_TARGET_VIEW_DESC v{};
  v.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  if (FAILED(overlayDevice->CreateRenderTargetView(captureTexture, &v, &captureTargetView))) {
    captureTargetView = nullptr;
    Release(&captureTexture);
    LogMessage("Overlay: the view to draw the panels in the captured frames can't be created");
    return false;
  }
  return true;
}

// When the game maps a staging copy of the frame to read it back, the panels are drawn into that
// copy first, so the recorder reads them with the picture. Any other map goes straight to the
// original.
HRESULT STDMETHODCALLTYPE MapHook(ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource,
                                  D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) {
  MappedTexture t;
  t.mapForRead = type == D3D11_MAP_READ;
  // False until InitOverlay has run, as overlayContext is null before. The read test also lets the
  // UI backend's own buffer maps, made for writing while the panels are drawn, pass through
  // without re-entering this path.
  t.overlayContext = t.mapForRead && context == overlayContext;
  t.renderThread = GetCurrentThreadId() == renderThreadId.load();
  // Map is called very often, so cheap comparisons come first and the resource is queried only
  // once they all hold.
  const bool wanted = t.overlayContext && drawPanelsInCapturedFrames && t.renderThread && resource;
  const bool active = wanted && IsOverlayActive();
  ID3D11Texture2D* staging = nullptr;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  if (active) {
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    t.texture2D = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    if (t.texture2D &&
        SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&staging)))) {
      D3D11_TEXTURE2D_DESC d{};
      staging->GetDesc(&d);
      t.staging = d.Usage == D3D11_USAGE_STAGING;
      t.cpuRead = (d.CPUAccessFlags & D3D11_CPU_ACCESS_READ) != 0;
      t.width = d.Width;
      t.height = d.Height;
      t.mipLevels = d.MipLevels;
      t.arraySize = d.ArraySize;
      t.sampleCount = d.SampleDesc.Count;
      t.rgba8Format = Rgba8(d.Format);
      format = d.Format;
    }
  }
  // Staging is non-null only if the resource proved to be a 2D texture; the shared rules then
  // judge its properties against the back buffer's size.
  if (staging && IsCapturedFrameCopy(t, backBufferWidth, backBufferHeight, true, true) &&
      EnsureCaptureTexture(t.width, t.height, format)) {
    BuildFrameOnce();
    // A staging texture can't be a render target, hence the round trip: copy out, draw, copy back.
    // It has to come before the original Map, because a resource can't be copied to while it is
    // mapped.
    context->CopyResource(captureTexture, staging);
    DrawOverlayToTarget(captureTargetView);
    context->CopyResource(staging, captureTexture);
  }
  Release(&staging);
  return overlayHooks.originalMap(context, resource, subresource, type, flags, mapped);
}

// ---------------------------------------------------------------------------
// [SECTION] The window procedure
// ---------------------------------------------------------------------------
WindowMessage MessageKind(UINT message) {
  // Translates Windows codes into the kinds that the shared input rules know. Anything unlisted
  // becomes Other, for which OverlayWindowProc gathers no details.
  switch (message) {
    case WM_KILLFOCUS: return WindowMessage::KillFocus;
    case WM_INPUT: return WindowMessage::Input;
    case WM_KEYDOWN: return WindowMessage::KeyDown;
    case WM_KEYUP: return WindowMessage::KeyUp;
    case WM_CHAR: return WindowMessage::Char;
    case WM_MOUSEMOVE: return WindowMessage::MouseMove;
    case WM_LBUTTONDOWN: return WindowMessage::LButtonDown;
    case WM_LBUTTONDBLCLK: return WindowMessage::LButtonDblClk;
    case WM_LBUTTONUP: return WindowMessage::LButtonUp;
    case WM_RBUTTONDOWN: return WindowMessage::RButtonDown;
    case WM_RBUTTONDBLCLK: return WindowMessage::RButtonDblClk;
    case WM_RBUTTONUP: return WindowMessage::RButtonUp;
    case WM_MBUTTONDOWN: return WindowMessage::MButtonDown;
    case WM_MBUTTONUP: return WindowMessage::MButtonUp;
    case WM_MBUTTONDBLCLK: return WindowMessage::MButtonDblClk;
    case WM_MOUSEWHEEL: return WindowMessage::MouseWheel;
    default: return WindowMessage::Other;
  }
}

// Carries a message's lParam through the context's user pointer to the raw input callback, which
// captures nothing. The value is a raw input handle only for WM_INPUT.
struct RawInput {
  LPARAM handle;
};

LRESULT CALLBACK OverlayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WindowMessage kind = MessageKind(message);
  WindowMessageContext c;
  c.overlayActive = IsOverlayActive();
  RawInput raw{lParam};
  // Details are gathered only for an active overlay and a known message, which keeps the cost low
  // for everything else the window receives.
  if (c.overlayActive && kind != WindowMessage::Other) {
    c.cursorVisible = IsCursorVisible();
    // Passed as callbacks so that the cursor and raw input lookups happen only if the input rules
    // ask for them.
    c.cursorOverButtonsPanel = [](void*) { return IsCursorOverButtonsPanel(); };
    c.rawInputIsKeyboard = [](void* user) {
      RAWINPUTHEADER header{};
      UINT size = sizeof header;
      // Reads just the header, enough to tell a keyboard from a mouse. The call returns UINT(-1)
      // on error, which counts as not a keyboard.
      const UINT read = GetRawInputData(reinterpret_cast<HRAWINPUT>(static_cast<RawInput*>(user)->handle),
                                        RID_HEADER, &header, &size, sizeof(RAWINPUTHEADER));
      return read != UINT(-1) && header.dwType == RIM_TYPEKEYBOARD;
    };
    c.user = &raw;
    // These macros keep the sign, so a captured mouse left of the window gives -1 rather than
    // 65535. The position and the button flag mean something for mouse messages only.
    c.x = GET_X_LPARAM(lParam);
    c.y = GET_Y_LPARAM(lParam);
    c.leftButtonHeld = (wParam & MK_LBUTTON) != 0;
    if (kind == WindowMessage::KeyDown || kind == WindowMessage::KeyUp)
      c.key = int(ImGui_ImplWin32_KeyEventToImGuiKey(wParam, lParam));
    // For WM_CHAR this is one UTF-16 unit; a character beyond 16 bits arrives as two messages.
    c.character = uint16_t(wParam);
  }
  // A swallowed message never reaches the game. WM_INPUT still goes to DefWindowProcW, which
  // Windows requires for its clean-up of the raw input data.
  if (HandleOverlayWindowMessage(kind, c) == MessageVerdict::Swallow)
    return message == WM_INPUT ? DefWindowProcW(window, message, wParam, lParam) : 0;
  // The saved value may be a special handle instead of a real function address, so it has to be
  // called through CallWindowProcW.
  return CallWindowProcW(overlayHooks.originalWindowProc, window, message, wParam, lParam);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Removing the hooks
// The UI context, its backends, the fonts and the capture texture stay.
// ---------------------------------------------------------------------------
void RemoveOverlayHooks() {
  if (overlayHooks.originalWindowProc) {
    const LONG_PTR current = GetWindowLongPtrW(overlayHooks.gameWindow, GWLP_WNDPROC);
    // Restores only if ours is still the outermost procedure. Writing the original over a later
    // hook would cut that one off, so ours then stays and keeps forwarding.
    if (current == reinterpret_cast<LONG_PTR>(&OverlayWindowProc)) {
      SetWindowLongPtrW(overlayHooks.gameWindow, GWLP_WNDPROC,
                        reinterpret_cast<LONG_PTR>(overlayHooks.originalWindowProc));
      overlayHooks.originalWindowProc = nullptr;
    } else {
      LogMessage("Overlay: the window procedure has been hooked by something else, ours is left in place");
    }
  }
  if (overlayHooks.originalMap) {
    // The fields are cleared only once the slot is restored: after a failure MapHook still gets
    // called and needs originalMap.
    if (Patch(overlayHooks.contextVtable, kMapSlot, reinterpret_cast<void*>(overlayHooks.originalMap))) {
      overlayHooks.contextVtable = nullptr;
      overlayHooks.originalMap = nullptr;
    } else {
      LogMessage("Overlay: removing the Map hook failed");
    }
  }
  if (overlayHooks.originalPresent) {
    // The creation hooks go before the Present hook, since ResumePresentHook could otherwise write
    // PresentHook back into a slot just restored.
    if (void** f = overlayHooks.factoryVtable) {
      if (overlayHooks.originalCreateSwapChain &&
          !Patch(f, kCreateSwapChainSlot, reinterpret_cast<void*>(overlayHooks.originalCreateSwapChain)))
        LogMessage("Overlay: removing the CreateSwapChain hook failed");
      if (overlayHooks.originalCreateSwapChainForHwnd &&
          !Patch(f, kCreateSwapChainForHwndSlot,
                 reinterpret_cast<void*>(overlayHooks.originalCreateSwapChainForHwnd)))
        LogMessage("Overlay: removing the CreateSwapChainForHwnd hook failed");
      overlayHooks.factoryVtable = nullptr;
      overlayHooks.originalCreateSwapChain = nullptr;
      overlayHooks.originalCreateSwapChainForHwnd = nullptr;
    }
    if (!Patch(overlayHooks.swapChainVtable, kPresentSlot, reinterpret_cast<void*>(overlayHooks.originalPresent)))
      LogMessage("Overlay: removing the Present hook failed");
    overlayHooks.swapChainVtable = nullptr;
    // A null original is what allows InstallOverlayHooks to install again, once it has seen the
    // overlay inactive and then active.
    overlayHooks.originalPresent = nullptr;
  }
}

}  // namespace vexo
