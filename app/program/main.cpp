// The program's entry and the one-shot command line.
//
// [SECTION] Command line
// [SECTION] Dispatch
//
// `orvane <word> ...` hands the process to one command word; anything else is
// the one-shot command line (the export itself is in oneshot.cpp).

#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/base/flags.h"
#include "app/desktop/desktop.h"
#include "app/platform/platform.h"
#include "app/program/hooks.h"
#include "app/program/oneshot.h"
#include "app/reels/reels.h"
#include "app/reels/watch.h"
#include "app/store/check.h"

namespace orvane {
namespace {

//-----------------------------------------------------------------------------
// [SECTION] Command line
//-----------------------------------------------------------------------------

[[noreturn]] void cli(const std::vector<std::string>& args) {
  // Control does not come back from here: the process exits with 0 after help or a finished
  // export, 2 for an unusable command line and 1 for a failed export.
  oneshotFlags flags;
  auto parsed = flags.set.parse(args);
  if (parsed.how == flagSet::outcome::help) std::exit(0);
  if (parsed.how == flagSet::outcome::error) std::exit(2);
  // Exactly one demo path is taken; none or two are answered with the usage.
  if (flags.set.args().size() != 1) {
    flags.set.usage();
    std::exit(2);
  }
  if (auto f = run(flags.set.args()[0], flags.values())) {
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
  // The default word is added before `word` is bound, since push_back may move the elements and
  // leave the reference dangling.
  if (args.empty()) args.push_back("desktop");
  const std::string& word = args[0];
  // An empty status means success; a held failure turns into exit code 1 below.
  status result;
  if (word == "check") {
    result = check(std::cout);
  } else if (word == "desktop") {
    runSettings run;
    watchTimes times;
    // This hook runs before defaultServices, which is built from run.services; the second hook
    // then sees the finished services.
    applyHooks(run, times);
    deskSettings settings;
    deskServices services = defaultServices(run.services);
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
    // The whole list goes on, first word included, because here it is a flag or the demo path.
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
  orvane::rawStandardStreams();
  orvane::setSearchPath();
  try {
    // The arguments are built inside the try as well, so running out of memory there also ends in
    // a message and exit code 1.
    return orvane::dispatch(orvane::programArgs(argc, argv));
  } catch (const std::bad_alloc&) {
    std::cerr << orvane::outOfMemory().what() << "\n";
    return 1;
  }
}
