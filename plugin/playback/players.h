// The player side of a demo review: the player list with the number keys the
// game uses to switch the spectated player, the list of talking players,
// voice targets and muting through the game's tv_listen_voice_indices
// variables, names shown in place of the demo's, the player information of
// the "userinfo" string table, and the spectated player's ground speed.
//
// Everything runs on the game thread (the frame hook and the console
// commands). The render thread sees only `talkingPlayers` (under
// talkingMutex), `spectatedSpeed` and, through playback control, copies of
// the player list.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "playback/entities.h"

namespace vexo {

// ---- Records -------------------------------------------------------------------
struct OverlayPlayer {
  char name[64] = {};  // UTF-8, at most 63 bytes
  int32_t slot = 0;    // entity index - 1
  int32_t team = 0;
  bool alive = false;
  int32_t numberKey = -1;  // 1 to 9, 0 for the tenth, -1 for none
};

struct TalkingPlayer {
  char name[64] = {};
  int32_t team = 0;
  bool muted = false;  // the player's voice is not heard
};

struct ReplacedPlayerName {
  int32_t entityIndex = 0;
  uint64_t steamId = 0;
  char demoName[128] = {};
  char newName[128] = {};
};

struct CachedPlayerInfo {
  uint64_t steamId = 0;
  char name[128] = {};
};

inline constexpr int kMaxOverlayPlayers = 24;
inline constexpr int kMaxTalkingPlayers = 16;
inline constexpr int kMaxReplacedNames = 64;
// A voice packet this many ticks old still counts as talking.
inline constexpr uint32_t kTalkingTicks = 20;

// ---- The player list (game thread) ---------------------------------------------------
extern OverlayPlayer playerList[kMaxOverlayPlayers];
extern uint64_t playerListSteamIds[kMaxOverlayPlayers];
extern int playerListCount;
// Rebuilds the list from the entity system; returns playerListCount.
int RefreshPlayerList();

// ---- Talking players ---------------------------------------------------------------------
extern std::mutex talkingMutex;
extern TalkingPlayer talkingPlayers[kMaxTalkingPlayers];  // under talkingMutex
extern int talkingPlayerCount;                            // under talkingMutex
// Rebuilds the talking list from the player list and the voice tables and
// publishes it; `low` and `high` are the heard masks (all bits for a mask
// that cannot be read).
void RefreshTalkingPlayers(uint32_t low, uint32_t high);
// Replaces the published list (null or a negative count: none; at most 16).
void PublishTalkingPlayers(const TalkingPlayer* players, int count);

// ---- Voice targets and muting ------------------------------------------------------------
// "all", "ct", "t", "others", a player slot (up to two digits), a SteamID64
// or the start of a name, into the two masks of matching players.
bool ParseVoiceTargets(const char* text, const PlayerControllerInfo* players, int count,
                       uint32_t* low, uint32_t* high);
// vexo_voice_mute / vexo_voice_unmute: every target must parse, then both
// game variables are written.
void SetVoiceMuted(int targetCount, const char* const* targets, bool mute);

// ---- Names shown in place of the demo's ------------------------------------------------
// A player slot, a SteamID64 or the start of a current or demo name: the one
// matching player, or false (logged).
bool FindPlayerTarget(const char* text, const PlayerControllerInfo* players, int count,
                      PlayerControllerInfo* out);
// Writes the name into the game's controller; false when it cannot.
bool WritePlayerName(int entityIndex, uint64_t steamId, const char* name);
// vexo_replace_player_name: null `newName` brings the demo's name back.
void ReplacePlayerName(const char* target, const char* newName);
// Frame stage 5, while names are replaced: writes each again.
void ReapplyReplacedNames();
// Demo stop: every replacement is forgotten.
void DropReplacedNames();
int ReplacedNameCount();
const ReplacedPlayerName* ReplacedNames();
uint32_t ReplacedNameFrames();

// ---- Player information and the spectated player's movement -----------------------------
// The "userinfo" entry of a player slot (cached until ResetSpectatedTracking).
bool PlayerInfoForSlot(int slot, CachedPlayerInfo* out);
// Follows the spectated player for the buttons overlay (every playing frame).
void FollowSpectatedPlayer(int32_t tick, const SpectatedPlayer* lookup, bool valid);
void UpdateSpectatedSpeed(int32_t tick);
// Forgets the tracked player, its buttons, its speed and the cache above.
void ResetSpectatedTracking();
// Ground speed in units per second, read by the overlay.
extern std::atomic<float> spectatedSpeed;
float LastSpectatedSpeed();

}  // namespace vexo
