// Director modes: which highlights of a match make a reel, and how each is
// filmed.
//
// A reel is made in one of four modes (directorMode, app/store/profile.h):
//   best    the player's own titled highlights
//   pov     one kill of the player per round, from the player's view, then
//           replayed from the victim's
//   deaths  the player's deaths, seen from the opponent who made them
//   squad   rounds in which at least two members of the player's squad (the
//           player and the friends of the profile) scored
// The mode of a highlight can be told from its title alone (modeForTitle).
// The mode's name appears only in take file names and the profile.
//
// [SECTION] Choosing highlights
// [SECTION] Takes and the overlay
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/match/demo.h"
#include "app/match/highlights.h"
#include "app/store/profile.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Choosing highlights
//-----------------------------------------------------------------------------
// `direct` picks the mode's highlights and ranks them by score, highest
// first, then by round. The others are its steps, public for the re-cut and
// for tests. The match is never changed; a highlight holds its own copies of
// the kills.
std::vector<orvane> direct(const match& m, const std::string& player,
                           const std::vector<std::string>& friends, directorMode mode);
// One highlight of the given kills (not empty), kept inside [lo, hi).
orvane sequence(const match& m, const std::vector<kill>& kills, const std::string& title, int round,
                DemoTick lo, DemoTick hi);
// At most one highlight per round; modes deaths and pov (none for the others).
std::vector<orvane> duels(const match& m, const std::string& player, directorMode mode);
// At most one highlight per round; nothing without a friend who can be filmed.
std::vector<orvane> squad(const match& m, const std::string& player,
                          const std::vector<std::string>& friends);

//-----------------------------------------------------------------------------
// [SECTION] Takes and the overlay
//-----------------------------------------------------------------------------
// `shots` lists the takes the game records for one highlight, each named
// after its file. `shotOverlay` turns the recorded takes back into the
// highlight the title overlay shows (captions and badges set).
std::vector<clip> shots(const match& m, directorMode mode, const orvane& o);
orvane shotOverlay(const std::vector<clip>& takes, const orvane& o);

// The mode a highlight was made in, from its title.
directorMode modeForTitle(std::string_view title);

// Seconds of the deaths mode: a death this soon after the player's own kill
// is an instant trade, and this soon after freeze-time end a fast pick.
constexpr double tradeWindow = 1.25;
constexpr double fastPickWindow = 8;
// A real player's SteamID64 (a decimal number other than 0), not a bot id:
// only such players are filmed from their own view.
inline bool cameraID(std::string_view id) {
  if (id.empty() || id[0] < '0' || id[0] > '9') return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  return ec == std::errc() && end == id.data() + id.size() && v != 0;
}

}  // namespace orvane
