// The operating-system layer on this machine: real child processes (the
// fakechild program), real locks, real folders.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/platform/platform.h"
#include "app/platform/platform_detail.h"
#include "app/platform/steam.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace std::chrono_literals;

namespace {

// The fake child program lies beside the test program.
const std::string fakechild = (fs::path(programPath()).parent_path() / "fakechild").string()
#ifdef _WIN32
                              + ".exe"
#endif
    ;

// A file that does not open gives an empty string. The /proc scan and the loop that waits for the
// browser's file rely on that.
[[maybe_unused]] std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders first, so a test can write a deep path in one call. An existing file is
// replaced, and the temporary stream closes at the end of its statement, so the text is written
// out on return.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets an environment variable for one test and puts the old value back.
class scopedEnv {
 public:
  // A null value removes the variable for the test. The old value must be read before set
  // overwrites it.
  scopedEnv(const char* name, const char* value) : name_(name) {
    old_ = platform_detail::getEnv(name);
    set(value);
  }
  // Objects in one scope are destroyed in reverse order, so when two cover the same variable the
  // later one gives back the earlier one's value first.
  ~scopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
#ifdef _WIN32
    // A null value deletes the variable here, so Windows needs no second branch.
    SetEnvironmentVariableA(name_.c_str(), value);
#else
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  // Empty when the variable did not exist, so that it is removed again and not left as an empty
  // one.
  std::optional<std::string> old_;
};

long selfPid() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

class tempDir {
 public:
  // The process id keeps test programs running side by side apart, and the counter separates two
  // folders made within one clock tick.
  tempDir() {
    static int serial = 0;
    path_ = fs::temp_directory_path() /
            ("orvane-platform-" + std::to_string(selfPid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
             std::to_string(++serial));
    fs::create_directories(path_);
  }
  ~tempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // The empty case is handled apart because path_ / "" would end in a separator, which the exact
  // text comparisons in the tests would not match.
  std::string str(const std::string& rel = "") const {
    return rel.empty() ? path_.string() : (path_ / rel).string();
  }

 private:
  fs::path path_;
};

// A command for the fake child with its output captured. The first argument picks what the child
// does, such as "args", "env" or "cat"; tests change the other fields before they start it.
command probe(std::vector<std::string> args) {
  command c;
  c.program = fakechild;
  c.args = std::move(args);
  c.out = stdio::capture;
  return c;
}

// For commands that must succeed. EXPECT records a failed start or exit and goes on, so a command
// that did not start needs the early return before ch is used. The output is read only after wait.
std::string runOut(const command& c) {
  auto ch = start(c);
  EXPECT_TRUE(ch.ok()) << (ch ? "" : ch.error().what());
  if (!ch) return "";
  auto err = ch->wait();
  EXPECT_FALSE(err) << err->what();
  return ch->output();
}

}  // namespace

// ---------------------------------------------------------------------------
// Processes

TEST(Process, ArgumentsArriveUnchanged) {
  // The first entry is the child's mode. The rest are texts that a shell or command-line quoting
  // could change: blanks, quotes, a backslash at the end or before a quote, an empty argument, a
  // variable and a wildcard.
  std::vector<std::string> args{"args", "two words",   "\"quoted\"", "back\\slash\\", "—",
                                "",     "a\"b c\\\"d", "-x=1",       "$HOME",         "*"};
  std::string got = runOut(probe(args));
  std::string want;
  // The child ends each argument with a zero byte, so an empty one still shows and one with blanks
  // is not taken for two. Counting from 1 leaves out the mode word.
  for (std::size_t i = 1; i < args.size(); ++i) want += args[i] + '\0';
  EXPECT_EQ(got, want);
}

TEST(Process, EnvironmentReplacesAndHidesSecrets) {
  scopedEnv a("ORVANE_TEST_VAR", "inherited");
  scopedEnv b("FACEIT_DATA_KEY", "k1");
  scopedEnv c("FACEIT_DOWNLOAD_TOKEN", "k2");
  scopedEnv d("ORVANE_BOT_TOKEN", "k3");
  command cmd = probe({"env", "ORVANE_TEST_VAR", "FACEIT_DATA_KEY", "FACEIT_DOWNLOAD_TOKEN",
                       "ORVANE_BOT_TOKEN", "OTHER"});
  // ORVANE_TEST_VAR is listed twice and also inherited: the last entry, "set", wins. The three key
  // and token variables exist in the parent but must read 0 in the child, because cmd.secrets is
  // off.
  cmd.env = {"ORVANE_TEST_VAR=first", "OTHER=x", "ORVANE_TEST_VAR=set"};
  EXPECT_EQ(runOut(cmd),
            "ORVANE_TEST_VAR 1\nset\nFACEIT_DATA_KEY 0\nFACEIT_DOWNLOAD_TOKEN 0\n"
            "ORVANE_BOT_TOKEN 0\nOTHER 1\nx\n");
  // The same three variables now reach the child; this flag is the only change that concerns them.
  cmd.secrets = true;
  cmd.args = {"env", "FACEIT_DATA_KEY", "FACEIT_DOWNLOAD_TOKEN", "ORVANE_BOT_TOKEN"};
  EXPECT_EQ(runOut(cmd),
            "FACEIT_DATA_KEY 1\nk1\nFACEIT_DOWNLOAD_TOKEN 1\nk2\nORVANE_BOT_TOKEN 1\nk3\n");
}

TEST(Process, UnsetDropsOnlyTheInheritedVariable) {
  scopedEnv a("ORVANE_TEST_VAR", "inherited");
  scopedEnv b("ORVANE_TEST_KEPT", "kept");
  command cmd = probe({"env", "ORVANE_TEST_VAR", "ORVANE_TEST_KEPT"});
  cmd.unset = {"ORVANE_TEST_VAR"};
  EXPECT_EQ(runOut(cmd), "ORVANE_TEST_VAR 0\nORVANE_TEST_KEPT 1\nkept\n");
  // unset is still in force here. It takes away the inherited value, but an entry of the same name
  // in env is given to the child all the same.
  cmd.env = {"ORVANE_TEST_VAR=own"};
  EXPECT_EQ(runOut(cmd), "ORVANE_TEST_VAR 1\nown\nORVANE_TEST_KEPT 1\nkept\n");
}

TEST(Process, CapturedOutputKeepsItsTail) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i % 10);
  command cmd = probe({"args", big});
  cmd.keepOutput = 1000;
  std::string got = runOut(cmd);
  // The child prints big and a zero byte, 20001 bytes in all. The last 1000 start at 20000 + 1 -
  // 1000 = 19001 and include that zero.
  EXPECT_EQ(got, (big + '\0').substr(big.size() + 1 - 1000));
  // Zero means no limit, not that nothing is kept.
  cmd.keepOutput = 0;
  EXPECT_EQ(runOut(cmd).size(), big.size() + 1);
}

