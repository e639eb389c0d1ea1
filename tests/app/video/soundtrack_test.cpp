// Run options, the shuffle queues, each reel's look and its music input.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/video/soundtrack.h"
#include "video_fixture.h"

using namespace orvane;
namespace fs = std::filesystem;
using videotest::tempDir;

namespace {

// A data folder with one user track, Music/my song.m4a.
class Options : public ::testing::Test {
 protected:
  // Besides the usable track there are two that must be refused although their names are right: an
  // empty file and a folder. Each stream is a temporary that closes at the end of its statement,
  // so the text is on disk before parsing. It need not be real audio, since only the kind and size
  // of the file count.
  void SetUp() override {
    fs::create_directories(data.path() / "Music");
    std::ofstream(data.path() / "Music" / "my song.m4a") << "not empty";
    std::ofstream(data.path() / "Music" / "empty.m4a");
    fs::create_directories(data.path() / "Music" / "folder.m4a");
  }
  result<batch> parse(const std::vector<std::string>& args) {
    return parseBatch(args, data.str(), "/res/Soundtrack");
  }
  tempDir data;
};

}  // namespace

TEST_F(Options, Table) {
  const std::string bad = "проверь шаблон и громкость музыки", unknown = "неизвестный трек";
  // The defaults are the values expected when a flag is not given, so a row names only what its
  // arguments change.
  struct row {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    int limit = 0;
    std::string style = "auto", track = "auto";
    double volume = 0.64;
  };
  // There are three kinds of refusal. Values out of range and left-over arguments give the general
  // message. A track name with a separator, a colon, a control character or an upper-case
  // extension is unknown before the disk matters. A well-formed name whose file is missing, empty
  // or a folder is unavailable. The name with a NUL is given its length of 8, since it would
  // otherwise end at the NUL.
  const std::vector<row> rows{
      {{}, ""},
      {{"-limit=5"}, "", 5},
      {{"-limit", "014"}, "", 12},  // octal, as the flag syntax reads it
      {{"-limit", "12"}, "", 12},
      {{"-limit", "13"}, bad},
      {{"-limit=-1"}, bad},
      {{"-style", "drop", "-track", "pulse"}, "", 0, "drop", "pulse"},
      {{"-style", "blue"}, bad},
      {{"-volume", "1"}, "", 0, "auto", "auto", 1},
      {{"-volume", "1.01"}, bad},
      {{"-volume", "-0.1"}, bad},
      {{"-volume", "NaN"}, bad},
      {{"-limit", "2", "left-over"}, bad},
      {{"-track", "apex", "-style", "noir", "-volume", "0"}, "", 0, "noir", "apex", 0},
      {{"-track", "off"}, "", 0, "auto", "off"},
      {{"-track", "sub/x.m4a"}, unknown},
      {{"-track", "sub\\x.m4a"}, unknown},
      {{"-track", "x.M4A"}, unknown},
      {{"-track", "c:x.m4a"}, unknown},
      {{"-track", "x.m4a:alt.m4a"}, unknown},
      {{"-track", "bad\tname.m4a"}, unknown},
      {{"-track", std::string("nul\0.m4a", 8)}, unknown},
      {{"-track", "gone.m4a"}, "трек «gone.m4a» недоступен. Выбери другой в настройках монтажа"},
      {{"-track", "empty.m4a"}, "трек «empty.m4a» недоступен. Выбери другой в настройках монтажа"},
      {{"-track", "folder.m4a"}, "трек «folder.m4a» недоступен. Выбери другой в настройках монтажа"},
  };
  for (const row& r : rows) {
    std::string shown;
    for (const auto& a : r.args) shown += a + " ";
    auto b = parse(r.args);
    if (!r.error.empty()) {
      ASSERT_FALSE(b.ok()) << shown;
      EXPECT_EQ(b.error().what(), r.error) << shown;
      // A refused row has no batch to look into.
      continue;
    }
    ASSERT_TRUE(b.ok()) << shown << b.error().what();
    EXPECT_EQ(b->perMatch, r.limit) << shown;
    EXPECT_EQ(b->style, r.style) << shown;
    EXPECT_EQ(b->track, r.track) << shown;
    EXPECT_EQ(b->volume, r.volume) << shown;
    EXPECT_EQ(b->sounds, "/res/Soundtrack");
    // The path is filled in at this stage only for a user track; even the built-in "apex" leaves
    // it empty.
    EXPECT_EQ(b->file, "") << shown;
    EXPECT_FALSE(b->run);
  }
}

