// The game copy, the gameinfo.gi edit and the takes, on small real trees and
// with real ffmpeg and ffprobe.
#include "app/capture/capture_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/base/text.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

// A missing file gives an empty string here, so tests that care about existence ask for it
// separately.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parents are made as needed and an existing file is overwritten. The stream is a temporary that
// closes at the end of the statement, so the text is on disk before the next step reads, links or
// copies it.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder whose name an image pattern or a shell would misread.
    dir = fs::temp_directory_path() /
          ("orvane-capture-files-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) /
          "lib %d [1]";
    fs::create_directories(dir);
  }
  // The parent goes, not just dir, because SetUp makes two levels and recording() puts its frames
  // folder beside dir. The error code keeps a failed removal from throwing out of the cleanup.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir.parent_path(), ec);
  }
  fs::path dir;
};

// ---------------------------------------------------------------------------
// Copies

TEST(CopyRules, LeaveOutCopyAndLink) {
  // One entry as cloneGame's walk could meet it: its path below the game folder, whether it is a
  // folder or a regular file, whether its owner may write it, and the expected rule.
  struct row {
    const char* rel;
    bool folder, regular, ownerWrite;
    copyRule rule;
  };
  // Folder names are left out directly below csgo and in any letter case, so "csgo/Replays" goes
  // while "csgo/maps/replays" and a top-level "vexo" stay. For files the last extension decides:
  // demo.dem.json is no .dem. A .vpk is linked when its owner may write it and copied otherwise,
  // and what is neither a folder nor a regular file is left out.
  const row rows[] = {
      {"csgo/vexo", true, false, true, copyRule::leaveOut},
      {"csgo/Replays", true, false, true, copyRule::leaveOut},
      {"CSGO/MOVIE", true, false, true, copyRule::leaveOut},
      {"csgo/addons", true, false, true, copyRule::leaveOut},
      {"csgo/workshop", true, false, true, copyRule::leaveOut},
      {"csgo/screenshots", true, false, true, copyRule::leaveOut},
      {"csgo/replays2", true, false, true, copyRule::folder},
      {"csgo/maps/replays", true, false, true, copyRule::folder},
      {"vexo", true, false, true, copyRule::folder},
      {"csgo/x.DEM", false, true, true, copyRule::leaveOut},
      {"csgo/y.mdmp", false, true, true, copyRule::leaveOut},
      {"z.Log", false, true, true, copyRule::leaveOut},
      {"csgo/pak01_000.vpk", false, true, true, copyRule::link},
      {"csgo/pak01_001.VPK", false, true, true, copyRule::link},
      {"csgo/pak01_dir.vpk", false, true, false, copyRule::copy},
      {"csgo/link.vpk", false, false, true, copyRule::leaveOut},  // a symbolic link
      {"bin/win64/cs2.exe", false, true, true, copyRule::copy},
      {"csgo/gameinfo.gi", false, true, true, copyRule::copy},
      {"csgo/demo.dem.json", false, true, true, copyRule::copy},
  };
  for (const row& r : rows)
    EXPECT_EQ(copyRuleOf(r.rel, r.folder, r.regular, r.ownerWrite), r.rule) << r.rel;
}

