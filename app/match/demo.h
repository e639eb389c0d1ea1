// Demo intake and the match model.
//
// [SECTION] Match model
// [SECTION] Intake
// [SECTION] Reading
//
// A demo file (plain or compressed) becomes a `match`: the map, the tick rate,
// the rounds with their kills, each player's deaths and, for the renderers, a
// thinned-out series of player positions. A match is built once and only read
// afterwards; it may be shared freely between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/base/files.h"
#include "cs2demo/demo.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Match model
//-----------------------------------------------------------------------------

// Every position in a demo is the reader's DemoTick (the demo's own frame
// tick, never the server's); a distance between two of them is a plain
// number of ticks. Seconds become ticks with ticksOf (highlights.h).
using cs2demo::DemoTick;
// `t` moved by `n` ticks (earlier when negative), held within a tick's range.
DemoTick tickAfter(DemoTick t, std::int64_t n);
// The ticks from `from` to `to`; negative when `to` is earlier.
constexpr std::int64_t ticksBetween(DemoTick from, DemoTick to) {
  return std::int64_t(to.value) - from.value;
}
// The time of `t` in seconds from the demo's start, at `rate` ticks a second.
constexpr double secondsAt(DemoTick t, double rate) { return t.value / rate; }

// Team numbers are the game's: 2 terrorists, 3 counter-terrorists
// (0 unassigned, 1 spectators).
constexpr int teamT = 2;
constexpr int teamCT = 3;

// A position in the map's plane, in game units.
struct point {
  double x = 0;
  double y = 0;
};

// The special kind of a kill: how it was made, or, for a death that the
// "deaths" mode shows, how it answered the player's own play (fastPick,
// instantTrade). labelText gives the English text that titles and captions
// show ("Trick shot"); none has the empty text.
enum class killLabel : std::uint8_t {
  none,
  knife,         // "Knife"
  zeus,          // "Zeus"
  trickShot,     // "Trick shot": a kill with a decoy, flashbang or smoke grenade
  noScope,       // "No scope"
  blind,         // "Blind": the killer was flashed
  smoke,         // "Smoke": through a smoke cloud
  wallbang,      // "Wallbang": a headshot through an object
  longShot,      // "Long shot": a headshot from more than longShotDistance
  fastPick,      // "Fast pick"
  instantTrade,  // "Instant trade"
};
std::string_view labelText(killLabel label);

// A headshot from further than this (game units, in the map's plane) is a
// long shot.
constexpr double longShotDistance = 2200;

// One kill. `tick`, `victim` and `headshot` are what highlights.json shows.
struct kill {
  DemoTick tick;       // when the kill happened
  std::string victim;  // the victim's name
  bool headshot = false;
  std::string killer;    // the killer's player id
  std::string target;    // the victim's player id
  std::string name;      // the killer's name
  int slot = 0;          // the killer's user id + 1 (the spectator camera's number)
  int team = 0;          // the killer's team
  int aloneAgainst = 0;  // 0 with a living team-mate, else the living opponents (victim included)
  killLabel special = killLabel::none;
  int victimSlot = 0;   // the victim's user id + 1
  std::string caption;  // title overlay texts, set by the director
  std::string badge;
  bool posthumous = false;  // the killer was already dead
  point from;               // the killer's position
  point to;                 // the victim's position
};

struct round {
  int number = 0;  // 1, 2, 3 ... in order of first use; 0 when never used
  DemoTick start;  // the round-start tick (0 for a round opened implicitly)
  DemoTick end;    // the next round's start, or the match's end for the last round
  std::vector<kill> kills;
  int winner = 0;    // the winning team (0 until the round ended)
  DemoTick decided;  // the round-end tick (0 until then)
  DemoTick live;     // the freeze-time-end tick (0 until then)
  // Each playing participant's team at freeze-time end; absent until then.
  std::optional<std::map<std::string, int>> teams;
};

// One living player at a sampled tick, as match::at and match::actorsOf
// give it.
struct actor : point {
  std::string id;  // player id
  std::string name;
  double z = 0;      // height
  double eye = 0;    // absolute eye height; only at 32 samples per second, else 0
  double yaw = 0;    // degrees
  double pitch = 0;  // degrees; only at 32 samples per second, else 0
  bool ct = false;   // on the counter-terrorist side
  int hp = 0;        // health 1 to 100
};

// Seconds over which positions of sampled frames are carried or
// interpolated (match::at).
constexpr double interpolationReach = 0.5;

// A player as the samples name them: the id with the name at the time (a
// player who renames becomes a second person).
struct person {
  std::string id;
  std::string name;
};

// One living player at a sampled tick as a match keeps it: 28 bytes, the
// reader's own precision. An actor with the person's id and name spelled out
// comes from match::actorOf.
struct sample {
  float x = 0, y = 0, z = 0;
  float eye = 0;    // absolute eye height; only at 32 samples per second, else 0
  float yaw = 0;    // degrees
  float pitch = 0;  // degrees; only at 32 samples per second, else 0
  std::uint16_t who = 0;  // the person: an index into match::people
  std::uint8_t hp = 0;    // health 1 to 100
  bool ct = false;        // on the counter-terrorist side
};

