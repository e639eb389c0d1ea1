// The service this program was built for (the CMake setting
// ORVANE_SERVICE_URL). Kept apart from client.cpp: a build without an
// address refers to nothing of the client, so none of it is linked in.
#include "app/internal/cloud/client.h"

namespace orvane::cloud {

serviceOpener buildServiceOpener() {
#ifdef ORVANE_SERVICE_URL
  return [](const std::string& data, const serviceConfig& config) {
    return Open(ORVANE_SERVICE_URL, data, config);
  };
#else
  return {};
#endif
}

}  // namespace orvane::cloud