TEST(Process, EnvironmentNamesIgnoreCaseOnWindows) {
  command c;
  c.env = {"Path=C:\\bin", "USRLOCALcsgo=a", "USRLOCALCSGO=b"};
  std::vector<std::string> inherited{"PATH=C:\\Windows", "=C:=C:\\x", "faceit_data_key=s",
                                     "Other=1"};
  // The last argument switches the Windows rules on, so they can be checked on either system. Then
  // Path replaces PATH, the lower-case faceit_data_key is still dropped as a secret, and of the
  // two USRLOCAL entries the later one stays. "=C:=C:\x" must survive although its name begins
  // with "=".
  EXPECT_EQ(platform_detail::childEnvironment(inherited, c, true),
            (std::vector<std::string>{"=C:=C:\\x", "Other=1", "Path=C:\\bin", "USRLOCALCSGO=b"}));
  // With the rules off, case counts: no two names are equal, so all four inherited entries stay,
  // followed by the command's three.
  EXPECT_EQ(
      platform_detail::childEnvironment(inherited, c, false),
      (std::vector<std::string>{"PATH=C:\\Windows", "=C:=C:\\x", "faceit_data_key=s", "Other=1",
                                "Path=C:\\bin", "USRLOCALcsgo=a", "USRLOCALCSGO=b"}));
}

