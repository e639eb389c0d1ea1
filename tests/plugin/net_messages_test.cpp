// The network-message side in process: the walk over a user command's
// delta bytes, and the tables the hook fills from another thread while the
// game thread reads and clears them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "playback/net_messages.h"
#include "playback/players.h"
#include "world_fixture.h"

using namespace plugintest;

namespace {

// Each case is a byte string in protobuf wire format, walked along field 1, then 3, then 1. In
// "path", 0a 04 opens field 1 with four bytes, 1a 02 opens field 3 with two, and 08 05 is field 1
// as a varint, so the result is 5. A tag with wire type 7, such as 0f or 1f, resets that field and
// everything under it to 0.
TEST(ReadVarintAtPath, FollowsBaseButtonsAndTheFirstState) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    // Input that never reaches the path must leave 77 in place, which tells "not mentioned" apart
    // from a reset to 0.
    uint64_t value;  // starting from 77
  } cases[] = {
      {"empty", "", true, 77},
      {"path", std::string("\x0a\x04\x1a\x02\x08\x05", 6), true, 5},
      {"ten-byte varint", std::string("\x0a\x0d\x1a\x0b\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 15),
       true, ~0ull},
      {"reset of base", "\x0f", true, 0},
      {"reset of buttons_pb", std::string("\x0a\x01\x1f", 3), true, 0},
      {"reset of buttonstate1", std::string("\x0a\x03\x1a\x01\x0f", 5), true, 0},
      {"no path", std::string("\x10\x05\x12\x02\x08\x01", 6), true, 77},
      {"fields skipped by wire type",
       std::string("\x11\x01\x02\x03\x04\x05\x06\x07\x08\x1d\x01\x02\x03\x04\x0a\x02\x10\x01", 18),
       true, 77},
      {"last occurrence wins",
       std::string("\x0a\x04\x1a\x02\x08\x01\x0a\x04\x1a\x02\x08\x02", 12), true, 2},
      {"truncated varint", std::string("\x0a\x04\x1a\x02\x08\x85", 6), false, 0},
      {"length beyond the end", std::string("\x0a\x09\x1a", 3), false, 0},
      {"varint of eleven bytes",
       std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12), false, 0},
      {"group wire type", "\x0b", false, 0},
      {"base not a message", std::string("\x08\x01", 2), false, 0},
      {"short fixed64", std::string("\x11\x01\x02", 3), false, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 77;
    const bool ok = vexo::ReadVarintAtPath(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                           c.bytes.size(), 0, &value);
    EXPECT_EQ(ok, c.ok) << c.name;
    // The value is compared only after an expected success, so the 0 in the failing rows is a
    // filler and the output after a failure is left open.
    if (ok && c.ok) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
}

using Network = InWorld;

// The network thread writes the voice and button tables while the game
// thread reads and clears them; ThreadSanitizer checks the locking.
TEST_F(Network, TablesTakeWritesFromAnotherThreadWhileTheGameThreadReads) {
  fakeworld::Content content;
  for (int i = 1; i <= 12; ++i) content.controllers.push_back(Player(i, SteamIdOf(i), "p", 2 + i % 2));
  fakeworld::SetContent(content);
  vexo::RefreshPlayerList();
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread network([&] {
    for (long n = 0; !stop.load(); ++n) {
      fakeworld::VoicePacket voice;
      voice.hasXuid = voice.hasEntity = true;
      // Entities count from 1 and slots from 0, so n = 13 gives entity 2 here and slot 1 below,
      // both within the twelve players.
      voice.entity = int(n % 12) + 1;
      voice.xuid = SteamIdOf(voice.entity);
      fakeworld::SendVoice(voice);
      fakeworld::UserCommand command;
      command.hasSlot = command.hasData = true;
      command.slot = int(n % 12);
      command.data = fakeworld::CommandBytes(uint64_t(n));
      fakeworld::SendUserCommands({command});
      // Counted after both sends, so the reader's minimum is in complete voice and command pairs.
      ++sent;
    }
  });
  vexo::PlayerButtons table[64];
  // Runs until both limits are met: 2000 quick frames could otherwise pass before the other thread
  // has sent much, leaving little overlap to check.
  for (int frame = 0; frame < 2000 || sent.load() < 200; ++frame) {
    vexo::currentTick = frame;
    vexo::RefreshTalkingPlayers(0xFFFFFFFFu, 0xFFFFFFFFu);
    vexo::SetSpectatedButtonsSlot(frame % 12);
    vexo::CopyPlayerButtons(table);
    (void)vexo::VoiceTicksBySteamId();
    if (frame % 50 == 0) vexo::ResetVoiceTracking();
    if (frame % 70 == 0) vexo::ClearPlayerButtons();
  }
  stop = true;
  // The writer must have ended before the final check, or a late command for slot 2 could replace
  // the expected mask.
  network.join();
  // After the last clear and a last command, the mirror is that slot's mask.
  vexo::ClearPlayerButtons();
  vexo::SetSpectatedButtonsSlot(2);
  fakeworld::UserCommand last;
  last.hasSlot = last.hasData = true;
  last.slot = 2;
  last.data = fakeworld::CommandBytes(0x42);
  fakeworld::SendUserCommands({last});
  EXPECT_EQ(vexo::spectatedButtons.load(), 0x42u);
}

}  // namespace
