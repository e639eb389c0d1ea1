// Crafted demos that try to make the reader take gigabytes or minutes
// (written at test time by hostile_demos.py from a real demo): each pass,
// under a 3 GiB address-space limit, ends early with a clean failure and a
// peak below 1 GiB, never with an abort.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// A generator script runs once for the suite, then each case runs the dump program in a child
// process and compares its exit status, peak memory and JSON output with the expected error. The
// separate process keeps the address-space limit off the test runner and lets a crash show up as a
// signal. The directory and the success flag are static because the suite set-up fills them before
// any test object exists.
constexpr uint64_t GiB = uint64_t{1} << 30;

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("cs2demo-hostile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string cmd = "python3 '" + std::string(ORVANE_SOURCE_DIR) +
                            "/tests/cs2demo/hostile_demos.py' '" + ORVANE_DEMOS_DIR +
                            "/14090.dem' '" + dir_.string() + "'";
    // The shell's status is zero only if the script succeeded; the result is kept here and
    // asserted by the test before it dumps anything.
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  struct Run {
    bool exited = false;
    int status = -1;
    uint64_t peakBytes = 0;
    nlohmann::json out;
  };
  // The demo dump of `demo` in a child with the address space limited.
  static Run dump(const fs::path& demo) {
    Run r;
    const fs::path out = dir_ / (demo.stem().string() + ".json");
    pid_t pid = ::fork();
    if (pid == 0) {
      rlimit as{3 * GiB, 3 * GiB};
      ::setrlimit(RLIMIT_AS, &as);
      // A file takes the output, so the parent can wait without having to drain a pipe.
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      // The limit survives the exec. If the exec fails, the child exits with 127, which the test
      // tells apart from the expected 1.
      const std::string prog = std::string(ORVANE_BINARY_DIR) + "/bin/cs2demo-dump";
      ::execl(prog.c_str(), prog.c_str(), demo.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    // wait4 reports the usage of this child alone, so one case's peak cannot leak into the next.
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid) return r;
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in KiB: 1048576 becomes exactly 1 GiB, which already fails the strict
    // comparison.
    r.peakBytes = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
    std::ifstream in(out);
    // With exceptions off, empty or broken output gives a discarded value, for which
    // contains("error") is false.
    r.out = nlohmann::json::parse(in, nullptr, false);
    return r;
  }

  static fs::path dir_;
  static bool made_;
};
fs::path Hostile::dir_;
bool Hostile::made_ = false;

TEST_F(Hostile, FloodsFailEarlyAsCorruptWithinTheMemoryBound) {
  ASSERT_TRUE(made_) << "hostile_demos.py failed";
  struct Case {
    const char* file;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"baselines.dem", "corrupt", "instance baselines larger than 64 MiB"},
      {"sendtables.dem", "corrupt", "too many fields in the send tables"},
      {"symbols.dem", "corrupt", "send-table symbol longer than its limit"},
      {"classes.dem", "corrupt", "too many classes"},
      {"tables.dem", "corrupt", "too many entries in a string table"},
      {"eventlist.dem", "corrupt", "too many events in the event list"},
      {"events.dem", "corrupt", "too many messages in one packet"},
      {"eventpackets.dem", "corrupt", "more than 16777216 game events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Run r = dump(dir_ / c.file);
    ASSERT_TRUE(r.exited) << "the pass ended by a signal";
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.peakBytes, GiB);
    ASSERT_TRUE(r.out.contains("error")) << r.out.dump().substr(0, 300);
    EXPECT_EQ(r.out["error"]["kind"], c.kind);
    // rfind from position 0 tests for a prefix, so the message may go on with details.
    EXPECT_EQ(r.out["error"]["message"].get<std::string>().rfind(c.message, 0), 0u)
        << r.out["error"]["message"];
  }
}

}  // namespace
