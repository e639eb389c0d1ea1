// The overlay's panels in a headless UI context: geometry, the actions the
// controls return, placement, auto-hide, timelines, popups, toasts, the
// glyphs of other scripts, bad input and the frame's allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/commands.h"
#include "core/convars.h"
#include "core/core.h"
#include "harness.h"
#include "overlay/host.h"
#include "overlay/panels.h"
#include "overlay/ui.h"
#include "playback/net_messages.h"

using namespace vexo;
using overlaytest::Harness;

namespace {

// ---- Allocation counting (the frame's zero-allocation check) ------------------------
std::atomic<bool> countAllocations{false};
// Raised by operator new and by CountingAlloc, but only while countAllocations is set, so setup
// and checks stay out of the total.
std::atomic<long> allocations{0};

}  // namespace

// Replaces the global operator for the whole test program. malloc(0) may return null, which would
// be mistaken for running out of memory, so a size of 0 asks for one byte.
void* operator new(size_t size) {
  if (countAllocations) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so both forms of delete must hand it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// The baseline state that tests copy and then alter. Tick 20000 lies in round 3 of Match(), which
// runs from 16000 to the next start at 23000, and the total of 230400 ticks is an hour at 64 per
// second.
PlaybackOverlayState Playing() {
  PlaybackOverlayState s;
  s.demoPlaying = true;
  s.shownTick = 20000;
  s.totalTicks = 64 * 60 * 60;
  s.playbackSpeed = 1;
  s.matchTimeline = s.roundTimeline = true;
  s.voiceIndicator = true;
  s.backgroundOpacity = kDefaultBackgroundOpacity;
  s.overlayScale = 1;
  s.tooltips = true;
  s.skipSeconds = 10;
  s.spectatedSlot = -1;
  s.lockedSlot = -1;
  s.currentCamera = -1;
  // Tick 0 is a valid position, so -1 marks these as unset.
  s.loopStartTick = s.loopEndTick = s.videoSequenceStartTick = -1;
  return s;
}

// There is no bounds check, so the caller must leave room in the array. The number key wraps at
// ten: slot 0 gets 1, slot 8 gets 9 and slot 9 gets 0.
void AddPlayer(PlaybackOverlayState* s, const char* name, int slot, int team, bool alive = true) {
  OverlayPlayer& p = s->players[s->playerCount++];
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.slot = slot;
  p.team = team;
  p.alive = alive;
  p.numberKey = (slot + 1) % 10;
}

// 30 rounds of 7000 ticks from tick 2000, each with a freeze time, a winner
// and ten kills; round 3 has a plant and a defuse.
DemoTimeline Match(int rounds = 30) {
  DemoTimeline t;
  t.roundDurationSeconds = 115;
  for (int i = 0; i < rounds; ++i) {
    TimelineRound r;
    // Round i starts at 2000 + 7000 * i, so index 2 gives 16000, with the freeze ending at 17280
    // and the round at 22000. That leaves 1000 ticks before the next round.
    r.startTick = 2000 + i * 7000;
    r.freezeTimeEndTick = r.startTick + 1280;
    r.endTick = r.startTick + 6000;
    r.winnerSide = i % 2 ? 2 : 3;
    r.endReason = 8;
    r.teamA.side = 3;
    r.teamB.side = 2;
    r.teamA.score = i / 2;
    r.teamB.score = (i + 1) / 2;
    std::snprintf(r.teamA.name, sizeof r.teamA.name, "Blue");
    t.rounds.push_back(r);
    for (int k = 0; k < 10; ++k) {
      TimelineKill kill;
      // The kills of a round run from 300 to 3900 ticks after the freeze, which puts the last one
      // 5180 ticks into the round and still before its end at 6000.
      kill.tick = r.freezeTimeEndTick + 300 + k * 400;
      kill.killerSide = k % 2 ? 2 : 3;
      kill.victimSide = k % 2 ? 3 : 2;
      // Killers and victims count up from bases 100 apart, so no id within a round is shared.
      kill.killerSteamId = 76561198000000000ull + uint64_t(k);
      kill.victimSteamId = 76561198000000100ull + uint64_t(k);
      std::snprintf(kill.killerName, sizeof kill.killerName, "killer%d", k);
      std::snprintf(kill.victimName, sizeof kill.victimName, "victim%d", k);
      std::snprintf(kill.weaponName, sizeof kill.weaponName, "ak47");
      kill.isHeadshot = k % 3 == 0;
      t.kills.push_back(kill);
    }
  }
  // The bomb events index the third round, so shorter matches go without them. The plant falls at
  // tick 20000 and the defuse at 21000.
  if (rounds >= 3) {
    t.bombPlants.push_back({t.rounds[2].startTick + 4000, 'A', 76561198000000001ull});
    t.bombDefuses.push_back({t.rounds[2].startTick + 5000, 'A', 76561198000000002ull});
  }
  return t;
}

// Runs frames until the auto-sized panel has settled.
void Settle(Harness& h, const PlaybackOverlayState& s, const DemoTimeline& t, int frames = 4) {
  // An auto-sized window takes its size from content measured in earlier frames, so geometry read
  // after a single frame may not be final.
  for (int i = 0; i < frames; ++i) h.PanelFrame(s, t);
}

int CountKind(const OverlayActionList& list, OverlayActionKind kind) {
  int n = 0;
  for (int i = 0; i < list.count; ++i) n += list.actions[i].kind == kind;
  return n;
}

}  // namespace

