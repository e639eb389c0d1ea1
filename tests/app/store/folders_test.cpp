// The application's folders, the profile and montage settings over their
// defaults, the profile's rules, the machine's Steam accounts, the player
// choice and the run guards.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/platform/platform.h"
#include "app/platform/steam.h"
#include "app/store/profile.h"
#include "tests/app/store/steam_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;

namespace {

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparisons rely on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const fs::path fixture = fakeSteam;

// Gives each test its own data and cache folders, with p_ filled by hand so that directories() and
// the user's real folders are not involved.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshRoot("orvane-folders-");
    fs::create_directories(root_ / "data");
    p_.data = (root_ / "data").string();
    p_.cache = (root_ / "cache").string();
    fs::create_directories(p_.cache);
  }
  void TearDown() override { clearSteamRoot(root_); }
  // Binary, so that "\n" is not turned into "\r\n" on Windows.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / "data" / name, std::ios::binary) << text;
  }
  // A copy of the fixture Steam folder with the given accounts file.
  void steamWith(const std::string& loginusers) {
    // This copy does not overwrite and throws if the files are already there, so a test that wants
    // another accounts file must run TearDown and SetUp first.
    fs::copy(fixture, root_ / "steam", fs::copy_options::recursive);
    // An empty name means a Steam folder without an accounts file, not the fixture's default one.
    if (loginusers.empty())
      fs::remove(root_ / "steam/config/loginusers.vdf");
    else
      fs::copy_file(fixture / "loginusers" / loginusers, root_ / "steam/config/loginusers.vdf",
                    fs::copy_options::overwrite_existing);
    setEnv("ORVANE_STEAM_DIR", (root_ / "steam").string());
  }
  fs::path root_;
  paths p_;
};

}  // namespace

TEST_F(Folders, DefaultsWithoutFiles) {
  // Missing files are no failure: load() then returns the defaults of both settings.
  auto [profile, montage, err] = p_.load();
  EXPECT_FALSE(err);
  EXPECT_EQ(profile.Steam, "");
  EXPECT_TRUE(profile.Friends.empty());
  EXPECT_EQ(profile.Mode, "best");
  EXPECT_EQ(profile.Limit, 0);
  EXPECT_FALSE(profile.Auto || profile.Weekly || profile.Notify || profile.Faceit);
  EXPECT_EQ(montage.Style, "auto");
  EXPECT_EQ(montage.Track, "auto");
  EXPECT_EQ(montage.Volume, 0.64);
  // The volume is written in its short form, 0.64, not padded with zeros.
  EXPECT_EQ(montage.args(),
            (std::vector<std::string>{"-style", "auto", "-track", "auto", "-volume", "0.64"}));
}

TEST_F(Folders, SettingsRoundTripByteForByte) {
  editing e;
  // Writing untouched settings gives the defaults in full, with a fixed key order and a final
  // newline.
  ASSERT_FALSE(writeLocal(p_.data, "montage.json", bind(e)));
  EXPECT_EQ(slurp(root_ / "data/montage.json"),
            "{\"style\":\"auto\",\"track\":\"auto\",\"volume\":0.64}\n");

  // Serves as input and as expected output, so the key order, the spacing and the final newline
  // all have to match what writeLocal produces.
  const std::string profile =
      "{\"steam\":\"76561198000000001\",\"friends\":[\"76561198000000002\"],\"mode\":\"squad\","
      "\"limit\":3,\"auto\":true,\"weekly\":true,\"notify\":false,\"faceit\":true}\n";
  write("profile.json", profile);
  write("montage.json", "{\"style\":\"<neon & glow>\",\"track\":\"Song\",\"volume\":1}\n");
  auto s = p_.load();
  ASSERT_FALSE(s.err) << s.err->what();
  ASSERT_FALSE(writeLocal(p_.data, "profile.json", bind(s.profile)));
  EXPECT_EQ(slurp(root_ / "data/profile.json"), profile);
  ASSERT_FALSE(writeLocal(p_.data, "montage.json", bind(s.montage)));
  EXPECT_EQ(slurp(root_ / "data/montage.json"),
            "{\"style\":\"\\u003cneon \\u0026 glow\\u003e\",\"track\":\"Song\",\"volume\":1}\n");
  // The arguments carry the real characters; the escapes exist only in the file.
  EXPECT_EQ(s.montage.args(), (std::vector<std::string>{"-style", "<neon & glow>", "-track", "Song",
                                                        "-volume", "1"}));
}

