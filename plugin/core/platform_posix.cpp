// POSIX side of the platform layer (Linux): dlopen, mprotect with the old
// protection read from /proc/self/maps, process_vm_readv as the
// readable-memory probe, BSD sockets.
#include "core/platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vexo::platform {

// ---- Libraries ------------------------------------------------------------

Module LoadModule(const std::string& path, std::string* errorCode) {
  Module m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m && errorCode) {
    const char* e = dlerror();
    *errorCode = e ? e : "unknown error";
  }
  return m;
}

Module FindLoadedModule(const char* name) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD); }

void* FindExport(Module module, const char* name, std::string* errorCode) {
  // Clears a message left by an earlier failure. With a null module no lookup runs, so dlerror
  // then returns null and the text below becomes "symbol not found".
  dlerror();
  void* p = module ? dlsym(module, name) : nullptr;
  if (!p && errorCode) {
    const char* e = dlerror();
    *errorCode = e ? e : "symbol not found";
  }
  return p;
}

// ---- Files ----------------------------------------------------------------

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// ---- Memory ---------------------------------------------------------------

namespace {

size_t PageSize() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

// This process's id for process_vm_readv, asked once (getpid is a system
// call) and again in a child after fork.
std::atomic<pid_t> selfPid{0};
pid_t SelfPid() {
  pid_t pid = selfPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool forgetInChild = [] {
      // Registered before the id is first stored: without the reset a forked child would keep its
      // parent's id and probe the parent's memory instead of its own.
      pthread_atfork(nullptr, nullptr, [] { selfPid.store(0); });
      return true;
    }();
    (void)forgetInChild;
    pid = getpid();
    selfPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Protection bits of the mapping holding `address`, or -1 when unmapped.
int MappingProtection(uintptr_t address) {
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return -1;
  char line[512];
  int result = -1;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
    if (address >= lo && address < hi) {
      result = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
               (perms[2] == 'x' ? PROT_EXEC : 0);
      break;
    }
    // Skip the rest of an overlong line.
    while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, f)) {}
  }
  std::fclose(f);
  return result;
}

}  // namespace

bool MakeWritable(void* address, size_t length, SavedProtection* saved, long* errorCode) {
  const uintptr_t page = PageSize();
  // mprotect works on whole pages, so the range is widened to page borders: with 4,096-byte pages,
  // 8 bytes at 0x1FFC give start 0x1000 and end 0x3000, two pages.
  const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length + page - 1) & ~(page - 1);
  const int old = MappingProtection(start);
  if (old < 0) {
    if (errorCode) *errorCode = ENOMEM;
    return false;
  }
  if (mprotect(reinterpret_cast<void*>(start), end - start,
               PROT_READ | PROT_WRITE | (old & PROT_EXEC)) != 0) {
    if (errorCode) *errorCode = errno;
    return false;
  }
  saved->start = start;
  saved->length = end - start;
  saved->value = unsigned(old);
  return true;
}

bool RestoreProtection(const SavedProtection& saved, long* errorCode) {
  if (mprotect(reinterpret_cast<void*>(saved.start), saved.length, int(saved.value)) != 0) {
    if (errorCode) *errorCode = errno;
    return false;
  }
  return true;
}

bool QueryReadable(uintptr_t address, size_t length) {
  // One byte of every page the range touches is read through the kernel,
  // which reports EFAULT instead of faulting.
  const uintptr_t page = PageSize();
  // A zero length still probes the byte at `address`. With 4,096-byte pages, 2 bytes at 0x1FFF
  // give last = 0x2000 and two probes, at 0x1FFF and 0x2000.
  const uintptr_t last = address + (length ? length - 1 : 0);
  if (last < address) return false;
  char sink[64];
  iovec local[64];
  iovec remote[64];
  uintptr_t p = address;
  while (true) {
    int n = 0;
    bool done = false;
    while (n < 64) {
      local[n] = {&sink[n], 1};
      remote[n] = {reinterpret_cast<void*>(p), 1};
      ++n;
      const uintptr_t next = (p & ~(page - 1)) + page;
      // `next` becomes 0 after the last page of the address space, where the walk must end rather
      // than start again at the bottom.
      if (next == 0 || next > last) {
        done = true;
        break;
      }
      p = next;
    }
    // A page that cannot be read ends the transfer early, so a count below n, or -1, means that
    // some page of this batch failed.
    if (process_vm_readv(SelfPid(), local, n, remote, n, 0) != ssize_t(n)) return false;
    if (done) return true;
  }
}

