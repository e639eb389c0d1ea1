// ffprobe measures, ffmpeg cuts and encodes.
#include "app/video/video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/base/text.h"
#include "app/platform/media.h"

namespace orvane {

result<double> videoDuration(const std::string& file) {
  // The whitelist limits ffprobe to the file protocol, so an input that refers to other media
  // cannot make it open a network stream.
  auto info = probeJSON({"-v", "error", "-protocol_whitelist", "file", "-select_streams", "v:0",
                         "-show_entries", "stream=duration,codec_type:format=duration", "-of",
                         "json", "-i", file});
  if (!info) return info.error();
  if (info->streams.empty()) return failure("нет видеодорожки");
  // "N/A" or no duration at all reads as none: the container's then.
  std::optional<double> d = info->streams.front().duration;
  if (!d) d = info->formatDuration;
  // The negated comparison rejects zero and negative lengths alike.
  if (!d || !std::isfinite(*d) || !(*d > 0)) return failure("не удалось определить длительность видео");
  return *d;
}

status syncVideo(const std::string& video, std::vector<clip>& clips, double offset, double rate) {
  auto d = videoDuration(video);
  if (!d) return d.error();
  for (clip& c : clips) {
    // The kills' times in the recording; a clip without kills (never passed
    // by the command line) is held to its own bounds.
    double a = (c.kills.empty() ? c.from : secondsAt(c.kills.front().tick, rate)) + offset;
    // Only the first and last kill are checked, which relies on the kills being in tick order.
    double b = (c.kills.empty() ? c.to : secondsAt(c.kills.back().tick, rate)) + offset;
    // Written as negations so that a NaN time fails as well.
    if (!(a >= 0) || !(b < *d)) {
      char head[32];
      std::snprintf(head, sizeof head, "R%d, ", c.round);
      return failure(head + escapeControls(c.player) + ": орвейн вне записи (" +
                     formatFixed(*d, 2) + " с), проверьте -offset");
    }
    // Only the kills must lie inside the recording; the lead-in and the tail are trimmed. In a 60
    // s recording a clip at 50 to 64 s becomes 50 to 60 s.
    c.video = videoRange{std::max(0.0, c.from + offset), std::min(*d, c.to + offset)};
  }
  return std::nullopt;
}

command ffmpeg(const std::string& out, std::vector<std::string> args) {
  std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-nostdin", "-xerror", "-n"};
  // The caller's args hold the input with its options first, then output options; the encoder
  // settings and `out` must follow them, as ffmpeg applies options to the next file named.
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                        "yuv420p", "-movflags", "+faststart"})
    all.emplace_back(a);
  all.push_back(out);
  command c = mediaCmd("ffmpeg", std::move(all));
  c.err = stdio::inherit;
  return c;
}

status cutVideo(const std::string& src, const std::string& out, const clip& c) {
  const videoRange r = c.video.value_or(videoRange{});
  const double length = r.videoTo - r.videoFrom;
  // With -ss before -i ffmpeg seeks in the input, and -t then counts from that point. The "?"
  // makes audio optional, and the padding turns an odd width such as 1365 into 1366, since yuv420p
  // needs even sizes.
  command cmd = ffmpeg(out, {"-ss", fsec(r.videoFrom), "-protocol_whitelist", "file", "-i", src,
                             "-t", fsec(length), "-map", "0:v:0", "-map", "0:a:0?", "-vf",
                             "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:a", "aac", "-b:a", "192k"});
  if (auto f = run(cmd)) return f;
  auto got = videoDuration(out);
  if (!got) return got.error();
  // ffmpeg can succeed although the source ran out early, so the result is measured.
  if (length - *got > 0.12)
    return failure("неполный клип " + formatFixed(*got, 2) + " из " + formatFixed(length, 2) +
                   " с");
  return std::nullopt;
}

int renderFrames(const clip& c) {
  double n = std::ceil((c.to - c.from) * viewRate);
  // The range is tested before the conversion to int; a NaN fails it and gives 0 frames.
  return n > 0 && n < 1e7 ? int(n) : 0;
}

double renderTick(const clip& c, double rate, int frame, int frames) {
  double t = c.start.value + frame * rate / viewRate;
  // The last frame lies up to one step before the clip's end, so a kill in that gap would
  // otherwise never be shown.
  if (frame == frames - 1 && !c.kills.empty()) t = std::max(t, double(c.kills.back().tick.value));
  return t;
}

status render(frameSource& source, const std::string& out, const clip& c, double rate) {
  command cmd = ffmpeg(out, {"-f", "rawvideo", "-pixel_format", "rgba", "-video_size",
                             formatInt(viewWidth) + "x" + formatInt(viewHeight), "-framerate",
                             formatInt(viewRate), "-i", "pipe:0", "-an"});
  cmd.in = stdio::pipe;
  auto ch = start(cmd);
  if (!ch) return ch.error();
  rgbaImage image(viewWidth, viewHeight);
  const int frames = renderFrames(c);
  // An empty status means no failure so far; the first failed write ends the loop.
  status wrote;
  for (int i = 0; i < frames && !wrote; ++i) {
    source.draw(image, renderTick(c, rate, i, frames));
    wrote = ch->write(image.bytes());
  }
  // End of input is what lets ffmpeg finish the file, so this must come before wait().
  ch->closeInput();
  // A write usually fails because ffmpeg has already quit, so its exit status is the more telling
  // error.
  if (auto f = ch->wait()) return f;
  return wrote;
}

}  // namespace orvane
