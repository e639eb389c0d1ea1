// [SECTION] Modes
// [SECTION] Folders
#include "app/store/profile.h"

#include "app/base/files.h"
#include "app/base/text.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Modes
//-----------------------------------------------------------------------------

std::string_view modeName(directorMode mode) {
  switch (mode) {
    case directorMode::best: return "best";
    case directorMode::pov: return "pov";
    case directorMode::deaths: return "deaths";
    case directorMode::squad: return "squad";
  }
  // Reached only by a value outside the four enumerators, which is then treated as "best".
  return "best";
}

std::optional<directorMode> modeNamed(std::string_view name) {
  // Compares through modeName, so both directions share one spelling. A new mode must join this
  // list, or its name is never recognised.
  for (directorMode m :
       {directorMode::best, directorMode::pov, directorMode::deaths, directorMode::squad})
    if (modeName(m) == name) return m;
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Folders
//-----------------------------------------------------------------------------

jsonRecord bind(preferences& p) {
  // paths::load fills the preferences from profile.json through this record.
  return jsonRecord("preferences")
      .field("steam", p.Steam)
      .field("friends", p.Friends)
      .field("mode", p.Mode)
      .field("limit", p.Limit)
      .field("auto", p.Auto)
      .field("weekly", p.Weekly)
      .field("notify", p.Notify)
      .field("faceit", p.Faceit);
}

jsonRecord bind(editing& e) {
  return jsonRecord("editing")
      .field("style", e.Style)
      .field("track", e.Track)
      .field("volume", e.Volume);
}

status preferences::validate() const {
  // An empty id is allowed: player() then chooses among the Steam accounts.
  if (!Steam.empty() && !validSteam(Steam)) return failure("Укажи SteamID64 из 17 цифр");
  const std::optional<directorMode> mode = modeNamed(Mode);
  // An unknown mode returns here, so the comparison with squad below always has a value.
  if (!mode || Limit < 0 || Limit > 12) return failure("Проверь режим и лимит роликов");
  // More than four friends are refused in every mode, while only squad needs at least one.
  if (Friends.size() > 4 || (mode == directorMode::squad && Friends.empty()))
    return failure("Для команды укажи от одного до четырёх друзей");
  for (std::size_t i = 0; i < Friends.size(); ++i) {
    bool repeated = false;
    // Looks only at earlier entries, which is enough to meet each pair once: friend 2 is compared
    // with 0 and 1.
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = Friends[j] == Friends[i];
    if (!validSteam(Friends[i]) || Friends[i] == Steam || repeated)
      return failure("Укажи разные SteamID64 друзей");
  }
  // watch returns as soon as it finds Auto off, before it looks at the weekly slot, so Weekly
  // alone would never run.
  if (Weekly && !Auto) return failure("Для еженедельной сборки включи автоматический режим");
  return std::nullopt;
}

// The chosen id wins, then the first recent account, then a sole account. Several accounts with
// none recent are a failure, not a guess.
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

// On a failure the paths come back only partly filled, so the caller must check the status before
// using them.
std::pair<paths, status> directories() {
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
  p.resources = pathToUTF8(pathFromUTF8(programPath()).parent_path());
  // The plain video folder is created here; library may later move `out` to a player's subfolder
  // and creates that itself.
  for (const std::string& dir : {p.cache, p.data, p.out, joinPath(p.cache, "demos")})
    if (auto err = makeDirs(dir, 0700)) return {p, err};
  return {p, std::nullopt};
}

loadedSettings paths::load() const {
  loadedSettings s;
  // The first failure stops the chain, so an unreadable profile is reported as such and never as a
  // validation failure.
  s.err = readLocal(data, "profile.json", bind(s.profile));
  if (!s.err) s.err = readLocal(data, "montage.json", bind(s.montage));
  if (!s.err) s.err = s.profile.validate();
  return s;
}

const failure& errBusy() {
  // One shared object for the whole process: watch recognises a busy lock by comparing with it,
  // not by its text.
  static const failure busy = failure::sentinel("Orvane уже выполняет эту задачу");
  return busy;
}

result<osFile> paths::guard(const std::string& name) const {
  const std::string path = joinPath(cache, name + ".lock");
  auto f = openLockFile(path);
  if (!f) return f.error();
  if (auto err = lockSession(*f)) {
    // Only a lock held elsewhere becomes errBusy, on which watch skips a round; other failures
    // name the lock file.
    if (err->is(errLockHeld())) return errBusy();
    return failure::wrap("lock " + path, *err);
  }
  // The lock lives as long as the returned file, so the caller must keep it for the whole guarded
  // work.
  return std::move(*f);
}

}  // namespace orvane
