/*
 * Connects the plugin to a fake world built once per process and gives each InWorld test a clean
 * start. SetUp moves to a fresh folder, has PrepareWorld build the world and place the hooks, runs
 * the discovery once, then empties the world and resets the plugin's player state. World, hooks
 * and console items outlive a test, so whatever a test changes in shared state has to be put back
 * by SetUp. The log is closed before its lines are read from the file.
 */
#include "world_fixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/cs2_game.h"
#include "core/console.h"
#include "core/core.h"
#include "core/log.h"
#include "fakehost.h"
#include "playback/entities.h"
#include "playback/net_messages.h"
#include "playback/players.h"

namespace plugintest {
namespace {

// The console variable interface comes from the fake host, and any other name is asked of the fake
// world. returnCode may be null.
void* Factory(const char* name, int* returnCode) {
  void* result = std::string(name) == cs2::kEngineCvarInterface ? fakehost_cvar()
                                                                 : fakeworld::Interface(name);
  if (returnCode) *returnCode = result ? cs2::kInterfaceOk : cs2::kInterfaceFailed;
  return result;
}

}  // namespace

void PrepareWorld(const fakeworld::Layout& layout) {
  static const bool done = [&] {
    for (const char* module : {cs2::kEngine2ModuleName, cs2::kSchemaSystemModuleName,
                               cs2::kNetworkSystemModuleName}) {
      const std::string path = std::string(FAKEHOST_ENGINE_DIR) + "/" + module;
#ifdef _WIN32
      const bool loaded = LoadLibraryA(path.c_str()) != nullptr;
#else
      // RTLD_NOW makes a missing symbol fail here, at loading, and not at a later call.
      const bool loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
#endif
      if (!loaded) ADD_FAILURE() << "cannot load " << path;
    }
    fakeworld::Build(layout);
    vexo::appSystemFactory = &Factory;
    vexo::SetConVarInterface(fakehost_cvar());
    vexo::RegisterPluginConsoleItems(fakehost_cvar());
    vexo::HookNetworkMessageUnserialize();
    vexo::HookFindOrCreateNetMessage();
    return true;
  }();
  (void)done;
}

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  // A file that can't be opened gives an empty list, so a missing log reads like an empty one.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string FreshFolder(const std::string& base) {
  namespace fs = std::filesystem;
  std::string name = base;
  // Names of parameterised tests hold a slash, which would split the folder: "Seeds/A-B" becomes
  // "Seeds-A-B". The cast keeps negative chars out of isalnum.
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  const fs::path dir = fs::temp_directory_path() /
                       ("vexo-world-" + name + "-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  // An open log would go on in the folder being left.
  vexo::CloseLogFile();
  fs::current_path(dir);
  const std::string folder = dir.generic_string();
  fakehost_set_transcript((folder + "/transcript.txt").c_str());
  return folder;
}

std::vector<std::string> LogLines(const std::string& folder) {
  vexo::CloseLogFile();
  return ReadLines(folder + "/vexo.log");
}

void InWorld::SetUp() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  dir_ = FreshFolder(std::string(info->test_suite_name()) + "-" + info->name());
  PrepareWorld(fakeworld::Layout{});
  // The lines of the first discovery come now, whichever test runs first.
  static const bool discovered = [] {
    fakeworld::SetContent({});
    vexo::EntitySystem system;
    if (!vexo::GetEntitySystem(&system) || !vexo::ResolveSchemaFields())
      ADD_FAILURE() << "the world's entity system or schema was not found";
    return true;
  }();
  (void)discovered;
  fakeworld::SetContent({});
  SetVoiceMasks(0xFFFFFFFFu, 0xFFFFFFFFu);
  vexo::DropReplacedNames();
  vexo::ResetSpectatedTracking();
  vexo::ClearPlayerButtons();
  vexo::ResetVoiceTracking();
  vexo::currentTick = 0;
  // Closed before it is removed, since Windows may refuse to delete an open file. The lines of the
  // discovery and the resets go with it, so Log() holds the test's own.
  vexo::CloseLogFile();
  std::filesystem::remove(std::filesystem::path(dir_) / "vexo.log");
}

std::vector<std::string> InWorld::Log() { return LogLines(dir_); }

fakeworld::Controller Player(int index, uint64_t steamId, const std::string& name, int team) {
  fakeworld::Controller c;
  c.index = index;
  c.steamId = steamId;
  c.name = name;
  c.team = team;
  return c;
}

uint64_t SteamIdOf(int index) { return 76561198000000000ull + uint64_t(index); }

void SetVoiceMasks(uint32_t low, uint32_t high) {
  // Both console variables are 64 bits wide, and each carries 32 bits of mask.
  cs2::ConVarValue l{}, h{};
  l.u64 = low;
  h.u64 = high;
  fakehost_cvar_define(cs2::convar::kVoiceIndices, int(cs2::ConVarType::kUInt64), &l);
  fakehost_cvar_define(cs2::convar::kVoiceIndicesHigh, int(cs2::ConVarType::kUInt64), &h);
}

void VoiceMasks(uint32_t* low, uint32_t* high) {
  cs2::ConVarValue l{}, h{};
  fakehost_cvar_value(cs2::convar::kVoiceIndices, &l);
  fakehost_cvar_value(cs2::convar::kVoiceIndicesHigh, &h);
  *low = uint32_t(l.u64);
  *high = uint32_t(h.u64);
}

}  // namespace plugintest
