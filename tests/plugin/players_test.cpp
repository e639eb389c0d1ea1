// The players of a demo as the plugin reads them from the fake game's world
// in this process: controllers and the spectated player, the player list
// with its number keys, voice targets and muting, names shown in place of
// the demo's, talking players, and the spectated player's speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/convars.h"
#include "core/core.h"
#include "fakehost.h"
#include "playback/entities.h"
#include "playback/net_messages.h"
#include "playback/players.h"
#include "world_fixture.h"

using namespace plugintest;
using fakeworld::ObserverKey;

namespace {

// ---- Controllers and the spectated player ---------------------------------------------

using Entities = InWorld;

// The index serves as the key throughout: Player(i, SteamIdOf(i), ...) puts a controller at entity
// i, so the expected SteamID follows from the expected index. The cases share one world and differ
// only in what the observer looks at.
TEST_F(Entities, TheObserverTargetNamesTheSpectatedController) {
  fakeworld::Content content;
  fakeworld::Controller tv = Player(1, 0, "GOTV", 1);
  tv.hltv = true;  // no local controller in a demo: the HLTV one observes
  content.controllers = {tv, Player(4, SteamIdOf(4), "Alpha", 3),
                         Player(9, SteamIdOf(9), "Bravo", 2)};
  fakeworld::SetContent(content);
  struct Case {
    ObserverKey::Kind kind;
    int index;
    bool found;
    int entityIndex;
    const char* name;
  } cases[] = {
      {ObserverKey::kNone, 0, false, 0, ""},
      {ObserverKey::kController, 4, true, 4, "Alpha"},
      {ObserverKey::kPawn, 9, true, 9, "Bravo"},  // through the controller's pawn handle
      {ObserverKey::kController, 30, false, 0, ""},  // no controller there
  };
  for (const Case& c : cases) {
    fakeworld::SetObserverTarget(c.kind, c.index);
    // Declared inside the loop, so nothing found for one case can pass as the result of the next.
    vexo::SpectatedPlayer spectated;
    ASSERT_EQ(vexo::FindSpectatedPlayer(&spectated), c.found) << c.index;
    // The fields are compared only after a successful lookup; the test sets no rule for what they
    // hold after a failed one.
    if (!c.found) continue;
    EXPECT_EQ(spectated.entityIndex, c.entityIndex);
    EXPECT_EQ(spectated.steamId, SteamIdOf(c.entityIndex));
    EXPECT_STREQ(spectated.name, c.name);
  }
}

// The HLTV controller is listed first and has the lower index, so a search that settled for the
// first possible observer would return 1. The observer watches 8, which keeps the expected 7 apart
// from the spectated player too.
TEST_F(Entities, TheLocalControllerComesBeforeTheHltvOne) {
  fakeworld::Content content;
  fakeworld::Controller tv = Player(1, 0, "GOTV", 1);
  tv.hltv = true;
  fakeworld::Controller me = Player(7, SteamIdOf(7), "Me", 3);
  me.local = true;  // its pawn is the observer's pawn as well
  content.controllers = {tv, me, Player(8, SteamIdOf(8), "Other", 2)};
  fakeworld::SetContent(content);
  fakeworld::SetObserverTarget(ObserverKey::kController, 8);
  vexo::EntitySystem system;
  ASSERT_TRUE(vexo::GetEntitySystem(&system));
  vexo::EntityRef local;
  ASSERT_TRUE(vexo::FindLocalPlayerController(system, &local));
  // Only the low 15 bits are compared, which hold the entity index. The bits above them are masked
  // off, so the check doesn't depend on their value.
  EXPECT_EQ(int(local.handle & 0x7FFF), 7);
}

// Controllers that other parts of the plugin leave out are listed here too: the HLTV one, a dead
// player and a bot with SteamID 0. The result comes in order of entity index, and the gaps between
// 2, 5 and 64 leave no empty entries.
TEST_F(Entities, ListsEveryControllerWithItsFields) {
  fakeworld::Content content;
  fakeworld::Controller tv = Player(1, 0, "GOTV", 1);
  tv.hltv = true;
  fakeworld::Controller dead = Player(2, SteamIdOf(2), "Dead", 2);
  dead.alive = false;
  content.controllers = {tv, dead, Player(5, 0, "BOT Kim", 3),
                         Player(64, SteamIdOf(64), "Last", 3)};
  fakeworld::SetContent(content);
  // Entity index 64 is the highest one used here, and it has to be found as well: a scan that
  // stopped at 63 would return 3.
  vexo::PlayerControllerInfo players[64];
  ASSERT_EQ(vexo::ListPlayers(players), 4);
  struct Want {
    int index;
    uint64_t steamId;
    const char* name;
    int team;
    bool hltv, alive;
  } want[] = {{1, 0, "GOTV", 1, true, true},
              {2, SteamIdOf(2), "Dead", 2, false, false},
              {5, 0, "BOT Kim", 3, false, true},
              {64, SteamIdOf(64), "Last", 3, false, true}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(players[i].entityIndex, want[i].index);
    EXPECT_EQ(players[i].steamId, want[i].steamId);
    EXPECT_STREQ(players[i].name, want[i].name);
    EXPECT_EQ(players[i].team, want[i].team);
    EXPECT_EQ(players[i].isHltv, want[i].hltv);
    EXPECT_EQ(players[i].alive, want[i].alive);
  }
}

// The origin is asked for by entity index and SteamID together, and both have to belong to the
// same controller. A call that succeeds gives the three coordinates unchanged; the values chosen
// are exact as floats, so they can be compared with EXPECT_EQ.
TEST_F(Entities, ReadsThePawnsOriginAndRefusesANonFiniteOne) {
  fakeworld::Content content;
  content.controllers = {Player(3, SteamIdOf(3), "Mover", 2)};
  fakeworld::SetContent(content);
  fakeworld::SetOrigin(3, 100.5f, -20.0f, 64.0f);
  float x = 0, y = 0, z = 0;
  ASSERT_TRUE(vexo::GetPlayerOrigin(3, SteamIdOf(3), &x, &y, &z));
  EXPECT_EQ(x, 100.5f);
  EXPECT_EQ(y, -20.0f);
  EXPECT_EQ(z, 64.0f);
  EXPECT_FALSE(vexo::GetPlayerOrigin(3, SteamIdOf(4), &x, &y, &z));  // someone else there
  // One bad coordinate is enough for a refusal. First x is NaN, then y is infinite, while the
  // others stay at a valid 0, so checking x alone or checking only for NaN would not pass.
  fakeworld::SetOrigin(3, NAN, 0, 0);
  EXPECT_FALSE(vexo::GetPlayerOrigin(3, SteamIdOf(3), &x, &y, &z));
  fakeworld::SetOrigin(3, 0, INFINITY, 0);
  EXPECT_FALSE(vexo::GetPlayerOrigin(3, SteamIdOf(3), &x, &y, &z));
}

// The lines are checked by their position in the log, so a diagnostic line added or removed before
// one of them shifts the numbers used below.
TEST_F(Entities, DiagnosticsShowWhatWasFound) {
  fakeworld::Content content;
  fakeworld::Controller tv = Player(1, 0, "GOTV", 1);
  tv.hltv = true;
  content.controllers = {tv, Player(5, SteamIdOf(5), "Alpha", 3)};
  fakeworld::SetContent(content);
  fakeworld::SetObserverTarget(ObserverKey::kController, 5);
  vexo::PrintEntityDiagnostics();
  const auto log = Log();
  // Stops the test before log[21], the highest index read below, could run past the end.
  ASSERT_GE(log.size(), 22u);
  EXPECT_EQ(log[0], "Client entity system: found");
  // rfind with position 0 tests whether the line starts with this text. The offset after it is not
  // compared, only the start and the tail of the line.
  EXPECT_EQ(log[1].rfind("Entity system offset: 0x", 0), 0u) << log[1];
  EXPECT_EQ(log[1].substr(log[1].find(", entity")), ", entity identity size: 0x78");
  EXPECT_EQ(log[11].rfind("CBasePlayerController::m_iszPlayerName offset: 0x", 0), 0u);
  // The size and the type have to agree: 0x80 is 128, the length of the char array.
  EXPECT_EQ(log[11].substr(log[11].find(", size")), ", size: 0x80, type: char[128]");
  EXPECT_EQ(log[18], "Controller 1: local 0, HLTV 1, pawn 2100, SteamID 0, team 1, alive 1, name GOTV");
  EXPECT_EQ(log[19], "Controller 5: local 0, HLTV 0, pawn 522, SteamID " +
                         std::to_string(SteamIdOf(5)) + ", team 3, alive 1, name Alpha");
  EXPECT_EQ(log[20], "Observer mode: 4, target: 5");
  EXPECT_EQ(log[21], "Spectated player: SteamID " + std::to_string(SteamIdOf(5)) +
                         ", controller 5, name Alpha");
}

// ---- The player list ------------------------------------------------------------------------

using PlayerList = InWorld;

// The list puts the counter-terrorists first, then the terrorists, then everyone else. Its 14
// entries are the eleven counter-terrorists, entities 14 and 15 of the terrorists, and the
// onlooker; the HLTV controller and the bot are left out.
TEST_F(PlayerList, SlotsKeysAndNamesFollowTheGamesNumbering) {
  fakeworld::Content content;
  fakeworld::Controller tv = Player(1, 0, "GOTV", 1);
  tv.hltv = true;
  content.controllers.push_back(tv);
  // Eleven players, one more than there are number keys, so that the last one shows what happens
  // when the keys run out.
  for (int i = 2; i <= 12; ++i) content.controllers.push_back(Player(i, SteamIdOf(i), "ct" + std::to_string(i), 3));
  // A bot takes its place in the numbering but is not listed.
  content.controllers.push_back(Player(13, 0, "BOT Ann", 2));
  std::string cyrillic;
  // Each character takes two bytes, so a cut at an odd number of bytes would leave half of one
  // behind.
  for (int i = 0; i < 35; ++i) cyrillic += "\xD0\x96";  // 70 bytes
  content.controllers.push_back(Player(14, SteamIdOf(14), cyrillic, 2));
  content.controllers.push_back(Player(15, SteamIdOf(15), "", 2));
  content.controllers.push_back(Player(16, SteamIdOf(16), "onlooker", 1));
  fakeworld::SetContent(content);

  ASSERT_EQ(vexo::RefreshPlayerList(), 14);
  ASSERT_EQ(vexo::playerListCount, 14);
  // Counter-terrorists 1-9, 0 for the tenth, none for the eleventh; the
  // terrorists come after all eleven and get no key; other teams neither.
  const int keys[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, -1, -1, -1, -1};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(vexo::playerList[i].numberKey, keys[i]) << i;
  // A slot is the entity index minus 1: the first entry is entity 2 in slot 1, and the entry at
  // index 11 is entity 14 in slot 13.
  EXPECT_EQ(vexo::playerList[0].slot, 1);
  EXPECT_STREQ(vexo::playerList[0].name, "ct2");
  // playerListSteamIds runs parallel to playerList, so the same index means the same player in
  // both.
  EXPECT_EQ(vexo::playerListSteamIds[0], SteamIdOf(2));
  EXPECT_EQ(vexo::playerList[11].slot, 13);
  // 62 bytes are 31 whole characters; a 63rd byte would be the first half of the next one.
  EXPECT_EQ(std::string(vexo::playerList[11].name), cyrillic.substr(0, 62));  // no half character
  // An empty name is replaced by one made from the entity index, 15, and not from the slot, which
  // is 14.
  EXPECT_STREQ(vexo::playerList[12].name, "Player 15");
  EXPECT_EQ(vexo::playerList[13].team, 1);
}

// ---- Voice targets and muting ---------------------------------------------------------------

using Voices = InWorld;

// Bits in the voice masks follow the slot, the entity index minus 1. Alpha and Beta are therefore
// bits 2 and 3, "ctrl" is bit 1 and Watcher bit 5 of the low mask, while Far has slot 39, bit 7 of
// the high mask. Five of the seven controllers are players with a SteamID, which the counts in the
// tests below rely on.
fakeworld::Content VoiceRoster() {
  fakeworld::Content content;
  fakeworld::Controller tv = Player(1, 0, "GOTV", 1);
  tv.hltv = true;
  content.controllers = {tv,
                         Player(2, SteamIdOf(2), "ctrl", 2),  // a name that reads as a team
                         Player(3, SteamIdOf(3), "Alpha", 3),
                         Player(4, SteamIdOf(4), "Beta", 3),
                         Player(6, SteamIdOf(6), "Watcher", 1),
                         Player(7, 0, "BOT Zed", 3),
                         Player(40, SteamIdOf(40), "Far", 2)};
  return content;
}

// The cases fix which reading of a text wins: a group word in any case comes before a name, and a
// short number is a slot and not an entity index. So "40" gives slot 40, bit 8 of the high mask,
// even with nobody there, while the SteamID of entity 40 gives slot 39, bit 7.
TEST_F(Voices, TargetsReadAsTheyShould) {
  fakeworld::SetContent(VoiceRoster());
  vexo::PlayerControllerInfo players[64];
  const int count = vexo::ListPlayers(players);
  struct Case {
    std::string text;
    bool ok;
    // low holds slots 0 to 31 and high holds slots 32 to 63.
    uint32_t low, high;
    const char* line;  // logged on failure
  } cases[] = {
      {"all", true, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr},
      {"ALL", true, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr},
      {"CT", true, (1u << 2) | (1u << 3), 0, nullptr},  // the bot and GOTV are no targets
      {"ct", true, (1u << 2) | (1u << 3), 0, nullptr},  // a team, not the player "ctrl"
      {"t", true, 1u << 1, 1u << 7, nullptr},
      {"Others", true, 1u << 5, 0, nullptr},
      {"5", true, 1u << 5, 0, nullptr},    // a slot, whoever is there
      {"40", true, 0, 1u << 8, nullptr},
      {"64", false, 0, 0, "Player slot 64 is out of range, the last one is 63"},
      {"123", false, 0, 0, "No player matches \"123\", use vexo_players to list them"},
      {std::to_string(SteamIdOf(40)), true, 0, 1u << 7, nullptr},
      {"18446744073709551616", false, 0, 0,  // above 2^64 - 1: nobody, not a wrapped number
       "No player matches \"18446744073709551616\", use vexo_players to list them"},
      {"CTR", true, 1u << 1, 0, nullptr},  // a name prefix, in any case
      {"al", true, 1u << 2, 0, nullptr},
      {"bot", false, 0, 0, "No player matches \"bot\", use vexo_players to list them"},
  };
  for (const Case& c : cases) {
    // Starting from a value that no case expects proves that both halves are written, also the one
    // that has to become 0.
    uint32_t low = 0x55, high = 0x55;
    // Log() keeps the earlier lines, so the size is taken first to show that a refused text logs
    // exactly one line.
    const size_t before = Log().size();
    ASSERT_EQ(vexo::ParseVoiceTargets(c.text.c_str(), players, count, &low, &high), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(low, c.low) << c.text;
      EXPECT_EQ(high, c.high) << c.text;
    } else {
      const auto log = Log();
      ASSERT_EQ(log.size(), before + 1) << c.text;
      EXPECT_EQ(log.back(), c.line);
    }
  }
}

// The log lines count two different things: the targets as typed, and the listed players whose bit
// is still set. Muting "ct" is one target but silences two of the five, leaving 3 heard.
TEST_F(Voices, MuteAndUnmuteWriteBothMasksOrNothing) {
  fakeworld::SetContent(VoiceRoster());
  const char* ct[] = {"ct"};
  vexo::SetVoiceMuted(1, ct, true);
  uint32_t low, high;
  VoiceMasks(&low, &high);
  EXPECT_EQ(low, ~((1u << 2) | (1u << 3)));
  EXPECT_EQ(high, 0xFFFFFFFFu);
  // Neither target lowers the number heard: Alpha is muted already as a counter-terrorist, and
  // slot 40 is empty. The bit of the empty slot is cleared all the same.
  const char* two[] = {"alpha", "40"};
  vexo::SetVoiceMuted(2, two, true);
  // The valid target comes first, so a version that wrote after each target would already have
  // unmuted Beta when the second one failed. All targets have to be resolved before a mask is
  // written.
  const char* badSecond[] = {"beta", "nobody"};
  vexo::SetVoiceMuted(2, badSecond, false);  // nothing changes
  VoiceMasks(&low, &high);
  EXPECT_EQ(low, ~((1u << 2) | (1u << 3)));
  EXPECT_EQ(high, ~(1u << 8));
  const char* all[] = {"all"};
  vexo::SetVoiceMuted(1, all, false);
  VoiceMasks(&low, &high);
  EXPECT_EQ(low, 0xFFFFFFFFu);
  EXPECT_EQ(high, 0xFFFFFFFFu);
  // With both masks at zero everyone is muted, so unmuting Beta alone has to end with one player
  // heard, which also covers the singular in the log line.
  SetVoiceMasks(0, 0);
  const char* beta[] = {"beta"};
  vexo::SetVoiceMuted(1, beta, false);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "Muted 1 target, 3 players heard",
                       "Muted 2 targets, 3 players heard",
                       "No player matches \"nobody\", use vexo_players to list them",
                       "Unmuted 1 target, 5 players heard",
                       "Unmuted 1 target, 1 player heard",
                   }));
}

