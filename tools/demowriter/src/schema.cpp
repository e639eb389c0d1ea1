/*
 * Builds the table of entity classes and networked fields that a demo declares, and encodes
 * quantised floats and angles to match. The Schema constructor registers the serializers, then
 * gives each listed class an id, a serializer and a flat list of leaves, one for each value that
 * can be sent. leaf() turns a field name into a position in that list, while flattenedSerializer()
 * puts the same definitions into the message a reader decodes with. Declaration and encoding must
 * stay in step: writeQuantized() derives its layout from the very FieldDef that is declared.
 */
#include "schema.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "netmessages.pb.h"

namespace demowriter {

namespace {

// The game's server classes of a current build, in class-id order. Classes
// the writer never instantiates get empty serializers; the list keeps the
// class-id width (8 bits) of a real recording.
// clang-format off
const char* const kClassNames[] = {
    "CAK47", "CBarnLight", "CBaseAnimGraph", "CBaseButton", "CBaseCombatCharacter", "CBaseCSGrenadeProjectile",
    "CBaseDoor", "CBaseEntity", "CBaseFlex", "CBaseGrenade", "CBaseModelEntity", "CBasePlayerController",
    "CBasePlayerPawn", "CBasePlayerWeapon", "CBaseToggle", "CBaseTrigger", "CBeam", "CBombTarget", "CBreakable",
    "CBreakableProp", "CC4", "CChicken", "CCitadelSoundOpvarSetOBB", "CColorCorrection", "CColorCorrectionVolume",
    "CCSGameRulesProxy", "CCSGO_TeamIntroCounterTerroristPosition", "CCSGO_TeamIntroTerroristPosition",
    "CCSGO_TeamSelectCounterTerroristPosition", "CCSGO_TeamSelectTerroristPosition",
    "CCSGO_WingmanIntroCounterTerroristPosition", "CCSGO_WingmanIntroTerroristPosition", "CCSMinimapBoundary",
    "CCSObserverPawn", "CCSPetPlacement", "CCSPlayerController", "CCSPlayerPawn", "CCSPlayerPawnBase",
    "CCSPlayerResource", "CCSTeam", "CCSWeaponBaseGun", "CDEagle", "CDecoyGrenade", "CDecoyProjectile",
    "CDynamicLight", "CDynamicProp", "CEconEntity", "CEconWearable", "CEntityDissolve", "CEntityFlame",
    "CEnvCombinedLightProbeVolume", "CEnvCubemap", "CEnvCubemapBox", "CEnvCubemapFog", "CEnvDecal",
    "CEnvDetailController", "CEnvLightProbeVolume", "CEnvParticleGlow", "CEnvProjectedTexture", "CEnvSky",
    "CEnvVolumetricFogController", "CEnvVolumetricFogVolume", "CEnvWind", "CEnvWindController", "CEnvWindVolume",
    "CFireCrackerBlast", "CFish", "CFlashbang", "CFlashbangProjectile", "CFogController", "CFootstepControl",
    "CFuncBrush", "CFuncConveyor", "CFuncElectrifiedVolume", "CFuncLadder", "CFuncMonitor", "CFuncMoveLinear",
    "CFuncMover", "CFuncRotating", "CFuncTrackTrain", "CFuncWater", "CGameRulesProxy", "CGradientFog",
    "CHandleTest", "CHEGrenade", "CHEGrenadeProjectile", "CHostage", "CHostageCarriableProp", "CHostageRescueZone",
    "CIncendiaryGrenade", "CInferno", "CInfoFan", "CInfoInstructorHintHostageRescueZone", "CInfoLadderDismount",
    "CInfoOffscreenPanoramaTexture", "CInfoVisibilityBox", "CInfoWorldLayer", "CItem_Healthshot", "CItemDogtags",
    "CKnife", "CLightDirectionalEntity", "CLightEntity", "CLightEnvironmentEntity", "CLightOrthoEntity",
    "CLightSpotEntity", "CMapVetoPickController", "CModelPointEntity", "CMolotovGrenade", "CMolotovProjectile",
    "COmniLight", "CParticleSystem", "CPathParticleRope", "CPathSimple", "CPhysBox", "CPhysicsProp",
    "CPhysicsPropMultiplayer", "CPhysMagnet", "CPlantedC4", "CPlayerPing", "CPlayerSprayDecal", "CPlayerVisibility",
    "CPointCamera", "CPointClientUIDialog", "CPointClientUIWorldPanel", "CPointClientUIWorldTextPanel",
    "CPointCommentaryNode", "CPointEntity", "CPointOrient", "CPointValueRemapper", "CPointWorldText",
    "CPostProcessingVolume", "CPrecipitation", "CPrecipitationBlocker", "CPropDoorRotating", "CRagdollManager",
    "CRagdollProp", "CRagdollPropAttached", "CRectLight", "CRopeKeyframe", "CSceneEntity",
    "CShatterGlassShardPhysics", "CSkyCamera", "CSmokeGrenade", "CSmokeGrenadeProjectile",
    "CSoundAreaEntityOrientedBox", "CSoundAreaEntitySphere", "CSoundEventAABBEntity", "CSoundEventEntity",
    "CSoundEventOBBEntity", "CSoundEventPathCornerEntity", "CSoundEventSphereEntity", "CSoundOpvarSetAABBEntity",
    "CSoundOpvarSetAutoRoomEntity", "CSoundOpvarSetOBBEntity", "CSoundOpvarSetOBBWindEntity",
    "CSoundOpvarSetPathCornerEntity", "CSoundOpvarSetPointBase", "CSoundOpvarSetPointEntity", "CSpotlightEnd",
    "CSprite", "CSpriteOriented", "CTeam", "CTextureBasedAnimatable", "CTonemapController2", "CTriggerBuoyancy",
    "CTriggerFan", "CTriggerPhysics", "CTriggerVolume", "CVoteController", "CWaterBullet", "CWeaponAug",
    "CWeaponAWP", "CWeaponBizon", "CWeaponCZ75a", "CWeaponElite", "CWeaponFamas", "CWeaponFiveSeven",
    "CWeaponG3SG1", "CWeaponGalilAR", "CWeaponGlock", "CWeaponHKP2000", "CWeaponM249", "CWeaponM4A1",
    "CWeaponM4A1Silencer", "CWeaponMAC10", "CWeaponMag7", "CWeaponMP5SD", "CWeaponMP7", "CWeaponMP9",
    "CWeaponNegev", "CWeaponNOVA", "CWeaponP250", "CWeaponP90", "CWeaponRevolver", "CWeaponSawedoff",
    "CWeaponSCAR20", "CWeaponSG556", "CWeaponSSG08", "CWeaponTaser", "CWeaponTec9", "CWeaponUMP45",
    "CWeaponUSPSilencer", "CWeaponXM1014", "CWorld",
};
// clang-format on

FieldDef f(std::string type, std::string name, Enc enc, std::string node = "") {
  // A noscale field gets 32 bits, the width of a raw float, and flattenedSerializer() declares
  // that count to the reader.
  FieldDef d;
  d.type = std::move(type);
  d.name = std::move(name);
  d.enc = enc;
  d.sendNode = std::move(node);
  if (enc == Enc::noscale) d.bits = 32;
  return d;
}

// Declares a float sent as a step number between low and high. More bits mean finer steps: 18 bits
// over -4096..4096 give steps of about 0.031. The flags are kept as declared and are cleaned up in
// Quantizer.
FieldDef q(std::string name, int bits, float low, float high, int flags, std::string node) {
  FieldDef d = f("CNetworkedQuantizedFloat", std::move(name), Enc::qfloat, std::move(node));
  d.bits = bits;
  d.low = low;
  d.high = high;
  d.flags = flags;
  return d;
}

// child is the index of a serializer in sers_, so the serializer pointed at has to be added before
// the field that refers to it.
FieldDef ptr(std::string type, std::string name, int child) {
  FieldDef d = f(std::move(type), std::move(name), Enc::pointer);
  d.child = child;
  return d;
}

}  // namespace

// The returned index stays valid while sers_ grows, which a pointer to the element might not;
// FieldDef::child and ClassDef::serializer therefore hold indexes.
int Schema::addSerializer(SerializerDef s) {
  sers_.push_back(std::move(s));
  return static_cast<int>(sers_.size()) - 1;
}

// Works from the inside out: first the serializers that others point at (body, rules, movement),
// then the classes with fields of their own, and last the loop over all class names that flattens
// them. A field's place in its list is its number in the field path, so inserting or reordering
// fields changes the paths of those after it.
Schema::Schema() {
  const std::string origin = "m_skeletonInstance.m_vecOrigin";
  const std::string anim = "m_animationController";
  const std::string vars = "m_animationController.m_animGraphNetworkedVars";
  FieldDef predFloats =
      f("CNetworkUtlVectorBase< float32 >", "m_PredFloatVariables", Enc::noscale, vars);
  predFloats.bits = 32;
  predFloats.vectorSize = 16;
  // Shared by all classes with a CBodyComponent pointer, so a change here reaches every one of
  // them. Its ten fields make 26 leaves: nine plain ones, and 17 for the vector (the length and 16
  // elements).
  const int body = addSerializer({"CBodyComponentBaseAnimGraph",
                                  {
                                      f("uint16", "m_cellX", Enc::varuint, origin),
                                      f("uint16", "m_cellY", Enc::varuint, origin),
                                      f("uint16", "m_cellZ", Enc::varuint, origin),
                                      f("CNetworkedQuantizedFloat", "m_vecX", Enc::noscale, origin),
                                      f("CNetworkedQuantizedFloat", "m_vecY", Enc::noscale, origin),
                                      f("CNetworkedQuantizedFloat", "m_vecZ", Enc::noscale, origin),
                                      f("HSequence", "m_hSequence", Enc::varuint, anim),
                                      f("GameTime_t", "m_flSeqStartTime", Enc::noscale, anim),
                                      f("float32", "m_flSeqFixedCycle", Enc::noscale, anim),
                                      predFloats,
                                  }});
  // Reached through the proxy class, whose single field points here:
  // "m_pGameRules.m_bWarmupPeriod" has the path 0, 1.
  const int rules = addSerializer({"CCSGameRules",
                                   {
                                       f("bool", "m_bFreezePeriod", Enc::boolean),
                                       f("bool", "m_bWarmupPeriod", Enc::boolean),
                                       f("int32", "m_gamePhase", Enc::varint),
                                       f("int32", "m_totalRoundsPlayed", Enc::varint),
                                       f("int32", "m_nRoundsPlayedThisPhase", Enc::varint),
                                       f("bool", "m_bHasMatchStarted", Enc::boolean),
                                       f("int32", "m_iRoundWinStatus", Enc::varint),
                                       f("int32", "m_eRoundWinReason", Enc::varint),
                                       f("uint8", "m_nMatchEndCount", Enc::varuint),
                                       f("int32", "m_iRoundEndWinnerTeam", Enc::varint),
                                       f("int32", "m_eRoundEndReason", Enc::varint),
                                       f("uint8", "m_nRoundEndCount", Enc::varuint),
                                       f("int32", "m_iRoundStartRoundNumber", Enc::varint),
                                       f("uint8", "m_nRoundStartCount", Enc::varuint),
                                   }});
  const int movement =
      addSerializer({"CCSPlayer_MovementServices", {f("bool", "m_bDucked", Enc::boolean)}});
  // Maps a class name to the index of its serializer. A name entered here needs an entry in
  // kClassNames as well, because the loop at the end makes classes from that list alone and cls()
  // would not find it otherwise.
  std::map<std::string, int> own;
  own["CCSGameRulesProxy"] =
      addSerializer({"CCSGameRulesProxy", {ptr("CCSGameRules*", "m_pGameRules", rules)}});
  // enc is the writer's own choice of coding and is not sent; encoder is the name that goes into
  // the declaration. Where both are set they have to describe the same coding.
  FieldDef eye = f("QAngle", "m_angEyeAngles", Enc::qanglePrecise);
  eye.encoder = "qangle_precise";
  FieldDef steam = f("uint64", "m_steamID", Enc::fixed64);
  steam.encoder = "fixed64";
  own["CCSPlayerController"] =
      addSerializer({"CCSPlayerController",
                     {
                         f("uint32", "m_nTickBase", Enc::varuint),
                         f("uint8", "m_iTeamNum", Enc::varuint),
                         f("CHandle< CBasePlayerPawn >", "m_hPawn", Enc::varuint),
                         f("PlayerConnectedState", "m_iConnected", Enc::varuint),
                         f("char[128]", "m_iszPlayerName", Enc::string),
                         steam,
                         f("uint32", "m_iPing", Enc::varuint),
                         f("bool", "m_bControllingBot", Enc::boolean),
                         f("CHandle< CCSPlayerPawn >", "m_hPlayerPawn", Enc::varuint),
                         f("bool", "m_bPawnIsAlive", Enc::boolean),
                         f("int32", "m_iScore", Enc::varint),
                         f("uint32", "m_iPawnHealth", Enc::varuint),
                         f("int32", "m_iPawnArmor", Enc::varint),
                     }});
  FieldDef sim = f("float32", "m_flSimulationTime", Enc::simtime);
  // Three fields answer to m_vecX in this class: one inside the body component, one for the
  // velocity and one for the view offset. "CBodyComponent.m_vecX" is the first, with the path 5,
  // 3; the other two, at 12 and 15, differ only in their send node and are told apart with "@" in
  // leaf().
  own["CCSPlayerPawn"] =
      addSerializer({"CCSPlayerPawn",
                     {
                         sim,
                         eye,
                         f("int32", "m_iHealth", Enc::varint),
                         f("uint8", "m_lifeState", Enc::varuint),
                         f("uint32", "m_fFlags", Enc::varuint),
                         ptr("CBodyComponent", "CBodyComponent", body),
                         f("uint8", "m_iTeamNum", Enc::varuint),
                         f("CHandle< CBasePlayerController >", "m_hController", Enc::varuint),
                         f("bool", "m_bIsScoped", Enc::boolean),
                         f("float32", "m_flFlashDuration", Enc::noscale),
                         f("int32", "m_ArmorValue", Enc::varint),
                         ptr("CPlayer_MovementServices*", "m_pMovementServices", movement),
                         q("m_vecX", 18, -4096, 4096, 4, "m_vecVelocity"),
                         q("m_vecY", 18, -4096, 4096, 4, "m_vecVelocity"),
                         q("m_vecZ", 18, -4096, 4096, 4, "m_vecVelocity"),
                         q("m_vecX", 10, -64, 64, 4, "m_vecViewOffset"),
                         q("m_vecY", 10, -64, 64, 4, "m_vecViewOffset"),
                         q("m_vecZ", 20, 0, 128, 4, "m_vecViewOffset"),
                     }});
  own["CCSTeam"] = addSerializer({"CCSTeam",
                                  {
                                      f("uint8", "m_iTeamNum", Enc::varuint),
                                      f("int32", "m_iScore", Enc::varint),
                                      f("char[129]", "m_szTeamname", Enc::string),
                                  }});
  // What lies about a match besides the players: weapons (carried, dropped,
  // on the ground), grenades in flight, the bomb and the fires of molotovs.
  // Each class has a serializer of its own, as the game's do; all have the
  // team number and a body component (position) as every game entity does.
  const std::vector<FieldDef> weapon = {
      f("uint8", "m_iTeamNum", Enc::varuint),
      f("CHandle< CBaseEntity >", "m_hOwnerEntity", Enc::varuint),
      ptr("CBodyComponent", "CBodyComponent", body),
      f("uint16", "m_iItemDefinitionIndex", Enc::varuint, "m_AttributeManager.m_Item"),
      f("GameTick_t", "m_nNextPrimaryAttackTick", Enc::varuint),
      f("GameTime_t", "m_fLastShotTime", Enc::noscale),
      f("int32", "m_iClip1", Enc::varuint),
      f("int32", "m_iRecoilIndex", Enc::varint),
      f("float32", "m_flRecoilIndex", Enc::noscale),
      f("GameTime_t", "m_flDroppedAtTime", Enc::noscale),
  };
  // Every name gets its own copy of the weapon list, so a field added to the list appears in all
  // twelve classes while their serializers stay separate.
  for (const char* name : {"CAK47", "CKnife", "CWeaponGlock", "CWeaponHKP2000", "CWeaponM4A1",
                           "CWeaponAWP", "CDEagle", "CWeaponMP9", "CWeaponGalilAR",
                           "CSmokeGrenade", "CFlashbang", "CHEGrenade"})
    own[name] = addSerializer({name, weapon});
  const std::vector<FieldDef> projectile = {
      f("uint8", "m_iTeamNum", Enc::varuint),
      f("CHandle< CBaseEntity >", "m_hOwnerEntity", Enc::varuint),
      ptr("CBodyComponent", "CBodyComponent", body),
      f("float32", "m_flSimulationTime", Enc::simtime),
      f("CHandle< CCSPlayerPawn >", "m_hThrower", Enc::varuint),
      f("int32", "m_nBounces", Enc::varint),
      f("GameTick_t", "m_nExplodeEffectTickBegin", Enc::varuint),
      q("m_vecX", 18, -4096, 4096, 4, "m_vecVelocity"),
      q("m_vecY", 18, -4096, 4096, 4, "m_vecVelocity"),
      q("m_vecZ", 18, -4096, 4096, 4, "m_vecVelocity"),
      f("bool", "m_bDidSmokeEffect", Enc::boolean),
  };
  // Velocity is the only m_vecX at the top level here, so leaf() finds it without a send node; the
  // body's m_vecX has to be asked for through the pointer.
  for (const char* name : {"CSmokeGrenadeProjectile", "CFlashbangProjectile",
                           "CHEGrenadeProjectile", "CMolotovProjectile", "CDecoyProjectile"})
    own[name] = addSerializer({name, projectile});
  own["CC4"] = addSerializer({"CC4",
                              {
                                  f("uint8", "m_iTeamNum", Enc::varuint),
                                  f("CHandle< CBaseEntity >", "m_hOwnerEntity", Enc::varuint),
                                  ptr("CBodyComponent", "CBodyComponent", body),
                                  f("uint16", "m_iItemDefinitionIndex", Enc::varuint,
                                    "m_AttributeManager.m_Item"),
                                  f("bool", "m_bStartedArming", Enc::boolean),
                                  f("bool", "m_bBombPlacedAnimation", Enc::boolean),
                              }});
  own["CPlantedC4"] =
      addSerializer({"CPlantedC4",
                     {
                         f("uint8", "m_iTeamNum", Enc::varuint),
                         ptr("CBodyComponent", "CBodyComponent", body),
                         f("bool", "m_bBombTicking", Enc::boolean),
                         f("int32", "m_nBombSite", Enc::varint),
                         f("GameTime_t", "m_flC4Blow", Enc::noscale),
                         f("bool", "m_bBeingDefused", Enc::boolean),
                         f("float32", "m_flDefuseCountDown", Enc::noscale),
                         f("bool", "m_bBombDefused", Enc::boolean),
                         f("CHandle< CCSPlayerPawn >", "m_hBombDefuser", Enc::varuint),
                     }});
  // The map's own entities: brushes, props, cameras, the bomb sites; they
  // stand still (chickens excepted) and cost a reader at creation and in
  // full packets.
  for (const char* name : {"CBaseModelEntity", "CPhysicsPropMultiplayer", "CDynamicProp",
                           "CBombTarget", "CFuncBrush", "CPointCamera", "CChicken"})
    own[name] = addSerializer({name,
                               {
                                   f("uint8", "m_iTeamNum", Enc::varuint),
                                   f("uint32", "m_fFlags", Enc::varuint),
                                   ptr("CBodyComponent", "CBodyComponent", body),
                                   f("float32", "m_flSimulationTime", Enc::simtime),
                               }});
  own["CInferno"] = addSerializer({"CInferno",
                                   {
                                       f("uint8", "m_iTeamNum", Enc::varuint),
                                       f("CHandle< CBaseEntity >", "m_hOwnerEntity", Enc::varuint),
                                       ptr("CBodyComponent", "CBodyComponent", body),
                                       f("int32", "m_fireCount", Enc::varint),
                                       f("GameTick_t", "m_nFireEffectTickBegin", Enc::varuint),
                                   }});
  // A class id is the position in kClassNames, counted from 0, so adding or removing a name
  // renumbers all classes after it.
  int id = 0;
  for (const char* name : kClassNames) {
    ClassDef c;
    c.id = id++;
    c.name = name;
    auto it = own.find(name);
    // A class without fields of its own gets an empty serializer under its name, and so has an id
    // but no leaves.
    c.serializer = it != own.end() ? it->second : addSerializer({name, {}});
    // Leaves in path order; a vector is its length, then its elements.
    static const FieldDef lengthDef = f("uint32", "", Enc::varuint);
    // Takes the path by value, so the depth and index changes for vector elements do not reach the
    // caller. The leaf keeps the address of the FieldDef, which means that a serializer's field
    // list must not be changed once a class has been flattened from it.
    auto add = [&c](FieldPath p, const FieldDef* fd) {
      if (fd->vectorSize == 0) {
        c.leaves.push_back({p, fd});
        return;
      }
      // The length uses the vector's own path and each element one level more. The body's vector
      // in CCSPlayerPawn gives 5, 9 for the length, then 5, 9, 0 to 5, 9, 15. lengthDef is static
      // because leaves hold its address after the constructor has returned.
      c.leaves.push_back({p, &lengthDef});
      p.depth++;
      for (int e = 0; e < fd->vectorSize; ++e) {
        p.index[p.depth - 1] = e;
        c.leaves.push_back({p, fd});
      }
    };
    // Taken after the addSerializer() call above, which grows sers_ and could leave an earlier
    // reference dangling.
    const SerializerDef& s = sers_[static_cast<size_t>(c.serializer)];
    for (size_t i = 0; i < s.fields.size(); ++i) {
      const FieldDef& fd = s.fields[i];
      // A pointer field has a leaf of its own, placed before those of its target. In CCSPlayerPawn
      // the pointer is leaf 5 and the body's 26 leaves are 6 to 31, so m_iTeamNum has the path 6
      // but is leaf 32.
      add(fieldPath({static_cast<int>(i)}), &fd);
      if (fd.child >= 0) {
        // Goes down one level and no further: a pointer inside a child serializer would get its
        // own leaf but none for its target. leaf() has the same limit, as it splits the name at
        // the first dot.
        const SerializerDef& sub = sers_[static_cast<size_t>(fd.child)];
        for (size_t j = 0; j < sub.fields.size(); ++j)
          add(fieldPath({static_cast<int>(i), static_cast<int>(j)}), &sub.fields[j]);
      }
    }
    classes_.push_back(std::move(c));
  }
}

// Searches the list from the front and returns a reference into classes_, so the result lives no
// longer than the Schema. An unknown name is a mistake in the calling code, hence a logic_error.
const ClassDef& Schema::cls(const std::string& name) const {
  for (const ClassDef& c : classes_)
    if (c.name == name) return c;
  throw std::logic_error("no class " + name);
}

// Finds the field path for a name, then the leaf with that path. The form is "field", "field@node"
// or "pointer.field". For a vector it returns the leaf of the length; the elements follow directly
// after it.
int Schema::leaf(const ClassDef& c, const std::string& dotted) const {
  const SerializerDef& s = sers_[static_cast<size_t>(c.serializer)];
  auto dot = dotted.find('.');
  std::string head = dotted.substr(0, dot);
  std::string nodeFilter;
  // "m_vecX@m_vecVelocity" picks a field by its send node among equal names.
  auto at = head.find('@');
  if (at != std::string::npos) {
    nodeFilter = head.substr(at + 1);
    head = head.substr(0, at);
  }
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const FieldDef& fd = s.fields[i];
    // Without a node the first field of that name wins, so plain "m_vecX" on CCSPlayerPawn means
    // the velocity.
    if (fd.name != head || (!nodeFilter.empty() && fd.sendNode != nodeFilter)) continue;
    FieldPath want = fieldPath({static_cast<int>(i)});
    if (dot != std::string::npos) {
      // The part before the dot must name a pointer field, since its child index is used here
      // directly.
      const SerializerDef& sub = sers_[static_cast<size_t>(fd.child)];
      const std::string tail = dotted.substr(dot + 1);
      for (size_t j = 0; j < sub.fields.size(); ++j)
        if (sub.fields[j].name == tail)
          want = fieldPath({static_cast<int>(i), static_cast<int>(j)});
      // A depth still at 1 means that the child has no such field. Leaving the loop leads to the
      // exception instead of returning the pointer's own leaf.
      if (want.depth != 2) break;
    }
    for (size_t k = 0; k < c.leaves.size(); ++k)
      if (c.leaves[k].path == want) return static_cast<int>(k);
  }
  throw std::logic_error("no field " + dotted + " in " + c.name);
}

