// One overlay UI frame with the full playback panel (both timelines, 30
// rounds, 300 kills, 24 players, a hovered kill, the players popup open),
// the buttons overlay, the voice indicator and a toast, beside an empty UI
// frame of the same context. Single thread; fonts of the fake game.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "imgui.h"
#include "imgui_internal.h"
#include "overlay/host.h"
#include "overlay/panels.h"
#include "overlay/ui.h"

using namespace vexo;

namespace {

// Ties an ImGui context to a benchmark's scope. CreateContext has to come first, as the later
// calls work on the current context, and each benchmark starts with its own.
struct Context {
  Context() {
    ImGui::CreateContext();
    ConfigureOverlayContext();
    ImGuiIO& io = ImGui::GetIO();
    // Declares that textures are handled on request. No renderer runs here, so Frame answers those
    // requests itself through CompleteTextureRequests.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
    LoadOverlayFonts(OVERLAY_FAKE_GAME_DIR, nullptr);
  }
  ~Context() { ImGui::DestroyContext(); }
};

// Runs one whole UI frame; a null body gives the empty frame used as the baseline. The fixed size
// and time step make layout and UI time independent of the machine's speed.
void Frame(const ImVec2& mouse, bool press, void (*body)(void*), void* user) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1920, 1080);
  io.DeltaTime = 1.0f / 60;
  io.AddMousePosEvent(mouse.x, mouse.y);
  if (press) {
    // Press and release are queued together, but ImGui by default spreads them over successive
    // frames, so a click needs at least one more Frame call to complete.
    io.AddMouseButtonEvent(0, true);
    io.AddMouseButtonEvent(0, false);
  }
  ImGui::NewFrame();
  if (body) body(user);
  ImGui::Render();
  // Draw data is valid only after Render, so the texture requests are answered last.
  CompleteTextureRequests(ImGui::GetDrawData());
}

struct Scene {
  PlaybackOverlayState state;
  DemoTimeline timeline;
  TalkingPlayer talking[3];
};

Scene MakeScene() {
  Scene s;
  PlaybackOverlayState& p = s.state;
  p.demoPlaying = p.matchTimeline = p.roundTimeline = p.voiceIndicator = p.tooltips = true;
  p.totalTicks = 2000 + 30 * 7000;
  // This is tick 32,500, inside the fifth round, which starts at 30,000 and ends at 36,000. Three
  // of its kills (31,580, 31,980 and 32,380) already lie behind it.
  p.shownTick = 2000 + 4 * 7000 + 2500;
  p.playbackSpeed = 1;
  p.backgroundOpacity = 0.63f;
  p.overlayScale = 1;
  p.skipSeconds = 10;
  p.loopStartTick = p.loopEndTick = p.videoSequenceStartTick = p.currentCamera = -1;
  p.lockedSlot = -1;
  for (int i = 0; i < 24; ++i) {
    OverlayPlayer& o = p.players[p.playerCount++];
    std::snprintf(o.name, sizeof o.name, "player %d", i);
    o.slot = i;
    o.team = i % 2 ? 2 : 3;
    o.alive = true;
    // Keys run 1 to 9, then 0 for the tenth player, and then repeat.
    o.numberKey = (i + 1) % 10;
  }
  p.spectatedSteamId = 76561198000000000ull;
  p.spectatedSlot = 0;
  for (int r = 0; r < 30; ++r) {
    TimelineRound round;
    round.startTick = 2000 + r * 7000;
    round.freezeTimeEndTick = round.startTick + 1280;
    round.endTick = round.startTick + 6000;
    round.winnerSide = r % 2 ? 2 : 3;
    s.timeline.rounds.push_back(round);
    for (int k = 0; k < 10; ++k) {
      TimelineKill kill;
      // The last kill of a round falls 1,280 + 300 + 9 * 400 = 5,180 ticks after its start, before
      // the end at 6,000.
      kill.tick = round.freezeTimeEndTick + 300 + k * 400;
      // k = 0, 3, 6 and 9 go to the spectated player, so each round mixes own kills with those of
      // others.
      kill.killerSteamId = k % 3 ? 1 : p.spectatedSteamId;
      kill.killerSide = 3;
      kill.victimSide = 2;
      kill.isHeadshot = k % 2;
      s.timeline.kills.push_back(kill);
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::snprintf(s.talking[i].name, sizeof s.talking[i].name, "talker %d", i);
    s.talking[i].team = 3;
  }
  return s;
}

void FullFrame(void* user) {
  Scene& s = *static_cast<Scene*>(user);
  ButtonsOverlayInput in;
  in.buttons = 0x809;
  in.speed = 250;
  in.backgroundOpacity = 0.63f;
  DrawButtonsOverlay(in, ImGui::GetIO().DisplaySize);
  benchmark::DoNotOptimize(DrawPlaybackPanel(s.state, s.timeline));
  DrawVoiceIndicator(s.talking, 3, 0.63f, 1);
  DrawToasts(0.63f, 1, true, playbackPanelBounds.pos, playbackPanelBounds.size);
}

void BM_EmptyFrame(benchmark::State& st) {
  Context context;
  // Ten untimed frames let first-use work, such as building font textures, finish before
  // measuring.
  for (int i = 0; i < 10; ++i) Frame(ImVec2(960, 500), false, nullptr, nullptr);
  for (auto _ : st) Frame(ImVec2(960, 500), false, nullptr, nullptr);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_FullPanelFrame(benchmark::State& st) {
  Context context;
  Scene scene = MakeScene();
  ShowToast("Video sequence 4:20 - 4:35 sent to Vexodeck");
  for (int i = 0; i < 10; ++i) Frame(ImVec2(960, 500), false, &FullFrame, &scene);
  // Open the players popup, then hover a kill of the round timeline.
  ImGuiWindow* panel = ImGui::FindWindowByName("vexo_playback");
  // The window exists only once it has been drawn, so this must follow the frames above. If it is
  // not found, zeros stand in and the mouse positions miss the panel.
  const ImVec2 pos = panel ? panel->Pos : ImVec2(0, 0), size = panel ? panel->Size : ImVec2(0, 0);
  // The mouse targets are worked out from the panel's layout by hand; a change of that layout has
  // to be carried over here.
  const ImVec2 players(pos.x + size.x * 0.72f, pos.y + size.y - 30);
  Frame(players, true, &FullFrame, &scene);
  // The frames after the press let the release arrive and the popup open before the mouse moves
  // on.
  for (int i = 0; i < 5; ++i) Frame(players, false, &FullFrame, &scene);
  // Mirrors the bar's place: a margin of 10 and three steps of 33 on each side, so it starts 109
  // from the panel's left edge and is 218 narrower than the panel.
  const float barLeft = pos.x + 10 + 3 * (24 + 9), barWidth = size.x - 20 - 6 * (24 + 9);
  const RoundBounds r = GetRoundBounds(scene.timeline, 5);
  // With ten kills a round, index 45 is the sixth kill of the fifth round, at tick 33,580. Its
  // share of the round's span gives the x position on the bar.
  const float killX = barLeft + barWidth * float(scene.timeline.kills[45].tick - r.start) / float(r.nextStart - r.start);
  const ImVec2 hover(killX, pos.y + 10 + 47 + 12);
  for (int i = 0; i < 10; ++i) Frame(hover, false, &FullFrame, &scene);
  for (auto _ : st) Frame(hover, false, &FullFrame, &scene);
}
BENCHMARK(BM_FullPanelFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