// ---- Buttons overlay ------------------------------------------------------------------------
TEST(OverlayButtons, PanelGeometryPressedMouseAndSpeed) {
  Harness h;
  // HostFrame takes no state argument; the host reads these globals, so the test must put them
  // back at the end.
  buttonsOverlayEnabled = true;
  demoPlaying = true;
  spectatedButtons = (1ull << 0) | (1ull << 11);
  // A fractional speed, to show that the label is rounded: 249.6 reads as 250.
  spectatedSpeed = 249.6f;
  h.HostFrame();
  h.HostFrame();
  // The right edge sits at 0.98 of the display width, 1881.6 of 1920, and the panel is centred
  // vertically: 433.9 plus half of 212.2 is 540.
  EXPECT_NEAR(buttonsPanelBounds.left, 1495.0f, 0.05f);
  EXPECT_NEAR(buttonsPanelBounds.top, 433.9f, 0.05f);
  EXPECT_NEAR(buttonsPanelBounds.width, 386.6f, 0.05f);
  EXPECT_NEAR(buttonsPanelBounds.height, 212.2f, 0.05f);
  EXPECT_NEAR(buttonsPanelBounds.left + buttonsPanelBounds.width, 1881.6f, 0.05f);
  // The mouse: both halves green, one green outline around the whole mouse,
  // and no key cap pressed.
  const float M = 1495.0f + 48 + 5.4f * 46, m = M + 0.85f * 46, top = 433.9f + 12;
  // The mouse starts at 1495 + 48 + 248.4 = 1791.4 and is 78.2 wide, so it ends at 1869.6, which
  // is 12 px inside the panel's right edge.
  const auto fill = h.BoundsOfColor(IM_COL32(76, 175, 80, 230));
  EXPECT_NEAR(fill.min.x, M, 1.0f);
  EXPECT_NEAR(fill.max.x, M + 1.7f * 46, 1.0f);
  EXPECT_NEAR(fill.min.y, top, 1.0f);
  const auto outline = h.BoundsOfColor(IM_COL32(140, 220, 140, 255));
  EXPECT_NEAR(outline.min.x, M, 2.0f);  // (a 2 px stroke with its fringe)
  EXPECT_NEAR(outline.max.x, M + 1.7f * 46, 2.0f);
  EXPECT_NEAR(outline.max.y, top + 2 * 46 + 6, 2.0f);
  EXPECT_GT(fill.vertices, 0);
  (void)m;
  EXPECT_TRUE(h.HasText("250 u/s")) << h.AllText();
  EXPECT_TRUE(h.HasText("INSPECT"));

  // Inspect lights its own cap only; the edges of the display hold the panel.
  spectatedButtons = 1ull << 35;
  spectatedSpeed = 0;
  h.HostFrame();
  const auto inspect = h.BoundsOfColor(IM_COL32(76, 175, 80, 230));
  // The cap starts 12 px inside the panel and is 2.4 key units of 46 px wide, so it spans 1507 to
  // 1617.4.
  EXPECT_NEAR(inspect.min.x, 1495.0f + 12, 1.0f);
  EXPECT_NEAR(inspect.max.x, 1495.0f + 12 + 2.4f * 46, 1.0f);
  EXPECT_TRUE(h.HasText("0 u/s"));
  // At 0 the panel would lie off the left edge, so it is held at x = 0; at 1 its right edge meets
  // the display's.
  for (float x : {1.0f, 0.0f}) {
    buttonsOverlayX = x;
    h.HostFrame();
    EXPECT_NEAR(buttonsPanelBounds.left, x == 1 ? 1920 - 386.6f : 0.0f, 0.05f);
  }
  // Restores the globals for later tests. The next frame draws no panel and must bring the bounds
  // back to zero width.
  buttonsOverlayX = 0.98f;
  buttonsOverlayEnabled = false;
  demoPlaying = false;
  h.HostFrame();
  EXPECT_EQ(buttonsPanelBounds.width, 0.0f);
}

