// ffmpeg and ffprobe run for real: the encoders the reels need, output files,
// exit status with error output, raw frames on standard input, the probe's
// JSON and single-value answers.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/base/text.h"
#include "app/platform/media.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The Windows build runs where no Windows build of the tools is installed.
    if (!lookPath("ffmpeg").ok() || !lookPath("ffprobe").ok())
      GTEST_SKIP() << "no ffmpeg for Windows";
#endif
    // The clock's tick count goes into the name, so each test works in a folder of its own and
    // does not meet another's output.
    dir_ = fs::temp_directory_path() /
           ("orvane-media-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  // GoogleTest calls this after a skipped SetUp too, when dir_ is still empty. The error_code form
  // of remove_all reports a failed removal through ec, which is not looked at, so cleaning up does
  // not fail a test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Only builds the name and creates nothing, which lets a test ask for a file that must be
  // missing.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Leading arguments of the encoding runs. Without banner and progress lines the error output holds
// little but the error itself, and -xerror makes ffmpeg exit when it meets one.
const std::vector<std::string> quiet{"-hide_banner", "-loglevel", "error", "-nostdin", "-xerror"};

// a is taken by value, so the shared quiet list stays as it is. b goes last because ffmpeg reads
// its arguments by position, with the output name at the end.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST_F(Media, TheEncodersAndFiltersTheReelsUseArePresent) {
  auto enc = runMedia("ffmpeg", {"-hide_banner", "-encoders"});
  ASSERT_TRUE(enc.ok()) << enc.error().what();
  // The blanks on both sides match a whole word of the listing: " libx264 " is not found in
  // "libx264rgb". EXPECT, unlike ASSERT, lets the loop go on and name each missing encoder in one
  // run.
  for (const char* name : {" libx264 ", " aac "})
    EXPECT_NE(enc->output.find(name), std::string::npos) << name;
  auto filters = runMedia("ffmpeg", {"-hide_banner", "-filters"});
  ASSERT_TRUE(filters.ok());
  // Every filter of the reels' graphs, the music input, the video tools and
  // the weekly colour grades.
  for (const char* name :
       {" setpts ",   " fps ",         " tpad ",     " trim ",      " aresample ",  " asetpts ",
        " atempo ",   " apad ",        " atrim ",    " afade ",     " concat ",     " settb ",
        " split ",    " crop ",        " scale ",    " boxblur ",   " eq ",         " colorbalance ",
        " vignette ", " overlay ",     " zoompan ",  " setsar ",    " unsharp ",    " drawbox ",
        " chromashift ", " drawgrid ", " null ",     " fade ",      " format ",     " volume ",
        " acompressor ", " amix ",     " alimiter ", " hue ",       " noise ",      " anullsrc ",
        " pad "})
    EXPECT_NE(filters->output.find(name), std::string::npos) << name;
  auto muxers = runMedia("ffmpeg", {"-hide_banner", "-muxers"});
  ASSERT_TRUE(muxers.ok());
  for (const char* name : {" mp4 ", " ipod ", " matroska "})
    EXPECT_NE(muxers->output.find(name), std::string::npos) << name;
}

