// The web page built into the program: index.html, app.js, app.css and
// mark.svg from app/desktop, embedded as bytes by a build step that reruns
// when a file changes.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane {

struct pageFile {
  std::string_view name;  // "index.html", "app.js", "app.css", "mark.svg"
  std::string_view bytes;
};

// The file of that name, or null.
const pageFile* findPageFile(std::string_view name);

}  // namespace orvane
