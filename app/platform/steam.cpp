// Steam and the game: folder rules, Steam's start, its accounts and the
// first missing set-up step.
//
// [SECTION] Steam and the game
// [SECTION] Steam IDs
// [SECTION] Steam users
#include "app/platform/steam.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "app/base/files.h"
#include "app/base/unicode.h"
#include "app/platform/platform_detail.h"
#include "common/cs2_game.h"

namespace orvane {

namespace {
std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char holding a non-ASCII byte can have.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
// Steam's files are matched byte by byte: a byte that is not UTF-8 (a name
// written in another code page) must not hide the entry that holds it.
re2::RE2::Options bytewise() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  return o;
}
}  // namespace

namespace platform_detail {

std::vector<std::string> libraryPaths(const std::string& vdf) {
  static const RE2 pattern(R"re((?im)^\s*"path"\s+"([^"]+)")re", bytewise());
  std::vector<std::string> out;
  re2::StringPiece input(vdf);
  std::string value;
  // FindAndConsume moves input past each match, so the loop collects the paths in file order and
  // ends at the first failed search.
  while (RE2::FindAndConsume(&input, pattern, &value)) {
    std::string single;
    for (std::size_t i = 0; i < value.size(); ++i) {
      single += value[i];
      // A doubled backslash in the file stands for one: after the first is copied, the second is
      // skipped, so D:\\Games becomes D:\Games. A lone backslash is kept as it is.
      if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    }
    out.push_back(std::move(single));
  }
  return out;
}

bool runnerProgram(const std::string& program) {
  // Both separators count, so C:\tools/zembrak-runner.exe is cut down to its file name; a program
  // without a separator is compared whole. The comparison ignores ASCII case.
  std::size_t cut = program.find_last_of("/\\");
  std::string base = cut == std::string::npos ? program : program.substr(cut + 1);
  return lower(base) == "zembrak-runner.exe";
}

}  // namespace platform_detail

using namespace platform_detail;

command winCommand(const context& ctx, const std::string& program, std::vector<std::string> args) {
  command c;
  c.program = program;
  c.args = std::move(args);
  c.ctx = ctx;
  c.bound = true;
  c.noWindow = runnerProgram(program);
  return c;
}

//-----------------------------------------------------------------------------
// [SECTION] Steam and the game
//-----------------------------------------------------------------------------

namespace {
constexpr const char* steamExecutable = "steam.exe";

std::optional<std::string> absoluteEnv(const char* name) {
  auto v = getEnv(name);
  // An unset or relative value gives nullopt, so callers go on to their next source instead of
  // resolving a path against the current directory.
  if (!v || !isAbsolutePath(*v)) return std::nullopt;
  return cleanPath(*v);
}
}  // namespace

// The first usable source wins: the environment variable, then the registry, then the default
// folder. The result is not checked for existence; setupHint does that by looking for the
// executable.
std::string steamRoot(const std::string& home) {
  if (auto dir = absoluteEnv("ORVANE_STEAM_DIR")) return *dir;
  if (auto dir = registrySteamPath(home); dir && isAbsolutePath(*dir)) return cleanPath(*dir);
  return defaultSteamFolder(home);
}

std::string gameRoot(const std::string& home) {
  if (auto dir = absoluteEnv("ORVANE_GAME_DIR")) return *dir;
  return locateWindowsGame(steamRoot(home));
}

std::string locateWindowsGame(const std::string& steam) {
  // The Steam folder comes first, so a game installed there wins over one in another library, and
  // it is still searched when libraryfolders.vdf can't be read.
  std::vector<std::string> libraries{steam};
  if (auto vdf = readWhole(joinPath(steam, "steamapps/libraryfolders.vdf")))
    for (auto& p : libraryPaths(*vdf))
      if (isAbsolutePath(p)) libraries.push_back(std::move(p));
  for (const auto& lib : libraries) {
    std::string game = joinPath(lib, cs2::kGameInLibrary);
    // The executable must be present, not just the folder, so a leftover directory without it
    // doesn't end the search.
    if (regularFile(joinPath(game, cs2::kGameExecutable))) return game;
  }
  return joinPath(steam, cs2::kGameInLibrary);
}

// The checks run in the order a user has to do the steps, and only the first missing one is
// reported. An empty string means that all three passed.
std::string setupHint(const std::string& home) {
  if (!regularFile(joinPath(steamRoot(home), steamExecutable)))
    return "Установи Steam и войди в свой аккаунт.";
  if (!regularFile(joinPath(gameRoot(home), cs2::kGameExecutable)))
    return "Установи CS2 через Steam.";
  if (steamUsers(home).empty()) return "Войди в Steam, чтобы Orvane нашёл твои матчи.";
  return "";
}

namespace {
// How long Steam may take to start and sign a user in, and how often it is
// asked in the meantime.
constexpr std::chrono::seconds steamStartLimit{180};
constexpr std::chrono::seconds steamPoll{1};
}  // namespace

status ensureSteam(const std::string& home) {
  using namespace std::chrono;
  if (windowsApp("cs2")) return failure("Сначала закрой запущенную CS2. Текущую игру не прерывал");
  if (windowsApp("steam")) return std::nullopt;
  std::string steam = steamRoot(home);
  command c;
  c.program = joinPath(steam, steamExecutable);
  c.args = {"-silent"};
  c.dir = steam;
  if (auto err = startDetached(c)) return failure::wrap("запуск Steam", *err);
  // A steady clock keeps the limit correct when the system time is changed during the wait.
  auto deadline = steady_clock::now() + steamStartLimit;
  while (steady_clock::now() < deadline) {
    std::this_thread::sleep_for(steamPoll);
    // The process alone is not enough here: the wait also needs a signed-in user, as Steam can be
    // running while its login window is still open.
    if (windowsApp("steam") && activeSteamUser(home)) return std::nullopt;
  }
  return failure("Steam не подтвердил вход. Войди в Steam и попробуй снова");
}

//-----------------------------------------------------------------------------
// [SECTION] Steam IDs
//-----------------------------------------------------------------------------

bool validSteam(std::string_view text) {
  if (text.size() != 17) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // The length check above keeps this from overflowing: 17 digits stay below 10^17, far under
    // the 64-bit limit.
    v = v * 10 + std::uint64_t(c - '0');
  }
  // The upper bound is exclusive. Subtracting 76561197960265728 gives the account number, so the
  // first accepted value is account 1 and 76561202255233023 is account 4294967295.
  return v >= 76561197960265729ull && v < 76561202255233024ull;
}

//-----------------------------------------------------------------------------
// [SECTION] Steam users
//-----------------------------------------------------------------------------

const re2::RE2& steamUserPattern() {
  // The block body may not contain braces, so only innermost blocks match and the outer block
  // around all accounts is passed over. The static is compiled once, on first use.
  static const re2::RE2 p(R"re("([0-9]{17})"\s*\{([^{}]*)\})re", bytewise());
  return p;
}

const re2::RE2& steamUserFieldPattern() {
  static const re2::RE2 p(R"re((?i)"(PersonaName|MostRecent|AutoLogin)"\s*"([^"]*)")re",
                          bytewise());
  return p;
}

std::vector<steamUser> steamUsers(const std::string& home) {
  std::vector<steamUser> users;
  auto text = platform_detail::readWhole(joinPath(steamRoot(home), "config/loginusers.vdf"));
  if (!text) return users;
  re2::StringPiece input(*text);
  std::string id, block;
  int autoLogin = -1;
  while (re2::RE2::FindAndConsume(&input, steamUserPattern(), &id, &block)) {
    // An entry with an ID outside the individual account range is dropped before it can affect the
    // list or the autoLogin index.
    if (!validSteam(id)) continue;
    steamUser u;
    u.ID = id;
    bool automatic = false;
    re2::StringPiece fields(block);
    std::string name, value;
    while (re2::RE2::FindAndConsume(&fields, steamUserFieldPattern(), &name, &value)) {
      std::string key = name;
      for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The pattern ignores case, so the key is lowered before comparing. The final else stands
      // for AutoLogin, the only other name the pattern lets through; a field added to the pattern
      // needs its own branch here.
      if (key == "personaname")
        u.Name = toValidUTF8(value);
      else if (key == "mostrecent")
        u.Recent = value == "1";
      else
        automatic = value == "1";
    }
    // The size before push_back is the index this account is about to get. It counts kept accounts
    // only: with one rejected block before it, the first valid account still has index 0. If
    // several are marked, the last one wins.
    if (automatic) autoLogin = static_cast<int>(users.size());
    users.push_back(std::move(u));
  }
  bool anyRecent = false;
  for (const auto& u : users) anyRecent = anyRecent || u.Recent;
  // AutoLogin is only a fallback: it marks an account as recent when no kept account has
  // MostRecent set to 1. If neither is set, every Recent stays false.
  if (!anyRecent && autoLogin >= 0) users[static_cast<std::size_t>(autoLogin)].Recent = true;
  return users;
}

}  // namespace orvane
