// Pictures of fixed overlay states for a person to look at (not goldens):
// build/artifacts/overlay/*.png, drawn by the harness's software rasteriser.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"
#include "overlay/host.h"
#include "overlay/panels.h"

using namespace vexo;
using overlaytest::Harness;

namespace {

// Builds one fixed mid-match state. The shown tick is 2000 + 28000 + 3100 = 33100, inside round
// index 4 of Timeline(), which starts at 30000 and ends at 36000. Change the 2000 and 7000 here
// together with those in Timeline(), or the playhead and the rounds drift apart.
PlaybackOverlayState Review(float scale) {
  PlaybackOverlayState s;
  s.demoPlaying = true;
  s.shownTick = 2000 + 7000 * 4 + 3100;
  s.totalTicks = 2000 + 7000 * 30;
  s.playbackSpeed = 1;
  s.matchTimeline = s.roundTimeline = s.voiceIndicator = s.tooltips = true;
  s.backgroundOpacity = 160.0f / 255;
  s.overlayScale = scale;
  s.skipSeconds = 10;
  // The loop runs from tick 32500 to 34000, so the playhead at 33100 lies between its two ends.
  s.loopStartTick = s.shownTick - 600;
  s.loopEndTick = s.shownTick + 900;
  s.videoSequenceStartTick = -1;
  s.currentCamera = -1;
  s.appConnected = true;
  // Latin, Cyrillic, Thai, Chinese and Korean names in one list, so a script the fonts can't draw
  // shows up in the pictures.
  const char* names[] = {"s1mple", "Иван", "สมชาย", "张伟", "김민준", "NiKo", "ropz", "m0NESY", "broky", "jL"};
  for (int i = 0; i < 10; ++i) {
    OverlayPlayer& p = s.players[s.playerCount++];
    std::snprintf(p.name, sizeof p.name, "%s", names[i]);
    p.slot = i;
    p.team = i < 5 ? 3 : 2;
    // Indices 3 and 7 are dead, one on each team.
    p.alive = i % 4 != 3;
    // Gives keys 1 to 9 in order and 0 to the tenth player, as on a keyboard's number row.
    p.numberKey = (i + 1) % 10;
  }
  // The same id is the killer in some of Timeline()'s kills, which ties those kills to the
  // spectated player.
  s.spectatedSteamId = 76561198000000001ull;
  s.spectatedSlot = 1;
  s.lockedSlot = -1;
  s.heardVoiceMaskLow = 0x3Fu;
  s.cameraCount = 3;
  const char* cameras[] = {"A site", "Mid", "B tunnels"};
  const uint32_t colors[] = {0xFF2B48FFu, 0xFF63A6FFu, 0};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(s.cameras[i].name, sizeof s.cameras[i].name, "%s", cameras[i]);
    s.cameras[i].color = colors[i];
  }
  return s;
}

// Thirty rounds start 7000 ticks apart and last 6000, which leaves a gap of 1000 ticks between
// neighbours.
DemoTimeline Timeline() {
  DemoTimeline t;
  for (int i = 0; i < 30; ++i) {
    TimelineRound r;
    r.startTick = 2000 + i * 7000;
    r.freezeTimeEndTick = r.startTick + 1280;
    r.endTick = r.startTick + 6000;
    r.winnerSide = i % 3 ? 3 : 2;
    r.teamA.side = 3;
    r.teamB.side = 2;
    t.rounds.push_back(r);
    for (int k = 0; k < 10; ++k) {
      TimelineKill kill;
      // The last kill falls at 1280 + 250 + 9 * 420 = 5310 ticks into the round, still before its
      // end at 6000.
      kill.tick = r.freezeTimeEndTick + 250 + k * 420;
      kill.killerSide = k % 2 ? 2 : 3;
      kill.victimSide = k % 2 ? 3 : 2;
      // Kills 0, 3, 6 and 9 of each round belong to the spectated player.
      kill.killerSteamId = k % 3 == 0 ? 76561198000000001ull : 1;
      kill.victimSteamId = 2;
      kill.isHeadshot = k % 2 == 0;
      // Kill 4 is also a headshot, so one kill per round carries both marks.
      kill.wallbang = k == 4;
      t.kills.push_back(kill);
    }
    if (i % 2) t.bombPlants.push_back({r.startTick + 4200, 'B', 5});
    // i % 4 == 1 picks only odd rounds, so each defuse has a plant 1000 ticks before it.
    if (i % 4 == 1) t.bombDefuses.push_back({r.startTick + 5200, 'B', 6});
  }
  return t;
}

