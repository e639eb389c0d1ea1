/*
 * Writes an image as a PNG file when ORVANE_HAVE_STB is defined, and otherwise returns an empty
 * path.
 */
#include "pictures.h"

#include <filesystem>

#ifdef ORVANE_HAVE_STB
#include "tests/common/stb_image_write_impl.h"
#endif

namespace orvane::testing {

std::string savePicture(const std::string& name, const rgbaImage& img) {
#ifdef ORVANE_HAVE_STB
  const std::filesystem::path dir = ORVANE_PICTURES_DIR;
  std::error_code ec;
  // With ec this doesn't throw; a folder that can't be made fails the write below.
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / (name + ".png")).string();
  if (!stbi_write_png(path.c_str(), img.width(), img.height(), 4, img.data(), img.width() * 4))
    return "";
  return path;
#else
  (void)name;
  (void)img;
  return "";
#endif
}

}  // namespace orvane::testing