TEST_F(Folders, ReadingIgnoresCaseAndUnknownKeys) {
  write("profile.json",
        "{\"STEAM\":\"76561198000000001\",\"Mode\":\"pov\",\"LIMIT\":2,\"theme\":\"dark\","
        "\"friends\":null}\n");
  write("montage.json", "{\"Volume\":0.25,\"extra\":{\"a\":[1,2]}}");
  // Keys match in any case, unknown ones are skipped even when nested, and a null list is read as
  // an empty one.
  auto s = p_.load();
  ASSERT_FALSE(s.err) << s.err->what();
  EXPECT_EQ(s.profile.Steam, "76561198000000001");
  EXPECT_EQ(s.profile.Mode, "pov");
  EXPECT_EQ(s.profile.Limit, 2);
  EXPECT_TRUE(s.profile.Friends.empty());
  EXPECT_EQ(s.montage.Volume, 0.25);
  // A key absent from the file keeps its default instead of becoming empty.
  EXPECT_EQ(s.montage.Style, "auto");
}

TEST_F(Folders, DamagedOrInvalidProfile) {
  write("montage.json", "{\"volume\":0.5}");
  write("profile.json", "{\"mode\":");
  auto s = p_.load();
  // Cut-off JSON fails in reading, before the profile's rules are applied.
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.montage.Volume, 0.64);  // not read after the profile failed

  // A limit past 32 bits is read and refused by the profile's rules.
  write("profile.json", "{\"limit\":5000000000}");
  s = p_.load();
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err->what(), "Проверь режим и лимит роликов");
  // 5000000000 is above 2147483647, the largest signed 32-bit number. Getting it back unchanged
  // shows that it was neither cut nor rejected while reading.
  EXPECT_EQ(s.profile.Limit, 5000000000);

  write("profile.json", "{\"mode\":\"Best\",\"auto\":true}");
  s = p_.load();
  ASSERT_TRUE(s.err);
  // Values are case-sensitive, unlike keys: "Mode" is accepted as a name, "Best" is not accepted
  // as a mode.
  EXPECT_EQ(s.err->what(), "Проверь режим и лимит роликов");
  EXPECT_EQ(s.profile.Mode, "Best");  // the loaded values come back
  EXPECT_TRUE(s.profile.Auto);
  // A profile that parses but breaks a rule does not stop the montage file from being read, unlike
  // the damaged profile above.
  EXPECT_EQ(s.montage.Volume, 0.5);
}

