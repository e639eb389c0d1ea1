/*
 * Keeps the players, teams and rules that handlers see in step with the decoded entities. The
 * constructor declares the needed fields in the shared Interest, userinfo fills in players from
 * the string table, and refresh rebuilds connections, pawns and values from the entity table after
 * an update. Writes go through the GameStateEditor, while the GameState methods only look up what
 * it stored. Group flags fixed at construction decide which fields exist, so a value may be read
 * only behind the flag that declared it.
 */
#include "gamestate.h"

#include "networkbasetypes.pb.h"

namespace cs2demo {

//-----------------------------------------------------------------------------
// [SECTION] What handlers read
//-----------------------------------------------------------------------------

int EntityView::index() const { return e_ ? e_->index : -1; }

const FieldValue* EntityView::get(FieldId field) const { return e_ ? e_->value(field) : nullptr; }

std::vector<const Player*> GameState::participants() const {
  std::vector<const Player*> out;
  for (const Player* p : playerView_)
    if (p->connected && (p->team == team_t || p->team == team_ct)) out.push_back(p);
  return out;
}

// Resolves the handle to an entity first and then compares entities, so a handle that finds none
// gives null, as does a pawn that no player holds.
const Player* GameState::byPawnHandle(uint64_t handle) const {
  const detail::Entity* pawn = entities_ ? entities_->byEventHandle(handle) : nullptr;
  if (!pawn) return nullptr;
  for (const Player* p : playerView_)
    if (p->pawn == EntityView(pawn)) return p;
  return nullptr;
}

std::vector<EntityView> GameState::entities(FieldId field) const {
  std::vector<EntityView> out;
  // Before the first refresh there is no entity table, and a default or foreign FieldId may lie
  // outside the declared fields; both give an empty list.
  if (!entities_ || field.index < 0 ||
      static_cast<size_t>(field.index) >= entities_->interest().fields().size())
    return out;
  int cls = entities_->interest().fields()[static_cast<size_t>(field.index)].cls;
  for (int index : entities_->ofClass(cls)) out.emplace_back(entities_->at(index));
  return out;
}

}  // namespace cs2demo

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] Declared fields
//-----------------------------------------------------------------------------

StateReader::StateReader(GameState& state, Interest& interest, unsigned data) : edit_(state) {
  // Groups pull in what they depend on: eye needs position because the eye is the origin raised by
  // the view offset, and life, position or view need the pawn handle. Asking for eye alone thus
  // turns on eye, position and pawn.
  const bool identity = data & player_identity, team = data & player_team,
             life = data & player_life, eye = data & player_eye,
             position = (data & player_position) || eye, view = data & player_view,
             pawn = life || position || view;
  on_ = Groups{identity, team, life, position, view, eye, pawn};
  // A group that is off leaves its FieldIds at their default, which valueOf must not be given.
  auto want = [&](bool on, const char* cls, const char* field) {
    return on ? interest.add(cls, field) : FieldId{};
  };
  const char* ctl = "CCSPlayerController";
  c_.name = want(identity, ctl, "m_iszPlayerName");
  c_.steamId = want(identity, ctl, "m_steamID");
  c_.team = want(team, ctl, "m_iTeamNum");
  c_.pawn = want(pawn, ctl, "m_hPlayerPawn");
  c_.pawnAlive = want(life, ctl, "m_bPawnIsAlive");
  c_.pawnHealth = want(life, ctl, "m_iPawnHealth");
  const char* pw = "CCSPlayerPawn";
  p_.cellX = want(position, pw, "CBodyComponent.m_cellX");
  p_.cellY = want(position, pw, "CBodyComponent.m_cellY");
  p_.cellZ = want(position, pw, "CBodyComponent.m_cellZ");
  p_.vecX = want(position, pw, "CBodyComponent.m_vecX");
  p_.vecY = want(position, pw, "CBodyComponent.m_vecY");
  p_.vecZ = want(position, pw, "CBodyComponent.m_vecZ");
  p_.eyeAngles = want(view, pw, "m_angEyeAngles");
  p_.health = want(life, pw, "m_iHealth");
  p_.lifeState = want(life, pw, "m_lifeState");
  p_.viewOffsetZ = want(eye, pw, "m_vecViewOffset.m_vecZ");
  p_.ducked = want(eye, pw, "m_pMovementServices.m_bDucked");
  // Teams and rules are declared whatever player data was asked for, since refresh reads them
  // unconditionally.
  teamNumber_ = interest.add("CCSTeam", "m_iTeamNum");
  const char* gr = "CCSGameRulesProxy";
  r_.warmup = interest.add(gr, "m_pGameRules.m_bWarmupPeriod");
  r_.freeze = interest.add(gr, "m_pGameRules.m_bFreezePeriod");
  r_.roundStartCount = interest.add(gr, "m_pGameRules.m_nRoundStartCount");
  r_.roundEndCount = interest.add(gr, "m_pGameRules.m_nRoundEndCount");
  r_.roundEndWinner = interest.add(gr, "m_pGameRules.m_iRoundEndWinnerTeam");
  controllerClass_ = interest.classIndex(ctl);
  pawnClass_ = interest.classIndex(pw);
  teamClass_ = interest.classIndex("CCSTeam");
  rulesClass_ = interest.classIndex(gr);
}