// Gives the smallest width with 2^bits greater than the number of classes. For 200 classes, 128 is
// too small and 256 is enough, so 8 bits; exactly 128 classes also take 8, while 127 take 7.
int Schema::classIdBits() const {
  int n = static_cast<int>(classes_.size());
  int bits = 0;
  while ((1 << bits) <= n) ++bits;
  return bits;
}

// Names are stored once in a symbol table and referred to by number, and all fields lie in one
// common list that each serializer indexes.
std::string Schema::flattenedSerializer() const {
  cs2proto::CSVCMsg_FlattenedSerializer msg;
  std::map<std::string, int> symIndex;
  auto sym = [&](const std::string& s) {
    // The map's size before the insertion is the position add_symbols() will give the new string,
    // so map and message stay in step as long as symbols are added nowhere else. A known string
    // keeps its first number.
    auto [it, fresh] = symIndex.emplace(s, static_cast<int>(symIndex.size()));
    if (fresh) msg.add_symbols(s);
    return it->second;
  };
  // Follows the order of registration, so a serializer that others point at is declared before
  // them.
  for (const SerializerDef& s : sers_) {
    auto* ps = msg.add_serializers();
    ps->set_serializer_name_sym(sym(s.name));
    ps->set_serializer_version(0);
    for (const FieldDef& fd : s.fields) {
      // The size is read before add_fields(), so it is the index of the entry about to be added.
      // Fields are not shared between serializers, even when their definitions are equal.
      ps->add_fields_index(msg.fields_size());
      auto* pf = msg.add_fields();
      pf->set_var_type_sym(sym(fd.type));
      pf->set_var_name_sym(sym(fd.name));
      pf->set_send_node_sym(sym(fd.sendNode));
      if (fd.bits) pf->set_bit_count(fd.bits);
      // Range and flags go out as declared, not as Quantizer adjusts them, because the reader
      // makes the same adjustments from the same numbers. Sending the adjusted ones would apply
      // them twice.
      if (fd.enc == Enc::qfloat) {
        pf->set_low_value(fd.low);
        pf->set_high_value(fd.high);
        pf->set_encode_flags(fd.flags);
      }
      if (!fd.encoder.empty()) pf->set_var_encoder_sym(sym(fd.encoder));
      // The child is referred to by name and version, so the 0 here has to equal the version set
      // for every serializer above.
      if (fd.child >= 0) {
        pf->set_field_serializer_name_sym(sym(sers_[static_cast<size_t>(fd.child)].name));
        pf->set_field_serializer_version(0);
      }
    }
  }
  return msg.SerializeAsString();
}

