// The game link and the log watching: raw opening requests and WebSocket
// peers on the loopback address, a log written while the wait reads it, and
// the built plugin in the fake game host talking to the link.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/capture/capture_files.h"
#include "app/capture/cs2.h"
#include "app/platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace orvane {
namespace {

long selfPid() {
#ifdef _WIN32
  return long(GetCurrentProcessId());
#else
  return long(::getpid());
#endif
}

// Allows this process as the peer, because the clients in these tests connect from the test
// program itself. The plugin test later replaces that with the pid of the host it starts.
std::unique_ptr<demoLink> listen(linkTimes times = {}) {
  auto link = listenForGame(times);
  EXPECT_TRUE(link.ok()) << link.error().what();
  (*link)->allowPeer(selfPid());
  return std::move(*link);
}

int portOf(const demoLink& link) { return std::stoi(link.port()); }

// A status of 0 means that no response header could be read, for instance because the link dropped
// the connection.
struct answer {
  int status = 0;
  std::string body;
};

// One raw opening request on a connection of its own.
class rawClient {
 public:
  explicit rawClient(int port) : socket_(io_) {
    socket_.connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
  }
  // `extra` is pasted in just before the blank line that ends the header, so it must be empty or
  // whole header lines, each with its own "\r\n".
  answer send(const std::string& path, const std::string& host, const std::string& extra = "") {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n" +
                                extra + "\r\n";
    asio::write(socket_, asio::buffer(request));
    http::response_parser<http::string_body> parser;
    parser.skip(false);
    beast::error_code ec;
    // The header is read apart from the body because a 101 has none: from there on the connection
    // carries WebSocket frames. Bytes read past the header stay in buffer_, which is why the body
    // read below must use the same buffer.
    http::read_header(socket_, buffer_, parser, ec);
    answer a;
    if (ec) return a;
    a.status = parser.get().result_int();
    if (a.status != 101) {
      http::read(socket_, buffer_, parser, ec);
      a.body = parser.get().body();
    }
    return a;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// ---------------------------------------------------------------------------
// Opening requests

TEST(GameLink, OpeningRequests) {
  // The accepted request is path "/" with Host "localhost:<port>" and no Origin. Each refused row
  // departs from it in one thing, and all get the same 404 and body, so the answer does not tell
  // which check failed.
  auto link = listen();
  const int port = portOf(*link);
  const std::string host = "localhost:" + std::to_string(port);
  const answer notFound{404, "404 page not found\n"};
  struct row {
    const char* what;
    std::string path, host, extra;
  };
  const row refused[] = {
      {"Host by address", "/", "127.0.0.1:" + std::to_string(port), ""},
      {"another port", "/", "localhost:1", ""},
      {"a browser's Origin", "/", host,
       "Origin: http://localhost:" + std::to_string(port) + "\r\n"},
      {"another path", "/x", host, ""},
      {"a query", "/?process=game", host, ""},
  };
  for (const row& r : refused) {
    // The temporary client closes its connection at the end of this statement, so no row is
    // affected by the one before.
    answer a = rawClient(port).send(r.path, r.host, r.extra);
    EXPECT_EQ(a.status, notFound.status) << r.what;
    EXPECT_EQ(a.body, notFound.body) << r.what;
  }
  // Only the run's game may connect.
  link->allowPeer(selfPid() + 100000);
  EXPECT_EQ(rawClient(port).send("/", host).status, 404);
  link->allowPeer(selfPid());

  // This client has a name so that its connection stays open: the link has one place for a peer,
  // and the valid request after it gets 409 while this one holds it. As a temporary it would be
  // gone by then.
  rawClient plugin(port);
  EXPECT_EQ(plugin.send("/", host).status, 101);
  answer second = rawClient(port).send("/", host);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, "busy\n");
}

// A connection can be open before close() and send its request after it. Such a late request must
// get the 409 a second peer would get, not a 101.
TEST(GameLink, NothingIsAcceptedAfterClose) {
  auto link = listen();
  const int port = portOf(*link);
  rawClient early(port);  // accepted before the link closes
  // connect() can return before the link has accepted the connection, so the pause gives the link
  // time to take it.
  std::this_thread::sleep_for(100ms);
  // Runs on a thread of its own so that the test can go on to send the early client's request even
  // if close() has not returned yet.
  std::thread closing([&] { link->close(); });
  // Once the port refuses connections the link is closed.
  for (int i = 0; i < 200; ++i) {
    beast::error_code ec;
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
              ec);
    if (ec) break;
    std::this_thread::sleep_for(10ms);
  }
  answer a = early.send("/", "localhost:" + std::to_string(port));
  closing.join();
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "busy\n");
  EXPECT_EQ(link->play("x")->what(), "плагин CS2 не подключился к Orvane");
}

