// The timeline file of a demo: read whole into a local timeline, then
// published with its checksum, or empty when anything in it is wrong.
#include "playback/timeline.h"

#include <cstdio>
#include <memory>

#include "core/core.h"
#include "core/later.h"
#include "core/log.h"
#include "core/platform.h"
#include "playback/side_files.h"

namespace vexo {

std::mutex timelineMutex;
DemoTimeline timelineStore;

namespace {

// The match is exact and case-sensitive, so "Eco", an unknown word or a missing member's empty
// text gives 0.
int32_t EconomyType(std::string_view text) {
  if (text == "pistol") return 1;
  if (text == "eco") return 2;
  if (text == "semi") return 3;
  if (text == "force-buy") return 4;
  if (text == "full") return 5;
  return 0;
}

// The first byte of the site text, '?' when it is empty.
char SiteOf(const Json& object) {
  const std::string_view site = MemberText(object, "site");
  return site.empty() ? '?' : site[0];
}

// Ids have to be strings in the file: a bare JSON number raises the type error in MemberText,
// while a missing id becomes 0.
uint64_t MemberSteamId(const Json& object, const char* key) {
  return SteamIdFromText(MemberText(object, key));
}

// Taking the array by reference keeps sizeof at 32, where a plain pointer would give the size of a
// pointer. Names are therefore cut to at most 31 bytes.
void MemberName(const Json& object, const char* key, char (&out)[32]) {
  CopyWholeCharacters(out, sizeof out, MemberText(object, key));
}

// A round without this team gets a default one, but a team that is present and null or of another
// kind raises the type error at the first member read.
TimelineTeam ReadTeam(const Json& round, const char* key) {
  TimelineTeam team;
  RequireObject(round);
  const auto found = round.find(key);
  if (found == round.end()) return team;
  const Json& t = *found;
  MemberName(t, "name", team.name);
  team.side = MemberInt32(t, "side");
  team.score = MemberInt32(t, "score");
  team.economyType = EconomyType(MemberText(t, "economyType"));
  return team;
}

TimelineRound ReadRound(const Json& r) {
  TimelineRound round;
  round.startTick = MemberInt32(r, "startTick");
  round.freezeTimeEndTick = MemberInt32(r, "freezeTimeEndTick");
  round.endTick = MemberInt32(r, "endTick");
  round.winnerSide = MemberInt32(r, "winnerSide");
  round.endReason = MemberInt32(r, "endReason");
  round.teamA = ReadTeam(r, "teamA");
  round.teamB = ReadTeam(r, "teamB");
  return round;
}

TimelineKill ReadKill(const Json& k) {
  TimelineKill kill;
  kill.tick = MemberInt32(k, "tick");
  kill.killerSide = MemberInt32(k, "killerSide");
  kill.victimSide = MemberInt32(k, "victimSide");
  kill.killerSteamId = MemberSteamId(k, "killerSteamId");
  kill.victimSteamId = MemberSteamId(k, "victimSteamId");
  MemberName(k, "killerName", kill.killerName);
  MemberName(k, "victimName", kill.victimName);
  MemberName(k, "weaponName", kill.weaponName);
  // Only a real true or false is accepted here; unlike the integer members, a 1 in place of true
  // raises an error.
  kill.isHeadshot = MemberBool(k, "isHeadshot");
  // The file gives a count and only its sign is kept: 2 penetrated objects give true, 0 or a
  // missing member false.
  kill.wallbang = MemberInt32(k, "penetratedObjects") > 0;
  return kill;
}

TimelineBombPlant ReadPlant(const Json& p) {
  TimelineBombPlant plant;
  plant.tick = MemberInt32(p, "tick");
  plant.site = SiteOf(p);
  plant.planterSteamId = MemberSteamId(p, "planterSteamId");
  return plant;
}

TimelineBombDefuse ReadDefuse(const Json& d) {
  TimelineBombDefuse defuse;
  defuse.tick = MemberInt32(d, "tick");
  defuse.site = SiteOf(d);
  defuse.defuserSteamId = MemberSteamId(d, "defuserSteamId");
  return defuse;
}

TimelineBombExplosion ReadExplosion(const Json& e) {
  TimelineBombExplosion explosion;
  explosion.tick = MemberInt32(e, "tick");
  explosion.site = SiteOf(e);
  return explosion;
}

// Serves both "highlights" and "lowlights", which share one record type, so a change here affects
// both lists.
TimelineHighlight ReadMark(const Json& m) {
  TimelineHighlight mark;
  mark.startTick = MemberInt32(m, "startTick");
  mark.endTick = MemberInt32(m, "endTick");
  mark.steamId = MemberSteamId(m, "steamId");
  mark.side = MemberInt32(m, "side");
  MemberName(m, "playerName", mark.playerName);
  mark.eventCount = MemberInt32(m, "eventCount");
  return mark;
}

// The elements of a list member as the library iterates them: an array's
// elements, an object's values, any other value once, null not at all.
template <typename T, typename Read>
void ReadList(const Json& document, const char* key, std::vector<T>* out, Read read) {
  // Relies on ReadTimeline having checked that the document is an object; a missing list leaves
  // `out` empty.
  const auto found = document.find(key);
  if (found == document.end()) return;
  // size() is 0 for null and 1 for a plain value. So "kills": null gives an empty list, while
  // "kills": 5 passes the 5 to the reader, whose first member lookup raises the error.
  out->reserve(found->size());
  for (const Json& element : *found) out->push_back(read(element));
}

}  // namespace

// `checksum` is written before the lists are read, so when a later member throws it already holds
// the file's text, and the caller has to clear it. The timeline itself is returned only when every
// member could be read.
DemoTimeline ReadTimeline(const Json& document, std::string* checksum) {
  DemoTimeline t;
  RequireObject(document);
  *checksum = std::string(MemberText(document, "checksum"));
  ReadList(document, "rounds", &t.rounds, ReadRound);
  ReadList(document, "kills", &t.kills, ReadKill);
  ReadList(document, "bombPlants", &t.bombPlants, ReadPlant);
  ReadList(document, "bombDefuses", &t.bombDefuses, ReadDefuse);
  ReadList(document, "bombExplosions", &t.bombExplosions, ReadExplosion);
  t.roundDurationSeconds = MemberInt32(document, "roundDurationSeconds");
  ReadList(document, "highlights", &t.highlights, ReadMark);
  ReadList(document, "lowlights", &t.lowlights, ReadMark);
  return t;
}

// Only the move into the store happens under the lock, so readers are not held up while the
// vectors are copied, and the caller's timeline stays intact.
void PublishTimeline(const DemoTimeline& timeline) {
  DemoTimeline copy = timeline;  // copied outside the lock
  std::lock_guard<std::mutex> lock(timelineMutex);
  timelineStore = std::move(copy);
}

// Each outcome handled here, a missing or a broken file included, ends in the two publishing steps
// at the bottom. That way the previous demo's timeline and checksum do not linger after a failed
// load.
void LoadTimeline(const std::string& demoPath) {
  const std::string path = demoPath + ".timeline.json";
  DemoTimeline timeline;
  std::string checksum;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path, "rb"),
                                                        &std::fclose);
  if (!file) {
    LogMessage("Timeline file not found at %s", path.c_str());
  } else {
    try {
      const Json document = Json::parse(file.get());
      timeline = ReadTimeline(document, &checksum);
      LogMessage(
          "Timeline loaded: %zu rounds of %d seconds, %zu kills, %zu bomb plants, %zu bomb "
          "defuses, %zu bomb explosions, %zu highlights, %zu lowlights",
          timeline.rounds.size(), int(timeline.roundDurationSeconds), timeline.kills.size(),
          timeline.bombPlants.size(), timeline.bombDefuses.size(), timeline.bombExplosions.size(),
          timeline.highlights.size(), timeline.lowlights.size());
    } catch (const Json::exception& e) {
      LogMessage("Timeline file %s can't be read: %s", path.c_str(), e.what());
      // The checksum is the part that may be filled by now: an error in "kills", for example,
      // comes after ReadTimeline has set it, and it would otherwise be published beside an empty
      // timeline.
      timeline = DemoTimeline{};
      checksum.clear();
    }
  }
  {
    // The inner block releases demoPathMutex before PublishTimeline takes timelineMutex, so the
    // two locks are not nested here and cannot deadlock against code that nests them.
    std::lock_guard<std::mutex> lock(demoPathMutex);
    timelineChecksum = checksum;
  }
  PublishTimeline(timeline);
}

}  // namespace vexo
