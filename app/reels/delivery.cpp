// Production and delivery.
#include "app/reels/delivery.h"

#include <filesystem>

#include "app/base/files.h"
#include "app/base/text.h"
#include "app/internal/cloud/client.h"
#include "app/base/unicode.h"
#include "app/internal/cloud/cloud.h"
#include "app/platform/media.h"

namespace fs = std::filesystem;

namespace orvane {

// Each digest is filled only when the build defines its macro; otherwise it stays empty and so
// matches no file.
steamTool shippedSteamTool() {
  steamTool t;
#ifdef ORVANE_ZEMBRAK_RUNNER_SHA256
  t.runnerDigest = ORVANE_ZEMBRAK_RUNNER_SHA256;
#endif
#ifdef ORVANE_ZEMBRAK_API_SHA256
  t.apiDigest = ORVANE_ZEMBRAK_API_SHA256;
#endif
#ifdef ORVANE_ZEMBRAK_APPID_SHA256
  t.appidDigest = ORVANE_ZEMBRAK_APPID_SHA256;
#endif
  return t;
}

result<std::shared_ptr<production>> makeProduction(const paths& folders, const preferences& profile,
                                                   const serviceConfig& services,
                                                   const steamTool& tool) {
  // The player is settled first because the squad check below compares every friend with it.
  auto player = profile.player(folders.home);
  if (!player) return player.error();
  if (profile.Mode == "squad")
    for (const auto& f : profile.Friends)
      if (f == *player) return failure("Убери свой SteamID из списка друзей");
  auto p = std::make_shared<production>();
  // Each assignment overwrites just that base part of the production; the fields declared in
  // production itself are set one by one afterwards.
  static_cast<paths&>(*p) = folders;
  static_cast<preferences&>(*p) = profile;
  p->playerID = *player;
  p->services = services;
  p->tool = tool;
  if (services.openService) {
    auto remote = services.openService(folders.data, services);
    if (!remote) return remote.error();
    // The service is asked for its status now, so a run with an unusable one stops before anything
    // is rendered.
    if (auto s = (*remote)->Status(); !s) return s.error();
    p->remote = std::move(*remote);
  }
  return p;
}

status production::exportVideo(const std::string& dest, const std::function<status()>& render) const {
  // A failed render returns at once and nothing is sent. After a good one, a delivery failure is
  // wrapped in text saying that the video was saved.
  if (auto f = render()) return f;
  if (!Notify) return std::nullopt;
  if (auto f = deliver(dest)) return failure::wrap("Ролик сохранён. Telegram", *f);
  return std::nullopt;
}

namespace {

// The smaller copy of a video for the bot: 720x1280 at the bitrate that
// fits its length into the limit.
status shrink(const std::string& video, const std::string& copy) {
  auto probe = runMedia("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                    "csv=p=0", video});
  if (!probe) return probe.error();
  auto d = parseProbeValue(probe->output);
  // The negated comparison also refuses NaN, which `<= 0` would let through to the division.
  if (!d || !(*d > 0) || *d > 300) return failure("Видео слишком длинное для бота");
  // 350000 kilobits are spread over the length, less 192 kbit/s for the 160k audio and the
  // container. A 60 s video gets 5833 - 192 = 5641k; the longest allowed, 300 s, gets 1166 - 192 =
  // 974k.
  const long long n = static_cast<long long>(350000 / *d) - 192;
  const std::string rate = std::to_string(n) + "k";
  auto ff = runMedia("ffmpeg", {"-v", "error", "-nostdin", "-i", video, "-vf", "scale=720:1280",
                                "-c:v", "libx264", "-preset", "veryfast", "-b:v", rate,
                                "-maxrate", rate, "-bufsize", rate, "-c:a", "aac", "-b:a", "160k",
                                "-movflags", "+faststart", copy});
  if (!ff) return ff.error();
  return std::nullopt;
}

}  // namespace

status production::deliver(const std::string& video) const {
  std::error_code ec;
  const fs::path p = pathFromUTF8(video);
  const auto size = fs::file_size(p, ec);
  if (ec) return fileFailure("stat", video, ec.value());
  std::string caption = pathToUTF8(p.filename());
  if (caption.size() >= 4 && caption.compare(caption.size() - 4, 4, ".mp4") == 0)
    caption.resize(caption.size() - 4);

  std::string send = video;
  // Declared outside the if so that the folder with the smaller copy lives until the sending below
  // has finished.
  workFolder work;
  if (size > cloud::VideoLimit) {
    auto w = makeWorkFolder(cache, ".telegram-");
    if (!w) return w.error();
    work = std::move(*w);
    send = work.file("orvane.mp4");
    if (auto f = shrink(video, send)) return f;
  }
  // An opened service takes precedence; the bot's token and chat are needed only without one.
  if (remote) return remote->SendVideo(send, caption);
  const std::string token = environmentValue("ORVANE_BOT_TOKEN"),
                    chat = environmentValue("ORVANE_CHAT_ID");
  if (token.empty() || chat.empty())
    return failure("Для личного бота задай ORVANE_BOT_TOKEN и ORVANE_CHAT_ID");
  return cloud::TelegramVideo(token, chat, send, caption, services);
}

}  // namespace orvane
