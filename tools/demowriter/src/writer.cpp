// Turns a scenario into a demo: signon (header, server info, string tables,
// send tables, class info, game event list), then one packet per tick with
// the entity changes of that tick and its game events, full packets at
// intervals, stop and file info.
#include <demowriter/demowriter.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

#include "bits.h"
#include "compress.h"
#include "container.h"
#include "demo.pb.h"
#include "gameevents.pb.h"
#include "netmessages.pb.h"
#include "networkbasetypes.pb.h"
#include "schema.h"
#include "sim.h"

namespace demowriter {

namespace {

// Width of the serial in an entity's create record; spawnDynamic masks its serials to the same
// width, so the two must agree.
constexpr int kSerialBits = 17;
constexpr size_t kMaxEntities = 2048;
// The userid that events carry where there is no player, such as a kill without a killer.
constexpr uint32_t kNobody = 65535;

// ---------------------------------------------------------------- entities

struct Slot {
  // The value already encoded as bits. Comparing and sending work on these bits, so no later step
  // needs to know the field's type.
  std::vector<uint8_t> data;
  int bits = -1;  // -1: never set
  bool dirty = false;
};

// One entry of the world's list. A null cls marks the entry as free; its serial is kept even then,
// so that the next entity at this index can be told from the last.
struct Entity {
  int index = -1;
  const ClassDef* cls = nullptr;
  int serial = 1;
  // Decides between a create record and an update, and whether a removal has to be told to the
  // client at all.
  bool created = false;  // sent to the client
  std::vector<Slot> slots;
  bool dirty = false;
  bool removed = false;  // leaves the world with the next packet
};

// Entity handles: in entity fields the index in the low 14 bits and the
// serial above; in game events ("userid_pawn") a 15-bit index, as the game
// writes them.
uint32_t handleOf(int index, int serial) {
  // Index 70 with serial 1 gives 70 + 16384 = 16454.
  return static_cast<uint32_t>(index) | (static_cast<uint32_t>(serial) << 14);
}
// The same pawn, index 70 with serial 1, is 70 + 32768 = 32838 here, so the two kinds of handle
// must not be mixed.
uint32_t eventHandleOf(int index, int serial) {
  return static_cast<uint32_t>(index) | (static_cast<uint32_t>(serial) << 15);
}

class World {
 public:
  // Room for every index up front: references to entities stay valid.
  explicit World(const Schema& schema) : schema_(schema) { ents_.reserve(kMaxEntities); }

  Entity& spawn(int index, const std::string& cls) {
    // The unsigned cast makes a negative index fail this test too. The limit also keeps ents_
    // within the reserved capacity, without which resize could move the entities and break
    // references that callers hold.
    if (static_cast<size_t>(index) >= kMaxEntities)
      throw std::logic_error("entity index out of range");
    if (static_cast<size_t>(index) >= ents_.size()) ents_.resize(static_cast<size_t>(index) + 1);
    Entity& e = ents_[static_cast<size_t>(index)];
    e.index = index;
    e.cls = &schema_.cls(cls);
    // All slots start as never set, so fields of an earlier entity at this index cannot leak into
    // the new one. The serial and created flag are left as they are; spawnDynamic sets both
    // itself.
    e.slots.assign(e.cls->leaves.size(), Slot{});
    return e;
  }
  // An entity of the match's own making (a dropped weapon, a grenade in
  // flight, the bomb) at the lowest free index from firstDynamic on; an index
  // used before gets the next serial, as the game's entity list does.
  Entity& spawnDynamic(const std::string& cls) {
    for (size_t i = firstDynamic; i < kMaxEntities; ++i) {
      // An entry flagged as removed still waits for its delete record in the next packet, so its
      // index cannot be given out again within the same tick.
      if (i < ents_.size() && (ents_[i].cls || ents_[i].removed)) continue;
      const int serial = i < ents_.size() && ents_[i].serial > 0 ? ents_[i].serial + 1 : 1;
      Entity& e = spawn(static_cast<int>(i), cls);
      // After the highest 17-bit serial the mask gives 0, and the test above then starts the next
      // one at 1.
      e.serial = serial & ((1 << kSerialBits) - 1);
      e.created = false;
      return e;
    }
    throw std::logic_error("no free entity index");
  }
  // The entity leaves the world with the next packet.
  void remove(int index) {
    // Only flags the entity. packetEntities writes the delete record and frees the entry, so until
    // then the index stays taken. Removing a free entry does nothing.
    Entity& e = at(index);
    if (!e.cls) return;
    e.removed = true;
  }
  // No range check: the index must be one the list already reaches.
  Entity& at(int index) { return ents_[static_cast<size_t>(index)]; }
  int leaf(const Entity& e, const std::string& name) const { return schema_.leaf(*e.cls, name); }

  // Value setters: encode by the leaf's declared encoding and mark the slot
  // dirty when the encoded bits differ from what the client has.
  void setU(Entity& e, int leaf, uint64_t v) {
    // The leaf indexes the class's leaves directly, so the -1 that MatchWriter::L returns for a
    // missing field must be caught before a setter is called.
    const FieldDef& d = *e.cls->leaves[static_cast<size_t>(leaf)].def;
    scratch_.clear();
    switch (d.enc) {
      case Enc::boolean:
      case Enc::pointer: scratch_.boolean(v != 0); break;
      case Enc::fixed64: scratch_.bits(v, 64); break;
      case Enc::varint: scratch_.varint32(static_cast<int32_t>(v)); break;
      // Covers plain unsigned fields and simulation times, both of which are written as unsigned
      // varints.
      default: scratch_.varuint(v);
    }
    store(e, leaf);
  }
  void setI(Entity& e, int leaf, int32_t v) {
    const FieldDef& d = *e.cls->leaves[static_cast<size_t>(leaf)].def;
    scratch_.clear();
    // A signed value in an unsigned field keeps its 32-bit pattern, so -1 would go out as
    // 4294967295.
    if (d.enc == Enc::varint)
      scratch_.varint32(v);
    else
      scratch_.varuint(static_cast<uint32_t>(v));
    store(e, leaf);
  }
  void setF(Entity& e, int leaf, float v) {
    const FieldDef& d = *e.cls->leaves[static_cast<size_t>(leaf)].def;
    scratch_.clear();
    if (d.enc == Enc::qfloat)
      writeQuantized(scratch_, d, v);
    else
      scratch_.float32(v);
    store(e, leaf);
  }
  void setS(Entity& e, int leaf, const std::string& v) {
    scratch_.clear();
    scratch_.string(v);
    store(e, leaf);
  }
  void setAngles(Entity& e, int leaf, float pitch, float yaw) {
    scratch_.clear();
    // Roll is fixed at 0; the poses have only pitch and yaw.
    writeAngles(scratch_, pitch, yaw, 0);
    store(e, leaf);
  }
  // Origin through the body component: cell (512 units) and offset.
  void setOrigin(Entity& e, const int leaves[6], float x, float y, float z) {
    const float v[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
      // Shifting by 16384 makes coordinates from -16384 up non-negative, which the unsigned cell
      // needs. For x = -100 the shifted value is 16284, the cell 31 and the offset 16284 - 15872 =
      // 412; a reader gets 31 * 512 + 412 - 16384 = -100 back. The first three leaves take the
      // cells, the last three the offsets.
      double shifted = double(v[a]) + 16384.0;
      int cell = static_cast<int>(std::floor(shifted / 512.0));
      setU(e, leaves[a], static_cast<uint64_t>(cell));
      setF(e, leaves[3 + a], static_cast<float>(shifted - cell * 512.0));
    }
  }

  // The entity's changes as entity data: one (path ops, values) block.
  void writeFields(BitWriter& w, Entity& e, bool all) {
    // Paths go first and values after them, so a reader pairs the nth value with the nth path.
    // Both loops must therefore use the same test and the same order. A slot that was never set is
    // left out even when all fields are asked for.
    FieldPathEncoder fp;
    for (size_t i = 0; i < e.slots.size(); ++i) {
      const Slot& s = e.slots[i];
      if (s.bits >= 0 && (all || s.dirty)) fp.encode(w, e.cls->leaves[i].path);
    }
    fp.finish(w);
    for (Slot& s : e.slots) {
      if (s.bits >= 0 && (all || s.dirty)) {
        // A value need not fill whole bytes: 19 bits are written as two full bytes and then 3 bits
        // of the third.
        size_t full = static_cast<size_t>(s.bits) / 8;
        w.bytes({s.data.data(), full});
        if (int rest = s.bits & 7) w.bits(s.data[full], rest);
      }
      // Cleared whether or not the slot was written, so the next delta starts from what this block
      // has told the reader.
      s.dirty = false;
    }
    e.dirty = false;
  }

  // svc_PacketEntities of every changed entity (or all, for a full packet).
  std::string packetEntities(bool full, int serverTick, int classBits) {
    // The first packet has nothing to be a delta of, though it comes from the ordinary per-tick
    // path: no entity is created yet, so each one in use goes out as a create record and the delta
    // flag is off.
    const bool firstFrame = !anyCreated_;
    anyCreated_ = true;
    BitWriter w;
    int prev = -1, count = 0;
    // The list is walked in index order because each record stores only the gap to the one before.
    // Entities 0, 1 and 70 give gaps 0, 0 and 68, so free entries cost nothing.
    for (Entity& e : ents_) {
      if (!e.cls) continue;
      if (e.removed) {
        // An entity that came and went between two packets was never sent, so it disappears
        // without a record.
        if (e.created) {
          w.ubitvar(static_cast<uint32_t>(e.index - prev - 1));
          prev = e.index;
          ++count;
          w.bits(3, 2);  // leaves and is deleted
        }
        // Resetting the entry frees the index, but the serial survives the reset so that
        // spawnDynamic can count on from it.
        const int serial = e.serial;
        e = Entity{};
        e.index = -1;
        e.serial = serial;
        continue;
      }
      // A full packet creates all entities anew with their current values, so a reader can start
      // from it without the packets before.
      const bool create = full || !e.created;
      if (!create && !e.dirty) continue;
      w.ubitvar(static_cast<uint32_t>(e.index - prev - 1));
      prev = e.index;
      ++count;
      if (create) {
        w.bits(2, 2);
        // The id width must be the one that follows from the schema's class list; classBits_ is
        // taken from there for this reason.
        w.bits(static_cast<uint32_t>(e.cls->id), classBits);
        w.bits(static_cast<uint32_t>(e.serial), kSerialBits);
        w.varuint(0);
        writeFields(w, e, true);
        e.created = true;
      } else {
        w.bits(0, 2);
        writeFields(w, e, false);
      }
    }
    cs2proto::CSVCMsg_PacketEntities pe;
    pe.set_max_entries(prev + 1);
    pe.set_updated_entries(count);
    pe.set_legacy_is_delta(!full && !firstFrame);
    pe.set_update_baseline(false);
    pe.set_baseline(0);
    pe.set_delta_from(full ? -1 : serverTick - 1);
    pe.set_entity_data(std::string(w.data().begin(), w.data().end()));
    pe.set_server_tick(static_cast<uint32_t>(serverTick));
    pe.set_active_spawngroup_handle(1);
    pe.set_max_spawngroup_creationsequence(1);
    return pe.SerializeAsString();
  }

