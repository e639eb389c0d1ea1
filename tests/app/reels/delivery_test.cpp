// Delivery: the bot's limits, sendVideo against the Telegram fake, the
// smaller copy of a large reel with real ffmpeg, and the production rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/base/files.h"
#include "app/internal/cloud/cloud.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"
#include "app/reels/delivery.h"
#include "tests/app/store/steam_fixture.h"
#include "web.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane_test;
using namespace std::chrono_literals;

namespace {

// Has the form the token check accepts; the limits test below shows a missing colon and an
// exclamation mark being refused.
const std::string token = "123456:ABC-def_ghi";

// Reads in binary so the bytes can be compared with an upload. A file that can't be opened gives
// an empty string, not a failure.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bytes that pass for an MP4: a box header of type "ftyp", then filler.
std::string mp4Bytes(std::size_t n) {
  // The explicit length 4 is needed because the literal starts with zero bytes, where the plain
  // constructor would stop.
  std::string s = std::string("\0\0\0\x18", 4) + "ftypisom";
  // The fixed seed gives the same filler on each call.
  std::mt19937 rng(3);
  while (s.size() < n) s += char(rng());
  s.resize(n);
  return s;
}

// Each test gets its own folder, a 100000-byte clip and a running fake bot. The bot is a member,
// so its port is known by the time SetUp builds the base address.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    root = freshRoot("orvane-delivery-");
    fs::create_directories(root / "cache");
    video = root / pathFromUTF8("Nuke — ACE — R07 — 0a1b2c3d.mp4");
    std::ofstream(video, std::ios::binary) << mp4Bytes(100000);
    services.telegramBase = "http://127.0.0.1:" + std::to_string(bot.port());
  }
  // Environment variables outlive a test, so both are emptied here to keep one test's token and
  // chat out of the next. The error code keeps a failed removal from throwing.
  void TearDown() override {
    setEnv("ORVANE_BOT_TOKEN", "");
    setEnv("ORVANE_CHAT_ID", "");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Passes the token and chat directly, so tests using it need no environment variables. The
  // status holds a failure, so an empty one means the video was sent.
  status send(const fs::path& file, const std::string& caption = "caption") {
    return cloud::TelegramVideo(token, "42", file.string(), caption, services);
  }
  production made() {
    production p;
    p.cache = (root / "cache").string();
    p.Notify = true;
    p.services = services;
    return p;
  }

  fs::path root, video;
  webfake::telegram bot;
  serviceConfig services;
};

// Turns success into an empty string, so one comparison covers both outcomes.
std::string what(const status& s) { return s ? s->what() : ""; }

}  // namespace

TEST_F(Delivery, TheBotsLimitsComeBeforeAnyUpload) {
  const fs::path empty = root / "empty.mp4", notMP4 = root / "x.mp4", big = root / "big.mp4";
  std::ofstream(empty).close();
  std::ofstream(notMP4, std::ios::binary) << std::string(64, 'x');
  std::ofstream(big, std::ios::binary) << mp4Bytes(100);
  // Keeps the valid MP4 start and grows the file to one byte over 50,000,000, so only the size can
  // be the reason for refusal.
  fs::resize_file(big, 50000001);
  std::string cyrillic;
  // Each ж takes two bytes, so the accepted caption is 2048 bytes long: the limit of 1024 counts
  // characters.
  for (int i = 0; i < 1024; ++i) cyrillic += "ж";
  struct row {
    fs::path file;
    std::string caption;
    const char* failure;
  };
  // Broken UTF-8 gets the same answer as a caption that is too long, and an empty file, a folder
  // and a missing path get the same answer as a file that is too big.
  const row rows[] = {
      {video, cyrillic, ""},
      {video, cyrillic + "ж", "подпись Telegram длиннее 1024 символов"},
      {video, "\xff\xfe", "подпись Telegram длиннее 1024 символов"},
      {empty, "c", "бот Telegram принимает видео до 50 МБ"},
      {big, "c", "бот Telegram принимает видео до 50 МБ"},
      {root, "c", "бот Telegram принимает видео до 50 МБ"},
      {root / "missing.mp4", "c", "бот Telegram принимает видео до 50 МБ"},
      {notMP4, "c", "нужен файл MP4"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file.filename().string() + " " + std::to_string(r.caption.size()));
    auto v = cloud::openVideo(r.file.string(), r.caption);
    EXPECT_EQ(v ? std::string() : v.error().what(), r.failure);
  }
  // Token and chat are checked before the file is looked at.
  for (auto [t, c] : {std::pair{"no-colon", "42"}, {"12:ab!", "42"}, {"12:ab", "   "}, {"12:ab", ""}})
    EXPECT_EQ(what(cloud::TelegramVideo(t, c, (root / "missing.mp4").string(), "c", services)),
              "проверь токен и чат Telegram")
        << t << "|" << c;
  EXPECT_TRUE(bot.requests().empty());
}

