// The fake game's world: what the plugin reads of the game's memory where no
// interface describes it, laid out the way the plugin expects to find it.
//
//   GameResourceServiceClientV001  a service whose first 1,032 bytes hold
//       decoys and, at an offset chosen by the seed, the client entity system
//   the entity system  identity chunks of 112- or 120-byte identities:
//       controllers at indices 1 to 64, pawns and the observer's pawn in
//       other chunks, other entities around them
//   SchemaSystem_001  the type scope of "client.dll" with the classes and
//       fields the plugin resolves (offsets randomised by the seed; some
//       classes only by their client name "C_..."; names at odd addresses)
//   Source2EngineToClientStringTable001  the "userinfo" table
//   NetworkMessagesVersion001  messages by id and name, unserialize (slot 3),
//       FindOrCreateNetMessage (slot 20) and the flag of slots 22 and 23
//
// Every object is in memory of its own (mapped pages, never the heap), so a
// read past an object's end is a read the plugin must have checked, and a
// broken layout (Layout::breaks) can put null, misaligned, unmapped or
// guarded pointers at any step.
//
// The content (players, origins, observer target, voice packets, user
// commands, "userinfo" entries) comes from a demo's <demo>.fake.json:
//   {"controllers": [{"index": 1, "steamId": "7656...", "name": "x" or
//      "nameHex": "...", "team": 3, "alive": true, "local": false,
//      "hltv": false}],
//    "origins": [{"tick": 0, "index": 1, "x": 0, "y": 0, "z": 0}],
//    "observer": [{"tick": 0, "controller": 3} or {"tick": 0, "pawn": 3} or
//      {"tick": 0, "none": true}],
//    "voice": [{"tick": 10, "xuid": "...", "entity": 3}] (either may be left
//      out),
//    "commands": [{"tick": 12, "slot": 2, "buttons": 5} or {"tick": 12,
//      "slot": 2, "dataHex": "..."} or {"tick": 12, "slot": 2,
//      "deltaHex": "..."}] (no "slot": the field is left out),
//    "userinfo": [{"slot": 2, "xuid": "...", "name": "..."}]}
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakeworld {

// ---- Content -------------------------------------------------------------------
struct Controller {
  int index = 0;  // 1 to 64
  uint64_t steamId = 0;
  std::string name;  // bytes
  int team = 0;
  bool alive = true;
  bool local = false;
  bool hltv = false;
};
struct OriginKey {
  int tick = 0;
  int index = 0;  // the controller whose pawn moves
  float x = 0, y = 0, z = 0;
};
struct ObserverKey {
  int tick = 0;
  enum Kind { kNone, kController, kPawn } kind = kNone;
  int index = 0;
};
struct VoicePacket {
  int tick = 0;
  bool hasXuid = false;
  uint64_t xuid = 0;
  bool hasEntity = false;
  int entity = -1;
};
struct UserCommand {
  int tick = 0;
  bool hasSlot = false;
  int slot = -1;
  bool hasData = false;
  std::string data;  // wire bytes of a whole command
  bool hasDelta = false;
  std::string delta;
};
struct UserInfo {
  int slot = 0;
  uint64_t xuid = 0;
  std::string name;
};
struct Content {
  std::vector<Controller> controllers;
  std::vector<OriginKey> origins;
  std::vector<ObserverKey> observer;
  std::vector<VoicePacket> voice;
  std::vector<UserCommand> commands;
  std::vector<UserInfo> userinfo;
};
// Reads <demo>.fake.json; false with `error` set when it cannot.
bool ReadContent(const std::string& path, Content* out, std::string* error);
// The wire bytes of a whole command holding `buttons`.
std::string CommandBytes(uint64_t buttons);

// ---- Layout ----------------------------------------------------------------------
// Pointer steps a break can spoil, each as "<step>:<mode>" with the mode
// null, misaligned, unmapped or guard (guard pages on Windows; elsewhere the
// same as unmapped):
//   service, system, chunk0, pawn-chunk, instance, designer-name,
//   observer-services, scene-node, schema-system, scope, class-record,
//   field-array, field-name, field-type, type-name, string-tables,
//   userinfo-table, userinfo-record, userinfo-data, message-name
// and whole-layout breaks:
//   name-at-guard      the controllers' designer name ends at a guard page
//                      (a decoy entity's one runs into it)
//   fields-5000        CBasePlayerController has 5,000 fields
//   few-identities:N   chunk 0 holds 2 live identities until frame N
//   missing-required   the schema has no m_hObserverTarget
//   missing-optional   no m_sSanitizedPlayerName, m_bIsPlayerNameDirty
//   readonly-controller  the controllers' memory cannot be written
//   userinfo-absurd    a "userinfo" record claims 2 GB of data
//   usercmd-id-wrong   id 76 names another message
//   network-missing    no NetworkMessagesVersion001
struct Layout {
  unsigned seed = 1;
  int identitySize = 120;
  std::set<std::string> breaks;
};

// ---- The world --------------------------------------------------------------------
// Builds the world once per process and registers its interfaces with the
// fake tier0 (fakehost_interface), where the fake engine2, schemasystem
// and networksystem libraries and the app-system factory find them.
void Build(const Layout& layout);
const Layout& CurrentLayout();
// The interface of this name (null when left out or broken to null).
void* Interface(const char* name);
// Lines describing the layout (the seed's offsets), for the transcript.
std::vector<std::string> Describe();

// Replaces the players and the rest (game thread).
void SetContent(const Content& content);
const Content& CurrentContent();
// Applies the origins and the observer target at `tick`, and the
// few-identities break at `frame` (game thread).
void SetTick(int tick, long frame);

// Direct access for tests: the controller's fields as the game holds them.
std::string ControllerName(int index);
std::string SanitizedName(int index);
bool NameDirty(int index);
void SetNameDirty(int index, bool dirty);
void SetControllerName(int index, const std::string& name);
void SetOrigin(int index, float x, float y, float z);
void SetObserverTarget(ObserverKey::Kind kind, int index);
long SchemaLookups();  // calls of the type scope's class lookup

// ---- Network messages ---------------------------------------------------------------
// Unserializes one message through slot 3 (the plugin's hook once installed)
// and checks that the game's function saw its arguments unchanged and the
// caller the game's result, `gameResult` (a message the game could not
// unserialize is false); returns the result.
bool SendVoice(const VoicePacket& packet, bool gameResult = true);
bool SendUserCommands(const std::vector<UserCommand>& commands, bool gameResult = true);
bool SendTickNotice(int tick);
// Calls FindOrCreateNetMessage (slot 20) once; "findorcreate ..." lines.
void CallFindOrCreate();
struct NetStats {
  long sent = 0, unchanged = 0, resultsOk = 0;
};
NetStats Stats();
// The slot-22/23 flag.
bool InterfaceFlag();

// A thread of the network system: sends the content's voice packets and
// user commands once `tick()` has reached theirs (every seventh of each
// kind one the game fails to unserialize), with a tick notice now and then,
// until stopped.
class NetworkThread {
 public:
  explicit NetworkThread(std::function<int()> tick);
  ~NetworkThread();
  void Stop();
  long delivered() const { return delivered_.load(); }

 private:
  std::function<int()> tick_;
  std::atomic<bool> stop_{false};
  std::atomic<long> delivered_{0};
  std::thread thread_;
};

}  // namespace fakeworld
