// Demos from strangers: a crafted demo (made at test time by
// hostile_match.py from a real one) never takes the program past 1 GiB or
// ends it with an abort under a 3 GiB address-space limit, and a run killed
// at any moment leaves nothing in the temporary folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "program.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

struct limitedRun {
  int status = -1;  // the exit status, or 128 + the signal
  std::uint64_t peakBytes = 0;
  std::string err;
};

// The program with `args` in `dir`, TMPDIR `tmp`, its address space limited
// to `limit`. With a kill delay it is killed (SIGKILL) that long after start.
limitedRun runLimited(const fs::path& dir, const fs::path& tmp, const std::vector<std::string>& args,
                      std::chrono::milliseconds killAfter = std::chrono::milliseconds(0),
                      std::uint64_t limit = 3 * GiB) {
  limitedRun r;
  const fs::path errPath = dir / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit as{limit, limit};
    ::setrlimit(RLIMIT_AS, &as);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!std::freopen(errPath.c_str(), "w", stderr)) ::_exit(126);
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    std::vector<std::string> all = args;
    all.insert(all.begin(), ORVANE_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(ORVANE_PROGRAM, argv.data());
    ::_exit(127);
  }
  if (pid < 0) return r;
  if (killAfter.count() > 0) {
    std::this_thread::sleep_for(killAfter);
    ::kill(pid, SIGKILL);
  }
  int st = 0;
  rusage ru{};
  if (::wait4(pid, &st, 0, &ru) != pid) return r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.peakBytes = std::uint64_t(ru.ru_maxrss) * 1024;
  r.err = e2e::readAll(errPath);
  return r;
}

class Hostile : public e2e::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    sh("python3 '" + std::string(ORVANE_SOURCE_DIR) + "/tests/e2e/hostile_match.py' '" +
       ORVANE_DEMOS_DIR + "/14090.dem' '" + dir.string() + "'");
  }
};

}  // namespace

// Four million empty frames, every fourth one a radar sample of nine
// players: far past any real match's samples, refused as corrupt early.
TEST_F(Hostile, AFloodOfFramesFailsWithinTheMemoryBound) {
  limitedRun r = runLimited(dir, tmp, {"-format", "radar", "-out", "o", "frames.dem"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("orvane: разбор CS2: more than 8388608 player samples in one match", 0),
            0u)
      << r.err;
  EXPECT_LT(r.peakBytes, GiB);
  EXPECT_FALSE(fs::exists(dir / "o"));
  EXPECT_EQ(leftovers(), 0u);

  // Memory that runs out before the bound is a failure, not an abort.
  limitedRun tight = runLimited(dir, tmp, {"-format", "radar", "-out", "o", "frames.dem"},
                                std::chrono::milliseconds(0), 200 << 20);
  EXPECT_EQ(tight.status, 1) << tight.err;
  EXPECT_TRUE(tight.err.ends_with("не хватило памяти\n")) << tight.err;
}

// The decompressed copy has no name, so a run killed while it unpacks or
// reads leaves nothing behind, whenever the kill comes.
TEST_F(Hostile, AKilledRunLeavesNoTemporaryDemo) {
  sh("gzip -1 -k '" + (dir / "frames.dem").string() + "'");
  for (int ms : {30, 150, 400, 900}) {
    SCOPED_TRACE(ms);
    limitedRun r = runLimited(dir, tmp, {"-format", "radar", "-out", "o", "frames.dem.gz"},
                              std::chrono::milliseconds(ms));
    EXPECT_EQ(leftovers(), 0u) << "status " << r.status;
  }
}
