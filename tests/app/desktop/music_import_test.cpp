// Music excerpts from uploaded audio, with real ffmpeg and ffprobe.
#include <cstdlib>
#include <regex>

#include "app/base/files.h"
#include "app/base/unicode.h"
#include "app/platform/media.h"
#include "tests/app/desktop/desktop_fixture.h"

using namespace desktop_test;
using namespace orvane;

namespace {

// Sends ffmpeg-made tones through the server's music upload and checks the reply, the stored
// excerpt and what remains on disk. A test makes its audio with tone(), posts the bytes with the
// name and bounds in the query, then either probes the file named in the JSON reply or compares
// the error text. leftovers() lists the music folder and the cache together, so a temporary file
// abandoned in either one shows up.
class Music : public Desk {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // GTEST_SKIP returns from SetUp, so the test body does not run and no server exists. TearDown
    // still runs, with server_ null and root_ empty.
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed for the Windows build under Wine; the "
                    "excerpts are tested in the Linux build";
#endif
    Desk::SetUp();
    start();
  }
  // A 10 s tone in the given container, made by ffmpeg.
  std::string tone(const std::string& ext, const std::vector<std::string>& codec) {
    fs::path out = root_ / ("tone" + ext);
    std::vector<std::string> args{"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=10:sample_rate=44100"};
    // Options between the input and the output apply to the output. An empty list leaves ffmpeg to
    // pick the encoder from the extension.
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out.string());
    auto made = runMedia("ffmpeg", args, mediaErrors::collect);
    EXPECT_TRUE(made) << made.error().what();
    return slurp(out);
  }
  // Names left in the music folder and the cache (the temporary files).
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const fs::path& dir : {fs::path(folders_.data) / "Music", fs::path(folders_.cache)}) {
      // With an error_code a folder that does not exist yet yields no entries instead of throwing.
      // Desk::SetUp makes no Music folder.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) names.push_back(pathToUTF8(e.path().filename()));
    }
    return names;
  }
};

}  // namespace

TEST_F(Music, ExcerptsFromWavAndM4aAreAac48kStereo) {
  struct row {
    std::string ext;
    std::vector<std::string> codec;
  };
  for (const row& r : {row{".wav", {}}, row{".m4a", {"-c:a", "aac"}}}) {
    SCOPED_TRACE(r.ext);
    std::string audio = tone(r.ext, r.codec);
    reply got = post("music?name=%D0%93%D0%B8%D0%BC%D0%BD&start=1&end=4.5", audio);
    ASSERT_EQ(got.code, 200) << got.body;
    std::smatch m;
    std::string body = got.body;
    // The five characters before the extension are matched by alphabet only, so the file is found
    // through the captured name.
    ASSERT_TRUE(std::regex_match(body, m, std::regex("\"(Гимн · 1\\.0–4\\.5 · [A-Z2-7]{5}\\.m4a)\"\n")))
        << body;
    fs::path file = fs::path(folders_.data) / "Music" / pathFromUTF8(m[1].str());
    auto probe = probeJSON({"-v", "error", "-show_entries",
                            "stream=codec_name,sample_rate,channels,duration", "-of", "json",
                            file.string()});
    ASSERT_TRUE(probe) << probe.error().what();
    ASSERT_EQ(probe->streams.size(), 1u);
    EXPECT_EQ(probe->streams[0].codecName, "aac");
    // 4.5 - 1 = 3.5 s. AAC stores frames of 1024 samples, about 21 ms at 48 kHz, so the length
    // need not be exact.
    EXPECT_NEAR(probe->streams[0].duration.value_or(0), 3.5, 0.05);
    auto raw = runMedia("ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels",
                                    "-of", "csv=p=0", file.string()});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->output, "48000,2\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{m[1].str()});
    // Removed so that the next row's leftovers() sees only its own file.
    fs::remove(file);
  }
}

TEST_F(Music, RefusedAudioLeavesNothing) {
  std::string wav = tone(".wav", {});
  std::string webm = tone(".webm", {"-c:a", "libopus"});
  struct row {
    const char* name;
    std::string query, body, error;
  };
  const std::vector<row> rows = {
      // A start past the end makes a valid file without samples.
      {"past the end", "name=x&start=20&end=25", wav, "Не удалось прочитать аудиофайл"},
      {"webm is not an accepted format", "name=x&start=0&end=3", webm, "Не удалось прочитать аудиофайл"},
      {"text", "name=x&start=0&end=3", "not audio at all", "Не удалось прочитать аудиофайл"},
      {"too short", "name=x&start=0&end=0.05", wav, "Проверь границы отрывка"},
      {"negative start", "name=x&start=-1&end=3", wav, "Проверь границы отрывка"},
      {"past six hours", "name=x&start=0&end=21600.5", wav, "Проверь границы отрывка"},
      {"not a number", "name=x&start=a&end=3", wav, "Проверь границы отрывка"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The error text tells which check refused: bad bounds, such as 21600.5 s against 6 * 3600 =
    // 21600, or audio that could not be read.
    EXPECT_EQ(post("music?" + r.query, r.body).body, "{\"error\":\"" + r.error + "\"}\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Music, NameOfOnlySymbolsBecomesTrack) {
  std::string wav = tone(".wav", {});
  reply got = post("music?name=%21%40%23%20.&start=0&end=2", wav);
  // Only the beginning is compared, because the rest of the name differs from run to run.
  const std::string begins = "\"Трек · 0.0–2.0 · ";
  EXPECT_EQ(got.body.substr(0, begins.size()), begins);
}
