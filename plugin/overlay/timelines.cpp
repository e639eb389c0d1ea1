// The match and round timelines above the playback panel's row.
//
// Index
//   [SECTION] Rounds
//   [SECTION] Shared drawing
//   [SECTION] Match timeline
//   [SECTION] Round timeline
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "overlay/panels.h"
#include "overlay/ui.h"

namespace vexo {

namespace {

constexpr ImU32 kDefuseGreen = IM_COL32(80, 200, 120, 255);
// The range fills have a low alpha so the round stripes under them stay visible, while the
// matching line colours are nearly opaque to mark the exact ticks.
constexpr ImU32 kLoopRange = IM_COL32(76, 175, 80, 60);
constexpr ImU32 kLoopLine = IM_COL32(140, 220, 140, 230);
constexpr ImU32 kSequenceRange = IM_COL32(200, 120, 255, 50);
constexpr ImU32 kSequenceLine = IM_COL32(220, 160, 255, 230);
constexpr ImU32 kShade = IM_COL32(0, 0, 0, 70);
constexpr ImU32 kDisabledIcon = IM_COL32(180, 180, 180, 75);

// Scrubbing state of one bar. While the bar is held, the drawing code rewrites fraction (0 to 1)
// on each frame. The seek is appended once, on release, so a drag doesn't flood the action list.
struct Drag {
  bool dragging = false;
  float fraction = 0;
};
// Kept apart per bar, so a release on one can't send a seek with the other's fraction.
Drag matchDrag, roundDrag;  // render thread only

float Clamp01(float f) { return f < 0 ? 0 : f > 1 ? 1 : f; }

}  // namespace

bool TimelineDragging() { return matchDrag.dragging || roundDrag.dragging; }

// ---------------------------------------------------------------------------
// [SECTION] Rounds
// ---------------------------------------------------------------------------
int CurrentRoundNumber(const DemoTimeline& t, int32_t tick) {
  // Rounds count from 1, and 0 means the tick lies before the first start, which the round
  // timeline labels as warmup. With starts at 1000, 5000 and 9000, tick 5000 gives 2 and tick 999
  // gives 0. The last match wins, so the rounds must be sorted by startTick.
  int n = 0;
  for (size_t i = 0; i < t.rounds.size(); ++i)
    if (t.rounds[i].startTick <= tick) n = int(i) + 1;
  return n;
}

// Turns one round's raw ticks into ordered bounds: start, liveStart, end, nextStart, none before
// the one to its left. The caller must pass n from 1 to the number of rounds, as the index isn't
// checked here.
RoundBounds GetRoundBounds(const DemoTimeline& t, int n) {
  RoundBounds r;
  const TimelineRound& round = t.rounds[size_t(n - 1)];
  r.start = round.startTick;
  // The last round has no successor, so its limit is the largest tick. Comparisons against it then
  // hold for later events, and a bar that clamps positions puts it at the right edge.
  r.nextStart = size_t(n) < t.rounds.size() ? t.rounds[size_t(n)].startTick : INT32_MAX;
  r.liveStart = round.freezeTimeEndTick;
  // A freeze end before the round's start or past the next round is pulled to the nearer limit, so
  // the freeze shading can't spill into another round.
  if (r.liveStart < r.start) r.liveStart = r.start;
  if (r.liveStart > r.nextStart) r.liveStart = r.nextStart;
  // An end tick counts only strictly between liveStart and nextStart. With liveStart 2000 and
  // nextStart 9000, an endTick of 8500 is kept, while 0 or 9500 gives 9000.
  r.end = round.endTick > r.liveStart && round.endTick < r.nextStart ? round.endTick : r.nextStart;
  // Stays -1 when nothing was planted. Otherwise the loop keeps the earliest plant in the round,
  // whatever the order of the list.
  r.plant = -1;
  for (const TimelineBombPlant& p : t.bombPlants)
    if (p.tick >= r.start && p.tick < r.nextStart && (r.plant < 0 || p.tick < r.plant)) r.plant = p.tick;
  // The bomb phase lasts until the earliest explosion or defusal between the plant and the round's
  // end. Without one it runs to the end, so an event exactly on the end tick needs no case of its
  // own.
  r.bombEnd = r.end;
  if (r.plant >= 0) {
    int32_t best = -1;
    for (const TimelineBombExplosion& e : t.bombExplosions)
      if (e.tick >= r.plant && e.tick < r.end && (best < 0 || e.tick < best)) best = e.tick;
    for (const TimelineBombDefuse& d : t.bombDefuses)
      if (d.tick >= r.plant && d.tick < r.end && (best < 0 || d.tick < best)) best = d.tick;
    if (best >= 0) r.bombEnd = best;
  }
  return r;
}

// Returns null for a reason without a text. Callers test for that and leave the line out of their
// tooltip.
const char* RoundEndReasonName(int reason) {
  switch (reason) {
    case 1: return "Bomb exploded";
    case 6: case 8: case 9: return "Elimination";
    case 7: return "Bomb defused";
    case 10: return "Draw";
    case 11: return "Hostages rescued";
    case 12: case 13: return "Time ran out";
    case 17: case 18: return "Surrender";
    default: return nullptr;
  }
}

namespace {

// The recorded name wins. Without one, side 3 gives the Counter-Terrorists, and other values fall
// through to Terrorists.
const char* TeamName(const TimelineTeam& team) {
  if (team.name[0]) return team.name;
  return team.side == 3 ? "Counter-Terrorists" : "Terrorists";
}

// Unlike RoundEndReasonName, an unknown value gives an empty string, not null, so the caller tests
// the first character before it adds the column.
const char* EconomyName(int economy) {
  switch (economy) {
    case 1: return "Pistol";
    case 2: return "Eco";
    case 3: return "Semi buy";
    case 4: return "Force buy";
    case 5: return "Full buy";
    default: return "";
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Shared drawing
// ---------------------------------------------------------------------------
void ClampWindowToDisplay() {
  // Works on the current window, so it must run between that window's Begin and End calls, after
  // its content is laid out.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  ImVec2 p = pos;
  // The limit never drops below 0, so a window wider than the display keeps its left edge in view.
  // On a display 800 wide, a window 300 wide has a limit of 500, and one at 650 moves back to 500.
  const float maxX = display.x - size.x > 0 ? display.x - size.x : 0;
  const float maxY = display.y - size.y > 0 ? display.y - size.y : 0;
  p.x = p.x < 0 ? 0 : p.x > maxX ? maxX : p.x;
  p.y = p.y < 0 ? 0 : p.y > maxY ? maxY : p.y;
  if (p.x != pos.x || p.y != pos.y) ImGui::SetWindowPos(p);
}

// Taking the array by reference keeps its length in the type, so sizeof gives the 48 bytes of the
// buffer and not the size of a pointer.
void TimeText(char (&out)[48], int64_t tick) {
  std::snprintf(out, sizeof out, "%d:%02d (%d)", TickMinutes(tick), TickSeconds(tick), int(tick));
}

// k is half the width of the mark: the two strokes reach k to each side of the centre c.
void DrawCrossMark(ImDrawList* d, ImVec2 c, float k, float w, ImU32 color) {
  if (((color >> IM_COL32_A_SHIFT) & 0xFF) == 0) return;
  d->AddLine(ImVec2(c.x - k, c.y - k), ImVec2(c.x + k, c.y + k), color, w);
  d->AddLine(ImVec2(c.x + k, c.y - k), ImVec2(c.x - k, c.y + k), color, w);
}

// A null end means that just the start is set, so the fill and the end line are skipped. The end
// may lie left of the start, so the corners are swapped for the fill. The show flags let a caller
// hide a line whose tick was clamped to the bar's edge, where it would look like a real boundary.
void DrawLoopRange(ImDrawList* d, float start, const float* end, bool showStart, bool showEnd, float top,
                   float bottom, float u) {
  if (end) d->AddRectFilled(ImVec2(start < *end ? start : *end, top), ImVec2(start < *end ? *end : start, bottom), kLoopRange);
  if (showStart) d->AddLine(ImVec2(start, top), ImVec2(start, bottom), kLoopLine, 1.5f * u);
  if (end && showEnd) d->AddLine(ImVec2(*end, top), ImVec2(*end, bottom), kLoopLine, 1.5f * u);
}

void DrawVideoSequenceRange(ImDrawList* d, float start, float current, bool showStart, float top,
                            float bottom, float u) {
  if (start != current)
    d->AddRectFilled(ImVec2(start < current ? start : current, top),
                     ImVec2(start < current ? current : start, bottom), kSequenceRange);
  if (!showStart) return;
  d->AddLine(ImVec2(start, top), ImVec2(start, bottom), kSequenceLine, 1.5f * u);
  // The small flag at the top of the start line points towards the current position, so it flips
  // when playback is before the start.
  const float dir = current >= start ? 1.0f : -1.0f;
  d->AddTriangleFilled(ImVec2(start, top), ImVec2(start + dir * 5 * u, top + 2.5f * u),
                       ImVec2(start, top + 5 * u), kSequenceLine);
}

// Tooltip text in a colour, kept on the tooltip's line.
void ColoredText(ImU32 color, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  // Player and team names pass through here. Printing them unformatted means a percent sign in a
  // name is shown as it is.
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void DisabledText(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void ShowKillTooltip(const TimelineKill& k) {
  ImGui::BeginTooltip();
  ColoredText(SideColor(k.killerSide, 255), k.killerName);
  ImGui::SameLine();
  ImGui::TextUnformatted(k.weaponName[0] ? k.weaponName : ">");
  ImGui::SameLine();
  ColoredText(SideColor(k.victimSide, 255), k.victimName);
  // The texts end in two spaces so they can be joined straight to the time, and the empty one
  // leaves no gap.
  const char* kind = k.isHeadshot && k.wallbang ? "Headshot, wallbang  "
                     : k.isHeadshot             ? "Headshot  "
                     : k.wallbang               ? "Wallbang  "
                                                : "";
  char time[48], line[96];
  TimeText(time, k.tick);
  std::snprintf(line, sizeof line, "%s%s", kind, time);
  DisabledText(line);
  ClampWindowToDisplay();
  ImGui::EndTooltip();
}

// Places the next tooltip centred on the mouse, below the timeline when it is
// in the upper half of the display, else above it.
void PlaceTimelineTooltip(float y0, float height, float u) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool below = y0 < io.DisplaySize.y / 2;
  // Applies to the next window that is begun, so it has to be called before BeginTooltip. The
  // pivot centres the tooltip on the mouse; a vertical pivot of 0 hangs it from the given point,
  // and 1 stands it on that point.
  ImGui::SetNextWindowPos(ImVec2(io.MousePos.x, below ? y0 + height + 6 * u : y0 - 6 * u), ImGuiCond_Always,
                          ImVec2(0.5f, below ? 0.0f : 1.0f));
}

}  // namespace

void ShowRoundTooltip(const TimelineRound& round, int number, int32_t tick) {
  ImGui::BeginTooltip();
  char title[32], time[48];
  std::snprintf(title, sizeof title, "Round %d", number);
  ImGui::TextUnformatted(title);
  ImGui::SameLine();
  TimeText(time, tick);
  DisabledText(time);
  // The score table needs both sides to be known. Otherwise the tooltip has just the title, the
  // time and, if there is one, the end reason.
  if (round.teamA.side != 0 && round.teamB.side != 0) {
    const TimelineTeam* teams[2] = {&round.teamA, &round.teamB};
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The first pass measures both rows before either is drawn, because the columns must fit the
    // wider name and the wider score.
    float nameWidth = 0, scoreWidth = 0;
    char scores[2][16];
    for (int i = 0; i < 2; ++i) {
      const float w = ImGui::CalcTextSize(TeamName(*teams[i])).x;
      if (w > nameWidth) nameWidth = w;
      std::snprintf(scores[i], sizeof scores[i], "%d", teams[i]->score);
      const float sw = ImGui::CalcTextSize(scores[i]).x;
      if (sw > scoreWidth) scoreWidth = sw;
    }
    for (int i = 0; i < 2; ++i) {
      const float x0 = ImGui::GetCursorPosX();
      ColoredText(SideColor(teams[i]->side, 255), TeamName(*teams[i]));
      const float scoreColumn = x0 + nameWidth + 2 * spacing;
      // Right-aligns the score by starting it later by the width it lacks. If the widest score
      // takes 16 pixels and this one 8, it starts 8 pixels into the column.
      ImGui::SameLine(scoreColumn + scoreWidth - ImGui::CalcTextSize(scores[i]).x);
      ImGui::TextUnformatted(scores[i]);
      const char* economy = EconomyName(teams[i]->economyType);
      if (economy[0]) {
        ImGui::SameLine(scoreColumn + scoreWidth + 4 * spacing);
        DisabledText(economy);
      }
    }
  }
  if (const char* reason = RoundEndReasonName(round.endReason))
    ColoredText(SideColor(round.winnerSide, 255), reason);
  ClampWindowToDisplay();
  ImGui::EndTooltip();
}

// ---------------------------------------------------------------------------
// [SECTION] Match timeline
// ---------------------------------------------------------------------------
void DrawMatchTimeline(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                       float V, float u) {
  // Everything is drawn over one invisible button that takes the mouse input. Positions are
  // absolute screen coordinates from this origin, and heights are fixed multiples of u within the
  // 43 units of the bar.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float x0 = origin.x, y0 = origin.y, H = 43 * u;
  ImGui::InvisibleButton("##timeline", ImVec2(V, H));
  // These queries refer to the last submitted item, so they must directly follow the button.
  const bool active = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
  const ImGuiIO& io = ImGui::GetIO();
  const float f = V > 0 ? Clamp01((io.MousePos.x - x0) / V) : 0;
  const int64_t N = s.totalTicks;
  if (active) {
    matchDrag.fraction = f;
    matchDrag.dragging = true;
  }
  // On the release frame the button is no longer active, so the seek uses the fraction stored
  // while it last was. A fraction of 0.25 in a demo of 200000 ticks seeks to 50000.
  if (matchDrag.dragging && ImGui::IsItemDeactivated()) {
    matchDrag.dragging = false;
    list->Append(OverlayActionKind::Seek, ClampTick(int64_t(double(N) * matchDrag.fraction)));
  }
  // Ticks outside the demo land on the nearer edge. With no total, every tick maps to the left
  // edge instead of dividing by zero.
  auto X = [&](int64_t tick) { return x0 + V * Clamp01(N > 0 ? float(double(tick) / double(N)) : 0); };
  ImDrawList* d = ImGui::GetWindowDrawList();
  ImFont* font = CurrentFont();
  const float labelSize = 0.8f * ImGui::GetFontSize();
  for (size_t i = 0; i < t.rounds.size(); ++i) {
    const float a = X(t.rounds[i].startTick);
    // A round's stripe runs to the start of the next one, and the last stripe fills the rest of
    // the bar.
    const float b = i + 1 < t.rounds.size() ? X(t.rounds[i + 1].startTick) : x0 + V;
    d->AddRectFilled(ImVec2(a, y0), ImVec2(b, y0 + H),
                     i % 2 == 0 ? IM_COL32(255, 255, 255, 14) : IM_COL32(255, 255, 255, 38));
    d->AddLine(ImVec2(a, y0), ImVec2(a, y0 + H), IM_COL32(255, 255, 255, 60), u);
    if (t.rounds[i].winnerSide != 0)
      d->AddRectFilled(ImVec2(a, y0 + 29 * u), ImVec2(b, y0 + 32 * u), SideColor(t.rounds[i].winnerSide, 200));
    char label[16];
    std::snprintf(label, sizeof label, "%d", int(i) + 1);
    const ImVec2 ls = font->CalcTextSizeA(labelSize, FLT_MAX, 0, label);
    // In a long match the stripes get narrow, so a number is dropped when it would not fit with 6
    // units to spare.
    if (b - a > 6 * u + ls.x)
      d->AddText(font, labelSize, ImVec2((a + b - ls.x) / 2, y0 + 13 * u + (16 * u - ls.y) / 2), kLabelGrey,
                 label);
  }
  // A negative tick means the loop start is not set. The end is tested the same way and passed as
  // null when unset.
  if (s.loopStartTick >= 0) {
    const float end = X(s.loopEndTick);
    DrawLoopRange(d, X(s.loopStartTick), s.loopEndTick >= 0 ? &end : nullptr, true, true, y0, y0 + H, u);
  }
  if (s.videoSequenceStartTick >= 0)
    DrawVideoSequenceRange(d, X(s.videoSequenceStartTick), X(s.shownTick), true, y0, y0 + H, u);
  for (const TimelineBombPlant& p : t.bombPlants)
    d->AddRectFilled(ImVec2(X(p.tick) - u, y0 + 13 * u), ImVec2(X(p.tick) + u, y0 + 29 * u), kBombRed);
  for (const TimelineBombDefuse& p : t.bombDefuses)
    d->AddRectFilled(ImVec2(X(p.tick) - u, y0 + 13 * u), ImVec2(X(p.tick) + u, y0 + 29 * u), kDefuseGreen);
  if (s.spectatedSteamId != 0) {
    for (const TimelineKill& k : t.kills) {
      const ImVec2 c(X(k.tick), y0 + 5 * u);
      // The victim test comes first, so a kill in which the spectated player is both killer and
      // victim is drawn as a death. Kills between other players are not drawn on this bar.
      if (k.victimSteamId == s.spectatedSteamId) {
        DrawCrossMark(d, c, 4.5f * u, 2 * u, SideColor(k.victimSide, 255));
      } else if (k.killerSteamId == s.spectatedSteamId) {
        d->AddCircle(c, 3.5f * u, SideColor(k.killerSide, 255), 16, 2 * u);
        d->AddCircleFilled(c, 1.6f * u, SideColor(k.killerSide, 255), 8);
      }
    }
  }
  d->AddRectFilled(ImVec2(x0, y0 + 35 * u), ImVec2(x0 + V, y0 + H), IM_COL32(40, 40, 40, 200), 4 * u);
  // During a drag the head follows the mouse, because playback itself doesn't move until the seek
  // on release.
  const float head = matchDrag.dragging ? x0 + V * matchDrag.fraction : X(s.shownTick);
  d->AddRectFilled(ImVec2(x0, y0 + 35 * u), ImVec2(head, y0 + H), kHighlightGreen, 4 * u);
  d->AddLine(ImVec2(head, y0 + 35 * u), ImVec2(head, y0), kWhite, u);
  d->AddCircleFilled(ImVec2(head, y0 + 39 * u), (hovered || matchDrag.dragging ? 8 : 6) * u, kWhite, 16);
  if (hovered || matchDrag.dragging) {
    const float hx = x0 + V * f;
    d->AddLine(ImVec2(hx, y0), ImVec2(hx, y0 + H), IM_COL32(255, 255, 255, 160), u);
    const int32_t tick = ClampTick(int64_t(double(N) * f));
    // Before the first round there is no round to describe, so the tooltip falls back to the time
    // alone.
    const int n = CurrentRoundNumber(t, tick);
    PlaceTimelineTooltip(y0, H, u);
    if (n > 0) {
      ShowRoundTooltip(t.rounds[size_t(n - 1)], n, tick);
    } else {
      char time[48];
      TimeText(time, tick);
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(time);
      ClampWindowToDisplay();
      ImGui::EndTooltip();
    }
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Round timeline
// ---------------------------------------------------------------------------
namespace {

// The option has no effect while nobody is spectated, so the marks stay unfiltered instead of
// being matched against an id of 0.
bool SpectatedOnly(const PlaybackOverlayState& s) { return s.spectatedOnly && s.spectatedSteamId != 0; }

// target is a round number counted from 1. The caller passes the current number minus or plus 1
// without checking it, so at either end of the match it falls out of range and the button is
// disabled.
void DrawRoundNavButton(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                        int target, bool next, float size) {
  // The lower bound is tested first, so a negative target never reaches the cast to an unsigned
  // type. The index in the click branch relies on this flag.
  const bool enabled = target >= 1 && size_t(target) <= t.rounds.size();
  if (PanelButtonIfEnabled(next ? "##nextRound" : "##previousRound", ImVec2(size, size), enabled))
    list->Append(OverlayActionKind::Seek, ClampTick(t.rounds[size_t(target - 1)].startTick));
  const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
  const float w = mx.x - mn.x, h = mx.y - mn.y;
  // Maps fractions of the button to screen points, so the icon scales with it. On a button 22
  // pixels wide, 0.5 is 11 pixels from its left edge.
  auto at = [&](float fx, float fy) { return ImVec2(mn.x + w * fx, mn.y + h * fy); };
  const ImU32 c = enabled ? ImGui::GetColorU32(ImGuiCol_Text) : kDisabledIcon;
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (next) {
    d->AddTriangleFilled(at(0.3f, 0.3f), at(0.3f, 0.7f), at(0.62f, 0.5f), c);
    d->AddRectFilled(at(0.64f, 0.3f), at(0.72f, 0.7f), c);
  } else {
    d->AddRectFilled(at(0.28f, 0.3f), at(0.36f, 0.7f), c);
    d->AddTriangleFilled(at(0.7f, 0.3f), at(0.7f, 0.7f), at(0.38f, 0.5f), c);
  }
  if (next)
    PanelTooltip(s, enabled ? "Next round" : "No next round");
  else
    PanelTooltip(s, enabled ? "Previous round" : "No previous round");
}

void DrawKillNavButton(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                       bool next, float size) {
  // A null result disables the button and greys the icon. The click branch reads the kill, so it
  // depends on the button reporting no press while disabled.
  const TimelineKill* kill = FindAdjacentKill(t, s.shownTick, s.spectatedSteamId, next);
  // The seek lands 192 ticks ahead of the kill so the lead-up is seen. The subtraction is done in
  // 64 bits and may go below zero for an early kill, which is why it passes through ClampTick.
  if (PanelButtonIfEnabled(next ? "##nextKill" : "##previousKill", ImVec2(size, size), kill != nullptr))
    list->Append(OverlayActionKind::SeekToKill, ClampTick(int64_t(kill->tick) - 192), 0, kill->killerSteamId);
  const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
  const float w = mx.x - mn.x, h = mx.y - mn.y;
  auto at = [&](float fx, float fy) { return ImVec2(mn.x + w * fx, mn.y + h * fy); };
  const ImU32 c = kill ? ImGui::GetColorU32(ImGuiCol_Text) : kDisabledIcon;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 ring = at(next ? 0.68f : 0.32f, 0.5f);
  d->AddCircle(ring, 0.13f * h, c, 16, 0.06f * h);
  d->AddCircleFilled(ring, 0.03f * h, c, 8);
  if (next)
    d->AddTriangleFilled(at(0.24f, 0.3f), at(0.24f, 0.7f), at(0.5f, 0.5f), c);
  else
    d->AddTriangleFilled(at(0.76f, 0.3f), at(0.76f, 0.7f), at(0.5f, 0.5f), c);
  const char* word = next ? "Next" : "Previous";
  if (s.spectatedSteamId != 0) {
    // The lookup by slot can come back null, and the tooltip then uses a general wording.
    if (const char* name = FindOverlayPlayerBySlot(s, s.spectatedSlot))
      PanelTooltip(s, "%s kill of %s", word, name);
    else
      PanelTooltip(s, "%s kill of the spectated player", word);
  } else {
    PanelTooltip(s, "%s kill", word);
  }
}

const TimelineHighlight* AdjacentMark(const std::vector<TimelineHighlight>& marks, int32_t tick,
                                      uint64_t filter, bool next) {
  // Finds the closest mark in one direction by scanning the whole list, so the marks need not be
  // sorted. A filter of 0 accepts all players.
  const TimelineHighlight* best = nullptr;
  for (const TimelineHighlight& m : marks) {
    if (filter != 0 && m.steamId != filter) continue;
    // Marks within 64 ticks of the current one are passed over, so after a jump to a mark the next
    // press moves on instead of finding it again. At tick 1000, next needs a start above 1064 and
    // previous one below 936. The 64-bit sums can't overflow near the limits of a tick.
    if (next ? int64_t(m.startTick) > int64_t(tick) + 64 && (!best || m.startTick < best->startTick)
             : int64_t(m.startTick) < int64_t(tick) - 64 && (!best || m.startTick > best->startTick))
      best = &m;
  }
  return best;
}

void DrawNavTooltipLine(const TimelineHighlight* m, const char* label, const char* missing, bool highlight) {
  // A missing mark still gets a line, so the tooltip has one row for highlights and one for
  // lowlights in either case.
  if (!m) {
    DisabledText(missing);
    return;
  }
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  ColoredText(SideColor(m->side, 255), m->playerName[0] ? m->playerName : "a bot");
  ImGui::SameLine();
  char time[48], line[96];
  TimeText(time, m->startTick);
  std::snprintf(line, sizeof line, "%d %s%s  %s", m->eventCount, highlight ? "kill" : "death",
                m->eventCount == 1 ? "" : "s", time);
  DisabledText(line);
}

void DrawStar(ImDrawList* d, ImVec2 c, float outer, float inner, ImU32 color, float width) {
  ImVec2 points[10];
  for (int i = 0; i < 10; ++i) {
    // Ten points in steps of 36 degrees, starting straight up because y grows downwards. Even
    // points lie on the outer radius and odd ones on the inner, and the closed flag joins the last
    // point to the first.
    const float a = -1.5707963f + i * 0.6283185f;
    const float r = i % 2 == 0 ? outer : inner;
    points[i] = ImVec2(c.x + std::cos(a) * r, c.y + std::sin(a) * r);
  }
  d->AddPolyline(points, 10, color, ImDrawFlags_Closed, width);
}

void DrawHighlightNavButton(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                            bool next, float size) {
  const uint64_t filter = SpectatedOnly(s) ? s.spectatedSteamId : 0;
  const TimelineHighlight* highlight = AdjacentMark(t.highlights, s.shownTick, filter, next);
  const TimelineHighlight* lowlight = AdjacentMark(t.lowlights, s.shownTick, filter, next);
  // A left click goes to the highlight, which also decides whether the button is enabled.
  // Lowlights share the button through the right click below.
  if (PanelButtonIfEnabled(next ? "##nextHighlight" : "##previousHighlight", ImVec2(size, size),
                           highlight != nullptr))
    list->Append(OverlayActionKind::SeekAndSpectate, ClampTick(highlight->startTick), 0, highlight->steamId);
  // The button is disabled when there is no highlight, but a lowlight may still exist, so the
  // hover test has to accept a disabled item.
  if (lowlight && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
      ImGui::IsMouseClicked(ImGuiMouseButton_Right))
    list->Append(OverlayActionKind::SeekAndSpectate, ClampTick(lowlight->startTick), 0, lowlight->steamId);
  const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
  const float w = mx.x - mn.x, h = mx.y - mn.y;
  auto at = [&](float fx, float fy) { return ImVec2(mn.x + w * fx, mn.y + h * fy); };
  const ImU32 c = highlight ? ImGui::GetColorU32(ImGuiCol_Text) : kDisabledIcon;
  ImDrawList* d = ImGui::GetWindowDrawList();
  DrawStar(d, at(next ? 0.68f : 0.32f, 0.5f), 0.17f * h, 0.075f * h, c, 0.05f * h);
  if (next)
    d->AddTriangleFilled(at(0.22f, 0.3f), at(0.22f, 0.7f), at(0.48f, 0.5f), c);
  else
    d->AddTriangleFilled(at(0.78f, 0.3f), at(0.78f, 0.7f), at(0.52f, 0.5f), c);
  if (s.tooltips && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    DrawNavTooltipLine(highlight, next ? "Next highlight" : "Previous highlight",
                       next ? "No next highlight" : "No previous highlight", true);
    DrawNavTooltipLine(lowlight, next ? "Right click: next lowlight" : "Right click: previous lowlight",
                       next ? "No next lowlight" : "No previous lowlight", false);
    ImGui::EndTooltip();
  }
}

}  // namespace

void DrawRoundTimeline(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                       float V, float u) {
  if (t.rounds.empty()) return;
  const int32_t T = s.shownTick;
  // Round 0 stands for the stretch from tick 0 to the first round's start, and the bar then shows
  // that stretch.
  const int b = CurrentRoundNumber(t, T);
  const int64_t c = b == 0 ? 0 : t.rounds[size_t(b - 1)].startTick;
  const int64_t dEnd = size_t(b) < t.rounds.size() ? t.rounds[size_t(b)].startTick : int64_t(s.totalTicks);
  // The bar covers the ticks from c up to but not including dEnd. Leaving when that range is empty
  // also keeps span above zero for the divisions below.
  if (c >= dEnd) return;
  const float size = 22 * u, spacing = ImGui::GetStyle().ItemSpacing.x;
  DrawRoundNavButton(s, t, list, b - 1, false, size);
  ImGui::SameLine();
  DrawHighlightNavButton(s, t, list, false, size);
  ImGui::SameLine();
  DrawKillNavButton(s, t, list, false, size);
  ImGui::SameLine();
  // Three buttons stand on each side, each with one gap to its neighbour. With V at 500, buttons
  // of 22 and a spacing of 8, the bar gets 500 - 6 * 30 = 320.
  float barWidth = V - 6 * (size + spacing);
  // A panel too narrow for the buttons still gets a bar of width 1, as an invisible button can't
  // have zero width and the mouse fraction is divided by it.
  if (barWidth < 1) barWidth = 1;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##round", ImVec2(barWidth, size));
  // Read before the buttons to the right are submitted, because the item queries would then answer
  // for those. The drawing waits until the whole row is laid out.
  const bool held = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
  const bool released = ImGui::IsItemDeactivated();
  ImGui::SameLine();
  DrawKillNavButton(s, t, list, true, size);
  ImGui::SameLine();
  DrawHighlightNavButton(s, t, list, true, size);
  ImGui::SameLine();
  DrawRoundNavButton(s, t, list, b + 1, true, size);

  const float left = origin.x, top = origin.y, right = left + barWidth, bottom = top + size;
  const double span = double(dEnd - c);
  auto X = [&](int64_t tick) { return left + barWidth * Clamp01(float(double(tick - c) / span)); };
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), IM_COL32(255, 255, 255, 38), 3 * u);
  RoundBounds bounds;
  if (b >= 1) {
    // Filled in for real rounds alone. The warmup has no entry in the list, and its number 0 would
    // break the index in GetRoundBounds.
    bounds = GetRoundBounds(t, b);
    const float live = X(bounds.liveStart), end = X(bounds.end);
    if (live > left) d->AddRectFilled(ImVec2(left, top), ImVec2(live, bottom), kShade, 3 * u, ImDrawFlags_RoundCornersLeft);
    if (end < right) d->AddRectFilled(ImVec2(end, top), ImVec2(right, bottom), kShade, 3 * u, ImDrawFlags_RoundCornersRight);
    if (bounds.plant >= 0)
      d->AddRectFilled(ImVec2(X(bounds.plant), top), ImVec2(X(bounds.bombEnd), bottom), IM_COL32(240, 80, 80, 55));
  }
  const int64_t S = s.loopStartTick, E = s.loopEndTick;
  // Draws the loop if it overlaps this round. With the round from 5000 to 9000, a loop from 3000
  // to 6000 is filled from the left edge to 6000 and gets just its end line. A start at 3000
  // without an end draws nothing here.
  if (S >= 0 && S < dEnd && (E >= 0 ? E > c : S >= c)) {
    const float end = X(E);
    DrawLoopRange(d, X(S), E >= 0 ? &end : nullptr, S >= c, E >= 0 && E < dEnd, top, bottom, u);
  }
  const int64_t Q = s.videoSequenceStartTick;
  if (Q >= 0) {
    // A sequence started in this round gets its start line and flag. One started elsewhere is
    // shaded as far as it reaches in: with a start at 3000, playback at 6000 and a round from
    // 5000, the fill runs from the left edge to 6000.
    if (Q >= c && Q < dEnd)
      DrawVideoSequenceRange(d, X(Q), X(T), true, top, bottom, u);
    else if ((Q < T ? Q : T) < dEnd && (Q > T ? Q : T) > c)
      DrawVideoSequenceRange(d, X(Q), X(T), false, top, bottom, u);
  }
  // Round label and the winner's dot.
  ImFont* font = CurrentFont();
  const float labelSize = 0.8f * ImGui::GetFontSize();
  char label[32];
  if (b == 0)
    std::snprintf(label, sizeof label, "WARMUP");
  else
    std::snprintf(label, sizeof label, "ROUND %d", b);
  const ImVec2 ls = font->CalcTextSizeA(labelSize, FLT_MAX, 0, label);
  d->AddText(font, labelSize, ImVec2(left + 6 * u, top + (size - ls.y) / 2), kLabelGrey, label);
  bool dotHovered = false;
  const ImGuiIO& io = ImGui::GetIO();
  const TimelineRound* round = b >= 1 ? &t.rounds[size_t(b - 1)] : nullptr;
  if (round && round->winnerSide != 0) {
    const float r = 0.22f * labelSize;
    const ImVec2 dot(left + 6 * u + ls.x + 5 * u + r, top + size / 2);
    d->AddCircleFilled(dot, r, SideColor(round->winnerSide, 255), 12);
    // The dot is tiny, so its hover area reaches 4 units beyond its radius. It is ignored while
    // the bar is held, when the tooltip should follow the drag.
    dotHovered = hovered && !held && std::fabs(io.MousePos.x - dot.x) <= 4 * u + r &&
                 std::fabs(io.MousePos.y - dot.y) <= 4 * u + r;
  }
  // Marks, remembering the one nearest the mouse within 5u.
  const bool only = SpectatedOnly(s);
  const bool tracking = hovered || held;
  float bestDistance = 5 * u;
  const TimelineBombPlant* plantTarget = nullptr;
  const TimelineBombDefuse* defuseTarget = nullptr;
  const TimelineKill* killTarget = nullptr;
  // Takes a mark if it is at least as close to the mouse as the best so far, and clears the other
  // targets, so at most one of the three is set. The caller then sets its own. On a tie the later
  // mark wins, which is also the one drawn on top.
  auto consider = [&](float x) {
    const float distance = std::fabs(io.MousePos.x - x);
    if (!tracking || distance > bestDistance) return false;
    bestDistance = distance;
    plantTarget = nullptr;
    defuseTarget = nullptr;
    killTarget = nullptr;
    return true;
  };
  for (const TimelineBombPlant& p : t.bombPlants) {
    // The start is included and the end is not, so an event on the boundary tick belongs to the
    // next round alone.
    if (p.tick < c || p.tick >= dEnd || (only && p.planterSteamId != s.spectatedSteamId)) continue;
    const float x = X(p.tick);
    d->AddRectFilled(ImVec2(x - 2 * u, top + 3 * u), ImVec2(x + 2 * u, bottom - 3 * u), kBombRed);
    if (consider(x)) plantTarget = &p;
  }
  for (const TimelineBombDefuse& p : t.bombDefuses) {
    if (p.tick < c || p.tick >= dEnd || (only && p.defuserSteamId != s.spectatedSteamId)) continue;
    const float x = X(p.tick);
    d->AddRectFilled(ImVec2(x - 2 * u, top + 3 * u), ImVec2(x + 2 * u, bottom - 3 * u), kDefuseGreen);
    if (consider(x)) defuseTarget = &p;
  }
  const uint64_t me = s.spectatedSteamId;
  // The first pass draws the dimmed kills and the second the involved ones, so the bright marks
  // end up on top and win ties for the tooltip.
  for (int pass = 0; pass < 2; ++pass) {
    for (const TimelineKill& k : t.kills) {
      if (k.tick < c || k.tick >= dEnd) continue;
      const bool mine = me != 0 && (k.killerSteamId == me || k.victimSteamId == me);
      if (only && !mine) continue;
      // With no spectated player all kills count as involved. With the filter on, the other
      // players' kills have already been skipped.
      const bool involved = only || me == 0 || mine;
      if ((pass == 0) == involved) continue;
      const int alpha = involved ? 255 : 70;
      const float lw = involved ? 2 * u : 1.5f * u, half = involved ? 4.5f * u : 3.5f * u;
      const float x = X(k.tick);
      const ImVec2 centre(x, top + 12.5f * u);
      // A ring marks a kill by the spectated player, and a cross in the victim's colour marks the
      // rest, including a kill of oneself.
      if (me != 0 && k.killerSteamId == me && k.victimSteamId != me) {
        d->AddCircle(centre, half - lw / 2, SideColor(k.killerSide, alpha), 16, lw);
        d->AddCircleFilled(centre, 0.8f * lw, SideColor(k.killerSide, alpha), 8);
      } else {
        DrawCrossMark(d, centre, half, lw, SideColor(k.victimSide, alpha));
      }
      const ImU32 white = involved ? kWhite : IM_COL32(255, 255, 255, 70);
      if (k.isHeadshot) d->AddCircleFilled(ImVec2(x, top + 4 * u), lw, white, 8);
      if (k.wallbang)
        d->AddLine(ImVec2(x - half, top + 19.5f * u), ImVec2(x + half, top + 19.5f * u), white, 0.75f * lw);
      if (consider(x)) killTarget = &k;
    }
  }
  const float f = Clamp01((io.MousePos.x - left) / barWidth);
  if (held) {
    roundDrag.fraction = f;
    roundDrag.dragging = true;
  }
  // On this frame held is already false, so a kill can be the target just when the mouse is still
  // over the bar.
  if (roundDrag.dragging && released) {
    roundDrag.dragging = false;
    const float threshold = io.MouseDragThreshold;
    // A press counts as a click if the mouse never moved as far as the drag threshold. Both sides
    // are squared: with a threshold of 6, a movement of 4 pixels compares 16 with 36.
    const bool click = io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < threshold * threshold;
    // A click near a kill mark jumps to 192 ticks before it. A drag, or a click elsewhere, seeks
    // to the position itself: a fraction of 0.5 in a round from 5000 to 9000 gives 7000.
    if (click && killTarget)
      list->Append(OverlayActionKind::SeekToKill, ClampTick(int64_t(killTarget->tick) - 192), 0,
                   killTarget->killerSteamId);
    else
      list->Append(OverlayActionKind::Seek, ClampTick(c + int64_t(double(roundDrag.fraction) * span)));
  }
  const float head = roundDrag.dragging ? left + barWidth * roundDrag.fraction : X(T);
  d->AddLine(ImVec2(head, top), ImVec2(head, bottom), kWhite, 2 * u);
  if (!tracking) return;
  const float mx = left + barWidth * f;
  d->AddLine(ImVec2(mx, top), ImVec2(mx, bottom), IM_COL32(255, 255, 255, 160), u);
  PlaceTimelineTooltip(top, size, u);
  // The kill tooltip begins and ends its own window, so this path returns before the tooltip below
  // is opened.
  if (killTarget) {
    ShowKillTooltip(*killTarget);
    return;
  }
  char time[48], line[96];
  ImGui::BeginTooltip();
  if (plantTarget || defuseTarget) {
    const int32_t tick = plantTarget ? plantTarget->tick : defuseTarget->tick;
    TimeText(time, tick);
    // Both formats take the site letter and then the time, so the same arguments fit either one.
    std::snprintf(line, sizeof line, plantTarget ? "Bomb planted on %c  %s" : "Bomb defused on %c  %s",
                  plantTarget ? plantTarget->site : defuseTarget->site, time);
    ImGui::TextUnformatted(line);
  } else if (dotHovered && round) {
    // The winner is found by comparing sides. If neither team matches, or the team has no name,
    // the side's general name is shown.
    const TimelineTeam* winner = round->teamA.side == round->winnerSide   ? &round->teamA
                                 : round->teamB.side == round->winnerSide ? &round->teamB
                                                                          : nullptr;
    const char* name = winner && winner->name[0]                     ? winner->name
                       : round->winnerSide == 3 ? "Counter-Terrorists" : "Terrorists";
    ColoredText(SideColor(round->winnerSide, 255), name);
    ImGui::SameLine();
    ImGui::TextUnformatted("won the round");
    if (const char* reason = RoundEndReasonName(round->endReason)) DisabledText(reason);
  } else {
    // Away from the marks and the dot, the tooltip shows the time under the mouse, counted from
    // the start of this bar's range and not from the start of the demo.
    TimeText(time, c + int64_t(span * f));
    ImGui::TextUnformatted(time);
  }
  ClampWindowToDisplay();
  ImGui::EndTooltip();
}

}  // namespace vexo