TEST(Process, StreamsSeparateMergedAndPiped) {
  command c = probe({"both"});
  // Two separate captures keep the order within each stream but not the order between them; the
  // merged run below shows that.
  c.err = stdio::capture;
  auto ch = start(c);
  ASSERT_TRUE(ch.ok());
  EXPECT_FALSE(ch->wait());
  EXPECT_EQ(ch->output(), "out\nout\nout\n");
  EXPECT_EQ(ch->errors(), "err\nerr\nerr\n");

  c.err = stdio::merge;
  EXPECT_EQ(runOut(c), "out\nerr\nout\nerr\nout\nerr\n");

  // Standard input and output both on pipes, more than a pipe holds.
  c = probe({"cat"});
  // With both ends on pipes, the test itself has to write the input and read the output.
  c.in = stdio::pipe;
  c.out = stdio::pipe;
  ch = start(c);
  ASSERT_TRUE(ch.ok());
  std::string sent(3 << 20, 'x');
  // Changes a byte at each step of 4099, so that a lost, repeated or misplaced block shows. In a
  // text of equal letters only the length could give it away.
  for (std::size_t i = 0; i < sent.size(); i += 4099) sent[i] = static_cast<char>(i);
  // Writing needs its own thread. The child copies input to output, so with a single thread both
  // pipes would fill, the child would wait for a reader and write for the child. closeInput then
  // gives the child its end of input, which in turn ends the read loop.
  std::thread writer([&] {
    EXPECT_FALSE(ch->write(sent));
    ch->closeInput();
  });
  std::string got;
  char buf[8192];
  for (;;) {
    auto n = ch->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    // A read of zero bytes is the end of the child's output.
    if (*n == 0) break;
    got.append(buf, *n);
  }
  // The writer uses ch, so it must be done before wait is called on it.
  writer.join();
  EXPECT_FALSE(ch->wait());
  EXPECT_EQ(got, sent);
}

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Process, WritingToADeadChildFails) {
  command c = probe({"exit", "0"});
  c.in = stdio::pipe;
  auto ch = start(c);
  ASSERT_TRUE(ch.ok());
  // Gives the child time to exit, which closes the reading end of the pipe.
  std::this_thread::sleep_for(200ms);
  status err;
  // Repeats until a write fails, at most 100 times 64 KiB. The failure has to come back as a
  // status: an unhandled SIGPIPE would end the whole test program.
  for (int i = 0; i < 100 && !err; ++i) err = ch->write(std::string(65536, 'x'));
  ASSERT_TRUE(err);
  EXPECT_NE(err->what().find("Broken pipe"), std::string::npos) << err->what();
  // The child itself exited with 0, so wait has nothing to report even though the write failed.
  EXPECT_FALSE(ch->wait());
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Process, ExitStatusAndStartFailures) {
  // Each kind of failure has a text of its own: an exit status, a name not found on the search
  // path, a path that cannot be run and a folder that cannot be entered.
  EXPECT_EQ(run(probe({"exit", "3"}))->what(), "exit status 3");
  command missing;
  missing.program = "orvane-no-such-program";
  EXPECT_EQ(run(missing)->what(),
            "exec: \"orvane-no-such-program\": executable file not found in $PATH");
  // A program given with a slash is not searched for, so the text names the path and does not
  // mention $PATH.
  missing.program = "/nonexistent/tool";
  EXPECT_EQ(run(missing)->what(), "fork/exec /nonexistent/tool: No such file or directory");
  command c = probe({"cwd"});
  // The program is good and only the folder is missing, so the text must speak of chdir.
  c.dir = "/nonexistent-dir";
  EXPECT_EQ(run(c)->what(), "chdir /nonexistent-dir: No such file or directory");
  c.dir = "/tmp";
  EXPECT_EQ(runOut(c), "/tmp");
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Process, WaitDelayCutsOffAHeldPipe) {
  command c = probe({"hold", "3000"});
  c.err = stdio::merge;
  // The child exits with 0 while its output pipe stays held. Without this limit wait would last
  // until the pipe closes; the 2500 ms bound below lies under the 3000 given to the child, so a
  // wait for the holder would show.
  c.waitDelay = 200ms;
  auto begin = std::chrono::steady_clock::now();
  auto ch = start(c);
  ASSERT_TRUE(ch.ok());
  auto err = ch->wait();
  ASSERT_TRUE(err);
  // The cut-off is an error of its own even though the exit code is 0, so a caller can tell that
  // the output may be incomplete.
  EXPECT_TRUE(err->is(errWaitDelay()));
  EXPECT_EQ(ch->exitCode(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
}
#endif

TEST(Process, CancelKillsTheChild) {
  context ctx;
  command c = winCommand(ctx, fakechild, {"sleep", "20000"});
  auto ch = start(c);
  ASSERT_TRUE(ch.ok());
  auto begin = std::chrono::steady_clock::now();
  // The thread takes its own copy of ctx, so it does not depend on the test's local variable after
  // detach. Cancelling the copy must reach the command, so copies share one state.
  std::thread([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  }).detach();
  auto err = ch->wait();
  ASSERT_TRUE(err);
#ifdef _WIN32
  EXPECT_EQ(err->what(), "exit status 1");
#else
  // An end by signal has its own text and is not given as an exit status.
  EXPECT_EQ(err->what(), "signal: killed");
#endif
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  // A command bound to a cancelled context does not start.
  EXPECT_EQ(start(c).error().what(), "context canceled");
}

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Process, NoDescriptorLeaksIntoChildren) {
  // A descriptor without that flag would normally pass to a child, so start has to see to it that
  // it does not. The lock file's handle is covered by the same check.
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 0);
  auto lock = openLockFile("/tmp/orvane-platform-fds.lock");
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(runOut(probe({"fds"})), "");
  ::close(leaky);
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Process, DetachedStartLeavesNoZombie) {
  command c;
  c.program = fakechild;
  c.args = {"sleep", "100"};
  ASSERT_FALSE(startDetached(c));
  // Leaves the child ample time to end. If nobody had collected its status, it would now be listed
  // as a zombie of this process.
  std::this_thread::sleep_for(600ms);
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string stat = slurp(e.path() / "stat");
    // The program's name stands in parentheses and may itself contain a closing one, so the search
    // runs from the end. In "12 (a) b) Z 7" it finds the one after b; two characters on come the
    // state, Z, and then the parent's pid, 7.
    std::size_t close = stat.rfind(')');
    // Skips entries of /proc that are no process and processes that ended meanwhile, for which
    // slurp gives an empty text. The length check also keeps the substr below in range.
    if (close == std::string::npos || stat.size() < close + 4) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    long ppid;
    rest >> state >> ppid;
    EXPECT_FALSE(ppid == ::getpid() && state == 'Z') << stat;
  }
  c.program = "/nonexistent/steam.exe";
  // Nobody waits for a detached program, but a failed start must still be reported.
  EXPECT_TRUE(startDetached(c));
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Process, PathLookupSkipsEmptyAndRelativeEntries) {
  tempDir t;
  fs::create_directories(t.path() / "rel");
  fs::copy_file(fakechild, t.path() / "fakechild-x");
  // One copy lies in what becomes the current folder and one in rel, so a lookup that took an
  // empty or relative entry as a place to search would find a program and fail the test.
  fs::copy_file(fakechild, t.path() / "rel" / "fakechild-x");
  std::string cwd = fs::current_path().string();
  fs::current_path(t.path());
  // Only absolute entries count. In the last case the dot is passed over although ./fakechild-x
  // exists, and the copy in rel is found through its full path.
  struct {
    std::string path;
    bool found;
  } cases[] = {
      {"", false},
      {":", false},
      {".", false},
      {"rel", false},
      {"::rel:.:", false},
      {t.str("rel"), true},
      {".:" + t.str("rel"), true},
  };
  for (const auto& tc : cases) {
    scopedEnv p("PATH", tc.path.c_str());
    auto got = lookPath("fakechild-x");
    EXPECT_EQ(got.ok(), tc.found) << "PATH=" << tc.path;
    if (got) {
      EXPECT_EQ(*got, t.str("rel/fakechild-x"));
    }
  }
  // The current folder belongs to the whole process, so the tests that follow need it back.
  fs::current_path(cwd);
  // A name with a slash is returned as it is, with no search and no check that the file exists.
  EXPECT_EQ(*lookPath("./x/y"), "./x/y");
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Process, SearchPathPutsTheProgramFolderFirst) {
  std::string dir = fs::path(programPath()).parent_path().string();
  {
    scopedEnv p("PATH", "/usr/bin:/bin");
    setSearchPath();
    // The program folder's bin comes first, then the folder itself, then the old PATH, so tools
    // shipped with the program win over installed ones.
    EXPECT_EQ(std::getenv("PATH"), dir + "/bin:" + dir + ":/usr/bin:/bin");
  }
  {
    scopedEnv p("PATH", "");
    setSearchPath();
    // With an empty PATH no colon may be left at the end, because an empty entry commonly means
    // the current folder on Unix.
    EXPECT_EQ(std::getenv("PATH"), dir + "/bin:" + dir);
  }
}
#endif