// One sampled tick: its samples are match::samples[first, first + count).
struct frame {
  DemoTick tick;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Bounds far above any real match; a demo beyond one of them is corrupt
// (parseDemo fails). A 40-minute match at 32 samples a second has about
// 77,000 frames of ten players and a few hundred kills and rounds.
constexpr std::size_t maxKills = 100000;    // kills and other deaths counted
constexpr std::size_t maxRounds = 10000;
constexpr std::size_t maxFrames = std::size_t(1) << 21;
constexpr std::size_t maxSamples = std::size_t(1) << 23;
constexpr std::size_t maxPeople = 65535;
// Names as the game allows them: longer names from a demo are cut to this
// many bytes, at a character's boundary.
constexpr std::size_t nameBytes = 128;

struct match {
  std::string map;                    // from the server-info message; empty when none
  double rate = 0;                    // ticks per second, in (0, 1024]
  DemoTick end;                       // the last tick seen plus 1
  bool localPOV = false;              // a player's own recording, not a server-side one
  std::vector<round> rounds;          // in demo order
  std::vector<frame> frames;          // in increasing tick order; empty unless sampling was asked
  std::vector<sample> samples;        // the frames' living players, frame after frame
  std::vector<person> people;         // everyone the samples name
  std::map<std::string, int> deaths;  // deaths outside warm-up by player id

  // The living players of a sampled frame.
  std::span<const sample> samplesOf(const frame& f) const {
    return std::span<const sample>(samples).subspan(f.first, f.count);
  }
  const std::string& idOf(const sample& s) const { return people[s.who].id; }
  actor actorOf(const sample& s) const;
  std::vector<actor> actorsOf(const frame& f) const;
  // Appends a frame of these actors at tick t (after every frame there is),
  // with their people added as needed; for matches made by hand.
  void addFrame(DemoTick t, const std::vector<actor>& actors);

  // Where every living player was at the fractional tick t: the sampled frame
  // at or before t, interpolated towards the next one. Empty when no frame
  // lies within interpolationReach before t.
  std::vector<actor> at(double t) const;
};

// "<SteamID64>" for a human with a known SteamID64, else "bot-<user id>".
std::string playerID(const cs2demo::Player& p);

//-----------------------------------------------------------------------------
// [SECTION] Intake
//-----------------------------------------------------------------------------

// Every caller passes this limit: 2 GiB.
constexpr uint64_t demoLimit = uint64_t(2) << 30;

// A plain demo ready to be read: the given file itself, or the decompressed
// copy of a compressed one. The copy is a scratch file in the temporary
// folder ("orvane-*.dem"), which lives only as long as this object: it has
// no name another process could open, and a process killed at any moment
// leaves nothing behind.
class plainDemo {
 public:
  plainDemo() = default;
  explicit plainDemo(std::string path) : path_(std::move(path)) {}
  explicit plainDemo(scratchFile copy)
      : path_(copy.path()), copy_(std::move(copy)), unpacked_(true) {}

  // Opens the plain demo for reading, in this process, while this object
  // lives.
  const std::string& path() const { return path_; }
  // Whether it is a decompressed copy.
  bool unpacked() const { return unpacked_; }

 private:
  std::string path_;
  scratchFile copy_;
  bool unpacked_ = false;
};

// The plain demo of `path`: `path` itself for a plain CS2 demo, else its
// decompressed bytes (bzip2, gzip or Zstandard; every member, stream or
// frame, skippable frames passed over) in a scratch file, at most `limit`
// bytes.
result<plainDemo> unpackLimited(const std::string& path, uint64_t limit);

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------

// Reads the plain demo at `path` into `m`, with fps player samples per second
// (0: no frames; 16: radar; 32: first person, with eye height and pitch).
// On failure `m` holds what was read so far. threads: how many threads
// decode the demo's sections side by side (0: as many as the machine's cores
// allow; 1: one pass on the calling thread); the match is the same either way.
status parseDemo(const std::string& path, int fps, match& m, unsigned threads = 0);

// The handler logic of parseDemo, apart from the reader so it can be driven
// with hand-made game states. Call the event methods in demo order, then
// finish() once with the demo's tick rate. Past one of the match's bounds the
// builder stops taking events and failed() tells why ("more than 100000
// kills in one match (tick 5000)").
class matchBuilder {
 public:
  matchBuilder(match& m, int fps) : m_(m), fps_(fps) {}

  void povDetected();
  void serverInfo(const cs2demo::ServerInfo& info);
  void roundStart(const cs2demo::GameState& gs);
  void freezeTimeEnd(const cs2demo::GameState& gs);
  void roundEnd(const cs2demo::GameState& gs, const cs2demo::RoundEnd& e);
  void onKill(const cs2demo::GameState& gs, const cs2demo::Kill& k);
  // After each demo frame; tickRate is the demo's rate known so far.
  void frameDone(const cs2demo::GameState& gs, double tickRate);
  // Checks the tick rate and closes the last round.
  status finish(double tickRate);
  const status& failed() const { return failed_; }
  // Stops the builder with this failure, unless it failed already.
  void fail(failure f) {
    if (!failed_) failed_ = std::move(f);
  }

 private:
  // What the samples know of the player in a slot: who holds it now. A
  // slot that another player takes (a substitute, a bot replaced) is looked
  // up again.
  struct occupant {
    std::uint64_t steamId = 0;
    bool bot = false;
    int userId = -1;
    std::string name;
    std::uint16_t who = 0;
    bool known = false;
  };

  round& current();
  // The person of the player in this slot now; false past maxPeople.
  bool personOf(const cs2demo::Player& p, std::uint16_t& who);
  bool over(bool past, const char* what, std::size_t bound, const cs2demo::GameState& gs);

  match& m_;
  int fps_;
  int counter_ = 0;
  bool killFlag_ = false;
  int lastSampled_ = -1;
  std::size_t deaths_ = 0;
  status failed_;
  std::map<const cs2demo::Player*, occupant> slots_;
  std::map<std::pair<std::string, std::string>, std::uint16_t> people_;
};

}  // namespace orvane