TEST_F(Media, EncodeThenProbe) {
  std::string out = path("clip.mp4");
  // Both inputs are generated, one second long, so the answers are known beforehand: 64x48 pixels,
  // 30 frames at 30 a second, and a tone as the second stream.
  auto r =
      runMedia("ffmpeg",
               with(quiet, {"-f",        "lavfi",
                            "-i",        "testsrc=size=64x48:rate=30:duration=" + fsec(1),
                            "-f",        "lavfi",
                            "-i",        "sine=frequency=440:sample_rate=48000:duration=" + fsec(1),
                            "-c:v",      "libx264",
                            "-preset",   "veryfast",
                            "-pix_fmt",  "yuv420p",
                            "-c:a",      "aac",
                            "-b:a",      "128k",
                            "-shortest", out}));
  ASSERT_TRUE(r.ok()) << r.error().what();
  ASSERT_TRUE(fs::is_regular_file(out));

  auto info = probeJSON({"-v", "error", "-show_entries",
                         "stream=width,height,nb_frames,codec_name,codec_type,avg_frame_rate,"
                         "duration:format=duration",
                         "-of", "json", out});
  ASSERT_TRUE(info.ok()) << info.error().what();
  // Guards the indexing below: stream 0 is the picture and stream 1 the sound.
  ASSERT_EQ(info->streams.size(), 2u);
  const auto& v = info->streams[0];
  EXPECT_EQ(v.codecName, "h264");
  EXPECT_EQ(v.codecType, "video");
  EXPECT_EQ(v.width, 64);
  EXPECT_EQ(v.height, 48);
  EXPECT_EQ(v.avgFrameRate, "30/1");
  // ffprobe gives the rate as a fraction in text, and frameRate divides it: 30/1 is 30.
  EXPECT_DOUBLE_EQ(v.frameRate(), 30);
  EXPECT_EQ(v.frames, 30);
  ASSERT_TRUE(v.duration);
  EXPECT_NEAR(*v.duration, 1.0, 0.01);
  EXPECT_EQ(v.durationText, "1.000000");  // as ffprobe wrote it
  EXPECT_EQ(info->streams[1].codecName, "aac");
  // A sound stream has no picture size; the missing width reads as 0 and is no failure.
  EXPECT_EQ(info->streams[1].width, 0);
  ASSERT_TRUE(info->formatDuration);

  // "csv=p=0" leaves out the section name, so the output is the bare number that parseProbeValue
  // expects. The tolerance is wider than for the picture, because aac works in blocks of 1024
  // samples and need not end exactly at one second.
  auto csv = runMedia("ffprobe",
                      {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out});
  ASSERT_TRUE(csv.ok());
  auto d = parseProbeValue(csv->output);
  ASSERT_TRUE(d.ok()) << d.error().what();
  EXPECT_NEAR(*d, 1.0, 0.05);
}

TEST_F(Media, RawFramesOnStandardInput) {
  std::string out = path("frames.mp4");
  // "-nostdin" in quiet only turns off ffmpeg's keyboard commands; "pipe:0" still reads the frames
  // from standard input.
  command c = mediaCmd(
      "ffmpeg", with(quiet, {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", "16x16", "-r", "60", "-i",
                             "pipe:0", "-c:v", "libx264", "-pix_fmt", "yuv420p", out}));
  c.in = stdio::pipe;
  // Captured so that a failed encode can print what ffmpeg said.
  c.err = stdio::capture;
  auto ch = start(c);
  ASSERT_TRUE(ch.ok()) << ch.error().what();
  // One rgba frame is 16 * 16 * 4 = 1024 bytes. Raw video has no marks between frames and ffmpeg
  // cuts the stream by size alone, so a frame of another length would shift all that follow.
  std::string frame(16 * 16 * 4, '\0');
  for (int i = 0; i < 12; ++i) {
    // Within a frame the four channel values repeat, and each frame is 20 higher than the last.
    // The highest value, 11 * 20 + 3 = 223, still fits a byte.
    for (std::size_t p = 0; p < frame.size(); ++p) frame[p] = static_cast<char>(i * 20 + p % 4);
    ASSERT_FALSE(ch->write(frame));
  }
  // The end of input tells ffmpeg that no more frames come; without it ffmpeg would go on reading
  // and wait would not return.
  ch->closeInput();
  auto err = ch->wait();
  ASSERT_FALSE(err) << err->what() << ch->errors();
  auto info = probeJSON(
      {"-v", "error", "-show_entries", "stream=nb_frames,avg_frame_rate", "-of", "json", out});
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->streams.size(), 1u);
  EXPECT_EQ(info->streams[0].frames, 12);
  EXPECT_EQ(info->streams[0].avgFrameRate, "60/1");
}