TEST(Profile, Rules) {
  const std::string me = "76561198000000001", a = "76561198000000002", b = "76561198000000003";
  // Starts from the defaults each time, so a case states only what differs and no change leaks
  // into the next.
  auto with = [](auto change) {
    preferences p;
    change(p);
    return p.validate();
  };
  // The ID 76561197960265728 in the table has 17 digits but is the base of individual SteamID64
  // values, account number 0, so counting digits is not enough to accept an ID.
  struct {
    const char* name;
    std::function<void(preferences&)> change;
    const char* message;  // nullptr: valid
  } cases[] = {
      {"defaults", [](preferences&) {}, nullptr},
      {"all set",
       [&](preferences& p) {
         p.Steam = me;
         p.Friends = {a, b};
         p.Mode = "squad";
         // 12 is the highest limit accepted; the cases below refuse 13 and -1.
         p.Limit = 12;
         p.Auto = p.Weekly = true;
       },
       nullptr},
      {"steam 16 digits", [](preferences& p) { p.Steam = "7656119800000000"; },
       "Укажи SteamID64 из 17 цифр"},
      {"steam account 0", [](preferences& p) { p.Steam = "76561197960265728"; },
       "Укажи SteamID64 из 17 цифр"},
      {"limit 13", [](preferences& p) { p.Limit = 13; }, "Проверь режим и лимит роликов"},
      {"limit -1", [](preferences& p) { p.Limit = -1; }, "Проверь режим и лимит роликов"},
      {"mode Best", [](preferences& p) { p.Mode = "Best"; }, "Проверь режим и лимит роликов"},
      {"mode empty", [](preferences& p) { p.Mode = ""; }, "Проверь режим и лимит роликов"},
      {"squad alone", [](preferences& p) { p.Mode = "squad"; },
       "Для команды укажи от одного до четырёх друзей"},
      {"five friends",
       [&](preferences& p) {
         // One more than the four allowed. The mode is still the default "best", so the upper
         // bound holds outside "squad" too, while an empty list is refused only in "squad".
         p.Friends = {a, b, "76561198000000004", "76561198000000005", "76561198000000006"};
       },
       "Для команды укажи от одного до четырёх друзей"},
      {"friend is me",
       [&](preferences& p) {
         p.Steam = me;
         p.Friends = {a, me};
       },
       "Укажи разные SteamID64 друзей"},
      {"friend twice",
       [&](preferences& p) {
         // The repeat is not next to its twin, so comparing neighbours alone would miss it.
         p.Friends = {a, b, a};
       },
       "Укажи разные SteamID64 друзей"},
      {"friend 16 digits", [&](preferences& p) { p.Friends = {"7656119800000000"}; },
       "Укажи разные SteamID64 друзей"},
      {"weekly without auto", [](preferences& p) { p.Weekly = true; },
       "Для еженедельной сборки включи автоматический режим"},
      {"first rule wins",
       [](preferences& p) {
         // Three rules are broken at once, and only the message about the Steam ID comes back.
         p.Steam = "x";
         p.Limit = 99;
         p.Weekly = true;
       },
       "Укажи SteamID64 из 17 цифр"},
  };
  for (const auto& tc : cases) {
    status err = with(tc.change);
    // Without a message the profile must be valid. Otherwise an unexpected success compares as an
    // empty string and fails under the case's name.
    if (!tc.message)
      EXPECT_FALSE(err) << tc.name << ": " << err->what();
    else
      EXPECT_EQ(err ? err->what() : "", tc.message) << tc.name;
  }
}

TEST_F(Folders, SteamAccounts) {
  struct {
    const char* file;
    std::vector<std::tuple<std::string, std::string, bool>> users;
  } cases[] = {
      {"", {}},
      {"two-autologin.vdf",
       {{"76561198000000001", "First", false}, {"76561198000000002", "Второй <&>", true}}},
      {"two-none.vdf",
       {{"76561198000000001", "First", false}, {"76561198000000002", "Second", false}}},
      {"odd.vdf", {{"76561198000000003", "New", false}, {"76561198000000004", "Recent", true}}},
      // Bytes of another code page in the account's names: the account
      // stays, the name shows them as U+FFFD.
      {"latin1.vdf", {{"76561198000000005", "Jos\uFFFD \uFFFD", true}}},
  };
  for (const auto& tc : cases) {
    // steamWith() needs a root without a Steam folder, so each case starts from a new one.
    TearDown();
    SetUp();
    steamWith(tc.file);
    std::vector<std::tuple<std::string, std::string, bool>> got;
    // An accounts file that is missing gives an empty list, as the first case expects, not an
    // error.
    for (const auto& u : steamUsers("")) got.emplace_back(u.ID, u.Name, u.Recent);
    // Comparing whole vectors checks the order of the accounts as well as their fields.
    EXPECT_EQ(got, tc.users) << tc.file;
  }
}

