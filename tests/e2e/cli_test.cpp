// The program as a user runs it: command words, the one-shot command line's
// usage and statuses, its refusals, and the JSON export of real demos in
// every compressed form.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_usage.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

using e2e::outcome;
using e2e::readAll;

class Program : public e2e::ProgramTest {
 protected:
  // Exports the plain demo m.dem in the test's folder, and its .gz, .bz2
  // (several streams) and .zst forms, with `flags`: each gives the same
  // highlights.json (`json` with an empty "input") and the same lines, and
  // leaves nothing behind.
  void exportEveryForm(const std::vector<std::string>& flags, const std::string& json,
                       const std::string& lines) {
    umask(022);
    const std::string q = "'" + dir.string() + "/";
    sh("gzip -c " + q + "m.dem' > " + q + "m.dem.gz'");
    sh("pbzip2 -c -b1 -p4 < " + q + "m.dem' > " + q + "m.dem.bz2'");  // a stream per 100 kB
    sh("zstd -q -c " + q + "m.dem' > " + q + "m.dem.zst'");
    fs::create_directory(dir / "empty");  // an existing empty folder is fine
    for (const std::string name : {"m.dem", "m.dem.gz", "m.dem.bz2", "m.dem.zst"}) {
      SCOPED_TRACE(name);
      const std::string out = name == "m.dem" ? "empty" : "new/" + name;
      std::vector<std::string> args = {"-format", "json", "-out", out};
      args.insert(args.end(), flags.begin(), flags.end());
      args.push_back(name);
      outcome o = run(args);
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, out + "/highlights.json\n");
      EXPECT_EQ(o.err, lines);
      std::vector<std::string> files;
      for (const auto& e : fs::directory_iterator(dir / out))
        files.push_back(e.path().filename().string());
      EXPECT_EQ(files, std::vector<std::string>{"highlights.json"});  // no work folder left
      EXPECT_EQ(fs::status(dir / out / "highlights.json").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read);
      std::string text = readAll(dir / out / "highlights.json");
      const std::string input = "\"input\": \"" + name + "\",";
      ASSERT_NE(text.find(input), std::string::npos) << text;
      text.replace(text.find(input), input.size(), "\"input\": \"\",");
      EXPECT_EQ(text, json);
      EXPECT_EQ(leftovers(), 0u);
    }
  }
};

const std::string demos = ORVANE_DEMOS_DIR;

}  // namespace

TEST_F(Program, HelpAndWrongUsage) {
  for (const char* h : {"-h", "-help", "--help"}) {
    outcome o = run({h});
    EXPECT_EQ(o.status, 0) << h;
    EXPECT_EQ(o.err, cliUsage) << h;
    EXPECT_EQ(o.out, "");
  }
  struct wrong {
    std::vector<std::string> args;
    std::string message;  // printed before the usage
  };
  const wrong cases[] = {
      {{"-x", "a.dem"}, "flag provided but not defined: -x\n"},
      {{"-min", "abc", "a.dem"}, "invalid value \"abc\" for flag -min: parse error\n"},
      {{"-gap=soon", "a.dem"}, "invalid value \"soon\" for flag -gap: parse error\n"},
      {{"-out"}, "flag needs an argument: -out\n"},
      {{"-min", "1"}, ""},
      {{"a.dem", "b.dem"}, ""},
      {{"a.dem", "-min", "1"}, ""},  // flags after the demo are not flags
  };
  for (const wrong& c : cases) {
    outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_EQ(o.err, c.message + cliUsage) << c.args[0];
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Program, CommandWords) {
  // Each word reaches its mode, here on a machine without Steam and with no
  // profile: the watcher ends at once (automatic mode is off), the runs fail
  // before any work with the setup hint. No argument is "desktop" (below).
  // "check" has tests of its own. Folders go below the test's folder.
  const char* realHome = std::getenv("HOME");
  const std::string savedHome = realHome ? realHome : "";
  const std::string home = dir.string();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  ::unsetenv("ORVANE_STEAM_DIR");
  outcome watch = run({"watch"});
  EXPECT_EQ(watch.status, 0) << watch.err;
  EXPECT_EQ(watch.err, "");
  for (const char* w : {"auto", "reels", "index", "weekly"}) {
    outcome o = run({w});
    EXPECT_EQ(o.status, 1) << w;
    EXPECT_EQ(o.err, "Установи Steam и войди в свой аккаунт.\n") << w;
    EXPECT_EQ(o.out, "") << w;
  }
  // The desktop mode's failure goes to the message box (here its stand-in on
  // the standard error stream); no argument at all is the same. The browser
  // cannot be started.
  ::setenv("BROWSER", "/nonexistent/browser", 1);
  const std::string box =
      "Не удалось открыть Orvane.\n\nfork/exec /nonexistent/browser: No such file or directory\n";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"desktop"}, std::vector<std::string>{}}) {
    outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, box);
  }
  ::unsetenv("BROWSER");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", savedHome.c_str(), 1);
  // Another letter case is not a command word but a demo path.
  outcome cased = run({"Desktop"});
  EXPECT_EQ(cased.status, 1);
  EXPECT_EQ(cased.err, "orvane: open Desktop: no such file or directory\n");
}