TEST_F(Voices, MasksThatCannotBeReadOrWrittenChangeNothing) {
  fakeworld::SetContent(VoiceRoster());
  const char* ct[] = {"ct"};
  // A second mask that cannot be written puts the first one back.
  fakehost_cvar_read_only(cs2::convar::kVoiceIndicesHigh, true);
  vexo::SetVoiceMuted(1, ct, true);
  // Made writable again here so that the second failure below can only come from reading.
  fakehost_cvar_read_only(cs2::convar::kVoiceIndicesHigh, false);
  uint32_t low, high;
  VoiceMasks(&low, &high);
  EXPECT_EQ(low, 0xFFFFFFFFu);
  // A mask that holds no number cannot be read.
  const cs2::ConVarValue none{};
  // This comes last because the low mask has no number to read from here on, so VoiceMasks is not
  // called again.
  fakehost_cvar_define(cs2::convar::kVoiceIndices, int(cs2::ConVarType::kString), &none);
  vexo::SetVoiceMuted(1, ct, true);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "The tv_listen_voice_indices/tv_listen_voice_indices_h convars can't be written",
                       "The tv_listen_voice_indices/tv_listen_voice_indices_h convars can't be read",
                   }));
}

// ---- Talking players --------------------------------------------------------------------------

using Talking = InWorld;

