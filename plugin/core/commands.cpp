// The plugin's vexo_ console commands, declared at library load and
// registered with the game's console at connect. Every handler runs on the
// game's main thread; each wrong use prints one line and changes nothing.
#include "core/commands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_link.h"
#include "core/console.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/later.h"
#include "core/log.h"
#include "overlay/panels.h"
#include "playback/cameras.h"
#include "playback/control.h"
#include "playback/entities.h"
#include "playback/net_messages.h"
#include "playback/players.h"
#include "playback/sequences.h"
#include "playback/timeline.h"

namespace vexo {

std::atomic<bool> playbackUiShown{false};

namespace {

using cs2::Argument;
using cs2::ArgumentCount;
using cs2::ArgumentText;

// Goes through the overlay's action handling, so a typed seek takes the same path as one made from
// the panel.
void Seek(int32_t tick) { ExecuteOverlayAction(OverlayAction{OverlayActionKind::Seek, tick, 0, 0}); }

// The arguments from `first` on, joined with single spaces.
std::string JoinArguments(const void* args, int first) {
  // A `first` at or past the argument count gives an empty string. Joining lets names with spaces
  // be typed without quotes.
  std::string joined;
  for (int i = first; i < ArgumentCount(args); ++i) {
    if (i > first) joined += ' ';
    joined += Argument(args, i);
  }
  return joined;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The raw text without blanks, line ends and double quotes at either end.
std::string TrimmedText(std::string_view text) {
  auto trimmed = [](char c) { return IsBlank(c) || c == '"'; };
  // Both ends move inwards and stop when they meet, so text made only of blanks and quotes comes
  // out empty. A typed "1:30" in quotes becomes 1:30.
  size_t from = 0, to = text.size();
  while (from < to && trimmed(text[from])) ++from;
  while (to > from && trimmed(text[to - 1])) --to;
  return std::string(text.substr(from, to - from));
}

// Words of the raw text: blanks and line ends (and a NUL) end a word, double
// quotes are dropped, empty words are no words.
std::vector<std::string> LoopWords(const char* text) {
  std::vector<std::string> words;
  std::string word;
  // The NUL shares the branch with the blanks so that the last word is stored before the loop
  // ends. Quotes don't group words: "1:30 2:00" inside one pair of quotes still gives two.
  for (const char* p = text;; ++p) {
    if (*p == '\0' || IsBlank(*p)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else if (*p != '"') {
      word += *p;
    }
  }
  return words;
}

// An optional sign and the leading decimal digits, held within 32 bits; no
// digits give 0.
int64_t LeadingInteger(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  // Digits are still consumed after the value passes INT32_MAX, but no longer added, so the 64-bit
  // value cannot overflow however long the text is.
  for (; *text >= '0' && *text <= '9'; ++text)
    if (value <= INT32_MAX) value = value * 10 + (*text - '0');
  // Anything too large becomes 2147483648, one past the 32-bit maximum, so a caller can tell it
  // from a real INT32_MAX. With a minus sign it gives INT32_MIN.
  if (value > INT32_MAX) value = int64_t(INT32_MAX) + 1;
  return negative ? -value : value;
}

// ---- vexo_ui --------------------------------------------------------------------
void ToggleUi(void*, const void*) {
  // The new state is worked out once and used for both the store and the message, so the printed
  // line matches what was set.
  const bool shown = !playbackUiShown.load();
  playbackUiShown = shown;
  LogMessage("Playback panel %s", shown ? "shown" : "hidden");
}

// ---- Seeks ------------------------------------------------------------------------
void DemoGoto(void*, const void* args) {
  const std::string text = TrimmedText(ArgumentText(args));
  // A negative result stands for text that is neither a time nor a tick; the loop command relies
  // on the same convention.
  int32_t target = ParseTimeOrTick(text.c_str());
  if (target < 0) {
    LogMessage("Usage: vexo_demo_goto <minutes:seconds|tick>");
    return;
  }
  if (!demoPlaying) {
    LogMessage("No demo is playing");
    return;
  }
  const int32_t total = totalTicks.load();
  // A total of 0 means the length is not known, and the target is then left as typed. With a total
  // of 1000, a target of 5000 becomes 1000.
  if (total > 0 && total < target) target = total;
  Seek(target);
}

void DemoLoop(void*, const void* args) {
  const char* usage =
      "Usage: vexo_demo_loop <minutes:seconds|tick> <minutes:seconds|tick>, vexo_demo_loop clear";
  // The number of words picks the action: none shows the loop, one must be "clear", two set it.
  // The raw text is split here instead of using the parsed arguments.
  const std::vector<std::string> words = LoopWords(ArgumentText(args));
  if (words.empty()) {
    const int32_t start = loopStartTick.load(), end = loopEndTick.load();
    if (start < 0) {
      LogMessage("No loop set");
      return;
    }
    LogTickTime("Loop start at", start);
    if (end < 0) {
      LogMessage("Loop end not set");
    } else {
      LogTickTime("Loop end at", end);
    }
    return;
  }
  if (words.size() == 1) {
    if (words[0] != "clear") {
      LogMessage("%s", usage);
    } else if (loopStartTick.load() >= 0 || loopEndTick.load() >= 0) {
      loopStartTick = -1;
      loopEndTick = -1;
      LogMessage("Loop cleared");
    }
    return;
  }
  if (words.size() > 2) {
    LogMessage("%s", usage);
    return;
  }
  const int32_t a = ParseTimeOrTick(words[0].c_str());
  const int32_t b = ParseTimeOrTick(words[1].c_str());
  if (a < 0 || b < 0) {
    LogMessage("%s", usage);
    return;
  }
  // Equal ticks would make a loop of no length. This is tested on the parsed ticks, so a time and
  // a tick that name the same moment are caught as well.
  if (a == b) {
    LogMessage("The two times must differ");
    return;
  }
  if (!demoPlaying) {
    LogMessage("No demo is playing");
    return;
  }
  const int32_t start = a < b ? a : b, end = a < b ? b : a;
  const int32_t oldEnd = loopEndTick.load();
  // An old end that the new start reaches or passes is dropped before the start is stored. Moving
  // a loop from 100-200 to 300-400 would otherwise leave 300-200 visible to a reader between the
  // two stores. An old end after the new start may stay until it is replaced.
  if (oldEnd >= 0 && start >= oldEnd) loopEndTick = -1;
  loopStartTick = start;
  LogTickTime("Loop start set at", start);
  SetLoopEnd(end);
}

// The sign picks the direction, and a false result is what prints the message. The kill commands
// further down do the same with a bool.
void NextRound(void*, const void*) {
  if (!GoToRelativeRound(+1)) LogMessage("No next round to go to");
}
void PreviousRound(void*, const void*) {
  if (!GoToRelativeRound(-1)) LogMessage("No previous round to go to");
}

void GotoRound(void*, const void* args) {
  if (ArgumentCount(args) < 2) {
    LogMessage("Usage: vexo_demo_goto_round <round_number>");
    return;
  }
  // The typed text is kept for the error line, so the user sees what they entered and not the
  // number read from it.
  const char* typed = Argument(args, 1);
  const int64_t n = LeadingInteger(typed);
  int32_t tick = 0;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(timelineMutex);
    // Round numbers start at 1 and the vector at 0, so round 3 is element 2. Zero, negative
    // numbers and text without digits all fail the first test before the index is formed.
    if (n >= 1 && n <= int64_t(timelineStore.rounds.size())) {
      tick = timelineStore.rounds[size_t(n - 1)].startTick;
      found = true;
    }
  }
  // The tick was copied out under the lock, so the seek runs with `timelineMutex` released.
  if (found) {
    Seek(tick);
  } else {
    LogMessage("No round %s to go to", typed);
  }
}

void NextKill(void*, const void*) {
  if (!GoToRelativeKill(true)) LogMessage("No next kill to go to");
}
void PreviousKill(void*, const void*) {
  if (!GoToRelativeKill(false)) LogMessage("No previous kill to go to");
}

// The next or previous highlight or lowlight more than 64 ticks from the
// shown tick, of the spectated player with the spectated-only setting on.
void GotoMark(bool lowlights, bool next) {
  // 0 lets the marks of every player through. That is also the outcome when the setting is on but
  // nobody is spectated.
  const uint64_t filter = roundTimelineSpectatedOnly ? spectatedSteamId.load() : 0;
  // Held in 64 bits so that adding or subtracting 64 below cannot overflow.
  const int64_t t = shownTick.load();
  bool found = false;
  int32_t tick = 0;
  uint64_t steamId = 0;
  {
    std::lock_guard<std::mutex> lock(timelineMutex);
    for (const TimelineHighlight& m : lowlights ? timelineStore.lowlights : timelineStore.highlights) {
      if (filter != 0 && m.steamId != filter) continue;
      // The whole list is scanned for the closest match, so it needs no particular order. The
      // 64-tick margin lets repeated commands move on: after a jump to a mark at 1000, playback
      // may be at 1030, and "previous" then wants a start below 966 instead of finding 1000 again.
      // Among equal ticks the first in the list wins.
      const bool candidate = next ? m.startTick > t + 64 && (!found || m.startTick < tick)
                                  : m.startTick < t - 64 && (!found || m.startTick > tick);
      if (candidate) {
        found = true;
        tick = m.startTick;
        steamId = m.steamId;
      }
    }
  }
  if (found) {
    // The SteamID comes from the mark that was found, so the view moves to that player even when
    // the marks were not filtered.
    ExecuteOverlayAction(OverlayAction{OverlayActionKind::SeekAndSpectate, tick, 0, steamId});
    return;
  }
  LogMessage("No %s %s to go to", next ? "next" : "previous", lowlights ? "lowlight" : "highlight");
}
// The first flag chooses lowlights over highlights, the second next over previous.
void NextHighlight(void*, const void*) { GotoMark(false, true); }
void PreviousHighlight(void*, const void*) { GotoMark(false, false); }
void NextLowlight(void*, const void*) { GotoMark(true, true); }
void PreviousLowlight(void*, const void*) { GotoMark(true, false); }

void DemoSkip(void*, const void* args) {
  const char* text = Argument(args, 1);
  char* end = nullptr;
  const float seconds = std::strtof(text, &end);
  // `*end` must be the terminator, so "5s" is refused as a whole and not read as 5. strtof also
  // accepts "inf" and "nan", and turns numbers too large for a float into infinity, which is why
  // the value must be finite.
  if (ArgumentCount(args) < 2 || end == text || *end != '\0' || seconds == 0 ||
      !std::isfinite(seconds)) {
    LogMessage("Usage: vexo_demo_skip <seconds>");
    return;
  }
  if (!demoPlaying) {
    LogMessage("No demo is playing");
    return;
  }
  // In 64 bits and held within the ticks a seek can name.
  const double offset = std::trunc(double(seconds) * 64);
  const double target = double(shownTick.load()) + offset;
  // From tick 1000, a skip of 2.5 gives 1000 + 160 = 1160, and -20 gives 1000 - 1280 = -280, held
  // at 0. The limits are applied before the cast because converting a double outside the int32
  // range is undefined.
  Seek(target <= 0 ? 0 : target >= 2147483647.0 ? INT32_MAX : int32_t(target));
}

// ---- Players ------------------------------------------------------------------
void Players(void*, const void*) {
  int64_t low = 0, high = 0;
  // The listen mask is split over two convars of 32 players each, and both must be readable. If
  // either is missing, the list is still printed, with everyone muted.
  const bool masks =
      ReadGameConVarInt("tv_listen_voice_indices", &low) &&
      ReadGameConVarInt("tv_listen_voice_indices_h", &high);
  if (!masks) LogMessage("Listen voice convars not found, every player is shown as muted");
  PlayerControllerInfo players[64];
  const int count = ListedPlayers(players);
  int printed = 0;
  for (int i = 0; i < count; ++i) {
    const PlayerControllerInfo& p = players[i];
    // The HLTV entry and entries without a SteamID are left out, so `printed` can be lower than
    // `count`.
    if (p.isHltv || p.steamId == 0) continue;
    // The heading waits for the first player that is really listed, so an empty list prints only
    // the "No players" line.
    if (printed++ == 0)
      LogMessage("%-5s %-6s %-18s %-6s %s", "Slot", "Team", "SteamID", "Voice", "Name");
    const int e = p.entityIndex;
    bool heard = false;
    if (masks && e >= 1 && e <= 64) {
      // Entities 1 to 32 are bits 0 to 31 of the low mask, 33 to 64 those of the high one. Entity
      // 40 is bit 39 % 32 = 7 of the high mask and is printed as slot 39. A convar read as
      // negative does no harm, since the extended sign bits lie above the ones tested.
      const uint64_t mask = uint64_t(e >= 33 ? high : low);
      heard = (mask >> ((e - 1) % 32) & 1) != 0;
    }
    LogMessage("%-5d %-6s %-18llu %-6s %s", e - 1, p.team == 2 ? "T" : p.team == 3 ? "CT" : "Other",
               static_cast<unsigned long long>(p.steamId), heard ? "heard" : "muted", p.name);
  }
  if (printed == 0) LogMessage("No players");
}

void VoiceMute(const void* args, bool mute) {
  const int count = ArgumentCount(args);
  if (count < 2) {
    LogMessage(mute ? "Usage: vexo_voice_mute <target...>" : "Usage: vexo_voice_unmute <target...>");
    return;
  }
  // Collects pointers to the argument texts without copying them, so they are meant for this call
  // only. Argument 0 is the command itself and is skipped.
  std::vector<const char*> targets;
  for (int i = 1; i < count; ++i) targets.push_back(Argument(args, i));
  SetVoiceMuted(int(targets.size()), targets.data(), mute);
}
void Mute(void*, const void* args) { VoiceMute(args, true); }
void Unmute(void*, const void* args) { VoiceMute(args, false); }

void ReplaceName(void*, const void* args) {
  const int count = ArgumentCount(args);
  if (count < 2) {
    LogMessage("Usage: vexo_replace_player_name <target> [name]");
    return;
  }
  // A target without a name passes null, which asks for the demo's own name back. This is kept
  // apart from the joined name below, which is never null.
  if (count == 2) {
    ReplacePlayerName(Argument(args, 1), nullptr);
    return;
  }
  const std::string name = JoinArguments(args, 2);
  ReplacePlayerName(Argument(args, 1), name.c_str());
}

// ---- Cameras and the camera lock -------------------------------------------------
void Camera(void*, const void* args) {
  if (ArgumentCount(args) < 2) {
    LogMessage("Usage: vexo_camera <number or name>");
    return;
  }
  const std::string target = JoinArguments(args, 1);
  const int index = FindCamera(target);
  // An unknown camera and a failed move share one message. The index is tested first, so
  // `GoToCamera` is not called with a negative one.
  if (index < 0 || !GoToCamera(index)) LogMessage("No camera matches \"%s\"", target.c_str());
}
void CameraNext(void*, const void*) {
  if (!StepCamera(+1)) LogMessage("No cameras for this map");
}
void CameraPrevious(void*, const void*) {
  if (!StepCamera(-1)) LogMessage("No cameras for this map");
}
void CameraOff(void*, const void*) { LeaveCameras(); }

void LockPlayer(void*, const void* args) {
  if (ArgumentCount(args) < 2) {
    if (!LockCameraOnSpectated())
      LogMessage("Nobody is spectated, spectate a player or give the SteamID64 of one");
    return;
  }
  const char* text = Argument(args, 1);
  uint64_t steamId = 0;
  // An empty argument is invalid from the start; otherwise the loop would accept it as 0.
  bool valid = *text != '\0';
  for (const char* p = text; valid && *p; ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    // The digit test comes first, so the wrapped `digit` of another character never decides
    // anything. The second test stops overflow before it happens: after 1844674407370955161 a 5
    // still fits, giving the largest 64-bit value, while a 6 is refused. Once `valid` is false the
    // number is discarded.
    valid = *p >= '0' && *p <= '9' &&
            steamId <= (std::numeric_limits<uint64_t>::max() - digit) / 10;
    steamId = steamId * 10 + digit;
  }
  if (!valid) {
    LogMessage("Usage: vexo_lock_player [<SteamID64>]");
    return;
  }
  // The exchange returns the old lock in the same step, so repeating the command for the same
  // player prints nothing. A typed 0 means no lock and therefore unlocks.
  if (lockedSteamId.exchange(steamId) == steamId) return;
  if (steamId != 0) {
    LogMessage("Camera locked on SteamID %llu", static_cast<unsigned long long>(steamId));
  } else {
    LogMessage("Camera unlocked");
  }
}

void UnlockPlayer(void*, const void*) {
  // Silent when no lock was set, since the exchange then returns 0.
  if (lockedSteamId.exchange(0) != 0) LogMessage("Camera unlocked");
}

void Cameras(void*, const void*) {
  std::vector<DemoCamera> cameras;
  int current;
  {
    std::lock_guard<std::mutex> lock(camerasMutex);
    // The list and the current index are copied under one lock, so the star below matches the list
    // printed with it, and no logging happens while the mutex is held. A negative count is taken
    // as an empty list.
    cameras.assign(cameraList, cameraList + (cameraCount < 0 ? 0 : cameraCount));
    current = currentCamera;
  }
  if (cameras.empty()) {
    LogMessage("No cameras for this map, add some from the Vexodeck settings");
    return;
  }
  LogMessage("  %-3s %-32s %s", "#", "Name", "Position");
  for (size_t i = 0; i < cameras.size(); ++i) {
    const DemoCamera& c = cameras[i];
    // Printed numbers start at 1, while `current` counts from 0; the star is therefore compared
    // with `i` before 1 is added.
    LogMessage("%c %-3d %-32s %g %g %g %g %g", int(i) == current ? '*' : ' ', int(i + 1), c.name,
               double(c.x), double(c.y), double(c.z), double(c.pitch), double(c.yaw));
  }
}

// ---- vexo_info ----------------------------------------------------------------------
struct ButtonName {
  // A bit position, not a mask. Positions reach 35, so the mask tested against it must be 64 bits
  // wide.
  int bit;
  const char* name;
};
constexpr ButtonName kButtonNames[] = {
    {0, "ATTACK"},         {1, "JUMP"},          {2, "DUCK"},        {3, "FORWARD"},
    {4, "BACK"},           {5, "USE"},           {7, "TURNLEFT"},    {8, "TURNRIGHT"},
    {9, "MOVELEFT"},       {10, "MOVERIGHT"},    {11, "ATTACK2"},    {13, "RELOAD"},
    {16, "SPEED"},         {17, "JOYAUTOSPRINT"}, {32, "USEORRELOAD"}, {33, "SCORE"},
    {34, "ZOOM"},          {35, "LOOKATWEAPON"},
};

std::string ButtonNames(uint64_t mask) {
  std::string names;
  for (const ButtonName& b : kButtonNames) {
    // The shift binds tighter than the `&`, so this tests a single bit. A mask of 0x9 has bits 0
    // and 3 set and gives ATTACK+FORWARD.
    if ((mask >> b.bit & 1) == 0) continue;
    if (!names.empty()) names += '+';
    names += b.name;
  }
  // Bits without a row in the table add nothing, so "none" can also mean that only unnamed buttons
  // are held. `Info` prints the raw mask next to the names for that reason.
  return names.empty() ? "none" : names;
}

void PrintRoundClock() {
  // Prints the same clock from three places, so they can be compared: the game's convars as they
  // are now, the values the plugin holds, and the duration from the timeline file.
  struct {
    const char* name;
    const char* unit;
  } variables[] = {{"mp_roundtime", "minutes"},
                   {"mp_roundtime_defuse", "minutes"},
                   {"mp_roundtime_hostage", "minutes"},
                   {"mp_c4timer", "seconds"}};
  for (const auto& v : variables) {
    // Left without a value on purpose of the check below: it is read only when the convar could be
    // read.
    double value;
    if (ReadGameConVarFloat(v.name, &value)) {
      LogMessage("%s: %g %s", v.name, value, v.unit);
    } else {
      LogMessage("%s: unavailable", v.name);
    }
  }
  LogMessage("Round clock convars: round time %d s, bomb timer %d s (0 when unavailable)",
             int(roundTimeSeconds.load()), int(bombTimerSeconds.load()));
  int32_t duration;
  {
    // Held only for the copy; the line is logged after the lock is released.
    std::lock_guard<std::mutex> lock(timelineMutex);
    duration = timelineStore.roundDurationSeconds;
  }
  LogMessage("Round time from the timeline file: %d s", int(duration));
}

// Passing null to a %s format is undefined, so texts that come from the engine go through here
// first.
const char* TextOrEmpty(const char* text) { return text ? text : ""; }

void PrintEngine() {
  // Engine functions are reached by their slot in the interface, with the object passed as the
  // first argument by hand. The function type given to `SlotOf` must fit the slot, because the
  // compiler cannot check that pairing.
  void* engine = EngineToClient();
  if (!engine) {
    LogMessage("Engine interface not found");
    return;
  }
  using namespace cs2::engine;
  LogMessage("Is connected %d", int(cs2::SlotOf<BoolFn>(engine, kIsConnected)(engine)));
  LogMessage("Is playing demo %d", int(cs2::SlotOf<BoolFn>(engine, kIsPlayingDemo)(engine)));
  LogMessage("Is recording demo %d", int(cs2::SlotOf<BoolFn>(engine, kIsRecording)(engine)));
  LogMessage("Map %s", TextOrEmpty(cs2::SlotOf<TextFn>(engine, kLevelName)(engine)));
  LogMessage("Demo path: %s", TextOrEmpty(cs2::SlotOf<TextFn>(engine, kDemoPath)(engine)));
  int width = 0, height = 0;
  cs2::SlotOf<ScreenSizeFn>(engine, kScreenSize)(engine, &width, &height);
  LogMessage("Screen size: %dx%d", width, height);
  // The demo player is obtained from the engine interface, so everything from here on needs both.
  // Without it, the engine's own lines have already been printed.
  void* player = cs2::SlotOf<DemoPlayerFn>(engine, kDemoPlayer)(engine);
  if (!player) {
    LogMessage("Demo player interface not found");
    return;
  }
  using namespace cs2::demo_player;
  // Tick and total are read once and kept, so the times printed further down belong to the same
  // ticks as these lines.
  const int tick = cs2::SlotOf<IntFn>(player, kCurrentTick)(player);
  const int total = cs2::SlotOf<IntFn>(player, kTotalTicks)(player);
  LogMessage("Demo tick: %d", tick);
  LogMessage("Demo start tick: %d", cs2::SlotOf<IntFn>(player, kStartTick)(player));
  LogMessage("Demo total ticks: %d", total);
  const auto timeOf = cs2::SlotOf<TimeOfTickFn>(player, kTimeOfTick);
  LogMessage("Demo time: %f/%f", double(timeOf(player, tick)), double(timeOf(player, total)));
  LogMessage("Is playback active: %d", int(cs2::SlotOf<BoolFn>(player, kPlaybackActive)(player)));
  LogMessage("Is playback paused: %d", int(cs2::SlotOf<BoolFn>(player, kPaused)(player)));
}

void Info(void*, const void*) {
  LogMessage("Tick: %d", int(currentTick.load()));
  LogMessage("Is playing demo: %d", int(DemoWasPlaying()));
  const NetworkHookState hooks = NetworkHooks();
  LogMessage("Unserialize hook installed: %s, user commands message %s, voice data message %s",
             hooks.unserializeHooked ? "yes" : "no", hooks.userCommandsFound ? "found" : "not found",
             hooks.voiceDataFound ? "found" : "not found");
  LogMessage("FindOrCreateNetMessage hook installed: %s", hooks.findOrCreateHooked ? "yes" : "no");
  PlayerButtons buttons[kPlayerSlots];
  // Only the first `held` elements are filled in, and the loop below stops there.
  const int held = CopyPlayerButtons(buttons);
  for (int i = 0; i < held; ++i)
    LogMessage("Slot %d buttons: %#llx %s", buttons[i].slot,
               static_cast<unsigned long long>(buttons[i].mask), ButtonNames(buttons[i].mask).c_str());
  LogMessage("Buttons overlay: %s, slot %d, speed %.0f", buttonsOverlayEnabled ? "shown" : "hidden",
             SpectatedButtonsSlot(), double(LastSpectatedSpeed()));
  PrintEntityDiagnostics();
  const int replaced = ReplacedNameCount();
  if (replaced == 0) {
    LogMessage("No replaced player name");
  } else {
    LogMessage("Replaced names applied on %d frames", int(ReplacedNameFrames()));
    const ReplacedPlayerName* names = ReplacedNames();
    // The stored entity index is one above the slot, so 1 is subtracted to print the same slot
    // numbers as the player list.
    for (int i = 0; i < replaced; ++i)
      LogMessage("Replaced name: slot %d, SteamID %llu, \"%s\" shown as \"%s\"",
                 int(names[i].entityIndex - 1), static_cast<unsigned long long>(names[i].steamId),
                 names[i].demoName, names[i].newName);
  }
  LogMessage("Voice packets: %d, tick %d", VoicePacketCount(), int(currentTick.load()));
  for (const auto& [steamId, tick] : VoiceTicksBySteamId())
    LogMessage("  SteamID %llu last talked at tick %d", static_cast<unsigned long long>(steamId),
               int(tick));
  int32_t bySlot[kPlayerSlots];
  CopyVoiceTicksBySlot(bySlot);
  // Every slot is visited, but a negative tick marks one with no voice recorded and is skipped.
  for (int slot = 0; slot < kPlayerSlots; ++slot)
    if (bySlot[slot] >= 0) LogMessage("  Slot %d last talked at tick %d", slot, int(bySlot[slot]));
  PrintRoundClock();
  bool connected;
  {
    // The link thread sets and clears this pointer under the same mutex, so the test must hold it
    // too. Only the pointer is looked at, and the line is logged after the lock is released.
    std::lock_guard<std::mutex> lock(appSocketMutex);
    connected = appSocket != nullptr;
  }
  LogMessage("WebSocket %s", connected ? "connected" : "not connected");
  LogMessage("Sequence count: %d", int(GetSequenceCount()));
  // Comes last because it returns early when an interface is missing, which would otherwise be
  // easy to mistake for the end of the report.
  PrintEngine();
}

// ---- Declarations ----------------------------------------------------------------------
#define VEXO_MARK_HELP(which, kind)                                                       \
  "Seeks the demo to the start of the " which " " kind                                    \
  " and spectates its player. With vexo_round_timeline_spectated_only on, only the " kind \
  "s of the spectated player count."
// Like the macro above, this builds its text by joining adjacent string literals, so the arguments
// must be literals themselves and not variables.
#define VEXO_VOICE_HELP(verb, command)                                                          \
  verb " the voice of players, usage: " command                                                 \
       " <target...> where a target is all, ct, t, others, a player slot, a SteamID64 or the " \
       "start of a player name. Use vexo_players to list them"

// Each row ties a console name and its help text to the handler that runs it, so a new command
// needs only a handler and a row. Pointers to these rows are handed out at load, so the array has
// static storage and must stay where it is.
cs2::ConCommandDeclaration commandDeclarations[] = {
    {"vexo_info", "Prints Vexodeck plugin info", 0, &Info},
    {"vexo_ui", "Toggles the Vexodeck demo playback UI", 0, &ToggleUi},
    {"vexo_demo_goto",
     "Seeks the demo to a time as minutes:seconds or to a tick, usage: vexo_demo_goto "
     "<minutes:seconds|tick>",
     0, &DemoGoto},
    {"vexo_demo_loop",
     "Loops the playback between two times as minutes:seconds or ticks, in any order, usage: "
     "vexo_demo_loop <from> <to>. vexo_demo_loop clear stops looping, without arguments the "
     "current loop is shown",
     0, &DemoLoop},
    {"vexo_demo_goto_next_round", "Seeks the demo to the start of the next round", 0, &NextRound},
    {"vexo_demo_goto_previous_round", "Seeks the demo to the start of the previous round", 0,
     &PreviousRound},
    {"vexo_demo_goto_round",
     "Seeks the demo to the start of a round, usage: vexo_demo_goto_round <round_number>", 0,
     &GotoRound},
    {"vexo_demo_goto_next_kill",
     "Seeks the demo a few seconds ahead of the next kill, of the spectated player when there is "
     "one",
     0, &NextKill},
    {"vexo_demo_goto_previous_kill",
     "Seeks the demo a few seconds ahead of the previous kill, of the spectated player when there "
     "is one",
     0, &PreviousKill},
    {"vexo_demo_goto_next_highlight", VEXO_MARK_HELP("next", "highlight"), 0, &NextHighlight},
    {"vexo_demo_goto_previous_highlight", VEXO_MARK_HELP("previous", "highlight"), 0,
     &PreviousHighlight},
    {"vexo_demo_goto_next_lowlight", VEXO_MARK_HELP("next", "lowlight"), 0, &NextLowlight},
    {"vexo_demo_goto_previous_lowlight", VEXO_MARK_HELP("previous", "lowlight"), 0,
     &PreviousLowlight},
    {"vexo_demo_skip",
     "Seeks the demo forward by a number of seconds, or back when it's negative, usage: "
     "vexo_demo_skip <seconds>",
     0, &DemoSkip},
    {"vexo_players",
     "Prints the players of the demo: slot, team, SteamID, whether their voice is heard and name",
     0, &Players},
    {"vexo_voice_mute", VEXO_VOICE_HELP("Mutes", "vexo_voice_mute"), 0, &Mute},
    {"vexo_voice_unmute", VEXO_VOICE_HELP("Unmutes", "vexo_voice_unmute"), 0, &Unmute},
    {"vexo_replace_player_name",
     "Changes the name the game shows for a player, usage: vexo_replace_player_name <target> "
     "[name] where the target is a player slot, a SteamID64 or the start of a player name, and no "
     "name brings the demo's name back. Use vexo_players to list them",
     0, &ReplaceName},
    {"vexo_camera",
     "Moves the view to a camera saved for the map, usage: vexo_camera <target> where the target "
     "is the number of the camera or the start of its name. Use vexo_cameras to list them",
     0, &Camera},
    {"vexo_camera_next",
     "Moves the view to the next camera saved for the map, back to the first after the last", 0,
     &CameraNext},
    {"vexo_camera_previous",
     "Moves the view to the previous camera saved for the map, back to the last before the first",
     0, &CameraPrevious},
    {"vexo_camera_off", "Leaves the cameras to follow the players again", 0, &CameraOff},
    {"vexo_lock_player",
     "Locks the camera on a player so they are spectated again when they respawn, usage: "
     "vexo_lock_player [<SteamID64>], the spectated player without one. Switching to another "
     "player moves the lock",
     0, &LockPlayer},
    {"vexo_unlock_player", "Unlocks the camera locked on a player with vexo_lock_player", 0,
     &UnlockPlayer},
    {"vexo_cameras", "Prints the cameras saved for the map, the current one marked with a *", 0,
     &Cameras},
};

// The constructor of this static object declares every row when the library is loaded. It must
// stay below the array: within one source file, static objects are initialised in the order of
// their definitions.
struct Declarations {
  Declarations() {
    for (cs2::ConCommandDeclaration& d : commandDeclarations) DeclareConCommand(&d);
  }
} declarations;

}  // namespace
}  // namespace vexo
