// The network-message hooks and the tables they fill.
//
// Index
//   [SECTION] State
//   [SECTION] Finding the interface and the messages
//   [SECTION] The hooks
//   [SECTION] Voices
//   [SECTION] Buttons
#include "playback/net_messages.h"

#include <google/protobuf/message_lite.h>

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/cs2_game.h"
#include "core/core.h"
#include "core/game_memory.h"
#include "core/log.h"
#include "core/platform.h"
#include "cs_usercmd.pb.h"
#include "netmessages.pb.h"

namespace vexo {

// ---------------------------------------------------------------------------
// [SECTION] State
// ---------------------------------------------------------------------------
std::atomic<uint64_t> spectatedButtons{0};

namespace {

namespace nm = cs2::network_messages;

// Game thread.
void* networkMessages = nullptr;
// Set on the game thread, read by the hook wherever it runs. The replaced
// functions are stored before their slot is patched.
std::atomic<void*> userCommandsMessage{nullptr};
std::atomic<void*> voiceDataMessage{nullptr};
// Besides being the function to call, a non-null value marks the slot as patched: the hook
// installers and NetworkHooks() test it, so it goes back to null when patching fails. The same
// holds for the next one.
std::atomic<nm::UnserializeFn> originalUnserialize{nullptr};
std::atomic<nm::FindOrCreateNetMessageFn> originalFindOrCreateNetMessage{nullptr};

// Packets parsed since the last ResetVoiceTracking(); the first three of each such run are logged.
std::atomic<int> voicePacketCount{0};
constexpr int kLoggedVoicePackets = 3;

std::mutex voiceBySlotMutex;
// Index is the packet's entity minus 1; -1 means not heard. Static storage starts as zeros, which
// would read as a voice at tick 0, so whoever takes the lock first fills in -1 and sets
// voiceBySlotSetUp.
int32_t lastVoiceTickBySlot[kPlayerSlots];  // under voiceBySlotMutex
bool voiceBySlotSetUp = false;               // under voiceBySlotMutex

// Distinct speakers kept at most (a demo has 64 players; more is not a demo
// the game would play).
constexpr size_t kMaxSpeakers = 1024;
std::mutex voiceBySteamIdMutex;
std::map<uint64_t, int32_t> lastVoiceTickBySteamId;  // under voiceBySteamIdMutex

// The button table and the mirrored slot, under playerButtonsMutex; every
// store of `spectatedButtons` happens under it too, so the mirror is never
// left with a mask of another slot.
struct ButtonsEntry {
  // Separates a known mask of 0 (no button held) from no known mask; a delta can be applied only
  // to the former.
  bool present = false;
  uint64_t mask = 0;
};
std::mutex playerButtonsMutex;
ButtonsEntry playerButtons[kPlayerSlots];
// -1 until a slot is chosen. SetSpectatedButtonsSlot() stores what it is given, so this may lie
// outside the table and must be checked before it is used as an index.
int spectatedButtonsSlot = -1;

// Parse space for the hook, which runs on threads the game owns. None of it
// is kept per thread (thread_local): on Windows the destructors of such
// objects run inside the exit of the game's thread, after the storage they
// live in is gone. A few sets stand ready for whichever thread takes one
// (made by their first taker, never destroyed, so a thread still inside the
// hook at process exit finds them whole); a call that finds all taken uses
// a set of its own.
struct ParseSpace {
  // The wire bytes of the game's message on their way into `voice` or `commands`. A user command
  // is parsed into `command` of a second lease, taken while the first still holds the list being
  // walked.
  std::string bytes;
  cs2proto::CSVCMsg_VoiceData voice;
  cs2proto::CSVCMsg_UserCommands commands;
  cs2proto::CSGOUserCmdPB command;
};
constexpr int kParseSpaces = 4;
std::atomic<bool> parseSpaceTaken[kParseSpaces];
ParseSpace* parseSpaces[kParseSpaces];  // each read and written only by its taker

class ParseSpaceLease {
 public:
  ParseSpaceLease() {
    for (int i = 0; i < kParseSpaces; ++i) {
      // exchange() returns the old value, so true means another taker has the set. Acquire pairs
      // with the release in the destructor: the new taker sees the pointer and the contents the
      // previous one left.
      if (parseSpaceTaken[i].exchange(true, std::memory_order_acquire)) continue;
      if (!parseSpaces[i]) parseSpaces[i] = new ParseSpace;
      taken_ = i;
      space_ = parseSpaces[i];
      return;
    }
    // With all four sets out, the call pays for an allocation instead of waiting, so a game thread
    // is not blocked here. taken_ stays -1 and the set is freed with the lease.
    own_ = std::make_unique<ParseSpace>();
    space_ = own_.get();
  }
  ~ParseSpaceLease() {
    if (taken_ >= 0) parseSpaceTaken[taken_].store(false, std::memory_order_release);
  }
  ParseSpaceLease(const ParseSpaceLease&) = delete;
  ParseSpaceLease& operator=(const ParseSpaceLease&) = delete;
  ParseSpace* operator->() const { return space_; }

