// The one-shot command line: its flags, and the export that reads one demo,
// lists its kill series by a selection and exports them into an empty or new
// folder, always with the index file highlights.json.
//
// [SECTION] Flags
// [SECTION] Export
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/base/flags.h"
#include "app/match/demo.h"
#include "app/match/highlights.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Flags
//-----------------------------------------------------------------------------

// Everything the flags set.
struct options : selection {
  std::string out = "highlights";
  std::string format = "mp4";
  std::string video;
  std::string mesh;
  std::string source;
  double offset = 0;
};

// The flag table of the one-shot command line, declared once: `set` is the
// flag set of the program "orvane" bound to the fields below, with the
// program's usage (its synopsis line, then the sorted flag list) for -h and
// every fault. Parse with set.parse(); the demo path is what set.args() holds.
struct oneshotFlags {
  std::string player, out, format, source, video, mesh;
  std::int64_t min = 0, top = 0;
  double gap = 0, before = 0, after = 0, offset = 0;
  flagSet set{"orvane"};

  oneshotFlags();
  // The values as the export's options; the counts are held within int.
  options values() const;
};

//-----------------------------------------------------------------------------
// [SECTION] Export
//-----------------------------------------------------------------------------

// The export. Prints a line per series on the standard error stream and the
// path of highlights.json on the standard output; returns the failure whose
// text the user sees. The output folder gets only finished files; the work
// folder and a temporary demo are removed on every way out.
status run(const std::string& demo, const options& o);

// The file name of the clip at `place` (from 1) with extension `ext`:
// "03_r12_Player_One_4k_58112.mp4".
std::string clipFileName(size_t place, const clip& c, const std::string& ext);

// highlights.json: two-space indents, a newline at the end. `input` is the
// last element of the demo path as given; `mode` the export mode; `offset`
// the video offset, left out when 0.
result<std::string> highlightsJSON(const std::string& input, const match& m,
                                   const std::string& mode, double offset,
                                   const std::vector<clip>& clips);

}  // namespace orvane