TEST_F(Program, Refusals) {
  fs::create_directories(dir / "full");
  std::ofstream(dir / "full" / ".hidden") << "x";
  std::ofstream(dir / "file") << "x";
  std::ofstream(dir / "seven.dem") << "PBDEMS2";
  std::ofstream(dir / "old.dem") << std::string("HL2DEMO\0\3\0\0\0", 12);
  std::ofstream(dir / "junk.dem") << std::string("PBDEMS2\0", 8) << std::string(64, '\x7f');
  const std::string numbers = "проверьте -min, -top и время в секундах";
  struct refusal {
    std::vector<std::string> args;
    std::string text;  // after "orvane: "; a trailing "*" matches any rest
  };
  const refusal cases[] = {
      {{"-min", "0", "a.dem"}, numbers},
      {{"-top", "-1", "a.dem"}, numbers},
      {{"-gap", "-0.5", "a.dem"}, numbers},
      {{"-before", "NaN", "a.dem"}, numbers},
      {{"-after", "+Inf", "a.dem"}, numbers},
      {{"-gap", "5e7", "-before", "5e7", "a.dem"}, numbers},
      {{"-offset", "1e8", "-video", "v.mp4", "a.dem"}, numbers},
      {{"-offset", "NaN", "-video", "v.mp4", "a.dem"}, numbers},
      {{"-offset", "1.5", "a.dem"}, "-offset требует -video"},
      {{"-format", "avi", "a.dem"}, "-format должен быть mp4, dem, json или radar"},
      {{"-format", "MP4", "a.dem"}, "-format должен быть mp4, dem, json или radar"},
      {{"-video", "v.mp4", "-mesh", "m.mesh", "a.dem"}, "выберите один источник: -video или -mesh"},
      {{"-format", "json", "-mesh", "m.mesh", "a.dem"}, "-video и -mesh применимы только к mp4"},
      {{"-format", "radar", "-video", "v.mp4", "a.dem"}, "-video и -mesh применимы только к mp4"},
      {{"-format", "json", "-source", "s", "a.dem"}, "-source применяется только к записи CS2"},
      {{"-format", "mp4", "-video", "v.mp4", "-source", "s", "a.dem"},
       "-source применяется только к записи CS2"},
      {{"-format", "json", "-out", "full", "a.dem"}, "full не пуста, укажите другую папку в -out"},
      {{"-format", "json", "-out", "file", "a.dem"}, "open file: not a directory"},
      // The output folder and what the mode needs come before the demo.
      {{"-format", "json", "-out", "", "a.dem"}, "укажите в -out пустую или новую папку"},
      {{"-format", "json", "-out", "file/sub", "missing.dem"}, "open file/sub: not a directory"},
      {{"-mesh", "missing.mesh", "-out", "new/pov", "missing.dem"}, "карта: *"},
      {{"-format", "json", "missing.dem"}, "open missing.dem: no such file or directory"},
      {{"-format", "json", "tmp"}, "нужен файл демо размером до 2 ГиБ"},
      {{"-format", "json", "seven.dem"}, "заголовок демо: unexpected EOF"},
      {{"-format", "json", "old.dem"}, "ожидается демо CS2 (.dem, .bz2, .gz или .zst)"},
      {{"-format", "json", "junk.dem"}, "разбор CS2: *"},
  };
  for (const refusal& c : cases) {
    outcome o = run(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(o.status, 1) << shown;
    EXPECT_EQ(o.out, "") << shown;
    if (!c.text.empty() && c.text.back() == '*') {
      std::string head = "orvane: " + c.text.substr(0, c.text.size() - 1);
      EXPECT_EQ(o.err.substr(0, head.size()), head) << shown << o.err;
      EXPECT_EQ(o.err.back(), '\n');
    } else {
      EXPECT_EQ(o.err, "orvane: " + c.text + "\n") << shown;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "highlights"));
  EXPECT_FALSE(fs::exists(dir / "new")) << "the folders a failed run made are gone";
  EXPECT_EQ(leftovers(), 0u);
}

// A work folder that a killed run left in the output folder is removed, not
// taken for the user's content; a backslash is part of a POSIX file name.
TEST_F(Program, LeftoversOfAKilledRunAndBackslashNames) {
  fs::copy_file(demos + "/14090.dem", dir / "back\\slash.dem");
  fs::create_directories(dir / "out" / ".render-123");
  std::ofstream(dir / "out" / ".render-123" / "run.lock") << "";
  std::ofstream(dir / "out" / ".render-123" / "0001.mp4") << "half a clip";
  outcome o = run({"-format", "json", "-min", "1", "-out", "out", "back\\slash.dem"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "out"))
    files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"highlights.json"});
  const std::string text = readAll(dir / "out" / "highlights.json");
  EXPECT_NE(text.find("\"input\": \"back\\\\slash.dem\","), std::string::npos) << text;
  EXPECT_EQ(leftovers(), 0u);
}

