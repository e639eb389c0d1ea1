// `orvane desktop` as the user starts it: the browser (the fakechild
// program in its place) is handed the page's address, and the page answers
// there.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

// Spawns the real program with a fake browser and checks the address that browser receives. A test
// gets a fresh home folder, startDesktop launches the program there and polls a file until the
// address appears, and httpGet then fetches from that address over a plain socket. The program
// keeps serving after startDesktop returns, so a test must end with stop, before TearDown removes
// the folder.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that can't be opened reads as empty, which lets startDesktop poll before the browser has
// written anything.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts orvane with `args` in a private HOME, BROWSER pointing to the fake
// browser; returns the address it was handed (empty after 10 s).
struct started {
  pid_t pid = -1;
  std::string address;
};

started startDesktop(const fs::path& home, const std::vector<std::string>& words) {
  const fs::path fake = fs::path(ORVANE_PROGRAM).parent_path() / "fakechild";
  const fs::path out = home / "browser.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // Old entries are dropped, not just followed by new ones, since a lookup usually takes the
    // first match; an inherited XDG_ folder would also lead out of the private home.
    if (v.substr(0, 5) != "HOME=" && v.substr(0, 4) != "XDG_" && v.substr(0, 8) != "BROWSER=")
      env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("BROWSER=" + fake.string());
  env.push_back("FAKECHILD_OUT=" + out.string());
  std::vector<char*> envp, argv;
  // These pointers aim into the strings of env, so env must not grow or change from here until the
  // spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{ORVANE_PROGRAM};
  all.insert(all.end(), words.begin(), words.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  started s;
  if (posix_spawn(&s.pid, ORVANE_PROGRAM, nullptr, nullptr, argv.data(), envp.data()) != 0) return s;
  for (int i = 0; i < 1000 && s.address.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::string text = readAll(out);
    // The closing newline marks a complete write; without it, a half-written address could be
    // taken.
    if (!text.empty() && text.back() == '\n') s.address = text.substr(0, text.size() - 1);
  }
  return s;
}

void stop(pid_t pid) {
  // kill with -1 would signal every process we may signal, so a pid that was never set stops here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int st;
  ::waitpid(pid, &st, 0);
}

std::string httpGet(const std::string& address) {
  std::smatch m;
  if (!std::regex_match(address, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)(/.*)"))) return "";
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::socket sock(ioc);
  sock.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(m[1]))});
  std::string req = "GET " + m[2].str() + " HTTP/1.1\r\nHost: 127.0.0.1:" + m[1].str() +
                    "\r\nConnection: close\r\n\r\n";
  net::write(sock, net::buffer(req));
  std::string got;
  boost::system::error_code ec;
  // Reads until the server closes, as "Connection: close" asks; the end of the stream arrives in
  // ec instead of as an exception.
  net::read(sock, net::dynamic_buffer(got), ec);
  return got;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    home = fs::temp_directory_path() / ("orvane-e2e-desktop-" + std::to_string(rd()));
    fs::create_directories(home);
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

}  // namespace

TEST_F(Desktop, BrowserIsHandedThePageAddress) {
  started s = startDesktop(home, {"desktop"});
  std::smatch m;
  // EXPECT, not ASSERT, so a mismatch still reaches stop below.
  EXPECT_TRUE(std::regex_match(s.address, m, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[A-Z2-7]{26}/")))
      << s.address;
  std::string page = httpGet(s.address);
  EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("<!doctype html>"), std::string::npos);
  std::string progress = httpGet(s.address + "progress");
  // The blank line before the JSON ties the match to the start of the body.
  EXPECT_NE(progress.find("\r\n\r\n{\"busy\":false,\"message\":\"\",\"progress\":0,\"failed\":false}\n"),
            std::string::npos);
  stop(s.pid);
}

TEST_F(Desktop, ProfileWordOpensTheProfileTab) {
  started s = startDesktop(home, {"desktop", "profile"});
  EXPECT_TRUE(std::regex_match(s.address, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[A-Z2-7]{26}/#profile")))
      << s.address;
  stop(s.pid);
}