// The names of a file's data (hard links); libstdc++ counts 1 on Windows.
std::uintmax_t linkCount(const fs::path& p) {
#ifdef _WIN32
  // Access 0 is enough to ask for file information, and sharing everything lets the call succeed
  // while others have the file open.
  HANDLE h =
      CreateFileW(p.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  // The handle is tested first, so a failed open never reaches the query and the function gives 0,
  // which no check below expects.
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok ? info.nNumberOfLinks : 0;
#else
  return fs::hard_link_count(p);
#endif
}

#ifndef _WIN32
// lstat describes a symbolic link itself and not its target. The mask drops the file type and
// keeps the permission bits, and a path that cannot be read gives 0, so the comparison fails.
mode_t modeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

TEST_F(Files, CopyFileMakesANewPrivateFile) {
  spit(dir / "a", "payload");
  spit(dir / "run", "#!/bin/sh\n");
  // The source is 0740. The copy must keep the owner's right to run it and lose the group's right
  // to read it, which gives the 0700 checked below.
  fs::permissions(dir / "run", fs::perms::owner_all | fs::perms::group_read);
  ASSERT_FALSE(copyFile((dir / "a").string(), (dir / "b").string()));
  ASSERT_FALSE(copyFile((dir / "run").string(), (dir / "run2").string()));
  EXPECT_EQ(slurp(dir / "b"), "payload");
#ifndef _WIN32
  EXPECT_EQ(modeOf(dir / "b"), 0600u);
  // The game's program must stay runnable in the copy.
  EXPECT_EQ(modeOf(dir / "run2"), 0700u);
#endif
  // Never over an existing file, and nothing left of a failed copy.
  spit(dir / "c", "old");
  // The fault names the target here, because that is the file that could not be opened as new. In
  // the next case it names the source.
  auto f = copyFile((dir / "a").string(), (dir / "c").string());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "open " + (dir / "c").string() + ": file exists");
  EXPECT_EQ(slurp(dir / "c"), "old");
  f = copyFile((dir / "missing").string(), (dir / "d").string());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "open " + (dir / "missing").string() + ": no such file or directory");
  // A source that cannot be opened must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(dir / "d"));
}

// Every path below `root` with what it is: "f <bytes>", "d" or "l".
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  // By default this iterator does not go into linked folders, so a link to a large tree is listed
  // as one entry and not walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // The generic form uses forward slashes on Windows too, so one expected map serves all
    // platforms.
    const std::string rel = fs::relative(it->path(), root).generic_string();
    // Asked before is_directory, which follows links and would report a link to a folder as "d".
    if (it->is_symlink())
      out[rel] = "l";
    else if (it->is_directory())
      out[rel] = "d";
    else
      out[rel] = "f " + slurp(it->path());
  }
  return out;
}