// ---- Playback panel ----------------------------------------------------------------------------
TEST(OverlayPanel, PlacementTimelineWidthAndRequests) {
  Harness h;
  const DemoTimeline t = Match();
  const PlaybackOverlayState s = Playing();
  Settle(h, s, t);
  // The timeline takes three quarters of the display width: 1440 of 1920 here and 960 of 1280
  // below.
  EXPECT_NEAR(h.Item("##timeline").GetWidth(), 1440.0f, 0.5f);
  EXPECT_NEAR(playbackPanelBounds.pos.x + playbackPanelBounds.size.x / 2, 960.0f, 0.5f);
  EXPECT_NEAR(playbackPanelBounds.pos.y + playbackPanelBounds.size.y, 1080.0f, 0.5f);

  // A position set in the console: applied for two frames, then cleared.
  playbackPanelPlacement.Request(0.5f, 0.2f);
  h.PanelFrame(s, t);
  h.PanelFrame(s, t);
  // The vertical fraction places the panel's bottom edge, so 0.2 of 1080 is 216; after the change
  // to 720 it is 144.
  EXPECT_NEAR(playbackPanelBounds.pos.y + playbackPanelBounds.size.y, 216.0f, 0.5f);
  EXPECT_EQ(playbackPanelPlacement.requestPending.load(), 0u);
  EXPECT_NEAR(playbackPanelPlacement.currentY.load(), 0.2f, 0.001f);
  // After a resolution change the panel keeps its relative place.
  h.SetDisplay(1280, 720);
  Settle(h, s, t);
  EXPECT_NEAR(playbackPanelBounds.pos.y + playbackPanelBounds.size.y, 144.0f, 1.0f);
  EXPECT_NEAR(h.Item("##timeline").GetWidth(), 1280 * 0.75f, 0.5f);
}

TEST(OverlayPanel, PlacementRequestClearedOnlyWhenNoNewerCame) {
  // TakeRequest returns a token and FinishRequest clears the request only if that token is still
  // the newest. Otherwise a position set while an older one was being applied would be lost.
  PanelPlacement p(false, 0.5f, 1.0f);
  p.Request(0.1f, 0.2f);
  float x = 0, y = 0;
  const uint32_t taken = p.TakeRequest(&x, &y);
  EXPECT_NE(taken, 0u);
  EXPECT_FLOAT_EQ(x, 0.1f);
  p.Request(0.3f, 0.4f);  // arrives while the first is being applied
  p.FinishRequest(taken);
  EXPECT_NE(p.requestPending.load(), 0u);
  p.FinishRequest(p.TakeRequest(&x, &y));
  EXPECT_EQ(p.requestPending.load(), 0u);
  // Nothing was pending before this call, so a count still at 0 shows that the NaN was refused
  // outright.
  p.Request(NAN, 0.5f);  // not a position
  EXPECT_EQ(p.requestPending.load(), 0u);
}

TEST(OverlayPanel, ControlsReturnTheirActions) {
  Harness h;
  const DemoTimeline t = Match();
  PlaybackOverlayState s = Playing();
  // Ten seconds are 640 ticks. From tick 100, skipping back would go below zero and stops at 0,
  // while skipping forward gives 740.
  s.shownTick = 100;
  Settle(h, s, t);
  // Actions are only returned, not carried out: s stays as the test left it, so each later click
  // starts from the same state.
  OverlayActionList a = h.ClickPanel("##pause", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::TogglePause);

  // The lookup compares the full label, so the visible "-10s" must agree with skipSeconds even
  // though ImGui takes the id from the part after "###".
  a = h.ClickPanel("-10s###skip_back", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::Seek);
  EXPECT_EQ(a.actions[0].argument, 0);
  a = h.ClickPanel("+10s###skip_forward", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].argument, 740);

  // Frame steps are inert while the demo plays, and step while paused.
  EXPECT_EQ(h.ClickPanel("##previous_frame", s, t).count, 0);
  s.paused = true;
  a = h.ClickPanel("##previous_frame", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].argument, 99);

  // The loop button marks the start, then the end.
  a = h.ClickPanel("##loop", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::MarkLoopStart);
  // The sequence button needs the app.
  EXPECT_EQ(h.ClickPanel("##sequence", s, t).count, 0);

  // The speed slider: one SetSpeed per change of index while dragging.
  const ImRect speed = h.Item("##speed");
  // The slider's rectangle is taken once before the drag, and both ends of the path stay 2 px
  // inside it.
  h.MoveMouse(speed.Min.x + 2, speed.GetCenter().y);
  h.PanelFrame(s, t);
  h.Press();
  int speeds = 0;
  // s.playbackSpeed remains 1 throughout the drag, so the slider has to remember the index it last
  // sent; comparing with the state would repeat the action on nearly every frame.
  for (int step = 0; step <= 40; ++step) {
    h.MoveMouse(speed.Min.x + 2 + (speed.GetWidth() - 4) * float(step) / 40, speed.GetCenter().y);
    speeds += CountKind(h.PanelFrame(s, t), OverlayActionKind::SetSpeed);
  }
  h.Release();
  h.PanelFrame(s, t);
  EXPECT_EQ(speeds, 6);  // 1x -> 0.25x at the press, then up to 8x one entry at a time

  // Not playing: only the replay button.
  s.demoPlaying = false;
  Settle(h, s, t, 2);
  EXPECT_FALSE(h.HasItem("##pause"));
  a = h.ClickPanel("##play", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::ReplayDemo);
}