TEST_F(Media, FailuresCarryTheStatusAndErrorOutput) {
  std::string missing = path("missing.mp4");
  // With collect the failure's text is the exit status, a colon and ffmpeg's error output. The
  // probeJSON call at the end of this test gives the status alone.
  auto r = runMedia("ffmpeg", with(quiet, {"-i", missing, path("x.mp4")}), mediaErrors::collect);
  ASSERT_FALSE(r.ok());
  // rfind from position 0 can match only at the start, so this is a "begins with" check.
  EXPECT_EQ(r.error().what().rfind("exit status 1: ", 0), 0u) << r.error().what();
  EXPECT_NE(r.error().what().find("No such file or directory"), std::string::npos)
      << r.error().what();
  EXPECT_FALSE(fs::exists(path("x.mp4")));

  // "-n" refuses to overwrite: the old output stays.
  std::string kept = path("kept.mp4");
  {
    std::FILE* f = std::fopen(kept.c_str(), "wb");
    std::fputs("old", f);
    std::fclose(f);
  }
  r = runMedia("ffmpeg", with(quiet, {"-n", "-f", "lavfi", "-i", "testsrc=duration=0.1", kept}),
               mediaErrors::collect);
  ASSERT_FALSE(r.ok());
  // Three bytes is the length of "old", so a rewritten file would show by its size.
  EXPECT_EQ(fs::file_size(kept), 3u);

  auto probe =
      probeJSON({"-v", "error", "-of", "json", "-show_entries", "stream=codec_name", missing});
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().what(), "exit status 1");
}

TEST(MediaProbe, DecodesAnswers) {
  // Feeds the parser directly, without a process. 30000/1001 gives 29.97, while "0/0" must give 0
  // and not a division by zero. ffprobe writes durations and frame counts as strings but sizes as
  // numbers, and the text has both.
  auto ok =
      parseProbe(R"({"programs":[],"streams":[{"codec_name":"h264","avg_frame_rate":"30000/1001",
      "duration":"2.002000","nb_frames":"60","width":1080,"height":1920},{"avg_frame_rate":"0/0"}]})");
  ASSERT_TRUE(ok.ok()) << ok.error().what();
  ASSERT_EQ(ok->streams.size(), 2u);
  EXPECT_NEAR(ok->streams[0].frameRate(), 29.97, 0.001);
  EXPECT_EQ(ok->streams[0].frames, 60);
  EXPECT_DOUBLE_EQ(*ok->streams[0].duration, 2.002);
  EXPECT_EQ(ok->streams[1].frameRate(), 0);
  EXPECT_FALSE(ok->streams[1].duration);
  EXPECT_FALSE(ok->formatDuration);

  // An object without streams is a valid answer, unlike the empty text further down, which is no
  // JSON.
  EXPECT_TRUE(parseProbe("{}").ok());
  // A frame count that is no finite number is no count.
  for (const char* n : {"nan", "inf", "1e300"}) {
    // nb_frames is text, so a word like "nan" can reach the number conversion. Only the count is
    // lost; the rest of the answer stays good.
    auto odd = parseProbe(std::string(R"({"streams":[{"nb_frames":")") + n + "\"}]}");
    ASSERT_TRUE(odd.ok()) << n;
    EXPECT_FALSE(odd->streams[0].frames) << n;
  }
  EXPECT_FALSE(parseProbe("").ok());
  EXPECT_FALSE(parseProbe(R"({"streams":[{"width":"wide"}]})").ok());
  // A size must be a whole number that fits.
  for (const char* size : {"1080.5", "1e+30", "-1e+30", "5000000000", "-1"}) {
    // A bad size fails the whole answer, unlike a bad frame count. 5000000000 needs more than 32
    // bits, and the message must end with the value as it was given.
    auto odd = parseProbe(std::string(R"({"streams":[{"width":)") + size + "}]}");
    ASSERT_FALSE(odd.ok()) << size;
    EXPECT_EQ(odd.error().what(), std::string("ffprobe: неверный размер кадра: ") + size);
  }
  EXPECT_FALSE(parseProbe(R"({"streams":{}})").ok());

  // The newline that ffprobe puts after the value is accepted. "N/A", its word for an unknown
  // value, must be a failure and not 0.
  EXPECT_DOUBLE_EQ(*parseProbeValue("12.500000\n"), 12.5);
  EXPECT_FALSE(parseProbeValue("N/A\n").ok());
  EXPECT_FALSE(parseProbeValue("").ok());
}
