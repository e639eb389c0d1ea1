// cs2demo — a streaming reader of Counter-Strike 2 demo files.
//
// [SECTION] Errors
// [SECTION] Entity fields
// [SECTION] Game state seen by handlers
// [SECTION] Game events
// [SECTION] Semantic events
// [SECTION] Options: what a pass reads
// [SECTION] Parser
//
// The reader reads a demo once, frame by frame, and calls the registered
// handlers in demo order. Inside a handler the game state (`Parser::state()`)
// is the state at the current frame. Nothing here knows about highlights.
// The tick types are in cs2demo/tick.h; building game states by hand (for
// tests) is in cs2demo/testing.h.
#pragma once

#include <cstdint>
#include <filesystem>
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

namespace detail {
struct Entity;
class EntityTable;
struct EventDescriptor;
struct EventKeyValue;
}  // namespace detail

//-----------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------

enum class ErrorKind {
  io,           // the stream could not be read
  truncated,    // the file ends inside a frame or before the stop frame
  corrupt,      // a length, count, index or encoding is out of bounds
  unsupported,  // a valid file the reader cannot read (a declared field it lacks, ...)
  not_cs2,      // not a CS2 demo (wrong stamp or another Source 2 game)
  handler,      // a handler threw; `message` holds its text
};

// One failure of a pass, with where it happened.
struct Error {
  ErrorKind kind = ErrorKind::corrupt;
  std::string message;  // English, for logs and the "%v" of the caller
  int64_t offset = -1;  // byte offset of the frame in the file, -1 unknown
  DemoTick tick{-1};    // demo tick of the frame, -1 unknown

  // "message (tick N, offset M)"
  std::string describe() const;
};

// A pass either finishes (no error) or stops at the first error.
using Status = std::optional<Error>;

//-----------------------------------------------------------------------------
// [SECTION] Entity fields
//-----------------------------------------------------------------------------
// The application declares the entity fields it reads in ParserOptions and
// reads them through EntityView. Fields nobody declared are walked over in
// the bit stream but never stored.

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// One decoded field value. Integers (signed ones as two's complement) and
// booleans are in `u`, floats and vectors in `f`, strings and binary blocks
// in `s` (at most 4,096 bytes; a longer one fails the pass as corrupt).
struct FieldValue {
  uint64_t u = 0;
  float f[4] = {0, 0, 0, 0};
  std::string s;

  int64_t integer() const { return static_cast<int64_t>(u); }
  bool boolean() const { return u != 0; }
  float real() const { return f[0]; }
  Vec3 vector() const { return Vec3{f[0], f[1], f[2]}; }
  const std::string& text() const { return s; }
};

// A field declared in ParserOptions::field.
struct FieldId {
  int32_t index = -1;
  friend bool operator==(FieldId, FieldId) = default;
};

// One entity of a class with declared fields, as of the current frame.
// Views are valid inside the handler call that got them.
class EntityView {
 public:
  EntityView() = default;
  explicit EntityView(const detail::Entity* e) : e_(e) {}
  explicit operator bool() const { return e_ != nullptr; }
  friend bool operator==(EntityView, EntityView) = default;
  // The entity index, -1 for an empty view.
  int index() const;

  // The value of a declared field; nullptr when there is no entity or the
  // field was declared for another class.
  const FieldValue* get(FieldId field) const;

 private:
  const detail::Entity* e_ = nullptr;
};

//-----------------------------------------------------------------------------
// [SECTION] Game state seen by handlers
//-----------------------------------------------------------------------------

// Team numbers are the game's: 0 unassigned, 1 spectators, 2 terrorists,
// 3 counter-terrorists.
enum Team : int { team_unassigned = 0, team_spectator = 1, team_t = 2, team_ct = 3 };

// One player (a connected client with a controller entity). Values are those
// of the current frame; a Player reference stays valid for the whole pass
// (players are never moved while the parser lives), so handlers may keep
// pointers to it, but the values change as the demo goes on. Members of the
// groups that ParserOptions::playerData leaves out keep their defaults.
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
  // The player's entities, for fields declared on "CCSPlayerController"
  // and "CCSPlayerPawn" (empty views when the player has none now).
  EntityView controller, pawn;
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
  std::vector<const Player*> participants() const;
  // A player by slot (the "userid" of legacy game events); nullptr when none
  // or 65535 ("nobody").
  const Player* bySlot(int slot) const {
    if (slot < 0 || static_cast<size_t>(slot) >= bySlot_.size()) return nullptr;
    return bySlot_[static_cast<size_t>(slot)].get();
  }
  // The player whose pawn a game event's pawn handle names ("userid_pawn":
  // index and serial); nullptr when none.
  const Player* byPawnHandle(uint64_t handle) const;
  // The existing entities of the class a declared field belongs to, in no
  // set order.
  std::vector<EntityView> entities(FieldId field) const;

  // Slots run from 0 to max_slots - 1.
  static constexpr int max_slots = 256;

 private:
  friend class GameStateEditor;
  DemoTick tick_;
  GameTick gameTick_;
  bool warmup_ = false, freezePeriod_ = false, tPresent_ = false, ctPresent_ = false;
  std::vector<std::unique_ptr<Player>> bySlot_;  // index = slot
  std::vector<const Player*> playerView_;        // non-null entries of bySlot_
  const detail::EntityTable* entities_ = nullptr;
};

//-----------------------------------------------------------------------------
// [SECTION] Game events
//-----------------------------------------------------------------------------
// Every legacy game event of a demo ("bomb_planted", "player_hurt", ...)
// reaches the handlers registered for its name with typed access to each of
// its keys. The key names and types are the demo's own (its event list).