TEST_F(Options, UserTrackAndTheOtherValues) {
  auto b = parse({"-track", "my song.m4a", "-mode", "pov", "-demo", "a.dem", "-remix", "r.mp4"});
  ASSERT_TRUE(b.ok()) << b.error().what();
  // The bare name from the command line is resolved inside the Music folder of the data directory.
  EXPECT_EQ(b->file, (data.path() / "Music" / "my song.m4a").string());
  EXPECT_EQ(b->mode, "pov");
  EXPECT_EQ(b->one, "a.dem");
  EXPECT_EQ(b->remix, "r.mp4");
}

TEST_F(Options, AnUnknownFlagPrintsTheUsage) {
  ::testing::internal::CaptureStderr();
  auto b = parse({"-bogus", "1"});
  // The capture is ended before the first ASSERT: a return from there would leave the error output
  // redirected for the tests that follow.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().what(), "flag provided but not defined: -bogus");
  EXPECT_EQ(err,
            "flag provided but not defined: -bogus\n"
            "Usage of reels:\n"
            "  -demo string\n"
            "    \tимя конкретной демки в кэше\n"
            "  -limit int\n"
            "    \tмаксимум роликов за матч\n"
            "  -mode string\n"
            "    \tbest, pov, deaths, squad\n"
            "  -remix string\n"
            "    \tимя готового MP4 для нового монтажа\n"
            "  -style string\n"
            "    \tauto, volt, rush, noir, arcade, drop (default \"auto\")\n"
            "  -track string\n"
            "    \tauto, off, pulse, имя трека или фрагмента (default \"auto\")\n"
            "  -volume float\n"
            "    \tгромкость музыки 0…1 (default 0.64)\n");
}

TEST(Track, OnlyARegularNonEmptyFileIsUsable) {
  tempDir d;
  std::ofstream(d.path() / "ok.m4a") << "x";
  // A failure is returned when the track cannot be used, so false means that it can.
  EXPECT_FALSE(checkTrack(d.str("ok.m4a")));
#ifndef _WIN32
  // The link points to the usable file above and is refused all the same, so the link itself is
  // examined and not its target. Creating links on Windows may need special rights, hence the
  // condition.
  fs::create_symlink(d.path() / "ok.m4a", d.path() / "link.m4a");
  auto f = checkTrack(d.str("link.m4a"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "трек «link.m4a» недоступен. Выбери другой в настройках монтажа");
#endif
}

TEST(Shuffle, EveryCycleHoldsEveryItemAndNoItemComesTwiceInARow) {
  const std::vector<std::string> all{"a", "b", "c", "d", "e"};
  std::map<std::string, int> firsts;
  for (std::uint64_t seed = 0; seed < 400; ++seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> queue, drawn;
    // The queue lives across the draws and is refilled when it runs out; 30 draws from five items
    // make six full cycles.
    for (int i = 0; i < 5 * 6; ++i) drawn.push_back(*choose(queue, all, rng));
    // The queue starts empty, so the cycles begin at 0, 5, 10 and so on.
    for (std::size_t c = 0; c < drawn.size(); c += 5) {
      std::set<std::string> cycle(drawn.begin() + long(c), drawn.begin() + long(c) + 5);
      EXPECT_EQ(cycle.size(), 5u) << "seed " << seed;
    }
    // Within a cycle the items differ anyway; the critical places are the borders, such as draws 4
    // and 5, where a new order must not begin with the item just drawn.
    for (std::size_t i = 1; i < drawn.size(); ++i)
      ASSERT_NE(drawn[i], drawn[i - 1]) << "seed " << seed << " at " << i;
    ++firsts[drawn[0]];
  }
  // Uniform first picks: 80 expected each of 400.
  for (const auto& [item, n] : firsts) EXPECT_NEAR(n, 80, 35) << item;
  // An item that never came first would have no entry in the map, and the loop above would not
  // notice it. The seeds are fixed, so the counts do not change from run to run.
  EXPECT_EQ(firsts.size(), 5u);
}

TEST(Shuffle, AvoidAndTheSmallLists) {
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    std::mt19937_64 rng(seed);
    // The item to avoid is kept only from the front; with two items, that fixes the whole order.
    EXPECT_NE(shuffled({"x", "y"}, "x", rng).front(), "x");
  }
  std::mt19937_64 rng(1);
  // With a single item there is nothing to put in front of it, so it is returned although it
  // should be avoided.
  EXPECT_EQ(shuffled({"only"}, "only", rng), std::vector<std::string>{"only"});
  EXPECT_TRUE(shuffled({}, "", rng).empty());
  std::vector<std::string> queue;
  // An empty list cannot give an item and is an error, while a list of one repeats its item on
  // every draw.
  EXPECT_FALSE(choose(queue, {}, rng).ok());
  EXPECT_EQ(*choose(queue, {"one"}, rng), "one");
  EXPECT_EQ(*choose(queue, {"one"}, rng), "one");
}

