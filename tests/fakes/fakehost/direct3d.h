// The fake game's screen and script, for the overlay's tests: what the game
// does with Direct3D 11 and its window (Windows only), and the console text
// and mouse input a player would give it. Options of fakehost:
//
//   --d3d WxH            a WxH window, a Direct3D 11 device of level 11_0 and
//                        a flip-model swap chain made through the DXGI
//                        factory's CreateSwapChainForHwnd; after each game
//                        frame a render thread draws the game's picture (a
//                        gradient, the frame number in the top-left 16x16
//                        pixels) and presents it. The window's messages are
//                        pumped by the game thread, before the frame stages
//                        and while it waits for the render thread.
//   --hide-cursor        ShowCursor(FALSE) before the first frame: the game
//                        has the mouse.
//   --console F:TEXT     console text the game executes before the stages of
//                        frame F (repeatable): a command of the plugin, else
//                        one of the game's ("playdemo", "startmovie", ...).
//   --click F:X,Y        the cursor goes to client pixel (X, Y) with
//                        SetCursorPos in frame F, between the movie
//                        recorder's copy and Present (so that a UI frame built
//                        twice in one Present would differ from the recorded
//                        one), and a left press and release are posted to the
//                        window before the stages of frame F+2 (repeatable).
//   --second-swap-chain F  at frame F a second window with a swap chain of the
//                        same device, made through the factory's
//                        CreateSwapChain, presented after the game's in every
//                        later frame with a plain picture of its own.
//   --vulkan-dll PATH    a library loaded before the plugin, as the game's
//                        Vulkan renderer would be.
//
// The movie recorder: after "startmovie NAME" each frame's back buffer is
// copied into an R8G8B8A8 staging texture, mapped for reading (through the
// context's Map slot, as the game's recorder does) and saved as
// <game>/csgo/vexo/movie/fakehost/NAMEnnnnnnnn.png, until "endmovie".
//
// The swap chain's Present slot holds the game's own layer (as another
// overlay in front of the driver would), installed before the plugin loads:
// it reads each presented picture back, so that what the plugin drew is
// known. Transcript lines:
//   "d3d window WxH level 0xL"                 the device is made
//   "window lbuttondown X,Y" (and lbuttonup, rbuttondown, rbuttonup)
//                                              mouse buttons the game's window
//                                              procedure received
//   "present F drawn D"                        D 1 when the picture presented
//                                              at frame F isn't the game's
//   "movie frame K of F changed N box L,T-R,B probe R,G,B,A presented-same S"
//                                              recorded frame K: N pixels
//                                              differ from the game's picture
//                                              (within the box), the pixel at
//                                              the last click target, S 1 when
//                                              the presented picture is the
//                                              recorded one
//   "d3d replaced: present create forhwnd map wndproc" (or "none")
//                                              after a frame whose slots or
//                                              window procedure changed: which
//                                              of them hold something else
//                                              than before the plugin loaded
//   "d3d replaced after shutdown: ..."         the same, once the server
//                                              library's Shutdown ran
//   "second chain presents N drawn D"          at the end
#pragma once

#include <functional>
#include <string>

namespace fakedirect3d {

// Takes one of the options above (its value through `value`); false for
// another option.
bool TakeOption(const std::string& option, const std::function<std::string()>& value);
// Before the plugin loads.
void Start();
// Game thread, before the frame stages: the window's messages and the
// script of the frame.
void BeforeFrame(long frame);
// After the stages: the frame drawn, recorded and presented.
void AfterFrame(long frame);
// After Shutdown.
void Finish();

}  // namespace fakedirect3d