 private:
  // Common end of the setters. When the encoded bits are the same as before, nothing is marked, so
  // callers may set a field at each tick and only real changes reach the packet.
  void store(Entity& e, int leaf) {
    Slot& s = e.slots[static_cast<size_t>(leaf)];
    const auto& d = scratch_.data();
    const int bits = static_cast<int>(scratch_.bitCount());
    if (s.bits == bits && s.data.size() == d.size() &&
        std::equal(d.begin(), d.end(), s.data.begin()))
      return;
    s.data.assign(d.begin(), d.end());
    s.bits = bits;
    s.dirty = true;
    e.dirty = true;
  }

  // Must lie above the last fixed index of MatchWriter's layout below the pistols, and
  // spawnDynamic skips the pistols because their entries are in use.
  static constexpr size_t firstDynamic = 300;  // the match's own entities: up to 1799
  const Schema& schema_;
  std::vector<Entity> ents_;
  // Shared by the setters, each of which clears it first; it holds just one value at a time.
  BitWriter scratch_;
  bool anyCreated_ = false;
};

// ---------------------------------------------------------------- events

enum EventId {
  // The ids link an event to its entry in the event list, from which a reader learns the key names
  // and types. Each id that is sent needs an entry in eventDescs.
  ev_player_spawn = 11,
  ev_player_hurt = 16,
  ev_round_start = 47,
  ev_round_end = 48,
  ev_round_freeze_end = 51,
  ev_player_death = 53,
  ev_round_announce_match_start = 103,
  ev_round_officially_ended = 107,
  ev_begin_new_match = 114,
  ev_weapon_fire = 160,
  ev_round_prestart = 186,
  ev_round_poststart = 187,
  ev_bomb_planted = 138,
  ev_bomb_defused = 139,
  ev_bomb_exploded = 140,
};

// Key types of the legacy event list.
enum KeyType {
  k_string = 1,
  k_float = 2,
  k_long = 3,
  k_short = 4,
  k_byte = 5,
  k_bool = 6,
  k_uint64 = 7,
  k_pawn = 8,
  k_player = 9
};

// The order of keys matters: the list announces them in this order, and an event carries its
// values in the same order without names.
struct EventDesc {
  int id;
  const char* name;
  std::vector<std::pair<const char*, KeyType>> keys;
};

// The one source for both the announced list and the events themselves, which is what keeps them
// in step. It is built on first use and lives until the program ends, so an Event can keep a
// pointer into it.
const std::vector<EventDesc>& eventDescs() {
  static const std::vector<EventDesc> d = {
      {ev_player_spawn, "player_spawn", {{"userid", k_player}, {"userid_pawn", k_pawn}}},
      {ev_player_hurt,
       "player_hurt",
       {{"userid", k_player},
        {"userid_pawn", k_pawn},
        {"attacker", k_player},
        {"attacker_pawn", k_pawn},
        {"health", k_byte},
        {"armor", k_byte},
        {"weapon", k_string},
        {"dmg_health", k_short},
        {"dmg_armor", k_byte},
        {"hitgroup", k_byte}}},
      {ev_round_start,
       "round_start",
       {{"timelimit", k_long}, {"fraglimit", k_long}, {"objective", k_string}}},
      {ev_round_end,
       "round_end",
       {{"winner", k_byte},
        {"reason", k_byte},
        {"message", k_string},
        {"legacy", k_byte},
        {"player_count", k_short},
        {"nomusic", k_byte}}},
      {ev_round_freeze_end, "round_freeze_end", {}},
      {ev_player_death,
       "player_death",
       {{"userid", k_player},
        {"userid_pawn", k_pawn},
        {"attacker", k_player},
        {"attacker_pawn", k_pawn},
        {"assister", k_player},
        {"assister_pawn", k_pawn},
        {"assistedflash", k_bool},
        {"weapon", k_string},
        {"weapon_itemid", k_string},
        {"weapon_fauxitemid", k_string},
        {"weapon_originalowner_xuid", k_string},
        {"headshot", k_bool},
        {"dominated", k_short},
        {"revenge", k_short},
        {"wipe", k_short},
        {"penetrated", k_short},
        {"noreplay", k_bool},
        {"noscope", k_bool},
        {"thrusmoke", k_bool},
        {"attackerblind", k_bool},
        {"distance", k_float},
        {"dmg_health", k_short},
        {"dmg_armor", k_byte},
        {"hitgroup", k_byte},
        {"attackerinair", k_bool}}},
      {ev_round_announce_match_start, "round_announce_match_start", {}},
      {ev_round_officially_ended, "round_officially_ended", {}},
      {ev_begin_new_match, "begin_new_match", {}},
      {ev_weapon_fire,
       "weapon_fire",
       {{"userid", k_player}, {"userid_pawn", k_pawn}, {"weapon", k_string}, {"silenced", k_bool}}},
      {ev_round_prestart, "round_prestart", {}},
      {ev_round_poststart, "round_poststart", {}},
      {ev_bomb_planted,
       "bomb_planted",
       {{"userid", k_player}, {"userid_pawn", k_pawn}, {"site", k_short}}},
      {ev_bomb_defused,
       "bomb_defused",
       {{"userid", k_player}, {"userid_pawn", k_pawn}, {"site", k_short}}},
      {ev_bomb_exploded,
       "bomb_exploded",
       {{"userid", k_player}, {"userid_pawn", k_pawn}, {"site", k_short}}},
  };
  return d;
}

// Builds one event with its values in descriptor order.
class Event {
 public:
  // An id without a descriptor leaves desc_ null, and bytes would then dereference it, so add the
  // descriptor before using a new id.
  explicit Event(int id) : id_(id) {
    for (const EventDesc& d : eventDescs())
      if (d.id == id) desc_ = &d;
  }
  // Values are collected by name in any order. A key that the descriptor doesn't have is dropped
  // in bytes without an error, so a misspelt name simply sends the default.
  Event& set(const char* key, int64_t v) {
    ints_[key] = v;
    return *this;
  }
  Event& set(const char* key, const std::string& v) {
    strs_[key] = v;
    return *this;
  }
  Event& setF(const char* key, float v) {
    floats_[key] = v;
    return *this;
  }
  std::string bytes() const {
    cs2proto::CMsgSource1LegacyGameEvent m;
    m.set_eventid(id_);
    // Walks the descriptor rather than the values that were set, so missing keys still take their
    // place as 0, false or an empty string. For a death, dominated and revenge are filled this
    // way.
    for (const auto& [name, type] : desc_->keys) {
      auto* k = m.add_keys();
      k->set_type(type);
      auto in = ints_.find(name);
      int64_t iv = in != ints_.end() ? in->second : 0;
      switch (type) {
        case k_string: {
          auto s = strs_.find(name);
          k->set_val_string(s != strs_.end() ? s->second : "");
          break;
        }
        case k_float: {
          auto f = floats_.find(name);
          k->set_val_float(f != floats_.end() ? f->second : 0);
          break;
        }
        case k_long:
        // Pawn handles need more than 16 bits and so travel as long; the signed cast keeps the -1
        // that stands for nobody.
        case k_pawn: k->set_val_long(static_cast<int32_t>(iv)); break;
        case k_short:
        // The protobuf value is wider than its name suggests, so kNobody arrives as 65535 and does
        // not turn into -1.
        case k_player: k->set_val_short(static_cast<int32_t>(iv)); break;
        case k_byte: k->set_val_byte(static_cast<int32_t>(iv)); break;
        case k_bool: k->set_val_bool(iv != 0); break;
        case k_uint64: k->set_val_uint64(static_cast<uint64_t>(iv)); break;
      }
    }
    return m.SerializeAsString();
  }

 private:
  int id_;
  const EventDesc* desc_ = nullptr;
  std::map<std::string, int64_t> ints_;
  std::map<std::string, std::string> strs_;
  std::map<std::string, float> floats_;
};

// Goes out during signon, before the first tick's events, since those can't be read without it.
std::string eventList() {
  cs2proto::CMsgSource1LegacyGameEventList m;
  for (const EventDesc& d : eventDescs()) {
    auto* e = m.add_descriptors();
    e->set_eventid(d.id);
    e->set_name(d.name);
    for (const auto& [name, type] : d.keys) {
      auto* k = e->add_keys();
      k->set_type(type);
      k->set_name(name);
    }
  }
  return m.SerializeAsString();
}

// ---------------------------------------------------------------- string tables

struct TableEntry {
  std::string key;
  std::string value;
};

// Entries are written as consecutive indexes from 0, so an entry's position in the vector is its
// index in the table. The value's length is counted in bytes.
std::string stringTableData(const std::vector<TableEntry>& entries) {
  BitWriter w;
  for (const TableEntry& e : entries) {
    w.boolean(true);   // next index
    w.boolean(true);   // has a key
    w.boolean(false);  // no history reference
    w.string(e.key);
    w.boolean(true);  // has a value
    w.ubitvar(static_cast<uint32_t>(e.value.size()));
    w.bytes(e.value);
  }
  return std::string(w.data().begin(), w.data().end());
}

std::string createStringTable(const std::string& name, const std::vector<TableEntry>& entries) {
  cs2proto::CSVCMsg_CreateStringTable t;
  t.set_name(name);
  t.set_num_entries(static_cast<int>(entries.size()));
  t.set_user_data_fixed_size(false);
  t.set_user_data_size(0);
  t.set_user_data_size_bits(0);
  t.set_flags(0);
  const std::string data = stringTableData(entries);
  t.set_string_data(data);
  t.set_uncompressed_size(static_cast<int>(data.size()));
  t.set_data_compressed(false);
  // Must match the ubitvar length that stringTableData writes: this flag tells the reader to
  // expect a variable-width size instead of a fixed one.
  t.set_using_varint_bitcounts(true);
  return t.SerializeAsString();
}

// ---------------------------------------------------------------- the match

// The game's round-end reasons: 1 target bombed, 7 bomb defused, 8 the
// terrorists eliminated, 9 the counter-terrorists eliminated.
int roundReason(const Round& r) {
  // A reason given in the scenario wins, then the bomb, then the winner. A defused round won by
  // side 3 gives 7, while the same win without a bomb gives 8.
  if (r.reason) return r.reason;
  if (r.bomb.exploded) return 1;
  if (r.bomb.defused) return 7;
  return r.winner == 2 ? 9 : 8;
}

class MatchWriter {
 public:
  // Members are built in the order they are declared, not as listed here: schema_ has to come
  // before world_, which refers to it, and before classBits_. The scenario is held by reference
  // and must outlive the writer.
  MatchWriter(const Scenario& s, const std::filesystem::path& out)
      : s_(s), sim_(s), world_(schema_), file_(out), classBits_(schema_.classIdBits()) {}

  WriteStats run();