void Scene(Harness& h, const PlaybackOverlayState& s, const DemoTimeline& t, bool extras) {
  h.Frame([&] {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (extras) {
      ButtonsOverlayInput in;
      in.buttons = (1ull << 3) | (1ull << 9) | (1ull << 0);
      in.speed = 249.6f;
      in.backgroundOpacity = s.backgroundOpacity;
      in.overlayScale = s.overlayScale;
      DrawButtonsOverlay(in, display);
    }
    // Runs before DrawToasts, which is handed playbackPanelBounds in the same frame.
    DrawPlaybackPanel(s, t);
    if (extras) {
      TalkingPlayer talking[3];
      for (int i = 0; i < 3; ++i) {
        // Takes players 0, 3 and 6, so both teams appear among the talkers, and the last one is
        // muted.
        std::snprintf(talking[i].name, sizeof talking[i].name, "%s", s.players[i * 3].name);
        talking[i].team = s.players[i * 3].team;
        talking[i].muted = i == 2;
      }
      DrawVoiceIndicator(talking, 3, s.backgroundOpacity, s.overlayScale);
      DrawToasts(s.backgroundOpacity, s.overlayScale, true, playbackPanelBounds.pos, playbackPanelBounds.size);
    }
  });
}

// Saves the draw data of the latest frame. An empty path fails the test only when OVERLAY_HAVE_STB
// is defined; in other builds the test can pass without a picture.
void Picture(Harness& h, const std::string& name, int w, int height) {
  const std::string path = overlaytest::SavePicture(name, h.DrawData(), w, height);
#ifdef OVERLAY_HAVE_STB
  EXPECT_FALSE(path.empty()) << name;
#endif
}

}  // namespace

TEST(OverlayPictures, FixedStates) {
  const DemoTimeline t = Timeline();
  const struct {
    const char* name;
    int width, height;
    float scale;
    const char* popup;
  } states[] = {
      {"review-1920x1080", 1920, 1080, 1, nullptr}, {"review-1280x720", 1280, 720, 1, nullptr},
      {"review-scale-2", 1920, 1080, 2, nullptr},   {"popup-goto", 1920, 1080, 1, "##time"},
      {"popup-voice", 1920, 1080, 1, "##voice"},     {"popup-cameras", 1920, 1080, 1, "##cameras"},
      {"popup-players", 1920, 1080, 1, "##players"}, {"popup-settings", 1920, 1080, 1, "##settings"},
  };
  for (const auto& st : states) {
    // A new harness for each state, sized to that picture. The toasts live outside it and are
    // cleared by hand at the end of the loop.
    Harness h(float(st.width), float(st.height));
    const PlaybackOverlayState s = Review(st.scale);
    ShowToast("Video sequence 4:20 - 4:35 sent to Vexodeck");
    ShowToast("Camera locked on Иван");
    // The panel is drawn before the popup is opened or the timeline item is looked up by name
    // below.
    for (int i = 0; i < 4; ++i) Scene(h, s, t, true);
    if (st.popup) {
      h.OpenPopup(st.popup, s, t);
      h.MoveMouse(0, 0);
    } else {
      // Points 30% along the timeline at mid-height, so the pictures without a popup show the
      // panel under a hovering pointer.
      h.MoveMouse(h.Item("##timeline").Min.x + h.Item("##timeline").GetWidth() * 0.3f,
                  h.Item("##timeline").GetCenter().y);
    }
    Scene(h, s, t, true);
    // The second frame after the popup or pointer change is the one saved.
    Scene(h, s, t, true);
    Picture(h, st.name, st.width, st.height);
    std::lock_guard<std::mutex> lock(toastMutex);
    // Without this the two toasts of each state would still be queued for the next picture. The
    // lock ends with the iteration, before ShowToast runs again.
    toastCount = 0;
  }
}