TEST_F(Files, CloneGameLinksCopiesAndLeavesOut) {
  // The tree holds at least one case for each copy rule: programs and settings to copy, archives
  // to link, and folders, logs, demos and links to leave out.
  const fs::path game = dir / "game";
  spit(game / "bin/win64/cs2.exe", "#!/bin/true\n");
  fs::permissions(game / "bin/win64/cs2.exe", fs::perms::owner_all);
  spit(game / "csgo/gameinfo.gi", "gi");
  spit(game / "csgo/pak01_000.vpk", "writable");
  spit(game / "csgo/pak01_dir.vpk", "read-only");
  // Without the owner's write bit this archive must be copied and not linked, unlike pak01_000.vpk
  // beside it.
  fs::permissions(game / "csgo/pak01_dir.vpk", fs::perms::owner_read | fs::perms::group_read);
  spit(game / "csgo/maps/de_x.vpk", "map");
  spit(game / "csgo/cfg/autoexec.cfg", "cfg");
  spit(game / "csgo/Replays/match.dem", "demo");
  spit(game / "csgo/vexo/bin/server.dll", "old plugin");
  spit(game / "csgo/movie/a/1-sequence00000000.tga", "frame");
  spit(game / "csgo/workshop/x", "w");
  spit(game / "csgo/x.DEM", "d");
  spit(game / "csgo/y.mdmp", "m");
  spit(game / "z.Log", "l");
#ifndef _WIN32
  // One link to a folder outside the game and one to an archive inside it. Neither may show up in
  // the copy, not even as the file it points to.
  fs::create_directory_symlink("/etc", game / "csgo/etc");
  fs::create_symlink(game / "csgo/pak01_000.vpk", game / "csgo/alias.vpk");
#endif
  // Taken before the clone and compared after it, so that a change to the names or contents in the
  // game's own folder is noticed.
  const auto before = treeOf(game);

  const fs::path copy = dir / "w/game";
  // Only the parent is made. The copy folder itself must not exist yet, because cloneGame creates
  // it and refuses one that is there.
  fs::create_directories(copy.parent_path());
  auto f = cloneGame(game.string(), copy.string());
  ASSERT_FALSE(f) << f->what();
  // The whole map is compared, so an entry too many fails as well as one missing. Left-out folders
  // must not appear even as empty ones.
  EXPECT_EQ(treeOf(copy), (std::map<std::string, std::string>{
                              {"bin", "d"},
                              {"bin/win64", "d"},
                              {"bin/win64/cs2.exe", "f #!/bin/true\n"},
                              {"csgo", "d"},
                              {"csgo/cfg", "d"},
                              {"csgo/cfg/autoexec.cfg", "f cfg"},
                              {"csgo/gameinfo.gi", "f gi"},
                              {"csgo/maps", "d"},
                              {"csgo/maps/de_x.vpk", "f map"},
                              {"csgo/pak01_000.vpk", "f writable"},
                              {"csgo/pak01_dir.vpk", "f read-only"},
                          }));
  // Two names for the same data mean a hard link between game and copy. A count of 1 means the
  // copy has data of its own, as gameinfo.gi must, since an edit of a linked file would change the
  // game as well.
  EXPECT_EQ(linkCount(copy / "csgo/pak01_000.vpk"), 2u);
  EXPECT_EQ(linkCount(copy / "csgo/maps/de_x.vpk"), 2u);
  EXPECT_EQ(linkCount(copy / "csgo/pak01_dir.vpk"), 1u);
  EXPECT_EQ(linkCount(copy / "csgo/gameinfo.gi"), 1u);
#ifndef _WIN32
  EXPECT_EQ(modeOf(copy / "csgo"), 0700u);
  EXPECT_EQ(modeOf(copy / "bin/win64/cs2.exe"), 0700u);
  // The 0440 of the source is not carried over: a copied file belongs to the copy and is writable
  // by its owner.
  EXPECT_EQ(modeOf(copy / "csgo/pak01_dir.vpk"), 0600u);
#endif
  EXPECT_EQ(treeOf(game), before);

  // The copy goes through once: an existing copy folder is refused.
  EXPECT_TRUE(cloneGame(game.string(), copy.string()));
}

