// Compressed copies of a written demo (.gz, .bz2, .zst).
#pragma once

#include <demowriter/demowriter.h>

#include <filesystem>

namespace demowriter {

// Compresses `in` into `out`; throws std::runtime_error on failure and then
// leaves no partial `out` behind.
void compressFile(const std::filesystem::path& in, const std::filesystem::path& out, Compression c);

}  // namespace demowriter