TEST(Next, StylesAndSongsFromTheQueues) {
  batch b;
  b.style = "auto";
  b.track = "auto";
  b.sounds = "/res/Soundtrack";
  std::vector<std::string> styles;
  // The batch keeps its queues between calls, so the same object must be asked each time. The
  // first four styles must all differ, and the fifth, drawn after them, must not repeat the
  // fourth.
  for (int i = 0; i < 5; ++i) {
    mix m = b.next();
    styles.push_back(m.style);
    EXPECT_GT(trackTempo(m.track), 0) << m.track;
    EXPECT_EQ(m.file, (fs::path("/res/Soundtrack") / (m.track + ".m4a")).string());
    // Only "drop" sets the week, so it must not come out of the automatic choice.
    EXPECT_FALSE(m.week);
  }
  EXPECT_EQ(std::set<std::string>(styles.begin(), styles.begin() + 4).size(), 4u);
  EXPECT_NE(styles[4], styles[3]);
}

TEST(Next, DropTakesTheWeekOnce) {
  using namespace std::chrono;
  const auto monday = sys_days{year{2024} / January / 8} + hours{12};  // "Ice": volt, signal
  batch b;
  b.style = "drop";
  b.track = "auto";
  b.sounds = "S";
  // The time is passed in, so the edition does not depend on the day the test runs.
  mix m = b.next(monday);
  ASSERT_TRUE(m.week);
  EXPECT_EQ(m.week->name, currentEdition(monday).name);
  EXPECT_EQ(m.track, m.week->song);
  EXPECT_EQ(m.style, "drop");
  EXPECT_EQ(m.file, (fs::path("S") / (m.week->song + ".m4a")).string());
  // A track chosen by the user wins over the song of the week. "pulse" is generated and not read
  // from a song file, so the path stays empty.
  b.track = "pulse";
  m = b.next(monday);
  EXPECT_EQ(m.track, "pulse");
  EXPECT_EQ(m.file, "");
}

