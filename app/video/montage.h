// The reel montage: the recorded takes of one highlight become one finished
// vertical video, 1080x1920 at 60 frames per second, H.264 with AAC sound.
//
//   edit        plans the cut list: takes trimmed around their kills, the
//               waits between kills sped up onto the soundtrack's beat, a
//               slow-motion tail at the end
//   filters     writes the plan as one ffmpeg filter graph
//   renderPlan  runs ffmpeg with the takes, the music and the title frames
//               streamed on its standard input, checks the file and moves it
//               to its final name without replacing anything
//   verifyReel  the check of a finished video
//
// Numbers in arguments and graphs never depend on the locale: seconds are
// written by fsec, other numbers by the locale-free formatters of text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/match/highlights.h"
#include "app/store/release.h"

namespace orvane {

// Reels run at 60 frames per second; the title layer is 1080x1350.
constexpr int reelRate = 60;
constexpr int reelWidth = 1080;
constexpr int reelHeight = 1920;
constexpr int titleWidth = 1080;
constexpr int titleHeight = 1350;

// One input segment of a reel, in reel order. Its playback speed is
// length / (frames / 60): above 1 faster than real time, below 1 slow motion.
struct cut {
  std::string file;   // the take
  double start = 0;   // seconds into the take
  double length = 0;  // seconds of the take
  int frames = 0;     // output frames
};

// The edit plan of one video.
struct timeline {
  std::string grade;          // an extra ffmpeg colour chain; empty for none
  std::vector<cut> cuts;
  std::vector<double> hits;   // output seconds of every kill, in order
  int frames = 0;             // the sum of the cuts' frames
  std::string style;          // the style after resolving "drop"
  double volume = 0;          // music volume 0..1

  double seconds() const { return frames / double(reelRate); }
  // The reel's ffmpeg filter graph: inputs 0..N-1 are the cuts, N the music,
  // N+1 the title frames. Needs at least one hit and one cut.
  std::string filters() const;
  // The music chain of the graph (soundtrack.cpp): level and ducking.
  std::string musicFilter() const;
};

// The look of one reel, chosen by next() of batch (soundtrack.h).
struct mix {
  std::string style;  // "volt", "rush", "noir", "arcade" or "drop"
  std::string track;  // a built-in song, "pulse", "off" or a user track's file name
  std::string file;   // the music file of a song or user track; empty otherwise
  double volume = 0.64;
  // For "drop": the week's edition, read once when the look was chosen, so
  // that the song and the style of one reel come from the same week. Unset,
  // edit reads the present week itself.
  std::optional<edition> week;

  // Seconds per beat: 60 / tempo of a built-in song, 0.4 for "pulse", else 0
  // (no beat snapping).
  double beat() const;

  // The cut list of `parts` (one take each, the clip's file, kills in tick
  // order) at demo tick rate `rate`. Pure apart from reading the week for an
  // unresolved "drop". Parts without kills are passed over.
  timeline edit(const std::vector<clip>& parts, double rate) const;

  // ffmpeg's arguments for the music input, ending with its "-i"
  // (soundtrack.cpp). "pulse" writes workDir/beat.wav from `seed`.
  result<std::vector<std::string>> audioArgs(const std::string& workDir, std::int64_t seed,
                                             const timeline& t) const;

  // Writes the reel of `parts` at `dest`, which must not exist: the title
  // overlay shows `arena`, the round and the kills of `overlay`. Nothing
  // reaches dest unless the file passed verifyReel; an existing dest fails
  // and stays as it was; the work folder ".studio-*" beside dest is removed
  // on every way out.
  status renderPlan(const std::string& dest, double rate, const std::string& arena,
                    const orvane& overlay, const std::vector<clip>& parts) const;

  // renderPlan's ffmpeg arguments (without the program name) for a timeline
  // whose music arguments are `music`, writing `output`.
  static std::vector<std::string> renderArgs(const timeline& t,
                                             const std::vector<std::string>& music,
                                             const std::string& output);
};

// Checks a finished reel with ffprobe: an h264 stream of 1080x1920 at
// "60/1" with exactly `frames` frames, and an aac stream within 0.05 s of
// frames / 60. Else "проверка рилса (%d кадров): %s" with ffprobe's output.
status verifyReel(const std::string& path, int frames);

// "нет убийств для монтажа": the refusal of a reel without kills.
failure noKills();

}  // namespace orvane
