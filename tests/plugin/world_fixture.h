// The fake game's world in the test's own process: the fake tier0 and its
// VEngineCvar007, the game's engine2, schemasystem and networksystem
// libraries loaded from the fixture game folder, and one world (seed 1,
// 120-byte identities) whose content each test sets. The plugin's parts are
// called directly, as the frame hook and the console commands would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world.h"

namespace plugintest {

// Every test starts in a fresh folder (vexo.log lands there) with the
// plugin's player state forgotten, the voice masks all heard and no content.
class InWorld : public testing::Test {
 protected:
  void SetUp() override;
  // The log's lines since the test began.
  std::vector<std::string> Log();
  std::string dir_;
};

// Builds the world of this process with `layout` (once; later calls do
// nothing) and points the plugin at it.
void PrepareWorld(const fakeworld::Layout& layout);
// Makes a fresh folder the working folder (vexo.log lands there); returns it.
std::string FreshFolder(const std::string& name);
std::vector<std::string> LogLines(const std::string& folder);

fakeworld::Controller Player(int index, uint64_t steamId, const std::string& name, int team);
// A SteamID64 of the test players: 76561198000000000 + index.
uint64_t SteamIdOf(int index);

// The two voice masks the game holds.
void SetVoiceMasks(uint32_t low, uint32_t high);
void VoiceMasks(uint32_t* low, uint32_t* high);

}  // namespace plugintest