#ifndef _WIN32
TEST_F(Files, CloneGameOnAnotherVolumeCannotLink) {
  struct stat here, shm;
  // A hard link cannot cross file systems, so the test needs two. Equal device numbers mean that
  // both paths are on one, where linking would simply work.
  if (::stat(dir.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second volume";
  spit(dir / "game/csgo/pak01_000.vpk", "writable");
  // This folder lies outside dir and TearDown does not reach it. The process number keeps it apart
  // from other runs.
  const fs::path copy = "/dev/shm/orvane-clone-" + std::to_string(::getpid());
  auto f = cloneGame((dir / "game").string(), copy.string());
  std::error_code ec;
  // Removed before the first ASSERT, which returns from the test on failure and would leave the
  // folder behind.
  fs::remove_all(copy, ec);
  ASSERT_TRUE(f);
  // The message has an advice for the user first, then the failed operation with both full paths
  // and the system's reason.
  EXPECT_EQ(f->what(),
            "не удалось подключить ресурс CS2. Проверь NTFS и доступ к папке игры: link " +
                (dir / "game/csgo/pak01_000.vpk").string() + " " + copy.string() +
                "/csgo/pak01_000.vpk: Invalid cross-device link");
}
#endif

// ---------------------------------------------------------------------------
// gameinfo.gi

TEST(GameInfo, ThePluginFolderComesFirstOnce) {
  // A short text in the shape of the real one, with tabs between the words and Windows line ends,
  // both of which the edit has to keep.
  const std::string real =
      "\"GameInfo\"\r\n{\r\n\tFileSystem\r\n\t{\r\n\t\tSearchPaths\r\n\t\t{\r\n"
      "\t\t\tGame_LowViolence\tcsgo_lv\r\n"
      "\t\t\tGame\tcsgo\r\n\t\t\tGame\tcsgo_imported\r\n\t\t\tGame\tcsgo_core\r\n"
      "\t\t\tMod\tcsgo\r\n\t\t}\r\n\t}\r\n}\r\n";
  auto edited = editGameInfo(real);
  ASSERT_TRUE(edited.ok());
  // One line for csgo/vexo is put before the first "Game csgo" line, since search paths are listed
  // in order. Game_LowViolence and Mod, which also mention csgo, are not touched.
  EXPECT_EQ(*edited,
            "\"GameInfo\"\r\n{\r\n\tFileSystem\r\n\t{\r\n\t\tSearchPaths\r\n\t\t{\r\n"
            "\t\t\tGame_LowViolence\tcsgo_lv\r\n"
            "\t\t\tGame\tcsgo/vexo\r\n\t\t\tGame\tcsgo\r\n\t\t\tGame\tcsgo_imported\r\n"
            "\t\t\tGame\tcsgo_core\r\n\t\t\tMod\tcsgo\r\n\t\t}\r\n\t}\r\n}\r\n");
  const std::string refused = "неподходящий gameinfo.gi, проверьте установку CS2";
  // Refused are a text that was edited already, so the line cannot be added twice, then one with a
  // space in place of the tab, one without a csgo line, and an empty one.
  for (const std::string& text : {*edited, std::string("Game csgo\r\nMod\tcsgo\r\n"),
                                  std::string("Game\tcore\r\n"), std::string()}) {
    auto r = editGameInfo(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().what(), refused);
  }
}

// ---------------------------------------------------------------------------
// Takes

TEST(TakeFrames, CountsAndPatterns) {
  // Sixty frames a second and one more for the end: 10 s gives 600 + 1, and 1.99 s gives 119 + 1
  // because 119.4 is cut down. Zero, negative and NaN lengths still give one frame.
  EXPECT_EQ(takeFrames(10), 601);
  EXPECT_EQ(takeFrames(1.99), 120);
  EXPECT_EQ(takeFrames(0), 1);
  EXPECT_EQ(takeFrames(-5), 1);
  EXPECT_EQ(takeFrames(std::nan("")), 1);
  // A huge length is limited before it becomes an integer, which could not hold it; the result is
  // that of 1e12 seconds.
  EXPECT_EQ(takeFrames(1e300), std::int64_t(6e13) + 1);
#ifndef _WIN32
  // ffmpeg expands "%" anywhere in an image pattern, so those from the folder names are doubled
  // and %08d is left as the one counter.
  EXPECT_EQ(framePattern("/g/lib 50%/movie/a%d", 3), "/g/lib 50%%/movie/a%%d/3-sequence%08d.tga");
#endif
}

// Media for the checks, made by ffmpeg from its test sources.
class Takes : public Files {
 protected:
  void SetUp() override {
    // The skip returns before the folder is made. TearDown still runs then, with an empty dir, and
    // its error code absorbs what comes of that.
    if (!lookPath("ffmpeg").ok() || !lookPath("ffprobe").ok())
      GTEST_SKIP() << "no ffmpeg and ffprobe here";
    Files::SetUp();
  }
  void ffmpeg(std::vector<std::string> args) {
    // These must stand before the inputs. -nostdin keeps ffmpeg from reading the terminal of the
    // test run, and -y lets it overwrite without asking.
    args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
    auto r = runMedia("ffmpeg", args, mediaErrors::collect);
    // An ASSERT ends this helper and not the test that called it, so a test goes on with the file
    // missing.
    ASSERT_TRUE(r.ok()) << r.error().what();
  }
  std::string video(const std::string& name, const std::string& size, int rate,
                    const std::string& sound) {
    const std::string out = (dir / name).string();
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=1"};
    // The length is appended as one more option of the source, so sound must already have an
    // option: "sine=frequency=300" becomes "sine=frequency=300:duration=1". An empty sound gives a
    // file without an audio track.
    if (!sound.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", sound + ":duration=1"});
    // ffmpeg applies options to the next file named, so the codecs follow all the inputs and
    // precede the output.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (!sound.empty()) args.insert(args.end(), {"-c:a", "aac", "-ac", "2"});
    args.push_back(out);
    ffmpeg(args);
    return out;
  }
  // Sequence s as the game's recorder leaves it in <game>/csgo/...: `frames`
  // frames in `folder`, and `seconds` of sound (none for 0).
  void recording(const fs::path& game, const std::string& folder, int s, int frames,
                 double seconds) {
    // (Made outside `dir`, whose "%d" would be read as a pattern.)
    const fs::path tmp = dir.parent_path() / "frames-tmp";
    fs::create_directories(tmp);
    // Numbering starts at 0, so 61 frames end with 00000060.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=60", "-frames:v",
            std::to_string(frames), "-start_number", "0",
            (tmp / (std::to_string(s) + "-sequence%08d.tga")).string()});
    const fs::path into = game / "csgo/vexo/movie" / folder;
    fs::create_directories(into);
    for (const auto& e : fs::directory_iterator(tmp))
      fs::rename(e.path(), into / e.path().filename());
    // Removes an empty folder only, which it is after the moves, so the next call starts without
    // frames of another sequence.
    fs::remove(tmp);
    // Sound and picture lie in different trees, csgo/movie and csgo/vexo/movie, under the same
    // folder name. encodeTake has to bring the two together.
    if (seconds > 0) {
      fs::create_directories(game / "csgo/movie" / folder);
      ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + fsec(seconds),
              "-ac", "2",
              (game / "csgo/movie" / folder / (std::to_string(s) + "-sequence.wav")).string()});
    }
  }
};

