// Figures of the desktop server, run by hand (not in CI):
//   bench_desktop [seconds of load, default 5] [only: import, load or range]
//
// 1. 50 keep-alive clients on 127.0.0.1, each sending its next request when
//    the last reply is in: requests per second and p50/p95/p99 latency for
//    GET progress and GET state, against a fixed-bytes Boost.Beast server
//    (a thread per connection, the progress reply's bytes) run side by side.
// 2. A 500 MB file served as one byte range against a read() loop over the
//    same file, the page cache dropped for the file before each run.
// 3. The peak resident memory (VmHWM) before and after a 2 GiB + 1 byte
//    import streamed to a temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/desktop/desktop.h"

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;
using namespace orvane;

namespace {

unsigned short portOf(const std::string& address) {
  return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// The comparison server: every request, read by Beast, gets the same bytes:
// those of a progress reply of the desktop server, fields included.
class fixedServer {
 public:
  explicit fixedServer(std::string reply) : reply_(std::move(reply)), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(ioc_);
        beast::error_code ec;
        acceptor_.accept(s, ec);
        if (ec) return;
        std::thread([this, s = std::move(s)]() mutable {
          beast::flat_buffer buf;
          for (;;) {
            http::request<http::string_body> req;
            beast::error_code e;
            http::read(s, buf, req, e);
            if (e) return;
            net::write(s, net::buffer(reply_), e);
            if (e) return;
          }
        }).detach();
      }
    });
  }
  ~fixedServer() {
    beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string address() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  std::string reply_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One reply of the server, bytes as sent.
std::string fetchRaw(const std::string& address, const std::string& target) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect({net::ip::make_address("127.0.0.1"), portOf(address)});
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
  net::write(s, net::buffer(req));
  std::string got;
  beast::error_code ec;
  net::read(s, net::dynamic_buffer(got), ec);
  // Kept alive in the load runs.
  std::size_t at = got.find("Connection: close\r\n");
  if (at != std::string::npos) got.erase(at, 19);
  return got;
}

struct loadResult {
  double perSecond = 0;
  double p50 = 0, p95 = 0, p99 = 0;  // milliseconds
  long errors = 0;
};

// `clients` connections, each sending `target` again as soon as the last
// reply is in, for `seconds`.
loadResult load(const std::string& address, const std::string& target, int clients, double seconds) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<long> errors{0};
  auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n";
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      net::io_context ioc;
      tcp::socket s(ioc);
      beast::error_code ec;
      s.connect({net::ip::make_address("127.0.0.1"), portOf(address)}, ec);
      if (ec) {
        ++errors;
        return;
      }
      beast::flat_buffer buf;
      while (clock_type::now() < end) {
        auto t0 = clock_type::now();
        net::write(s, net::buffer(request), ec);
        http::response<http::string_body> res;
        if (!ec) http::read(s, buf, res, ec);
        if (ec || res.result() != http::status::ok) {
          ++errors;
          return;
        }
        lat[c].push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  loadResult r;
  r.errors = errors;
  if (all.empty()) return r;
  r.perSecond = double(all.size()) / seconds;
  auto at = [&](double q) { return all[std::min(all.size() - 1, std::size_t(q * double(all.size())))]; };
  r.p50 = at(0.50);
  r.p95 = at(0.95);
  r.p99 = at(0.99);
  return r;
}

void print(const char* what, const loadResult& r) {
  std::printf("%-22s %9.0f req/s  p50 %.3f ms  p95 %.3f ms  p99 %.3f ms  errors %ld\n", what,
              r.perSecond, r.p50, r.p95, r.p99, r.errors);
}

