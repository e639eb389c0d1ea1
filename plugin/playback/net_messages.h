// The game's network messages as a demo plays: every message the game's
// network system unserializes passes through NetworkMessageUnserializeHook
// (slot 3 of NetworkMessagesVersion001, replaced for the life of the
// process). Voice data stamps the current tick against its speaker; user
// commands leave each player's held buttons in a table, from which the
// spectated player's mask is mirrored into `spectatedButtons` for the
// buttons overlay. A second hook (slot 20, FindOrCreateNetMessage) keeps the
// game from aborting when a message is registered after playback has ended.
//
// Threads: the hooks are installed on the game thread; the unserialize hook
// runs on whichever thread the game unserializes on. The voice tables and
// the button table each have a mutex, held for every read, write and clear,
// and never together with another lock or across a call into the game. The
// game always receives its message and its result unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cs2proto {
class CMsgServerUserCmd;
}

namespace vexo {

inline constexpr int kPlayerSlots = 64;

// ---- The hooks (game thread) --------------------------------------------------
void* GetNetworkMessages();
// The registered message of `id` when its name contains `expectedName`, else
// the one whose name contains it; null when neither.
void* FindNetMessage(const char* label, int id, const char* expectedName);
void HookNetworkMessageUnserialize();
void HookFindOrCreateNetMessage();

struct NetworkHookState {
  bool unserializeHooked = false;
  bool findOrCreateHooked = false;
  bool userCommandsFound = false;
  bool voiceDataFound = false;
};
NetworkHookState NetworkHooks();

// The replacements, with the replaced functions' arguments and results.
bool NetworkMessageUnserializeHook(void* self, void* first, void* message, void* third,
                                   uint64_t fourth);
void* FindOrCreateNetMessageHook(void* self, uint32_t first, void* second, uint32_t third,
                                 uint8_t fourth, uint8_t fifth, uint8_t sixth);

// ---- Voices ---------------------------------------------------------------------
// Demo start: no voice heard yet, the packet count back to 0.
void ResetVoiceTracking();
// The tick of each slot's last voice packet (-1 for none).
void CopyVoiceTicksBySlot(int32_t out[kPlayerSlots]);
// The tick of each SteamID64's last voice packet (-1 for none), one lock.
void CopyVoiceTicksBySteamId(const uint64_t* steamIds, int count, int32_t* out);
// Every SteamID64 heard, ascending, with its tick.
std::vector<std::pair<uint64_t, int32_t>> VoiceTicksBySteamId();
int VoicePacketCount();

// ---- Buttons ----------------------------------------------------------------------
// The spectated player's held-buttons mask, read by the overlay.
extern std::atomic<uint64_t> spectatedButtons;
// Demo stop: forgets every mask (and the mirror's).
void ClearPlayerButtons();
// The slot whose mask is mirrored (-1: none); the mirror takes that slot's
// mask, or 0, at once.
void SetSpectatedButtonsSlot(int slot);
int SpectatedButtonsSlot();
struct PlayerButtons {
  int slot;
  uint64_t mask;
};
// The masks held, by ascending slot; returns how many.
int CopyPlayerButtons(PlayerButtons out[kPlayerSlots]);

// One user command: its slot's mask from the whole command or from the delta
// over the slot's previous one. A command that cannot be read drops the
// slot's mask; a slot outside 0 to 63 is ignored.
void StoreUserCommandButtons(const cs2proto::CMsgServerUserCmd& command);

// Follows the field path 1, 3, 1 (base, buttons_pb, buttonstate1) through
// protobuf wire bytes from `depth` on and sets `value` to the varint found
// there (the last occurrence wins; wire type 7 on the path means 0). False
// when the bytes are malformed.
bool ReadVarintAtPath(const uint8_t* bytes, size_t length, int depth, uint64_t* value);

}  // namespace vexo