TEST_F(Takes, CheckRecordingRules) {
  // The good file and four that differ from it mainly in one property: picture size, frame rate,
  // no audio track, and a track with nothing to hear.
  const std::string good =
      video("good.mp4", "1280x720", 60, "sine=frequency=300:sample_rate=48000");
  const std::string small = video("small.mp4", "1024x768", 60, "sine=frequency=300");
  const std::string slow = video("slow.mp4", "1280x720", 30, "sine=frequency=300");
  const std::string mute = video("mute.mp4", "1280x720", 60, "");
  const std::string silent = video("silent.mp4", "1280x720", 60, "anullsrc=r=48000:cl=stereo");
  const std::string size = "проверьте размер окна CS2, нужны H.264 60 fps и звук AAC";
  struct row {
    std::string file;
    double seconds;
    std::string failure;  // empty: passes
  };
  // The files are one second long. A wanted length 0.2 s off in either direction passes and 0.3 s
  // off fails. Wrong size, wrong rate and a missing track share one message, while silence has its
  // own.
  const row rows[] = {
      {good, 1.0, ""},    {good, 1.2, ""},
      {good, 0.8, ""},    {good, 1.3, "длительность h264 \"1.000000\" вместо 1.300 с"},
      {small, 1.0, size}, {slow, 1.0, size},
      {mute, 1.0, size},  {silent, 1.0, "в звуковой дорожке тишина"},
  };
  for (const row& r : rows) {
    auto f = checkRecording(r.file, r.seconds);
    // No fault is turned into an empty string, so passing and failing rows go through the same
    // comparison.
    EXPECT_EQ(f ? f->what() : "", r.failure) << r.file << " " << r.seconds;
  }
  spit(dir / "not.mp4", "not a video");
  auto f = checkRecording((dir / "not.mp4").string(), 1);
  ASSERT_TRUE(f);
  // What comes back for a file that is no media is the exit status of the tool, not one of the
  // messages above.
  EXPECT_EQ(f->what(), "exit status 1");
}

