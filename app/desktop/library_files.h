// The media files the desktop API lists and serves: reels, music excerpts,
// built-in songs, look previews and cached demos, each a flat folder of
// files with one extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/base/failure.h"
#include "app/base/stream.h"
#include "app/platform/platform.h"

namespace orvane {

// One listed media file: its bare name and its modification time in Unix
// seconds.
struct videoItem {
  std::string file;
  std::int64_t modified = 0;
};

// The visible regular files of `folder` whose lower-cased name ends with
// `extension` (given in lower case), newest first; equal times keep name
// order. Links, folders and names beginning with "." are left out; an
// unreadable folder lists as empty.
std::vector<videoItem> listMedia(const std::string& folder, const std::string& extension);

// A checked media file, open for reading.
struct mediaFile {
  std::string path;
  osFile file;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // Unix seconds
};

// Whether `name` is a bare file name that safeFile may look up: not empty,
// no "/", "\", ":", NUL or other control character, not beginning with
// ".", ending with `extension` exactly (letter case counts).
bool safeName(const std::string& name, const std::string& extension);

// The file `name` in `folder`, opened without following a link and checked
// through the open handle to be a regular file (no folder, link, device,
// pipe or socket). Failures: "Недопустимое имя файла" for a name that
// safeName refuses, "Файл не найден" otherwise.
result<mediaFile> openSafe(const std::string& folder, const std::string& name,
                           const std::string& extension);
// The same, giving only the full path.
result<std::string> safeFile(const std::string& folder, const std::string& name,
                             const std::string& extension);

// Reads an open media file from `offset` on.
class mediaReader : public byteSource {
 public:
  mediaReader(const osFile& f, std::uint64_t offset) : f_(f), at_(offset) {}
  result<std::size_t> read(char* buf, std::size_t n) override;

 private:
  const osFile& f_;
  std::uint64_t at_;
};

}  // namespace orvane
