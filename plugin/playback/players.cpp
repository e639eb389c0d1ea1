// Players and voices.
//
// Index
//   [SECTION] Text helpers
//   [SECTION] The player list
//   [SECTION] Talking players
//   [SECTION] Voice targets and muting
//   [SECTION] Replaced names
//   [SECTION] Player information
//   [SECTION] The spectated player's buttons and speed
#include "playback/players.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/cs2_game.h"
#include "core/console.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/game_memory.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/tier0.h"
#include "networkbasetypes.pb.h"
#include "playback/net_messages.h"

namespace vexo {

// Entry i here and `playerListSteamIds[i]` describe the same player, and entries from
// `playerListCount` on are leftovers of an earlier refresh. RefreshPlayerList fills the three
// without a lock, and RefreshTalkingPlayers reads them the same way.
OverlayPlayer playerList[kMaxOverlayPlayers];
uint64_t playerListSteamIds[kMaxOverlayPlayers];
int playerListCount = 0;

// Guards `talkingPlayers` and `talkingPlayerCount` together, so that a reader holding it sees a
// count that matches the entries.
std::mutex talkingMutex;
TalkingPlayer talkingPlayers[kMaxTalkingPlayers];
int talkingPlayerCount = 0;

// Horizontal speed in game units per second, averaged over the samples that UpdateSpectatedSpeed
// keeps; 0 once ClearSpeed has run.
std::atomic<float> spectatedSpeed{0.0f};

namespace {

namespace es = cs2::entity_system;

// ---------------------------------------------------------------------------
// [SECTION] Text helpers
// ---------------------------------------------------------------------------
// The length of `text` (`length` bytes) within `max` bytes, not splitting a
// UTF-8 character: cut at `max`, then back while the first byte left out is
// a continuation byte.
size_t CutLength(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  // `text[max]` exists because `length` is greater than `max` here. For "aé" (bytes 61 C3 A9) and
  // a `max` of 2, `text[2]` is the continuation byte A9, so n drops to 1, where C3 starts a
  // character, and only "a" is kept.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// `text` cut to at most `capacity` - 1 bytes on a character boundary.
void CopyCut(char* out, size_t capacity, const char* text) {
  // `capacity` must be at least 1: with 0 the subtraction would wrap to a huge limit.
  const size_t n = CutLength(text, std::strlen(text), capacity - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

bool IsDigits(const char* text) {
  // Empty text is no number, so callers never hand an empty string to atoi or ParseSteamId.
  if (!*text) return false;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// A decimal SteamID64; false when it is above 2^64 - 1 (it then names nobody).
bool ParseSteamId(const char* digits, uint64_t* out) {
  uint64_t value = 0;
  for (const char* c = digits; *c; ++c) {
    const uint64_t d = uint64_t(*c - '0');
    // Tests before multiplying, since the product itself could wrap. For 18446744073709551615 the
    // last step compares 1844674407370955161 with the same limit and passes; with a final 6 the
    // limit is one lower and the number is refused.
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  *out = value;
  return true;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  // At least one text has ended here; they are equal only if both have, so "c" does not match
  // "ct".
  return *a == *b;
}

// Whether `name` begins with `prefix`, ASCII letters in any case.
bool HasPrefixIgnoringCase(const char* name, const char* prefix) {
  for (; *prefix; ++prefix, ++name) {
    // A name that ends before the prefix does is no match. An empty prefix never enters the loop
    // and matches every name.
    if (!*name ||
        std::tolower(static_cast<unsigned char>(*name)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  }
  return true;
}

// A listed player: not the game's television observer, with a SteamID64.
bool IsPerson(const PlayerControllerInfo& p) { return !p.isHltv && p.steamId != 0; }
// Entity indices of players start at 1; slots, as used by the voice and button tables, are the
// index minus 1.
bool InSlotRange(int entityIndex) { return entityIndex >= 1 && entityIndex <= es::kMaxPlayers; }

// Takes an entity index, not a slot: 1 sets bit 0 of `low`, 32 its bit 31, 33 bit 0 of `high` and
// 64 its bit 31. The caller checks the range first, as an index outside 1 to 64 would make the
// shift undefined.
void SetBit(int entityIndex, uint32_t* low, uint32_t* high) {
  if (entityIndex <= 32) {
    *low |= 1u << (entityIndex - 1);
  } else {
    *high |= 1u << (entityIndex - 33);
  }
}

// The counterpart of SetBit, but by slot: entity index 33 is slot 32, bit 0 of `high`. A slot
// outside 0 to 63 counts as not set.
bool BitSet(int slot, uint32_t low, uint32_t high) {
  if (slot < 0 || slot >= 64) return false;
  return slot < 32 ? (low >> slot) & 1u : (high >> (slot - 32)) & 1u;
}

constexpr int kLastSlot = 63;

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The player list
// ---------------------------------------------------------------------------
int RefreshPlayerList() {
  PlayerControllerInfo controllers[es::kMaxPlayers];
  const int count = ListPlayers(controllers);
  if (count == 0) {
    playerListCount = 0;
    return 0;
  }
  int counterTerrorists = 0;
  // Counted ahead of the main loop because the terrorists' positions start after the last
  // counter-terrorist, wherever each stands in the controller order.
  for (int i = 0; i < count; ++i)
    counterTerrorists += !controllers[i].isHltv && controllers[i].team == 3;
  int ctSeen = 0, tSeen = 0, listed = 0;
  for (int i = 0; i < count && listed < kMaxOverlayPlayers; ++i) {
    const PlayerControllerInfo& c = controllers[i];
    if (c.isHltv) continue;
    int position = -1;
    if (c.team == 3) {
      position = ctSeen++;
    } else if (c.team == 2) {
      position = counterTerrorists + tSeen++;
    }
    // Comes after the position is taken, so a team member who is left out still uses up a number
    // and the keys of those behind do not shift.
    if (c.steamId == 0 || !InSlotRange(c.entityIndex)) continue;
    OverlayPlayer& entry = playerList[listed];
    entry.slot = c.entityIndex - 1;
    entry.team = c.team;
    entry.alive = c.alive;
    // Positions 0 to 8 give keys 1 to 9, position 9 gives key 0, and anything else gives -1. With
    // five counter-terrorists, the second terrorist has position 5 + 1 = 6 and key 7.
    entry.numberKey = position >= 0 && position <= 9 ? (position + 1) % 10 : -1;
    if (c.name[0]) {
      CopyCut(entry.name, sizeof entry.name, c.name);
    } else {
      std::snprintf(entry.name, sizeof entry.name, "Player %d", c.entityIndex);
    }
    playerListSteamIds[listed] = c.steamId;
    ++listed;
  }
  playerListCount = listed;
  return listed;
}

// ---------------------------------------------------------------------------
// [SECTION] Talking players
// ---------------------------------------------------------------------------
void PublishTalkingPlayers(const TalkingPlayer* players, int count) {
  // A null list or a negative count publishes an empty list, which clears the talkers shown
  // before.
  if (!players || count < 0) count = 0;
  if (count > kMaxTalkingPlayers) count = kMaxTalkingPlayers;
  std::lock_guard<std::mutex> lock(talkingMutex);
  talkingPlayerCount = count;
  for (int i = 0; i < count; ++i) talkingPlayers[i] = players[i];
}

// `low` and `high` are the masks of voices heard, slots 0 to 31 and 32 to 63; a clear bit marks
// the talker as muted but keeps the entry. Works on the list left by the last RefreshPlayerList,
// so that has to run first for joins and team changes to show.
void RefreshTalkingPlayers(uint32_t low, uint32_t high) {
  int32_t bySlot[kPlayerSlots];
  int32_t bySteamId[kMaxOverlayPlayers];
  CopyVoiceTicksBySlot(bySlot);
  CopyVoiceTicksBySteamId(playerListSteamIds, playerListCount, bySteamId);
  const int32_t now = currentTick.load();
  TalkingPlayer talkers[kMaxTalkingPlayers];
  int count = 0;
  for (int i = 0; i < playerListCount && count < kMaxTalkingPlayers; ++i) {
    const OverlayPlayer& p = playerList[i];
    int32_t last = bySteamId[i];
    // The two tables may know a speaker by slot, by SteamID64 or by both; the later tick wins, and
    // the -1 of a table without a packet loses to any real tick.
    if (p.slot >= 0 && p.slot < kPlayerSlots && bySlot[p.slot] > last) last = bySlot[p.slot];
    // The cast also rejects packets from the future after a jump back in the demo: at tick 100 a
    // packet of tick 500 gives -400, which becomes a number above four billion.
    if (last < 0 || uint32_t(now - last) > kTalkingTicks) continue;
    TalkingPlayer& t = talkers[count++];
    // Copies the whole fixed buffer with its terminator, so the name array in OverlayPlayer must
    // be no smaller than the one in TalkingPlayer.
    std::memcpy(t.name, p.name, sizeof t.name);
    t.team = p.team;
    t.muted = !BitSet(p.slot, low, high);
  }
  PublishTalkingPlayers(talkers, count);
}

// ---------------------------------------------------------------------------
// [SECTION] Voice targets and muting
// ---------------------------------------------------------------------------
bool ParseVoiceTargets(const char* text, const PlayerControllerInfo* players, int count,
                       uint32_t* low, uint32_t* high) {
  // Sets all 64 bits without looking at the players, so empty slots are included and the call
  // succeeds even when nobody is listed.
  if (EqualsIgnoringCase(text, "all")) {
    *low = *high = 0xFFFFFFFFu;
    return true;
  }
  enum class Kind { kTeam, kSteamId, kName } kind = Kind::kName;
  int team = 0;  // 3 "ct", 2 "t", 0 "others"
  uint64_t steamId = 0;
  bool steamIdValid = true;
  if (EqualsIgnoringCase(text, "ct") || EqualsIgnoringCase(text, "t") ||
      EqualsIgnoringCase(text, "others")) {
    kind = Kind::kTeam;
    team = EqualsIgnoringCase(text, "ct") ? 3 : EqualsIgnoringCase(text, "t") ? 2 : 0;
  } else if (IsDigits(text)) {
    // Up to two digits are a slot, anything longer a SteamID64: "7" is slot 7, while "007" looks
    // for SteamID 7. A slot is accepted whether or not a player is in it.
    if (std::strlen(text) <= 2) {
      const int slot = std::atoi(text);
      if (slot > kLastSlot) {
        LogMessage("Player slot %d is out of range, the last one is %d", slot, kLastSlot);
        return false;
      }
      *low = *high = 0;
      SetBit(slot + 1, low, high);
      return true;
    }
    kind = Kind::kSteamId;
    // A number too large for 64 bits is not refused here; it matches nobody and ends in the common
    // "No player matches" message.
    steamIdValid = ParseSteamId(text, &steamId);
  }
  *low = *high = 0;
  int matches = 0;
  for (int i = 0; i < count; ++i) {
    const PlayerControllerInfo& p = players[i];
    if (!IsPerson(p)) continue;
    bool match = false;
    switch (kind) {
      // Team 0 stands for "others", everybody on neither team 2 nor team 3, so it can't be
      // compared with `p.team` directly.
      case Kind::kTeam: match = team ? p.team == team : p.team != 2 && p.team != 3; break;
      case Kind::kSteamId: match = steamIdValid && p.steamId == steamId; break;
      // Every player whose name begins with the text is taken, unlike in FindPlayerTarget, where
      // several matches are an error.
      case Kind::kName: match = HasPrefixIgnoringCase(p.name, text); break;
    }
    if (!match || !InSlotRange(p.entityIndex)) continue;
    SetBit(p.entityIndex, low, high);
    ++matches;
  }
  if (matches > 0) return true;
  LogMessage("No player matches \"%s\", use vexo_players to list them", text);
  return false;
}

void SetVoiceMuted(int targetCount, const char* const* targets, bool mute) {
  const char* lowName = cs2::convar::kVoiceIndices;
  const char* highName = cs2::convar::kVoiceIndicesHigh;
  int64_t lowValue = 0, highValue = 0;
  if (!ReadGameConVarInt(lowName, &lowValue) || !ReadGameConVarInt(highName, &highValue)) {
    LogMessage("The %s/%s convars can't be read", lowName, highName);
    return;
  }
  PlayerControllerInfo players[es::kMaxPlayers];
  const int count = ListPlayers(players);
  uint32_t targetLow = 0, targetHigh = 0;
  for (int i = 0; i < targetCount; ++i) {
    uint32_t l = 0, h = 0;
    // All targets are resolved before anything is written, so one bad target leaves both convars
    // as they were. ParseVoiceTargets has already logged the reason.
    if (!ParseVoiceTargets(targets[i], players, count, &l, &h)) return;
    targetLow |= l;
    targetHigh |= h;
  }
  // Keeps the low 32 bits whatever the sign: a convar that reads as -1 becomes 0xFFFFFFFF, every
  // voice heard.
  const uint32_t oldLow = uint32_t(lowValue), oldHigh = uint32_t(highValue);
  // A set bit means heard, so muting clears the targets' bits and leaves the others alone. Muting
  // slot 1 (mask 2) in an old value of 15 gives 13; unmuting it gives 15 again.
  const uint32_t low = mute ? oldLow & ~targetLow : oldLow | targetLow;
  const uint32_t high = mute ? oldHigh & ~targetHigh : oldHigh | targetHigh;
  // Both or neither: a second write that fails puts the first one back.
  bool written = WriteGameConVarInt(lowName, int64_t(low));
  if (written && !WriteGameConVarInt(highName, int64_t(high))) {
    WriteGameConVarInt(lowName, int64_t(oldLow));
    written = false;
  }
  if (!written) {
    LogMessage("The %s/%s convars can't be written", lowName, highName);
    return;
  }
  // Counts the listed players audible under the new masks, not the targets, so the message shows
  // the overall outcome.
  int heard = 0;
  for (int i = 0; i < count; ++i) {
    if (IsPerson(players[i]) && InSlotRange(players[i].entityIndex) &&
        BitSet(players[i].entityIndex - 1, low, high))
      ++heard;
  }
  LogMessage("%s %d target%s, %d player%s heard", mute ? "Muted" : "Unmuted", targetCount,
             targetCount == 1 ? "" : "s", heard, heard == 1 ? "" : "s");
}

// ---------------------------------------------------------------------------
// [SECTION] Replaced names
// ---------------------------------------------------------------------------
namespace {

// The first `replacedNameCount` entries are in use, without gaps and at most one per entity index,
// because ReplacePlayerName overwrites an existing entry instead of adding a second.
ReplacedPlayerName replacedNames[kMaxReplacedNames];
int replacedNameCount = 0;
uint32_t replacedNameFrames = 0;
// These three flags limit each message to one per process: WritePlayerName runs again for each
// replaced name on every ReapplyReplacedNames call and would otherwise flood the log.
bool sanitizedNameLogged = false;
bool dirtyFlagLogged = false;
bool utlStringSetLogged = false;

// The pointer leads into `replacedNames`; removing an entry shifts later ones down, so don't keep
// it across a removal.
ReplacedPlayerName* ReplacementOf(int entityIndex) {
  for (int i = 0; i < replacedNameCount; ++i) {
    if (replacedNames[i].entityIndex == entityIndex) return &replacedNames[i];
  }
  return nullptr;
}

// The CUtlString field shows `name` too, through the game's own setter.
void SetSanitizedName(uintptr_t field, const char* name) {
  uintptr_t text = 0;
  if (!ReadGame(field, &text)) return;
  char current[256];
  if (!ReadGameString(text, current, sizeof current)) return;
  // Leaves the string alone when it already matches, which spares a call into the game's setter.
  if (std::strcmp(current, name) == 0) return;
  if (!platform::QueryWritable(field, sizeof text)) return;
  if (!tier0::SetUtlString(reinterpret_cast<void*>(field), name) && !utlStringSetLogged) {
    utlStringSetLogged = true;
    LogMessage("CUtlString::Set not found in %s, the UI will keep showing the demo's name",
               cs2::kTier0ModuleName);
  }
}

}  // namespace

// Succeeds only for exactly one match, since a name is replaced for a single player; `out` is
// untouched otherwise. Text is read as in ParseVoiceTargets, without the team words and "all", so
// a player called "ct" can be found by name here.
bool FindPlayerTarget(const char* text, const PlayerControllerInfo* players, int count,
                      PlayerControllerInfo* out) {
  enum class Kind { kSlot, kSteamId, kName } kind = Kind::kName;
  int slot = -1;
  uint64_t steamId = 0;
  bool steamIdValid = true;
  if (IsDigits(text) && std::strlen(text) <= 2) {
    kind = Kind::kSlot;
    slot = std::atoi(text);
    if (slot > kLastSlot) {
      LogMessage("Player slot %d is out of range, the last one is %d", slot, kLastSlot);
      return false;
    }
  } else if (IsDigits(text)) {
    kind = Kind::kSteamId;
    steamIdValid = ParseSteamId(text, &steamId);
  }
  int matches = 0;
  const PlayerControllerInfo* match = nullptr;
  for (int i = 0; i < count; ++i) {
    const PlayerControllerInfo& p = players[i];
    if (!IsPerson(p)) continue;
    bool found = false;
    switch (kind) {
      case Kind::kSlot: found = p.entityIndex == slot + 1; break;
      case Kind::kSteamId: found = steamIdValid && p.steamId == steamId; break;
      case Kind::kName: {
        // Once replaced, `p.name` can be the new name, so the demo's name is tried too; either one
        // finds the player.
        const ReplacedPlayerName* replaced = ReplacementOf(p.entityIndex);
        found = HasPrefixIgnoringCase(p.name, text) ||
                (replaced && HasPrefixIgnoringCase(replaced->demoName, text));
        break;
      }
    }
    if (!found) continue;
    ++matches;
    match = &p;
  }
  if (matches == 1) {
    *out = *match;
    return true;
  }
  if (matches > 1) {
    LogMessage("%d players match \"%s\", use their slot or their SteamID to tell them apart",
               matches, text);
  } else {
    LogMessage("No player matches \"%s\", use vexo_players to list them", text);
  }
  return false;
}

bool WritePlayerName(int entityIndex, uint64_t steamId, const char* name) {
  EntitySystem system;
  if (!GetEntitySystem(&system) || !ResolveSchemaFields()) return false;
  EntityRef controller;
  if (!GetPlayerController(system, entityIndex, steamId, &controller)) return false;
  const SchemaField& nameField = SchemaFieldOf(SchemaRow::kPlayerName);
  if (nameField.offset < 0 || nameField.size <= 0) return false;
  const uintptr_t field = controller.instance + uintptr_t(nameField.offset);
  const size_t size = size_t(nameField.size);
  if (!IsReadableMemory(field, size)) return false;
  char bytes[512];
  // Leaves room for the terminator in both the game's field and `bytes`: a field of 128 bytes
  // allows 127, one of 1024 bytes is held to 511.
  const size_t length =
      CutLength(name, std::strlen(name), size - 1 < sizeof bytes - 1 ? size - 1 : sizeof bytes - 1);
  const char* current = reinterpret_cast<const char*>(field);
  // When the field already shows the name, nothing is written, including the sanitized name and
  // the dirty flag. This keeps the repeated calls from ReapplyReplacedNames cheap. The reads stay
  // inside the field because `length` is at most `size` - 1.
  if (std::memcmp(current, name, length) == 0 && current[length] == '\0') return true;
  // Both writes must be possible before either is made.
  const SchemaField& dirty = SchemaFieldOf(SchemaRow::kPlayerNameDirty);
  // Meaningless when the offset is negative; each use below tests the offset first.
  const uintptr_t dirtyByte = controller.instance + uintptr_t(dirty.offset);
  if (!platform::QueryWritable(field, length + 1) ||
      (dirty.offset >= 0 && !platform::QueryWritable(dirtyByte, 1)))
    return false;
  std::memcpy(bytes, name, length);
  bytes[length] = '\0';
  if (!WriteGameBytes(field, bytes, length + 1)) return false;

  const SchemaField& sanitized = SchemaFieldOf(SchemaRow::kSanitizedPlayerName);
  // The type is compared by name because SetSanitizedName treats the field as a CUtlString;
  // calling the setter on anything else would corrupt the controller.
  if (sanitized.offset >= 0 && sanitized.typeKnown &&
      std::strcmp(sanitized.typeName, cs2::schema_names::kUtlStringType) == 0) {
    SetSanitizedName(controller.instance + uintptr_t(sanitized.offset), bytes);
  } else if (!sanitizedNameLogged) {
    sanitizedNameLogged = true;
    LogMessage("%s::%s is %s, the UI will keep showing the demo's name",
               cs2::schema_names::kCSPlayerController, cs2::schema_names::kSanitizedPlayerName,
               sanitized.offset < 0 ? "missing" : "not a CUtlString anymore");
  }
  // Raised after the names are in place, so that whatever reacts to the flag finds the new text.
  if (dirty.offset >= 0) {
    const uint8_t one = 1;
    WriteGameBytes(dirtyByte, &one, 1);
  } else if (!dirtyFlagLogged) {
    dirtyFlagLogged = true;
    LogMessage(
        "%s::%s is missing, the UI will show a replaced name only once the game touches the "
        "player on its own",
        cs2::schema_names::kCSPlayerController, cs2::schema_names::kPlayerNameDirty);
  }
  return true;
}

// A null `newName` brings the demo's name back, while an empty one is refused. In both directions
// the table changes only after the game's field has been written, so a failed write can simply be
// tried again.
void ReplacePlayerName(const char* target, const char* newName) {
  if (newName && !*newName) {
    LogMessage(
        "The name can't be empty, call vexo_replace_player_name without a name to bring the "
        "demo's name back");
    return;
  }
  PlayerControllerInfo players[es::kMaxPlayers];
  const int count = ListPlayers(players);
  PlayerControllerInfo player;
  if (!FindPlayerTarget(target, players, count, &player)) return;
  ReplacedPlayerName* existing = ReplacementOf(player.entityIndex);
  if (newName) {
    if (!existing && replacedNameCount == kMaxReplacedNames) {
      LogMessage("The names of %d players are already replaced", kMaxReplacedNames);
      return;
    }
    ReplacedPlayerName entry;
    entry.entityIndex = player.entityIndex;
    entry.steamId = player.steamId;
    // On a second replacement `player.name` may be the first replacement, so the demo's name comes
    // from the existing entry. After "A" to "B" to "C", restoring still gives "A".
    CopyCut(entry.demoName, sizeof entry.demoName, existing ? existing->demoName : player.name);
    CopyCut(entry.newName, sizeof entry.newName, newName);
    if (!WritePlayerName(entry.entityIndex, entry.steamId, entry.newName)) {
      LogMessage("The name of \"%s\" can't be written, try again", entry.demoName);
      return;
    }
    if (existing) {
      *existing = entry;
    } else {
      replacedNames[replacedNameCount++] = entry;
    }
    LogMessage("\"%s\" is now shown as \"%s\"", entry.demoName, entry.newName);
    return;
  }
  if (!existing) {
    LogMessage("The name of \"%s\" isn't replaced", player.name);
    return;
  }
  if (!WritePlayerName(existing->entityIndex, existing->steamId, existing->demoName)) {
    LogMessage("The name of \"%s\" can't be written, try again", existing->newName);
    return;
  }
  // Logged before the removal, because the shift below overwrites the entry `existing` points to.
  LogMessage("\"%s\" is shown as \"%s\" again", existing->newName, existing->demoName);
  const int at = int(existing - replacedNames);
  for (int i = at; i + 1 < replacedNameCount; ++i) replacedNames[i] = replacedNames[i + 1];
  --replacedNameCount;
}

// Writes every replaced name again, for when the game has put the demo's name back. A failed write
// is ignored and the entry kept, so the next call tries again. The frame counter advances only
// while there is something to reapply.
void ReapplyReplacedNames() {
  if (replacedNameCount <= 0) return;
  ++replacedNameFrames;
  for (int i = 0; i < replacedNameCount; ++i) {
    const ReplacedPlayerName& r = replacedNames[i];
    WritePlayerName(r.entityIndex, r.steamId, r.newName);
  }
}

// Forgets the replacements without writing the demo's names back into the game.
void DropReplacedNames() {
  replacedNameCount = 0;
  replacedNameFrames = 0;
}

int ReplacedNameCount() { return replacedNameCount; }
const ReplacedPlayerName* ReplacedNames() { return replacedNames; }
uint32_t ReplacedNameFrames() { return replacedNameFrames; }

// ---------------------------------------------------------------------------
// [SECTION] Player information
// ---------------------------------------------------------------------------
namespace {

struct InfoSlot {
  bool cached = false;
  CachedPlayerInfo info;
};
// Filled on demand by PlayerInfoForSlot and kept until ResetSpectatedTracking clears the `cached`
// flags; `info` means nothing while its flag is false.
InfoSlot playerInfoCache[kPlayerSlots];
void* stringTables = nullptr;
bool stringTablesMissingLogged = false;

// User data longer than this is no player information.
constexpr int32_t kMaxUserInfoBytes = 64 * 1024;

// Reads a slot's entry of the user info string table: interface, table, entry record, then the
// serialized message the record points to. Each step is checked before the next relies on it.
// `slot` must not be negative, which PlayerInfoForSlot ensures.
bool ReadPlayerInfo(int slot, CachedPlayerInfo* out) {
  namespace st = cs2::string_tables;
  // Looked up until found, then kept; a failed lookup is repeated on the next call but logged
  // once.
  if (!stringTables) {
    if (!appSystemFactory) return false;
    stringTables = appSystemFactory(cs2::kStringTableInterface, nullptr);
    if (!stringTables) {
      if (!stringTablesMissingLogged) LogMessage("String table interface not found");
      stringTablesMissingLogged = true;
      return false;
    }
  }
  const uintptr_t find = CheckedSlot(reinterpret_cast<uintptr_t>(stringTables), st::kFindTable);
  if (!find) return false;
  void* table = reinterpret_cast<st::FindTableFn>(find)(stringTables, cs2::kUserInfoTable);
  const uintptr_t entryCount = CheckedSlot(reinterpret_cast<uintptr_t>(table), st::kEntryCount);
  const uintptr_t entryData = CheckedSlot(reinterpret_cast<uintptr_t>(table), st::kEntryData);
  if (!entryCount || !entryData) return false;
  if (slot >= reinterpret_cast<st::EntryCountFn>(entryCount)(table)) return false;
  const void* record = reinterpret_cast<st::EntryDataFn>(entryData)(table, slot);
  unsigned char bytes[st::kUserDataRecordBytes];
  if (!record || !ReadGameBytes(reinterpret_cast<uintptr_t>(record), bytes, sizeof bytes))
    return false;
  int32_t length;
  uintptr_t data;
  // Copied out with memcpy since the byte buffer promises no alignment for an integer or a
  // pointer.
  std::memcpy(&length, bytes + st::kUserDataLengthOffset, sizeof length);
  std::memcpy(&data, bytes + st::kUserDataPointerOffset, sizeof data);
  // The length comes from game memory, so it is bounded before it is used for the readability
  // check and the parser.
  if (length <= 0 || length > kMaxUserInfoBytes || data == 0 ||
      !IsReadableMemory(data, size_t(length)))
    return false;
  static cs2proto::CMsgPlayerInfo info;  // game thread only
  if (!info.ParseFromArray(reinterpret_cast<const void*>(data), length)) return false;
  out->steamId = info.xuid();
  CopyCut(out->name, sizeof out->name, info.name().c_str());
  return true;
}

}  // namespace

bool PlayerInfoForSlot(int slot, CachedPlayerInfo* out) {
  if (slot < 0 || slot >= kPlayerSlots) return false;
  InfoSlot& entry = playerInfoCache[slot];
  // Only successes are cached: a slot whose information isn't there yet is read again on the next
  // call. An exception while reading counts as a failure and goes no further.
  if (!entry.cached) {
    try {
      if (!ReadPlayerInfo(slot, &entry.info)) return false;
    } catch (const std::exception&) {
      return false;
    }
    entry.cached = true;
  }
  *out = entry.info;
  return true;
}

// ---------------------------------------------------------------------------
// [SECTION] The spectated player's buttons and speed
// ---------------------------------------------------------------------------
namespace {

struct SpeedSample {
  int32_t tick;
  float x, y;
};
// 17 samples span 16 intervals; at one sample per tick that is 16 * 0.015625 = 0.25 seconds, the
// window the speed is averaged over.
constexpr int kSpeedSamples = 17;
constexpr float kSecondsPerTick = 0.015625f;
// In units per second, or 78.125 units per tick; a larger step is taken for a teleport or respawn
// rather than movement.
constexpr float kMaxGroundSpeed = 5000.0f;
// In ticks, half a second at 64 per second.
constexpr uint32_t kMaxSampleGap = 32;

int trackedEntityIndex = 0;  // 0: none
uint64_t trackedSteamId = 0;
// A ring: `newestSample` is the last one written and the `speedSampleCount` - 1 before it,
// wrapping around, are the older ones.
SpeedSample speedSamples[kSpeedSamples];
int newestSample = 0;
int speedSampleCount = 0;
float lastSpeed = 0.0f;

// `newestSample` needs no reset, because UpdateSpectatedSpeed starts at index 0 whenever the count
// is 0.
void ClearSpeed() {
  speedSampleCount = 0;
  lastSpeed = 0.0f;
  spectatedSpeed.exchange(0.0f);
}

}  // namespace

void FollowSpectatedPlayer(int32_t tick, const SpectatedPlayer* lookup, bool valid) {
  // With the overlay off no samples are gathered. The tracked player is kept, so turning it on
  // again for the same player needs no new slot search.
  if (!buttonsOverlayEnabled.load()) {
    ClearSpeed();
    return;
  }
  const int index = valid && lookup ? lookup->entityIndex : 0;
  const uint64_t steamId = valid && lookup ? lookup->steamId : 0;
  // The slot search runs only when the target changes, as it may go through all 64 slots.
  if (index != trackedEntityIndex || steamId != trackedSteamId) {
    trackedEntityIndex = index;
    trackedSteamId = steamId;
    // The slot from the entity index is the fallback; a slot whose player information carries the
    // same SteamID64 takes precedence. Without a target it is -1, which mirrors no buttons.
    int slot = index > 0 ? index - 1 : -1;
    if (steamId != 0) {
      for (int s = 0; s < kPlayerSlots; ++s) {
        CachedPlayerInfo info;
        if (PlayerInfoForSlot(s, &info) && info.steamId == steamId) {
          slot = s;
          break;
        }
      }
    }
    SetSpectatedButtonsSlot(slot);
    // Positions of the previous player must not be measured against those of the new one.
    ClearSpeed();
  }
  UpdateSpectatedSpeed(tick);
}

void UpdateSpectatedSpeed(int32_t tick) {
  if (trackedEntityIndex <= 0) return;
  // Several frames can fall on one tick, and a paused demo stays on it; a repeat would add a
  // sample with no time passed and push out a useful one.
  if (speedSampleCount > 0 && speedSamples[newestSample].tick == tick) return;
  float x, y, z;
  if (!GetPlayerOrigin(trackedEntityIndex, trackedSteamId, &x, &y, &z)) {
    ClearSpeed();
    return;
  }
  if (speedSampleCount > 0) {
    const SpeedSample& newest = speedSamples[newestSample];
    // Widened before subtracting so that distant ticks can't overflow.
    const int64_t d = int64_t(tick) - newest.tick;
    const double jump = std::hypot(double(x - newest.x), double(y - newest.y));
    // A jump back, a gap of more than 32 ticks or an impossible distance starts the history
    // afresh. For d = 2 the distance limit is 2 * 5000 * 0.015625 = 156.25 units.
    if (uint32_t(d) > kMaxSampleGap || d < 0 ||
        jump > double(d) * kMaxGroundSpeed * kSecondsPerTick)
      speedSampleCount = 0;
  }
  newestSample = speedSampleCount > 0 ? (newestSample + 1) % kSpeedSamples : 0;
  speedSamples[newestSample] = {tick, x, y};
  if (speedSampleCount < kSpeedSamples) ++speedSampleCount;
  // One sample gives no speed; after a restart of the history the previous value stays until the
  // second sample arrives.
  if (speedSampleCount < 2) return;
  // Steps back from the newest, adding the ring size so the index can't go negative: newest 3 with
  // 17 samples gives (3 - 16 + 17) % 17 = 4.
  const SpeedSample& oldest =
      speedSamples[(newestSample - (speedSampleCount - 1) + kSpeedSamples) % kSpeedSamples];
  // Straight-line distance from oldest to newest over the time between them, height ignored: 62.5
  // units in 16 ticks (0.25 seconds) is 250 units per second.
  const double seconds = double(tick - oldest.tick) * kSecondsPerTick;
  const double distance = std::hypot(double(x - oldest.x), double(y - oldest.y));
  lastSpeed = seconds > 0 ? float(distance / seconds) : 0.0f;
  spectatedSpeed.exchange(lastSpeed);
}

// Besides the tracked player, this drops the cached player information, since another demo can
// have different players in the same slots.
void ResetSpectatedTracking() {
  trackedEntityIndex = 0;
  SetSpectatedButtonsSlot(-1);
  trackedSteamId = 0;
  for (InfoSlot& s : playerInfoCache) s.cached = false;
  ClearSpeed();
}

float LastSpectatedSpeed() { return lastSpeed; }

}  // namespace vexo