// ---------------------------------------------------------------------------
// Switching demos

// A WebSocket peer like the plugin: it reads one message and answers with
// `reply` (nothing when empty).
class fakePlugin {
 public:
  fakePlugin(int port, std::string reply) : ws_(io_) {
    tcp::resolver resolver(io_);
    asio::connect(beast::get_lowest_layer(ws_),
                  resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("localhost:" + std::to_string(port), "/");
    thread_ = std::thread([this, reply = std::move(reply)] {
      beast::flat_buffer in;
      beast::error_code ec;
      ws_.read(in, ec);
      if (ec) return;
      // Copied before the reply goes out, so the message is there once play() has its answer. The
      // second read appends to the same buffer and must not change it.
      received_ = beast::buffers_to_string(in.data());
      if (!reply.empty()) ws_.write(asio::buffer(reply), ec);
      ws_.read(in, ec);  // until the link goes
    });
  }
  // The thread is normally blocked in its second read. Shutting the socket down ends that read;
  // without it join() could wait forever on a link that is still open.
  ~fakePlugin() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    thread_.join();
  }
  const std::string& received() const { return received_; }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::thread thread_;
  std::string received_;
};

// Each row gets a link and a peer of its own. An answer counts as success when its name is
// "status" and its payload "ok"; other well-formed answers are "not confirmed", and malformed ones
// fail with "decode: ".
TEST(GameLink, PlayWaitsForTheStatusAnswer) {
  const std::string unconfirmed = "CS2 не подтвердила смену демки";
  struct row {
    const char* what;
    std::string reply;
    std::string failure;  // a prefix; empty: succeeds
  };
  // The 5 KB row is well-formed JSON, yet it must fail with "read: " and not as unconfirmed: the
  // message is turned down for its size before anything decodes it.
  const row rows[] = {
      {"ok", R"({"name":"status","payload":"ok"})", ""},
      {"keys in any case and order", "{\"Payload\":\"ok\",\"NAME\":\"status\"}\n", ""},
      {"no", R"({"name":"status","payload":"no"})", unconfirmed},
      {"another name", R"({"name":"playdemo","payload":"ok"})", unconfirmed},
      {"no payload", R"({"name":"status"})", unconfirmed},
      {"not JSON", "status ok", "decode: "},
      {"a payload of another kind", R"({"name":"status","payload":1})", "decode: "},
      {"silence", "", "read: i/o timeout"},
      {"5 KB", R"({"name":"status","payload":")" + std::string(5000, 'x') + "\"}", "read: "},
  };
  linkTimes quick;
  // Shortened so that the silent peer costs the test 400 ms.
  quick.read = 400ms;
  for (const row& r : rows) {
    auto link = listen(quick);
    // No peer has connected yet, so play() must report that at once.
    EXPECT_EQ(link->play("x")->what(), "плагин CS2 не подключился к Orvane");
    fakePlugin plugin(portOf(*link), r.reply);
    // Backslashes, quotes and a non-ASCII letter exercise the JSON writing. As the expected text
    // below shows, the first two are escaped, the letter goes out as plain UTF-8 and a newline
    // ends the message.
    const std::string demo = "C:\\Games\\\"CS2\"\\match-2.dem é";
    status f;
    for (int i = 0; i < 100; ++i) {  // the link takes the connection in its own task
      f = link->play(demo);
      // An empty status is success. Any result other than "not connected" is the real outcome and
      // ends the loop; 100 tries with pauses of 10 ms give the link about a second.
      if (!f || f->what() != "плагин CS2 не подключился к Orvane") break;
      std::this_thread::sleep_for(10ms);
    }
    if (r.failure.empty()) {
      EXPECT_FALSE(f) << r.what << ": " << f->what();
    } else {
      ASSERT_TRUE(f) << r.what;
      // rfind with position 0 matches at the start of the text alone, so this is a prefix test.
      EXPECT_EQ(f->what().rfind(r.failure, 0), 0u) << r.what << ": " << f->what();
    }
    link->close();
    EXPECT_EQ(
        plugin.received(),
        "{\"name\":\"playdemo\",\"payload\":\"C:\\\\Games\\\\\\\"CS2\\\"\\\\match-2.dem é\"}\n")
        << r.what;
  }
}

