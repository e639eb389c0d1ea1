// The test switches of orvane_testhooks:
//   ORVANE_TEST_TIMES      "HEADER,IDLE,DRAIN,TICK,WINDOW": the desktop mode's
//                          time-outs and windows in milliseconds
//   ORVANE_TEST_JOB_CHILD  a fakechild program run as every job's child
//                          (its "job" mode) in place of the program itself
//   ORVANE_TEST_SENT       a file to which "В Telegram" appends the reel's
//                          path, in place of a delivery
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/program/hooks.h"

namespace orvane {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

void applyHooks(deskSettings& settings, deskServices& services) {
  if (std::string times = env("ORVANE_TEST_TIMES"); !times.empty()) {
    std::istringstream in(times);
    std::chrono::milliseconds* fields[] = {&settings.headerTimeout, &settings.idleTimeout,
                                           &settings.drainTimeout, &settings.tick,
                                           &settings.idleWindow};
    for (auto* f : fields) {
      long long ms = 0;
      char comma;
      if (!(in >> ms)) break;
      *f = std::chrono::milliseconds(ms);
      in >> comma;
    }
  }
  if (std::string child = env("ORVANE_TEST_JOB_CHILD"); !child.empty())
    services.jobProgram = {child, "job"};
  if (std::string sent = env("ORVANE_TEST_SENT"); !sent.empty())
    services.deliver = [sent](const paths&, const preferences&, const std::string& video) -> status {
      std::ofstream(sent, std::ios::app) << video << "\n";
      return std::nullopt;
    };
}

}  // namespace orvane
