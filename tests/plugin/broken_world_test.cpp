// Broken layouts of the fake game's world in process, one fresh process
// each (the world and the plugin's caches are built once per process): what
// the plugin still reads, and what it refuses, without a fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "playback/entities.h"
#include "playback/players.h"
#include "world_fixture.h"

using namespace plugintest;

namespace {

// Ten players, the HLTV observer following player 5.
fakeworld::Content Roster() {
  fakeworld::Content content;
  fakeworld::Controller tv = Player(1, 0, "GOTV", 1);
  tv.hltv = true;
  content.controllers.push_back(tv);
  // Together with the HLTV entry this gives the ten that Players() counts; even numbers land in
  // team 2, odd ones in team 3.
  for (int i = 2; i <= 10; ++i)
    content.controllers.push_back(Player(i, SteamIdOf(i), "player " + std::to_string(i), 2 + i % 2));
  content.observer = {{0, fakeworld::ObserverKey::kController, 5}};
  // Slot 4 is entity index 5 less one, the same player the observer follows.
  content.userinfo = {{4, SteamIdOf(5), "player 5"}};
  return content;
}

// What a check found wrong, or empty.
using Check = std::function<std::string(const std::string& folder)>;

// One way to break the layout and the check to run on it. The name serves both as the test's
// suffix and as its folder, so it has to be unique and made of letters and digits.
struct BrokenCase {
  const char* name;
  const char* layoutBreak;
  Check check;
};

// GoogleTest finds this by its name and prints the case with it instead of dumping its bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

int Players() {
  vexo::PlayerControllerInfo players[64];
  return vexo::ListPlayers(players);
}
// Compares index and SteamID, so it's false both when nobody is found and when the wrong player
// is.
bool Spectated() {
  vexo::SpectatedPlayer p;
  return vexo::FindSpectatedPlayer(&p) && p.entityIndex == 5 && p.steamId == SteamIdOf(5);
}
bool Origin() {
  fakeworld::SetOrigin(5, 1, 2, 3);
  float x, y, z;
  // x, y and z hold nothing until the call succeeds, so it has to stay first in the chain.
  return vexo::GetPlayerOrigin(5, SteamIdOf(5), &x, &y, &z) && x == 1 && y == 2 && z == 3;
}
bool UserInfo() {
  vexo::CachedPlayerInfo info;
  return vexo::PlayerInfoForSlot(4, &info) && info.steamId == SteamIdOf(5);
}
// The words passed in end with a space, so the results can be joined into a list of all that went
// wrong.
std::string Expect(bool ok, const char* what) { return ok ? "" : what; }

// Everything reads as in an unbroken world.
std::string Whole(const std::string&) {
  std::string why = Expect(Players() == 10, "players ") + Expect(Spectated(), "spectated ") +
                    Expect(Origin(), "origin ") + Expect(UserInfo(), "userinfo ");
  vexo::ReplacePlayerName("player 7", "Renamed");
  why += Expect(fakeworld::ControllerName(7) == "Renamed", "name write ");
  return why;
}

// The name cannot be written and nothing is kept of the replacement.
std::string NameRefused(const std::string& folder) {
  vexo::ReplacePlayerName("player 7", "Renamed");
  // Read after the replacement, since the refusal is expected as the last line of the log.
  const auto log = LogLines(folder);
  return Expect(fakeworld::ControllerName(7) == "player 7", "name changed ") +
         Expect(vexo::ReplacedNameCount() == 0, "replacement kept ") +
         Expect(!log.empty() && log.back() == "The name of \"player 7\" can't be written, try again",
                "line ") +
         Expect(Players() == 10, "players ");
}

// Whole is for breaks the plugin copes with, NameRefused for those where only the write must fail.
// Other checks may also name what has to survive: without the scene node the origin is gone, but
// player 5 is still found as spectated.
const BrokenCase kCases[] = {
    {"NameEndsAtAGuardPage", "name-at-guard", &Whole},
    {"MisalignedNamesAreNames", "designer-name:misaligned", &Whole},
    {"MisalignedFieldNamesAreNames", "field-name:misaligned", &Whole},
    {"ReadOnlyController", "readonly-controller", &NameRefused},
    {"NameFieldOfUnknownSize", "field-type:unmapped", &NameRefused},
    {"UnreadableControllers", "instance:unmapped",
     [](const std::string&) { return Expect(Players() == 0, "players ") + Expect(!Spectated(), "spectated "); }},
    {"UnreadableDesignerNames", "designer-name:unmapped",
     [](const std::string&) { return Expect(Players() == 0, "players "); }},
    {"NoObserverServices", "observer-services:misaligned",
     [](const std::string&) { return Expect(!Spectated(), "spectated ") + Expect(Players() == 10, "players "); }},
    {"NoSceneNode", "scene-node:unmapped",
     [](const std::string&) { return Expect(!Origin(), "origin ") + Expect(Spectated(), "spectated "); }},
    {"PawnsOutOfReach", "pawn-chunk:null",
     [](const std::string&) { return Expect(!Origin(), "origin ") + Expect(!Spectated(), "spectated "); }},
    {"AbsurdUserInfoLength", "userinfo-absurd",
     [](const std::string&) { return Expect(!UserInfo(), "userinfo "); }},
    {"UnreadableUserInfo", "userinfo-data:unmapped",
     [](const std::string&) { return Expect(!UserInfo(), "userinfo "); }},
    {"SanitizedNameOfAnotherType", "type-name:null",
     [](const std::string& folder) {
       vexo::ReplacePlayerName("player 7", "Renamed");
       vexo::ReplacePlayerName("player 8", "Other");
       const std::string line =
           "CCSPlayerController::m_sSanitizedPlayerName is not a CUtlString anymore, the UI will "
           "keep showing the demo's name";
       size_t count = 0;
       // Two names were replaced, yet the warning may come just once; each comparison adds 0 or 1.
       for (const std::string& l : LogLines(folder)) count += l == line;
       return Expect(fakeworld::ControllerName(7) == "Renamed", "name ") +
              Expect(fakeworld::SanitizedName(7) == "player 7", "sanitized ") +
              Expect(count == 1, "once ");
     }},
    {"NoNameFieldsBeyondTheName", "missing-optional",
     [](const std::string& folder) {
       vexo::ReplacePlayerName("player 7", "Renamed");
       const auto log = LogLines(folder);
       // The size is tested first, so log[0] and log[1] exist; a third line is required but its
       // text isn't compared.
       return Expect(fakeworld::ControllerName(7) == "Renamed", "name ") +
              Expect(log.size() == 3 &&
                         log[0] == "CCSPlayerController::m_sSanitizedPlayerName is missing, the UI "
                                   "will keep showing the demo's name" &&
                         log[1] == "CCSPlayerController::m_bIsPlayerNameDirty is missing, the UI "
                                   "will show a replaced name only once the game touches the "
                                   "player on its own",
                     "lines ");
     }},
};

class BrokenWorld : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenWorld, ReadsWhatIsThereAndNothingElse) {
  // This style starts the test binary anew for the child, so the world and the plugin's caches are
  // unbuilt there; a plain fork would inherit whatever this process had built.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BrokenCase& c = GetParam();
  // The child must both exit with 0 and write "fine". It runs the discovery and deletes that log
  // before the check, so line counts start from nothing. On failure the words from the check reach
  // the report through stderr, flushed by hand because _Exit need not do it.
  EXPECT_EXIT(
      {
        const std::string folder = FreshFolder(c.name);
        fakeworld::Layout layout;
        layout.breaks = {c.layoutBreak};
        PrepareWorld(layout);
        fakeworld::SetContent(Roster());
        // The lines of the discovery are not the check's.
        vexo::EntitySystem system;
        vexo::GetEntitySystem(&system);
        vexo::ResolveSchemaFields();
        vexo::CloseLogFile();
        std::remove((folder + "/vexo.log").c_str());
        const std::string why = c.check(folder);
        std::fprintf(stderr, "%s\n", why.empty() ? "fine" : why.c_str());
        std::fflush(stderr);
        std::_Exit(why.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "fine");
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenWorld, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BrokenCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
