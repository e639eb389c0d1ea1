// The one-shot command line's recording in the game, as a user runs it: a
// synthetic match, the fixture Steam folder and game library with the fake
// game (tests/fakes/fakecs2) and the fake Steam, real ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/platform.h"
#include "fixture.h"
#include "program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The standard output of a command line run by the shell.
std::string capture(const std::string& cmd) {
  std::string out;
  // The deleter closes the pipe on every return and is not called for a null pointer. The
  // command's exit status is dropped, so a failed command shows only as missing output, which the
  // callers' checks must catch.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return out;
  char buf[65536];
  // Appends by count, not as a C string, because raw audio samples contain zero bytes.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}

// Inside single quotes the shell takes spaces and dollar signs in a path literally.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Gives each test a fixture of its own: SetUp writes the demo into the user's folder, run() starts
// the program there, and fx then tells what the fake game reported and what is left on disk.
class OneShotCS2 : public ::testing::Test {
 protected:
  void SetUp() override {
    // (A game or Steam of another run on this machine would be taken for the
    // user's.)
    if (orvane::windowsApp("cs2") || orvane::windowsApp("steam"))
      GTEST_SKIP() << "a game or Steam runs on this machine";
    work = fx.root / "user";
    // A temporary folder of its own lets a test check that the program leaves it empty. Creating
    // it creates the parent folder too, which the demo writer needs.
    tmp = work / "tmp";
    fs::create_directories(tmp);
    ASSERT_EQ(std::system((std::string("'") + ORVANE_DEMO_WRITER + "' '" + ORVANE_E2E_FIXTURES +
                           "/cs2_match.json' " + quoted(work / "m.dem") + " > /dev/null")
                              .c_str()),
              0);
  }
  e2e::outcome run(const std::vector<std::string>& args) {
    auto vars = fx.environment();
    // TMPDIR leads temporary files into the watched folder. The other three are planted so that
    // the recording test can see that they do not reach the game's environment.
    vars.insert(vars.end(), {{"TMPDIR", tmp.string()},
                             {"VEXO_WS_PORT", "1"},
                             {"FACEIT_DATA_KEY", "secret-key"},
                             {"ORVANE_BOT_TOKEN", "secret-token"}});
    return e2e::runProgram(ORVANE_PROGRAM, work, args, e2e::environmentWith(vars));
  }

  fakecs2::fixture fx;
  fs::path work, tmp;
};

TEST_F(OneShotCS2, RecordsTheSeriesInTheGame) {
  // Taken before the run, to be compared with the installed game's state at the end.
  const std::string before = fx.snapshot();
  // Half a second on each side keeps the recordings short: a series with a single kill lasts about
  // 1 s instead of 6 s with the defaults of 4 and 2.
  e2e::outcome o = run({"-player", "Orvane", "-min", "1", "-before", "0.5", "-after", "0.5", "-out",
                        "clips", "m.dem"});
  // Stands before the first ASSERT, which would leave the test early and skip the stop.
  fx.stopSteam();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "clips/highlights.json\n");
  EXPECT_NE(o.err.find("[1/2] de_nuke  R01  \"Orvane\"  2K  "), std::string::npos) << o.err;

  // The clips beside their index, nothing else.
  const json index = json::parse(e2e::readAll(work / "clips/highlights.json"));
  EXPECT_EQ(index["mode"], "cs2");
  ASSERT_EQ(index["clips"].size(), 2u);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(work / "clips"))
    files.push_back(e.path().filename().string());
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected{"highlights.json"};
  for (const auto& c : index["clips"]) expected.push_back(c["file"]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  for (const auto& c : index["clips"]) {
    const fs::path clip = work / "clips" / std::string(c["file"]);
    SCOPED_TRACE(clip.filename().string());
    // The index gives the length that the video and the sound must both have.
    const double seconds = double(c["end_seconds"]) - double(c["start_seconds"]);
    const json probe = json::parse(
        capture("ffprobe -v error -show_entries "
                "stream=codec_name,width,height,avg_frame_rate,duration,color_space,color_transfer,"
                "color_primaries -of json " +
                quoted(clip)));
    // Guards the two indexes below; the video stream is expected first and the sound second.
    ASSERT_EQ(probe["streams"].size(), 2u);
    const json& v = probe["streams"][0];
    const json& a = probe["streams"][1];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], 1280);
    EXPECT_EQ(v["height"], 720);
    EXPECT_EQ(v["avg_frame_rate"], "60/1");
    EXPECT_EQ(v["color_space"], "bt709");
    EXPECT_EQ(v["color_transfer"], "bt709");
    EXPECT_EQ(v["color_primaries"], "bt709");
    EXPECT_EQ(a["codec_name"], "aac");
    // ffprobe prints durations as text, hence stod. The tolerance of 0.25 s equals 15 frames at 60
    // fps.
    for (const json& s : {v, a})
      EXPECT_NEAR(std::stod(std::string(s["duration"])), seconds, 0.25) << s.dump();
    // Decodes the sound to raw 16-bit samples, where digital silence is nothing but zero bytes. If
    // ffmpeg fails, the output is empty and the check fails as well.
    const std::string samples =
        capture("ffmpeg -v error -i " + quoted(clip) + " -map 0:a:0 -ac 1 -ar 8000 -f s16le -");
    EXPECT_NE(samples.find_first_not_of('\0'), std::string::npos) << "silent";
  }

  // What the game was given.
  const auto starts = fx.reported("start");
  // Both clips must come from a single start of the game.
  ASSERT_EQ(starts.size(), 1u);
  // The game ran from bin/win64 in its copy, so two steps up give the copy and a third gives the
  // run's work folder, which must lie beside the installed game.
  const fs::path copy = fs::path(std::string(starts[0]["folder"])).parent_path().parent_path();
  const fs::path w = copy.parent_path();
  EXPECT_EQ(w.parent_path(), fx.game.parent_path());
  // Compared as a whole array, so the order of the arguments counts too.
  EXPECT_EQ(starts[0]["argv"],
            (json{"-insecure", "-novid", "-sw", "-noborder", "-width", "1920", "-height", "1080",
                  "-condebug", "+demo_ui_mode", "0", "+playdemo", (w / "match-1.dem").string()}));
  EXPECT_EQ(starts[0]["folder"], (copy / "bin/win64").string());
  const json& environment = starts[0]["environment"];
  EXPECT_EQ(environment["USRLOCALCSGO"], (w / "cfg").string());
  EXPECT_EQ(environment["USRLOCALcsgo"], (w / "cfg").string());
  for (const char* hidden : {"VEXO_WS_PORT", "FACEIT_DATA_KEY", "ORVANE_BOT_TOKEN"})
    EXPECT_FALSE(environment.contains(hidden)) << hidden;
  const std::string gi = fx.reported("gameinfo").at(0);
  // The vexo line must come first. If it is absent, find returns npos, the largest value, and the
  // check fails. The line end in the second pattern keeps it from matching a longer path.
  EXPECT_LT(gi.find("Game\tcsgo/vexo\r\n"), gi.find("Game\tcsgo\r\n"));
  // sha256sum prints 64 hexadecimal digits and then the file name, so only the first 64 characters
  // are compared with the digest that the game reported.
  const std::string shipped =
      capture("sha256sum " + quoted(fs::path(ORVANE_PROGRAM).parent_path() / "vexo/server.dll"));
  EXPECT_EQ(fx.reported("digest"), (std::vector<json>{shipped.substr(0, 64)}));
  EXPECT_EQ(fx.reported("vpk").at(0), (json{{"csgo/pak01_dir.vpk", 2}, {"csgo/pak01_000.vpk", 1}}));
  // One recording for each clip, within the one start checked above.
  EXPECT_EQ(fx.reported("recording").size(), 2u);
  EXPECT_EQ(fx.reported("exit"), (std::vector<json>{0}));

  // Nothing of the run is left, and the installed game is as it was.
  EXPECT_EQ(fx.workFolders(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(fx.snapshot(), before);
}

// The refusal comes after the clips are listed, which is why the expected text starts with the end
// of a clip line. The output folder exists by then but stays empty.
TEST_F(OneShotCS2, ASourceIsRefusedBeforeSteamStarts) {
  e2e::outcome o = run({"-min", "1", "-source", "s", "-out", "clips", "m.dem"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(" с\norvane: -source нужен только для Vexodeck на Linux\n"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(fx.home / ".steam/registry.vdf"));
  EXPECT_TRUE(fs::is_empty(work / "clips"));
  // An empty report means that the fake game was not started either.
  EXPECT_TRUE(fx.reportLines().empty());
}

}  // namespace
