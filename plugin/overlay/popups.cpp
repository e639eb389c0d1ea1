// The playback panel's popups: goto, the voices list, cameras, players and
// settings.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "overlay/host.h"
#include "overlay/panels.h"
#include "overlay/ui.h"

namespace vexo {

namespace {

// Draws the panel's popups anew every frame from a PlaybackOverlayState snapshot, which they read
// but do not change. A click appends an action to the caller's OverlayActionList, and a widget
// shows the new value once a later snapshot carries it. What must last between frames sits in
// variables here: the goto text with its error and focus flags, the drag state of three sliders
// and the last positive hide delay. PanelOpacity and SettingsSliderDragged let other code see a
// slider's value before it is sent. EndPanelPopupStyle follows each BeginPanelPopup whatever it
// returned, EndPopup only when it returned true.
constexpr ImU32 kErrorRed = IM_COL32(240, 80, 80, 255);

// Goto state (render thread).
char gotoText[16] = {};
// Stays set over frames so the message remains visible, until the text is edited or the popup
// appears again.
bool gotoError = false;
// A one-shot request, used up just before the input is drawn. A failed confirm sets it after that
// point, so the focus returns on the next frame.
bool gotoFocus = false;

// Settings state (render thread): each slider's dragging flag and live value.
struct LiveSlider {
  // While this is true the slider shows its own value instead of the snapshot's.
  bool dragging = false;
  int value = 0;
};
LiveSlider delaySlider, opacitySlider, scaleSlider;
// A delay of 0 means auto-hide is off, so the last positive delay is kept here to be restored when
// it is switched on again.
float lastDelayAboveZero = 3.0f;

void Disabled(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A tooltip of the settings, shown whatever the tooltips switch says.
void AlwaysTooltip(const char* text) {
  // AllowWhenDisabled makes the tooltip appear for greyed-out items too.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Bounds the count to 0..kMaxOverlayPlayers before it is used to index the players.
int ClampedPlayerCount(const PlaybackOverlayState& s) {
  return s.playerCount < 0 ? 0 : s.playerCount > kMaxOverlayPlayers ? kMaxOverlayPlayers : s.playerCount;
}

// Team 3 gives group 0, team 2 group 1, and everything else group 2. The result indexes the
// three-element arrays of DrawVoicesList and sets the order of its sections.
int GroupOf(int team) { return team == 3 ? 0 : team == 2 ? 1 : 2; }

// The 64 slots are split over two 32-bit masks: slot 33 is bit 1 of the high one. Slots outside
// 0..63 count as not heard, which also keeps the shift amounts valid.
bool Heard(const PlaybackOverlayState& s, int slot) {
  if (slot < 0 || slot > 63) return false;
  return slot < 32 ? (s.heardVoiceMaskLow >> slot) & 1u : (s.heardVoiceMaskHigh >> (slot - 32)) & 1u;
}

// Uses the same slot layout as Heard; a slot outside 0..63 leaves both masks as they are.
void AddBit(int slot, uint32_t* low, uint32_t* high) {
  if (slot < 0 || slot > 63) return;
  if (slot < 32)
    *low |= 1u << slot;
  else
    *high |= 1u << (slot - 32);
}

// The action carries both complete masks, not a change, so callers start from the snapshot's masks
// to keep the other bits. The casts keep the bit pattern: 0xFFFFFFFF travels as -1.
void AppendVoices(OverlayActionList* list, uint32_t low, uint32_t high) {
  list->Append(OverlayActionKind::SetHeardVoices, int32_t(low), int32_t(high));
}

// ImGui drops the typed character when the callback returns non-zero. Digits and colons pass, so
// typing "-5" leaves "5".
int GotoCharFilter(ImGuiInputTextCallbackData* data) {
  const ImWchar c = data->EventChar;
  return (c >= '0' && c <= '9') || c == ':' ? 0 : 1;
}

void DrawTeamHeading(int group) {
  if (group == 2) {
    Disabled("OTHERS");
    return;
  }
  const float fs = ImGui::GetFontSize();
  // Taken before the cursor moves right, since the dot is painted later into the gap left here.
  // The gap of 0.44 font sizes is the dot's diameter.
  const float startX = ImGui::GetCursorScreenPos().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 0.44f * fs + ImGui::GetStyle().ItemInnerSpacing.x);
  Disabled(group == 0 ? "COUNTER-TERRORISTS" : "TERRORISTS");
  // The dot is centred on the text as it was laid out, so it also fits when the caller aligned the
  // text to frame padding.
  const float centreY = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2;
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(startX + 0.22f * fs, centreY), 0.22f * fs,
                                              group == 0 ? IM_COL32(93, 160, 255, 255)
                                                         : IM_COL32(255, 170, 60, 255),
                                              12);
}

// Draws a team's heading with ALL and NONE at the right of the same line. The low and high masks
// hold the slots of that group; group 2 gets the heading alone.
void DrawTeamVoiceButtons(const PlaybackOverlayState& s, OverlayActionList* list, int group, uint32_t low,
                          uint32_t high) {
  // Measured before the heading is drawn, because that moves the cursor.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  DrawTeamHeading(group);
  if (group == 2) return;
  const float headingRight = ImGui::GetItemRectMax().x;
  const ImGuiStyle& style = ImGui::GetStyle();
  // Both buttons take the width of the longer label.
  const float w = std::ceil(ImGui::CalcTextSize("NONE").x) + 2 * style.FramePadding.x;
  float x = right - 2 * w - style.ItemSpacing.x;
  // In a narrow popup the buttons start after the heading instead of covering it.
  if (x < headingRight + style.ItemSpacing.x) x = headingRight + style.ItemSpacing.x;
  // SameLine expects an offset within the window, while x is a screen coordinate.
  ImGui::SameLine(x - ImGui::GetWindowPos().x + ImGui::GetScrollX());
  // Only this group's bits are compared: with group 0110 and heard 0111, all is true although
  // another slot is heard too.
  const bool all = ((s.heardVoiceMaskLow & low) == low) && ((s.heardVoiceMaskHigh & high) == high);
  const bool none = (s.heardVoiceMaskLow & low) == 0 && (s.heardVoiceMaskHigh & high) == 0;
  // Both teams use the same button labels, so the group number keeps their ImGui IDs apart.
  ImGui::PushID(group);
  // Bits outside the group survive both buttons: with heard 0101 and group 0110, ALL sends 0111
  // and NONE sends 0001.
  if (PanelButton("ALL", all, ImVec2(w, 0)))
    AppendVoices(list, s.heardVoiceMaskLow | low, s.heardVoiceMaskHigh | high);
  ImGui::SameLine();
  if (PanelButton("NONE", none, ImVec2(w, 0)))
    AppendVoices(list, s.heardVoiceMaskLow & ~low, s.heardVoiceMaskHigh & ~high);
  ImGui::PopID();
}

// Pushes three colours that the caller must remove with PopStyleColor(3).
void ListColors() {
  ImGui::PushStyleColor(ImGuiCol_Header, kHighlightGreen);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, kHoveredGrey);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, kPressedGrey);
}

}  // namespace

