// A test that works in a fresh folder of its own, where the plugin's log
// (vexo.log) and the files a test writes land.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"

namespace plugin_test {

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class InFolder : public testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::temp_directory_path() / ("vexo-" + std::string(info->test_suite_name()) + "-" +
                                     info->name() + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    vexo::CloseLogFile();  // a line of the previous test may have opened it elsewhere
    fs::current_path(dir);
    dir_ = dir.generic_string();
  }
  void TearDown() override {
    vexo::CloseLogFile();
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  // The log so far, which then starts afresh.
  std::vector<std::string> TakeLog() {
    vexo::CloseLogFile();
    auto lines = ReadLines(dir_ + "/vexo.log");
    std::filesystem::remove(dir_ + "/vexo.log");
    return lines;
  }
  std::string dir_;
};

}  // namespace plugin_test