#ifndef _WIN32
TEST_F(Takes, EncodeTakeFromTheRecordersFiles) {
  const fs::path game = dir / "w/game";
  // The index given to encodeTake counts from 0 and the recorder's sequences from 1, so index 1
  // below means sequence 2. The clip lasts one second, for which takeFrames gives 61. The folder
  // name holds a space, "%" and brackets to try the escaping.
  recording(game, "rec 100% [1]", 2, 61, 1.0);
  clip c;
  c.from = 3;
  c.to = 4;
  c.file = "02_take.mp4";
  // Takes go to a folder given relative to the working folder, whose first
  // part ffmpeg would read as a protocol.
  fs::create_directories(dir / "out:takes");
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the call,
  // before an ASSERT could leave the test.
  fs::current_path(dir);
  auto f = encodeTake(game.string(), "out:takes", 1, c);
  fs::current_path(cwd);
  ASSERT_FALSE(f) << f->what();
  const fs::path take = dir / "out:takes/02_take.mp4";
  EXPECT_EQ(modeOf(take), 0600u);
  EXPECT_FALSE(checkRecording(take.string(), 1.0));
  // The encode goes to a .part.mp4 name beside the take, and that name must be gone once the take
  // is in place.
  EXPECT_FALSE(fs::exists(dir / "out:takes/02_take.mp4.part.mp4"));
  // The sound file is deleted after the encode, the frames are not. The last of the 61 is still
  // there.
  EXPECT_FALSE(fs::exists(game / "csgo/movie/rec 100% [1]/2-sequence.wav"));
  EXPECT_TRUE(fs::exists(game / "csgo/vexo/movie/rec 100% [1]/2-sequence00000060.tga"));
}

TEST_F(Takes, EncodeTakeFailuresLeaveNothing) {
  const fs::path takes = dir / "takes";
  fs::create_directories(takes);
  clip c;
  c.to = 1;
  c.file = "t.mp4";
  const std::string notRecorded = "CS2 не записала сцену 1, проверьте версию демки и вход в Steam";

  // Nothing recorded for the sequence.
  const fs::path none = dir / "none/game";
  // Frames exist, but for sequence 2, while index 0 asks for sequence 1. They must not be taken
  // instead.
  recording(none, "a", 2, 3, 0);
  auto f = encodeTake(none.string(), takes.string(), 0, c);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), notRecorded);

  // One sequence in two folders.
  const fs::path split = dir / "split/game";
  // Folder "a" alone would make a full recording. With "b" holding the same sequence it is unclear
  // which one is meant, and the answer is the same as for nothing recorded.
  recording(split, "a", 1, 3, 1.0);
  recording(split, "b", 1, 3, 0);
  f = encodeTake(split.string(), takes.string(), 0, c);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), notRecorded);

  // No sound: ffmpeg fails.
  const fs::path mute = dir / "mute/game";
  recording(mute, "a", 1, 61, 0);
  f = encodeTake(mute.string(), takes.string(), 0, c);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what(), "exit status 1");

  // Sound half as long as the picture: the check fails after the encode.
  const fs::path shortSound = dir / "short/game";
  // The picture lasts about one second and the sound 0.5, so the encode itself works and the
  // length check refuses the result. Only the start of the length is compared, as its last digits
  // depend on the encoder.
  recording(shortSound, "a", 1, 61, 0.5);
  f = encodeTake(shortSound.string(), takes.string(), 0, c);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->what().rfind("длительность aac \"0.5", 0), 0u) << f->what();
  // The sound file is deleted even though the take was refused.
  EXPECT_FALSE(fs::exists(shortSound / "csgo/movie/a/1-sequence.wav"));

  // Asked once for all four failures: neither a finished take nor a partial one may remain.
  EXPECT_TRUE(fs::is_empty(takes));
}
#endif

}  // namespace
}  // namespace orvane