// A voice packet is stamped with the current tick, and the age of the stamp decides who counts as
// talking. Packets can name the speaker by SteamID or by entity, and the two ways have to end in
// the same list of talkers.
TEST_F(Talking, AVoiceCountsForTwentyTicksAndNotBeforeItWasHeard) {
  fakeworld::Content content = VoiceRoster();
  fakeworld::SetContent(content);
  vexo::RefreshPlayerList();
  // Set before the packets are sent, because this is the tick they are recorded with.
  vexo::currentTick = 1000;
  fakeworld::VoicePacket bySteamId;  // no entity: the slot table stays as it was
  bySteamId.hasXuid = true;
  bySteamId.xuid = SteamIdOf(3);
  ASSERT_TRUE(fakeworld::SendVoice(bySteamId));
  fakeworld::VoicePacket bySlot;  // no xuid: only the slot table
  bySlot.hasEntity = true;
  bySlot.entity = 40;
  ASSERT_TRUE(fakeworld::SendVoice(bySlot));
  fakeworld::VoicePacket refused = bySteamId;  // the game could not unserialize it
  refused.xuid = SteamIdOf(4);
  // Beta is the speaker of the refused packet, so the name would turn up among the talkers below
  // if the packet had been recorded.
  ASSERT_FALSE(fakeworld::SendVoice(refused, false));
  int32_t slots[64];
  vexo::CopyVoiceTicksBySlot(slots);
  // Entity 40 is slot 39. Every other slot keeps -1, the value for never heard, including Alpha's
  // slot 2, as that packet carried only a SteamID.
  for (int s = 0; s < 64; ++s) EXPECT_EQ(slots[s], s == 39 ? 1000 : -1) << s;

  // The names are copied while the mutex is held, so the comparisons can run on the copy after it
  // is released.
  auto talkers = [] {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(vexo::talkingMutex);
    for (int i = 0; i < vexo::talkingPlayerCount; ++i)
      names.push_back(std::string(vexo::talkingPlayers[i].name) +
                      (vexo::talkingPlayers[i].muted ? " muted" : ""));
    return names;
  };
  // The packets are 20 ticks old here and still count; at 1021 they are 21 ticks old and no longer
  // do.
  vexo::currentTick = 1020;
  // Alpha's slot 2 lies in the low half and Far's slot 39 in the high one. A muted player stays in
  // the list and is only marked as muted.
  vexo::RefreshTalkingPlayers(0xFFFFFFFFu, 0);  // the high half muted
  EXPECT_EQ(talkers(), (std::vector<std::string>{"Alpha", "Far muted"}));
  vexo::currentTick = 1021;
  vexo::RefreshTalkingPlayers(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_TRUE(talkers().empty());
  // The stamp of 1000 now lies in the future and its age is -10. A test for an age of at most 20
  // alone would let it through, so the lower end has to be checked as well.
  vexo::currentTick = 990;  // a seek back: silent until a new packet
  vexo::RefreshTalkingPlayers(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_TRUE(talkers().empty());
  // Only the first three packets of a demo are logged.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "Voice packet: SteamID " + std::to_string(SteamIdOf(3)) + ", entity -1, tick 1000",
                       "Voice packet: SteamID 0, entity 40, tick 1000"}));
}