 private:
  // Entity layout: controllers at 1..64 (slot + 1), then teams, the rules
  // proxy, pawns and weapons.
  static int controllerIndex(int p) { return p + 1; }
  // Teams 0 to 3 take 65 to 68, right below the rules at 69. Pawns, rifles and knives then get 70
  // indexes each (70, 140 and 210 onwards), so more players than that would make the ranges
  // overlap; the controllers already meet the teams after 64.
  static int teamIndex(int team) { return 65 + team; }
  static constexpr int rulesIndex = 69;
  static int pawnIndex(int p) { return 70 + p; }
  static int weaponIndex(int p) { return 140 + p; }
  static int knifeIndex(int p) { return 210 + p; }
  // Placed above the range that the match's own entities fill, so that range stays in one piece.
  static int pistolIndex(int p) { return 1800 + p; }
  static constexpr int chickens = 4;

  void signon();
  void createEntities();
  void tick(int t);
  // What lies about the match besides the players (see props()).
  void props(int t, std::vector<std::pair<int, std::string>>& sounds);
  void dropOnDeath(int t, int victim);
  int L(const Entity& e, const char* name);
  void place(Entity& e, float x, float y, float z);
  Entity& prop(const char* cls, int team, uint32_t owner, float x, float y, float z);
  void fly(const Entity& e, int kind, int t, int ticks, const Pose& from, float speed, float up);
  std::string sound(uint32_t hash, int entity, int t);
  std::string userCommand(int p, int t);
  std::vector<TableEntry> userinfo() const;
  std::vector<TableEntry> baselines();
  void emitKill(int t, const Kill& k, std::vector<std::string>& events);
  void fullPacket(int t);
  std::string packet(const std::vector<std::pair<int, std::string>>& msgs);
  int serverTick(int t) const { return s_.serverStartTick + t; }
  // Reads the pawn's current serial, so the pawn must have been spawned before its handle is asked
  // for.
  uint32_t pawnHandle(int p) { return handleOf(pawnIndex(p), world_.at(pawnIndex(p)).serial); }
  // The pawn as game events name it; -1 for nobody.
  int64_t eventPawn(int p) {
    if (p < 0) return -1;
    // The signed cast gives the event's long key the same 32 bits.
    return static_cast<int32_t>(eventHandleOf(pawnIndex(p), world_.at(pawnIndex(p)).serial));
  }

  const Scenario& s_;
  Timeline sim_;
  Schema schema_;
  World world_;
  DemoFile file_;
  int classBits_;

  // Leaf ids.
  struct {
    // Looked up once from the first player's entity and used for all players, as they share a
    // class. The names are listed in the order in which createEntities fills the struct, so a new
    // field must be added at the same place in both.
    int tickBase, team, pawn, connected, name, steam, ping, bot, playerPawn, alive, score, health,
        armor;
  } ctl_{};
  struct {
    int sim, eye, health, life, flags, body, team, controller, scoped, flash, armor, movement,
        ducked;
    int origin[6];
    int vel[3], view[3];
    int seq, seqStart, cycle, predCount, pred0;
  } pawn_{};
  struct {
    int freeze, warmup, phase, total, phaseRounds, started, winStatus, winReason, matchEnd,
        endWinner, endReason, endCount, startNumber, startCount, ptr;
  } rules_{};
  // Filled only with full traffic, because the rifles these ids belong to are spawned only then.
  struct {
    int owner, item, nextAttack, lastShot, clip, recoil, recoilF;
  } gun_{};

  // State carried across ticks.
  std::vector<int> health_;
  // What the demo has said so far, while sim_ knows the whole match. A difference between the two
  // is what triggers a warm-up respawn.
  std::vector<bool> alive_;
  std::vector<int> score_;
  // Indexed by team number, so a round's winner is used directly as the index.
  int teamScore_[4] = {};
  int roundStarts_ = 0, roundEnds_ = 0, totalRounds_ = 0, phaseRounds_ = 0;
  std::vector<int> ammo_;