TEST_F(Folders, WhosePlayer) {
  preferences p;
  steamWith("two-autologin.vdf");
  // Nothing is set in the profile, so the account marked recent is taken, here the second one.
  EXPECT_EQ(*p.player(""), "76561198000000002");
  p.Steam = "76561198000000009";
  // An ID in the profile wins over the machine's accounts, even though this one is not among them.
  EXPECT_EQ(*p.player(""), "76561198000000009");

  // Cleared so that the accounts decide again; p is local and outlives the new SetUp.
  p.Steam = "";
  TearDown();
  SetUp();
  steamWith("two-none.vdf");
  // Two accounts and neither marked recent: the choice is refused, not guessed from their order.
  EXPECT_EQ(p.player("").error().what(),
            "Не удалось определить игрока. Выбери профиль Steam или введи SteamID64 в настройках");

  // steamWith() has already put an accounts file here, so the copy must be allowed to overwrite
  // it.
  fs::copy_file(fixture / "config/loginusers.vdf", root_ / "steam/config/loginusers.vdf",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(*p.player(""), "76561198000000001");

  // No Steam at all: the set-up step is the failure.
  setEnv("ORVANE_STEAM_DIR", (root_ / "nowhere").string());
  EXPECT_EQ(p.player("").error().what(), "Установи Steam и войди в свой аккаунт.");
}

TEST_F(Folders, GuardsKeepRunsSingle) {
  auto session = p_.guard("session");
  ASSERT_TRUE(session.ok()) << session.error().what();
  // The guard holds even within one process: a second request fails while the first is open.
  auto again = p_.guard("session");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().what(), "Orvane уже выполняет эту задачу");
  // Guards of different names do not block each other.
  auto watcher = p_.guard("watcher");
  EXPECT_TRUE(watcher.ok());
  session->close();
  EXPECT_TRUE(p_.guard("session").ok());
  // The lock file stays after the guard is closed, so its presence does not mean that a run is
  // active.
  EXPECT_EQ(fs::file_size(root_ / "cache/session.lock"), 0u);
  paths nowhere;
  nowhere.cache = (root_ / "missing/cache").string();
  // The guard does not create a missing cache folder; it fails.
  EXPECT_FALSE(nowhere.guard("session").ok());
}

#ifndef _WIN32
TEST_F(Folders, DirectoriesAreResolvedAndMade) {
  setEnv("HOME", (root_ / "home").string());
  // An empty variable counts as unset, so the data folder falls back to .config under the home
  // folder, while the cache below follows its own variable.
  setEnv("XDG_CONFIG_HOME", "");
  setEnv("XDG_CACHE_HOME", (root_ / "xdg-cache").string());
  auto [p, err] = directories();
  ASSERT_FALSE(err) << err->what();
  EXPECT_EQ(p.home, (root_ / "home").string());
  EXPECT_EQ(p.data, (root_ / "home/.config/Orvane").string());
  EXPECT_EQ(p.cache, (root_ / "xdg-cache/Orvane").string());
  EXPECT_EQ(p.out, (root_ / "home/Videos/Orvane").string());
  EXPECT_EQ(p.resources, fs::path(programPath()).parent_path().string());
  // The list includes home/Videos, a parent made only on the way to the output folder, so
  // intermediate folders must get the same permissions.
  for (const auto& dir :
       {p.data, p.cache, p.out, p.cache + "/demos", (root_ / "home/Videos").string()}) {
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the permission bits and drops the file type; 0700 gives access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // A file where a folder must go: the failure comes with what was resolved.
  fs::remove_all(root_ / "home/Videos");
  // A plain file named Videos makes it impossible to create Videos/Orvane.
  std::ofstream(root_ / "home/Videos") << "x";
  auto [q, err2] = directories();
  ASSERT_TRUE(err2);
  EXPECT_EQ(q.out, p.out);
  // Without a home folder there is nothing to resolve the paths from, so this is a failure of its
  // own.
  setEnv("HOME", "");
  auto [r, err3] = directories();
  ASSERT_TRUE(err3);
  EXPECT_EQ(err3->what(), "$HOME is not defined");
}
#endif