TEST(Music, InputArguments) {
  tempDir work;
  timeline t;
  t.frames = 318;
  t.hits = {2.4, 3.0};
  mix m;
  m.track = "overdrive";
  m.file = work.str("overdrive.m4a");
  std::ofstream(m.file) << "song";
  auto a = m.audioArgs(work.str(), 7, t);
  ASSERT_TRUE(a.ok()) << a.error().what();
  // The song is entered so that its beat 8 falls on the first hit: 8 * 0.4 - 2.4 = 0.8 s. The
  // length is 318 / 60 = 5.3 s, and the endless loop covers reels longer than the song.
  EXPECT_EQ(*a, (std::vector<std::string>{"-stream_loop", "-1", "-ss", "0.800000", "-t", "5.300000",
                                          "-i", m.file}));
  t.hits = {4.0};
  // Beat 8 at 3.2 s comes before a hit at 4.0 s, and the offset would be -0.8; it is held at zero.
  EXPECT_EQ((*m.audioArgs(work.str(), 7, t))[3], "0.000000");
  m.track = "mine.m4a";  // a user track starts at its beginning
  EXPECT_EQ((*m.audioArgs(work.str(), 7, t))[3], "0.000000");
  // The file is checked again for each reel, since a track may vanish after the options were read.
  m.file = work.str("gone.m4a");
  auto gone = m.audioArgs(work.str(), 7, t);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().what(), "трек «gone.m4a» недоступен. Выбери другой в настройках монтажа");

  const std::vector<std::string> silence{"-f", "lavfi", "-t", "5.300000", "-i",
                                         "anullsrc=r=48000:cl=stereo"};
  // A silent reel still gets a sound input of its full length. The missing file set above does no
  // harm here, because at zero volume it is not looked at.
  m.volume = 0;
  EXPECT_EQ(*m.audioArgs(work.str(), 7, t), silence);
  m.volume = 0.5;
  m.track = "off";
  EXPECT_EQ(*m.audioArgs(work.str(), 7, t), silence);
  m.track = "pulse";
  // The beat is written into the work folder by this call, as long as the reel itself, so it needs
  // neither a loop nor an offset.
  EXPECT_EQ(*m.audioArgs(work.str(), 7, t),
            (std::vector<std::string>{"-i", work.str("beat.wav")}));
  // A header of 44 bytes is followed by 4 bytes for each of the 48000 * 5.3 = 254400 stereo
  // samples, 1017644 bytes in all.
  EXPECT_EQ(fs::file_size(work.path() / "beat.wav"), 44u + 4u * 48000u * 53u / 10u);
}

TEST(Music, Chain) {
  timeline t;
  t.volume = 0.64;
  // Without hits the volume is a plain constant and the dip is left out of the expression.
  EXPECT_EQ(t.musicFilter(),
            "aresample=48000,asetpts=PTS-STARTPTS,afade=in:d=0.035,volume='0.640000':eval=frame");
  t.hits = {1.48, 2.2833333333};
  // Each hit adds a triangle that is 1 at the hit and 0 from 0.15 s away. The outer min keeps
  // close hits from adding up, so the volume never falls below 0.64 * 0.68 = 0.4352. With
  // eval=frame the expression is computed anew as t advances; otherwise it would be evaluated
  // once.
  EXPECT_EQ(t.musicFilter(),
            "aresample=48000,asetpts=PTS-STARTPTS,afade=in:d=0.035,volume='0.640000*(1-0.32*min(1,"
            "max(0,1-abs(t-1.480000)/0.15)+max(0,1-abs(t-2.283333)/0.15)))':eval=frame");
}

TEST(Music, BeatsOfTheTracks) {
  mix m;
  m.track = "overdrive";
  EXPECT_DOUBLE_EQ(m.beat(), 0.4);
  m.track = "afterhours";
  EXPECT_DOUBLE_EQ(m.beat(), 60.0 / 112);
  m.track = "pulse";
  EXPECT_DOUBLE_EQ(m.beat(), 0.4);
  m.track = "off";
  // Zero means that there is no known beat to cut to: with the music off, and for a user's own
  // track.
  EXPECT_EQ(m.beat(), 0);
  m.track = "mine.m4a";
  EXPECT_EQ(m.beat(), 0);
  EXPECT_EQ(builtinSongs(),
            (std::vector<std::string>{"overdrive", "brasa", "switchback", "signal", "afterhours",
                                      "apex"}));
}