TEST(Process, ConsoleWindowFlag) {
  context ctx;
  // The flag goes by the last part of the path, whichever separator is used, and without regard to
  // case. The whole name must match: one that goes on after ".exe" does not.
  struct {
    std::string program;
    bool noWindow;
  } cases[] = {
      {"C:\\Orvane\\zembrak\\zembrak-runner.exe", true},
      {"/opt/zembrak/ZEMBRAK-Runner.EXE", true},
      {"C:\\game\\bin\\win64\\cs2.exe", false},
      {"zembrak-runner.exe.bak", false},
  };
  for (const auto& tc : cases) {
    command c = winCommand(ctx, tc.program, {"a"});
    EXPECT_EQ(c.noWindow, tc.noWindow) << tc.program;
    EXPECT_TRUE(c.bound);
  }
  // Media commands never open a console window. Unlike those of winCommand they are bound to no
  // context, and with secrets off the tools do not get the key and token variables.
  command m = mediaCmd("ffmpeg", {"-version"});
  EXPECT_TRUE(m.noWindow);
  EXPECT_FALSE(m.bound);
  EXPECT_FALSE(m.secrets);
}

// ---------------------------------------------------------------------------
// Session lock

TEST(Lock, HeldLockFailsInThisAndOtherProcesses) {
  tempDir t;
  std::string path = t.str("session.lock");
  auto first = openLockFile(path);
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(lockSession(*first));
  // A second handle in the same process must be refused as well. A lock owned by the process, not
  // by the open file, would be granted again here.
  auto second = openLockFile(path);
  ASSERT_TRUE(second.ok());
  auto err = lockSession(*second);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(errLockHeld())) << err->what();
  // Any other failure is no lock held elsewhere and tells what it is.
  auto bad = lockSession(osFile{});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->is(errLockHeld()));
#ifndef _WIN32
  EXPECT_EQ(bad->what(), "Bad file descriptor");
#endif
  command other = probe({"lock", path});
  // The child answers 3 while the first handle holds the lock; after the close below the same
  // command ends without an error.
  EXPECT_EQ(run(other)->what(), "exit status 3");

  // Closing the file is what gives the lock up. The child takes it next, and its exit frees it
  // again for the second handle.
  first->close();
  EXPECT_FALSE(run(other));
  EXPECT_FALSE(lockSession(*second));
  // The lock lies on the open file and not in its content, so nothing may have been written to it.
  EXPECT_EQ(fs::file_size(path), 0u);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// ---------------------------------------------------------------------------
// Links, free space and walks

TEST(Files, HardLinksAndFreeSpace) {
  tempDir t;
  spit(t.path() / "a", "bytes");
  ASSERT_FALSE(hardLink(t.str("a"), t.str("b")));
  EXPECT_EQ(slurp(t.path() / "b"), "bytes");
  std::ofstream(t.path() / "b", std::ios::app) << " more";  // one file, two names
  EXPECT_EQ(slurp(t.path() / "a"), "bytes more");
  EXPECT_TRUE(hardLink(t.str("a"), t.str("b")));  // never replaces
  EXPECT_TRUE(hardLink(t.str("missing"), t.str("c")));

  auto space = freeBytes(t.str());
  ASSERT_TRUE(space.ok()) << space.error().what();
  EXPECT_GT(*space, 0u);
  // A bound that holds on any disk: the free space cannot be more than the volume's capacity.
  EXPECT_LE(*space, fs::space(t.path()).capacity);
  // A path that is not there must be a failure, so that it cannot be taken for a full disk.
  auto missing = freeBytes(t.str("missing"));
  ASSERT_FALSE(missing.ok());
#ifndef _WIN32
  EXPECT_EQ(missing.error().what(), "statfs " + t.str("missing") + ": No such file or directory");
#endif
}