namespace {

// A quantised float as every decoder sets it up from its declaration: flag
// clean-up, the half-step shift of a rounded end, the multipliers, and the
// flags that turn out to be unneeded.
struct Quantizer {
  // Bits of FieldDef::flags. The schema declares its quantised fields with 4, encodeZero, which
  // the constructor may turn into another flag or drop.
  enum { roundDown = 1, roundUp = 2, encodeZero = 4, integers = 8 };
  // low and high start as the declared range, and one of them may move by a step. highLowMul turns
  // a distance from low into a step number; decMul turns a step number into a fraction of the
  // range.
  float low, high, highLowMul = 0, decMul = 0;
  int flags, bits;

  explicit Quantizer(const FieldDef& fd)
      : low(fd.low), high(fd.high), flags(fd.flags), bits(fd.bits) {
    if (flags) {
      // An end at zero that is already sent through its own rounding flag makes the separate zero
      // flag redundant.
      if ((low == 0.0f && (flags & roundDown)) || (high == 0.0f && (flags & roundUp)))
        flags &= ~encodeZero;
      // When the range begins at zero, "send zero exactly" is the same as "send the low end
      // exactly". The view offset's z, 0 to 128 with flag 4, therefore becomes roundDown.
      if (low == 0.0f && (flags & encodeZero)) {
        flags |= roundDown;
        flags &= ~encodeZero;
      }
      if (high == 0.0f && (flags & encodeZero)) {
        flags |= roundUp;
        flags &= ~encodeZero;
      }
      // Zero outside the range cannot be sent, so it needs no flag; whole-number coding drops the
      // three special cases altogether.
      if (low > 0.0f || high < 0.0f) flags &= ~encodeZero;
      if (flags & integers) flags &= ~(roundUp | roundDown | encodeZero);
    }
    const uint32_t steps = 1u << bits;
    // Giving up one step at the far end makes the step size a clean fraction of the declared
    // range. For 0 to 128 in 20 bits, high falls by 128 / 2^20 to about 127.99988, and each step
    // is then exactly 1/8192.
    if (flags & roundDown)
      high -= (high - low) / static_cast<float>(steps);
    else if (flags & roundUp)
      low += (high - low) / static_cast<float>(steps);
    const float range = high - low;
    const uint32_t top = bits == 32 ? 0xFFFFFFFEu : (1u << bits) - 1;
    // A range of no width would divide by zero, so the multiplier is then the top step number
    // itself.
    float mul =
        std::fabs(range) <= 0.0f ? static_cast<float>(top) : static_cast<float>(top) / range;
    // Float rounding can push the product just above the top step number, which would no longer
    // fit the bits. The first factor that brings it back within the limit is taken.
    if (mul * range > static_cast<float>(top)) {
      for (float m : {0.9999f, 0.99f, 0.9f, 0.8f, 0.7f}) {
        mul = static_cast<float>(top) / range * m;
        if (mul * range > static_cast<float>(top)) continue;
        break;
      }
    }
    highLowMul = mul;
    decMul = 1.0f / static_cast<float>(steps - 1);
    // A flag is worth its extra bit only if the plain steps miss the value. In the 0 to 128 case
    // step 0 is exactly 0, so roundDown goes; for -4096 to 4096 zero falls between two steps, so
    // encodeZero stays. This has to come last because quantize() uses both multipliers.
    if ((flags & roundDown) && quantize(low) == low) flags &= ~roundDown;
    if ((flags & roundUp) && quantize(high) == high) flags &= ~roundUp;
    if ((flags & encodeZero) && quantize(0.0f) == 0.0f) flags &= ~encodeZero;
  }
  float quantize(float v) const {
    if (v < low) return low;
    if (v > high) return high;
    // The cast cuts off instead of rounding. For the 18-bit velocity, 0 lands on 131071.5, becomes
    // step 131071 and comes back as about -0.0156, which is why that field keeps its zero flag.
    auto i = static_cast<uint32_t>((v - low) * highLowMul);
    return low + (high - low) * (static_cast<float>(i) * decMul);
  }
};

}  // namespace

