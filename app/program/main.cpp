// The program's entry and the one-shot command line.
//
// [SECTION] Command line
// [SECTION] Dispatch
//
// `orvane <word> ...` hands the process to one command word; anything else is
// the one-shot command line (the export itself is in oneshot.cpp).

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "app/store/check.h"
#include "app/base/failure.h"
#include "app/base/flags.h"
#include "app/desktop/desktop.h"
#include "app/program/hooks.h"
#include "app/program/oneshot.h"
#include "app/platform/platform.h"
#include "app/reels/reels.h"
#include "app/reels/watch.h"
#include "app/base/unicode.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

namespace fs = std::filesystem;

namespace orvane {
namespace {

//-----------------------------------------------------------------------------
// [SECTION] Command line
//-----------------------------------------------------------------------------

[[noreturn]] void cli(const std::vector<std::string>& args) {
  flag_set flags("orvane");
  std::string player, out, format, source, video, mesh;
  int64_t minKills = 0, top = 0;
  double gap = 0, before = 0, after = 0, offset = 0;
  flags.stringVar(&player, "player", "", "ник или SteamID64 (по умолчанию все)");
  flags.intVar(&minKills, "min", 2, "минимум убийств в серии");
  flags.intVar(&top, "top", 5, "сколько лучших серий оставить (0 — все)");
  flags.floatVar(&gap, "gap", 8.0, "максимальный интервал между убийствами, с");
  flags.floatVar(&before, "before", 4.0, "секунд до первого убийства");
  flags.floatVar(&after, "after", 2.0, "секунд после последнего убийства");
  flags.stringVar(&out, "out", "highlights", "пустая или новая папка для клипов и highlights.json");
  flags.stringVar(&format, "format", "mp4", "mp4 (запись CS2), dem, json или radar");
  flags.stringVar(&source, "source", "",
                  "источник демо для Vexodeck, если не определён автоматически");
  flags.stringVar(&video, "video", "", "локальная видеозапись матча со звуком");
  flags.floatVar(&offset, "offset", 0, "время в видео минус время в демо, с");
  flags.stringVar(&mesh, "mesh", "",
                  "локальная геометрия карты (.mesh AWMH) для 3D от первого лица");
  flags.setUsage([&] {
    flags.print("orvane [параметры] матч.dem[.bz2|.gz|.zst]\n");
    flags.printDefaults();
  });

  auto parsed = flags.parse(std::vector<std::string>(args.begin(), args.end()));
  if (parsed.how == flag_set::outcome::help) std::exit(0);
  if (parsed.how == flag_set::outcome::error) std::exit(2);
  if (flags.args().size() != 1) {
    flags.usage();
    std::exit(2);
  }

  auto clampInt = [](int64_t v) {
    return int(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  options o;
  o.player = player;
  o.minKills = clampInt(minKills);
  o.top = clampInt(top);
  o.gap = gap;
  o.before = before;
  o.after = after;
  o.out = out;
  o.format = format;
  o.video = video;
  o.mesh = mesh;
  o.source = source;
  o.offset = offset;
  if (auto f = run(flags.args()[0], o)) {
    std::cerr << "orvane: " << f->what() << "\n";
    std::cerr.flush();
    std::exit(1);
  }
  std::exit(0);
}

//-----------------------------------------------------------------------------
// [SECTION] Dispatch
//-----------------------------------------------------------------------------

int dispatch(std::vector<std::string> args) {
  if (args.empty()) args.push_back("desktop");
  const std::string& word = args[0];
  status result;
  if (word == "check") {
    result = check(std::cout);
  } else if (word == "desktop") {
    deskSettings settings;
    deskServices services = defaultServices();
    applyHooks(settings, services);
    result = desktop(std::vector<std::string>(args.begin() + 1, args.end()), settings, services);
  } else if (word == "watch") {
    runSettings run;
    watchTimes times;
    applyHooks(run, times);
    result = watch(times);
  } else if (word == "auto" || word == "reels" || word == "index" || word == "weekly") {
    runSettings run;
    watchTimes times;
    applyHooks(run, times);
    result = runStudio(word, std::vector<std::string>(args.begin() + 1, args.end()), run);
  } else {
    cli(args);
  }
  if (result) {
    if (word == "desktop") {
      desktopError(*result);
    } else {
      std::cerr << result->what() << "\n";
      std::cerr.flush();
    }
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
#ifdef _WIN32
  // Output bytes go out as written: no "\r" before each "\n", as on every
  // other system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  orvane::setSearchPath();
  // Arguments are UTF-8 everywhere; Windows hands them over in its code page
  // unless asked for the wide command line.
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i) args.push_back(orvane::pathToUTF8(fs::path(std::wstring(wide[i]))));
    LocalFree(wide);
  }
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return orvane::dispatch(std::move(args));
}