TEST_F(Delivery, SendVideoStreamsTheMultipartBody) {
  ASSERT_FALSE(send(video, "Nuke — ACE — R07 — 0a1b2c3d"));
  const auto got = bot.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/bot" + token + "/sendVideo");
  // The length announced in the header must match what arrives, so it has to be right before the
  // body is streamed.
  EXPECT_EQ(got[0].declaredLength, got[0].body.size());
  EXPECT_EQ(got[0].headers.at("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  // The parts are checked by position: chat, caption, a flag, then the file. The file travels
  // under a fixed name, and its own name shows only in the caption.
  const auto parts = webfake::formParts(got[0]);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].data, "42");
  EXPECT_EQ(parts[1].data, "Nuke — ACE — R07 — 0a1b2c3d");
  EXPECT_EQ(parts[2].data, "true");
  EXPECT_EQ(parts[3].filename, "orvane.mp4");
  EXPECT_EQ(parts[3].data, slurp(video));
}

TEST_F(Delivery, AnswersOtherThanOkHaveTheFixedTexts) {
  const std::string refused = "Telegram не принял ролик. Проверь подключение бота к чату";
  // Any reply that isn't a success means the video was refused. With no reply the video may still
  // have arrived, so that text asks to check the chat before repeating.
  const std::pair<webfake::telegramMode, std::string> rows[] = {
      {webfake::telegramMode::refused, refused},
      {webfake::telegramMode::error500, refused},
      {webfake::telegramMode::redirect, refused},
      {webfake::telegramMode::silent, "Telegram не подтвердил отправку. Проверь чат перед повтором"},
  };
  // Bounds the wait on the silent bot, which would otherwise hold the test for the configured
  // timeout.
  services.uploadTimeout = 1500ms;
  for (const auto& [mode, text] : rows) {
    bot.mode = mode;
    EXPECT_EQ(what(send(video)), text) << int(mode);
  }
  // Nobody listening.
  services.telegramBase = "http://127.0.0.1:9";
  EXPECT_EQ(what(send(video)), "Telegram не подтвердил отправку. Проверь чат перед повтором");
}

#ifdef WEBFAKE_TLS
TEST_F(Delivery, TelegramOverTLSWithTheRightAndAWrongAuthority) {
  webfake::authority ca, other;
  webfake::telegram secure(ca.issue({"api.telegram.org"}));
  ca.write(root / "ca.pem");
  other.write(root / "other.pem");
  services.telegramBase = "https://api.telegram.org";
  // Sends connections for the real host name to the local port, so the certificate is still
  // checked against api.telegram.org.
  services.transport.connectTo = {{"api.telegram.org", "443", "127.0.0.1", std::to_string(secure.port())}};
  services.transport.caFile = (root / "ca.pem").string();
  EXPECT_FALSE(send(video));
  services.transport.caFile = (root / "other.pem").string();
  EXPECT_EQ(what(send(video)), "Telegram не подтвердил отправку. Проверь чат перед повтором");
  // Still one request: with the wrong authority the connection ends in the handshake, before any
  // of the video is sent.
  EXPECT_EQ(secure.requests().size(), 1u);
}
#endif

