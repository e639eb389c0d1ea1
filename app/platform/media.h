// ffmpeg and ffprobe, run as child processes.
//
// Every caller gives its argument list in full; this file runs the tools
// through mediaCmd (no console window, found through the search path that
// puts the program's own bin folder first) and reads what they leave: the
// exit status (0 means the output file is complete), the error output, and
// the probe's JSON or single value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/platform/platform.h"

namespace orvane {

// Where a tool's error output goes.
enum class mediaErrors {
  passThrough,  // to our standard error stream
  collect,      // kept, and appended to the failure text
};

struct mediaRun {
  std::string output;  // standard output, whole
  std::string errors;  // error output when collected
};

// Runs `tool` ("ffmpeg", "ffprobe" or a path) with `args` to its end. A
// status other than 0 is a failure: "exit status N", followed by ": " and
// the collected error output (trimmed) when there is any.
result<mediaRun> runMedia(const std::string& tool, std::vector<std::string> args,
                          mediaErrors errors = mediaErrors::passThrough);

// One stream of an ffprobe "-of json" answer; members that were not asked
// for or not known to the tool are empty.
struct probeStream {
  std::string codecName;               // "codec_name"
  std::string codecType;               // "codec_type"
  std::string avgFrameRate;            // "avg_frame_rate", a fraction ("60/1")
  std::optional<double> duration;      // "duration", written as text
  std::string durationText;            // that text as ffprobe wrote it
  std::optional<std::int64_t> frames;  // "nb_frames", written as text
  int width = 0, height = 0;           // "width", "height"
  // avg_frame_rate as a number; 0 when it is not a fraction with a non-zero
  // denominator.
  double frameRate() const;
};

struct probeInfo {
  std::vector<probeStream> streams;
  std::optional<double> formatDuration;  // "format": {"duration": ...}
};

// Decodes ffprobe's JSON answer. Not JSON, or a member of the wrong kind, is
// a failure with the JSON library's text.
result<probeInfo> parseProbe(std::string_view json);
// Runs ffprobe with `args` (which must hold "-of" "json"), its error output
// passed through, and decodes the answer.
result<probeInfo> probeJSON(std::vector<std::string> args);
// The single value of "-of" "csv=p=0" (a duration in seconds, say).
result<double> parseProbeValue(std::string_view text);

}  // namespace orvane
