// The plugin's console items and the game's variables read by name, in
// process against the fake game's tier0 and VEngineCvar007
// (tests/fakes/fakehost): registration and removal, the fatal refusals,
// and reading with the remembered handle and the type conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/cs2_game.h"
#include "core/console.h"
#include "fakehost.h"

namespace {

cs2::ConCommandDeclaration commandA{.name = "vexo_test_first", .help = "first"};
cs2::ConCommandDeclaration commandB{.name = "vexo_test_second", .help = "second"};
cs2::ConVarDeclaration variable{.name = "vexo_test_scale",
                                .help = "scale",
                                .flags = 0x80000,
                                .type = cs2::ConVarType::kFloat32,
                                .defaultValue = {.f32 = 1.5f}};

[[maybe_unused]] const bool declared = [] {
  vexo::DeclareConCommand(&commandA);
  vexo::DeclareConCommand(&commandB);
  vexo::DeclareConVar(&variable);
  return true;
}();

// The fake's transcript in a fresh file; its lines.
class Console : public testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    path_ = (fs::temp_directory_path() /
             ("vexo-console-" + std::to_string(std::random_device{}()) + ".txt"))
                .string();
    fakehost_set_transcript(path_.c_str());
  }
  // The registrations of this file's items, without the indices the game
  // gave them.
  std::vector<std::string> Transcript() {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      if (line.find("vexo_test_") == std::string::npos || line.rfind("declared ", 0) == 0)
        continue;
      lines.push_back(line.substr(0, line.find(" -> ")));
    }
    return lines;
  }
  std::string path_;
};

TEST_F(Console, RegistersCommandsThenVariablesOnceAndRemovesThem) {
  void* cvar = fakehost_cvar();
  vexo::RegisterPluginConsoleItems(cvar);
  vexo::RegisterPluginConsoleItems(cvar);  // a second Connect
  vexo::SetConVarInterface(cvar);
  double scale = 0;
  // The game holds the variable now, with its default.
  EXPECT_TRUE(vexo::ReadGameConVarFloat("vexo_test_scale", &scale));
  EXPECT_EQ(scale, 1.5);
  vexo::UnregisterPluginConsoleItems(cvar);
  vexo::UnregisterPluginConsoleItems(cvar);  // each registration once
  vexo::SetConVarInterface(nullptr);
  EXPECT_EQ(Transcript(),
            (std::vector<std::string>{
                "register command vexo_test_first", "register command vexo_test_second",
                "register convar vexo_test_scale", "unregister command vexo_test_first",
                "unregister command vexo_test_second", "unregister convar vexo_test_scale"}));
}

// A registration the game refuses ends the process through Plat_FatalError
// (which the fake writes on the standard error stream when it has no
// transcript).
class ConsoleRefusal : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ConsoleRefusal, IsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing registered yet
  const auto& [name, message] = GetParam();
  EXPECT_EXIT(
      {
        fakehost_cvar_refuse(name);
        vexo::RegisterPluginConsoleItems(fakehost_cvar());
      },
      testing::ExitedWithCode(1), message);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleRefusal,
    testing::Values(
        std::make_pair("vexo_test_second",
                       "fatal RegisterConCommand: Unknown error registering con command "
                       "\"vexo_test_second\"!"),
        std::make_pair("vexo_test_scale", "fatal RegisterConVar: Unknown error registering convar "
                                          "\"vexo_test_scale\"!")),
    [](const testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
      return std::string(info.index == 0 ? "Command" : "Variable");
    });

// ---- Reading game variables by name ----------------------------------------------------

struct Typed {
  const char* name;
  cs2::ConVarType type;
  cs2::ConVarValue value;
  bool asBool;
  int64_t asInt;
  double asFloat;
};