TEST_F(Delivery, DeliverNeedsBothVariablesAndExportKeepsTheFile) {
  production p = made();
  // Only the token is set at first, which must already be refused; the chat follows below.
  setEnv("ORVANE_BOT_TOKEN", token);
  EXPECT_EQ(what(p.deliver(pathToUTF8(video))), "Для личного бота задай ORVANE_BOT_TOKEN и ORVANE_CHAT_ID");
  setEnv("ORVANE_CHAT_ID", "42");
  ASSERT_FALSE(p.deliver(pathToUTF8(video)));
  EXPECT_EQ(webfake::formParts(bot.requests().back())[1].data, "Nuke — ACE — R07 — 0a1b2c3d");

  bot.mode = webfake::telegramMode::refused;
  const fs::path dest = root / "reel.mp4";
  // The callback stands in for the render. It succeeds and writes the file, then the bot refuses
  // it, so the message must say both that the reel is saved and why it wasn't sent.
  auto f = p.exportVideo(dest.string(), [&]() -> status {
    std::ofstream(dest, std::ios::binary) << mp4Bytes(5000);
    return std::nullopt;
  });
  EXPECT_EQ(what(f), "Ролик сохранён. Telegram: Telegram не принял ролик. Проверь подключение бота к чату");
  EXPECT_TRUE(fs::exists(dest));
  // A failed render is returned as it is, and nothing is sent.
  const std::size_t sent = bot.requests().size();
  EXPECT_EQ(what(p.exportVideo(dest.string(), [] { return status(failure("монтаж FFmpeg: exit status 1")); })),
            "монтаж FFmpeg: exit status 1");
  p.Notify = false;
  EXPECT_FALSE(p.exportVideo(dest.string(), [] { return status(); }));
  EXPECT_EQ(bot.requests().size(), sent);
}

TEST_F(Delivery, SquadWithThePlayerAmongTheFriendsIsRefused) {
  paths folders;
  folders.home = root.string();
  preferences profile;
  profile.Steam = "76561198012345678";
  profile.Mode = "squad";
  profile.Friends = {"76561198012345679", "76561198012345678"};
  auto p = makeProduction(folders, profile);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().what(), "Убери свой SteamID из списка друзей");
  // Removes the last friend, which is the player's own id; the one left is enough for a squad.
  profile.Friends.pop_back();
  p = makeProduction(folders, profile);
  ASSERT_TRUE(p) << p.error().what();
  EXPECT_EQ((*p)->playerID, "76561198012345678");
}

#ifndef _WIN32
namespace {

// A real video of `seconds` (small picture, a tone), padded with a "free"
// box at its end to exactly `size` bytes.
void paddedVideo(const fs::path& out, int seconds, std::uint64_t size) {
  // The output path goes through the shell in single quotes, so it must not contain one itself.
  const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i color=c=gray:size=64x64:rate=5 -f lavfi "
                          "-i sine=sample_rate=48000 -t " + std::to_string(seconds) +
                          " -c:v libx264 -preset ultrafast -c:a aac -b:a 32k '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::uint64_t have = fs::file_size(out);
  // The padding length is an unsigned difference, so the encoded file has to be smaller than the
  // target. A failed assertion here leaves only this helper; the calling test runs on.
  ASSERT_LT(have, size);
  // The box size counts its own 8-byte header and is stored with the highest byte first. A
  // 1,000,000-byte video padded to 50,000,001 gets a box of 49,000,001.
  const std::uint32_t box = std::uint32_t(size - have);
  const char head[8] = {char(box >> 24), char(box >> 16), char(box >> 8), char(box), 'f', 'r', 'e', 'e'};
  std::ofstream(out, std::ios::binary | std::ios::app).write(head, 8);
  // Fills the rest of the box with zeros without writing them out by hand.
  fs::resize_file(out, size);
}

}  // namespace