// 14090.dem: host Partridge and nine bots; bot Ferris kills Partridge at tick
// 363 and bot Walt kills bot Vox at tick 464, both outside warm-up and across
// the teams. The game rules' freeze time ends at tick 70, before the match's
// first round start at 76, so the implicit round from tick 0 takes number 1
// and the kills fall in round 2.
TEST_F(Program, RealDemoInEveryForm) {
  fs::copy_file(demos + "/14090.dem", dir / "m.dem");
  exportEveryForm({"-min", "1"}, R"({
  "input": "",
  "map": "cs_italy",
  "tick_rate": 64,
  "mode": "json",
  "clips": [
    {
      "round": 2,
      "player": "Ferris",
      "player_id": "bot-8",
      "start_tick": 107,
      "end_tick_exclusive": 491,
      "start_seconds": 1.671875,
      "end_seconds": 7.671875,
      "kills": [
        {
          "tick": 363,
          "victim": "Partridge",
          "headshot": false
        }
      ]
    },
    {
      "round": 2,
      "player": "Walt",
      "player_id": "bot-9",
      "start_tick": 208,
      "end_tick_exclusive": 573,
      "start_seconds": 3.25,
      "end_seconds": 8.953125,
      "kills": [
        {
          "tick": 464,
          "victim": "Vox",
          "headshot": false
        }
      ]
    }
  ]
}
)",
                  "[1/2] cs_italy  R02  \"Ferris\"  1K  1.67 – 7.67 с\n"
                  "[2/2] cs_italy  R02  \"Walt\"  1K  3.25 – 8.95 с\n");
}

#ifdef ORVANE_DEMO_WRITER

namespace {

// A short synthetic match: a warm-up kill, two rounds, team kills, a bot and
// a name with a double quote in it.
const std::string shortMatchJSON = R"({
  "input": "",
  "map": "de_nuke",
  "tick_rate": 64,
  "mode": "json",
  "clips": [
    {
      "round": 2,
      "player": "Orvane",
      "player_id": "76561198012345678",
      "start_tick": 3244,
      "end_tick_exclusive": 4028,
      "start_seconds": 50.6875,
      "end_seconds": 62.9375,
      "kills": [
        {
          "tick": 3500,
          "victim": "Halden",
          "headshot": false
        },
        {
          "tick": 3900,
          "victim": "Ibex",
          "headshot": true
        }
      ]
    },
    {
      "round": 1,
      "player": "Orvane",
      "player_id": "76561198012345678",
      "start_tick": 944,
      "end_tick_exclusive": 1328,
      "start_seconds": 14.75,
      "end_seconds": 20.75,
      "kills": [
        {
          "tick": 1200,
          "victim": "Halden",
          "headshot": true
        }
      ]
    },
    {
      "round": 1,
      "player": "Kes\"trel",
      "player_id": "76561198023456789",
      "start_tick": 1744,
      "end_tick_exclusive": 2128,
      "start_seconds": 27.25,
      "end_seconds": 33.25,
      "kills": [
        {
          "tick": 2000,
          "victim": "Ibex",
          "headshot": false
        }
      ]
    }
  ]
}
)";

const std::string shortMatchLines =
    "[1/3] de_nuke  R02  \"Orvane\"  2K  50.69 – 62.94 с\n"
    "[2/3] de_nuke  R01  \"Orvane\"  1K  14.75 – 20.75 с\n"
    "[3/3] de_nuke  R01  \"Kes\\\"trel\"  1K  27.25 – 33.25 с\n";

}  // namespace

