// Video tools of the one-shot command line: clips cut from the player's own
// screen recording, and rendered views of a clip piped into ffmpeg.
//
// Every tool runs ffmpeg or ffprobe as a child process on the caller's task;
// the tools' error output goes to our standard error stream, and their
// failures come back unchanged ("exit status 1").
#pragma once

#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/match/highlights.h"
#include "app/platform/platform.h"
#include "app/video/frames.h"

namespace orvane {

// The length in seconds of a video file: its first video stream's duration,
// or the container's when the stream has none (Matroska, "N/A"). Fails with
// "нет видеодорожки" without a video stream and with "не удалось определить
// длительность видео" when neither is a finite number above 0.
result<double> videoDuration(const std::string& file);

// Places every clip in a recording made alongside the demo: `offset` is the
// time in the video minus the time in the demo. A clip whose kills fall
// before the recording's start or at or after its end stops the walk with
// "R%d, %s: орвейн вне записи (%.2f с), проверьте -offset"; the clips before
// it keep their new ranges. Ranges are clamped to the recording.
status syncVideo(const std::string& video, std::vector<clip>& clips, double offset, double rate);

// The shared ffmpeg command: quiet, no overwriting ("-n": an existing `out`
// makes ffmpeg fail), `args`, then H.264 at quality 18 with the "veryfast"
// preset, yuv420p, the index at the front, and last `out`. Its error output
// goes to our standard error stream; the caller sets standard input.
command ffmpeg(const std::string& out, std::vector<std::string> args);

// Cuts clip `c` (its video range set) out of recording `src` into `out`: the
// first video stream padded to even sizes at the recording's frame rate,
// and the first audio stream, if any, as AAC. A result more than 0.12 s
// shorter than asked fails with "неполный клип %.2f из %.2f с" (the file
// stays where ffmpeg wrote it).
status cutVideo(const std::string& src, const std::string& out, const clip& c);

// Renders clip `c` of a demo with tick rate `rate` into `out`: viewRate
// frames a second, ceil((to - from) * viewRate) of them, frame i showing
// tick start + i * rate / viewRate (the last at least the clip's last kill),
// each drawn by `source` into one reused image and piped to ffmpeg as raw
// RGBA. ffmpeg's failure comes first, then a failed write.
status render(frameSource& source, const std::string& out, const clip& c, double rate);

// The frame count and the tick of each frame of render().
int renderFrames(const clip& c);
double renderTick(const clip& c, double rate, int frame, int frames);

}  // namespace orvane