TEST(GameConVar, ConvertsFromTheVariablesOwnType) {
  const Typed cases[] = {
      {"t_bool", cs2::ConVarType::kBool, {.b = true}, true, 1, 1.0},
      {"t_int16", cs2::ConVarType::kInt16, {.i16 = -7}, true, -7, -7.0},
      {"t_uint16", cs2::ConVarType::kUInt16, {.u16 = 65535}, true, 65535, 65535.0},
      {"t_int32", cs2::ConVarType::kInt32, {.i32 = 0}, false, 0, 0.0},
      {"t_uint32", cs2::ConVarType::kUInt32, {.u32 = 4000000000u}, true, 4000000000, 4e9},
      {"t_int64", cs2::ConVarType::kInt64, {.i64 = -5000000000}, true, -5000000000, -5e9},
      // A 64-bit mask keeps its bits.
      {"t_uint64", cs2::ConVarType::kUInt64, {.u64 = ~0ull}, true, -1, 18446744073709551615.0},
      {"t_float32", cs2::ConVarType::kFloat32, {.f32 = -2.75f}, true, -2, -2.75},
      {"t_float64", cs2::ConVarType::kFloat64, {.f64 = 1e30}, true, INT64_MAX, 1e30},
      {"t_nan", cs2::ConVarType::kFloat32, {.f32 = NAN}, true, 0, NAN},
  };
  vexo::SetConVarInterface(fakehost_cvar());
  for (const Typed& c : cases) {
    fakehost_cvar_define(c.name, int(c.type), &c.value);
    bool b = !c.asBool;
    int64_t i = 0;
    double f = 0;
    EXPECT_TRUE(vexo::ReadGameConVarBool(c.name, &b)) << c.name;
    EXPECT_TRUE(vexo::ReadGameConVarInt(c.name, &i)) << c.name;
    EXPECT_TRUE(vexo::ReadGameConVarFloat(c.name, &f)) << c.name;
    EXPECT_EQ(b, c.asBool) << c.name;
    EXPECT_EQ(i, c.asInt) << c.name;
    if (std::isnan(c.asFloat)) {
      EXPECT_TRUE(std::isnan(f)) << c.name;
    } else {
      EXPECT_EQ(f, c.asFloat) << c.name;
    }
  }
  // Text, colours and vectors hold no number.
  const cs2::ConVarValue none{};
  fakehost_cvar_define("t_string", int(cs2::ConVarType::kString), &none);
  fakehost_cvar_define("t_vector2", int(cs2::ConVarType::kVector2), &none);
  int64_t i = 0;
  EXPECT_FALSE(vexo::ReadGameConVarInt("t_string", &i));
  EXPECT_FALSE(vexo::ReadGameConVarInt("t_vector2", &i));
  vexo::SetConVarInterface(nullptr);
}

TEST(GameConVar, RemembersTheHandleOnceFoundAndFailsWithoutTheVariable) {
  vexo::SetConVarInterface(fakehost_cvar());
  int64_t value = 0;
  // Not there yet: looked up at every read.
  EXPECT_FALSE(vexo::ReadGameConVarInt("mp_c4timer", &value));
  EXPECT_FALSE(vexo::ReadGameConVarInt("mp_c4timer", &value));
  EXPECT_EQ(fakehost_cvar_finds("mp_c4timer"), 2);
  const cs2::ConVarValue forty{.i32 = 40};
  fakehost_cvar_define("mp_c4timer", int(cs2::ConVarType::kInt32), &forty);
  for (int read = 0; read < 3; ++read) {
    EXPECT_TRUE(vexo::ReadGameConVarInt("mp_c4timer", &value));
    EXPECT_EQ(value, 40);
  }
  EXPECT_EQ(fakehost_cvar_finds("mp_c4timer"), 3);  // found once, then remembered
  // Without the interface (before Connect, after Shutdown) nothing is read.
  vexo::SetConVarInterface(nullptr);
  EXPECT_FALSE(vexo::ReadGameConVarInt("mp_c4timer", &value));
}

}  // namespace