TEST_F(Program, JsonExportInEveryForm) {
  sh(std::string("'") + ORVANE_DEMO_WRITER + "' '" + ORVANE_E2E_FIXTURES + "/short_match.json' '" +
     dir.string() + "/m.dem' > /dev/null");
  exportEveryForm({"-min", "1", "-top", "3"}, shortMatchJSON, shortMatchLines);

  // The selection reaches the series: by name in another case, and -min.
  outcome o = run({"-format", "json", "-player", "ORVANE", "-min", "2", "-out", "mine", "m.dem"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "[1/1] de_nuke  R02  \"Orvane\"  2K  50.69 – 62.94 с\n");
  outcome none = run({"-format", "json", "-min", "3", "-out", "none", "m.dem.bz2"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "orvane: серий нет, проверьте -player или уменьшите -min\n");
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_EQ(leftovers(), 0u);
}

// Map and player names from the demo reach the terminal with their control
// characters escaped, and highlights.json as JSON escapes.
TEST_F(Program, ControlCharactersInNames) {
  sh(std::string("'") + ORVANE_DEMO_WRITER + "' '" + ORVANE_E2E_FIXTURES +
     "/control_names.json' '" + dir.string() + "/m.dem' > /dev/null");
  outcome o = run({"-format", "json", "-min", "2", "m.dem"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "[1/1] de_nu\\x1bke\\n  R02  \"Orv\\tane\"  2K  50.69 – 62.94 с\n");
  const std::string text = readAll(dir / "highlights" / "highlights.json");
  EXPECT_NE(text.find("\"map\": \"de_nu\\u001bke\\n\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"player\": \"Orv\\tane\","), std::string::npos) << text;
}

TEST_F(Program, ModesNotInThisBuild) {
  const std::string q = "'" + dir.string() + "/";
  sh(std::string("'") + ORVANE_DEMO_WRITER + "' '" + ORVANE_E2E_FIXTURES + "/short_match.json' " +
     q + "m.dem.gz' --gz > /dev/null");
  // Recording in the game: the clips are prepared and listed, then the run
  // stops where the recording would begin, leaving an empty output folder.
  outcome o = run({"-min", "1", "-top", "2", "-source", "s", "m.dem.gz"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("[1/2] de_nuke  R02  \"Orvane\"  2K  ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("\n[2/2] de_nuke  R01  \"Orvane\"  1K  "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(" с\norvane: -source нужен только для Vexodeck на Linux\n"),
            std::string::npos)
      << o.err;
  ASSERT_TRUE(fs::is_directory(dir / "highlights"));
  EXPECT_TRUE(fs::is_empty(dir / "highlights"));
  EXPECT_EQ(leftovers(), 0u);
}

#endif  // ORVANE_DEMO_WRITER

// Clips cut from the player's own recording (the test media: 10 s at 30
// fps): one MP4 a clip, placed by the kills' times plus -offset.
TEST_F(Program, ClipsFromARecording) {
  const std::string media = ORVANE_TEST_MEDIA;
  fs::copy_file(demos + "/14090.dem", dir / "m.dem");
  struct recording {
    std::string file;
    int width, height;
    bool sound;
  };
  for (const recording& r : {recording{"rec.mp4", 320, 180, true},
                             recording{"odd.mp4", 322, 182, false},
                             recording{"rec.mkv", 320, 180, true}}) {
    SCOPED_TRACE(r.file);
    const std::string out = "out-" + r.file;
    outcome o = run({"-video", media + "/" + r.file, "-min", "1", "-out", out, "m.dem"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, out + "/highlights.json\n");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / out)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2], "highlights.json");
    const std::string json = readAll(dir / out / "highlights.json");
    EXPECT_NE(json.find("\"mode\": \"video\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"video_start_seconds\": 1.671875,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"video_end_seconds\": 7.671875,"), std::string::npos) << json;
    EXPECT_EQ(json.find("video_offset"), std::string::npos);
    for (int i = 0; i < 2; ++i) {
      const std::string probe = "ffprobe -v error -show_entries stream=codec_type,codec_name,width,"
                                "height,avg_frame_rate -of csv=p=0 '" +
                                (dir / out / files[i]).string() + "' > '" +
                                (dir / "probe").string() + "'";
      sh(probe);
      const std::string streams = readAll(dir / "probe");
      EXPECT_NE(streams.find("h264,video," + std::to_string(r.width) + "," +
                             std::to_string(r.height) + ",30/1"),
                std::string::npos)
          << streams;
      EXPECT_EQ(streams.find("aac,audio") != std::string::npos, r.sound) << streams;
    }
  }
  EXPECT_EQ(leftovers(), 0u);

  // An offset that puts a kill past the end: refused before any folder is made.
  outcome o = run({"-video", media + "/rec.mp4", "-offset", "4", "-min", "1", "-out", "late",
                   "m.dem"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.substr(o.err.find("orvane:")),
            "orvane: R2, Walt: орвейн вне записи (10.00 с), проверьте -offset\n");
  EXPECT_FALSE(fs::exists(dir / "late"));
}