// No refresh follows the command: the change of the variable has to empty the list itself, or the
// last talkers would stay in it.
TEST_F(Talking, TurningTheIndicatorOffEmptiesTheListAtOnce) {
  fakeworld::SetContent(VoiceRoster());
  vexo::RefreshPlayerList();
  fakeworld::VoicePacket packet;
  packet.hasXuid = true;
  packet.xuid = SteamIdOf(2);
  fakeworld::SendVoice(packet);
  vexo::RefreshTalkingPlayers(0xFFFFFFFFu, 0xFFFFFFFFu);
  {
    // The lock lives only in this block. std::mutex can't be locked twice by one thread, so it has
    // to be free before the console command changes the list.
    std::lock_guard<std::mutex> lock(vexo::talkingMutex);
    ASSERT_EQ(vexo::talkingPlayerCount, 1);
  }
  fakehost_console_execute("vexo_voice_indicator 0");
  {
    std::lock_guard<std::mutex> lock(vexo::talkingMutex);
    EXPECT_EQ(vexo::talkingPlayerCount, 0);
  }
  EXPECT_FALSE(vexo::voiceIndicatorEnabled.load());
  // The flag is global and outlives the test, so it is switched on again for the tests that
  // follow.
  fakehost_console_execute("vexo_voice_indicator 1");
}