 private:
  int taken_ = -1;
  ParseSpace* space_ = nullptr;
  std::unique_ptr<ParseSpace> own_;
};

// ---------------------------------------------------------------------------
// [SECTION] Finding the interface and the messages
// ---------------------------------------------------------------------------
// The registered message's name (empty when null or unreadable).
void MessageName(void* registered, char out[256]) {
  // Ended up front, so the early return leaves an empty string. The name is reached through the
  // pointer stored at the very start of the registered message.
  out[0] = '\0';
  uintptr_t name = 0;
  if (!ReadGame(reinterpret_cast<uintptr_t>(registered), &name)) return;
  if (!ReadGameString(name, out, 256)) out[0] = '\0';
}

}  // namespace

// Only success is cached. After a failure the next call searches again and logs again: one line
// for the step that failed, then the general one.
void* GetNetworkMessages() {
  if (networkMessages) return networkMessages;
  const char* module = cs2::kNetworkSystemModuleName;
  platform::Module loaded = platform::FindLoadedModule(module);
  auto create = loaded ? reinterpret_cast<cs2::CreateInterfaceFn>(platform::FindExport(
                             loaded, cs2::kCreateInterfaceExport, nullptr))
                       : nullptr;
  // Each step is null when the one before it failed, so the checks below can tell which step was
  // the first to fail.
  void* found = create ? create(cs2::kNetworkMessagesInterface, nullptr) : nullptr;
  if (!loaded) {
    LogMessage("Lib %s not loaded", module);
  } else if (!create) {
    LogMessage("CreateInterface not found in %s", module);
  } else if (!found) {
    LogMessage("Interface %s not found in %s", cs2::kNetworkMessagesInterface, module);
  }
  if (!found) {
    LogMessage("Network messages interface not found");
    return nullptr;
  }
  networkMessages = found;
  return found;
}

// Tries the id first but accepts it only if the registered name contains `expectedName`, because
// an id alone could stand for a different message. Otherwise the interface is searched by partial
// name, and what that returns is taken as it is, with its name logged.
void* FindNetMessage(const char* label, int id, const char* expectedName) {
  void* iface = GetNetworkMessages();
  if (!iface) return nullptr;
  char name[256];
  void* byId = cs2::SlotOf<nm::MessageByIdFn>(iface, nm::kMessageById)(iface, id);
  if (byId) {
    MessageName(byId, name);
    if (std::strstr(name, expectedName)) {
      LogMessage("%s message found by id %d: %s", label, id, name);
      return byId;
    }
    LogMessage("%s message id %d resolves to %s, not a %s message", label, id, name, expectedName);
  }
  void* byName =
      cs2::SlotOf<nm::MessageByPartialNameFn>(iface, nm::kMessageByPartialName)(iface, expectedName);
  if (!byName) {
    LogMessage("%s message not found", label);
    return nullptr;
  }
  MessageName(byName, name);
  LogMessage("%s message found by partial name: %s", label, name);
  return byName;
}

// Can be called repeatedly: a message found earlier is kept and a missing one is looked up again.
// The hook reads both pointers on each call, so a message found after patching takes effect
// without a second patch.
void HookNetworkMessageUnserialize() {
  void* iface = GetNetworkMessages();
  if (!iface) return;
  if (!userCommandsMessage.load()) {
    userCommandsMessage = FindNetMessage("User commands", cs2::net_message::kUserCommandsId,
                                         cs2::net_message::kUserCommandsName);
  }
  if (!voiceDataMessage.load()) {
    voiceDataMessage = FindNetMessage("Voice data", cs2::net_message::kVoiceDataId,
                                      cs2::net_message::kVoiceDataName);
  }
  // One found message is enough to install the hook. Patching twice must not happen: the slot
  // would then hold our own hook, which would be saved as the original and call itself without
  // end.
  if (originalUnserialize.load() || (!userCommandsMessage.load() && !voiceDataMessage.load()))
    return;
  void** table = cs2::VTableOf(iface);
  originalUnserialize = reinterpret_cast<nm::UnserializeFn>(table[nm::kUnserialize]);
  if (PatchVtableSlot(table, nm::kUnserialize,
                      reinterpret_cast<void*>(&NetworkMessageUnserializeHook))) {
    LogMessage("Hooked unserialize of network messages");
  } else {
    // Null again, so that NetworkHooks() reports no hook and a later call retries.
    originalUnserialize = nullptr;
    LogMessage(
        "Hooking unserialize of network messages failed, the buttons overlay and voice "
        "indicator are off");
  }
}

// Needs the interface but neither of the two messages, so it can succeed where the unserialize
// hook is not installed.
void HookFindOrCreateNetMessage() {
  if (originalFindOrCreateNetMessage.load()) return;
  void* iface = GetNetworkMessages();
  if (!iface) return;
  void** table = cs2::VTableOf(iface);
  originalFindOrCreateNetMessage =
      reinterpret_cast<nm::FindOrCreateNetMessageFn>(table[nm::kFindOrCreateNetMessage]);
  if (PatchVtableSlot(table, nm::kFindOrCreateNetMessage,
                      reinterpret_cast<void*>(&FindOrCreateNetMessageHook))) {
    LogMessage("Hooked FindOrCreateNetMessage");
  } else {
    originalFindOrCreateNetMessage = nullptr;
    LogMessage(
        "Hooking FindOrCreateNetMessage failed, the game may abort when a net message is "
        "registered after playback ends");
  }
}

NetworkHookState NetworkHooks() {
  NetworkHookState state;
  state.unserializeHooked = originalUnserialize.load() != nullptr;
  state.findOrCreateHooked = originalFindOrCreateNetMessage.load() != nullptr;
  state.userCommandsFound = userCommandsMessage.load() != nullptr;
  state.voiceDataFound = voiceDataMessage.load() != nullptr;
  return state;
}

// ---------------------------------------------------------------------------
// [SECTION] The hooks
// ---------------------------------------------------------------------------
namespace {

// The object's protobuf message parsed into `out`, through its wire bytes.
template <typename Message>
bool ParseGameMessage(void* object, std::string* bytes, Message* out) {
  // The game's object is not cast to our generated class; it is asked for its protobuf message,
  // and only serialized bytes pass from one to the other.
  const void* message = cs2::SlotOf<cs2::net_message::ProtobufMessageFn>(
      object, cs2::net_message::kProtobufMessage)(object);
  if (!message) return false;
  // A leased string can still hold the bytes of an earlier message. `out` needs no such step, as
  // ParseFromString clears it first.
  bytes->clear();
  return cs2::net_message::SerializeGameMessage<google::protobuf::MessageLite>(message, bytes) &&
         out->ParseFromString(*bytes);
}

void OnVoiceData(void* object) {
  const ParseSpaceLease space;
  cs2proto::CSVCMsg_VoiceData& voice = space->voice;
  if (!ParseGameMessage(object, &space->bytes, &voice)) return;
  // Read once, so both tables and the log line carry the same tick even if playback moves on
  // meanwhile.
  const int32_t tick = currentTick.load();
  if (voice.xuid() != 0) {
    // The two voice locks are taken one after the other, never nested, here and in
    // ResetVoiceTracking(), so their order cannot cause a deadlock.
    std::lock_guard<std::mutex> lock(voiceBySteamIdMutex);
    auto found = lastVoiceTickBySteamId.find(voice.xuid());
    if (found != lastVoiceTickBySteamId.end()) {
      found->second = tick;
    } else if (lastVoiceTickBySteamId.size() < kMaxSpeakers) {
      // At the limit new speakers are dropped, while those already in the map go on being updated
      // above.
      lastVoiceTickBySteamId.emplace(voice.xuid(), tick);
    }
  }
  {
    std::lock_guard<std::mutex> lock(voiceBySlotMutex);
    if (!voiceBySlotSetUp) {
      for (int32_t& t : lastVoiceTickBySlot) t = -1;
      voiceBySlotSetUp = true;
    }
    // Entities count from 1 and slots from 0: entity 5 goes to index 4. Entity 0 or one past the
    // table changes nothing here, though its SteamID may have been recorded above.
    if (voice.entity() >= 1 && voice.entity() <= kPlayerSlots)
      lastVoiceTickBySlot[voice.entity() - 1] = tick;
  }
  // fetch_add returns the count before this packet, so packets 0, 1 and 2 are logged; counting
  // goes on after that.
  if (voicePacketCount.fetch_add(1) < kLoggedVoicePackets) {
    LogMessage("Voice packet: SteamID %llu, entity %d, tick %d",
               static_cast<unsigned long long>(voice.xuid()), voice.entity(), tick);
  }
}

void OnUserCommands(void* object) {
  // Must live through the whole loop, since the commands being walked lie in this set. They are
  // stored in message order, which matters because a delta builds on the mask left by the command
  // before it.
  const ParseSpaceLease space;
  cs2proto::CSVCMsg_UserCommands& commands = space->commands;
  if (!ParseGameMessage(object, &space->bytes, &commands)) return;
  for (const cs2proto::CMsgServerUserCmd& command : commands.commands())
    StoreUserCommandButtons(command);
}

}  // namespace

bool NetworkMessageUnserializeHook(void* self, void* first, void* message, void* third,
                                   uint64_t fourth) {
  const nm::UnserializeFn original = originalUnserialize.load();
  // The original runs first because it fills `message`. Its result goes back to the game
  // unchanged, whatever happens to our own parsing; when it is false the message is not looked at.
  const bool result = original && original(self, first, message, third, fourth);
  if (!result || !message) return result;
  // An exception must not unwind into the game code that called the hook. Locks and leases taken
  // inside are released by their destructors on the way out.
  try {
    void* registered = cs2::SlotOf<cs2::net_message::RegisteredMessageFn>(
        message, cs2::net_message::kRegisteredMessage)(message);
    // Needed before the comparisons: a message that was not found is stored as null, and a null
    // here would match it.
    if (!registered) return result;
    if (registered == voiceDataMessage.load()) {
      OnVoiceData(message);
    } else if (registered == userCommandsMessage.load()) {
      OnUserCommands(message);
    }
  } catch (const std::exception&) {
    // (out of memory while copying a message: the message is skipped)
  }
  return result;
}

void* FindOrCreateNetMessageHook(void* self, uint32_t first, void* second, uint32_t third,
                                 uint8_t fourth, uint8_t fifth, uint8_t sixth) {
  // The interface's flag is forced to true just for the original call and then put back, so a
  // caller that had it false finds it false again. Without this the game may abort when a message
  // is registered after playback ends.
  const bool flag = cs2::SlotOf<nm::GetInterfaceFlagFn>(self, nm::kGetInterfaceFlag)(self);
  cs2::SlotOf<nm::SetInterfaceFlagFn>(self, nm::kSetInterfaceFlag)(self, true);
  const nm::FindOrCreateNetMessageFn original = originalFindOrCreateNetMessage.load();
  void* result = original ? original(self, first, second, third, fourth, fifth, sixth) : nullptr;
  cs2::SlotOf<nm::SetInterfaceFlagFn>(self, nm::kSetInterfaceFlag)(self, flag);
  return result;
}

// ---------------------------------------------------------------------------
// [SECTION] Voices
// ---------------------------------------------------------------------------
void ResetVoiceTracking() {
  {
    // Filling in -1 here also counts as the set-up, so the next packet does not wipe the table
    // again.
    std::lock_guard<std::mutex> lock(voiceBySlotMutex);
    for (int32_t& t : lastVoiceTickBySlot) t = -1;
    voiceBySlotSetUp = true;
  }
  {
    std::lock_guard<std::mutex> lock(voiceBySteamIdMutex);
    lastVoiceTickBySteamId.clear();
  }
  voicePacketCount = 0;
}

void CopyVoiceTicksBySlot(int32_t out[kPlayerSlots]) {
  std::lock_guard<std::mutex> lock(voiceBySlotMutex);
  // A reader can come before the first packet or reset, so it does the set-up as well.
  if (!voiceBySlotSetUp) {
    for (int32_t& t : lastVoiceTickBySlot) t = -1;
    voiceBySlotSetUp = true;
  }
  // The size is taken from the table, not from `out`, which as a parameter is just a pointer; the
  // caller must supply kPlayerSlots entries.
  std::memcpy(out, lastVoiceTickBySlot, sizeof lastVoiceTickBySlot);
}

void CopyVoiceTicksBySteamId(const uint64_t* steamIds, int count, int32_t* out) {
  // Held for the whole loop, so all answers belong to one moment. An unknown SteamID gives -1.
  std::lock_guard<std::mutex> lock(voiceBySteamIdMutex);
  for (int i = 0; i < count; ++i) {
    const auto found = lastVoiceTickBySteamId.find(steamIds[i]);
    out[i] = found == lastVoiceTickBySteamId.end() ? -1 : found->second;
  }
}

std::vector<std::pair<uint64_t, int32_t>> VoiceTicksBySteamId() {
  std::lock_guard<std::mutex> lock(voiceBySteamIdMutex);
  // A copy in ascending SteamID order, the order of the map.
  return {lastVoiceTickBySteamId.begin(), lastVoiceTickBySteamId.end()};
}

int VoicePacketCount() { return voicePacketCount.load(); }

// ---------------------------------------------------------------------------
// [SECTION] Buttons
// ---------------------------------------------------------------------------
namespace {

// Under playerButtonsMutex: the slot's mask is gone.
void EraseLocked(int slot) {
  playerButtons[slot] = ButtonsEntry{};
  // The mirror must fall to 0 along with the entry, or the overlay would go on showing buttons no
  // longer known.
  if (slot == spectatedButtonsSlot) spectatedButtons.exchange(0);
}

// Reads a protobuf varint: 7 bits a byte, lowest group first, high bit set while more follow. AC
// 02 gives 0x2C + (2 << 7) = 300. Fails at the end of input or after ten bytes without a last one;
// `*out` is then untouched, but `*at` has moved.
bool ReadVarint(const uint8_t** at, const uint8_t* end, uint64_t* out) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (*at >= end) return false;
    const uint8_t byte = *(*at)++;
    value |= uint64_t(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

// Field number to follow at each nesting depth: field 1, inside it field 3, inside that field 1,
// which is the varint itself.
constexpr uint64_t kButtonsPath[3] = {1, 3, 1};

}  // namespace

void ClearPlayerButtons() {
  std::lock_guard<std::mutex> lock(playerButtonsMutex);
  for (ButtonsEntry& e : playerButtons) e = ButtonsEntry{};
  // The chosen slot is kept, so its next stored mask is mirrored again without another
  // SetSpectatedButtonsSlot().
  if (spectatedButtonsSlot >= 0) spectatedButtons.exchange(0);
}

void SetSpectatedButtonsSlot(int slot) {
  std::lock_guard<std::mutex> lock(playerButtonsMutex);
  spectatedButtonsSlot = slot;
  // A slot outside the table or without a mask shows 0; a known one shows its stored mask at once,
  // without waiting for the next command.
  const bool known = slot >= 0 && slot < kPlayerSlots && playerButtons[slot].present;
  spectatedButtons.exchange(known ? playerButtons[slot].mask : 0);
}

int SpectatedButtonsSlot() {
  std::lock_guard<std::mutex> lock(playerButtonsMutex);
  return spectatedButtonsSlot;
}

int CopyPlayerButtons(PlayerButtons out[kPlayerSlots]) {
  std::lock_guard<std::mutex> lock(playerButtonsMutex);
  int count = 0;
  for (int slot = 0; slot < kPlayerSlots; ++slot) {
    // Packed in ascending slot order: with slots 2 and 7 known, they fill out[0] and out[1] and
    // the result is 2.
    if (playerButtons[slot].present) out[count++] = {slot, playerButtons[slot].mask};
  }
  return count;
}

// Full data replaces the slot's mask, a delta edits the known one, and a command with neither
// leaves it alone. Takes playerButtonsMutex itself, so the caller must not hold it.
void StoreUserCommandButtons(const cs2proto::CMsgServerUserCmd& command) {
  const int slot = command.player_slot();
  if (slot < 0 || slot >= kPlayerSlots) return;
  uint64_t whole = 0;
  bool wholeRead = false;
  // Parsed before the lock is taken, so readers of the table do not wait for it. The mask is
  // copied to `whole` because the lease ends with this block.
  if (command.has_data()) {
    const ParseSpaceLease space;
    cs2proto::CSGOUserCmdPB& parsed = space->command;
    wholeRead = parsed.ParseFromString(command.data());
    if (wholeRead) whole = parsed.base().buttons_pb().buttonstate1();
  }
  std::lock_guard<std::mutex> lock(playerButtonsMutex);
  ButtonsEntry& entry = playerButtons[slot];
  uint64_t mask;
  if (command.has_data()) {
    if (!wholeRead) {
      // Later deltas would be relative to the state that could not be read, so the old mask is no
      // longer a valid base; the slot stays unknown until full data arrives.
      EraseLocked(slot);
      return;
    }
    mask = whole;
  } else if (command.has_delta_data() && entry.present) {
    // Starts from the stored mask, since a delta that does not mention the buttons means they have
    // not changed.
    mask = entry.mask;
    const std::string& delta = command.delta_data();
    if (!ReadVarintAtPath(reinterpret_cast<const uint8_t*>(delta.data()), delta.size(), 0,
                          &mask)) {
      EraseLocked(slot);
      return;
    }
  } else {
    // A delta with no known mask to build on is ignored.
    return;
  }
  // The first mask counts as a change even when it is 0. An equal mask needs no store, as the
  // mirror already holds it.
  const bool changed = !entry.present || entry.mask != mask;
  entry.present = true;
  entry.mask = mask;
  if (changed && slot == spectatedButtonsSlot) spectatedButtons.exchange(mask);
}

// Walks the wire format down kButtonsPath and overwrites `*value` if the field is there; absent,
// it keeps the caller's value and still returns true. Example: 0A 04 1A 02 08 05 enters field 1 (4
// bytes), then field 3 (2 bytes), and reads 5 from field 1. If the field occurs twice, the last
// one wins. After false, `*value` may already have changed and must be dropped.
bool ReadVarintAtPath(const uint8_t* bytes, size_t length, int depth, uint64_t* value) {
  if (length == 0) return true;
  if (!bytes || depth < 0 || depth > 2) return false;
  const uint8_t* at = bytes;
  const uint8_t* const end = bytes + length;
  while (at < end) {
    uint64_t tag;
    if (!ReadVarint(&at, end, &tag)) return false;
    const uint64_t field = tag >> 3;
    const unsigned wire = unsigned(tag & 7);
    const bool onPath = field == kButtonsPath[depth];
    // Wire type 7 is not standard protobuf; here it is a tag without payload that resets its
    // field. On the path it zeroes the value at whichever depth it stands: 0F at the top is field
    // 1, type 7. Elsewhere it is passed over.
    if (wire == 7) {
      if (onPath) *value = 0;
      continue;
    }
    if (onPath) {
      if (depth == 2) {
        if (wire != 0 || !ReadVarint(&at, end, value)) return false;
        continue;
      }
      uint64_t size;
      // The size is compared with the bytes left before the pointer moves, so an oversized length
      // cannot carry `at` past `end`.
      if (wire != 2 || !ReadVarint(&at, end, &size) || size > uint64_t(end - at)) return false;
      if (!ReadVarintAtPath(at, size_t(size), depth + 1, value)) return false;
      at += size;
      continue;
    }
    uint64_t skipped;
    // Fields off the path are stepped over by wire type alone: a varint, 8 bytes, a length and its
    // bytes, or 4 bytes. A type with no known length fails the whole walk, as the next tag could
    // not be found.
    switch (wire) {
      case 0:
        if (!ReadVarint(&at, end, &skipped)) return false;
        break;
      case 1:
        if (end - at < 8) return false;
        at += 8;
        break;
      case 2:
        if (!ReadVarint(&at, end, &skipped) || skipped > uint64_t(end - at)) return false;
        at += skipped;
        break;
      case 5:
        if (end - at < 4) return false;
        at += 4;
        break;
      default: return false;  // 3, 4 and 6
    }
  }
  return true;
}

}  // namespace vexo
