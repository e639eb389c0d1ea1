// Drawn frames saved as PNG files in build/pictures, so that a person can
// look at what the renderers draw.
#pragma once

#include <string>

#include "app/video/frames.h"

namespace orvane::testing {

// Writes `img` to build/pictures/<name>.png; returns the path, or empty
// where this build cannot write PNG files.
std::string savePicture(const std::string& name, const rgbaImage& img);

}  // namespace orvane::testing