// ---- Names shown in place of the demo's -----------------------------------------------------

using Names = InWorld;

// A replacement is tied to the player, not to the text that found it. Replacing twice therefore
// still reports "Alpha" as the demo's name, and one restore leads back to it directly, not to
// "Bravo". A null name asks for the restore; an empty one is refused.
TEST_F(Names, ReplaceReplaceAgainAndRestore) {
  fakeworld::SetContent(VoiceRoster());
  vexo::ReplacePlayerName("alp", "Bravo");
  EXPECT_EQ(fakeworld::ControllerName(3), "Bravo");
  EXPECT_EQ(fakeworld::SanitizedName(3), "Bravo");  // through the game's CUtlString::Set
  EXPECT_TRUE(fakeworld::NameDirty(3));
  vexo::ReplacePlayerName("2", "Charlie");  // slot 2: the same player
  // The demo's name still finds the player.
  vexo::ReplacePlayerName("alpha", nullptr);
  EXPECT_EQ(fakeworld::ControllerName(3), "Alpha");
  EXPECT_EQ(fakeworld::SanitizedName(3), "Alpha");
  // There is nothing left to restore, so this one only logs that the name isn't replaced.
  vexo::ReplacePlayerName("alpha", nullptr);
  vexo::ReplacePlayerName("alpha", "");
  // A single letter will do, as Alpha is the only player whose name starts with it.
  vexo::ReplacePlayerName("a", "x");
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "\"Alpha\" is now shown as \"Bravo\"",
                       "\"Alpha\" is now shown as \"Charlie\"",
                       "\"Charlie\" is shown as \"Alpha\" again",
                       "The name of \"Alpha\" isn't replaced",
                       "The name can't be empty, call vexo_replace_player_name without a name to "
                       "bring the demo's name back",
                       "\"Alpha\" is now shown as \"x\"",
                   }));
  // The last call above left a replacement in place. Replacements are kept by the plugin and not
  // by the fake world, so they are dropped here to keep them out of other tests.
  vexo::DropReplacedNames();
}

