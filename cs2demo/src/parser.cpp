// Parser: one pass over a demo, dispatching frames to messages, messages to
// the string tables, send tables, entities and game events, and raising the
// handlers. The game state lives in gamestate.cpp, round events in
// rounds.cpp.
//
// [SECTION] Errors
// [SECTION] Parser state
// [SECTION] Frames
// [SECTION] Packets and messages
// [SECTION] Game events
// [SECTION] Public interface
#include <algorithm>
#include <cmath>
#include <thread>
#include <set>
#include <unordered_map>

#if defined(__linux__)
#include <sched.h>
#endif

#include "bits.h"
#include "cs2demo/demo.h"
#include "cs2demo/testing.h"
#include "demo.pb.h"
#include "demofile.h"
#include "entities.h"
#include "events.h"
#include "frames.h"
#include "gameevents.pb.h"
#include "gamestate.h"
#include "messages.h"
#include "netmessages.pb.h"
#include "networkbasetypes.pb.h"
#include "rounds.h"
#include "sections.h"
#include "sendtables.h"
#include "stringtables.h"
#include "wire.h"

namespace cs2demo {

using namespace detail;

//-----------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------

std::string Error::describe() const {
  // A negative tick or offset means unknown and is left out; with both known the text ends in,
  // say, " (tick 100, offset 2048)".
  std::string out = message;
  if (tick.value >= 0 || offset >= 0) {
    out += " (";
    if (tick.value >= 0) out += "tick " + std::to_string(tick.value);
    if (tick.value >= 0 && offset >= 0) out += ", ";
    if (offset >= 0) out += "offset " + std::to_string(offset);
    out += ")";
  }
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Parser state
//-----------------------------------------------------------------------------

namespace {

// Game events of a pass (a 40-minute match has some hundred thousand):
// floods fail early instead of keeping the reader busy for minutes.
constexpr uint64_t max_game_events = uint64_t{1} << 24;

// Throws corrupt when Protobuf rejects the bytes; `what` names the message in the text. The cast
// to int cannot overflow, as the data lies within a frame of at most 64 MiB.
template <class T>
void parseMessage(T& msg, std::string_view data, const char* what) {
  if (!msg.ParseFromArray(data.data(), static_cast<int>(data.size())))
    failCorrupt(std::string("bad ") + what + " message");
}

// The application's fields go in first; StateReader then adds its own to the same Interest.
Interest declared(const ParserOptions& options) {
  Interest interest;
  for (const auto& f : options.fields) interest.add(f.className, f.name);
  return interest;
}

// The two tables tableEntry makes use of: player entries and the baselines of the entity classes.
bool wantedTable(std::string_view name) {
  return name == "userinfo" || name == "instancebaseline";
}

}  // namespace

// Holds the whole state of one pass. Data runs from run to frame, from there through packet to
// message, and on to the part that decodes it; handlers are raised along the way through call.
// Member order matters: the stream outlives its reader, and interest is complete with the state
// reader's fields before entities is built on it. Whether entities or events are decoded at all
// follows from the handlers set.
struct Parser::Impl {
  Impl(std::istream& in, ParserOptions opts, std::unique_ptr<std::istream> owned = {},
       std::filesystem::path path = {})
      : file(std::move(owned)),
        path(std::move(path)),
        threads(opts.threads),
        frames(in),
        interest(declared(opts)),
        stateReader(state, interest, opts.playerData),
        entities(interest, stats),
        stringTables([this](std::string_view name) { return wantEntities() && wantedTable(name); }) {}

  // Null when the caller owns the stream. Declared first, so it is destroyed after the FrameReader
  // that refers to it.
  std::unique_ptr<std::istream> file;  // of the path constructor
  // Empty for a caller's stream, which also rules out workers, since they need a file to open
  // again.
  std::filesystem::path path;
  unsigned threads;
  FrameReader frames;
  PassStats stats;
  GameState state;
  GameStateEditor edit{state};
  Interest interest;
  StateReader stateReader;
  SendTables tables;
  EntityTable entities;
  GameEventList events;
  // Its filter asks wantEntities when a table is met, not at construction, because handlers are
  // set after the parser is built.
  StringTables stringTables;
  RoundTracker rounds;

  // Handlers.
  std::function<void()> onPov, onRoundStart, onFreezeEnd, onFrameDone;
  std::function<void(const ServerInfo&)> onServerInfo;
  std::function<void(const RoundEnd&)> onRoundEnd;
  std::function<void(const Kill&)> onKill;
  std::function<void(std::string_view)> onEventName;
  std::function<void(const std::string&)> onWarning;
  struct Named {
    std::string name;
    std::function<void(const GameEvent&)> fn;
  };
  std::vector<Named> named;

  // Header and server.
  std::string mapFromHeader, clientName, gameDirectory;
  int32_t serverStartTick = 0;
  double tickRate = 0;
  // Tick of the last frame that had one. Frames with tick -1 leave it alone, so an error can still
  // name a tick.
  DemoTick lastTick{-1};
  // -1 outside the frame loop, where parseToEnd uses the reader's position instead.
  int64_t frameOffset = -1;  // of the frame being read
  bool started = false;
  // Set by the first entity update; from then on the packets inside full packets are skipped.
  bool entitiesSeen = false;
  uint64_t gameEvents = 0;

  // Scratch space reused from message to message and event to event to save allocations.
  std::string messageBuf;
  RawEvent rawEvent;
  std::vector<EventKeyValue> eventValues;
  // Kinds already reported. The transparent comparison lets a string_view be looked up without
  // making a string.
  std::set<std::string, std::less<>> warned;

  // Side by side: the workers, and the section whose decoded entity data
  // the pass takes now (how far into it).
  std::unique_ptr<SectionPool> sections;
  const Section* section = nullptr;
  // sectionMessages counts the decoded updates already taken, and sectionPos is the place reached
  // in the section's data. The two belong together and are reset together.
  size_t sectionMessages = 0, sectionPos = 0;
  void startSections();
  void enterSection(int64_t offset);
  // Asked twice per update, by packet to decide on the copy and by packetEntities to pick the
  // source. Both must get the same answer, or an update would be read from bytes that were not
  // copied.
  bool sectionHasNext() const { return section && sectionMessages < section->decoded.messages(); }

  // onEventName is absent on purpose: names alone need no entities. Named event handlers do count,
  // because an event gives access to players and state.
  bool wantEntities() const {
    return onKill || onFrameDone || onRoundStart || onFreezeEnd || onRoundEnd || !named.empty();
  }
  bool wantEvents() const {
    return onKill || onRoundStart || onFreezeEnd || onRoundEnd || onEventName || !named.empty();
  }

  // Each kind of warning once per pass.
  void warn(std::string_view kind, const std::string& text) {
    // Without a handler the kind is not recorded.
    if (!onWarning || warned.contains(kind)) return;
    warned.emplace(kind);
    call([&] { onWarning(text); });
  }
  // Each handler runs inside this, so that what it throws ends the pass as a handler error and is
  // not mistaken for bad demo data. Even a bad_alloc from a handler is reported that way.
  template <class F>
  void call(F&& f) {
    // A Failure passes through unchanged and keeps its kind.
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
  void sendTables(std::string_view data);
  void classInfo(std::string_view data);
  void packet(std::string_view data);
  void message(uint32_t type, std::string_view data);
  void serverInfo(std::string_view data);
  void tableEntry(const StringTableSpec& table, int index, std::string_view key,
                  const std::string* value);
  void packetEntities(std::string_view data);
  void eventList(std::string_view data);
  void gameEvent(std::string_view data);
  void raiseRound(RoundEvent kind, int winner);
  void endFrame();

  StringTableSink tableSink() {
    return [this](const StringTableSpec& t, int index, std::string_view key,
                  const std::string* value) { tableEntry(t, index, key, value); };
  }
};

//-----------------------------------------------------------------------------
// [SECTION] Frames
//-----------------------------------------------------------------------------

void Parser::Impl::run() {
  // An open failure is reported here rather than by the constructor, so it reaches the caller as a
  // Status.
  if (file && !*file) fail(ErrorKind::io, "cannot open " + path.string());
  frames.readHeader();
  startSections();
  Frame f;
  for (;;) {
    // Taken before next, so a failure inside the frame names the frame's first byte.
    frameOffset = frames.position();
    if (!frames.next(f)) fail(ErrorKind::truncated, "the demo ends before its stop frame");
    frame(f);
    // Comes after the full packet was handled, because the section's start state is compared with
    // the state the pass has reached by then.
    if (sections && f.command == cs2proto::DEM_FullPacket) enterSection(frameOffset);
    if (f.command == cs2proto::DEM_Stop) break;
  }
  // No update follows the stop frame, so the workers can go before the rest of the file is read.
  sections.reset();
  // From here a failure concerns the whole file, so no frame offset is reported.
  frameOffset = -1;
  int64_t total = frames.drain();
  uint32_t fileInfo = frames.fileInfoOffset();
  // Zero means no offset was recorded and is accepted. Otherwise it must lie inside the file: in
  // 1000 bytes, 999 passes and 1000 fails.
  if (fileInfo != 0 && static_cast<int64_t>(fileInfo) >= total)
    failCorrupt("the header's file info offset " + std::to_string(fileInfo) +
                " points outside the file (" + std::to_string(total) + " bytes)");
}

namespace {

// Workers when the options leave it to the machine: its usable cores (the
// process's affinity where the system tells it), at most eight, beyond
// which the pass itself limits the speed and each one only adds memory.
constexpr unsigned max_default_workers = 8;
unsigned usableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // May be 0 when the count is unknown; startSections then goes without workers.
  return std::thread::hardware_concurrency();
}

}  // namespace

void Parser::Impl::startSections() {
  // An explicit thread count is taken as it is, beyond eight too; the cap holds for the default
  // alone.
  unsigned n = threads ? threads : std::min(usableCores(), max_default_workers);
  if (path.empty() || n <= 1 || !wantEntities()) return;
  // Workers open the file again: a pipe or a device would be read away.
  std::error_code ec;
  // The error_code overload turns a failed query into false, so the pass simply runs alone.
  if (!std::filesystem::is_regular_file(path, ec)) return;
  sections = std::make_unique<SectionPool>(path, interest, n);
}

// Called at a full packet to choose who decodes the updates after it. A section is dropped, even
// with updates left, once a new one begins.
void Parser::Impl::enterSection(int64_t offset) {
  const Section* next = nullptr;
  if (!sections->take(offset, &next)) return;  // inside a section of several full packets
  section = nullptr;
  sectionMessages = sectionPos = 0;
  // With no result for this section, section stays null and the pass decodes it.
  if (!next) return;
  // The worker's decoding is the pass's own only if it started from the
  // state the pass has here; else the pass reads the section itself.
  section = next->started && next->startState == entities.decodingState() ? next : nullptr;
  if (section) ++stats.sectionsSideBySide;
}

void Parser::Impl::frame(const Frame& f) {
  // Ticks below zero come before the game starts and must not set the clock back.
  if (f.tick >= 0) {
    edit.setTick(DemoTick{f.tick});
    lastTick = DemoTick{f.tick};
  }
  switch (f.command) {
    case cs2proto::DEM_FileHeader: header(f.payload); break;
    case cs2proto::DEM_SignonPacket:
    // Signon and ordinary packets share a layout, so one path serves both.
    case cs2proto::DEM_Packet: packet(bytesField(f.payload, 3)); break;  // CDemoPacket.data
    case cs2proto::DEM_FullPacket: {
      // A full snapshot for seeking; a pass from the start already has this
      // state, so only its string tables are taken (they are complete).
      // CDemoFullPacket: string_table (1), packet (2) { data (3) }.
      std::string_view tables = bytesField(f.payload, 1);
      if (!tables.empty()) stringTables.snapshot(tables, tableSink());
      // Until an entity update was seen, the snapshot's packet is the way to get entities;
      // afterwards it would repeat state already held.
      if (!entitiesSeen) packet(bytesField(bytesField(f.payload, 2), 3));
      break;
    }
    case cs2proto::DEM_StringTables: stringTables.snapshot(f.payload, tableSink()); break;
    case cs2proto::DEM_SendTables:
      if (wantEntities()) sendTables(f.payload);  // else nothing will decode entities
      break;
    case cs2proto::DEM_ClassInfo: classInfo(f.payload); break;
    default: break;
  }
  // Runs for ignored commands too, so the frame handler and pending round events do not depend on
  // the kind of frame.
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
  // An empty folder says nothing either way and is accepted. Trailing separators were cut above,
  // so "game/csgo/" gives "csgo".
  if (!leaf.empty() && leaf != "csgo")
    fail(ErrorKind::not_cs2, "not a CS2 demo (game folder \"" + std::string(leaf) + "\")");
  // A client name other than the two broadcast recorders' marks a demo recorded by a player.
  if (onPov && !clientName.empty() && clientName != "SourceTV Demo" && clientName != "GOTV Demo")
    call([&] { onPov(); });
}

void Parser::Impl::sendTables(std::string_view data) {
  // Parsed first, then handed over by address; tables is a member and so lives as long as the pass
  // needs it.
  readSendTables(data, tables);
  entities.setSendTables(&tables);
}

void Parser::Impl::classInfo(std::string_view data) {
  // Read even when no entities are wanted, because the list also shows whether this is a CS2 demo:
  // readClassList throws not_cs2 without the player classes.
  std::vector<ClassEntry> classes = readClassList(data);
  if (wantEntities()) entities.setClasses(classes);
}

//-----------------------------------------------------------------------------
// [SECTION] Packets and messages
//-----------------------------------------------------------------------------

void Parser::Impl::packet(std::string_view data) {
  // Entity data a worker decoded is not even copied.
  forEachMessage(
      data, messageBuf, [&](uint32_t type, std::string_view m) { message(type, m); },
      [&](uint32_t type) { return type != cs2proto::svc_PacketEntities || !sectionHasNext(); });
}

void Parser::Impl::message(uint32_t type, std::string_view data) {
  switch (type) {
    // The server's own tick, kept apart from the demo tick that frames carry.
    case cs2proto::net_Tick: {
      cs2proto::CNETMsg_Tick t;
      parseMessage(t, data, "tick");
      edit.setGameTick(GameTick{static_cast<int32_t>(t.tick())});
      break;
    }
    case cs2proto::svc_ServerInfo: serverInfo(data); break;
    case cs2proto::svc_CreateStringTable: stringTables.create(data, tableSink()); break;
    case cs2proto::svc_UpdateStringTable: stringTables.update(data, tableSink()); break;
    case cs2proto::svc_ClearAllStringTables: stringTables.clear(); break;
    // Data is empty here when a worker has decoded this update.
    case cs2proto::svc_PacketEntities: packetEntities(data); break;
    case cs2proto::GE_Source1LegacyGameEventList: eventList(data); break;
    case cs2proto::GE_Source1LegacyGameEvent:
      // Events are skipped unparsed when no handler could make use of them.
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
  // Zero, negative or non-finite intervals would spoil the division, so the rate keeps its former
  // value. An interval of 0.015625 gives 64 ticks per second.
  if (info.tickInterval > 0 && std::isfinite(info.tickInterval)) {
    tickRate = 1.0 / info.tickInterval;
    tables.setTickInterval(info.tickInterval);
  }
  // Raised last, so that the handler can already ask for tickRate.
  if (onServerInfo) call([&] { onServerInfo(info); });
}

void Parser::Impl::tableEntry(const StringTableSpec& table, int index, std::string_view key,
                              const std::string* value) {
  if (table.name == "instancebaseline") {
    // The key names the class in decimal. Keys of another form, and entries without a value, are
    // passed over.
    if (int classId = baselineClassId(key); value && classId >= 0)
      entities.setBaseline(classId, *value);
    return;
  }
  if (!value || !wantEntities()) return;
  std::string warning = stateReader.userinfo(index, *value);
  if (!warning.empty()) warn("userinfo", warning);
}

// Applies one entity update, from the worker's decoding or from the bytes, then refreshes the
// players and lets the round tracker compare the rules before and after.
void Parser::Impl::packetEntities(std::string_view data) {
  if (!wantEntities()) return;
  if (sectionHasNext()) {
    entities.applyDecoded(section->decoded, sectionPos);
    ++sectionMessages;
  } else {
    // Updates are taken in order, so once the decoded ones run out the pass goes on from the state
    // they left.
    section = nullptr;  // the rest of it, if any, is read here
    entities.apply(readPacketEntities(data));
  }
  entitiesSeen = true;
  // A copy is needed: rules() refers to the snapshot that refresh is about to overwrite.
  const RulesSnapshot before = stateReader.rules();
  stateReader.refresh(entities);
  rounds.fromRules(before, stateReader.rules());
}

//-----------------------------------------------------------------------------
// [SECTION] Game events
//-----------------------------------------------------------------------------

void Parser::Impl::eventList(std::string_view data) {
  // Binds the demo's event list to the handlers once, so that gameEvent needs no name lookups per
  // event: a descriptor gets the index of its named handler and a role.
  events.set(data);
  std::unordered_map<std::string_view, int> byName;
  // The keys are views into named, which does not change while the map is in use. The names are
  // unique because onGameEvent replaces an existing one.
  for (size_t i = 0; i < named.size(); ++i) byName[named[i].name] = static_cast<int>(i);
  std::vector<bool> found(named.size(), false);
  for (EventDescriptor* d : events.all()) {
    auto it = byName.find(d->name);
    if (it != byName.end()) {
      d->handler = it->second;
      found[static_cast<size_t>(it->second)] = true;
    }
    // The role marks events the parser itself acts on, independently of a named handler for the
    // same event.
    d->role = d->name == "player_death"       ? EventRole::kill
              : d->name == "round_start"      ? EventRole::round_start
              : d->name == "round_freeze_end" ? EventRole::freeze_end
              : d->name == "round_end"        ? EventRole::round_end
                                              : EventRole::other;
  }
  // A handler name the demo lacks would otherwise stay silent, so it is reported, once per name.
  for (size_t i = 0; i < named.size(); ++i)
    if (!found[i])
      warn("no event " + named[i].name, "the demo's event list has no event " + named[i].name);
}

// Raises up to three things for one event: its name, the handler registered under that name, then
// the kill or round it stands for.
void Parser::Impl::gameEvent(std::string_view data) {
  if (++gameEvents > max_game_events) failCorrupt("more than 16777216 game events");
  readEvent(data, rawEvent);
  EventDescriptor* d = events.find(rawEvent.id);
  if (!d) {
    // Skipped rather than fatal: without a descriptor the values cannot be read, but the following
    // messages are unaffected.
    warn("unknown event", "game event with unknown id " + std::to_string(rawEvent.id));
    return;
  }
  if (onEventName) call([&] { onEventName(d->name); });
  // Round events count even without a round handler, so that the tracker sees them; a kill matters
  // only to onKill.
  const bool semantic = (d->role == EventRole::kill && onKill) ||
                        (d->role != EventRole::other && d->role != EventRole::kill);
  // Stops before the values are decoded when nobody will read them.
  if (d->handler < 0 && !semantic) return;
  readEventValues(rawEvent, *d, eventValues);
  const GameEvent ev(*d, eventValues, state);
  if (d->handler >= 0) call([&] { named[static_cast<size_t>(d->handler)].fn(ev); });
  const int64_t now = state.tick().value;
  switch (d->role) {
    case EventRole::kill: {
      if (!onKill) break;
      Kill k;
      k.victim = ev.player("userid");
      k.killer = ev.player("attacker");
      k.assister = ev.player("assister");
      k.weapon = std::string(ev.text("weapon"));
      // Derived from the event's weapon name, so k.weapon must be set first.
      k.weaponType = equipmentFromName(k.weapon);
      k.penetratedObjects = static_cast<int>(ev.integer("penetrated"));
      k.headshot = ev.boolean("headshot");
      k.attackerBlind = ev.boolean("attackerblind");
      k.noScope = ev.boolean("noscope");
      k.throughSmoke = ev.boolean("thrusmoke");
      call([&] { onKill(k); });
      break;
    }
    case EventRole::round_start:
      // Round changes also show up in the game rules, so the tracker decides whether this event
      // raises one now.
      if (rounds.fromEvent(RoundEvent::start, now, tickRate)) raiseRound(RoundEvent::start, 0);
      break;
    case EventRole::freeze_end:
      if (rounds.fromEvent(RoundEvent::freeze_end, now, tickRate))
        raiseRound(RoundEvent::freeze_end, 0);
      break;
    case EventRole::round_end:
      if (rounds.fromEvent(RoundEvent::end, now, tickRate))
        raiseRound(RoundEvent::end, static_cast<int>(ev.integer("winner")));
      break;
    case EventRole::other: break;
  }
}

// The one way out for round events, whether they come from a game event or from endFrame. A winner
// matters for the end alone, so the other kinds pass 0.
void Parser::Impl::raiseRound(RoundEvent kind, int winner) {
  switch (kind) {
    case RoundEvent::start:
      if (onRoundStart) call([&] { onRoundStart(); });
      break;
    case RoundEvent::freeze_end:
      if (onFreezeEnd) call([&] { onFreezeEnd(); });
      break;
    case RoundEvent::end:
      if (onRoundEnd) call([&] { onRoundEnd(RoundEnd{winner}); });
      break;
  }
}

void Parser::Impl::endFrame() {
  // The tracker may raise round events at this point, ahead of onFrameDone, so a frame handler
  // runs after the round handlers of the same frame.
  rounds.endFrame(state.tick().value, [&](RoundEvent kind, int winner) { raiseRound(kind, winner); });
  // Held back until a frame with a real tick has been read.
  if (onFrameDone && state.tick().value >= 0 && lastTick.value >= 0) call([&] { onFrameDone(); });
}

//-----------------------------------------------------------------------------
// [SECTION] Public interface
//-----------------------------------------------------------------------------

Parser::Parser(std::istream& in, ParserOptions options)
    : impl_(std::make_unique<Impl>(in, std::move(options))) {}
Parser::Parser(const std::filesystem::path& file, ParserOptions options) {
  auto in = std::make_unique<detail::DemoFile>(file);
  // Bound before `in` is moved. The move transfers ownership and leaves the stream object in
  // place, so the reference stays good.
  std::istream& ref = *in;
  impl_ = std::make_unique<Impl>(ref, std::move(options), std::move(in), file);
}
// Defined here because unique_ptr needs the complete Impl to delete it.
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
void Parser::onGameEvent(std::string name, std::function<void(const GameEvent&)> fn) {
  // A second handler for the same name replaces the first and keeps its position, so names in the
  // list stay unique.
  for (Impl::Named& n : impl_->named)
    if (n.name == name) {
      n.fn = std::move(fn);
      return;
    }
  impl_->named.push_back({std::move(name), std::move(fn)});
}
void Parser::onGameEvent(std::function<void(std::string_view)> fn) {
  // This overload gets event names alone, and setting it does not turn on entity decoding.
  impl_->onEventName = std::move(fn);
}
void Parser::onWarning(std::function<void(const std::string&)> fn) {
  impl_->onWarning = std::move(fn);
}

// Runs the pass and turns what it throws into an Error; nullopt means success. The stream is used
// up by then, so a second call is refused.
Status Parser::parseToEnd() {
  if (impl_->started) return Error{ErrorKind::io, "parseToEnd called twice", -1, DemoTick{-1}};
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
    return Error{f.kind, f.message, where(), impl_->lastTick};
  } catch (const std::bad_alloc&) {
    // Exhausted memory is blamed on the demo, as handler exceptions were already converted by
    // call.
    return Error{ErrorKind::corrupt, "out of memory while reading the demo", where(),
                 impl_->lastTick};
  } catch (const std::exception& e) {
    return Error{ErrorKind::corrupt, e.what(), where(), impl_->lastTick};
  }
}

const GameState& Parser::state() const { return impl_->state; }
double Parser::tickRate() const { return impl_->tickRate; }
const std::string& Parser::mapNameFromHeader() const { return impl_->mapFromHeader; }
const std::string& Parser::clientName() const { return impl_->clientName; }
int32_t Parser::serverStartTick() const { return impl_->serverStartTick; }
DemoTick Parser::lastTick() const { return impl_->lastTick; }
PassStats Parser::stats() const { return impl_->stats; }

}  // namespace cs2demo
