// cs2demo — a streaming reader of Counter-Strike 2 demo files.
//
// [SECTION] Errors
// [SECTION] Game state seen by handlers
// [SECTION] Semantic events
// [SECTION] Parser
//
// The reader reads a demo once, frame by frame, and calls the registered
// handlers in demo order. Inside a handler the game state (`Parser::state()`)
// is the state at the current frame. Nothing here knows about highlights.
// The tick types are in cs2demo/tick.h.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cs2demo/tick.h"

namespace cs2demo {

//-----------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------

enum class ErrorKind {
  io,           // the stream could not be read
  truncated,    // the file ends inside a frame or before the stop frame
  corrupt,      // a length, count, index or encoding is out of bounds
  unsupported,  // a valid file the reader cannot read (unknown encoder, ...)
  not_cs2,      // not a CS2 demo (wrong stamp or another Source 2 game)
  handler,      // a handler threw; `message` holds its text
};

// One failure of a pass, with where it happened.
struct Error {
  ErrorKind kind = ErrorKind::corrupt;
  std::string message;  // English, for logs and the "%v" of the caller
  int64_t offset = -1;  // byte offset of the frame in the file, -1 unknown
  int32_t tick = -1;    // demo tick of the frame, -1 unknown

  // "message (tick N, offset M)"
  std::string describe() const;
};

// A pass either finishes (no error) or stops at the first error.
using Status = std::optional<Error>;

//-----------------------------------------------------------------------------
// [SECTION] Game state seen by handlers
//-----------------------------------------------------------------------------

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// Team numbers are the game's: 0 unassigned, 1 spectators, 2 terrorists,
// 3 counter-terrorists.
enum Team : int { team_unassigned = 0, team_spectator = 1, team_t = 2, team_ct = 3 };

// One player (a connected client with a controller entity). Values are those
// of the current frame; a Player reference stays valid for the whole pass
// (players are never moved while the parser lives), so handlers may keep
// pointers to it, but the values change as the demo goes on.
struct Player {
  int slot = -1;         // controller entity index - 1; game events name players by it
  int userId = -1;       // user id as used by the demo's game events (== slot in CS2 builds)
  uint64_t steamId = 0;  // SteamID64, 0 for bots and unknown
  bool bot = false;
  std::string name;
  int team = team_unassigned;
  bool connected = false;  // has a controller in the entity list now
  bool alive = false;      // the pawn lives (life state 0 and health > 0)
  int health = 0;
  Vec3 position;  // pawn origin: cell * 512 + offset - 16384 per axis
  float yaw = 0;  // view direction, degrees (eye angles)
  float pitch = 0;
  Vec3 eye;               // absolute eye position
  bool eyeKnown = false;  // eye is known (view offset read)
  bool ducking = false;
};

// What handlers may ask of the game at the current frame.
class GameState {
 public:
  // The demo frame tick currently being processed.
  DemoTick tick() const { return tick_; }
  // The server tick of the last net_Tick seen (for diagnostics only).
  GameTick gameTick() const { return gameTick_; }
  bool warmup() const { return warmup_; }
  bool freezePeriod() const { return freezePeriod_; }
  // A team entity exists for the two playing teams 2 and 3 only.
  bool teamPresent(int team) const {
    return team == team_t ? tPresent_ : team == team_ct ? ctPresent_ : false;
  }

  // All players known so far (connected or not), in slot order.
  std::span<const Player* const> players() const { return playerView_; }
  // Playing participants: connected players on team 2 or 3.
  std::vector<const Player*> participants() const {
    std::vector<const Player*> out;
    for (const Player* p : playerView_)
      if (p->connected && (p->team == team_t || p->team == team_ct)) out.push_back(p);
    return out;
  }
  // A player by slot (the "userid" of legacy game events); nullptr when none
  // or 65535 ("nobody").
  const Player* bySlot(int slot) const {
    if (slot < 0 || static_cast<size_t>(slot) >= bySlot_.size()) return nullptr;
    return bySlot_[static_cast<size_t>(slot)].get();
  }

  // Tests build game states by hand through these.
  void setTick(DemoTick t) { tick_ = t; }
  void setGameTick(GameTick t) { gameTick_ = t; }
  void setWarmup(bool on) { warmup_ = on; }
  void setFreezePeriod(bool on) { freezePeriod_ = on; }
  void setTeamPresent(int team, bool present) {
    if (team == team_t) tPresent_ = present;
    if (team == team_ct) ctPresent_ = present;
  }
  // Returns the player of that slot (0 .. max_slots-1), creating it when needed.
  static constexpr int max_slots = 256;
  Player& playerAt(int slot) {
    auto i = static_cast<size_t>(slot);
    if (i >= bySlot_.size()) bySlot_.resize(i + 1);
    if (!bySlot_[i]) {
      bySlot_[i] = std::make_unique<Player>();
      bySlot_[i]->slot = slot;
      playerView_.clear();
      for (auto& p : bySlot_)
        if (p) playerView_.push_back(p.get());
    }
    return *bySlot_[i];
  }