TEST(OverlayPanel, ActionListKeepsEight) {
  OverlayActionList list;
  // Nine appends with arguments 0 to 8: the ninth is dropped and the eight already in the list
  // stay as they were.
  for (int i = 0; i < 9; ++i) list.Append(OverlayActionKind::Seek, i);
  EXPECT_EQ(list.count, 8);
  EXPECT_EQ(list.actions[7].argument, 7);
}

TEST(OverlayPanel, AutoHidesWhenIdleButNotWithAPopupOpen) {
  Harness h;
  const DemoTimeline t = Match();
  PlaybackOverlayState s = Playing();
  s.autoHideDelay = 2;
  // Keeps the mouse in the top left corner, away from the panel at the bottom, so hovering can't
  // hold it open.
  h.MoveMouse(10, 10);
  Settle(h, s, t);
  // Jumps 2.5 seconds in one frame, past the delay of 2.
  h.SetTime(ImGui::GetTime() + 2.5);
  h.PanelFrame(s, t);
  EXPECT_FALSE(h.HasItem("##pause"));
  h.MoveMouse(20, 10);  // a move brings it back
  h.PanelFrame(s, t);
  EXPECT_TRUE(h.HasItem("##pause"));
  // With the settings popup open it stays.
  h.ClickPanel("##settings", s, t);
  h.MoveMouse(5, 5);
  // Moving the mouse counts as activity, so the move gets its own frame before the clock jumps.
  // Otherwise the panel might stay for that reason and not for the popup.
  h.PanelFrame(s, t);
  h.SetTime(ImGui::GetTime() + 5);
  h.PanelFrame(s, t);
  EXPECT_TRUE(h.HasItem("##pause"));
}