TEST_F(Delivery, ALargeReelIsSentAsASmallerCopy) {
  const fs::path large = root / "Nuke — 4K — R04 — 0a1b2c3d.mp4";
  paddedVideo(large, 60, 50000001);
  // ffmpeg as the fake persona, which writes down its arguments and runs
  // the real one.
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(programPath()).parent_path() / "fakechild", bin / "ffmpeg");
  // Looked up before PATH changes, otherwise it would find the fake and the fake would start
  // itself.
  auto real = lookPath("ffmpeg");
  ASSERT_TRUE(real);
  const std::string path = std::getenv("PATH");
  setEnv("PATH", bin.string() + ":" + path);
  setEnv("FAKE_FFMPEG_MODE", "shorten:0");
  setEnv("FAKE_FFMPEG_REAL", *real);
  setEnv("FAKE_FFMPEG_LOG", (root / "ffmpeg.jsonl").string());
  setEnv("ORVANE_BOT_TOKEN", token);
  setEnv("ORVANE_CHAT_ID", "42");
  production p = made();
  status sent = p.deliver(large.string());
  // Restored before the assertion, so a failed delivery can't leave the fake first on PATH for
  // later tests.
  setEnv("PATH", path);
  ASSERT_FALSE(sent) << sent->what();

  // Parsed as a single JSON value, so a second ffmpeg run in the log would make this throw.
  const auto run = nlohmann::json::parse(slurp(root / "ffmpeg.jsonl"));
  // The work folder's name isn't known beforehand, so the path is taken from the last argument and
  // checked piece by piece below.
  const std::string copy = run["argv"].back();
  // The bitrate follows from the length: 5641k and 160k over 60 seconds make about 348 megabits,
  // or 43.5 MB, which leaves room under the 50 MB limit.
  EXPECT_EQ(run["argv"],
            (nlohmann::json{"-v", "error", "-nostdin", "-i", large.string(), "-vf", "scale=720:1280",
                            "-c:v", "libx264", "-preset", "veryfast", "-b:v", "5641k", "-maxrate",
                            "5641k", "-bufsize", "5641k", "-c:a", "aac", "-b:a", "160k", "-movflags",
                            "+faststart", copy}));
  EXPECT_EQ(fs::path(copy).filename(), "orvane.mp4");
  EXPECT_EQ(fs::path(copy).parent_path().parent_path(), root / "cache");
  EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));  // the work folder is gone

  const auto parts = webfake::formParts(bot.requests().back());
  ASSERT_EQ(parts.size(), 4u);
  // The caption comes from the original reel, not from the copy's fixed name.
  EXPECT_EQ(parts[1].data, "Nuke — 4K — R04 — 0a1b2c3d");
  EXPECT_LE(parts[3].data.size(), 50000000u);
  // Probes what the bot received, not the local copy, to show that the upload is a readable video
  // of the new size.
  std::ofstream(root / "received.mp4", std::ios::binary) << parts[3].data;
  auto probe = probeJSON({"-v", "error", "-show_entries", "stream=width,height", "-of", "json",
                          (root / "received.mp4").string()});
  ASSERT_TRUE(probe) << probe.error().what();
  EXPECT_EQ(probe->streams.at(0).width, 720);
  EXPECT_EQ(probe->streams.at(0).height, 1280);
}

TEST_F(Delivery, ALargeReelTooLongForTheBotLeavesNothing) {
  const fs::path large = root / "long.mp4";
  // Same size as in the test above but 301 seconds instead of 60, so the length alone makes the
  // difference.
  paddedVideo(large, 301, 50000001);
  setEnv("ORVANE_BOT_TOKEN", token);
  setEnv("ORVANE_CHAT_ID", "42");
  production p = made();
  EXPECT_EQ(what(p.deliver(large.string())), "Видео слишком длинное для бота");
  // The refusal must leave no work folder behind and come before anything is sent.
  EXPECT_TRUE(fs::is_empty(root / "cache"));
  EXPECT_TRUE(bot.requests().empty());
}
#endif