  // Props: things in flight or falling (grenades, dropped weapons), what
  // the next round start clears, and the bomb.
  enum { fall, smoke, flash, he, molotov, decoy };
  // The index alone does not identify an entity, since it can be reused; the serial tells whether
  // it is still the same one. Position and velocity are those at launch and do not change: each
  // tick's place is computed from them.
  struct Flight {
    int index, serial, kind, from, until;
    float x, y, z, vx, vy, vz;
  };
  std::vector<Flight> flights_;
  struct Timed {
    int index, serial, until;
  };
  std::vector<Timed> timed_;   // smokes, decoys, fires: gone at `until`
  // Plain indexes are enough here: nothing but the next round start removes these entities, so
  // their indexes cannot pass to others meanwhile.
  std::vector<int> clearAtRound_;
  // Entity indexes of the bomb as an item and of the planted bomb, and the player who carries it;
  // -1 means none.
  int c4_ = -1, planted_ = -1, carrier_ = -1;
  int deaths_ = 0;
  uint32_t soundGuid_ = 1;
  // The key holds the name's address, not its text. Names must therefore be string literals or
  // live as long as the writer; equal text at another address merely gets an entry of its own.
  std::map<std::pair<int, const char*>, int> leafCache_;
  std::vector<int> chicken_;
};

std::vector<TableEntry> MatchWriter::userinfo() const {
  std::vector<TableEntry> out;
  for (size_t i = 0; i < s_.players.size(); ++i) {
    const Player& p = s_.players[i];
    cs2proto::CMsgPlayerInfo info;
    info.set_name(p.name);
    info.set_xuid(p.steamId);
    info.set_userid(static_cast<int>(i));
    info.set_steamid(p.steamId);
    info.set_fakeplayer(p.bot);
    info.set_ishltv(false);
    // The key is the player's index as text, the same number that events use as userid.
    out.push_back({std::to_string(i), info.SerializeAsString()});
  }
  return out;
}

std::vector<TableEntry> MatchWriter::baselines() {
  // Defaults a freshly created entity of these classes starts from.
  std::vector<TableEntry> out;
  // A separate world keeps these values out of the match's entities and their dirty flags. Index 0
  // can be used again for each class because spawn resets the slots. The leaf ids in pawn_, ctl_
  // and rules_ must be filled already, so createEntities has to run first.
  World scratch(schema_);
  auto base = [&](const char* cls, auto fill) {
    Entity& e = scratch.spawn(0, cls);
    fill(e);
    BitWriter w;
    scratch.writeFields(w, e, true);
    // A baseline is found by the class id as text, the id that the entity create record and the
    // class info also use.
    out.push_back({std::to_string(e.cls->id), std::string(w.data().begin(), w.data().end())});
  };
  base("CCSPlayerPawn", [&](Entity& e) {
    scratch.setI(e, pawn_.health, 100);
    scratch.setU(e, pawn_.life, 0);
    scratch.setU(e, pawn_.body, 1);
  });
  base("CCSPlayerController", [&](Entity& e) { scratch.setU(e, ctl_.connected, 0); });
  base("CCSTeam", [&](Entity& e) { scratch.setI(e, scratch.leaf(e, "m_iScore"), 0); });
  base("CCSGameRulesProxy", [&](Entity& e) { scratch.setU(e, rules_.ptr, 1); });
  return out;
}

std::string MatchWriter::packet(const std::vector<std::pair<int, std::string>>& msgs) {
  BitWriter w;
  // The messages are read back in the order given, so the caller decides what a reader sees first.
  for (const auto& [type, bytes] : msgs) appendMessage(w, type, bytes);
  cs2proto::CDemoPacket p;
  p.set_data(std::string(w.data().begin(), w.data().end()));
  return p.SerializeAsString();
}

// Writes what a reader needs before the first tick, in dependency order: the string tables, server
// info, serializers and classes describe the entity data, and the event list describes the events.
// The frames here all carry the signon tick.
void MatchWriter::signon() {
  cs2proto::CDemoFileHeader h;
  // The explicit length keeps the zero byte at the end; without it the string would stop after
  // seven characters.
  h.set_demo_file_stamp(std::string("PBDEMS2\0", 8));
  h.set_network_protocol(14090);
  h.set_server_name("Orvane synthetic match");
  h.set_client_name("SourceTV Demo");
  h.set_map_name(s_.map);
  h.set_game_directory("/home/steam/cs2/game/csgo");
  h.set_fullpackets_version(2);
  h.set_allow_clientside_entities(true);
  h.set_allow_clientside_particles(true);
  h.set_addons("");
  h.set_demo_version_name("valve_demo_2");
  h.set_demo_version_guid("8e9d71ab-04a1-4c01-bb61-acfede27c046");
  h.set_build_num(10498);
  h.set_server_start_tick(s_.serverStartTick);
  file_.frame(cs2proto::DEM_FileHeader, DemoFile::signonTick, h.SerializeAsString());

  cs2proto::CNETMsg_Tick nt;
  nt.set_tick(static_cast<uint32_t>(s_.serverStartTick));
  file_.frame(cs2proto::DEM_SignonPacket, DemoFile::signonTick,
              packet({{cs2proto::net_Tick, nt.SerializeAsString()}}));
  cs2proto::CSVCMsg_ClearAllStringTables clear;
  clear.set_mapname(s_.map);
  file_.frame(cs2proto::DEM_SignonPacket, DemoFile::signonTick,
              packet({{cs2proto::svc_ClearAllStringTables, clear.SerializeAsString()}}));

  // Built once and sent twice, as create messages and again in the string table frame below, so
  // both hold the same entries in the same order.
  const auto users = userinfo();
  const auto bases = baselines();
  file_.frame(
      cs2proto::DEM_SignonPacket, DemoFile::signonTick,
      packet({{cs2proto::svc_CreateStringTable, createStringTable("instancebaseline", bases)},
              {cs2proto::svc_CreateStringTable, createStringTable("userinfo", users)}}));

  cs2proto::CSVCMsg_ServerInfo si;
  si.set_protocol(14090);
  si.set_server_count(1);
  si.set_is_dedicated(true);
  si.set_is_hltv(true);
  si.set_c_os('l');
  si.set_max_clients(64);
  si.set_max_classes(static_cast<int>(schema_.classes().size()));
  // Seconds per tick: 1/64 = 0.015625 at 64 ticks a second.
  si.set_tick_interval(1.0f / static_cast<float>(s_.tickRate));
  si.set_game_dir("csgo");
  si.set_map_name(s_.map);
  si.set_sky_name("sky_cs15_daylight01_hdr");
  si.set_host_name("Orvane synthetic match");
  file_.frame(cs2proto::DEM_SignonPacket, DemoFile::signonTick,
              packet({{cs2proto::svc_ServerInfo, si.SerializeAsString()}}));

  // Send tables: a length-prefixed flattened serializer message.
  const std::string ser = schema_.flattenedSerializer();
  BitWriter st;
  // The size goes in front as a varint and counts only the serializer bytes, not itself.
  st.varuint(ser.size());
  st.bytes(ser);
  cs2proto::CDemoSendTables sendTables;
  sendTables.set_data(std::string(st.data().begin(), st.data().end()));
  file_.frame(cs2proto::DEM_SendTables, DemoFile::signonTick, sendTables.SerializeAsString());

  cs2proto::CDemoClassInfo ci;
  for (const ClassDef& c : schema_.classes()) {
    auto* k = ci.add_classes();
    // These ids are the ones that create records carry, so both must come from the same schema
    // object.
    k->set_class_id(c.id);
    k->set_network_name(c.name);
  }
  file_.frame(cs2proto::DEM_ClassInfo, DemoFile::signonTick, ci.SerializeAsString());

  cs2proto::CDemoStringTables tables;
  auto addTable = [&](const char* name, const std::vector<TableEntry>& entries) {
    auto* t = tables.add_tables();
    t->set_table_name(name);
    for (const TableEntry& e : entries) {
      auto* it = t->add_items();
      it->set_str(e.key);
      it->set_data(e.value);
    }
  };
  addTable("instancebaseline", bases);
  addTable("userinfo", users);
  file_.frame(cs2proto::DEM_StringTables, DemoFile::signonTick, tables.SerializeAsString());

  file_.frame(cs2proto::DEM_SignonPacket, DemoFile::signonTick,
              packet({{cs2proto::GE_Source1LegacyGameEventList, eventList()}}));
  file_.frame(cs2proto::DEM_SyncTick, DemoFile::signonTick,
              cs2proto::CDemoSyncTick().SerializeAsString());
}

// Spawns the fixed entities, looks up the leaf ids that the rest of the class uses and sets the
// starting values. Nothing is sent here: the values wait in their slots until the first tick's
// packet creates the entities.
void MatchWriter::createEntities() {
  world_.spawn(0, "CWorld");
  const size_t n = s_.players.size();
  for (size_t i = 0; i < n; ++i) {
    const int p = static_cast<int>(i);
    // This reference and the next are held while more entities are spawned below, which works only
    // because World reserves its list up front.
    Entity& c = world_.spawn(controllerIndex(p), "CCSPlayerController");
    Entity& pw = world_.spawn(pawnIndex(p), "CCSPlayerPawn");
    // The leaf ids depend on the class alone, so the first player's entities serve for all the
    // others.
    if (i == 0) {
      auto L = [&](const char* name) { return world_.leaf(c, name); };
      ctl_ = {L("m_nTickBase"),     L("m_iTeamNum"),     L("m_hPawn"),  L("m_iConnected"),
              L("m_iszPlayerName"), L("m_steamID"),      L("m_iPing"),  L("m_bControllingBot"),
              L("m_hPlayerPawn"),   L("m_bPawnIsAlive"), L("m_iScore"), L("m_iPawnHealth"),
              L("m_iPawnArmor")};
      auto P = [&](const char* name) { return world_.leaf(pw, name); };
      pawn_.sim = P("m_flSimulationTime");
      pawn_.eye = P("m_angEyeAngles");
      pawn_.health = P("m_iHealth");
      pawn_.life = P("m_lifeState");
      pawn_.flags = P("m_fFlags");
      pawn_.body = P("CBodyComponent");
      pawn_.team = P("m_iTeamNum");
      pawn_.controller = P("m_hController");
      pawn_.scoped = P("m_bIsScoped");
      pawn_.flash = P("m_flFlashDuration");
      pawn_.armor = P("m_ArmorValue");
      pawn_.movement = P("m_pMovementServices");
      pawn_.ducked = P("m_pMovementServices.m_bDucked");
      const char* axes[6] = {"CBodyComponent.m_cellX", "CBodyComponent.m_cellY",
                             "CBodyComponent.m_cellZ", "CBodyComponent.m_vecX",
                             "CBodyComponent.m_vecY",  "CBodyComponent.m_vecZ"};
      for (int a = 0; a < 6; ++a) pawn_.origin[a] = P(axes[a]);
      pawn_.vel[0] = P("m_vecX@m_vecVelocity");
      pawn_.vel[1] = P("m_vecY@m_vecVelocity");
      pawn_.vel[2] = P("m_vecZ@m_vecVelocity");
      pawn_.view[0] = P("m_vecX@m_vecViewOffset");
      pawn_.view[1] = P("m_vecY@m_vecViewOffset");
      pawn_.view[2] = P("m_vecZ@m_vecViewOffset");
      pawn_.seq = P("CBodyComponent.m_hSequence");
      pawn_.seqStart = P("CBodyComponent.m_flSeqStartTime");
      pawn_.cycle = P("CBodyComponent.m_flSeqFixedCycle");
      pawn_.predCount = P("CBodyComponent.m_PredFloatVariables");
      // The vector's elements follow its count leaf directly, so element k is pred0 + k.
      pawn_.pred0 = pawn_.predCount + 1;
    }
    const Player& pl = s_.players[i];
    world_.setU(c, ctl_.tickBase, static_cast<uint64_t>(serverTick(1)));
    world_.setU(c, ctl_.team, static_cast<uint64_t>(pl.team));
    // The pawn had to be spawned above before this, since the handle includes its serial.
    world_.setU(c, ctl_.pawn, pawnHandle(p));
    world_.setU(c, ctl_.connected, 0);
    world_.setS(c, ctl_.name, pl.name);
    world_.setU(c, ctl_.steam, pl.steamId);
    // Spreads the pings over 20 to 59 without randomness: player 6 gets 20 + 42 % 40 = 22, and a
    // bot gets 0.
    world_.setU(c, ctl_.ping, pl.bot ? 0 : 20 + (i * 7) % 40);
    world_.setU(c, ctl_.bot, 0);
    world_.setU(c, ctl_.playerPawn, pawnHandle(p));
    world_.setU(c, ctl_.alive, 1);
    world_.setI(c, ctl_.score, 0);
    world_.setU(c, ctl_.health, 100);
    world_.setI(c, ctl_.armor, 100);

    world_.setU(pw, pawn_.sim, static_cast<uint64_t>(serverTick(1)));
    world_.setI(pw, pawn_.health, 100);
    world_.setU(pw, pawn_.life, 0);
    world_.setU(pw, pawn_.flags, 1);
    world_.setU(pw, pawn_.body, 1);
    world_.setU(pw, pawn_.team, static_cast<uint64_t>(pl.team));
    // Serial 1 is the default of a fresh entity, and controllers are spawned once and not
    // replaced.
    world_.setU(pw, pawn_.controller, handleOf(controllerIndex(p), 1));
    world_.setU(pw, pawn_.scoped, 0);
    world_.setF(pw, pawn_.flash, 0);
    world_.setI(pw, pawn_.armor, 100);
    world_.setU(pw, pawn_.movement, 1);
    world_.setU(pw, pawn_.ducked, 0);
    for (int a = 0; a < 3; ++a) world_.setF(pw, pawn_.vel[a], 0);
    world_.setF(pw, pawn_.view[0], 0);
    world_.setF(pw, pawn_.view[1], 0);
    world_.setF(pw, pawn_.view[2], 64);
    // Every player carries a knife and a pistol.
    Entity& knife = world_.spawn(knifeIndex(p), "CKnife");
    world_.setU(knife, L(knife, "m_iTeamNum"), static_cast<uint64_t>(pl.team));
    world_.setU(knife, L(knife, "m_hOwnerEntity"), pawnHandle(p));
    world_.setU(knife, L(knife, "m_iItemDefinitionIndex"), pl.team == 2 ? 59 : 42);
    Entity& pistol = world_.spawn(pistolIndex(p), pl.team == 2 ? "CWeaponGlock" : "CWeaponHKP2000");
    world_.setU(pistol, L(pistol, "m_iTeamNum"), static_cast<uint64_t>(pl.team));
    world_.setU(pistol, L(pistol, "m_hOwnerEntity"), pawnHandle(p));
    world_.setU(pistol, L(pistol, "m_iItemDefinitionIndex"), pl.team == 2 ? 4 : 32);
    world_.setU(pistol, L(pistol, "m_iClip1"), pl.team == 2 ? 20 : 13);
    if (s_.fullTraffic) {
      world_.setU(pw, pawn_.seq, 3);
      world_.setF(pw, pawn_.seqStart, 0);
      world_.setF(pw, pawn_.cycle, 0);
      // The count has to match the elements set in the next line and those that tick updates.
      world_.setU(pw, pawn_.predCount, 16);
      for (int k = 0; k < 16; ++k) world_.setF(pw, pawn_.pred0 + k, 0);
      Entity& g = world_.spawn(weaponIndex(p), "CAK47");
      if (i == 0) {
        auto G = [&](const char* name) { return world_.leaf(g, name); };
        // Positional, like ctl_: the order must be that of the struct's members.
        gun_ = {G("m_hOwnerEntity"),
                G("m_iItemDefinitionIndex"),
                G("m_nNextPrimaryAttackTick"),
                G("m_fLastShotTime"),
                G("m_iClip1"),
                G("m_iRecoilIndex"),
                G("m_flRecoilIndex")};
      }
      world_.setU(g, gun_.owner, pawnHandle(p));
      world_.setU(g, gun_.item, 7);
      world_.setU(g, gun_.nextAttack, 0);
      world_.setF(g, gun_.lastShot, 0);
      // The clip field holds one more than the rounds left, so 31 goes with the 30 in ammo_; tick
      // writes it the same way.
      world_.setU(g, gun_.clip, 31);
      world_.setI(g, gun_.recoil, 0);
      world_.setF(g, gun_.recoilF, 0);
    }
  }
  static const char* const teamNames[4] = {"Unassigned", "Spectator", "TERRORIST", "CT"};
  for (int t = 0; t < 4; ++t) {
    Entity& e = world_.spawn(teamIndex(t), "CCSTeam");
    world_.setU(e, world_.leaf(e, "m_iTeamNum"), static_cast<uint64_t>(t));
    world_.setI(e, world_.leaf(e, "m_iScore"), 0);
    world_.setS(e, world_.leaf(e, "m_szTeamname"), teamNames[t]);
  }
  // The map's entities, placed about its middle; chickens walk.
  const struct {
    const char* cls;
    int count;
  } fixtures[] = {{"CBaseModelEntity", 20}, {"CPhysicsPropMultiplayer", 12}, {"CDynamicProp", 8},
                  {"CBombTarget", 2},       {"CFuncBrush", 4},              {"CPointCamera", 10},
                  {"CChicken", chickens}};
  for (const auto& fx : fixtures)
    for (int k = 0; k < fx.count; ++k) {
      // The 60 map entities are the first to ask for a free index and so get 300 to 359. They are
      // not removed during the match, so later drops and grenades start above them.
      Entity& e = world_.spawnDynamic(fx.cls);
      world_.setU(e, L(e, "m_iTeamNum"), 0);
      world_.setU(e, L(e, "m_fFlags"), static_cast<uint64_t>(k % 3));
      world_.setU(e, L(e, "CBodyComponent"), 1);
      // Spreads the copies on a fixed pattern: k = 8 lands at x = -404, y = 689, z = 0.
      place(e, -1500.0f + 137.0f * static_cast<float>(k), 900.0f - 211.0f * static_cast<float>(k % 7),
            static_cast<float>(k % 4) * 32.0f);
      // The view compares the text; comparing the two char pointers would not do that reliably.
      // The indexes are kept for the walk in props.
      if (std::string_view(fx.cls) == "CChicken") chicken_.push_back(e.index);
    }
  Entity& r = world_.spawn(rulesIndex, "CCSGameRulesProxy");
  auto R = [&](const char* name) { return world_.leaf(r, std::string("m_pGameRules.") + name); };
  rules_ = {
      R("m_bFreezePeriod"),          R("m_bWarmupPeriod"),          R("m_gamePhase"),
      R("m_totalRoundsPlayed"),      R("m_nRoundsPlayedThisPhase"), R("m_bHasMatchStarted"),
      R("m_iRoundWinStatus"),        R("m_eRoundWinReason"),        R("m_nMatchEndCount"),
      R("m_iRoundEndWinnerTeam"),    R("m_eRoundEndReason"),        R("m_nRoundEndCount"),
      R("m_iRoundStartRoundNumber"), R("m_nRoundStartCount"),       world_.leaf(r, "m_pGameRules")};
  world_.setU(r, rules_.ptr, 1);
  const bool warm = s_.warmupEnd > 0;
  world_.setU(r, rules_.freeze, 0);
  world_.setU(r, rules_.warmup, warm);
  world_.setI(r, rules_.phase, 0);
  world_.setI(r, rules_.total, 0);
  world_.setI(r, rules_.phaseRounds, 0);
  // Without a warm-up the match counts as started from the first packet; otherwise tick sets this
  // flag when the warm-up ends.
  world_.setU(r, rules_.started, !warm);
  world_.setI(r, rules_.winStatus, 0);
  world_.setI(r, rules_.winReason, 0);
  world_.setU(r, rules_.matchEnd, 0);
  world_.setI(r, rules_.endWinner, 0);
  world_.setI(r, rules_.endReason, 0);
  world_.setU(r, rules_.endCount, 0);
  world_.setI(r, rules_.startNumber, 0);
  world_.setU(r, rules_.startCount, 0);

  health_.assign(n, 100);
  alive_.assign(n, true);
  score_.assign(n, 0);
  ammo_.assign(n, 30);
}

// Appends the events of one kill and brings the victim's entities and the writer's own state in
// line with it. The victim must name a player, because v is used as an index unchecked; killer and
// assister may be unknown and are then sent as nobody.
void MatchWriter::emitKill(int t, const Kill& k, std::vector<std::string>& events) {
  const int v = sim_.playerIndex(k.victim);
  const int a = sim_.playerIndex(k.killer);
  const int as = sim_.playerIndex(k.assister);
  const Pose vp = sim_.pose(v, t);
  float dist = 0;
  if (a >= 0) {
    const Pose ap = sim_.pose(a, t);
    // One unit is an inch, so 1,840 units come to about 46.7 metres. Without a killer the distance
    // stays 0.
    dist = std::hypot(ap.x - vp.x, ap.y - vp.y, ap.z - vp.z) / 39.37f;  // metres
  }
  // Read before the health is set to 0 below, as it is the damage that both events report.
  const int hp = health_[static_cast<size_t>(v)];
  std::string weapon = k.weapon;
  const uint32_t attacker = a >= 0 ? static_cast<uint32_t>(a) : kNobody;
  const int64_t attackerPawn = eventPawn(a);
  {
    // The hurt event comes first so that a reader adds up the damage before it sees the death.
    events.push_back(Event(ev_player_hurt)
                         .set("userid", v)
                         .set("userid_pawn", eventPawn(v))
                         .set("attacker", attacker)
                         .set("attacker_pawn", attackerPawn)
                         .set("health", 0)
                         .set("armor", 0)
                         .set("weapon", weapon)
                         .set("dmg_health", hp)
                         .set("dmg_armor", 0)
                         .set("hitgroup", k.headshot ? 1 : 2)
                         .bytes());
  }
  events.push_back(
      Event(ev_player_death)
          .set("userid", v)
          .set("userid_pawn", eventPawn(v))
          .set("attacker", attacker)
          .set("attacker_pawn", attackerPawn)
          .set("assister", as >= 0 ? static_cast<uint32_t>(as) : kNobody)
          .set("assister_pawn", eventPawn(as))
          .set("weapon", weapon)
          .set("weapon_itemid", std::string("0"))
          .set("weapon_fauxitemid", std::string("17293822569102704640"))
          .set("headshot", k.headshot)
          .set("penetrated", k.penetrated)
          .set("noscope", k.noScope)
          .set("thrusmoke", k.throughSmoke)
          .set("attackerblind", k.attackerBlind)
          .setF("distance", dist)
          .set("dmg_health", hp)
          .set("hitgroup", k.headshot ? 1 : 2)
          .bytes());
  // The drops get this tick as their start, and props moves only flights that started earlier, so
  // they lie in the victim's hands for this packet and fall from the next.
  dropOnDeath(t, v);
  // State after the kill.
  health_[static_cast<size_t>(v)] = 0;
  alive_[static_cast<size_t>(v)] = false;
  Entity& pw = world_.at(pawnIndex(v));
  world_.setI(pw, pawn_.health, 0);
  world_.setU(pw, pawn_.life, 2);
  // The movement loop in tick has already written a velocity for this tick and will skip the dead
  // from now on, so without this the body would keep that speed.
  for (int ax = 0; ax < 3; ++ax) world_.setF(pw, pawn_.vel[ax], 0);
  Entity& c = world_.at(controllerIndex(v));
  world_.setU(c, ctl_.alive, 0);
  world_.setU(c, ctl_.health, 0);
  // A suicide or a death without a killer changes no score. Sides are compared at the tick of the
  // kill, so the swap at halftime is respected.
  if (a >= 0 && a != v) {
    const bool teamKill = sim_.teamAt(a, t) == sim_.teamAt(v, t);
    score_[static_cast<size_t>(a)] += teamKill ? -2 : 2;
    world_.setI(world_.at(controllerIndex(a)), ctl_.score, score_[static_cast<size_t>(a)]);
  }
}

// Writes a snapshot to start playback from. It must follow tick for the same t: by then removed
// entities have been flushed, and the snapshot shows the state after the tick.
void MatchWriter::fullPacket(int t) {
  cs2proto::CDemoFullPacket fp;
  auto* table = fp.mutable_string_table()->add_tables();
  table->set_table_name("userinfo");
  for (const TableEntry& e : userinfo()) {
    auto* it = table->add_items();
    it->set_str(e.key);
    it->set_data(e.value);
  }
  cs2proto::CNETMsg_Tick nt;
  nt.set_tick(static_cast<uint32_t>(serverTick(t)));
  // This also clears the dirty flags, which loses nothing because the tick's own packet has just
  // sent those changes.
  const std::string pe = world_.packetEntities(true, serverTick(t), classBits_);
  BitWriter w;
  appendMessage(w, cs2proto::net_Tick, nt.SerializeAsString());
  appendMessage(w, cs2proto::svc_PacketEntities, pe);
  fp.mutable_packet()->set_data(std::string(w.data().begin(), w.data().end()));
  file_.frame(cs2proto::DEM_FullPacket, static_cast<uint32_t>(t), fp.SerializeAsString());
}

// ---------------------------------------------------------------- props

// An entity field handle that names nothing (an owner-less weapon).
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
constexpr float kGravity = 800;  // units per second squared

// Returns -1 for a field that the class lacks. The miss is cached as well, so the exception is
// paid for once per class and name, and later calls only look up the map.
int MatchWriter::L(const Entity& e, const char* name) {
  auto [it, fresh] = leafCache_.try_emplace({e.cls->id, name}, -1);
  if (fresh) {
    try {
      it->second = world_.leaf(e, name);
    } catch (const std::logic_error&) {
    }
  }
  return it->second;
}

void MatchWriter::place(Entity& e, float x, float y, float z) {
  const int leaves[6] = {L(e, "CBodyComponent.m_cellX"), L(e, "CBodyComponent.m_cellY"),
                         L(e, "CBodyComponent.m_cellZ"), L(e, "CBodyComponent.m_vecX"),
                         L(e, "CBodyComponent.m_vecY"),  L(e, "CBodyComponent.m_vecZ")};
  // The same 1/32 grid as the player poses, so cell and offset add up to the very float: 10.02
  // becomes 321 / 32 = 10.03125.
  auto g = [](float v) { return static_cast<float>(std::round(v * 32.0) / 32.0); };
  world_.setOrigin(e, leaves, g(x), g(y), g(z));
}

// Spawns an entity with the fields that the props have in common. The returned reference stays
// valid while further entities are spawned.
Entity& MatchWriter::prop(const char* cls, int team, uint32_t owner, float x, float y, float z) {
  Entity& e = world_.spawnDynamic(cls);
  world_.setU(e, L(e, "m_iTeamNum"), static_cast<uint64_t>(team));
  // Not all of these classes have an owner, so the field is tested first.
  if (int o = L(e, "m_hOwnerEntity"); o >= 0) world_.setU(e, o, owner);
  world_.setU(e, L(e, "CBodyComponent"), 1);
  place(e, x, y, z);
  return e;
}

// Starts a ballistic flight from a player's hands along the view.
void MatchWriter::fly(const Entity& e, int kind, int t, int ticks, const Pose& from, float speed,
                      float up) {
  // The start is 48 units above the pose, the height at which callers also place the entity, so
  // the first step does not jump. At yaw 90 and speed 600 the throw goes along y at 600 units a
  // second.
  const float yaw = from.yaw * 3.14159265f / 180.0f;
  flights_.push_back({e.index, e.serial, kind, t, t + ticks, from.x, from.y, from.z + 48,
                      std::cos(yaw) * speed, std::sin(yaw) * speed, up});
}

// Protobuf wire bytes for the messages the writer sends without generated
// classes (sound events, user commands): fields in the order given.
class Wire {
 public:
  Wire& varint(int field, uint64_t v) {
    key(field, 0);
    raw(v);
    return *this;
  }
  Wire& fixed32(int field, uint32_t v) {
    // Shifting gives the low byte first on any host, as the wire format asks.
    key(field, 5);
    for (int i = 0; i < 4; ++i) m_ += static_cast<char>(v >> (8 * i));
    return *this;
  }
  Wire& real(int field, float v) {
    uint32_t bits;
    // Copies the float's bit pattern; a cast would convert the number instead.
    std::memcpy(&bits, &v, 4);
    return fixed32(field, bits);
  }
  Wire& bytes(int field, const std::string& v) {
    // Type 2 carries a length before the content, so a nested message has to be complete before it
    // is added here.
    key(field, 2);
    raw(v.size());
    m_ += v;
    return *this;
  }
  const std::string& str() const { return m_; }

