// Reel names.
//
// A reel is named "<map> — <title> — R<nn> — <demo key>.mp4" (the separators
// are a space, an em dash and a space); a re-cut in another look adds " · "
// and the look's name ("… · Noir.mp4", "… · Noir 2.mp4").
#pragma once

namespace re2 {
class RE2;
}

namespace orvane {

// Recognises reel names:
//   ^(.+ — .+ — R[0-9]+ — ([0-9a-f]{8}))(?: · [A-Za-z]+(?: [0-9]+)?)?\.mp4$
// group 1 is the base name, group 2 the demo key. Built once; read-only.
const re2::RE2& reelNamePattern();

}  // namespace orvane
