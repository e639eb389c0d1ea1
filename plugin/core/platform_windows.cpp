// Windows side of the platform layer: LoadLibraryW and GetModuleHandleW,
// _wfopen, VirtualProtect and VirtualQuery, Winsock. Every path arrives in
// UTF-8 and goes to the wide call as UTF-16; the ANSI calls would read it in
// the system's code page.
#include "core/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// windows.h names the system's ReplaceFileA/W ReplaceFile; ours is another.
#undef ReplaceFile

#include <chrono>
#include <cstdio>
#include <mutex>

namespace vexo::platform {

namespace {

// UTF-8 to UTF-16 in two calls: the first only counts the units, the second fills a string of that
// size. The byte count is passed instead of -1, so the result holds no terminator of its own and
// c_str() supplies it. A failed count gives an empty string.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

}  // namespace

// ---- Libraries ------------------------------------------------------------

Module LoadModule(const std::string& path, std::string* errorCode) {
  // The error code comes back as decimal text, so a missing file reads "2" or "3". It must be read
  // straight after the load, since another system call could overwrite it.
  HMODULE m = LoadLibraryW(Wide(path).c_str());
  if (!m && errorCode) *errorCode = std::to_string(static_cast<unsigned long>(GetLastError()));
  return reinterpret_cast<Module>(m);
}

// GetModuleHandleW finds a library already in the process and adds no reference, so the handle
// must not be freed by the caller.
Module FindLoadedModule(const char* name) {
  return reinterpret_cast<Module>(GetModuleHandleW(Wide(name).c_str()));
}

void* FindExport(Module module, const char* name, std::string* errorCode) {
  // A null module gives null without asking the system, so the result of a failed lookup can be
  // passed straight in.
  FARPROC p = module ? GetProcAddress(reinterpret_cast<HMODULE>(module), name) : nullptr;
  if (!p && errorCode) *errorCode = std::to_string(static_cast<unsigned long>(GetLastError()));
  return reinterpret_cast<void*>(p);
}

// ---- Files ----------------------------------------------------------------

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

bool RemoveFile(const std::string& path) { return _wremove(Wide(path).c_str()) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED the move fails when the two paths lie on different volumes.
  // Write-through holds the call back until the move has reached the disk.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// ---- Memory ---------------------------------------------------------------

bool MakeWritable(void* address, size_t length, SavedProtection* saved, long* errorCode) {
  DWORD old = 0;
  // Execute rights stay on while the memory is writable, since code sharing the page may be
  // running on another thread. The system changes whole pages, however small `length` is.
  if (!VirtualProtect(address, length, PAGE_EXECUTE_READWRITE, &old)) {
    if (errorCode) *errorCode = long(GetLastError());
    return false;
  }
  // `saved` is filled only on success, so after a false return it must not go to
  // RestoreProtection.
  saved->start = reinterpret_cast<uintptr_t>(address);
  saved->length = length;
  saved->value = old;
  return true;
}

bool RestoreProtection(const SavedProtection& saved, long* errorCode) {
  // VirtualProtect fails when it has nowhere to store the previous protection, so the variable is
  // needed though nobody reads it.
  DWORD ignored = 0;
  if (!VirtualProtect(reinterpret_cast<void*>(saved.start), saved.length, DWORD(saved.value),
                      &ignored)) {
    if (errorCode) *errorCode = long(GetLastError());
    return false;
  }
  return true;
}

bool QueryReadable(uintptr_t address, size_t length) {
  MEMORY_BASIC_INFORMATION info{};
  // One query describes one run of pages with equal attributes, and the whole range must lie
  // inside it. A range that crosses into a neighbouring region is refused even if both can be
  // read.
  if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == 0) return false;
  if (info.State != MEM_COMMIT) return false;
  const DWORD readable = 0xEE;  // every protection that allows reading
  if ((info.Protect & readable) == 0 || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
    return false;
  // With a region ending at 0x5000, address 0x4FF8 passes for 8 bytes, since 0x5000 >= 0x5000, and
  // fails for 16, which would end at 0x5008.
  const uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  return end >= address + length;
}

void QueryReadableRanges(const MemoryRange* ranges, size_t count, bool* readable) {
  for (size_t i = 0; i < count; ++i) readable[i] = QueryReadable(ranges[i].address, ranges[i].length);
}

// Unlike QueryReadable, this walks region by region, so a range across several regions passes when
// each of them can be written.
bool QueryWritable(uintptr_t address, size_t length) {
  // A length of zero is checked as one byte. An end that wraps round the address space comes out
  // below the start and is refused.
  const uintptr_t end = address + (length ? length : 1);
  if (end < address) return false;
  const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                         PAGE_EXECUTE_WRITECOPY;
  for (uintptr_t at = address; at < end;) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & writable) == 0 ||
        (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
      return false;
    // The next query starts at the first byte after this region, so the walk moves forward each
    // time and ends at or past `end`.
    at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

// ---- Threads --------------------------------------------------------------

uint32_t CurrentThreadId() { return uint32_t(GetCurrentThreadId()); }

// ---- Loopback TCP ---------------------------------------------------------

namespace {
void StartWinsock() {
  // Winsock must be started before any other socket call. call_once lets ConnectTcp run on several
  // threads: latecomers wait until the first start is done.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
}  // namespace

namespace {

// Waits for a non-blocking connect to finish, in short slices so that a set
// `cancel` ends the wait at once; true when it connected. select() reports a
// refused connection in the exception set (WSAPoll does not, on some
// versions of Windows).
bool FinishConnect(SOCKET s, int timeoutMs, const std::atomic<bool>* cancel) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so the slices add up to the timeout. With 120 ms they are about
  // 50, 50 and 20 ms, with a look at `cancel` before each.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!(cancel && *cancel)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const long slice = left < 50 ? long(left) : 50;
    // select() overwrites both sets with its answer, so they are rebuilt for each slice. Its first
    // argument is ignored on Windows.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait{0, slice * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return false;
    if (ready > 0) {
      if (FD_ISSET(s, &failed)) return false;
      // Being writable only means the attempt is over; SO_ERROR tells whether it succeeded, and
      // zero means connected.
      int err = 0;
      int len = sizeof err;
      return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
             err == 0;
    }
  }
  return false;
}

}  // namespace

// Tries the host's addresses in order and returns the first that connects, or kNoSocket. Each
// address gets the full timeout, so two silent ones at 500 ms take about a second. `cancel` is not
// looked at during name resolution. The caller owns the socket and ends it with CloseSocket.
Socket ConnectTcp(const std::string& host, int port, int timeoutMs,
                  const std::atomic<bool>* cancel) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return kNoSocket;
  Socket result = kNoSocket;
  for (addrinfo* a = list; a && result == kNoSocket && !(cancel && *cancel); a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    // The socket stays non-blocking after the connect; SendSome and ReceiveSome rely on that to
    // return at once.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    bool ok = connect(s, a->ai_addr, int(a->ai_addrlen)) == 0;
    // WSAEWOULDBLOCK means the connect is under way; another error ends this address at once.
    if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) ok = FinishConnect(s, timeoutMs, cancel);
    if (ok) {
      // Turns off the delay that gathers small writes, so short messages leave immediately.
      BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      result = Socket(s);
    } else {
      closesocket(s);
    }
  }
  freeaddrinfo(list);
  return result;
}

// Returns how many bytes the system took, which may be fewer than `size`, so the caller must keep
// the rest. Zero means the send buffer is full for now, -1 that the connection failed.
long SendSome(Socket s, const void* data, size_t size) {
  const int n = send(SOCKET(s), static_cast<const char*>(data), int(size), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long ReceiveSome(Socket s, void* data, size_t size) {
  const int n = recv(SOCKET(s), static_cast<char*>(data), int(size), 0);
  if (n > 0) return n;
  // recv() reports an orderly close by the peer as 0. It becomes -1 here, which leaves 0 to mean
  // "nothing yet". A request for zero bytes would look like a close, so `size` must be above zero.
  if (n == 0) return -1;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// Also true when the peer has hung up or the socket has failed; the next ReceiveSome tells which.
// A timeout and a failed poll both give false.
bool WaitReadable(Socket s, int timeoutMs) {
  WSAPOLLFD pfd{SOCKET(s), POLLRDNORM, 0};
  return WSAPoll(&pfd, 1, timeoutMs) == 1;
}

void CloseSocket(Socket s) {
  if (s != kNoSocket) closesocket(SOCKET(s));
}

}  // namespace vexo::platform