//-----------------------------------------------------------------------------
// [SECTION] Players from the userinfo table
//-----------------------------------------------------------------------------

std::string StateReader::userinfo(int index, std::string_view value) {
  // An empty value or an index outside the slots is skipped without a warning and leaves the
  // player as it was.
  if (value.empty() || index < 0 || index >= GameState::max_slots) return {};
  cs2proto::CMsgPlayerInfo info;
  if (!info.ParseFromArray(value.data(), static_cast<int>(value.size())))
    return "unreadable userinfo entry " + std::to_string(index);
  if (info.name().size() > max_field_bytes) failCorrupt("userinfo name longer than its limit");
  Player& p = edit_.playerAt(index);
  p.userId = index;
  p.bot = info.fakeplayer();
  // xuid stands in when steamid is zero. Bots, and entries with neither, keep the steamId they
  // had.
  uint64_t steam = info.steamid() ? info.steamid() : info.xuid();
  if (!p.bot && steam) p.steamId = steam;
  // The table's name fills a gap only, so a name already taken from the controller is not
  // overwritten.
  if (p.name.empty()) p.name = info.name();
  return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Players, teams and rules from the entities
//-----------------------------------------------------------------------------

namespace {

// A value of the reader's own fields of a group being read: declared for
// the entity's class, which the binding guarantees to have it.
inline const FieldValue& valueOf(const Entity& e, FieldId f) {
  // Two steps: the class maps the declared field's index to a slot, and the slot picks the value.
  // There is no check, so both the field and the class must match.
  return e.values[static_cast<size_t>(e.cls->slotOf[static_cast<size_t>(f.index)])];
}

}  // namespace

void StateReader::refresh(const EntityTable& entities) {
  edit_.setEntities(&entities);
  // Everyone starts out disconnected and without entities; the controllers found below restore
  // those still present. Names, ids and last positions stay, so a player who left can still be
  // described.
  for (const auto& p : edit_.players()) {
    if (!p) continue;
    p->connected = false;
    p->controller = p->pawn = EntityView{};
  }
  for (int index : entities.ofClass(controllerClass_)) {
    const Entity* e = entities.at(index);
    // Controller entities 1 to max_slots belong to slots 0 to max_slots - 1: entity 5 is slot 4.
    if (index < 1 || index > GameState::max_slots || !e) continue;
    Player& p = edit_.playerAt(index - 1);
    p.userId = p.slot;
    p.connected = true;
    p.controller = EntityView(e);
    if (on_.identity) {
      if (const std::string& name = valueOf(*e, c_.name).s; !name.empty()) p.name = name;
      if (uint64_t steam = valueOf(*e, c_.steamId).u) p.steamId = steam;
    }
    if (on_.team) p.team = static_cast<int>(valueOf(*e, c_.team).u & 0xFF);
    if (!on_.pawn) continue;
    p.alive = false;
    p.eyeKnown = false;
    const Entity* pawn = entities.byFieldHandle(valueOf(*e, c_.pawn).u);
    // The handle may resolve to an entity of another class, whose slots would not hold the pawn
    // fields read below.
    if (pawn && pawn->cls->declared != pawnClass_) pawn = nullptr;
    if (!pawn) {
      // Without a pawn, life comes from the controller's own copies. Position and view angles keep
      // their last values.
      if (on_.life) {
        p.health = static_cast<int>(valueOf(*e, c_.pawnHealth).u & 0xFFFF);
        p.alive = valueOf(*e, c_.pawnAlive).u != 0 && p.health > 0;
      }
      continue;
    }
    p.pawn = EntityView(pawn);
    const Entity& w = *pawn;
    if (on_.position) {
      // Worked in double and narrowed at the end: cell 34 with offset 100 gives 34 * 512 + 100 -
      // 16384 = 1124.
      auto axis = [&](FieldId cell, FieldId offset) {
        return static_cast<float>(static_cast<double>(valueOf(w, cell).u & 0xFFFFFFFF) *
                                      cell_width +
                                  valueOf(w, offset).f[0] - cell_origin);
      };
      p.position = Vec3{axis(p_.cellX, p_.vecX), axis(p_.cellY, p_.vecY), axis(p_.cellZ, p_.vecZ)};
    }
    if (on_.view) {
      const FieldValue& angles = valueOf(w, p_.eyeAngles);
      p.pitch = angles.f[0];
      p.yaw = angles.f[1];
    }
    if (on_.life) {
      // Read as signed, so a negative health stays negative and counts as dead.
      p.health = static_cast<int>(static_cast<int32_t>(valueOf(w, p_.health).u));
      p.alive = valueOf(w, p_.lifeState).u == 0 && p.health > 0;
    }
    if (on_.eye) {
      p.ducking = valueOf(w, p_.ducked).u != 0;
      float viewZ = valueOf(w, p_.viewOffsetZ).f[0];
      p.eyeKnown = viewZ > 0;
      // Needs the position computed above. With no positive view offset the eye stays at the
      // origin and eyeKnown is false.
      p.eye = p.position;
      if (p.eyeKnown) p.eye.z += viewZ;
    }
  }

  // Presence is gathered over the team entities first and then set for both sides, so a team that
  // vanished is cleared too.
  bool t = false, ct = false;
  for (int index : entities.ofClass(teamClass_)) {
    const Entity* e = entities.at(index);
    if (!e) continue;
    uint64_t team = valueOf(*e, teamNumber_).u;
    t = t || team == team_t;
    ct = ct || team == team_ct;
  }
  edit_.setTeamPresent(team_t, t);
  edit_.setTeamPresent(team_ct, ct);

  const Entity* rules = nullptr;
  for (int index : entities.ofClass(rulesClass_))
    if (const Entity* e = entities.at(index)) rules = e;
  // Without a rules entity the previous snapshot stays in force, so its counters do not drop back
  // to zero.
  if (!rules) return;
  auto r = [&](FieldId f) { return valueOf(*rules, f).u; };
  rules_.known = true;
  rules_.warmup = r(r_.warmup) != 0;
  rules_.freeze = r(r_.freeze) != 0;
  rules_.startCount = r(r_.roundStartCount);
  rules_.endCount = r(r_.roundEndCount);
  rules_.winner = static_cast<int>(r(r_.roundEndWinner) & 0xFF);
  edit_.setWarmup(rules_.warmup);
  edit_.setFreezePeriod(rules_.freeze);
}

}  // namespace cs2demo::detail
