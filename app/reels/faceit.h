// FACEIT matches: the player's latest FACEIT demos fetched into the demo
// cache before a run, with the credentials from FACEIT_DATA_KEY and
// FACEIT_DOWNLOAD_TOKEN (read at each use, never stored).
#pragma once

#include <string>

#include "app/base/failure.h"
#include "app/store/profile.h"

namespace orvane {

struct faceitAPI {
  std::string dataKey;        // FACEIT_DATA_KEY
  std::string downloadToken;  // FACEIT_DOWNLOAD_TOKEN

  // Fetches the player's new FACEIT demos into cache/demos.
  status sync(const std::string& player, const paths& folders) const;
};

faceitAPI faceitConfig();

}  // namespace orvane