// Key types of the event list, in the game's numbering.
enum class EventKeyType : uint8_t {
  none = 0,
  string = 1,
  float32 = 2,
  int32 = 3,    // "long"
  int16 = 4,    // "short"
  uint8 = 5,    // "byte"
  boolean = 6,
  uint64 = 7,
  pawn = 8,     // an entity handle of a player's pawn
  player = 9,   // a player slot (65535: nobody)
};

// One game event, valid inside the handler call.
class GameEvent {
 public:
  std::string_view name() const;
  DemoTick tick() const { return tick_; }

  // The event's keys in the event list's order.
  size_t keyCount() const;
  std::string_view keyName(size_t i) const;
  EventKeyType keyType(size_t i) const;
  bool has(std::string_view key) const;

  // The value of a key; `dflt` when the event lacks it. Numbers convert:
  // integer() of a float key truncates (dflt when out of range), real() of
  // an integer key widens, boolean() is integer() != 0.
  int64_t integer(std::string_view key, int64_t dflt = 0) const;
  uint64_t uint64(std::string_view key, uint64_t dflt = 0) const;
  float real(std::string_view key, float dflt = 0) const;
  bool boolean(std::string_view key) const { return integer(key, 0) != 0; }
  std::string_view text(std::string_view key) const;  // "" when missing
  // The player a player or pawn key names ("userid", "attacker",
  // "userid_pawn"); nullptr for nobody or unknown.
  const Player* player(std::string_view key) const;

  // Built by the reader (and by tests through the reader's internals).
  GameEvent(const detail::EventDescriptor& d, std::span<const detail::EventKeyValue> values,
            const GameState& state)
      : d_(&d), values_(values), state_(&state), tick_(state.tick()) {}

 private:
  const detail::EventKeyValue* find(std::string_view key) const;
  const detail::EventDescriptor* d_;
  std::span<const detail::EventKeyValue> values_;
  const GameState* state_;
  DemoTick tick_;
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
// [SECTION] Options: what a pass reads
//-----------------------------------------------------------------------------
// Handlers decide whether entities are decoded at all (see Parser); the
// options decide what of them is kept. Declared names are resolved to field
// indexes once, when the send tables and the class list arrive; a class or
// field the demo lacks fails the pass there (ErrorKind::unsupported).

// Groups of Player members; a pass stores the entity fields of the groups
// asked for only. Slot, user id, bot flag, name and SteamID64 of the
// userinfo table come with every pass that decodes entities.
enum PlayerData : unsigned {
  player_identity = 1u << 0,  // name and SteamID64 from the controller
  player_team = 1u << 1,
  player_life = 1u << 2,      // health, alive
  player_position = 1u << 3,  // position
  player_view = 1u << 4,      // yaw, pitch
  player_eye = 1u << 5,       // eye, eyeKnown, ducking
  player_all = (1u << 6) - 1,
};

struct ParserOptions {
  unsigned playerData = player_all;
  // Threads that decode entity data side by side when the demo is a file
  // (Parser's path constructor) split by full snapshots: 0 chooses by the
  // machine's cores, 1 reads on the calling thread alone. Handlers run on
  // the calling thread in demo order either way, with the same events and
  // the same game state.
  unsigned threads = 0;

  // Declares a field of an entity class, by the class's network name and
  // the field's name: a member ("m_iHealth"), a member of a component or a
  // pointer ("CBodyComponent.m_cellX", "m_pGameRules.m_bBombPlanted"), or a
  // member of a struct the send tables flatten into the class
  // ("m_vecViewOffset.m_vecZ"). Returns the id that reads its value.
  FieldId field(std::string className, std::string name) {
    fields.push_back({std::move(className), std::move(name)});
    return FieldId{static_cast<int32_t>(fields.size() - 1)};
  }

  struct DeclaredField {
    std::string className, name;
  };
  std::vector<DeclaredField> fields;  // FieldId::index = position here
};

// What a pass did, for diagnostics and benchmarks.
struct PassStats {
  uint64_t entityUpdates = 0;  // entity creations and updates read
  uint64_t fieldsDecoded = 0;  // changed fields walked in the bit stream
  uint64_t valuesStored = 0;   // of which kept (declared by the reader or the options)
  uint64_t sectionsSideBySide = 0;  // sections whose entity data other threads decoded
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
  explicit Parser(std::istream& in, ParserOptions options = {});
  // Reads the demo file at `file`, side by side where it can (see
  // ParserOptions::threads). A file that cannot be opened fails the pass
  // with ErrorKind::io.
  explicit Parser(const std::filesystem::path& file, ParserOptions options = {});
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
  // Every game event of that name ("bomb_planted", "player_hurt", ...), with
  // typed access to its keys. A name the demo's event list lacks gives a
  // warning when the list arrives.
  void onGameEvent(std::string name, std::function<void(const GameEvent&)> fn);
  // The name of every game event, for counts and diagnostics (costs nothing
  // more: the event itself is not decoded for it).
  void onGameEvent(std::function<void(std::string_view name)> fn);
  // Non-fatal oddities (an unknown event id, a skipped entry): never
  // swallowed, but each kind is reported once per pass.
  void onWarning(std::function<void(const std::string&)> fn);

  // Reads to the stop frame. Without entity-reading handlers (no kill,
  // frame, round or named game-event handler) entities are not decoded.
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
  PassStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cs2demo