TEST(Files, ListingNeverFollowsALink) {
  tempDir t;
  spit(t.path() / "in/b.txt", "b");
  spit(t.path() / "in/A.vpk", "a");
  spit(t.path() / "in/ro.vpk", "r");
  fs::create_directories(t.path() / "in/sub");
  fs::create_directories(t.path() / "outside");
  spit(t.path() / "outside/keep.txt", "k");
  // Without the owner's write permission: the listing must show no "w" for this file, and
  // removeTree must delete it all the same.
  fs::permissions(t.path() / "in/ro.vpk", fs::perms::owner_read | fs::perms::group_read);
#ifdef _WIN32
  // A directory symbolic link, a reparse point like a junction. (Wine
  // reports one made but makes none: the walk is then tested without it.)
  const bool linked =
      CreateSymbolicLinkW(
          (t.path() / "in/link").wstring().c_str(), (t.path() / "outside").wstring().c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      GetFileAttributesW((t.path() / "in/link").wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  fs::create_directory_symlink(t.path() / "outside", t.path() / "in/link");
  const bool linked = true;
#endif
  // The link must come back as "other", neither file nor folder, so a walk that enters folders
  // does not leave the tree through it.
  auto entries = listFolder(t.str("in"));
  ASSERT_TRUE(entries.ok()) << entries.error().what();
  std::vector<std::string> got;
  using k = folderEntry::kind;
  for (const auto& e : *entries)
    got.push_back(e.name +
                  (e.type == k::file     ? " file"
                   : e.type == k::folder ? " folder"
                                         : " other") +
                  (e.ownerWrite ? " w" : ""));
  // The order is by byte value, so the capital A comes before b.
  std::vector<std::string> want{"A.vpk file w", "b.txt file w", "ro.vpk file", "sub folder w"};
  // "link" sorts between "b.txt" and "ro.vpk", hence position 2.
  if (linked) want.insert(want.begin() + 2, "link other w");
  EXPECT_EQ(got, want);
  EXPECT_FALSE(listFolder(t.str("missing")).ok());

  // Removal takes the link, not what it points to, and read-only files too.
  EXPECT_FALSE(removeTree(t.str("in")));
  EXPECT_FALSE(fs::exists(t.path() / "in"));
  EXPECT_EQ(slurp(t.path() / "outside/keep.txt"), "k");
  EXPECT_FALSE(removeTree(t.str("in")));  // already gone
  spit(t.path() / "single", "s");
  EXPECT_FALSE(removeTree(t.str("single")));
  EXPECT_FALSE(fs::exists(t.path() / "single"));
}

TEST(Files, ReadsAFileBeingWritten) {
  tempDir t;
  const std::string p = t.str("log.txt");
  // w stays open through the whole test, as a running program holds its log. The flushes hand the
  // bytes to the system so that another reader can see them.
  std::ofstream w(p, std::ios::binary);
  w << "first line\n";
  w.flush();
  auto got = readShared(p);
  ASSERT_TRUE(got.ok()) << got.error().what();
  EXPECT_EQ(*got, "first line\n");
  w << "second\n";
  w.flush();
  // A second call reads from the start again and returns the whole text, not just the new part.
  EXPECT_EQ(readShared(p).value(), "first line\nsecond\n");
  EXPECT_FALSE(readShared(t.str("missing")).ok());
}

// ---------------------------------------------------------------------------
// Steam and the game

namespace {
// An empty cs2.exe is enough, because a library counts as holding the game by the presence of that
// file.
[[maybe_unused]] void makeGame(const fs::path& library) {
  spit(library / "steamapps/common/Counter-Strike Global Offensive/game/bin/win64/cs2.exe", "");
}
}  // namespace

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Steam, SteamFolderRules) {
  tempDir t;
  std::string home = t.str("home");
  // Cleared first, because an absolute value from outside would win over all the rules checked
  // below.
  scopedEnv x("ORVANE_STEAM_DIR", nullptr);
  // Nothing known: the default folder in the home folder.
  EXPECT_EQ(steamRoot(home), home + "/.local/share/Steam");
  // The existence of this folder alone moves the answer away from the default.
  fs::create_directories(t.path() / "home/.steam/steam");
  EXPECT_EQ(steamRoot(home), home + "/.steam/steam");
  // Steam's own record, cleaned.
  spit(t.path() / "home/.steam/registry.vdf",
       "\"Registry\"\n{\n \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" {\n"
       "  \"language\" \"english\"\n  \"SteamPath\" \"/opt/./steam/x/../root/\"\n"
       " } } } }\n}\n");
  // Cleaning drops "./", lets "x/.." cancel out and removes the last slash. The test does not
  // create the resulting folder, so the record is not checked against the disk.
  EXPECT_EQ(steamRoot(home), "/opt/steam/root");
  // A relative SteamPath is passed over and the next rule, the .steam/steam folder, decides.
  spit(t.path() / "home/.steam/registry.vdf",
       "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { \"SteamPath\" "
       "\"relative/steam\" } } } } }");
  EXPECT_EQ(steamRoot(home), home + "/.steam/steam");
  // The override wins when absolute.
  {
    // A relative override is ignored, not resolved against the current folder.
    scopedEnv o("ORVANE_STEAM_DIR", "relative/steam");
    EXPECT_EQ(steamRoot(home), home + "/.steam/steam");
  }
  {
    scopedEnv o("ORVANE_STEAM_DIR", "/srv/steam/");
    EXPECT_EQ(steamRoot(home), "/srv/steam");
  }
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Steam, GameFolderThroughLibraries) {
  tempDir t;
  std::string steam = t.str("steam");
  std::string own = steam + "/steamapps/common/Counter-Strike Global Offensive/game";
  fs::create_directories(steam);
  // The answer is a path even when the game is nowhere: the place it would have in Steam's own
  // folder. A caller cannot take it as proof of an installation.
  EXPECT_EQ(locateWindowsGame(steam), own);  // no libraries file
  // Library 0 is Steam's own folder, 1 has an upper-case key and a relative path, and 2 and 3 are
  // absolute paths whose folders do not exist yet. The "label" line must not be taken for a path.
  spit(t.path() / "steam/steamapps/libraryfolders.vdf",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam +
           "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"PATH\"\t\t\"relative\\\\lib\"\n\t}\n"
           "\t\"2\"\n\t{\n  \"path\"  \"" +
           t.str("lib2") +
           "\"\n\t\t\"label\"\t\t\"\"\n\t}\n"
           "\t\"3\"\n\t{\n\t\t\"path\"\t\t\"" +
           t.str("lib3") + "\"\n\t}\n}\n");
  EXPECT_EQ(locateWindowsGame(steam), own);
  // The games are added from the last library to the first, so each step changes the winner: lib3
  // while it is alone, then lib2 because it is listed earlier, then Steam's own folder before
  // both.
  makeGame(t.path() / "lib3");
  EXPECT_EQ(locateWindowsGame(steam),
            t.str("lib3") + "/steamapps/common/Counter-Strike Global Offensive/game");
  makeGame(t.path() / "lib2");
  EXPECT_EQ(locateWindowsGame(steam),
            t.str("lib2") + "/steamapps/common/Counter-Strike Global Offensive/game");
  makeGame(t.path() / "steam");
  EXPECT_EQ(locateWindowsGame(steam), own);

  scopedEnv s("ORVANE_STEAM_DIR", steam.c_str());
  {
    // An absolute override wins and is cleaned: "./" goes and "x/.." cancels out.
    scopedEnv g("ORVANE_GAME_DIR", "/srv/game/./x/..");
    EXPECT_EQ(gameRoot(""), "/srv/game");
  }
  // A relative override is ignored, and the search starts from the folder in ORVANE_STEAM_DIR, as
  // the home folder given is empty.
  scopedEnv g("ORVANE_GAME_DIR", "game");
  EXPECT_EQ(gameRoot(""), own);
}
#endif

TEST(Steam, LibraryLinesWithWindowsPaths) {
  // The key matches in either case, but only as the first thing on its line after blanks, which
  // leaves out the F: path. Doubled backslashes become single ones, and lines may end with a
  // carriage return.
  EXPECT_EQ(platform_detail::libraryPaths(
                "\"1\"\r\n{\r\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n}\r\n"
                "\"contentstatsid\" \"1\"\n  \"Path\" \"E:\\\\Games\\\\Steam\"\n"
                "\"x\" \"path\" \"F:\\\\not-at-line-start\"\n"),
            (std::vector<std::string>{"D:\\SteamLibrary", "E:\\Games\\Steam"}));
  // A byte that is not UTF-8 is part of the path, kept as it stands.
  EXPECT_EQ(platform_detail::libraryPaths("\"path\" \"/srv/Bibliot\xe8que\"\n\"path\" \"/srv/b\"\n"),
            (std::vector<std::string>{"/srv/Bibliot\xe8que", "/srv/b"}));
}

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Steam, RunningProgramsByName) {
  tempDir t;
  // The process id in the name keeps other programs on the machine from matching.
  std::string name = "OrvProbe-" + std::to_string(::getpid());
  fs::copy_file(fakechild, t.path() / (name + ".EXE"));
  std::string lowerName = name;
  // The lookup takes a lower-case name without the ending, and must still find a program whose
  // file has capitals and ".EXE".
  for (char& ch : lowerName) ch = static_cast<char>(std::tolower(ch));
  EXPECT_FALSE(windowsApp(lowerName));
  command c;
  c.program = t.str(name + ".EXE");
  c.args = {"sleep", "20000"};
  auto ch = start(c);
  ASSERT_TRUE(ch.ok());
  EXPECT_TRUE(windowsApp(lowerName));
  // The whole name is compared, so one letter more must not match.
  EXPECT_FALSE(windowsApp(lowerName + "x"));
  ch->kill();
  // wait has to come before the last check, so that the killed process is gone from the list by
  // then.
  EXPECT_TRUE(ch->wait());  // ended by a signal
  EXPECT_FALSE(windowsApp(lowerName));
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Steam, SignedInUserFromRegistry) {
  tempDir t;
  std::string home = t.str();
  // There is no registry file yet, and that counts as nobody signed in.
  EXPECT_FALSE(activeSteamUser(home));
  // Rewrites the registry file with the given ActiveUser. "0" and "x1", which is no number, count
  // as nobody; a number other than zero is a signed-in user.
  auto reg = [&](const std::string& user) {
    spit(t.path() / ".steam/registry.vdf",
         "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { \"ActiveProcess\" "
         "{ \"pid\" \"1\" \"ActiveUser\" \"" +
             user + "\" } } } } } }");
  };
  reg("0");
  EXPECT_FALSE(activeSteamUser(home));
  reg("x1");
  EXPECT_FALSE(activeSteamUser(home));
  reg("123456");
  EXPECT_TRUE(activeSteamUser(home));
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Steam, EnsureSteamStartsItAndWaitsForTheUser) {
  // windowsApp looks at the programs of the whole machine, so a real Steam would be taken for the
  // fake one.
  if (windowsApp("cs2") || windowsApp("steam"))
    GTEST_SKIP() << "a game or Steam process runs on this machine";
  tempDir t;
  fs::create_directories(t.path() / "steam");
  fs::copy_file(fakechild, t.path() / "steam/steam.exe");
  scopedEnv s("ORVANE_STEAM_DIR", t.str("steam").c_str());
  // HOME names the same folder as the argument to ensureSteam, so both sides use one registry
  // file.
  scopedEnv h("HOME", t.str("home").c_str());
  auto err = ensureSteam(t.str("home"));
  ASSERT_FALSE(err) << err->what();
  // The fake Steam's record of its start: the argument "-silent", and Steam's own folder as the
  // working folder.
  EXPECT_EQ(slurp(t.path() / "steam/steam-started.txt"), "-silent\ncwd " + t.str("steam") + "\n");
  EXPECT_TRUE(windowsApp("steam"));
  EXPECT_FALSE(ensureSteam(t.str("home")));  // already running
  // The fake Steam wrote its pid into the registry file.
  std::string reg = slurp(t.path() / "home/.steam/registry.vdf");
  std::size_t at = reg.find("\"pid\"");
  // The match begins at a quote, so "pid" takes offsets 0 to 4. Searching from at + 5 finds the
  // quote that opens the value, and one further on is its first digit.
  long pid = std::atol(reg.c_str() + reg.find('"', at + 5) + 1);
  // Must hold before the kill: atol gives 0 for a text that is no number, and kill with zero or a
  // negative pid signals whole groups of processes.
  ASSERT_GT(pid, 1);
  ::kill(static_cast<pid_t>(pid), SIGKILL);

  // No steam.exe: the start failure.
  fs::remove(t.path() / "steam/steam.exe");
  // Waits at most 50 * 100 ms = 5 s for the killed process to leave the list. Until then
  // ensureSteam would take Steam for running and the start would not be tried.
  for (int i = 0; i < 50 && windowsApp("steam"); ++i) std::this_thread::sleep_for(100ms);
  err = ensureSteam(t.str("home"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->what(),
            "запуск Steam: fork/exec " + t.str("steam") + "/steam.exe: No such file or directory");
}
#endif

// ---------------------------------------------------------------------------
// Desktop

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Desktop, AutostartEntry) {
  tempDir t;
  // Points the entry into the temporary folder, so the user's real autostart settings stay
  // untouched.
  scopedEnv x("XDG_CONFIG_HOME", t.str("config").c_str());
  fs::path file = t.path() / "config/autostart/local.orvane.Orvane.desktop";
  ASSERT_FALSE(setAutoStart(true));
  std::string text = slurp(file);
  // The newlines at both ends make this match a whole line. The path is quoted, and the argument
  // stands outside the quotes.
  EXPECT_NE(text.find("\nExec=\"" + programPath() + "\" watch\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_FALSE(setAutoStart(false));
  EXPECT_FALSE(fs::exists(file));
  // Switching off what is already off is no error.
  EXPECT_FALSE(setAutoStart(false));
  // The folder must be empty, so no temporary file may be left beside the entry either.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 0);

  // The path is escaped twice: inside the quotes a quote, backtick, dollar sign or backslash gets
  // a backslash, and then each backslash is doubled because the file's own format reads them too.
  // So $ gets two in front and a single backslash becomes four. A percent sign is doubled, while
  // blanks and Cyrillic letters stay.
  struct {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/opt/Orvane/orvane", R"("/opt/Orvane/orvane" watch)"},
      {"/home/a b/Игры/orvane", R"("/home/a b/Игры/orvane" watch)"},
      {"/x/100%/$HOME/`id`/\"q\"/back\\slash",
       R"("/x/100%%/\\$HOME/\\`id\\`/\\"q\\"/back\\\\slash" watch)"},
  };
  for (const auto& tc : cases) EXPECT_EQ(platform_detail::desktopExec(tc.exe), tc.exec) << tc.exe;
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Desktop, FontFiles) {
  for (std::string family :
       {"Georgia", "Arial Black", "Arial Bold", "Impact", "Courier New Bold"}) {
    std::string p = fontPath(family);
    EXPECT_TRUE(fs::is_regular_file(p)) << family << ": " << p;
  }
  // On this system the family Impact is served by the file of another font.
  EXPECT_EQ(fs::path(fontPath("Impact")).filename(), "BebasNeue-Bold.otf");
  // An unknown family gives no error, only a path whose file name is a bare ".ttf". It is
  // absolute, so it cannot pick up a file from the current folder.
  std::string none = fontPath("Comic Sans");
  EXPECT_EQ(fs::path(none).filename(), ".ttf");
  EXPECT_TRUE(fs::path(none).is_absolute());
}
#endif

#ifdef _WIN32
TEST(Desktop, FontFilesInTheSystemFolder) {
  {
    scopedEnv r("SystemRoot", "D:\\Win");
    EXPECT_EQ(fontPath("Impact"), "D:\\Win\\Fonts\\impact.ttf");
    EXPECT_EQ(fontPath("Comic Sans"), "D:\\Win\\Fonts\\.ttf");
  }
  // With SystemRoot missing or relative the path must still come out absolute.
  for (const char* root : {static_cast<const char*>(nullptr), "Windows"}) {
    scopedEnv r("SystemRoot", root);
    std::string p = fontPath("Georgia");
    EXPECT_TRUE(platform_detail::isAbsolutePath(p)) << p;
    // 18 is the length of the expected ending: 7 for "\Fonts\" and 11 for "georgia.ttf".
    EXPECT_EQ(p.substr(p.size() - 18), "\\Fonts\\georgia.ttf");
  }
}
#endif

#ifdef _WIN32
// The registry and the process snapshot, as Wine provides them.
namespace {
// Creates the key when it is missing. The size is counted in bytes and includes the closing zero,
// so "steam" takes (5 + 1) * 2 = 12. A failed ASSERT leaves only this helper, not the test that
// called it.
void setRegText(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY k;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}
// Stores the number as a REG_DWORD, where the Linux registry file holds the same value as text.
void setRegNumber(const wchar_t* key, const wchar_t* name, DWORD value) {
  HKEY k;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}
}  // namespace

TEST(WindowsLayer, SteamFolderAndUserFromTheRegistry) {
  scopedEnv o("ORVANE_STEAM_DIR", nullptr);
  scopedEnv pf("ProgramFiles(x86)", "E:\\Apps");
  // Deletes the current user's whole Steam key, here and at the end, so that no earlier value
  // decides the result.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
  // Without a registry value the folder comes from the environment; the block below shows that a
  // relative one gives way to a fixed default.
  EXPECT_EQ(steamRoot(""), "E:\\Apps\\Steam");
  {
    scopedEnv rel("ProgramFiles(x86)", "Apps");
    EXPECT_EQ(steamRoot(""), "C:\\Program Files (x86)\\Steam");
  }
  setRegText(L"Software\\Valve\\Steam", L"SteamPath", L"c:/program files (x86)/steam/");
  // Slashes become backslashes and the last one goes, while the letter case stays as stored.
  EXPECT_EQ(steamRoot(""), "c:\\program files (x86)\\steam");
  setRegText(L"Software\\Valve\\Steam", L"SteamPath", L"steam");
  // A relative registry value is passed over, which leads back to the environment's folder.
  EXPECT_EQ(steamRoot(""), "E:\\Apps\\Steam");
  {
    scopedEnv abs("ORVANE_STEAM_DIR", "D:\\Steam\\");
    EXPECT_EQ(steamRoot(""), "D:\\Steam");
  }
  EXPECT_FALSE(activeSteamUser(""));
  setRegNumber(L"Software\\Valve\\Steam\\ActiveProcess", L"ActiveUser", 0);
  EXPECT_FALSE(activeSteamUser(""));
  setRegNumber(L"Software\\Valve\\Steam\\ActiveProcess", L"ActiveUser", 77);
  EXPECT_TRUE(activeSteamUser(""));
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
}

TEST(WindowsLayer, AutostartValue) {
  const wchar_t* run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_FALSE(setAutoStart(true));
  wchar_t buf[600];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, run, L"local.orvane.Orvane", RRF_RT_REG_SZ, nullptr,
                         buf, &size),
            ERROR_SUCCESS);
  // The same form as in the Linux entry: the path in quotes, then the argument.
  std::wstring want = L"\"" + fs::path(programPath()).wstring() + L"\" watch";
  EXPECT_EQ(std::wstring(buf), want);
  EXPECT_FALSE(setAutoStart(false));
  EXPECT_FALSE(setAutoStart(false));
  // The first call overwrote size with the length it returned, so the full buffer size must be set
  // again.
  size = sizeof buf;
  EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, run, L"local.orvane.Orvane", RRF_RT_REG_SZ, nullptr,
                         buf, &size),
            ERROR_SUCCESS);
}

