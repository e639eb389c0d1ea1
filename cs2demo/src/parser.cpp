// Parser: one pass over a demo, frames to messages to game state, and the
// semantic events raised from them.
//
// [SECTION] Errors
// [SECTION] Parser state
// [SECTION] Frames
// [SECTION] Packets and messages
// [SECTION] String tables
// [SECTION] Game state from entities
// [SECTION] Game events and rounds
// [SECTION] Public interface
#include <cmath>
#include <limits>

#include "bits.h"
#include "cs2demo/demo.h"
#include "demo.pb.h"
#include "entities.h"
#include "events.h"
#include "frames.h"
#include "gameevents.pb.h"
#include "netmessages.pb.h"
#include "networkbasetypes.pb.h"
#include "serializers.h"
#include "stringtables.h"
#include "wire.h"

#include <snappy.h>

namespace cs2demo {

using namespace detail;

//-----------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------

std::string Error::describe() const {
  std::string out = message;
  if (tick >= 0 || offset >= 0) {
    out += " (";
    if (tick >= 0) out += "tick " + std::to_string(tick);
    if (tick >= 0 && offset >= 0) out += ", ";
    if (offset >= 0) out += "offset " + std::to_string(offset);
    out += ")";
  }
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Parser state
//-----------------------------------------------------------------------------

namespace {

template <class T>
void parseMessage(T& msg, std::string_view data, const char* what) {
  if (!msg.ParseFromArray(data.data(), static_cast<int>(data.size())))
    failCorrupt(std::string("bad ") + what + " message");
}

// Kinds of round events, for telling real game events and derived ones apart.
enum RoundEventKind { ev_round_start, ev_freeze_end, ev_round_end, ev_round_kinds };

struct RulesSnapshot {
  bool known = false;
  bool warmup = false, freeze = false;
  uint64_t startCount = 0, endCount = 0;
  int winner = 0;
};

}  // namespace

struct Parser::Impl {
  explicit Impl(std::istream& in) : frames(in) {}

  FrameReader frames;

  // Handlers.
  std::function<void()> onPov, onRoundStart, onFreezeEnd, onFrameDone;
  std::function<void(const ServerInfo&)> onServerInfo;
  std::function<void(const RoundEnd&)> onRoundEnd;
  std::function<void(const Kill&)> onKill;
  std::function<void(std::string_view)> onGameEvent;
  std::function<void(const std::string&)> onWarning;

  // Header and server.
  std::string mapFromHeader, clientName, gameDirectory;
  int32_t serverStartTick = 0;
  double tickRate = 0;
  DemoTick lastTick{-1};
  int64_t frameOffset = -1;  // of the frame being read
  bool started = false;

  GameState state;
  SendTables tables;
  EntityTable entities;
  GameEventList events;
  std::vector<StringTableSpec> stringTables;  // by table id
  bool entitiesSeen = false;

  // Rounds.
  RulesSnapshot rules;
  bool realSeen[ev_round_kinds] = {};
  int64_t derivedAt[ev_round_kinds] = {std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::min()};
  bool pendingStart = false, pendingFreezeEnd = false, pendingEnd = false;
  int pendingWinner = 0;

  std::string scratch;

  bool wantEntities() const {
    return onKill || onFrameDone || onRoundStart || onFreezeEnd || onRoundEnd;
  }
  bool wantEvents() const {
    return onKill || onRoundStart || onFreezeEnd || onRoundEnd || onGameEvent;
  }

  void warn(const std::string& w) {
    if (onWarning) call([&] { onWarning(w); });
  }
  template <class F>
  void call(F&& f) {
    try {
      f();
    } catch (const Failure&) {
      throw;
    } catch (const std::exception& e) {
      throw Failure{ErrorKind::handler, e.what()};
    } catch (...) {
      throw Failure{ErrorKind::handler, "a handler threw"};
    }
  }

  void run();
  void frame(const Frame& f);
  void header(std::string_view data);
  void packet(std::string_view data);
  void message(uint32_t type, std::string_view data);
  void serverInfo(std::string_view data);
  void createStringTable(std::string_view data);
  void updateStringTable(std::string_view data);
  void applyTableEntry(const StringTableSpec& desc, int index, std::string_view key,
                       const std::string* value);
  void demoStringTables(const cs2proto::CDemoStringTables& tables);
  void packetEntities(std::string_view data);
  void refreshState();
  void gameEvent(std::string_view data);
  void raiseRound(RoundEventKind kind, bool derived, int winner);
  void endFrame();
};

//-----------------------------------------------------------------------------
// [SECTION] Frames
//-----------------------------------------------------------------------------

void Parser::Impl::run() {
  frames.readHeader();
  Frame f;
  for (;;) {
    frameOffset = frames.position();
    if (!frames.next(f)) fail(ErrorKind::truncated, "the demo ends before its stop frame");
    frame(f);
    if (f.command == cs2proto::DEM_Stop) break;
  }
  frameOffset = -1;
  int64_t total = frames.drain();
  uint32_t fileInfo = frames.fileInfoOffset();
  if (fileInfo != 0 && static_cast<int64_t>(fileInfo) >= total)
    failCorrupt("the header's file info offset " + std::to_string(fileInfo) +
                " points outside the file (" + std::to_string(total) + " bytes)");
}

void Parser::Impl::frame(const Frame& f) {
  if (f.tick >= 0) {
    state.setTick(DemoTick{f.tick});
    lastTick = DemoTick{f.tick};
  }
  switch (f.command) {
    case cs2proto::DEM_FileHeader: header(f.payload); break;
    case cs2proto::DEM_SignonPacket:
    case cs2proto::DEM_Packet: {
      // CDemoPacket: the data (field 3) is read in place.
      WireReader w(f.payload);
      WireField field;
      std::string_view data;
      while (w.next(field))
        if (field.number == 3 && field.type == 2) data = field.bytes;
      packet(data);
      break;
    }
    case cs2proto::DEM_FullPacket: {
      // A full snapshot for seeking; a pass from the start already has this
      // state, so only its string tables are taken (they are complete).
      cs2proto::CDemoFullPacket p;
      parseMessage(p, f.payload, "full packet");
      if (p.has_string_table()) demoStringTables(p.string_table());
      if (!entitiesSeen && p.has_packet()) packet(p.packet().data());
      break;
    }
    case cs2proto::DEM_StringTables: {
      cs2proto::CDemoStringTables t;
      parseMessage(t, f.payload, "string tables");
      demoStringTables(t);
      break;
    }
    case cs2proto::DEM_SendTables: {
      if (!wantEntities()) break;  // nothing will decode entities
      cs2proto::CDemoSendTables t;
      parseMessage(t, f.payload, "send tables");
      BitReader r(t.data());
      uint32_t size = r.readVarU32();
      if (size > r.bytesLeft()) failCorrupt("send tables size out of range");
      scratch.resize(size);
      r.readBytes(scratch.data(), size);
      tables.parse(scratch);
      entities.setSendTables(&tables, [this](const std::string& w) { warn(w); });
      break;
    }
    case cs2proto::DEM_ClassInfo: {
      cs2proto::CDemoClassInfo c;
      parseMessage(c, f.payload, "class info");
      bool controller = false, pawn = false;
      for (const auto& cls : c.classes()) {
        controller = controller || cls.network_name() == "CCSPlayerController";
        pawn = pawn || cls.network_name() == "CCSPlayerPawn";
      }
      if (!controller || !pawn) fail(ErrorKind::not_cs2, "not a CS2 demo (no CS2 player classes)");
      if (wantEntities()) entities.setClasses(c, [this](const std::string& w) { warn(w); });
      break;
    }
    default: break;
  }
  endFrame();
}

void Parser::Impl::header(std::string_view data) {
  cs2proto::CDemoFileHeader h;
  parseMessage(h, data, "file header");
  mapFromHeader = h.map_name();
  clientName = h.client_name();
  gameDirectory = h.game_directory();
  serverStartTick = h.server_start_tick();
  // CS2 records from its "csgo" game folder; other Source 2 games share
  // the container.
  std::string_view dir = gameDirectory;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  size_t slash = dir.find_last_of("/\\");
  std::string_view leaf = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
  if (!leaf.empty() && leaf != "csgo")
    fail(ErrorKind::not_cs2, "not a CS2 demo (game folder \"" + std::string(leaf) + "\")");
  if (onPov && !clientName.empty() && clientName != "SourceTV Demo" && clientName != "GOTV Demo")
    call([&] { onPov(); });
}

//-----------------------------------------------------------------------------
// [SECTION] Packets and messages
//-----------------------------------------------------------------------------

void Parser::Impl::packet(std::string_view data) {
  BitReader r(data);
  std::string buf;
  while (r.bitsLeft() >= 14) {
    uint32_t type = r.readUBitVar();
    uint32_t size = r.readVarU32();
    if (size > r.bytesLeft()) failCorrupt("message runs past the end of its packet");
    buf.resize(size);
    r.readBytes(buf.data(), size);
    message(type, buf);
  }
}

void Parser::Impl::message(uint32_t type, std::string_view data) {
  switch (type) {
    case cs2proto::net_Tick: {
      cs2proto::CNETMsg_Tick t;
      parseMessage(t, data, "tick");
      state.setGameTick(GameTick{static_cast<int32_t>(t.tick())});
      break;
    }
    case cs2proto::svc_ServerInfo: serverInfo(data); break;
    case cs2proto::svc_CreateStringTable: createStringTable(data); break;
    case cs2proto::svc_UpdateStringTable: updateStringTable(data); break;
    case cs2proto::svc_ClearAllStringTables: stringTables.clear(); break;
    case cs2proto::svc_PacketEntities: packetEntities(data); break;
    case cs2proto::GE_Source1LegacyGameEventList: {
      cs2proto::CMsgSource1LegacyGameEventList l;
      parseMessage(l, data, "game event list");
      events.set(l);
      break;
    }
    case cs2proto::GE_Source1LegacyGameEvent:
      if (wantEvents()) gameEvent(data);
      break;
    default: break;
  }
}

void Parser::Impl::serverInfo(std::string_view data) {
  cs2proto::CSVCMsg_ServerInfo m;
  parseMessage(m, data, "server info");
  if (m.has_max_classes()) entities.setMaxClasses(m.max_classes());
  ServerInfo info;
  info.mapName = m.map_name();
  info.tickInterval = m.tick_interval();
  if (info.tickInterval > 0 && std::isfinite(info.tickInterval)) tickRate = 1.0 / info.tickInterval;
  if (onServerInfo) call([&] { onServerInfo(info); });
}

//-----------------------------------------------------------------------------
// [SECTION] String tables
//-----------------------------------------------------------------------------

namespace {
bool wantedTable(const std::string& name) {
  return name == "userinfo" || name == "instancebaseline";
}
}  // namespace

void Parser::Impl::createStringTable(std::string_view data) {
  cs2proto::CSVCMsg_CreateStringTable m;
  parseMessage(m, data, "create string table");
  if (stringTables.size() >= max_string_tables) failCorrupt("too many string tables");
  StringTableSpec& desc = stringTables.emplace_back();
  desc.name = m.name();
  desc.userDataFixedSize = m.user_data_fixed_size();
  desc.userDataSizeBits = m.user_data_size_bits();
  desc.flags = m.flags();
  desc.varintBitCounts = m.using_varint_bitcounts();
  if (desc.userDataSizeBits < 0 || desc.userDataSizeBits > (1 << 20))
    failCorrupt("string table entry size out of range");
  if (!wantedTable(desc.name)) return;
  std::string plain;
  std::string_view bits = m.string_data();
  if (m.data_compressed()) {
    size_t n = 0;
    const std::string& s = m.string_data();
    if (!snappy::GetUncompressedLength(s.data(), s.size(), &n) || n > max_frame_bytes)
      failCorrupt("bad Snappy data in string table " + desc.name);
    plain.resize(n);
    if (!snappy::RawUncompress(s.data(), s.size(), plain.data()))
      failCorrupt("bad Snappy data in string table " + desc.name);
    bits = plain;
  }
  const StringTableSpec copy = desc;
  decodeStringTable(bits, m.num_entries(), copy,
                    [&](int index, std::string_view key, const std::string* value) {
                      applyTableEntry(copy, index, key, value);
                    });
}

void Parser::Impl::updateStringTable(std::string_view data) {
  cs2proto::CSVCMsg_UpdateStringTable m;
  parseMessage(m, data, "update string table");
  if (m.table_id() < 0 || static_cast<size_t>(m.table_id()) >= stringTables.size())
    failCorrupt("update of an unknown string table");
  const StringTableSpec desc = stringTables[static_cast<size_t>(m.table_id())];
  if (!wantedTable(desc.name)) return;
  decodeStringTable(m.string_data(), m.num_changed_entries(), desc,
                    [&](int index, std::string_view key, const std::string* value) {
                      applyTableEntry(desc, index, key, value);
                    });
}

void Parser::Impl::applyTableEntry(const StringTableSpec& desc, int index, std::string_view key,
                                   const std::string* value) {
  if (desc.name == "instancebaseline") {
    if (!value) return;
    int classId = 0;
    if (key.empty() || key.size() > 6) return;
    for (char c : key) {
      if (c < '0' || c > '9') return;
      classId = classId * 10 + (c - '0');
    }
    entities.setBaseline(classId, *value);
    return;
  }
  // userinfo: the entry index is the player slot.
  if (!value || value->empty() || index < 0 || index >= GameState::max_slots) return;
  cs2proto::CMsgPlayerInfo info;
  if (!info.ParseFromString(*value)) {
    warn("unreadable userinfo entry " + std::to_string(index));
    return;
  }
  Player& p = state.playerAt(index);
  p.userId = index;
  p.bot = info.fakeplayer();
  uint64_t steam = info.steamid() ? info.steamid() : info.xuid();
  if (!p.bot && steam) p.steamId = steam;
  if (p.name.empty() || !info.name().empty()) {
    if (p.name.empty()) p.name = info.name();
  }
}

void Parser::Impl::demoStringTables(const cs2proto::CDemoStringTables& t) {
  for (const auto& table : t.tables()) {
    if (table.table_name() != "userinfo" && table.table_name() != "instancebaseline") continue;
    StringTableSpec desc;
    desc.name = table.table_name();
    int n = std::min(table.items_size(), max_string_table_entries);
    for (int i = 0; i < n; ++i) {
      const auto& item = table.items(i);
      applyTableEntry(desc, i, item.str(), item.has_data() ? &item.data() : nullptr);
    }
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Game state from entities
//-----------------------------------------------------------------------------

void Parser::Impl::packetEntities(std::string_view data) {
  if (!wantEntities()) return;
  // CSVCMsg_PacketEntities: updated_entries (2), entity_data (7) and
  // has_pvs_vis_bits_deprecated (14), with the data read in place.
  WireReader w(data);
  WireField field;
  int64_t updates = 0;
  std::string_view bits;
  bool visBits = false;
  while (w.next(field)) {
    if (field.number == 2 && field.type == 0) updates = static_cast<int32_t>(field.value);
    if (field.number == 7 && field.type == 2) bits = field.bytes;
    if (field.number == 14 && field.type == 0) visBits = field.value != 0;
  }
  entities.apply(bits, updates, visBits);
  entitiesSeen = true;
  refreshState();
}

void Parser::Impl::refreshState() {
  // Players from their controllers (entity index = slot + 1) and pawns.
  for (const Player* cp : state.players()) const_cast<Player*>(cp)->connected = false;
  for (int index : entities.ofKind(EntityKind::controller)) {
    size_t i = static_cast<size_t>(index);
    const Entity* e = entities.at(index);
    if (i < 1 || i > GameState::max_slots || !e || e->values.size() < c_field_count) continue;
    const auto& v = e->values;
    Player& p = state.playerAt(static_cast<int>(i) - 1);
    p.userId = p.slot;
    p.connected = true;
    if (!v[c_name].s.empty()) p.name = v[c_name].s;
    if (v[c_steam_id].u) p.steamId = v[c_steam_id].u;
    p.team = static_cast<int>(v[c_team].u & 0xFF);
    p.alive = false;
    p.eyeKnown = false;
    const Entity* pawn = nullptr;
    uint64_t handle = v[c_pawn].u;
    if (handle != 0 && handle != 0xFFFFFF && handle != 0xFFFFFFFF) {
      const Entity* cand = entities.at(static_cast<int>(handle & 0x3FFF));
      if (cand && cand->cls->kind == EntityKind::pawn && cand->values.size() >= p_field_count)
        pawn = cand;
    }
    if (!pawn) {
      p.health = static_cast<int>(v[c_pawn_health].u & 0xFFFF);
      p.alive = v[c_pawn_alive].u != 0 && p.health > 0;
      continue;
    }
    const auto& w = pawn->values;
    auto axis = [&](int cell, int off) {
      return static_cast<float>(static_cast<double>(w[cell].u & 0xFFFFFFFF) * 512.0 + w[off].f[0] -
                                16384.0);
    };
    p.position = Vec3{axis(p_cell_x, p_vec_x), axis(p_cell_y, p_vec_y), axis(p_cell_z, p_vec_z)};
    p.pitch = w[p_eye_angles].f[0];
    p.yaw = w[p_eye_angles].f[1];
    p.health = static_cast<int>(static_cast<int32_t>(w[p_health].u));
    p.alive = w[p_life_state].u == 0 && p.health > 0;
    p.ducking = w[p_ducked].u != 0;
    float viewZ = w[p_view_offset_z].f[0];
    p.eyeKnown = viewZ > 0;
    p.eye = p.position;
    if (p.eyeKnown) p.eye.z += viewZ;
  }

  // Teams and game rules.
  bool t = false, ct = false;
  const Entity* rulesEntity = nullptr;
  for (int index : entities.ofKind(EntityKind::team)) {
    const Entity* e = entities.at(index);
    if (!e || e->values.size() < t_field_count) continue;
    t = t || e->values[t_team].u == team_t;
    ct = ct || e->values[t_team].u == team_ct;
  }
  for (int index : entities.ofKind(EntityKind::rules)) {
    const Entity* e = entities.at(index);
    if (e && e->values.size() >= r_field_count) rulesEntity = e;
  }
  state.setTeamPresent(team_t, t);
  state.setTeamPresent(team_ct, ct);
  if (!rulesEntity) return;
  const auto& r = rulesEntity->values;
  RulesSnapshot now;
  now.known = true;
  now.warmup = r[r_warmup].u != 0;
  now.freeze = r[r_freeze].u != 0;
  now.startCount = r[r_round_start_count].u;
  now.endCount = r[r_round_end_count].u;
  now.winner = static_cast<int>(r[r_round_end_winner].u & 0xFF);
  state.setWarmup(now.warmup);
  state.setFreezePeriod(now.freeze);
  if (rules.known) {
    if (now.endCount != rules.endCount && now.endCount != 0) {
      pendingEnd = true;
      pendingWinner = now.winner;
    }
    if (now.startCount != rules.startCount && now.startCount != 0) pendingStart = true;
    if (rules.freeze && !now.freeze) pendingFreezeEnd = true;
  }
  rules = now;
}

//-----------------------------------------------------------------------------
// [SECTION] Game events and rounds
//-----------------------------------------------------------------------------

void Parser::Impl::raiseRound(RoundEventKind kind, bool derived, int winner) {
  int64_t now = state.tick().value;
  if (derived) {
    if (realSeen[kind]) return;
    derivedAt[kind] = now;
  } else {
    bool first = !realSeen[kind];
    realSeen[kind] = true;
    // The same change may have been raised from game rules a moment ago.
    int64_t window = tickRate > 0 && tickRate <= 1024 ? static_cast<int64_t>(tickRate * 2) : 128;
    if (first && now - derivedAt[kind] <= window) return;
  }
  switch (kind) {
    case ev_round_start:
      if (onRoundStart) call([&] { onRoundStart(); });
      break;
    case ev_freeze_end:
      if (onFreezeEnd) call([&] { onFreezeEnd(); });
      break;
    case ev_round_end:
      if (onRoundEnd) call([&] { onRoundEnd(RoundEnd{winner}); });
      break;
    default: break;
  }
}

void Parser::Impl::gameEvent(std::string_view data) {
  cs2proto::CMsgSource1LegacyGameEvent m;
  parseMessage(m, data, "game event");
  const EventDescriptor* d = events.find(m.eventid());
  if (!d) {
    warn("game event with unknown id " + std::to_string(m.eventid()));
    return;
  }
  if (onGameEvent) call([&] { onGameEvent(d->name); });
  EventView ev(m, *d);
  const std::string& name = d->name;
  if (name == "player_death") {
    if (!onKill) return;
    Kill k;
    k.victim = state.bySlot(static_cast<int>(ev.integer("userid", 65535)));
    k.killer = state.bySlot(static_cast<int>(ev.integer("attacker", 65535)));
    k.assister = state.bySlot(static_cast<int>(ev.integer("assister", 65535)));
    k.weapon = ev.string("weapon");
    k.weaponType = equipmentFromName(k.weapon);
    k.penetratedObjects = static_cast<int>(ev.integer("penetrated"));
    k.headshot = ev.boolean("headshot");
    k.attackerBlind = ev.boolean("attackerblind");
    k.noScope = ev.boolean("noscope");
    k.throughSmoke = ev.boolean("thrusmoke");
    call([&] { onKill(k); });
  } else if (name == "round_start") {
    raiseRound(ev_round_start, false, 0);
  } else if (name == "round_freeze_end") {
    raiseRound(ev_freeze_end, false, 0);
  } else if (name == "round_end") {
    raiseRound(ev_round_end, false, static_cast<int>(ev.integer("winner")));
  }
}

void Parser::Impl::endFrame() {
  if (pendingEnd) raiseRound(ev_round_end, true, pendingWinner);
  if (pendingStart) raiseRound(ev_round_start, true, 0);
  if (pendingFreezeEnd) raiseRound(ev_freeze_end, true, 0);
  pendingEnd = pendingStart = pendingFreezeEnd = false;
  if (onFrameDone && state.tick().value >= 0 && lastTick.value >= 0) call([&] { onFrameDone(); });
}

//-----------------------------------------------------------------------------
// [SECTION] Public interface
//-----------------------------------------------------------------------------

Parser::Parser(std::istream& in) : impl_(std::make_unique<Impl>(in)) {}
Parser::~Parser() = default;

void Parser::onPovDetected(std::function<void()> fn) { impl_->onPov = std::move(fn); }
void Parser::onServerInfo(std::function<void(const ServerInfo&)> fn) {
  impl_->onServerInfo = std::move(fn);
}
void Parser::onRoundStart(std::function<void()> fn) { impl_->onRoundStart = std::move(fn); }
void Parser::onFreezeTimeEnd(std::function<void()> fn) { impl_->onFreezeEnd = std::move(fn); }
void Parser::onRoundEnd(std::function<void(const RoundEnd&)> fn) {
  impl_->onRoundEnd = std::move(fn);
}
void Parser::onKill(std::function<void(const Kill&)> fn) { impl_->onKill = std::move(fn); }
void Parser::onFrameDone(std::function<void()> fn) { impl_->onFrameDone = std::move(fn); }
void Parser::onGameEvent(std::function<void(std::string_view)> fn) {
  impl_->onGameEvent = std::move(fn);
}
void Parser::onWarning(std::function<void(const std::string&)> fn) {
  impl_->onWarning = std::move(fn);
}

Status Parser::parseToEnd() {
  if (impl_->started) return Error{ErrorKind::io, "parseToEnd called twice", -1, -1};
  impl_->started = true;
  // The offset names the frame being read (the whole file for a failure
  // after the stop frame, such as a bad file info offset).
  auto where = [&] {
    return impl_->frameOffset >= 0 ? impl_->frameOffset : impl_->frames.position();
  };
  try {
    impl_->run();
    return std::nullopt;
  } catch (const Failure& f) {
    return Error{f.kind, f.message, where(), impl_->lastTick.value};
  } catch (const std::bad_alloc&) {
    return Error{ErrorKind::corrupt, "out of memory while reading the demo", where(),
                 impl_->lastTick.value};
  } catch (const std::exception& e) {
    return Error{ErrorKind::corrupt, e.what(), where(), impl_->lastTick.value};
  }
}

const GameState& Parser::state() const { return impl_->state; }
double Parser::tickRate() const { return impl_->tickRate; }
const std::string& Parser::mapNameFromHeader() const { return impl_->mapFromHeader; }
const std::string& Parser::clientName() const { return impl_->clientName; }
int32_t Parser::serverStartTick() const { return impl_->serverStartTick; }
DemoTick Parser::lastTick() const { return impl_->lastTick; }

}  // namespace cs2demo
