// FACEIT matches. This build has no FACEIT client yet: a run that asks for
// it keeps the failure as a note and goes on with the demos it has.
#include "app/reels/faceit.h"

#include <cstdlib>

namespace orvane {

faceitAPI faceitConfig() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  return {env("FACEIT_DATA_KEY"), env("FACEIT_DOWNLOAD_TOKEN")};
}

status faceitAPI::sync(const std::string&, const paths&) const {
  return failure("загрузка матчей FACEIT в этой сборке недоступна");
}

}  // namespace orvane