// Up to three flag bits come first, in the order low end, high end, zero; a set bit ends the
// value. Which bits exist depends on the adjusted flags, so the reader has to arrive at the same
// flags. A velocity of 0 takes a single bit, any other 1 + 18 bits.
void writeQuantized(BitWriter& w, const FieldDef& fd, float v) {
  const Quantizer q(fd);
  if (q.flags & Quantizer::roundDown) {
    w.boolean(v <= q.low);
    if (v <= q.low) return;
  }
  if (q.flags & Quantizer::roundUp) {
    w.boolean(v >= q.high);
    if (v >= q.high) return;
  }
  if (q.flags & Quantizer::encodeZero) {
    w.boolean(v == 0.0f);
    if (v == 0.0f) return;
  }
  const double steps = double((uint64_t{1} << fd.bits) - 1);
  // Values outside the range are sent as the nearest end: a velocity of 5000 becomes 4096, which
  // is step 262143, the highest in 18 bits.
  double c = std::clamp(double(v), double(q.low), double(q.high));
  // Rounds to the nearest step, using the adjusted ends. A velocity of 250 gives 4346 / 8192 *
  // 262143 = 139071.47 and is sent as 139071.
  auto n = static_cast<uint64_t>(std::llround((c - q.low) / (double(q.high) - q.low) * steps));
  w.bits(n, fd.bits);
}

// Writes three presence bits, then 20 bits for each angle present, in the order pitch, yaw, roll.
// That makes 43 bits without roll and 63 with it.
void writeAngles(BitWriter& w, float pitch, float yaw, float roll) {
  auto enc = [](float a) {
    // Maps an angle in degrees to a fraction of a full turn that starts at -180. An angle of 0
    // gives 0.5 and the code 524288, 90 gives 786432, and floor() brings 450 to the same code as
    // 90.
    double turns = (a + 180.0) / 360.0;
    turns -= std::floor(turns);
    // The mask catches rounding up to a full turn: 179.9999 rounds to 1048576, one more than 20
    // bits hold, and wraps to 0, the code of -180, which is the same direction.
    return static_cast<uint32_t>(std::lround(turns * (1 << 20))) & ((1u << 20) - 1);
  };
  // Pitch and yaw are marked present even at 0, whereas roll is left out when it is 0. The test
  // for roll here and the one at the end must agree, or the bits after it would be misread.
  w.boolean(true);
  w.boolean(true);
  w.boolean(roll != 0.0f);
  w.bits(enc(pitch), 20);
  w.bits(enc(yaw), 20);
  if (roll != 0.0f) w.bits(enc(roll), 20);
}

}  // namespace demowriter