// During a drag the slider's whole percent is returned as a fraction, 55 as 0.55, so the
// background can follow the mouse before the value is sent.
float PanelOpacity(float snapshot) {
  return opacitySlider.dragging ? float(opacitySlider.value) / 100.0f : snapshot;
}

bool SettingsSliderDragged(float* opacity) {
  if (opacity) *opacity = float(opacitySlider.value) / 100.0f;
  return delaySlider.dragging || opacitySlider.dragging || scaleSlider.dragging;
}

// ---- goto ------------------------------------------------------------------------
void DrawGotoPopup(const PlaybackOverlayState& s, const DemoTimeline& t, OverlayActionList* list,
                   float anchorX, const PanelGeometry& panel) {
  if (BeginPanelPopup("goto", anchorX, panel)) {
    const float u = panel.u;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Clears what an earlier opening left behind and asks for the keyboard focus.
    if (ImGui::IsWindowAppearing()) {
      gotoText[0] = '\0';
      gotoError = false;
      gotoFocus = true;
    }
    Disabled("TIME OR TICK");
    const float goWidth = std::ceil(ImGui::CalcTextSize("GO").x) + 2 * style.FramePadding.x;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - goWidth - style.ItemSpacing.x);
    if (gotoFocus) {
      // Applies to the next widget submitted, so it has to stand directly before the input.
      ImGui::SetKeyboardFocusHere();
      gotoFocus = false;
    }
    // With EnterReturnsTrue the result is true on Enter and not on each edit.
    bool confirm = ImGui::InputTextWithHint(
        "##goto", "12:34 or a tick", gotoText, sizeof gotoText,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter, GotoCharFilter);
    if (ImGui::IsItemEdited()) gotoError = false;
    // Escape makes the input give up its focus, and this catches that frame to close the popup as
    // well. It has to run before the GO button becomes the last item.
    const bool escape = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    ImGui::SameLine();
    if (ImGui::Button("GO")) confirm = true;
    bool close = escape;
    if (confirm) {
      const int32_t tick = ParseTimeOrTick(gotoText);
      // A negative tick is treated as unreadable input: the popup stays open with the message and
      // the input gets the focus back.
      if (tick < 0) {
        gotoError = true;
        gotoFocus = true;
      } else {
        // A tick past the end goes to the end: 60000 in a demo of 50000 ticks seeks to 50000. When
        // totalTicks is 0 or less there is no limit to apply, and the tick is sent as typed.
        list->Append(OverlayActionKind::Seek, s.totalTicks > 0 && tick > s.totalTicks ? s.totalTicks : tick);
        close = true;
      }
    }
    if (gotoError) {
      ImGui::PushStyleColor(ImGuiCol_Text, kErrorRed);
      ImGui::TextUnformatted("Type a time as minutes:seconds or a tick");
      ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    Disabled("ROUNDS");
    if (t.rounds.empty()) {
      Disabled("Analyze the demo in Vexodeck to list its rounds");
    } else {
      char widest[16];
      // The highest round number has the most digits, so its width fits all the buttons and the
      // grid stays even; 28 units is the minimum.
      std::snprintf(widest, sizeof widest, "%d", int(t.rounds.size()));
      float w = std::ceil(ImGui::CalcTextSize(widest).x) + 2 * style.FramePadding.x;
      if (w < 28 * u) w = 28 * u;
      const int current = CurrentRoundNumber(t, s.shownTick);
      for (size_t i = 0; i < t.rounds.size(); ++i) {
        // Starts a new row every twelve buttons, at indices 12, 24 and so on.
        if (i % 12 != 0) ImGui::SameLine();
        char label[16];
        std::snprintf(label, sizeof label, "%d", int(i) + 1);
        if (PanelButton(label, int(i) + 1 == current, ImVec2(w, 28 * u))) {
          list->Append(OverlayActionKind::Seek, ClampTick(t.rounds[i].startTick));
          close = true;
        }
        const TimelineRound& r = t.rounds[i];
        // Paints a strip in the winner's colour along the bottom of the button. Draw-list calls
        // submit no item, so the hover test below still refers to the button.
        if (r.winnerSide != 0) {
          const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
          ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(mn.x, mx.y - 3 * u), mx, SideColor(r.winnerSide, 200),
                                                    style.FrameRounding, ImDrawFlags_RoundCornersBottom);
        }
        if (ImGui::IsItemHovered()) ShowRoundTooltip(r, int(i) + 1, r.startTick);
      }
    }
    // GO, Enter, Escape and the round buttons only set the flag, so the rest of the popup is still
    // drawn in the frame that closes it.
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  EndPanelPopupStyle();
}