void QueryReadableRanges(const MemoryRange* ranges, size_t count, bool* readable) {
  // One byte of every page of every range, as many ranges a call as fit; a
  // read that stops early names the range that failed, and the ranges after
  // it go into the next call.
  constexpr size_t kMaxIovecs = 1024;
  const uintptr_t page = PageSize();
  char sink[kMaxIovecs];
  iovec local[kMaxIovecs];
  iovec remote[kMaxIovecs];
  size_t rangeOf[kMaxIovecs];
  size_t next = 0;
  while (next < count) {
    size_t n = 0, r = next;
    for (; r < count; ++r) {
      const uintptr_t start = ranges[r].address;
      const uintptr_t last = start + (ranges[r].length ? ranges[r].length - 1 : 0);
      if (last < start) break;
      // Counts the pages touched, not the bytes: 0x20 bytes at 0x1FF0 touch two 4,096-byte pages.
      const size_t pages = size_t((last & ~(page - 1)) - (start & ~(page - 1))) / page + 1;
      // A range is not split across batches; one that no longer fits starts the next batch, so its
      // answer comes from a single call.
      if (n + pages > kMaxIovecs) break;
      for (uintptr_t p = start; n < kMaxIovecs; p = (p & ~(page - 1)) + page) {
        local[n] = {&sink[n], 1};
        remote[n] = {reinterpret_cast<void*>(p), 1};
        rangeOf[n++] = r;
        if ((p & ~(page - 1)) == (last & ~(page - 1))) break;
      }
    }
    if (r == next) {  // a range too long for one call, or wrapping around
      readable[next] = QueryReadable(ranges[next].address, ranges[next].length);
      ++next;
      continue;
    }
    const ssize_t got = process_vm_readv(SelfPid(), local, n, remote, n, 0);
    if (got == ssize_t(n)) {
      for (size_t i = next; i < r; ++i) readable[i] = true;
      next = r;
      continue;
    }
    // Each probe reads one byte, so the count read is the index of the probe that failed, and -1
    // means the very first. If A owns probes 0 and 1, B probe 2 and C probe 3, got = 2 marks A
    // readable and B not, and C is asked again.
    const size_t failed = rangeOf[got > 0 ? size_t(got) : 0];
    for (size_t i = next; i < failed; ++i) readable[i] = true;
    readable[failed] = false;
    next = failed + 1;
  }
}

bool QueryWritable(uintptr_t address, size_t length) {
  // The mappings covering the range, in address order, must be writable and
  // leave no gap.
  const uintptr_t end = address + (length ? length : 1);
  if (end < address) return false;
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return false;
  char line[512];
  // `covered` is how far the range is proven writable. For 0x1000 bytes at 0x1800, with writable
  // mappings 0x1000-0x2000 and 0x2000-0x3000, it moves to 0x2000 and then to 0x3000, past end =
  // 0x2800.
  uintptr_t covered = address;
  bool ok = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    const bool parsed = std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3;
    // Drops the rest of an overlong line before the `continue` below, or its tail would be parsed
    // as a mapping of its own.
    while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, f)) {}
    if (!parsed || hi <= covered) continue;
    if (lo > covered || perms[1] != 'w') break;
    covered = hi;
    if (covered >= end) {
      ok = true;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

// ---- Threads --------------------------------------------------------------

uint32_t CurrentThreadId() { return uint32_t(syscall(SYS_gettid)); }

// ---- Loopback TCP ---------------------------------------------------------

namespace {

// Waits for a non-blocking connect to finish, in short slices so that a set
// `cancel` ends the wait at once; true when it connected.
bool FinishConnect(int fd, int timeoutMs, const std::atomic<bool>* cancel) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!(cancel && *cancel)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLOUT, 0};
    // Slices of at most 50 ms: a time-out of 120 ms is waited as about 50, 50 and 20, with
    // `cancel` looked at before each. An empty slice or a signal (EINTR) just goes round again.
    const int ready = poll(&pfd, 1, int(left < 50 ? left : 50));
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 1) {
      // poll reports the socket as ready after a failed connect too, so SO_ERROR has to tell the
      // two outcomes apart.
      int err = 0;
      socklen_t len = sizeof err;
      return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  return false;
}

}  // namespace

Socket ConnectTcp(const std::string& host, int port, int timeoutMs,
                  const std::atomic<bool>* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return kNoSocket;
  Socket result = kNoSocket;
  for (addrinfo* a = list; a && result == kNoSocket && !(cancel && *cancel); a = a->ai_next) {
    // Non-blocking from the start, and it stays so in the result: SendSome and ReceiveSome rely on
    // that to return at once.
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    bool ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) ok = FinishConnect(fd, timeoutMs, cancel);
    if (ok) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      result = fd;
    } else {
      close(fd);
    }
  }
  freeaddrinfo(list);
  return result;
}

long SendSome(Socket s, const void* data, size_t size) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would by default end the whole game process.
  const ssize_t n = send(int(s), data, size, MSG_NOSIGNAL);
  if (n >= 0) return long(n);
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

long ReceiveSome(Socket s, void* data, size_t size) {
  const ssize_t n = recv(int(s), data, size, 0);
  if (n > 0) return long(n);
  // Zero from recv is the peer's orderly close, reported as -1 because 0 here means nothing is
  // waiting. `size` must be above 0, since an empty request also yields zero.
  if (n == 0) return -1;
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

bool WaitReadable(Socket s, int timeoutMs) {
  pollfd pfd{int(s), POLLIN, 0};
  // A hang-up or a socket error also counts as readable, and the next ReceiveSome then reports it.
  // A failed or interrupted poll looks like a time-out.
  return poll(&pfd, 1, timeoutMs) == 1;
}

void CloseSocket(Socket s) {
  // The caller must forget the handle afterwards, since the system may give the same number to the
  // next file or socket opened.
  if (s != kNoSocket) close(int(s));
}

}  // namespace vexo::platform
