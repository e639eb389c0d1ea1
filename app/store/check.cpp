/*
 * Looks up the home folder, asks setupHint what is missing there and prints any answer it gets.
 */
#include "app/store/check.h"

#include "app/platform/platform.h"
#include "app/platform/steam.h"

namespace orvane {

status check(std::ostream& out) {
  auto home = homeFolder();
  if (!home) return home.error();
  std::string hint = setupHint(*home);
  if (!hint.empty()) out << hint << "\n";
  out.flush();
  return std::nullopt;
}

}  // namespace orvane