TEST(OverlayPanel, ParseTimeOrTick) {
  // At 64 ticks per second, 1:05 is 65 * 64 = 4160. The largest time that fits is 559240:31, or
  // 2147483584; one second more is 2147483648, just past INT32_MAX, and gives -1.
  const struct {
    const char* text;
    int32_t tick;
  } cases[] = {
      {"1:05", 4160},       {"1:5", 4160},        {"0:59", 3776},  {"4160", 4160},
      {"559240:31", 2147483584}, {"559240:32", -1}, {"2147483647", -1}, {"999999999", 999999999},
      {"1:60", -1},         {"1:005", -1},        {":30", -1},     {"12:", -1},
      {"1:2:3", -1},        {"-5", -1},           {"", -1},        {"1x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeOrTick(c.text), c.tick) << c.text;
}

TEST(OverlayPanel, NextPlayerSkipsTheDeadAndOtherTeams) {
  PlaybackOverlayState s = Playing();
  AddPlayer(&s, "t1", 1, 2);
  AddPlayer(&s, "ct1", 2, 3);
  AddPlayer(&s, "ct2", 3, 3, false);
  AddPlayer(&s, "spec", 4, 1);
  AddPlayer(&s, "t2", 5, 2);
  s.spectatedSteamId = 1;
  s.spectatedSlot = 2;  // ct1; the order is ct1, ct2, t1, t2
  // Forward from ct1, the dead ct2 is passed over and t1 in slot 1 is next. Backward wraps round
  // to t2 in slot 5. The player on team 1 is no candidate either way.
  EXPECT_EQ(FindNextPlayerSlot(s, true), 1);
  EXPECT_EQ(FindNextPlayerSlot(s, false), 5);
  // With nobody alive the search must end with -1 rather than circle the list forever.
  for (int i = 0; i < s.playerCount; ++i) s.players[i].alive = false;
  EXPECT_EQ(FindNextPlayerSlot(s, true), -1);
}

// ---- Timelines -----------------------------------------------------------------------------------
TEST(OverlayTimelines, MatchDragSeeksOnceOnRelease) {
  Harness h;
  const DemoTimeline t = Match();
  const PlaybackOverlayState s = Playing();
  Settle(h, s, t);
  const ImRect bar = h.Item("##timeline");
  // The drag goes from a quarter of the bar to its middle in ten steps of 36 px.
  h.MoveMouse(bar.Min.x + bar.GetWidth() * 0.25f, bar.GetCenter().y);
  h.PanelFrame(s, t);
  h.Press();
  int seeks = 0;
  for (int i = 0; i <= 10; ++i) {
    h.MoveMouse(bar.Min.x + bar.GetWidth() * (0.25f + 0.025f * float(i)), bar.GetCenter().y);
    seeks += h.PanelFrame(s, t).count;
  }
  // Every action counts here, not just seeks, so the drag has to stay silent until the button is
  // released.
  EXPECT_EQ(seeks, 0);
  h.Release();
  const OverlayActionList a = h.PanelFrame(s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::Seek);
  // The middle of 230400 ticks is 115200. One pixel of the 1440 px bar is worth 160 ticks, so a
  // tolerance of 2 accepts only the exact pixel.
  EXPECT_NEAR(a.actions[0].argument, s.totalTicks / 2, 2);
}

TEST(OverlayTimelines, KillClickAndWarmup) {
  Harness h;
  const DemoTimeline t = Match();
  PlaybackOverlayState s = Playing();
  s.shownTick = t.rounds[2].startTick + 100;
  Settle(h, s, t);
  EXPECT_TRUE(h.HasText("ROUND 3"));
  const ImRect bar = h.Item("##round");
  // Each round holds ten kills, so index 25 is k = 5 of the round at index 2, at tick 17280 + 300
  // + 2000 = 19580.
  const TimelineKill& kill = t.kills[25];  // round 3, the sixth kill
  const double c = t.rounds[2].startTick, d = t.rounds[3].startTick;
  // Inverts the bar's scale, which runs from this round's start to the next one's: (19580 - 16000)
  // / 7000 is about 0.51 of the width.
  const float x = bar.Min.x + bar.GetWidth() * float((kill.tick - c) / (d - c));
  h.MoveMouse(x, bar.GetCenter().y);
  h.PanelFrame(s, t);
  h.Press();
  h.PanelFrame(s, t);
  h.Release();
  OverlayActionList a = h.PanelFrame(s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::SeekToKill);
  // The seek lands 192 ticks, or three seconds, before the kill, at 19388, and carries the
  // killer's id so that player can be watched.
  EXPECT_EQ(a.actions[0].argument, kill.tick - 192);
  EXPECT_EQ(a.actions[0].steamId, kill.killerSteamId);

  // Before the first round: the warm-up, no previous round.
  s.shownTick = 100;
  Settle(h, s, t);
  EXPECT_TRUE(h.HasText("WARMUP"));
  // A disabled button shows as an empty action list, because ClickPanel clicks it just the same.
  EXPECT_EQ(h.ClickPanel("##previousRound", s, t).count, 0);
  a = h.ClickPanel("##nextRound", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].argument, t.rounds[0].startTick);
  // On the last round the next-round button is greyed.
  s.shownTick = t.rounds.back().startTick + 10;
  Settle(h, s, t);
  EXPECT_EQ(h.ClickPanel("##nextRound", s, t).count, 0);
}

TEST(OverlayTimelines, RoundBounds) {
  const DemoTimeline t = Match(4);
  // The round number counts from one, so 3 means rounds[2].
  const RoundBounds r = GetRoundBounds(t, 3);
  EXPECT_EQ(r.start, t.rounds[2].startTick);
  EXPECT_EQ(r.liveStart, t.rounds[2].freezeTimeEndTick);
  EXPECT_EQ(r.plant, t.rounds[2].startTick + 4000);
  // The bomb's end is the defuse at start + 5000, not the end of the round at start + 6000.
  EXPECT_EQ(r.bombEnd, t.rounds[2].startTick + 5000);
  const RoundBounds last = GetRoundBounds(t, 4);
  // The last round has no successor, so its next start is INT32_MAX, and -1 stands for no plant.
  EXPECT_EQ(last.nextStart, INT32_MAX);
  EXPECT_EQ(last.plant, -1);
}

// ---- Popups ----------------------------------------------------------------------------------------
TEST(OverlayPopups, GotoRoundsAndTyping) {
  Harness h;
  const DemoTimeline t = Match();
  const PlaybackOverlayState s = Playing();
  Settle(h, s, t);
  h.OpenPopup("##time", s, t);
  // Thirty rounds in rows of twelve, twelve and six.
  const float row1 = h.Item("1").Min.y, row2 = h.Item("13").Min.y, row3 = h.Item("25").Min.y;
  EXPECT_LT(row1, row2);
  EXPECT_LT(row2, row3);
  EXPECT_EQ(h.Item("12").Min.y, row1);
  EXPECT_EQ(h.Item("24").Min.y, row2);
  EXPECT_EQ(h.Item("30").Min.y, row3);

  h.Type("1:05");
  // Key down and key up are queued together, but ImGui spreads quick changes over several frames.
  // The loop below therefore polls for the action instead of expecting it at once.
  h.Key(ImGuiKey_Enter, true);
  h.Key(ImGuiKey_Enter, false);
  OverlayActionList seek;
  for (int i = 0; i < 6 && seek.count == 0; ++i) seek = h.PanelFrame(s, t);
  ASSERT_EQ(seek.count, 1);
  EXPECT_EQ(seek.actions[0].kind, OverlayActionKind::Seek);
  EXPECT_EQ(seek.actions[0].argument, 4160);
  h.PanelFrame(s, t);
  EXPECT_FALSE(h.HasItem("##goto"));  // closed

  // Reopened empty; a bad time shows the error and keeps the popup.
  h.OpenPopup("##time", s, t);
  // The x is filtered out while typing, leaving "1:60", which is refused because seconds stop at
  // 59.
  h.Type("1:60x");
  h.Key(ImGuiKey_Enter, true);
  h.Key(ImGuiKey_Enter, false);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(h.PanelFrame(s, t).count, 0);
  EXPECT_TRUE(h.HasText("Type a time as minutes:seconds or a tick")) << h.AllText();
  EXPECT_TRUE(h.HasText("1:60"));
  EXPECT_FALSE(h.HasText("1:60x"));  // only digits and ':' get in
  EXPECT_TRUE(h.HasItem("##goto"));
  // A time past the end seeks to the end.
  for (int i = 0; i < 6; ++i) {
    h.Key(ImGuiKey_Backspace, true);
    h.Key(ImGuiKey_Backspace, false);
  }
  // 99 minutes are 380160 ticks, beyond the demo's 230400, so the seek is limited to totalTicks.
  h.Type("99:00");
  h.Key(ImGuiKey_Enter, true);
  h.Key(ImGuiKey_Enter, false);
  seek = OverlayActionList{};
  // The backspaces, characters and Enter make 19 queued events, which may take about a frame each;
  // 40 frames leave room for them.
  for (int i = 0; i < 40 && seek.count == 0; ++i) seek = h.PanelFrame(s, t);
  ASSERT_EQ(seek.count, 1);
  EXPECT_EQ(seek.actions[0].argument, s.totalTicks);
}

TEST(OverlayPopups, VoiceToggleKeepsTheOtherBits) {
  Harness h;
  const DemoTimeline t = Match();
  PlaybackOverlayState s = Playing();
  AddPlayer(&s, "Alice", 5, 3);
  // Bit 31 of the low mask is set, so a conversion that mishandles the sign would show up in the
  // result.
  s.heardVoiceMaskLow = 0x80000001u;
  s.heardVoiceMaskHigh = 0x10u;
  Settle(h, s, t);
  h.OpenPopup("##voice", s, t);
  const OverlayActionList a = h.ClickPanel("##heard", s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::SetHeardVoices);
  // Alice is in slot 5, so bit 5 (0x20) is added to 0x80000001. The high half travels in
  // secondArgument and must come back unchanged. The casts are needed because arguments are
  // signed.
  EXPECT_EQ(uint32_t(a.actions[0].argument), 0x80000021u);
  EXPECT_EQ(uint32_t(a.actions[0].secondArgument), 0x10u);
  EXPECT_TRUE(h.HasText("Alice"));
  EXPECT_TRUE(h.HasText("COUNTER-TERRORISTS"));
}

TEST(OverlayPopups, SliderSendsOnceOnRelease) {
  Harness h;
  const DemoTimeline t = Match();
  const PlaybackOverlayState s = Playing();
  Settle(h, s, t);
  h.OpenPopup("##settings", s, t);
  const ImRect slider = h.Item("##scale");
  ASSERT_GT(slider.GetWidth(), 0);
  h.MoveMouse(slider.Min.x + 4, slider.GetCenter().y);
  h.PanelFrame(s, t);
  h.Press();
  int sent = 0;
  bool at150 = false;
  // The pixel that stands for 150% depends on the layout, so the drag creeps along in half-pixel
  // steps until that text appears.
  for (float x = slider.Min.x + 4; x < slider.Max.x && !at150; x += 0.5f) {
    h.MoveMouse(x, slider.GetCenter().y);
    sent += h.PanelFrame(s, t).count;
    at150 = h.HasText("150%");
  }
  ASSERT_TRUE(at150);
  EXPECT_EQ(sent, 0);
  h.Release();
  const OverlayActionList a = h.PanelFrame(s, t);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.actions[0].kind, OverlayActionKind::SetOverlayScale);
  // The action's argument is an integer field; ArgumentFloat recovers the float it carries.
  EXPECT_FLOAT_EQ(ArgumentFloat(a.actions[0].argument), 1.5f);
}