long vmHWM() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void dropCache(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double readLoop(const fs::path& file) {
  dropCache(file);
  auto t0 = clock_type::now();
  int fd = ::open(file.c_str(), O_RDONLY);
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {}
  ::close(fd);
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double rangeGet(const std::string& address, const std::string& target, const fs::path& file,
                std::uint64_t& got) {
  dropCache(file);
  auto t0 = clock_type::now();
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect({net::ip::make_address("127.0.0.1"), portOf(address)});
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + address +
                    "\r\nRange: bytes=0-\r\nConnection: close\r\n\r\n";
  net::write(s, net::buffer(req));
  std::vector<char> buf(1 << 20);
  got = 0;
  beast::error_code ec;
  for (;;) {
    std::size_t n = s.read_some(net::buffer(buf), ec);
    got += n;
    if (ec) break;
  }
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  auto part = [&](const char* name) { return only.empty() || only == name; };
  fs::path root = fs::temp_directory_path() / ("orvane-bench-desk-" + std::to_string(::getpid()));
  paths folders{(root / "home").string(), (root / "data").string(), (root / "cache").string(),
                (root / "home/Videos/Orvane").string(), (root / "app").string()};
  for (const auto& d : {folders.data, folders.cache, folders.out, folders.resources})
    fs::create_directories(d);
  fs::create_directories(root / "steam/config");
  std::ofstream(root / "steam/config/loginusers.vdf")
      << "\"users\"\n{\n\t\"76561198000000001\"\n\t{\n\t\t\"PersonaName\"\t\t\"Bench\"\n"
         "\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n";
  ::setenv("ORVANE_STEAM_DIR", (root / "steam").c_str(), 1);
  for (int i = 0; i < 20; ++i)
    std::ofstream(fs::path(folders.out) / ("Mirage — ACE — R" + std::to_string(10 + i) + " — 0a1b2c3d.mp4"))
        << "x";

  deskServices services = defaultServices();
  services.importDemo = [&](const paths& f, byteSource& body,
                            std::chrono::system_clock::time_point) -> result<std::string> {
    // What the importer does with the stream: copy it to a temporary file.
    fs::path tmp = fs::path(f.cache) / "demos/.incoming-bench";
    std::ofstream out(tmp, std::ios::binary);
    std::vector<char> buf(1 << 20);
    for (;;) {
      auto n = body.read(buf.data(), buf.size());
      if (!n) return n.error();
      if (*n == 0) break;
      out.write(buf.data(), static_cast<std::streamsize>(*n));
    }
    out.close();
    fs::remove(tmp);
    return std::string("import.dem");
  };
  auto desk = deskServer::start(folders, {}, services);
  if (!desk) {
    std::fprintf(stderr, "%s\n", desk.error().what().c_str());
    return 1;
  }
  const std::string address = (*desk)->address(), prefix = (*desk)->prefix();

  // 3. The import first, so that nothing else has raised the peak yet.
  if (part("import")) {
    long before = vmHWM();
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect({net::ip::make_address("127.0.0.1"), portOf(address)});
    const std::uint64_t size = (2ull << 30) + 1;
    std::string head = "POST " + prefix + "import HTTP/1.1\r\nHost: " + address + "\r\nOrigin: http://" +
                       address + "\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    net::write(s, net::buffer(head));
    std::vector<char> chunk(1 << 20, 'd');
    auto t0 = clock_type::now();
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      net::write(s, net::buffer(chunk.data(), n));
      left -= n;
    }
    std::string reply;
    beast::error_code ec;
    net::read(s, net::dynamic_buffer(reply), ec);
    double took = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::printf("import 2 GiB + 1 B       %.1f s  VmHWM before %ld kB, after %ld kB  reply %s\n", took,
                before, vmHWM(), reply.substr(reply.rfind('\n', reply.size() - 2) + 1).c_str());
  }

  // 1. Requests under load.
  if (part("load")) {
    fixedServer fixed(fetchRaw(address, prefix + "progress"));
    const int clients = 50;
    // Short runs taken in turns, so that the load of a shared machine falls
    // on both servers alike; the median of the ratios is the figure.
    const int rounds = 7;
    std::vector<double> ratios;
    loadResult bestFixed, bestProgress;
    for (int i = 0; i < rounds; ++i) {
      loadResult f = load(fixed.address(), "/", clients, seconds / rounds);
      loadResult p = load(address, prefix + "progress", clients, seconds / rounds);
      if (f.perSecond > bestFixed.perSecond) bestFixed = f;
      if (p.perSecond > bestProgress.perSecond) bestProgress = p;
      ratios.push_back(p.perSecond / f.perSecond);
    }
    std::sort(ratios.begin(), ratios.end());
    loadResult st = load(address, prefix + "state", clients, seconds / rounds * 2);
    print("fixed bytes (Beast)", bestFixed);
    print("progress", bestProgress);
    print("state (20 reels)", st);
    std::printf("progress / fixed bytes   %.0f %% (median of %d turns; %.0f %% to %.0f %%)\n",
                100 * ratios[rounds / 2], rounds, 100 * ratios.front(), 100 * ratios.back());
  }

  // 2. A large file by range.
  if (part("range")) {
    fs::path file = fs::path(folders.out) / "big.mp4";
    {
      std::ofstream out(file, std::ios::binary);
      std::vector<char> block(1 << 20);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
      for (int i = 0; i < 500; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    double plain = 1e9, served = 1e9;
    std::uint64_t got = 0;
    for (int i = 0; i < 2; ++i) {
      plain = std::min(plain, readLoop(file));
      served = std::min(served, rangeGet(address, prefix + "file?type=reel&name=big.mp4", file, got));
    }
    double mb = 500.0 * 1048576 / 1e6;
    std::printf("read() loop, cold        %.0f MB/s\n", mb / plain);
    std::printf("range GET, cold          %.0f MB/s (%llu bytes)\n", mb / served,
                static_cast<unsigned long long>(got));
    std::printf("range / read()           %.0f %%\n", 100 * plain / served);
  }
  (*desk)->close();
  fs::remove_all(root);
  return 0;
}
