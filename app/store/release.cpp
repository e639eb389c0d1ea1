/*
 * Turns a demo's file name into a short key and a date into one of eight fixed looks. The key is a
 * hash of either the match id found by the name pattern or the whole base name, so no file is
 * opened. The date path runs from a time point through the local calendar to a day count, a week
 * number and a table row. Pattern and table are built on first use and handed out by reference.
 */
#include "app/store/release.h"

#include <re2/re2.h>

#include <ctime>

#include "app/base/crypto.h"
#include "app/base/files.h"

namespace orvane {

const re2::RE2& replayNamePattern() {
  static const re2::RE2 pattern(
      R"(^(?:match730_)?([0-9]+_[0-9]+)(?:_([0-9]+))?\.dem(?:\.(?:bz2|gz|zst|info))?$)");
  return pattern;
}

std::string reelKey(std::string_view demoPath) {
  // Base name: after the last separator of either platform.
  std::string_view base = demoPath;
  if (const auto slash = base.find_last_of("/\\"); slash != std::string_view::npos)
    base.remove_prefix(slash + 1);
  std::string id;
  std::string_view text = base;
  // Only group 1 is read, so match730_12_34_5.dem.bz2 and 12_34.dem both hash 12_34.
  if (re2::RE2::FullMatch(re2::StringPiece(base.data(), base.size()), replayNamePattern(), &id))
    text = id;
  sha256Digest d{};
  if (auto h = sha256(text)) d = *h;
  return hexDigits(d.data(), 4);
}

const std::array<edition, 8>& editionTable() {
  static const std::array<edition, 8> table{{
      {"VHS", "arcade", "switchback", "hue=h=-12,noise=alls=5:allf=t+u"},
      {"Ember", "rush", "brasa", "colorbalance=rm=0.11:gm=0.015:bm=-0.08"},
      {"Silver", "noir", "afterhours", "hue=s=0,eq=contrast=1.09"},
      {"Ice", "volt", "signal", "colorbalance=bs=0.1:gm=0.035:rm=-0.06"},
      {"Ultraviolet", "arcade", "apex", "colorbalance=rm=0.10:bm=0.14:gs=-0.04"},
      {"Chrome", "rush", "overdrive", "hue=s=0.40,eq=contrast=1.18"},
      {"Gold", "noir", "signal", "colorbalance=rh=0.10:gh=0.043:bh=-0.10"},
      {"Citrus", "volt", "brasa", "colorbalance=gm=0.055:rm=0.046:bm=-0.06,eq=saturation=1.14"},
  }};
  return table;
}

const edition& editionOf(std::chrono::year_month_day date) {
  // Day 0 is a Thursday; adding 3 puts the week boundaries on Mondays: 1970-01-05 is day 4, giving
  // 7 and week 1.
  const long long d = std::chrono::sys_days(date).time_since_epoch().count() + 3;
  long long week = d / 7;
  if (d % 7 < 0) --week;  // whole weeks, rounded down
  long long row = week % 8;
  // The remainder of a negative week is negative: week -1 becomes row 7.
  if (row < 0) row += 8;
  return editionTable()[std::size_t(row)];
}

const edition& currentEdition(std::chrono::system_clock::time_point when) {
  const std::tm local = localTime(std::chrono::system_clock::to_time_t(when));
  return editionOf(std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                               std::chrono::month(unsigned(local.tm_mon + 1)),
                                               std::chrono::day(unsigned(local.tm_mday))));
}

}  // namespace orvane