// ---- Toasts and scripts ------------------------------------------------------------------------------
TEST(OverlayToasts, QueueFadeAndPlace) {
  {
    // Toasts are global and outlive a test, so the queue is emptied first. The braces release the
    // mutex before the calls below, because a std::mutex must not be locked again by the thread
    // holding it.
    std::lock_guard<std::mutex> lock(toastMutex);
    toastCount = 0;
  }
  ShowToast(nullptr);
  ShowToast("");
  // Null and empty texts must queue nothing, or the overlay would count as active here.
  EXPECT_FALSE(IsOverlayActive());
  for (const char* text : {"one", "two", "three", "four"}) ShowToast(text);
  {
    std::lock_guard<std::mutex> lock(toastMutex);
    // The queue holds three: the fourth toast pushes out "one" and the rest move down, so index 0
    // is the oldest.
    ASSERT_EQ(toastCount, 3);
    EXPECT_STREQ(toasts[0].text, "two");
    EXPECT_STREQ(toasts[2].text, "four");
  }
  EXPECT_TRUE(IsOverlayActive());
  Harness h;
  h.HostFrame();
  const double start = ImGui::GetTime();
  // Window names follow the queue index, so number 2 is the newest, which sits at the top.
  ImGuiWindow* newest = ImGui::FindWindowByName("vexo_toast_2");
  ASSERT_NE(newest, nullptr);
  EXPECT_NEAR(newest->Pos.y, 40.0f, 0.5f);
  EXPECT_TRUE(h.HasText("four"));
  // In its last half second a toast fades.
  h.SetTime(start + 2.75);
  h.HostFrame();
  // The text is white, so vertices with all colour bits set are picked whatever their alpha, and
  // the strongest one gives the toast's opacity.
  int maxAlpha = 0;
  for (const ImDrawVert& v : ImGui::FindWindowByName("vexo_toast_0")->DrawList->VtxBuffer)
    if ((v.col & 0x00FFFFFF) == 0x00FFFFFF) maxAlpha = std::max(maxAlpha, int(v.col >> 24));
  // A toast lasts 3 seconds. At 2.75 it has 0.25 of its last 0.5 seconds left, so its alpha is
  // half of 255.
  EXPECT_NEAR(maxAlpha, 0.5 * 255, 3);
  h.SetTime(start + 3.0);
  h.HostFrame();
  {
    std::lock_guard<std::mutex> lock(toastMutex);
    EXPECT_EQ(toastCount, 0);
  }
  EXPECT_FALSE(h.HasText("four"));
}