TEST_F(Names, AmbiguousTargetsAndLongNames) {
  fakeworld::SetContent(VoiceRoster());
  // The bot and the HLTV controller don't count as matches, which leaves 5 of the seven
  // controllers. An ambiguous target changes nobody's name.
  vexo::ReplacePlayerName("", "x");  // everyone's prefix
  // 200 bytes of three-byte characters and two letters: 127 bytes cut back
  // to the last whole character.
  std::string euro;
  for (int i = 0; i < 66; ++i) euro += "\xE2\x82\xAC";
  vexo::ReplacePlayerName(std::to_string(SteamIdOf(4)).c_str(), (euro + "ab").c_str());
  // 126 bytes are 42 characters of three bytes; the 127th byte would be the start of the 43rd.
  EXPECT_EQ(fakeworld::ControllerName(4), euro.substr(0, 126));
  // Exactly one entry: the refused call before it has left none behind.
  ASSERT_EQ(vexo::ReplacedNameCount(), 1);
  // The stored name has to be the shortened one as well, since it is what gets written again
  // later.
  EXPECT_EQ(std::string(vexo::ReplacedNames()[0].newName), euro.substr(0, 126));
  const auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "5 players match \"\", use their slot or their SteamID to tell them apart");
  vexo::DropReplacedNames();
}