// ---- voices ------------------------------------------------------------------------
void DrawVoicesList(const PlaybackOverlayState& s, OverlayActionList* list, float u) {
  const int count = ClampedPlayerCount(s);
  uint32_t groupLow[3] = {}, groupHigh[3] = {};
  int groupCount[3] = {};
  // Both start false without players, so neither button is highlighted over an empty list.
  bool allHeard = count > 0, noneHeard = count > 0;
  for (int i = 0; i < count; ++i) {
    const OverlayPlayer& p = s.players[i];
    const int g = GroupOf(p.team);
    AddBit(p.slot, &groupLow[g], &groupHigh[g]);
    ++groupCount[g];
    if (Heard(s, p.slot))
      noneHeard = false;
    else
      allHeard = false;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = (ImGui::GetContentRegionAvail().x - style.ItemSpacing.x) / 2;
  // Sends all 64 bits, including slots that no listed player has, unlike the team buttons, which
  // touch only their own players.
  if (PanelButton("ALL", allHeard, ImVec2(w, 28 * u))) AppendVoices(list, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ImGui::SameLine();
  if (PanelButton("NONE", noneHeard, ImVec2(w, 28 * u))) AppendVoices(list, 0, 0);
  if (count == 0) {
    ImGui::Spacing();
    Disabled("No players");
    return;
  }
  for (int g = 0; g < 3; ++g) {
    if (groupCount[g] == 0) continue;
    ImGui::Spacing();
    DrawTeamVoiceButtons(s, list, g, groupLow[g], groupHigh[g]);
    // The group and slot IDs together keep the identical "##heard" checkboxes apart.
    ImGui::PushID(g);
    for (int i = 0; i < count; ++i) {
      const OverlayPlayer& p = s.players[i];
      if (GroupOf(p.team) != g) continue;
      ImGui::PushID(p.slot);
      bool heard = Heard(s, p.slot);
      bool toggled = ImGui::Checkbox("##heard", &heard);
      ImGui::SameLine(0, style.ItemInnerSpacing.x);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(p.name);
      // The checkbox has no visible label, so a click on the name beside it is made to count as
      // well.
      if (ImGui::IsItemClicked()) toggled = true;
      if (toggled) {
        uint32_t low = s.heardVoiceMaskLow, high = s.heardVoiceMaskHigh;
        // Flips the one bit and leaves the rest: slot 1 turns 0101 into 0111. A slot outside 0..63
        // sends the masks unchanged.
        if (p.slot >= 0 && p.slot < 32)
          low ^= 1u << p.slot;
        else if (p.slot >= 32 && p.slot < 64)
          high ^= 1u << (p.slot - 32);
        AppendVoices(list, low, high);
      }
      ImGui::PopID();
    }
    ImGui::PopID();
  }
}

// ---- cameras ----------------------------------------------------------------------------
void DrawCamerasPopup(const PlaybackOverlayState& s, OverlayActionList* list, float anchorX,
                      const PanelGeometry& panel) {
  if (BeginPanelPopup("cameras", anchorX, panel)) {
    const float u = panel.u;
    if (ImGui::Button("Back to players", ImVec2(ImGui::GetContentRegionAvail().x, 28 * u)))
      list->Append(OverlayActionKind::CameraOff);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    // Keeps the index within the kMaxCameras limit, and a negative count shows the empty message.
    const int count = s.cameraCount < 0 ? 0 : s.cameraCount > kMaxCameras ? kMaxCameras : s.cameraCount;
    if (count == 0) {
      Disabled("No cameras for this map");
      Disabled("Add some from the Vexodeck settings");
    }
    ListColors();
    const float fs = ImGui::GetFontSize(), side = 0.7f * fs, spacing = ImGui::GetStyle().ItemSpacing.x;
    for (int i = 0; i < count; ++i) {
      const DemoCamera& camera = s.cameras[i];
      char label[80];
      std::snprintf(label, sizeof label, "%d. %s", i + 1, camera.name);
      const float textWidth = ImGui::CalcTextSize(label).x;
      ImGui::PushID(i);
      // The selectable has no visible label; the swatch and text are painted over it afterwards.
      // Its explicit width makes room for them, and the flag keeps the popup open so that several
      // cameras can be tried.
      if (ImGui::Selectable("##camera", i == s.currentCamera, ImGuiSelectableFlags_NoAutoClosePopups,
                            ImVec2(side + spacing + textWidth, 0)))
        list->Append(OverlayActionKind::ShowCamera, i);
      ImGui::PopID();
      const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
      ImDrawList* d = ImGui::GetWindowDrawList();
      const float cy = (mn.y + mx.y) / 2;
      // A colour of 0 draws no swatch, but the text keeps its indent so the names stay aligned.
      if (camera.color != 0)
        d->AddRectFilled(ImVec2(mn.x, cy - side / 2), ImVec2(mn.x + side, cy + side / 2), camera.color, side / 5);
      d->AddText(ImVec2(mn.x + side + spacing, cy - fs / 2), kWhite, label);
    }
    // Matches the three colours pushed by ListColors.
    ImGui::PopStyleColor(3);
    ImGui::EndPopup();
  }
  EndPanelPopupStyle();
}

// ---- players ------------------------------------------------------------------------------
void DrawPlayersPopup(const PlaybackOverlayState& s, OverlayActionList* list, float anchorX,
                      const PanelGeometry& panel) {
  if (BeginPanelPopup("players", anchorX, panel)) {
    const int count = ClampedPlayerCount(s);
    ListColors();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float digitWidth = std::ceil(ImGui::CalcTextSize("0").x);
    bool listed = false;
    // Lists team 3 before team 2; players of other teams do not appear here, though the voices
    // list shows them.
    for (int team : {3, 2}) {
      bool groupStarted = false;
      for (int i = 0; i < count; ++i) {
        const OverlayPlayer& p = s.players[i];
        if (p.team != team) continue;
        if (!groupStarted) {
          if (listed) ImGui::Spacing();
          DrawTeamHeading(GroupOf(team));
          groupStarted = true;
        }
        listed = true;
        const float nameWidth = ImGui::CalcTextSize(p.name).x;
        // Read before the selectable moves the cursor; the digit is aligned to this edge.
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        ImGui::PushID(team);
        ImGui::PushID(p.slot);
        // A player is marked only while no camera is current, and a spectatedSteamId of 0 marks
        // nobody even if the slot matches.
        const bool selected = s.currentCamera < 0 && p.slot == s.spectatedSlot && s.spectatedSteamId != 0;
        if (ImGui::Selectable("##player", selected, ImGuiSelectableFlags_NoAutoClosePopups,
                              ImVec2(nameWidth + spacing + digitWidth, 0)))
          list->Append(OverlayActionKind::SpectatePlayer, p.slot);
        ImGui::PopID();
        ImGui::PopID();
        const ImVec2 mn = ImGui::GetItemRectMin();
        ImDrawList* d = ImGui::GetWindowDrawList();
        d->AddText(mn, p.alive ? kWhite : kLabelGrey, p.name);
        // Values outside 0..9 draw no digit, which also keeps the one-character conversion valid.
        if (p.numberKey >= 0 && p.numberKey <= 9) {
          const char digit[2] = {char('0' + p.numberKey), 0};
          d->AddText(ImVec2(right - ImGui::CalcTextSize(digit).x, mn.y),
                     ImGui::GetColorU32(ImGuiCol_TextDisabled), digit);
        }
      }
    }
    ImGui::PopStyleColor(3);
    // Tests what was drawn and not the count, so the message also appears when every player is on
    // some other team.
    if (!listed) Disabled("No players");
    ImGui::EndPopup();
  }
  EndPanelPopupStyle();
}

// ---- settings ------------------------------------------------------------------------------
namespace {

// The checkbox flips a local copy, and the action carries no value, only the request to toggle.
void Toggle(const char* label, bool value, OverlayActionList* list, OverlayActionKind kind) {
  bool v = value;
  if (ImGui::Checkbox(label, &v)) list->Append(kind);
}

// An integer slider whose value is sent once, on release after a change.
bool LiveSliderInt(const char* id, LiveSlider* slider, int shown, int min, int max, const char* format,
                   int* released) {
  // The snapshot keeps the old value until the release is handled, so a drag has to continue from
  // the slider's own value or the handle would jump back.
  int v = slider->dragging ? slider->value : shown;
  ImGui::SetNextItemWidth(-FLT_MIN);
  // AlwaysClamp also limits a number typed in after Ctrl+click.
  ImGui::SliderInt(id, &v, min, max, format, ImGuiSliderFlags_AlwaysClamp);
  const bool active = ImGui::IsItemActive();
  if (active) {
    slider->dragging = true;
    slider->value = v;
  }
  // On the release frame dragging is still true at the top, so v holds the last dragged value.
  // Clearing the flag comes after that: a drag from 55 to 70 reports 70 once.
  const bool done = ImGui::IsItemDeactivatedAfterEdit();
  if (!active) slider->dragging = false;
  if (done) *released = v;
  return done;
}

void SectionTitle(const char* title) {
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  Disabled(title);
}

}  // namespace

void DrawSettingsPopup(const PlaybackOverlayState& s, OverlayActionList* list, float anchorX,
                       const PanelGeometry& panel) {
  // Runs even while the popup is closed, so a positive delay is remembered whenever this function
  // is called.
  const float delay = SanitizedDelay(s.autoHideDelay);
  if (delay > 0) lastDelayAboveZero = delay;
  if (BeginPanelPopup("settings", anchorX, panel)) {
    Toggle("X-Ray", s.xray, list, OverlayActionKind::ToggleXray);
    Toggle("Pressed keys", s.buttonsOverlay, list, OverlayActionKind::ToggleButtonsOverlay);
    Toggle("Match timeline", s.matchTimeline, list, OverlayActionKind::ToggleMatchTimeline);
    Toggle("Round timeline", s.roundTimeline, list, OverlayActionKind::ToggleRoundTimeline);
    ImGui::Indent();
    // Greyed out while the round timeline is off, since the option concerns that timeline.
    ImGui::BeginDisabled(!s.roundTimeline);
    Toggle("Spectated player only", s.spectatedOnly, list, OverlayActionKind::ToggleSpectatedOnly);
    PanelTooltip(s,
                 "Show only the events of the spectated player on the round timeline, and go only "
                 "through their highlights and lowlights");
    ImGui::EndDisabled();
    ImGui::Unindent();
    Toggle("Follow the killer", s.followKiller, list, OverlayActionKind::ToggleFollowKiller);
    PanelTooltip(s,
                 "Spectate the killer after seeking to a kill with the next/previous kill arrows or a "
                 "click on a kill of the round timeline");
    bool tooltips = s.tooltips;
    if (ImGui::Checkbox("Tooltips", &tooltips)) list->Append(OverlayActionKind::SetTooltips, tooltips ? 1 : 0);
    AlwaysTooltip("Explain what the controls of the overlays do");
    bool autoHide = delay > 0;
    // Switching off sends 0 and switching on sends the remembered delay, so 5 s returns as 5 s.
    if (ImGui::Checkbox("Auto-hide", &autoHide))
      list->Append(OverlayActionKind::SetAutoHideDelay, FloatArgument(autoHide ? lastDelayAboveZero : 0.0f));
    PanelTooltip(s, "Hide the panel while the mouse is idle, it comes back on the next move or click");
    ImGui::Indent();
    // While auto-hide is off the slider is disabled but still shows the remembered delay. Its
    // range starts at 1, so it cannot send the 0 that means off.
    ImGui::BeginDisabled(delay <= 0);
    int released = 0;
    if (LiveSliderInt("##autoHideDelay", &delaySlider, int(std::lround(lastDelayAboveZero)), 1, 10, "%d s",
                      &released))
      list->Append(OverlayActionKind::SetAutoHideDelay, FloatArgument(float(released)));
    // No tooltip during a drag, so it does not cover what is being adjusted.
    if (!delaySlider.dragging) PanelTooltip(s, "How long the mouse must stay idle before the panel hides");
    ImGui::EndDisabled();
    ImGui::Unindent();

    SectionTitle("SKIP LENGTH");
    bool first = true;
    for (int seconds : {5, 10, 30}) {
      if (!first) ImGui::SameLine();
      first = false;
      char label[16];
      std::snprintf(label, sizeof label, "%d s", seconds);
      if (ImGui::RadioButton(label, s.skipSeconds == seconds))
        list->Append(OverlayActionKind::SetSkipSeconds, seconds);
      PanelTooltip(s, "How far the skip buttons of the panel go back or forward");
    }

    SectionTitle("BACKGROUND OPACITY");
    // Rounded, so a product just under a whole percent is not cut to the one below. The released
    // percent is divided by 100 again before it is sent.
    const int opacity = int(std::lround(SanitizedOpacity(s.backgroundOpacity) * 100));
    if (LiveSliderInt("##backgroundOpacity", &opacitySlider, opacity, 0, 100, "%d%%", &released))
      list->Append(OverlayActionKind::SetBackgroundOpacity, FloatArgument(float(released) / 100.0f));
    if (!opacitySlider.dragging) PanelTooltip(s, "How much of the game shows through the overlays");

    SectionTitle("SIZE");
    const int scale = int(std::lround(SanitizedScale(s.overlayScale) * 100));
    // The range of 50 to 200 percent is sent as a factor from 0.5 to 2.
    if (LiveSliderInt("##scale", &scaleSlider, scale, 50, 200, "%d%%", &released))
      list->Append(OverlayActionKind::SetOverlayScale, FloatArgument(float(released) / 100.0f));
    if (!scaleSlider.dragging)
      PanelTooltip(s, "How large the overlays are drawn, on top of their scaling to the resolution");
    ImGui::EndPopup();
  } else {
    // A closed popup draws no sliders, so nothing else would end a drag that was under way.
    // Without this PanelOpacity would keep returning the dragged value.
    delaySlider.dragging = opacitySlider.dragging = scaleSlider.dragging = false;
  }
  EndPanelPopupStyle();
}

}  // namespace vexo
