// The two fonts built into the program for the clip renderer: DejaVu Sans
// Bold and DejaVu Sans Mono (Debian's fonts-dejavu-core), which cover Latin,
// Cyrillic and "…". Their licence (Bitstream Vera's, with the DejaVu
// changes in the public domain) is built in beside them.
#pragma once

#include <cstddef>

namespace orvane {

struct embeddedFont {
  const unsigned char* data;
  std::size_t size;
};

embeddedFont boldFont();
embeddedFont monoFont();
// The fonts' copyright and licence, as the font package ships them.
const char* fontLicence();

}  // namespace orvane