 private:
  DemoTick tick_;
  GameTick gameTick_;
  bool warmup_ = false, freezePeriod_ = false, tPresent_ = false, ctPresent_ = false;
  std::vector<std::unique_ptr<Player>> bySlot_;  // index = slot
  std::vector<const Player*> playerView_;        // non-null entries of bySlot_
};

//-----------------------------------------------------------------------------
// [SECTION] Semantic events
//-----------------------------------------------------------------------------

// Equipment numbering used for weapon types (knife 405 covers every knife
// and bayonet).
enum Equipment : int {
  eq_unknown = 0,
  eq_p2000 = 1,
  eq_glock = 2,
  eq_p250 = 3,
  eq_deagle = 4,
  eq_fiveseven = 5,
  eq_dualberettas = 6,
  eq_tec9 = 7,
  eq_cz75 = 8,
  eq_usps = 9,
  eq_revolver = 10,
  eq_mp7 = 101,
  eq_mp9 = 102,
  eq_bizon = 103,
  eq_mac10 = 104,
  eq_ump = 105,
  eq_p90 = 106,
  eq_mp5 = 107,
  eq_sawedoff = 201,
  eq_nova = 202,
  eq_mag7 = 203,
  eq_xm1014 = 204,
  eq_m249 = 205,
  eq_negev = 206,
  eq_galil = 301,
  eq_famas = 302,
  eq_ak47 = 303,
  eq_m4a4 = 304,
  eq_m4a1 = 305,
  eq_scout = 306,
  eq_sg556 = 307,
  eq_aug = 308,
  eq_awp = 309,
  eq_scar20 = 310,
  eq_g3sg1 = 311,
  eq_zeus = 401,
  eq_kevlar = 402,
  eq_helmet = 403,
  eq_bomb = 404,
  eq_knife = 405,
  eq_defusekit = 406,
  eq_world = 407,
  eq_decoy = 501,
  eq_molotov = 502,
  eq_incendiary = 503,
  eq_flash = 504,
  eq_smoke = 505,
  eq_he = 506,
};

// Maps a game weapon name ("ak47", "weapon_knife_t", "bayonet", ...) to its
// equipment number; eq_unknown when it has none.
Equipment equipmentFromName(std::string_view weapon);

struct ServerInfo {
  std::string mapName;
  float tickInterval = 0;  // seconds per tick
};

struct RoundEnd {
  int winner = team_unassigned;  // team number of the winner
};

struct Kill {
  const Player* victim = nullptr;  // nullptr when unknown
  const Player* killer = nullptr;  // nullptr for the world or unknown
  const Player* assister = nullptr;
  std::string weapon;  // the event's weapon name
  Equipment weaponType = eq_unknown;
  int penetratedObjects = 0;
  bool headshot = false;
  bool attackerBlind = false;
  bool noScope = false;
  bool throughSmoke = false;
};

//-----------------------------------------------------------------------------
// [SECTION] Parser
//-----------------------------------------------------------------------------

// One pass over one demo. Register handlers, then call parseToEnd() once.
// Handlers run on the calling thread, one at a time, in demo order. A
// handler may throw; the pass then stops with ErrorKind::handler.
//
// Round events: when the demo carries round_start / round_end game events
// they are used; when it carries none, round start, freeze-time end and
// round end are raised from changes of the game-rules entity, at the frame
// where they change (end before start when both change in one frame).
class Parser {
 public:
  // Reads from `in`, which must outlive the parser. `in` may be any stream;
  // the parser never seeks and never holds the whole file.
  explicit Parser(std::istream& in);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Handlers. Registering a handler twice replaces the first one.
  void onPovDetected(std::function<void()> fn);  // the header's client is a player
  void onServerInfo(std::function<void(const ServerInfo&)> fn);
  void onRoundStart(std::function<void()> fn);
  void onFreezeTimeEnd(std::function<void()> fn);
  void onRoundEnd(std::function<void(const RoundEnd&)> fn);
  void onKill(std::function<void(const Kill&)> fn);
  void onFrameDone(std::function<void()> fn);  // after each demo frame
  // Counts of every game event by name, for diagnostics (costs nothing more).
  void onGameEvent(std::function<void(std::string_view name)> fn);
  // Non-fatal oddities (an unknown class, a skipped message): never swallowed.
  void onWarning(std::function<void(const std::string&)> fn);

  // Reads to the stop frame. Without entity-reading handlers (no kill, frame
  // or round handler) entities are not decoded at all.
  [[nodiscard]] Status parseToEnd();

  const GameState& state() const;
  // From the server info's tick interval; 0 until it is known.
  double tickRate() const;
  // Header fields.
  const std::string& mapNameFromHeader() const;
  const std::string& clientName() const;
  int32_t serverStartTick() const;
  // The last demo frame tick seen (the stop frame's tick at the end).
  DemoTick lastTick() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cs2demo