// Stands in for the game putting its own name back: the controller gets the demo's name and the
// dirty mark is cleared. Reapplying has to undo both, because a name written without the mark
// would not count as changed.
TEST_F(Names, TheReplacedNameIsWrittenAgainWhenTheGameWritesItsOwn) {
  fakeworld::SetContent(VoiceRoster());
  vexo::ReplacePlayerName("beta", "Gamma");
  fakeworld::SetControllerName(4, "Beta");
  fakeworld::SetNameDirty(4, false);
  vexo::ReapplyReplacedNames();
  // The second call finds "Gamma" already in place, yet the expected count after both calls is 2.
  // Dropping the names sets the count back to 0.
  vexo::ReapplyReplacedNames();
  EXPECT_EQ(fakeworld::ControllerName(4), "Gamma");
  EXPECT_TRUE(fakeworld::NameDirty(4));
  EXPECT_EQ(vexo::ReplacedNameFrames(), 2u);
  vexo::DropReplacedNames();
  EXPECT_EQ(vexo::ReplacedNameFrames(), 0u);
}

// ---- The spectated player's buttons and speed ----------------------------------------------

using Spectated = InWorld;

// Index and SteamID match the controllers made with Player(i, SteamIdOf(i), ...). A pair that
// didn't match would be taken for a different player.
vexo::SpectatedPlayer Spectating(int index) {
  vexo::SpectatedPlayer p;
  p.entityIndex = index;
  p.steamId = SteamIdOf(index);
  return p;
}

// Builds a full command, with the mask in its data and no delta. The slot is the game's player
// slot and not an entity index.
fakeworld::UserCommand Buttons(int slot, uint64_t mask) {
  fakeworld::UserCommand c;
  c.hasSlot = true;
  c.slot = slot;
  c.hasData = true;
  c.data = fakeworld::CommandBytes(mask);
  return c;
}

// Speed is the distance between samples times 64 ticks a second. A long gap, a jump, a position
// that isn't finite or a disabled overlay must not leave an old or absurd value on show.
TEST_F(Spectated, TheSpeedRestartsAfterAGapOrAJump) {
  fakeworld::Content content;
  content.controllers = {Player(5, SteamIdOf(5), "Runner", 3)};
  fakeworld::SetContent(content);
  vexo::buttonsOverlayEnabled = true;
  const vexo::SpectatedPlayer runner = Spectating(5);
  // Moves the runner along x only, so the distance is simply the difference between two x values.
  // The origin has to be set before the call that samples it.
  auto at = [&](int tick, float x) {
    fakeworld::SetOrigin(5, x, 0, 0);
    vexo::FollowSpectatedPlayer(tick, &runner, true);
    return vexo::spectatedSpeed.load();
  };
  // A single sample has nothing to be compared with, so the speed is 0.
  EXPECT_EQ(at(100, 0), 0.0f);
  EXPECT_EQ(at(101, 4), 256.0f);  // 4 units a tick at 64 ticks a second
  EXPECT_EQ(at(102, 8), 256.0f);
  at(142, 10008);                  // 40 ticks later: the old samples are dropped
  // 2 units in one tick make 128. Had the sample at tick 102 been kept, the 10,000 units covered
  // since then would have gone into the result.
  EXPECT_EQ(at(143, 10010), 128.0f);  // from the new samples alone
  at(144, 10200);                  // more than 5,000 units a second: restarted
  // The step before was 190 units in one tick, 12,160 a second. With the samples restarted there,
  // 1 unit in the next tick gives 64.
  EXPECT_EQ(at(145, 10201), 64.0f);
  fakeworld::SetOrigin(5, NAN, 0, 0);
  vexo::FollowSpectatedPlayer(146, &runner, true);
  EXPECT_EQ(vexo::spectatedSpeed.load(), 0.0f);
  vexo::buttonsOverlayEnabled = false;
  vexo::FollowSpectatedPlayer(147, &runner, true);
  EXPECT_EQ(vexo::spectatedSpeed.load(), 0.0f);
}

