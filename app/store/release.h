// Demo keys and the weekly edition table.
//
// reelKey gives every demo a short stable key that names its statistics file,
// its takes folder and the reels made from it; every copy of one matchmaking
// match ("<id>.dem", "match730_<id>_<server>.dem", compressed forms, the
// ".dem.info" file) shares one key. currentEdition picks this week's row of a
// fixed table of eight looks.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace orvane {

// Demo and match-info file names of matchmaking matches: group 1 is the
// match id ("<digits>_<digits>"), group 2 the optional replay-server number.
//   ^(?:match730_)?([0-9]+_[0-9]+)(?:_([0-9]+))?\.dem(?:\.(?:bz2|gz|zst|info))?$
// Built once, shared by every user; read-only.
const re2::RE2& replayNamePattern();

// 8 lower-case hexadecimal digits: the first 4 bytes of the SHA-256 of the
// match id when the base name of `demoPath` is a matchmaking name, else of
// the whole base name as it is (letter case and extension kept).
std::string reelKey(std::string_view demoPath);

// One row of the edition table. `grade` (an ffmpeg colour filter) is never
// sent to the web page; name, style and song are.
struct edition {
  std::string name;
  std::string style;  // "volt", "rush", "noir" or "arcade"
  std::string song;   // id of a built-in song
  std::string grade;
};

const std::array<edition, 8>& editionTable();

// The row of a calendar date: weeks run Monday to Sunday and the table
// repeats every eight weeks (Thursday 1970-01-01 is row 0).
const edition& editionOf(std::chrono::year_month_day date);
// The row of a point in time, taken as a date in the local time zone.
const edition& currentEdition(std::chrono::system_clock::time_point when);

}  // namespace orvane
