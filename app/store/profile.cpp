#include "app/store/profile.h"

#include "app/platform/platform_detail.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/base/crypto.h"
#include "app/base/text.h"
#include "app/base/unicode.h"

namespace orvane {

// [FOLDERS] ------------------------------------------------------------------

json_record bind(preferences& p) {
  return json_record("preferences")
      .field("steam", p.Steam)
      .field("friends", p.Friends)
      .field("mode", p.Mode)
      .field("limit", p.Limit)
      .field("auto", p.Auto)
      .field("weekly", p.Weekly)
      .field("notify", p.Notify)
      .field("faceit", p.Faceit);
}

json_record bind(editing& e) {
  return json_record("editing")
      .field("style", e.Style)
      .field("track", e.Track)
      .field("volume", e.Volume);
}

status preferences::validate() const {
  if (!Steam.empty() && !validSteam(Steam)) return failure("Укажи SteamID64 из 17 цифр");
  if ((Mode != "best" && Mode != "pov" && Mode != "deaths" && Mode != "squad") || Limit < 0 ||
      Limit > 12)
    return failure("Проверь режим и лимит роликов");
  if (Friends.size() > 4 || (Mode == "squad" && Friends.empty()))
    return failure("Для команды укажи от одного до четырёх друзей");
  for (std::size_t i = 0; i < Friends.size(); ++i) {
    bool repeated = false;
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = Friends[j] == Friends[i];
    if (!validSteam(Friends[i]) || Friends[i] == Steam || repeated)
      return failure("Укажи разные SteamID64 друзей");
  }
  if (Weekly && !Auto) return failure("Для еженедельной сборки включи автоматический режим");
  return std::nullopt;
}

result<std::string> preferences::player(const std::string& home) const {
  if (!Steam.empty() && validSteam(Steam)) return Steam;
  std::vector<steamUser> users = steamUsers(home);
  if (users.empty()) {
    std::string hint = setupHint(home);
    if (!hint.empty()) return failure(hint);
  }
  for (const auto& u : users)
    if (u.Recent) return u.ID;
  if (users.size() == 1) return users[0].ID;
  return failure(
      "Не удалось определить игрока. Выбери профиль Steam или введи SteamID64 в настройках");
}

std::vector<std::string> editing::args() const {
  return {"-style", Style, "-track", Track, "-volume", formatShortestFixed(Volume)};
}

namespace {

std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Creates a folder and its missing parents, each with mode 0700.
status makeFolders(const std::string& dir) {
#ifdef _WIN32
  std::error_code ec;
  std::filesystem::create_directories(fsPath(dir), ec);
  if (ec) return failure("mkdir " + dir + ": " + ec.message());
  return std::nullopt;
#else
  std::string partial;
  std::size_t from = 0;
  while (from <= dir.size()) {
    std::size_t to = dir.find('/', from);
    if (to == std::string::npos) to = dir.size();
    partial = dir.substr(0, to);
    from = to + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return failure("mkdir " + partial + ": " + std::strerror(errno));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return failure("mkdir " + dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return failure("mkdir " + dir + ": " + std::strerror(ENOTDIR));
  return std::nullopt;
#endif
}

}  // namespace

std::pair<paths, status> directories() {
  using platform_detail::joinPath;
  paths p;
  auto home = homeFolder();
  if (!home) return {p, home.error()};
  p.home = *home;
  auto config = configFolder();
  if (!config) return {p, config.error()};
  p.data = joinPath(*config, "Orvane");
  auto cache = cacheFolder();
  if (!cache) return {p, cache.error()};
  p.cache = joinPath(*cache, "Orvane");
  p.out = joinPath(p.home, "Videos/Orvane");
  p.resources = fsPath(programPath()).parent_path().string();
  for (const std::string& dir : {p.cache, p.data, p.out, joinPath(p.cache, "demos")})
    if (auto err = makeFolders(dir)) return {p, err};
  return {p, std::nullopt};
}

loadedSettings paths::load() const {
  loadedSettings s;
  s.err = readLocal(data, "profile.json", bind(s.profile));
  if (!s.err) s.err = readLocal(data, "montage.json", bind(s.montage));
  if (!s.err) s.err = s.profile.validate();
  return s;
}

const failure& errBusy() {
  static const failure busy = failure::sentinel("Orvane уже выполняет эту задачу");
  return busy;
}

result<osFile> paths::guard(const std::string& name) const {
  auto f = openLockFile(platform_detail::joinPath(cache, name + ".lock"));
  if (!f) return f.error();
  if (auto err = lockSession(*f)) {
    if (err->is(errLockHeld())) return errBusy();
    return *err;
  }
  return std::move(*f);
}

}  // namespace orvane