// The two masks differ so that the value shown tells which slot was read: 0x21 for slot 9 from the
// user info, 0x4 for slot 4, the entity index minus 1.
TEST_F(Spectated, ButtonsFollowThePlayersSlotOfTheUserInfo) {
  fakeworld::Content content;
  content.controllers = {Player(5, SteamIdOf(5), "Runner", 3), Player(6, SteamIdOf(6), "Other", 2)};
  // The game's player slot of the runner is 9, not its entity index - 1.
  content.userinfo = {{9, SteamIdOf(5), "Runner"}, {5, SteamIdOf(6), "Other"}};
  fakeworld::SetContent(content);
  vexo::buttonsOverlayEnabled = true;
  // The commands arrive before anyone is followed, so the masks have to be kept for every slot and
  // not just for the spectated one.
  ASSERT_TRUE(fakeworld::SendUserCommands({Buttons(9, 0x21), Buttons(4, 0x4)}));
  const vexo::SpectatedPlayer runner = Spectating(5);
  vexo::FollowSpectatedPlayer(10, &runner, true);
  EXPECT_EQ(vexo::SpectatedButtonsSlot(), 9);
  EXPECT_EQ(vexo::spectatedButtons.load(), 0x21u);
  vexo::CachedPlayerInfo info;
  ASSERT_TRUE(vexo::PlayerInfoForSlot(9, &info));
  EXPECT_STREQ(info.name, "Runner");
  // A player without a "userinfo" entry: entity index - 1.
  fakeworld::Content noInfo = content;
  noInfo.userinfo.clear();
  fakeworld::SetContent(noInfo);
  vexo::ResetSpectatedTracking();  // (the cache is kept until then)
  vexo::FollowSpectatedPlayer(11, &runner, true);
  EXPECT_EQ(vexo::SpectatedButtonsSlot(), 4);
  // No command was sent since the reset, so the mask of slot 4 comes from the table, which the
  // reset leaves alone.
  EXPECT_EQ(vexo::spectatedButtons.load(), 0x4u);
  vexo::buttonsOverlayEnabled = false;
}

// The slot is set directly, so this test needs no world content. It follows one slot through a
// full command, a delta and broken data, and checks the table and its copy in spectatedButtons at
// each stage.
TEST_F(Spectated, AMalformedCommandDropsTheMaskAndItsMirror) {
  vexo::SetSpectatedButtonsSlot(3);
  ASSERT_TRUE(fakeworld::SendUserCommands({Buttons(3, 0x9)}));
  EXPECT_EQ(vexo::spectatedButtons.load(), 0x9u);
  fakeworld::UserCommand delta;
  delta.hasSlot = true;
  delta.slot = 3;
  delta.hasDelta = true;
  delta.delta = std::string("\x0a\x04\x1a\x02\x08\x06", 6);  // base.buttons_pb.buttonstate1 = 6
  fakeworld::UserCommand stray = Buttons(70, 0xFF);      // no such slot: ignored
  fakeworld::UserCommand noSlot = Buttons(0, 0xFF);      // no slot field: -1, ignored
  noSlot.hasSlot = false;
  ASSERT_TRUE(fakeworld::SendUserCommands({delta, stray, noSlot}));
  // The delta's value replaces the old mask: 0x9 combined with 0x6 would have given 0xF.
  EXPECT_EQ(vexo::spectatedButtons.load(), 0x6u);
  vexo::PlayerButtons table[64];
  // Only slot 3 has an entry, so neither slot 70 nor the command without a slot has added one.
  ASSERT_EQ(vexo::CopyPlayerButtons(table), 1);
  EXPECT_EQ(table[0].slot, 3);
  fakeworld::UserCommand broken = Buttons(3, 0);
  broken.data = "\xff";
  // The message still goes through, although the data of its command can't be parsed.
  ASSERT_TRUE(fakeworld::SendUserCommands({broken}));
  EXPECT_EQ(vexo::spectatedButtons.load(), 0u);
  // The entry itself is gone, not merely set to 0. That matters for the next step, where a delta
  // must find no mask to build on.
  EXPECT_EQ(vexo::CopyPlayerButtons(table), 0);
  // A delta for a slot without a mask is ignored.
  ASSERT_TRUE(fakeworld::SendUserCommands({delta}));
  EXPECT_EQ(vexo::CopyPlayerButtons(table), 0);
}

}  // namespace
