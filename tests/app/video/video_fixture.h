// Shared set-up of the video tests: private folders, environment changes
// undone at the end of a test, the test media made by the video_media
// fixture, and the fake ffmpeg (tests/fakes/child) first on PATH.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/platform.h"

namespace videotest {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class tempDir {
 public:
  tempDir() {
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("orvane-video-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(++serial));
    fs::create_directories(dir_);
  }
  ~tempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  std::string str(const std::string& name = "") const {
    return name.empty() ? dir_.string() : (dir_ / name).string();
  }
  // What the folder holds, by name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path dir_;
};

inline std::optional<std::string> getEnv(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

inline void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value ? value : "");
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

class scopedEnv {
 public:
  scopedEnv(const char* name, const std::string& value) : name_(name), old_(getEnv(name)) {
    setEnv(name, value.c_str());
  }
  ~scopedEnv() { setEnv(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The test media of tests/app/video/make_media.sh; empty where the build
// has none (the Windows build).
inline fs::path mediaDir() {
#ifdef ORVANE_TEST_MEDIA
  return ORVANE_TEST_MEDIA;
#else
  return {};
#endif
}
inline std::string media(const std::string& name) { return (mediaDir() / name).string(); }
inline bool haveMedia() { return !mediaDir().empty() && fs::exists(mediaDir() / ".made"); }
#define NEEDS_MEDIA() \
  if (!::videotest::haveMedia()) GTEST_SKIP() << "no test media (and no ffmpeg to run on them)"

// The real tools, where this build can run them.
inline bool haveRealFFmpeg() {
  return orvane::lookPath("ffmpeg").ok() && orvane::lookPath("ffprobe").ok();
}

// The fake ffmpeg: the fake child copied as "ffmpeg" into a folder of its
// own, put first on PATH for the test's lifetime; every run of it is one
// record of log().
class fakeFFmpeg {
 public:
  explicit fakeFFmpeg(const std::string& mode = "drain")
      : real_(orvane::lookPath("ffmpeg").ok() ? *orvane::lookPath("ffmpeg") : ""),
        path_("PATH", dir_.str() + pathSeparator() + getEnv("PATH").value_or("")),
        log_("FAKE_FFMPEG_LOG", dir_.str("runs.jsonl")),
        mode_("FAKE_FFMPEG_MODE", mode),
        realEnv_("FAKE_FFMPEG_REAL", real_) {
    const fs::path self = fs::path(orvane::programPath()).parent_path();
#ifdef _WIN32
    fs::copy_file(self / "fakechild.exe", dir_.path() / "ffmpeg.exe");
#else
    fs::copy_file(self / "fakechild", dir_.path() / "ffmpeg");
#endif
  }
  void mode(const std::string& m) { setEnv("FAKE_FFMPEG_MODE", m.c_str()); }
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "runs.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  const std::string& real() const { return real_; }

 private:
  static const char* pathSeparator() {
#ifdef _WIN32
    return ";";
#else
    return ":";
#endif
  }
  tempDir dir_;
  std::string real_;
  scopedEnv path_, log_, mode_, realEnv_;
};


#ifdef _WIN32
// Windows reads the fonts from <SystemRoot>\Fonts: a test folder holds the
// Debian files under the Windows names.
struct windowsFonts : ::testing::Environment {
  void SetUp() override {
    const fs::path fonts = dir.path() / "Fonts";
    fs::create_directories(fonts);
    const std::pair<const char*, const char*> files[] = {
        {"Z:/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "georgia.ttf"},
        {"Z:/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "ariblk.ttf"},
        {"Z:/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", "arialbd.ttf"},
        {"Z:/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf", "impact.ttf"},
        {"Z:/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf", "courbd.ttf"}};
    for (auto [from, to] : files) fs::copy_file(from, fonts / to);
    root = std::make_unique<scopedEnv>("SystemRoot", dir.str());
  }
  void TearDown() override { root.reset(); }
  tempDir dir;
  std::unique_ptr<scopedEnv> root;
};
#endif

}  // namespace videotest
