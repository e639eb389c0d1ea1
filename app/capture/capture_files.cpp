// Files of a recording run: copies, the game copy, the gameinfo.gi edit and
// the takes.
//
// [SECTION] Paths
// [SECTION] Copies       copyFile, copyRuleOf, cloneGame
// [SECTION] gameinfo.gi  editGameInfo
// [SECTION] Takes        takeFrames, framePattern, encodeTake, checkRecording
#include "app/capture/capture_files.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/base/files.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"
#include "common/cs2_game.h"
#include "common/playback_plan.h"

namespace fs = std::filesystem;

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Paths
//-----------------------------------------------------------------------------

namespace {

// Goes through fs::path so that separators follow the platform; an absolute `b` would replace `a`
// altogether.
std::string join(const std::string& a, const std::string& b) {
  return pathToUTF8(pathFromUTF8(a) / pathFromUTF8(b));
}

// ffmpeg reads a relative path whose first part holds ":" as a protocol;
// an absolute path is always a file.
std::string absolute(const std::string& p) {
  std::error_code ec;
  // The file need not exist yet, which encodeTake needs for its output names. On an error the path
  // is returned unchanged.
  fs::path a = fs::absolute(pathFromUTF8(p), ec);
  return ec ? p : pathToUTF8(a.lexically_normal());
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  // Only A to Z change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool isRegularFile(const std::string& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a file is not regular here; neither is a
  // missing file.
  return fs::is_regular_file(fs::symlink_status(pathFromUTF8(p), ec));
}

// Removes a file when the scope ends.
struct removeLater {
  std::string path;
  // A file that is already gone is no error, and a failed removal is dropped because a destructor
  // has no way to return it.
  ~removeLater() {
    std::error_code ec;
    fs::remove(pathFromUTF8(path), ec);
  }
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Copies
//-----------------------------------------------------------------------------

status copyFile(const std::string& from, const std::string& to) {
  // The source is opened first, so an unreadable one leaves no empty destination behind.
  auto in = openForReading(from);
  if (!in) return in.error();
  auto st = in->stat();
  // If stat fails, the copy is simply not runnable.
  const bool runnable = st && st->executable;
  auto out = createNewFile(to, runnable ? 0700 : 0600);
  // Returns before the cleanup below, so a file that already stood at `to` is not deleted.
  if (!out) return out.error();
  std::vector<failure> failed;
  if (auto f = copyRest(*in, *out)) failed.push_back(*f);
  // Closing is attempted even after a failed copy, since it can report late write errors and
  // Windows may refuse to remove an open file.
  if (auto f = out->close()) failed.push_back(*f);
  if (failed.empty()) return std::nullopt;
  std::error_code ec;
  fs::remove(pathFromUTF8(to), ec);
  return failed.size() == 1 ? failed.front() : failure::join(failed);
}

copyRule copyRuleOf(std::string_view rel, bool folder, bool regular, bool ownerWrite) {
  static const std::array<std::string_view, 6> leftOut{"csgo/vexo",     "csgo/movie",
                                                       "csgo/addons",   "csgo/replays",
                                                       "csgo/workshop", "csgo/screenshots"};
  const std::string path = lowerASCII(rel);
  if (folder) {
    // The whole relative path has to match: "CSGO/Addons" is left out, but "csgo/maps/addons" is
    // not. What lies below a match needs no rule, because cloneFolder never descends into it.
    for (std::string_view f : leftOut)
      if (path == f) return copyRule::leaveOut;
    return copyRule::folder;
  }
  if (!regular) return copyRule::leaveOut;
  for (std::string_view tail : {".dem", ".log", ".mdmp"})
    if (endsWith(path, tail)) return copyRule::leaveOut;
  // A .vpk its owner may not write falls through to a plain copy.
  if (endsWith(path, ".vpk") && ownerWrite) return copyRule::link;
  return copyRule::copy;
}

namespace {

// Works depth first and stops at the first failure, leaving what was already made in place. `rel`
// exists only for the rules; `from` and `to` are the real folders.
status cloneFolder(const std::string& from, const std::string& to, const std::string& rel) {
  auto entries = listFolder(from);
  if (!entries) return entries.error();
  for (const folderEntry& e : *entries) {
    // The top level gets no leading "/", as "/csgo/addons" would not match the rule list.
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    const std::string src = join(from, e.name), dst = join(to, e.name);
    switch (copyRuleOf(path, e.type == folderEntry::kind::folder, e.type == folderEntry::kind::file,
                       e.ownerWrite)) {
      case copyRule::leaveOut: break;
      case copyRule::folder:
        // The folder has to exist before its contents are cloned into it.
        if (makeDir(dst, 0700) != 0) return fileFailure("mkdir", dst, errno);
        if (auto f = cloneFolder(src, dst, path)) return f;
        break;
      case copyRule::link:
        // Hard links work only within one volume, so the copy has to be on the same one as the
        // game.
        if (auto f = hardLink(src, dst))
          return failure::wrap(
              "не удалось подключить ресурс CS2. Проверь NTFS и доступ к папке игры", *f);
        break;
      case copyRule::copy:
        if (auto f = copyFile(src, dst)) return f;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

status cloneGame(const std::string& game, const std::string& to) {
  if (makeDir(to, 0700) != 0) return fileFailure("mkdir", to, errno);
  return cloneFolder(game, to, "");
}

//-----------------------------------------------------------------------------
// [SECTION] gameinfo.gi
//-----------------------------------------------------------------------------

result<std::string> editGameInfo(std::string_view text) {
  // `game` is a prefix of `edited`, so finding it does not show whether the text was edited
  // before; that takes the second search.
  constexpr std::string_view game = "Game\tcsgo", edited = "Game\tcsgo/vexo";
  const std::size_t at = text.find(game);
  if (at == std::string_view::npos || text.find(edited) != std::string_view::npos)
    return failure("неподходящий gameinfo.gi, проверьте установку CS2");
  std::string out(text.substr(0, at));
  // The old entry is written again after the new one, and the rest of its line follows from the
  // original text. The new line ends in CRLF and is indented by three tabs.
  out += "Game\tcsgo/vexo\r\n\t\t\tGame\tcsgo";
  out += text.substr(at + game.size());
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Takes
//-----------------------------------------------------------------------------

std::int64_t takeFrames(double seconds) {
  // Written as a negation so that NaN also gives 1.
  if (!(seconds > 0)) return 1;
  // Far beyond any match; keeps the product below the 64-bit range.
  if (seconds > 1e12) seconds = 1e12;
  // The fraction is cut off: 2.5 s gives 150 + 1 = 151 frames, and 0.01 s gives 0 + 1 = 1.
  return std::int64_t(seconds * 60) + 1;
}

std::string framePattern(const std::string& folder, int sequence) {
  std::string escaped;
  // Going byte by byte is fine, as "%" never occurs inside a multi-byte UTF-8 character. A folder
  // "50%" becomes "50%%", which ffmpeg reads as one "%".
  for (char ch : folder) {
    if (ch == '%') escaped += '%';
    escaped += ch;
  }
  return join(escaped, plan::RecordingName(sequence) + "%0" +
                          std::to_string(cs2::kMovieFrameDigits) + "d.tga");
}

// The frame rate stands before the first -i because it applies to that input. The scale filter
// converts to BT.709 and the three colour options label the stream as such, so they have to change
// together. With -n and -nostdin an existing output is a failure, not a question.
std::vector<std::string> takeEncoderArgs(const std::string& pattern, const std::string& wav,
                                         const std::string& out) {
  // clang-format off
  return {"-v", "error", "-xerror", "-nostdin", "-n",
          "-framerate", "60", "-start_number", "0", "-i", pattern,
          "-i", wav,
          "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
          "-colorspace", "bt709", "-color_trc", "bt709", "-color_primaries", "bt709",
          "-c:v", "libx264", "-preset", "fast", "-crf", "16",
          "-c:a", "aac", "-b:a", "256k",
          "-movflags", "+faststart", out};
  // clang-format on
}

status encodeTake(const std::string& game, const std::string& takes, int index, const clip& c) {
  const int s = index + 1;
  const std::string frames = absolute(join(game, cs2::kMovieFramesFolder));
  const std::string firstFrame =
      plan::RecordingName(s) + std::string(cs2::kMovieFrameDigits, '0') + ".tga";
  // The recorder's folder is found among the movie folders it made, so that
  // nothing of the user's paths is read as a pattern.
  std::vector<std::string> folders;
  // A folder that cannot be listed counts as holding no recording and ends in the failure below.
  if (auto entries = listFolder(frames)) {
    for (const folderEntry& e : *entries)
      if (e.type == folderEntry::kind::folder &&
          isRegularFile(join(join(frames, e.name), firstFrame)))
        folders.push_back(e.name);
  }
  // The sound lies under a different root, in a folder of the same name as the frames' folder. The
  // path stays empty unless exactly one folder matched, since several would leave the choice open.
  const std::string wav =
      folders.size() == 1
          ? absolute(join(join(join(game, cs2::kMovieSoundFolder), folders.front()),
                          plan::RecordingName(s) + ".wav"))
          : std::string();
  // Set up before the first return that follows, so the sound is removed on failure as well as on
  // success.
  removeLater dropWav{wav};
  if (folders.size() != 1)
    return failure("CS2 не записала сцену " + std::to_string(s) +
                   ", проверьте версию демки и вход в Steam");

  const std::string take = absolute(join(takes, c.file));
  // Beside the take, so the rename stays within one folder; the name still ends in .mp4, from
  // which ffmpeg picks the container.
  const std::string part = take + ".part.mp4";
  {
    std::error_code ec;
    // A leftover partial file would make ffmpeg refuse to write, because of -n.
    fs::remove(pathFromUTF8(part), ec);
  }
  // After a successful rename nothing has this name any more, so the take itself is not touched.
  removeLater dropPart{part};
  auto encoded = runMedia(
      "ffmpeg", takeEncoderArgs(framePattern(join(frames, folders.front()), s), wav, part));
  if (!encoded) return encoded.error();
  // The extra frame of takeFrames fits the tolerance: a 10 s clip has 601 frames, about 10.017 s.
  if (auto f = checkRecording(part, c.to - c.from)) return f;
  // ffmpeg makes its files for everybody to read; a take is the user's own.
  std::error_code ec;
  fs::permissions(pathFromUTF8(part), fs::perms::owner_read | fs::perms::owner_write, ec);
  // rename replaces an older take of the same name, but only once the new one has passed the
  // check.
  fs::rename(pathFromUTF8(part), pathFromUTF8(take), ec);
  if (ec) return failure("rename " + part + " " + take + ": " + ec.message());
  return std::nullopt;
}

status checkRecording(const std::string& video, double seconds) {
  const std::string file = absolute(video);
  auto info = probeJSON({"-v", "error", "-show_entries",
                         "stream=codec_name,width,height,avg_frame_rate,duration", "-of", "json",
                         "-i", file});
  if (!info) return info.error();
  bool picture = false, sound = false;
  for (const probeStream& st : info->streams) {
    // The negated comparisons also reject NaN. For 10 s a stream of 10.25 s passes and one of 9.7
    // s fails, as does one without a duration.
    if (!st.duration || !(*st.duration > 0) || !(std::fabs(*st.duration - seconds) <= 0.25))
      return failure("длительность " + st.codecName + " " + quote(st.durationText) + " вместо " +
                     formatFixed(seconds, 3) + " с");
    if (st.codecName == "aac") sound = true;
    if (st.codecName == "h264")
      picture = st.width >= 1280 && st.height >= 720 && st.avgFrameRate == "60/1";
  }
  // A file with no streams skips the loop and fails here.
  if (!picture || !sound)
    return failure("проверьте размер окна CS2, нужны H.264 60 fps и звук AAC");
  // The sound is decoded to mono 16-bit samples at 8000 Hz, held in memory: 16000 bytes for each
  // second. -xerror turns a decoding error into a failure.
  auto samples = runMedia("ffmpeg", {"-v", "error", "-xerror", "-i", file, "-map", "0:a:0", "-ac",
                                     "1", "-ar", "8000", "-f", "s16le", "-"});
  if (!samples) return samples.error();
  // Silence means every byte is zero, so a single nonzero sample passes; empty output counts as
  // silence too.
  if (samples->output.find_first_not_of('\0') == std::string::npos)
    return failure("в звуковой дорожке тишина");
  return std::nullopt;
}

}  // namespace orvane
