// The program as a child process in a private folder, for the end-to-end
// tests: its status, standard output and error, and what it leaves behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

struct outcome {
  int status = -1;
  std::string out, err;
};

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Our environment with `vars` laid over it; an empty value removes a
// variable.
inline std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : vars) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : vars)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

// Runs `program` with `args` in `dir` and the environment `env`, standard
// input from the null device; its output goes through files there, which
// are gone again afterwards.
inline outcome runProgram(const std::string& program, const fs::path& dir,
                          const std::vector<std::string>& args, std::vector<std::string> env) {
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = args;
  all.insert(all.begin(), program);
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  outcome o;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << program;
  if (rc != 0) return o;
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  o.out = readAll(outPath);
  o.err = readAll(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return o;
}

// A private folder per test: the child's working folder and TMPDIR, so every
// file the program leaves behind shows.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("orvane-e2e-" + std::to_string(rd()));
    tmp = dir / "tmp";
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(dir); }

  outcome run(const std::vector<std::string>& args) {
    return runProgram(ORVANE_PROGRAM, dir, args, environmentWith({{"TMPDIR", tmp.string()}}));
  }
  size_t leftovers() {
    return size_t(std::distance(fs::directory_iterator(tmp), fs::directory_iterator{}));
  }
  void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

  fs::path dir, tmp;
};

}  // namespace e2e

