// The test switches of orvane_testhooks:
//   ORVANE_TEST_TIMES      "HEADER,IDLE,DRAIN,TICK,WINDOW": the desktop mode's
//                          time-outs and windows in milliseconds
//   ORVANE_TEST_JOB_CHILD  a fakechild program run as every job's child
//                          (its "job" mode) in place of the program itself
//   ORVANE_TEST_SENT       a file to which "В Telegram" appends the reel's
//                          path, in place of a delivery
//   ORVANE_TEST_CONNECT    "HOST:PORT:TOHOST:TOPORT,...": connections to a
//                          service's host go to a loopback fake instead
//   ORVANE_TEST_CA         a PEM file of the certificate authority trusted
//                          in place of the system's
//   ORVANE_TEST_ZEMBRAK    "RUNNER,API,APPID": the match-list tool's digests
//   ORVANE_TEST_WATCH      "ROUND,SETTLE,RETRY": the watcher's pace in
//                          milliseconds
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program/hooks.h"

namespace orvane {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> fields(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

}  // namespace

void applyHooks(runSettings& run, watchTimes& watcher) {
  for (const std::string& entry : fields(env("ORVANE_TEST_CONNECT"), ',')) {
    auto f = fields(entry, ':');
    if (f.size() == 4) run.services.transport.connectTo.push_back({f[0], f[1], f[2], f[3]});
  }
  run.services.transport.caFile = env("ORVANE_TEST_CA");
  if (auto d = fields(env("ORVANE_TEST_ZEMBRAK"), ','); d.size() == 3) {
    run.tool.runnerDigest = d[0];
    run.tool.apiDigest = d[1];
    run.tool.appidDigest = d[2];
  }
  if (auto t = fields(env("ORVANE_TEST_WATCH"), ','); t.size() == 3) {
    watcher.round = std::chrono::milliseconds(std::atoll(t[0].c_str()));
    watcher.settle = std::chrono::milliseconds(std::atoll(t[1].c_str()));
    watcher.retry = std::chrono::milliseconds(std::atoll(t[2].c_str()));
  }
}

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
