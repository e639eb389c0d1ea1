// The cameras file of a demo and the moves between its cameras.
#include "playback/cameras.h"

#include <cstdio>
#include <memory>
#include <string>

#include "core/core.h"
#include "core/later.h"
#include "core/log.h"
#include "core/platform.h"
#include "playback/side_files.h"

namespace vexo {

// Reads the JSON file next to a demo into a bounded shared list and turns requests to view one of
// its entries into console commands. LoadCameras parses without the lock and hands the result to
// PublishCameras, which replaces the list and forgets the current camera. GoToCamera, StepCamera
// and LeaveCameras then move the current index under camerasMutex and queue their commands once it
// is released. The mutex is not recursive, so none of these may be called while holding it.
std::mutex camerasMutex;
DemoCamera cameraList[kMaxCameras];
int cameraCount = 0;
int currentCamera = -1;

namespace {

void PublishCameras(const std::vector<DemoCamera>& cameras) {
  std::lock_guard<std::mutex> lock(camerasMutex);
  const size_t count = cameras.size() < size_t(kMaxCameras) ? cameras.size() : size_t(kMaxCameras);
  // Slots past the new count keep their old entries, so readers must stop at cameraCount.
  for (size_t i = 0; i < count; ++i) cameraList[i] = cameras[i];
  cameraCount = int(count);
  currentCamera = -1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Compares the first n bytes of a and b, ASCII letters in either case.
bool EqualIgnoringAsciiCase(const char* a, std::string_view b) {
  // Reaching the end of b proves only that a begins with it; a caller that wants equality compares
  // the lengths as well.
  for (char c : b) {
    if (*a == '\0' || LowerAscii(*a) != LowerAscii(c)) return false;
    ++a;
  }
  return true;
}

}  // namespace

uint32_t ParseCameraColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return 0;
  uint32_t rgb = 0;
  for (size_t i = 1; i < 7; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return 0;
    rgb = rgb << 4 | uint32_t(digit);
  }
  // For "#FF8000", r is 0xFF, g 0x80 and b 0, which gives 0xFF0080FF. The alpha byte keeps black,
  // 0xFF000000, apart from the 0 of a failed parse.
  const uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return 0xFF000000u | b << 16 | g << 8 | r;
}

std::vector<DemoCamera> ReadCameras(const Json& document) {
  std::vector<DemoCamera> cameras;
  // An array's elements, an object's values in key order; null is no camera.
  for (const Json& entry : document) {
    DemoCamera camera;
    CopyWholeCharacters(camera.name, sizeof camera.name, MemberText(entry, "name"));
    camera.x = MemberFloat32(entry, "x");
    camera.y = MemberFloat32(entry, "y");
    camera.z = MemberFloat32(entry, "z");
    camera.pitch = MemberFloat32(entry, "pitch");
    camera.yaw = MemberFloat32(entry, "yaw");
    camera.color = ParseCameraColor(MemberText(entry, "color"));
    cameras.push_back(camera);
  }
  return cameras;
}

void LoadCameras(const std::string& demoPath) {
  const std::string path = demoPath + ".cameras.json";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path, "rb"),
                                                        &std::fclose);
  if (!file) {
    LogMessage("Cameras file not found at %s", path.c_str());
    // An empty list is published on failure too, or the cameras of the previous demo would stay
    // selectable.
    PublishCameras({});
    return;
  }
  std::vector<DemoCamera> cameras;
  try {
    cameras = ReadCameras(Json::parse(file.get()));
  } catch (const Json::exception& e) {
    LogMessage("Cameras file %s can't be read: %s", path.c_str(), e.what());
    PublishCameras({});
    return;
  }
  if (cameras.size() > size_t(kMaxCameras))
    LogMessage("%zu cameras found, only the first %d are listed", cameras.size(), kMaxCameras);
  LogMessage("Cameras loaded: %zu", cameras.size());
  PublishCameras(cameras);
}

bool GoToCamera(int index) {
  char text[160];
  {
    std::lock_guard<std::mutex> lock(camerasMutex);
    if (index < 0 || index >= cameraCount) return false;
    const DemoCamera& c = cameraList[index];
    // Formatted under the lock, as c refers into the shared list.
    std::snprintf(text, sizeof text, "spec_goto %g %g %g %g %g", double(c.x), double(c.y),
                  double(c.z), double(c.pitch), double(c.yaw));
    currentCamera = index;
  }
  QueueConsoleCommand("cl_demo_freecam 0");
  QueueConsoleCommand(text);
  return true;
}

bool StepCamera(int direction) {
  int target;
  {
    std::lock_guard<std::mutex> lock(camerasMutex);
    const int count = cameraCount;
    if (count <= 0) return false;
    if (currentCamera < 0) {
      // A direction of 0 counts as backwards here and picks the last camera.
      target = direction < 1 ? count - 1 : 0;
    } else {
      // In 64 bits, so that no direction overflows; % truncates, as asked.
      target = int((count + (int64_t(direction) + currentCamera) % count) % count);
    }
  }
  // GoToCamera locks again and checks the index again, so a shorter list published in between
  // yields false. Wrapping example: with 3 cameras, going -1 from index 0 gives (3 + -1) % 3 = 2.
  return GoToCamera(target);
}

void LeaveCameras() {
  {
    std::lock_guard<std::mutex> lock(camerasMutex);
    currentCamera = -1;
  }
  QueueConsoleCommand("spec_mode 1");
  QueueConsoleCommand("cl_demo_freecam 1");
}

int FindCamera(std::string_view text) {
  std::lock_guard<std::mutex> lock(camerasMutex);
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  // Text made only of digits is never tried as a name: "2" means index 1, even if a camera is
  // called "2".
  if (digits) {
    uint64_t n = 0;
    for (char c : text) {
      n = n * 10 + uint64_t(c - '0');
      if (n > uint64_t(kMaxCameras)) return -1;  // beyond any count; no overflow
    }
    return n >= 1 && n <= uint64_t(cameraCount) ? int(n) - 1 : -1;
  }
  for (int i = 0; i < cameraCount; ++i) {
    const char* name = cameraList[i].name;
    if (std::char_traits<char>::length(name) == text.size() && EqualIgnoringAsciiCase(name, text))
      return i;
  }
  for (int i = 0; i < cameraCount; ++i)
    if (EqualIgnoringAsciiCase(cameraList[i].name, text)) return i;
  return -1;
}

}  // namespace vexo