 private:
  // Field 2 with type 5 gives the key 2 * 8 + 5 = 21.
  void key(int field, int type) { raw(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(type)); }
  void raw(uint64_t v) {
    // Seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes the
    // bytes 0xAC 0x02. The last byte is written outside the loop, so 0 still takes one byte.
    for (; v >= 0x80; v >>= 7) m_ += static_cast<char>(v | 0x80);
    m_ += static_cast<char>(v);
  }
  std::string m_;
};

// A sound event (CMsgSosStartSoundEvent) as the game sends with footsteps,
// shots and grenades: its parameters repeat from one sound of a kind to
// the next, as the game's do.
std::string MatchWriter::sound(uint32_t hash, int entity, int t) {
  // The length is passed because the bytes include zeros, at which a plain C string would end.
  static const std::string params("\x0a\x08\x00\x00\x80\x3f\x00\x00\x80\x3f\x12\x04\x00\x00\x00\x00", 16);
  return Wire()
      .varint(1, soundGuid_++)
      .fixed32(2, hash)
      .varint(3, static_cast<uint64_t>(entity))
      .varint(4, hash % 997)
      .bytes(5, params)
      .real(6, static_cast<float>(t) / static_cast<float>(s_.tickRate))
      .str();
}

// The recording player's commands (svc_UserCmds), shaped as the game's:
// the command of this tick and, as the game resends it, the one before;
// each with its base (tick, buttons, view angles, seed, pawn) and two
// entries of input history (sub-tick samples of the view).
std::string MatchWriter::userCommand(int p, int t) {
  Wire msg;
  // At tick 1 there is no earlier command, so only one is sent; from tick 2 on there are two, the
  // older first. The older one is computed again from its own tick and comes out the same as when
  // it was new.
  for (int at = std::max(1, t - 1); at <= t; ++at) {
    const Pose pose = sim_.pose(p, at);
    const uint32_t tick = static_cast<uint32_t>(serverTick(at));
    const std::string angles = Wire().real(1, pose.pitch).real(2, pose.yaw).str();
    const std::string base = Wire()
                                 .varint(2, tick)
                                 .bytes(3, Wire().varint(1, 0).varint(2, 0).varint(3, 0).str())
                                 .bytes(4, angles)
                                 .varint(10, (tick * 2654435761u) >> 1)
                                 .varint(11, 0)
                                 .varint(12, 0)
                                 .varint(14, pawnHandle(p))
                                 .str();
    Wire data;
    data.bytes(1, base);
    for (float fraction : {0.25f, 0.75f})
      data.bytes(2, Wire()
                        .bytes(2, Wire().real(1, pose.pitch).real(2, pose.yaw).real(3, 0).str())
                        .varint(4, tick)
                        .real(5, fraction)
                        .varint(6, tick + 1)
                        .real(7, fraction)
                        .str());
    msg.bytes(1, Wire()
                     .bytes(1, data.str())
                     .varint(2, tick - static_cast<uint32_t>(s_.serverStartTick))
                     .varint(3, static_cast<uint64_t>(p))
                     .varint(4, tick + 1)
                     .varint(5, tick)
                     .str());
  }
  return msg.str();
}

// A dying player drops the primary weapon, now and then a grenade, and the
// bomb when carrying it; all fall to the ground and lie there until the
// next round starts.
void MatchWriter::dropOnDeath(int t, int v) {
  const Pose at = sim_.pose(v, t);
  const int team = sim_.teamAt(v, t);
  const float rate = static_cast<float>(s_.tickRate);
  // Spawns the item at the hands, starts a short fall of 24 ticks and notes it for the next round
  // start. The yaw may pass 180 here, which does no harm as it only enters sine and cosine.
  auto drop = [&](const char* cls, int item, int clip, float spread) {
    Entity& e = prop(cls, team, kNoHandle, at.x, at.y, at.z + 48);
    world_.setU(e, L(e, "m_iItemDefinitionIndex"), static_cast<uint64_t>(item));
    world_.setU(e, L(e, "m_iClip1"), static_cast<uint64_t>(clip));
    world_.setF(e, L(e, "m_flDroppedAtTime"), static_cast<float>(t) / rate);
    Pose from = at;
    from.yaw += spread;
    fly(e, fall, t, 24, from, 60, 80);
    clearAtRound_.push_back(e.index);
  };
  // The clip varies from 12 to 29 with the count of deaths: after 20 deaths it is 12 + 20 % 18 =
  // 14.
  if (team == 2)
    drop("CAK47", 7, 12 + deaths_ % 18, 0);
  else
    drop("CWeaponM4A1", 16, 12 + deaths_ % 18, 0);
  static const struct {
    const char* cls;
    int item;
  } nades[3] = {{"CHEGrenade", 44}, {"CFlashbang", 43}, {"CSmokeGrenade", 45}};
  // Each second death drops a grenade, and the kinds take turns: counts 1, 3 and 5 give the first,
  // second and third entry, and 7 starts again. The wider spread sends it another way than the
  // rifle. The counter must go up only after these uses.
  if (deaths_ % 2 == 1) drop(nades[(deaths_ / 2) % 3].cls, nades[(deaths_ / 2) % 3].item, 1, 70);
  ++deaths_;
  // The bomb entity itself goes on and merely loses its owner. Clearing carrier_ marks it as lying
  // about, and it stays so until it is planted or the next round starts.
  if (v == carrier_ && c4_ >= 0) {
    Entity& c4 = world_.at(c4_);
    world_.setU(c4, L(c4, "m_hOwnerEntity"), kNoHandle);
    place(c4, at.x, at.y, at.z + 48);
    fly(c4, fall, t, 24, at, 40, 60);
    carrier_ = -1;
  }
}

// Runs in tick after the kills, so alive_ and the bomb's carrier are current, and before the
// entity packet, so its changes go out in the same tick. Within it, throws come before flights and
// flights before the timers that they start.
void MatchWriter::props(int t, std::vector<std::pair<int, std::string>>& sounds) {
  const float rate = static_cast<float>(s_.tickRate);
  const float now = static_cast<float>(t) / rate;
  // True when the entity has been removed, or when its index now belongs to another one. Records
  // in flights_ and timed_ can outlast their entities, so they are checked with this before use.
  auto gone = [&](int index, int serial) {
    const Entity& e = world_.at(index);
    return !e.cls || e.removed || e.serial != serial;
  };

  // Round start: what lay about the last round is cleared; the bomb goes to
  // a terrorist (this round's planter, if any), and two weapons lie on the
  // ground near the middle of the map, as leftovers do.
  for (size_t ri = 0; ri < s_.rounds.size(); ++ri) {
    const Round& r = s_.rounds[ri];
    if (t != r.start) continue;
    for (int i : clearAtRound_) world_.remove(i);
    // An expired entity's index may already serve something else, so these two lists are checked
    // by serial before removal.
    for (const Timed& d : timed_)
      if (!gone(d.index, d.serial)) world_.remove(d.index);
    for (const Flight& f : flights_)
      if (!gone(f.index, f.serial)) world_.remove(f.index);
    if (c4_ >= 0) world_.remove(c4_);
    if (planted_ >= 0) world_.remove(planted_);
    clearAtRound_.clear();
    timed_.clear();
    flights_.clear();
    // Reset before the new carrier is chosen, as the bomb's old indexes mean nothing in the new
    // round.
    c4_ = planted_ = carrier_ = -1;
    carrier_ = sim_.playerIndex(r.bomb.planter);
    // Runs only if the round names no known planter, and takes the first player on side 2. If
    // there is none, the round has no bomb to carry.
    for (size_t i = 0; carrier_ < 0 && i < s_.players.size(); ++i)
      if (sim_.teamAt(static_cast<int>(i), t) == 2) carrier_ = static_cast<int>(i);
    if (carrier_ >= 0) {
      const Pose at = sim_.pose(carrier_, t);
      Entity& c4 = prop("CC4", 2, pawnHandle(carrier_), at.x, at.y, at.z);
      world_.setU(c4, L(c4, "m_iItemDefinitionIndex"), 49);
      world_.setU(c4, L(c4, "m_bStartedArming"), 0);
      c4_ = c4.index;
    }
    const char* lying[2] = {"CWeaponAWP", "CDEagle"};
    for (int k = 0; k < 2; ++k) {
      Entity& e = prop(lying[k], 0, kNoHandle, -200.0f + 400.0f * k, 120.0f, 0);
      world_.setU(e, L(e, "m_iItemDefinitionIndex"), k ? 1 : 9);
      world_.setU(e, L(e, "m_iClip1"), k ? 7u : 10u);
      clearAtRound_.push_back(e.index);
    }
  }

  // Grenades: every living player throws one in each round's live play.
  const int ri = sim_.roundAt(t);
  // Before the first round the index is -1, so no grenades are thrown in the warm-up.
  if (ri >= 0) {
    const Round& r = s_.rounds[static_cast<size_t>(ri)];
    for (size_t i = 0; i < s_.players.size(); ++i) {
      const int p = static_cast<int>(i);
      // A fixed throw tick per player and round, 256 to 1279 ticks after the freeze ends: player 3
      // in round index 2 throws at 256 + 499 = 755.
      const int at = r.freezeEnd + 256 + (p * 131 + ri * 53) % 1024;
      // The longest flight takes 111 ticks, so leaving 160 before the round's end lets each
      // grenade land in its own round.
      if (t != at || t + 160 >= r.end || !alive_[i]) continue;
      // Indexed by the flight kind, so the order must be that of the enum. The first place belongs
      // to falling items, which are not thrown.
      static const char* const cls[6] = {"", "CSmokeGrenadeProjectile", "CFlashbangProjectile",
                                         "CHEGrenadeProjectile", "CMolotovProjectile",
                                         "CDecoyProjectile"};
      // Gives 1 to 5, leaving out fall: player 3 in round index 2 gets 1 + 5 % 5 = 1, a smoke.
      const int kind = 1 + (p + ri) % 5;
      const Pose from = sim_.pose(p, t);
      Entity& e = prop(cls[kind], sim_.teamAt(p, t), pawnHandle(p), from.x, from.y, from.z + 48);
      world_.setU(e, L(e, "m_hThrower"), pawnHandle(p));
      world_.setI(e, L(e, "m_nBounces"), 0);
      world_.setU(e, L(e, "m_flSimulationTime"), static_cast<uint64_t>(serverTick(t)));
      // Flights last 64 to 111 ticks depending on the player, and the grenade goes off when that
      // time is up, whatever its height.
      fly(e, kind, t, 64 + (p * 17) % 48, from, 600, 250);
      sounds.emplace_back(cs2proto::GE_SosStartSoundEvent, sound(0x5e2a11c3u, e.index, t));
    }
  }

  // Things in flight: one position a tick; what lands does what it does.
  for (Flight& f : flights_) {
    // A flight started in this tick has been placed already, so it moves from the next tick on.
    if (t <= f.from || t > f.until || gone(f.index, f.serial)) continue;
    Entity& e = world_.at(f.index);
    // Time since launch, not since the last tick: each position comes from the launch values, so
    // rounding to the grid doesn't add up. With an upward speed of 250, half a second gives 125 -
    // 100 = 25 units of height.
    const float dt = static_cast<float>(t - f.from) / rate;
    const float vz = f.vz - kGravity * dt;
    place(e, f.x + f.vx * dt, f.y + f.vy * dt, f.z + f.vz * dt - kGravity * dt * dt / 2);
    // Dropped items need only a position; what follows is for grenades.
    if (f.kind == fall) continue;
    world_.setU(e, L(e, "m_flSimulationTime"), static_cast<uint64_t>(serverTick(t)));
    world_.setF(e, L(e, "m_vecX@m_vecVelocity"), f.vx);
    world_.setF(e, L(e, "m_vecY@m_vecVelocity"), f.vy);
    world_.setF(e, L(e, "m_vecZ@m_vecVelocity"), std::clamp(vz, -4000.0f, 4000.0f));
    // The one bounce comes halfway: a flight from tick 1000 to 1064 bounces at 1032.
    if (t == (f.from + f.until) / 2) {
      world_.setI(e, L(e, "m_nBounces"), 1);
      sounds.emplace_back(cs2proto::GE_SosStartSoundEvent, sound(0x1b7d0c55u, e.index, t));
    }
    // From here on the grenade has reached its last tick; this part runs once per flight.
    if (t != f.until) continue;
    for (int a = 0; a < 3; ++a)
      world_.setF(e, L(e, a == 0 ? "m_vecX@m_vecVelocity" : a == 1 ? "m_vecY@m_vecVelocity"
                                                                   : "m_vecZ@m_vecVelocity"),
                  0);
    world_.setU(e, L(e, "m_nExplodeEffectTickBegin"), static_cast<uint64_t>(serverTick(t)));
    sounds.emplace_back(cs2proto::GE_SosStartSoundEvent, sound(0x77f3a901u, e.index, t));
    switch (f.kind) {
      case smoke:
        world_.setU(e, L(e, "m_bDidSmokeEffect"), 1);
        timed_.push_back({e.index, e.serial, t + 18 * s_.tickRate});
        break;
      case decoy: timed_.push_back({e.index, e.serial, t + 15 * s_.tickRate}); break;
      case molotov: {
        // The landing point is worked out from the flight, since the projectile is removed next.
        // Its index stays taken until the packet is written, so the fire gets a different one.
        const float x = f.x + f.vx * dt, y = f.y + f.vy * dt;
        world_.remove(e.index);
        Entity& fire = prop("CInferno", 2, kNoHandle, x, y, 0);
        world_.setI(fire, L(fire, "m_fireCount"), 1);
        world_.setU(fire, L(fire, "m_nFireEffectTickBegin"), static_cast<uint64_t>(serverTick(t)));
        timed_.push_back({fire.index, fire.serial, t + 7 * s_.tickRate});
        break;
      }
      // One more tick in the world lets the packet carry the landing state before the next one
      // deletes the entity.
      default: timed_.push_back({e.index, e.serial, t + 1});  // flash and HE: gone at once
    }
  }
  // Done after the loop, since erasing inside it would upset the iteration. Falling items leave
  // the list too, but their entities stay until the round start.
  std::erase_if(flights_, [&](const Flight& f) { return t >= f.until; });

  // What burns grows; what has run its time goes.
  for (const Timed& d : timed_) {
    if (gone(d.index, d.serial)) continue;
    Entity& e = world_.at(d.index);
    if (t >= d.until) {
      world_.remove(d.index);
    } else if (t % 8 == 0) {
      // Smokes and decoys share this list but have no fire count, so L gives -1 and they are left
      // alone.
      if (int n = L(e, "m_fireCount"); n >= 0) {
        const int fires = std::min(16, 1 + (d.until - t) % 16);
        world_.setI(e, n, fires);
      }
    }
  }
  // Drops the entries whose entities were removed above, together with those that had gone
  // earlier.
  std::erase_if(timed_, [&](const Timed& d) { return t >= d.until; });

  // The bomb: planted where the planter stands, then defused or exploded.
  for (const Round& r : s_.rounds) {
    const Bomb& b = r.bomb;
    if (b.planter.empty()) continue;
    if (t == b.planted) {
      // The carried bomb and the planted one are different entities, so the first leaves and the
      // second appears in the same packet.
      if (c4_ >= 0) world_.remove(c4_);
      c4_ = carrier_ = -1;
      const Pose at = sim_.pose(sim_.playerIndex(b.planter), t);
      Entity& e = prop("CPlantedC4", 2, kNoHandle, at.x, at.y, at.z);
      world_.setU(e, L(e, "m_bBombTicking"), 1);
      world_.setI(e, L(e, "m_nBombSite"), b.site);
      // In seconds since the demo's first tick, like the other times here, and not in server
      // ticks.
      world_.setF(e, L(e, "m_flC4Blow"), now + 40);
      world_.setU(e, L(e, "m_bBeingDefused"), 0);
      world_.setU(e, L(e, "m_bBombDefused"), 0);
      planted_ = e.index;
    }
    if (planted_ < 0) continue;
    Entity& e = world_.at(planted_);
    // The defuse is shown from five seconds before it succeeds, but not before the tick after the
    // plant. At 64 ticks a second, a plant at 5000 and a defuse at 5200 give max(5001, 4880) =
    // 5001. A defused tick of 0 means that it did not happen.
    if (b.defused && t == std::max(b.planted + 1, b.defused - 5 * s_.tickRate)) {
      world_.setU(e, L(e, "m_bBeingDefused"), 1);
      world_.setU(e, L(e, "m_hBombDefuser"), pawnHandle(sim_.playerIndex(b.defuser)));
      world_.setF(e, L(e, "m_flDefuseCountDown"), static_cast<float>(b.defused) / rate);
    }
    if (b.defused && t == b.defused) {
      world_.setU(e, L(e, "m_bBombTicking"), 0);
      world_.setU(e, L(e, "m_bBeingDefused"), 0);
      world_.setU(e, L(e, "m_bBombDefused"), 1);
    }
    // Only the ticking stops; the entity stays until the next round start removes it.
    if (b.exploded && t == b.exploded) world_.setU(e, L(e, "m_bBombTicking"), 0);
  }

  // Chickens peck about: a step every other tick on a small circle.
  if (t % 2 == 0)
    for (size_t k = 0; k < chicken_.size(); ++k) {
      // Each chicken has its own circle, the centres 300 units apart and the phases 1.7 radians,
      // so they don't move in step. One lap takes about 15.7 seconds.
      Entity& e = world_.at(chicken_[k]);
      const float a = now * 0.4f + static_cast<float>(k) * 1.7f;
      place(e, 600.0f + 300.0f * static_cast<float>(k) + 90.0f * std::cos(a), -400.0f + 90.0f * std::sin(a), 0);
      world_.setU(e, L(e, "m_flSimulationTime"), static_cast<uint64_t>(serverTick(t)));
    }

  // Footsteps of the living in live play.
  if (ri >= 0 && t >= s_.rounds[static_cast<size_t>(ri)].freezeEnd)
    for (size_t i = 0; i < s_.players.size(); ++i)
      if (alive_[i] && (t + static_cast<int>(i) * 7) % 20 == 0)
        sounds.emplace_back(cs2proto::GE_SosStartSoundEvent,
                            sound(0x3c9d44e1u, pawnIndex(static_cast<int>(i)), t));
}

// Works out one tick and writes it as one packet. The sections build on each other: round starts
// revive and place players, movement records this tick's pose, kills act on it, and the score, the
// props and the packet follow. Setters must run before packetEntities, or their changes wait for
// the next tick.
void MatchWriter::tick(int t) {
  std::vector<std::string> events;
  std::vector<int> shots;  // pawns that fire this tick
  const size_t n = s_.players.size();
  Entity& rules = world_.at(rulesIndex);
  const bool ev = s_.roundEvents;

  // Warm-up end: the match begins.
  if (s_.warmupEnd > 0 && t == s_.warmupEnd) {
    world_.setU(rules, rules_.warmup, 0);
    world_.setU(rules, rules_.started, 1);
    world_.setI(rules, rules_.phase, 2);
    if (ev) {
      events.push_back(Event(ev_begin_new_match).bytes());
      events.push_back(Event(ev_round_announce_match_start).bytes());
    }
    for (size_t i = 0; i < n; ++i) {
      // Points from the warm-up don't count, so both the writer's tally and the field shown are
      // reset.
      score_[i] = 0;
      world_.setI(world_.at(controllerIndex(static_cast<int>(i))), ctl_.score, 0);
    }
  }

  // Rounds starting, going live, being decided at this tick.
  for (size_t ri = 0; ri < s_.rounds.size(); ++ri) {
    const Round& r = s_.rounds[ri];
    if (t == r.start) {
      ++roundStarts_;
      // The end of the previous round is announced with the start of the next, so the first round
      // has none to announce.
      if (ev && ri > 0) events.push_back(Event(ev_round_officially_ended).bytes());
      const bool second = s_.halftimeAfter > 0 && static_cast<int>(ri) >= s_.halftimeAfter;
      if (s_.halftimeAfter > 0 && static_cast<int>(ri) == s_.halftimeAfter) {
        phaseRounds_ = 0;
        // The score belongs to the side's entity, but the players change sides, so the scores have
        // to move with them. With 7 for side 2 and 5 for side 3, side 2 shows 5 afterwards. teamAt
        // swaps the players at the same round index.
        std::swap(teamScore_[2], teamScore_[3]);
        world_.setI(world_.at(teamIndex(2)), world_.leaf(world_.at(teamIndex(2)), "m_iScore"),
                    teamScore_[2]);
        world_.setI(world_.at(teamIndex(3)), world_.leaf(world_.at(teamIndex(3)), "m_iScore"),
                    teamScore_[3]);
      }
      world_.setU(rules, rules_.freeze, 1);
      world_.setI(rules, rules_.phase, second ? 3 : 2);
      world_.setI(rules, rules_.startNumber, static_cast<int>(ri) + 1);
      // An 8-bit counter: after 255 it goes on from 0, so a reader should look for a change and
      // not for a growing number.
      world_.setU(rules, rules_.startCount, static_cast<uint64_t>(roundStarts_ & 0xFF));
      world_.setI(rules, rules_.phaseRounds, phaseRounds_);
      if (ev) {
        events.push_back(Event(ev_round_prestart).bytes());
        events.push_back(Event(ev_round_start)
                             .set("timelimit", 115)
                             .set("fraglimit", 0)
                             .set("objective", std::string("BOMB TARGET"))
                             .bytes());
        events.push_back(Event(ev_round_poststart).bytes());
      }
      // Survivors are reset along with the dead, in line with the new life that Timeline gives
      // each player at a round's start.
      for (size_t i = 0; i < n; ++i) {
        const int p = static_cast<int>(i);
        health_[i] = 100;
        alive_[i] = true;
        ammo_[i] = 30;
        Entity& pw = world_.at(pawnIndex(p));
        Entity& c = world_.at(controllerIndex(p));
        // Asked anew each round so that pawn and controller follow the swap at halftime.
        const int team = sim_.teamAt(p, t);
        world_.setI(pw, pawn_.health, 100);
        world_.setU(pw, pawn_.life, 0);
        world_.setU(pw, pawn_.team, static_cast<uint64_t>(team));
        world_.setU(c, ctl_.team, static_cast<uint64_t>(team));
        world_.setU(c, ctl_.alive, 1);
        world_.setU(c, ctl_.health, 100);
        if (ev)
          events.push_back(Event(ev_player_spawn)
                               .set("userid", p)
                               .set("userid_pawn", eventPawn(p))
                               .bytes());
      }
    }
    if (t == r.freezeEnd) {
      world_.setU(rules, rules_.freeze, 0);
      if (ev) events.push_back(Event(ev_round_freeze_end).bytes());
    }
  }

  // Warm-up respawns.
  for (size_t i = 0; i < n; ++i) {
    // Only a player whom the demo shows as dead can respawn here. Those revived by a round start
    // above have already been marked alive.
    if (alive_[i]) continue;
    const Pose pose = sim_.pose(static_cast<int>(i), t);
    // The timeline decides when the player is back. The limit keeps this to the warm-up and its
    // last tick; later, a round start does the reviving.
    if (pose.alive && (t < s_.warmupEnd || t == s_.warmupEnd)) {
      alive_[i] = true;
      health_[i] = 100;
      Entity& pw = world_.at(pawnIndex(static_cast<int>(i)));
      world_.setI(pw, pawn_.health, 100);
      world_.setU(pw, pawn_.life, 0);
      world_.setU(world_.at(controllerIndex(static_cast<int>(i))), ctl_.alive, 1);
      world_.setU(world_.at(controllerIndex(static_cast<int>(i))), ctl_.health, 100);
    }
  }

  // Movement of the living.
  for (size_t i = 0; i < n; ++i) {
    const int p = static_cast<int>(i);
    Entity& pw = world_.at(pawnIndex(p));
    if (s_.fullTraffic)
      world_.setU(world_.at(controllerIndex(p)), ctl_.tickBase,
                  static_cast<uint64_t>(serverTick(t)));
    // A dead player's pawn keeps its last place and angles. The tick base above is written before
    // this test and so runs on for the dead as well.
    if (!alive_[i]) continue;
    const Pose now = sim_.pose(p, t);
    world_.setU(pw, pawn_.sim, static_cast<uint64_t>(serverTick(t)));
    world_.setAngles(pw, pawn_.eye, now.pitch, now.yaw);
    world_.setOrigin(pw, pawn_.origin, now.x, now.y, now.z);
    // The first tick has no earlier pose to compare with and keeps the 0 set in createEntities.
    if (t > 1) {
      const Pose before = sim_.pose(p, t - 1);
      const float r = static_cast<float>(s_.tickRate);
      // The difference of two positions times the tick rate gives units per second. Positions lie
      // on a 1/32 grid, so at 64 ticks a second the speed moves in steps of 2.
      world_.setF(pw, pawn_.vel[0], (now.x - before.x) * r);
      world_.setF(pw, pawn_.vel[1], (now.y - before.y) * r);
      world_.setF(pw, pawn_.vel[2], (now.z - before.z) * r);
    }
    if (s_.fullTraffic) {
      // Animation state and the animation graph's networked variables
      // change every tick on a moving player.
      const float ts = static_cast<float>(t) / static_cast<float>(s_.tickRate);
      // Keeps the fraction only, so the cycle runs from 0 up to 1 and starts over.
      const float cycle = ts * 1.3f - std::floor(ts * 1.3f);
      world_.setF(pw, pawn_.cycle, std::floor(cycle * 64.0f) / 64.0f);  // on the frames of the animation
      // A new sequence each 48 ticks, with players shifted against each other so that they don't
      // all change at once. The value runs from 3 to 9.
      if (t % 48 == p % 48) {
        world_.setU(pw, pawn_.seq, static_cast<uint64_t>(3 + (t / 48 + p) % 7));
        world_.setF(pw, pawn_.seqStart, ts);
      }
      for (int k = 0; k < 16; ++k)
        world_.setF(pw, pawn_.pred0 + k,
                    std::round(32.0f * std::sin(ts * (0.5f + 0.13f * static_cast<float>(k)) + static_cast<float>(p))) / 32.0f);
      // Bursts of fire during live play.
      const int round = sim_.roundAt(t);
      const bool live = round >= 0 && t >= s_.rounds[static_cast<size_t>(round)].freezeEnd &&
                        t < s_.rounds[static_cast<size_t>(round)].end;
      // A burst in each 256 ticks: the first 40 hold shots at phases 0, 6 and so on to 36, seven
      // in all. The shift by player spreads the bursts of the team over time.
      const int phase = (t + p * 37) % 256;
      if (live && phase < 40 && phase % 6 == 0) {
        Entity& g = world_.at(weaponIndex(p));
        int& ammo = ammo_[i];
        // After the last round the count jumps back to 30, which serves as the reload. The clip
        // field below shows one more than this count.
        ammo = ammo > 1 ? ammo - 1 : 30;
        world_.setF(g, gun_.lastShot, ts);
        // Six ticks on, the same distance that separates the shots of a burst.
        world_.setU(g, gun_.nextAttack, static_cast<uint64_t>(serverTick(t) + 6));
        world_.setU(g, gun_.clip, static_cast<uint64_t>(ammo + 1));
        world_.setI(g, gun_.recoil, phase / 6);
        world_.setF(g, gun_.recoilF, static_cast<float>(phase) / 6.0f);
        // The sound is added later, after those from props, so here only the pawn's index is
        // noted.
        shots.push_back(pawnIndex(p));
        // Sent whether or not round events are asked for; it depends on full traffic alone.
        events.push_back(Event(ev_weapon_fire)
                             .set("userid", p)
                             .set("userid_pawn", eventPawn(p))
                             .set("weapon", std::string("weapon_ak47"))
                             .set("silenced", 0)
                             .bytes());
      }
    }
  }

  // Kills of this tick.
  for (const Kill& k : s_.warmupKills)
    if (k.tick == t) emitKill(t, k, events);
  // Kills come after movement because a victim still counts as alive during that loop, so the
  // place of death is written before alive_ goes false.
  for (const Round& r : s_.rounds)
    for (const Kill& k : r.kills)
      if (k.tick == t) emitKill(t, k, events);

  // The bomb: planted, defused or exploded at this tick. The explosion
  // names the planter, as the game's event does.
  for (const Round& r : s_.rounds) {
    const Bomb& b = r.bomb;
    if (b.planter.empty()) continue;
    // Adds only the event. The matching entity changes are made in props, later in this tick, and
    // reach the same packet.
    auto bombEvent = [&](int id, const std::string& who) {
      const int p = sim_.playerIndex(who);
      events.push_back(Event(id)
                           .set("userid", p)
                           .set("userid_pawn", eventPawn(p))
                           .set("site", b.site)
                           .bytes());
    };
    if (t == b.planted) bombEvent(ev_bomb_planted, b.planter);
    if (b.defused && t == b.defused) bombEvent(ev_bomb_defused, b.defuser);
    if (b.exploded && t == b.exploded) bombEvent(ev_bomb_exploded, b.planter);
  }

  // Round decided.
  for (size_t ri = 0; ri < s_.rounds.size(); ++ri) {
    const Round& r = s_.rounds[ri];
    if (t != r.end) continue;
    ++roundEnds_;
    ++totalRounds_;
    ++phaseRounds_;
    // The winner is used as an index into four scores, so it has to be a team number.
    teamScore_[r.winner]++;
    Entity& team = world_.at(teamIndex(r.winner));
    world_.setI(team, world_.leaf(team, "m_iScore"), teamScore_[r.winner]);
    world_.setI(rules, rules_.endWinner, r.winner);
    world_.setI(rules, rules_.endReason, roundReason(r));
    world_.setI(rules, rules_.winStatus, r.winner);
    world_.setI(rules, rules_.winReason, roundReason(r));
    world_.setU(rules, rules_.endCount, static_cast<uint64_t>(roundEnds_ & 0xFF));
    world_.setI(rules, rules_.total, totalRounds_);
    world_.setI(rules, rules_.phaseRounds, phaseRounds_);
    // The last round of the scenario ends the match, whatever the score is.
    if (ri + 1 == s_.rounds.size()) {
      world_.setU(rules, rules_.matchEnd, 1);
      world_.setI(rules, rules_.phase, 5);
    }
    if (ev) {
      events.push_back(Event(ev_round_end)
                           .set("winner", r.winner)
                           .set("reason", roundReason(r))
                           .set("message", std::string(r.winner == 2 ? "#SFUI_Notice_Terrorists_Win"
                                                                     : "#SFUI_Notice_CTs_Win"))
                           .set("legacy", 0)
                           .set("player_count", static_cast<int64_t>(n))
                           .set("nomusic", 0)
                           .bytes());
    }
  }

  std::vector<std::pair<int, std::string>> sounds;
  // Comes after the kills so that a player who died in this tick throws nothing and makes no more
  // footsteps.
  props(t, sounds);
  for (int pawn : shots)
    sounds.emplace_back(cs2proto::GE_SosStartSoundEvent, sound(0x9a41e07du, pawn, t));

  cs2proto::CNETMsg_Tick nt;
  nt.set_tick(static_cast<uint32_t>(serverTick(t)));
  nt.set_host_computationtime(1400);
  std::vector<std::pair<int, std::string>> msgs;
  // A real match's recording carries the recording player's commands,
  // first in the packet as the game writes them.
  msgs.emplace_back(cs2proto::svc_UserCmds, userCommand(0, t));
  msgs.emplace_back(cs2proto::net_Tick, nt.SerializeAsString());
  // To be called once per tick after the last setter: it clears the dirty flags and frees the
  // removed entities. Its place before the events means that a pawn named by an event is already
  // up to date for the reader.
  msgs.emplace_back(cs2proto::svc_PacketEntities,
                    world_.packetEntities(false, serverTick(t), classBits_));
  for (std::string& e : events)
    msgs.emplace_back(cs2proto::GE_Source1LegacyGameEvent, std::move(e));
  for (auto& m : sounds) msgs.push_back(std::move(m));
  // The frame carries the demo's own tick, counted from 1, while the messages inside use the
  // server tick.
  file_.frame(cs2proto::DEM_Packet, static_cast<uint32_t>(t), packet(msgs));
}

WriteStats MatchWriter::run() {
  // Has to come before signon, whose baselines use the leaf ids looked up here.
  createEntities();
  signon();
  // Seconds to ticks: 60 seconds at 64 ticks make 3840. A value of 0 leaves only the full packet
  // after the first tick.
  const int fullEvery = s_.fullPacketSeconds * s_.tickRate;
  for (int t = 1; t <= s_.endTick; ++t) {
    tick(t);
    // Comes after the tick so that the snapshot holds that tick's changes as well.
    if (t == 1 || (fullEvery > 0 && t % fullEvery == 0)) fullPacket(t);
  }
  file_.finish(static_cast<uint32_t>(s_.endTick),
               static_cast<float>(s_.endTick) / static_cast<float>(s_.tickRate));
  WriteStats st;
  // Read after finish so that the closing frames are counted.
  st.bytes = file_.bytes();
  st.frames = file_.frames();
  st.lastTick = s_.endTick;
  return st;
}

}  // namespace

WriteStats writeDemo(const Scenario& scenario, const std::filesystem::path& out, Compression c) {
  // Validation works on a copy, so the caller's scenario stays as it was. The copy also lives
  // until the writer is done, which the reference in MatchWriter needs.
  Scenario s = scenario;
  validate(s);
  if (c == Compression::none) {
    MatchWriter w(s, out);
    return w.run();
  }
  std::filesystem::path plain = out;
  // The suffix is added to the whole name, so out.dem.zst gives out.dem.zst.plain.tmp in the same
  // directory.
  plain += ".plain.tmp";
  WriteStats st;
  try {
    MatchWriter w(s, plain);
    st = w.run();
    compressFile(plain, out, c);
  } catch (...) {
    std::error_code ec;
    // The form with an error code doesn't throw, so a failed removal cannot hide the error that is
    // passed on below.
    std::filesystem::remove(plain, ec);
    throw;
  }
  std::filesystem::remove(plain);
  // The writer counted the plain file; the caller is told the size of the compressed one. Frames
  // and last tick stay as counted.
  st.bytes = std::filesystem::file_size(out);
  return st;
}

}  // namespace demowriter