TEST(WindowsLayer, RunningProgramsBySnapshot) {
  tempDir t;
  std::string name = "OrvProbe-" + std::to_string(selfPid());
  fs::copy_file(fakechild, t.path() / (name + ".EXE"));
  std::string lowerName = name;
  for (char& ch : lowerName) ch = static_cast<char>(std::tolower(ch));
  EXPECT_FALSE(windowsApp(lowerName));
  command c;
  c.program = t.str(name + ".EXE");
  c.args = {"sleep", "20000"};
  auto ch = start(c);
  ASSERT_TRUE(ch.ok()) << ch.error().what();
  EXPECT_TRUE(windowsApp(lowerName));
  ch->kill();
  // As on Linux, the process must have ended before the last check looks for it.
  EXPECT_TRUE(ch->wait());  // ended by a signal
  EXPECT_FALSE(windowsApp(lowerName));
}

TEST(WindowsLayer, PathLookupAddsExeAndSkipsRelativeEntries) {
  tempDir t;
  fs::create_directories(t.path() / "rel");
  fs::copy_file(fakechild, t.path() / "rel" / "probe-x.exe");
  std::string cwd = fs::current_path().string();
  fs::current_path(t.path());
  {
    // The program can be reached through "rel" from the current folder, yet neither relative nor
    // empty entries may find it.
    scopedEnv p("PATH", ".;rel;;");
    EXPECT_FALSE(lookPath("probe-x").ok());
  }
  {
    // The absolute entry stands in quotes, which must come off before the folder is used. The name
    // is asked for without ".exe", which the lookup adds.
    scopedEnv p("PATH", ("rel;\"" + t.str("rel") + "\"").c_str());
    auto got = lookPath("probe-x");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(fs::path(*got), t.path() / "rel" / "probe-x.exe");
  }
  fs::current_path(cwd);
}
#endif