TEST(OverlayToasts, CutOnACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "ж";  // two bytes each
  ShowToast(text.c_str());
  std::lock_guard<std::mutex> lock(toastMutex);
  const Toast& t = toasts[toastCount - 1];
  // The input is 200 bytes long. 126 bytes are 63 whole characters, whereas an odd length would
  // split one in two.
  EXPECT_EQ(std::strlen(t.text), 126u);
  toastCount = 0;
}

TEST(OverlayFonts, OtherScriptsShowTheirGlyphs) {
  Harness h;
  // Cyrillic, Thai, Chinese and Korean names, which between them need glyphs well beyond Latin.
  const char* names[] = {"Иван", "สมชาย", "张伟", "김민준"};
  TalkingPlayer talking[4];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(talking[i].name, sizeof talking[i].name, "%s", names[i]);
    talking[i].team = i % 2 ? 2 : 3;
  }
  h.Frame([&] { DrawVoiceIndicator(talking, 4, 0.6f, 1); });
  h.Frame([&] { DrawVoiceIndicator(talking, 4, 0.6f, 1); });
  const std::vector<unsigned> drawn = h.Codepoints();
  for (const char* name : names) {
    for (const char* p = name; *p;) {
      unsigned c = 0;
      // Returns the number of bytes the character took, which moves p on to the next one; the null
      // end pointer means the string ends at its zero byte.
      p += ImTextCharFromUtf8(&c, p, nullptr);
      if (c == 0x0E32 || c == 0x0E0A) continue;  // (spacing vowels may combine)
      EXPECT_NE(std::find(drawn.begin(), drawn.end(), c), drawn.end()) << name << " U+" << std::hex << c;
    }
  }
  EXPECT_EQ(std::find(drawn.begin(), drawn.end(), unsigned('?')), drawn.end());
  EXPECT_EQ(std::find(drawn.begin(), drawn.end(), 0xFFFDu), drawn.end());
}

// ---- Outside text is text ---------------------------------------------------------------------------
TEST(OverlayPanel, NamesAreNeverFormatsOrLabels) {
  Harness h;
  const DemoTimeline t = Match();
  PlaybackOverlayState s = Playing();
  // If used as a format, the percent signs would be interpreted; if used as a label, ImGui would
  // hide everything from "##". Two players share the name, so it can't serve as a unique id
  // either.
  AddPlayer(&s, "%n%s##x", 3, 3);
  AddPlayer(&s, "%n%s##x", 4, 2);
  s.spectatedSteamId = 7;
  s.spectatedSlot = 3;
  s.cameraCount = 1;
  // snprintf turns "%%" into one percent sign, so the stored name is "%d##cam".
  std::snprintf(s.cameras[0].name, sizeof s.cameras[0].name, "%%d##cam");
  Settle(h, s, t);
  h.OpenPopup("##players", s, t);
  EXPECT_TRUE(h.HasText("%n%s##x")) << h.AllText();
  h.MoveMouse(5, 5);  // a click outside closes the popup
  h.Press();
  h.Release();
  Settle(h, s, t, 3);
  h.OpenPopup("##cameras", s, t);
  EXPECT_TRUE(h.HasText("1. %d##cam")) << h.AllText();
  ShowToast("%s%n##toast");
  h.HostFrame();
  EXPECT_TRUE(h.HasText("%s%n##toast"));
  std::lock_guard<std::mutex> lock(toastMutex);
  // Empties the global queue so that later tests start without this toast.
  toastCount = 0;
}

