// Paths and whole-file reads of the real demos beside the checkout.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace cs2demo::testing {

inline std::string demoPath(const std::string& name) {
  return std::string(ORVANE_DEMOS_DIR) + "/" + name;
}

inline std::string readDemo(const std::string& name) {
  std::ifstream in(demoPath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace cs2demo::testing