TEST(Desktop, MessageBoxTextDropsZeroCharacters) {
  // The explicit length keeps the zero inside the text: three Cyrillic letters of two bytes, the
  // zero and two more letters make 6 + 1 + 4 = 11. A plain literal would end at the zero.
  failure f = failure::wrap("запуск", failure(std::string("пло\0хо", 11)));
  // A message box takes text that ends at the first zero, so anything after one left inside would
  // not be shown.
  EXPECT_EQ(desktopErrorText(f), "Не удалось открыть Orvane.\n\nзапуск: плохо");
}

TEST(Desktop, AddressesAllowedToOpen) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com/path?q=1", true},
      {"https://studio.example.com", true},
      {"http://127.0.0.1:8080/abc/", true},
      {"http://localhost:1", true},
      {"http://localhost:65535?x", true},
      {"http://127.0.0.1:@evil.example/", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://127.0.0.1:/", false},
      {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1:0/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1.evil.example:80/", false},
      {"http://localhost.evil:80/", false},
      {"http://example.com/", false},
      {"HTTPS://example.com/", false},
      {"Http://127.0.0.1:80/", false},
      {"https://user@example.com/", false},
      {"https:///path", false},
      {"https://example.com/\nx", false},
      {"https://example.com/\x7f", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(allowedURL(tc.url), tc.ok) << tc.url;
}

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Desktop, OpenURLHandsTheAddressToTheBrowser) {
  tempDir t;
  std::string out = t.str("opened.txt");
  // openURL starts the program named in BROWSER, here the fake child, which writes the address it
  // gets to the file in FAKECHILD_OUT.
  scopedEnv b("BROWSER", fakechild.c_str());
  scopedEnv o("FAKECHILD_OUT", out.c_str());
  ASSERT_FALSE(openURL("http://127.0.0.1:4321/x/"));
  auto err = openURL("http://evil.example/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->what(), "Недопустимый адрес");
  // The browser runs on its own, so the file may appear later; this waits at most 50 * 50 ms = 2.5
  // s. The further 100 ms leave time for a second line, which would show that the refused address
  // was opened too.
  for (int i = 0; i < 50 && slurp(out).empty(); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(slurp(out), "http://127.0.0.1:4321/x/\n");
}
#endif

#ifndef _WIN32  // Linux stand-ins and texts
TEST(Folders, UserFolders) {
  scopedEnv h("HOME", "/home/u");
  scopedEnv c("XDG_CONFIG_HOME", nullptr);
  scopedEnv k("XDG_CACHE_HOME", "/var/cache/u");
  EXPECT_EQ(*homeFolder(), "/home/u");
  // With its own variable unset the config folder comes from HOME, while the cache folder is taken
  // from its variable as it stands.
  EXPECT_EQ(*configFolder(), "/home/u/.config");
  EXPECT_EQ(*cacheFolder(), "/var/cache/u");
  // Covers the same variable as c and is undone before it. A relative value is an error here, not
  // a reason to fall back to HOME.
  scopedEnv r("XDG_CONFIG_HOME", "rel");
  EXPECT_EQ(configFolder().error().what(), "path in $XDG_CONFIG_HOME is relative");
  // An empty HOME counts as none, so the call fails and does not return an empty path.
  scopedEnv none("HOME", "");
  EXPECT_FALSE(homeFolder().ok());
}
#endif