// ---- Bad input ---------------------------------------------------------------------------------------
TEST(OverlayBadInput, NoCrashAndNoNegativeTick) {
  Harness h;
  struct Case {
    const char* name;
    DemoTimeline timeline;
    PlaybackOverlayState state;
    ImVec2 display;
  };
  std::vector<Case> cases;
  cases.push_back({"empty timeline", DemoTimeline{}, Playing(), ImVec2(1920, 1080)});
  {
    DemoTimeline t = Match(6);
    // Rounds are otherwise in ascending order, so this breaks any search that relies on that. The
    // next lines add an end before its start and a freeze that outlasts the round.
    std::swap(t.rounds[1], t.rounds[4]);
    t.rounds[2].endTick = -5;
    t.rounds[3].freezeTimeEndTick = INT32_MAX;
    cases.push_back({"rounds out of order", t, Playing(), ImVec2(1920, 1080)});
  }
  {
    PlaybackOverlayState s = Playing();
    // From here a skip of 300 seconds adds 19200 ticks and would overflow a 32-bit sum.
    s.shownTick = INT32_MAX;
    s.totalTicks = INT32_MAX;
    s.skipSeconds = 300;
    s.loopStartTick = INT32_MAX - 1;
    s.loopEndTick = INT32_MAX;
    DemoTimeline t = Match(3);
    t.rounds.back().startTick = INT32_MAX - 10;
    cases.push_back({"huge ticks", t, s, ImVec2(1920, 1080)});
  }
  {
    PlaybackOverlayState s = Playing();
    s.cameraCount = 100;
    // AddPlayer writes without checking, so this loop stops at the end of the array. The count is
    // then set to 40 regardless of how many were added.
    for (int i = 0; i < 40 && s.playerCount < kMaxOverlayPlayers; ++i) AddPlayer(&s, "p", i, 2 + i % 2);
    s.playerCount = 40;
    s.overlayScale = NAN;
    s.backgroundOpacity = INFINITY;
    s.autoHideDelay = NAN;
    s.playbackSpeed = NAN;
    cases.push_back({"100 cameras, 40 players, NaN settings", Match(), s, ImVec2(1920, 1080)});
  }
  cases.push_back({"zero display", Match(), Playing(), ImVec2(0, 0)});
  // One harness serves all the cases, so popups and panel placement left by one case carry over
  // into the next.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.SetDisplay(c.display.x, c.display.y);
    Settle(h, c.state, c.timeline, 3);
    // The popup's button is clicked last in the inner loop, so the next round of clicks meets the
    // controls with that popup possibly still open.
    for (const char* label : {"##time", "##players", "##cameras", "##voice", "##settings"}) {
      for (const char* click : {"##timeline", "##round", "##nextRound", "##previousRound", "##nextKill",
                                "##previousKill", "-300s###skip_back", "+300s###skip_forward", label}) {
        const OverlayActionList a = h.ClickPanel(click, c.state, c.timeline);
        // Only seeking actions carry a tick. Others, such as voice masks, may be negative and are
        // left out of the check.
        for (int i = 0; i < a.count; ++i) {
          const OverlayActionKind k = a.actions[i].kind;
          if (k == OverlayActionKind::Seek || k == OverlayActionKind::SeekToKill ||
              k == OverlayActionKind::SeekAndSpectate)
            EXPECT_GE(a.actions[i].argument, 0) << click;
        }
      }
    }
  }
}

// ---- The whole frame ---------------------------------------------------------------------------------
namespace {
// ImGui allocates through its own function pair and not through operator new, so its memory has to
// be counted here.
void* CountingAlloc(size_t size, void*) {
  if (countAllocations) ++allocations;
  return std::malloc(size);
}
void CountingFree(void* p, void*) { std::free(p); }
}  // namespace

TEST(OverlayFrame, NoAllocationAfterWarmUp) {
  // Must come before the context is created, so that each block is freed by the partner of the
  // function that allocated it.
  ImGui::SetAllocatorFunctions(&CountingAlloc, &CountingFree);
  {
    Harness h;
    playbackUiShown = true;
    demoPlaying = true;
    buttonsOverlayEnabled = true;
    {
      // The timeline and the talking players are shared data behind their own mutexes; each block
      // releases its lock before any frame runs.
      std::lock_guard<std::mutex> lock(timelineMutex);
      timelineStore = Match();
    }
    {
      std::lock_guard<std::mutex> lock(talkingMutex);
      talkingPlayerCount = 2;
      std::snprintf(talkingPlayers[0].name, sizeof talkingPlayers[0].name, "Иван");
      std::snprintf(talkingPlayers[1].name, sizeof talkingPlayers[1].name, "Bob");
    }
    shownTick = 30000;
    totalTicks = 64 * 3600;
    h.MoveMouse(960, 1000);
    // Two seconds of frames let buffers, fonts and window state grow to their steady size, so what
    // is counted afterwards is the per-frame cost alone.
    for (int i = 0; i < 120; ++i) h.HostFrame();
    allocations = 0;
    countAllocations = true;
    for (int i = 0; i < 100; ++i) {
      // Bypasses HostFrame, whose read-back allocates. The item hooks still run, but the harness
      // maps aren't cleared between these frames, so repeated ids write to entries that already
      // exist.
      vexo::BuildOverlayFrame(vexo::OverlayFramePlatform{
          [](void*) {
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = ImVec2(1920, 1080);
            io.DeltaTime = 1.0f / 60;
          },
          nullptr, true, false});
    }
    // Counting stops before the check, so anything the test framework allocates isn't included.
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
    playbackUiShown = false;
    demoPlaying = false;
    buttonsOverlayEnabled = false;
    std::lock_guard<std::mutex> lock(talkingMutex);
    talkingPlayerCount = 0;
  }
}
