#include "app/store/release.h"

#include <gtest/gtest.h>

#include "app/base/crypto.h"

namespace orvane {
namespace {

using namespace std::chrono;

TEST(Release, ReelKey) {
  EXPECT_EQ(reelKey("abc"), "ba7816bf");
  EXPECT_EQ(reelKey("/some/folder/abc"), "ba7816bf");
  EXPECT_EQ(reelKey("C:\\Users\\p\\abc"), "ba7816bf");

  // Every copy of one matchmaking match shares the key of its match id.
  const std::string id = hexDigits(sha256("123_456").value().data(), 4);
  for (const char* p :
       {"123_456.dem", "/cache/demos/123_456.dem", "replays/match730_123_456_7.dem.bz2",
        "123_456.dem.info", "123_456_9.dem.zst", "match730_123_456.dem.gz"})
    EXPECT_EQ(reelKey(p), id) << p;

  // Other names hash as they are, case and extension kept.
  for (const char* p : {"faceit-1-2.dem", "FACEIT-1-2.dem", "123_456.DEM", "123_456.dem.xz",
                        "x123_456.dem", "123.dem"}) {
    const std::string whole = hexDigits(sha256(p).value().data(), 4);
    EXPECT_EQ(reelKey(p), whole) << p;
    EXPECT_NE(reelKey(p), id) << p;
  }
  EXPECT_NE(reelKey("faceit-1-2.dem"), reelKey("FACEIT-1-2.dem"));
}

TEST(Release, EditionOfDate) {
  struct {
    year_month_day date;
    const char* name;
  } cases[] = {
      {2024y / January / 1, "Silver"},    // Monday
      {2024y / January / 7, "Silver"},    // Sunday
      {2024y / January / 8, "Ice"},       // Monday
      {1970y / January / 1, "VHS"},       // Thursday
      {1970y / January / 4, "VHS"},       // Sunday
      {1970y / January / 5, "Ember"},     // Monday
      {1970y / February / 22, "Citrus"},  // Sunday of the eighth week
      {1970y / February / 23, "VHS"},     // the table starts again
      {1969y / December / 29, "VHS"},     // the first Monday of row 0
  };
  for (const auto& c : cases) EXPECT_EQ(editionOf(c.date).name, c.name) << c.name;

  const auto& t = editionTable();
  EXPECT_EQ(t[7].grade, "colorbalance=gm=0.055:rm=0.046:bm=-0.06,eq=saturation=1.14");
  EXPECT_EQ(t[0].style, "arcade");
  EXPECT_EQ(t[4].song, "apex");
}

TEST(Release, CurrentEditionUsesTheLocalDate) {
  // Noon of a Monday falls in that week in every time zone.
  const auto noon = sys_days(2024y / January / 8) + 12h;
  EXPECT_EQ(currentEdition(noon).name, "Ice");
}

}  // namespace
}  // namespace orvane
