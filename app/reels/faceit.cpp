// FACEIT matches. This build has no FACEIT client yet: a run that asks for
// it keeps the failure as a note and goes on with the demos it has.
#include "app/reels/faceit.h"

#include "app/platform/platform.h"

namespace orvane {

faceitAPI faceitConfig() {
  return {environmentValue("FACEIT_DATA_KEY"), environmentValue("FACEIT_DOWNLOAD_TOKEN")};
}

status faceitAPI::sync(const std::string&, const paths&) const {
  return failure("загрузка матчей FACEIT в этой сборке недоступна");
}

}  // namespace orvane