#ifdef FAKEHOST_PROGRAM
// The contract with the plugin: the built plugin in the fake game host finds
// the link through VEXO_WS_PORT, is accepted as the game's connection,
// answers "playdemo" and plays the demo; a second plugin is refused and
// keeps trying.
TEST(GameLink, ThePluginInTheFakeGameConnectsAndPlays) {
  // The pid and the clock keep concurrent or repeated runs out of each other's folders. "a" is for
  // the accepted host and "b" for the refused one, so their logs stay apart.
  const fs::path dir =
      fs::temp_directory_path() /
      ("orvane-link-" + std::to_string(selfPid()) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const std::string demo = (dir / "a" / "match-2.dem").string();
  std::ofstream(demo, std::ios::binary) << "demo";
  // The plan lies beside the demo, under the demo's name plus ".json". The echo at tick 0 leaves
  // the line "[0] Executed: echo two" to look for, and the quit at tick 40 ends the host, which
  // game->wait() relies on.
  std::ofstream(demo + ".json", std::ios::binary)
      << R"([{"actions":[{"tick":0,"cmd":"echo two"},{"tick":40,"cmd":"quit"}]}])";
  auto link = listen();
  auto host = [&](const std::string& folder, const char* seconds) {
    command c;
    c.program = FAKEHOST_PROGRAM;
    c.args = {"--plugin",      PLUGIN_LIBRARY,
              "--game",        FAKEHOST_GAME_DIR,
              "--transcript",  (dir / folder / "transcript.txt").string(),
              "--arg",         "-insecure",
              "--max-seconds", seconds};
    c.dir = (dir / folder).string();
    c.env = {"VEXO_WS_PORT=" + link->port()};
    return c;
  };
  // Waits until `line` occurs at least `times` times in the folder's log: up to 150 readings 100
  // ms apart, about 15 seconds. A log that can't be read yet counts as zero occurrences.
  auto logHas = [&](const std::string& folder, const std::string& line, int times) {
    for (int i = 0; i < 150; ++i) {
      auto text = readShared((dir / folder / "vexo.log").string());
      int n = 0;
      for (std::size_t at = text ? text->find(line) : std::string::npos; at != std::string::npos;
           at = text->find(line, at + 1))
        ++n;
      if (n >= times) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };

  auto game = start(host("a", "30"));
  ASSERT_TRUE(game.ok()) << game.error().what();
  // The pid is known only after the start, so the plugin's first attempt may come too early and be
  // refused. Its retries cover that, which is why the log is searched for the line and not for a
  // first try.
  link->allowPeer(game->pid());
  ASSERT_TRUE(logHas("a", "Connected to WebSocket server.", 1));

  // This host's pid is never allowed. Two "Retrying" lines prove that it went on after a refusal,
  // and its 8 seconds leave room for two pauses of 2 seconds.
  auto other = start(host("b", "8"));
  ASSERT_TRUE(other.ok()) << other.error().what();
  EXPECT_TRUE(logHas("b", "Retrying in 2s...", 2));
  EXPECT_TRUE(logHas("b", "Failed to connect to WebSocket server.", 2));
  other->kill();
  other->wait();

  auto f = link->play(demo);
  EXPECT_FALSE(f) << f->what();
  // Must come before the transcript is read: once the host has exited, the file is complete.
  EXPECT_FALSE(game->wait());
  EXPECT_TRUE(logHas("a", "[0] Executed: echo two", 1));
  std::ifstream transcript(dir / "a" / "transcript.txt");
  std::ostringstream t;
  t << transcript.rdbuf();
  EXPECT_NE(t.str().find("demo start " + demo), std::string::npos) << t.str();
  link->close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
#endif

// ---------------------------------------------------------------------------
// Log watching

class logFile {
 public:
  logFile() {
    path_ = fs::temp_directory_path() /
            ("orvane-vexo-" + std::to_string(selfPid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
  }
  ~logFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  void add(const std::string& line) {
    // The stream is a temporary: it opens, appends and closes within this statement, so the line
    // is on file when add() returns. Binary mode keeps "\r\n" as written on Windows too.
    std::ofstream(path_, std::ios::app | std::ios::binary) << line << "\r\n";
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// A job of one-frame clips: its deadline is the limits' extra time alone.
captureJob jobOf(int clips) {
  captureJob job;
  for (int i = 0; i < clips; ++i) {
    clip c;
    c.from = c.to = 10;
    job.clips.push_back(c);
  }
  return job;
}

// The line that marks a scene's start. Sequence numbers count from 1 through the whole run, so
// with 4 scenes in earlier demos the second demo's first scene is 5.
std::string started(int sequence) {
  return "[1234] Executed: startmovie " + std::to_string(sequence) + "-sequence";
}

// Polls ten times a second and gives up after 2 seconds, so the scripted writers below must finish
// within that time.
captureLimits quickLimits() {
  captureLimits l;
  l.poll = 100ms;
  l.deadlineExtra = 2s;
  return l;
}

TEST(LogWatch, Deadlines) {
  EXPECT_EQ(playbackDeadline(3606), 781s);
  captureJob six = jobOf(6);
  // Both end frames count: ten seconds at 60 frames a second are 601 frames, and six clips make
  // 3606.
  for (clip& c : six.clips) c.to = c.from + 10;  // ten seconds each
  EXPECT_EQ(six.frames(), 3606);
  EXPECT_EQ(playbackDeadline(six.frames()), 601s + 180s);
  // The deadline is a second for every six frames, rounded down, plus 180 seconds: 3606 / 6 = 601
  // gives 781, while 5 / 6 = 0 leaves the 180.
  EXPECT_EQ(playbackDeadline(5), 180s);
}

// The second argument is the demo's number in the run, from 1. All cases fit one rule: the log
// holds exactly that many "disconnect" lines, and a "stopped" line follows the last of them. So
// two disconnects before one stop do for demo 2, and three pairs do not.
TEST(LogWatch, DemoStopped) {
  const std::string d = "[9] Executed: disconnect\r\n",
                    s = "[9] Demo playback stopped, sequences 0\r\n";
  EXPECT_FALSE(demoStopped("", 1));
  EXPECT_FALSE(demoStopped(d, 1));
  EXPECT_TRUE(demoStopped(d + s, 1));
  EXPECT_FALSE(demoStopped(s + d, 1));
  EXPECT_FALSE(demoStopped(d + s, 2));
  EXPECT_FALSE(demoStopped(d + s + d, 2));
  EXPECT_TRUE(demoStopped(d + s + d + s, 2));
  EXPECT_TRUE(demoStopped(d + d + s, 2));
  EXPECT_FALSE(demoStopped(d + s + d + s + d + s, 2));
}

TEST(LogWatch, ScenesInOrderOnceAndTheDemosEnd) {
  logFile log;
  gameExit exit;
  std::vector<std::pair<int, int>> scenes;
  std::vector<std::chrono::steady_clock::time_point> when;
  auto onScene = [&](int j, int i) {
    scenes.emplace_back(j, i);
    when.push_back(std::chrono::steady_clock::now());
  };
  // The first demo's end, then three scenes of the second already started:
  // all three are reported at the first reading.
  log.add("[900] Executed: disconnect");
  log.add("[900] Demo playback stopped, sequences 1");
  for (int s : {5, 6, 7}) log.add(started(s));
  std::thread writer([&] {
    std::this_thread::sleep_for(600ms);
    log.add("[2000] Executed: disconnect");
    log.add("[2000] Demo playback stopped, sequences 1");
  });
  const auto begin = std::chrono::steady_clock::now();
  // The arguments say: job 1 counting from 0, 4 scenes in the jobs before it, not the last job.
  // Sequences 5, 6 and 7 thus become scenes 0, 1 and 2, and the wait ends at the second demo's
  // stop without a game exit.
  playbackWait w = waitPlayback(jobOf(3), exit, 1, log.path(), 4, false, onScene, quickLimits());
  writer.join();
  EXPECT_FALSE(w.failure) << w.failure->what();
  EXPECT_FALSE(w.exited);
  EXPECT_EQ(scenes, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}}));
  ASSERT_EQ(when.size(), 3u);
  EXPECT_LT(when[2] - begin, 300ms);                           // (one reading, not three)
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 600ms);  // (demo 2's own end)

  // A gap: the second scene's line alone reports nothing.
  logFile gap;
  scenes.clear();
  gap.add(started(2));
  std::thread later([&] {
    std::this_thread::sleep_for(500ms);
    // Scene 1 has been in the log for several polls by now but is held back, because scenes are
    // reported in order. Adding sequence 1 releases both, first scene 0 and then scene 1.
    EXPECT_TRUE(scenes.empty());
    gap.add(started(1));
    std::this_thread::sleep_for(300ms);
    // This is the last job, so the game's exit ends the wait. The third scene never started, and
    // that alone is no failure.
    exit.set(std::nullopt);
  });
  w = waitPlayback(jobOf(3), exit, 0, gap.path(), 0, true, onScene, quickLimits());
  later.join();
  EXPECT_TRUE(w.exited);
  EXPECT_FALSE(w.failure);
  EXPECT_EQ(scenes, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
}

TEST(LogWatch, TheLastScenesAreReadAfterTheGameEnds) {
  logFile log;
  gameExit exit;
  std::vector<std::pair<int, int>> scenes;
  std::thread game([&] {
    std::this_thread::sleep_for(250ms);
    log.add(started(1));
    exit.set(std::nullopt);  // at once: no tick read the line
  });
  captureLimits l = quickLimits();
  // Longer than the 250 ms the game lives, so the line can be found only by a reading made after
  // the exit is noticed.
  l.poll = 2s;
  playbackWait w = waitPlayback(
      jobOf(1), exit, 0, log.path(), 0, true, [&](int j, int i) { scenes.emplace_back(j, i); }, l);
  game.join();
  EXPECT_TRUE(w.exited);
  EXPECT_EQ(scenes, (std::vector<std::pair<int, int>>{{0, 0}}));
}

// The exit is never set here, so a failure can come from the log or the deadline alone; the text
// tells which. Job 1 is named as match 2 because the message counts from 1.
TEST(LogWatch, PlansThePluginCouldNotRead) {
  const std::string unread = "CS2 не прочитала список сцен для матча 2";
  for (const char* line :
       {"JSON sequences file not found at w/match-2.dem.json", "No sequences found in JSON file"}) {
    logFile log;
    gameExit exit;
    log.add(line);
    // Without a scene callback the log is still read, since a job that is not the last needs it to
    // see its demo end.
    playbackWait w = waitPlayback(jobOf(1), exit, 1, log.path(), 1, false, nullptr, quickLimits());
    ASSERT_TRUE(w.failure) << line;
    EXPECT_EQ(w.failure->what(), unread);
    // The run's last job reads the log for its scenes only.
    w = waitPlayback(
        jobOf(1), exit, 1, log.path(), 1, true, [](int, int) {}, quickLimits());
    ASSERT_TRUE(w.failure);
    EXPECT_EQ(w.failure->what(), unread);
  }
  // The one-shot run's last job has no scene callback: its log is never
  // read, so only the deadline ends the wait.
  logFile log;
  gameExit exit;
  log.add("JSON sequences file w/match-1.dem.json can't be read: parse error");
  const auto begin = std::chrono::steady_clock::now();
  playbackWait w = waitPlayback(jobOf(1), exit, 0, log.path(), 0, true, nullptr, quickLimits());
  ASSERT_TRUE(w.failure);
  EXPECT_EQ(w.failure->what(), "CS2 не закончила запись вовремя. Проверь Steam и окно игры");
  // The log holds a line that would have failed the wait at once. Lasting the full 2 seconds shows
  // that it was not read.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_FALSE(w.exited);
}

// The game's own failure stays in the exit object for the caller to fetch; the wait reports just
// that the game exited.
TEST(LogWatch, AMissingLogIsNoFailure) {
  gameExit exit;
  std::thread game([&] {
    std::this_thread::sleep_for(300ms);
    exit.set(failure("exit status 3"));
  });
  playbackWait w = waitPlayback(
      jobOf(1), exit, 0, "/no/such/vexo.log", 0, false, [](int, int) {}, quickLimits());
  game.join();
  EXPECT_TRUE(w.exited);
  EXPECT_FALSE(w.failure);
  EXPECT_EQ(exit.result()->what(), "exit status 3");
}

}  // namespace
}  // namespace orvane
