// The thin layer between the plugin and the operating system: loading
// libraries, opening files, page protection, the readable-memory probe, the
// thread id and loopback TCP sockets. platform_posix.cpp and
// platform_windows.cpp are the two implementations; nothing else in the
// plugin calls the system directly.
//
// Paths are UTF-8 everywhere (the game hands out its folder and command line
// in UTF-8); the Windows side converts them to UTF-16 and uses the wide
// calls, so a folder outside the ANSI code page works.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vexo::platform {

// ---- Libraries ------------------------------------------------------------
// A module handle is opaque; null means none.
using Module = void*;

// Loads the library at `path`; on failure returns null and sets `errorCode`
// to the system's error code in decimal (Windows: GetLastError) or, where the
// system has no number, its message.
Module LoadModule(const std::string& path, std::string* errorCode);
// The module already loaded under `name` (never loads it), or null.
Module FindLoadedModule(const char* name);
// The exported symbol, or null; `errorCode` as for LoadModule.
void* FindExport(Module module, const char* name, std::string* errorCode);

// ---- Files ----------------------------------------------------------------
// fopen of a UTF-8 path; `mode` as for fopen ("a" appends in text mode, so a
// line ends with CR LF on Windows).
std::FILE* OpenFile(const std::string& path, const char* mode);
// Deletes the file; false when it could not be deleted (also when missing).
bool RemoveFile(const std::string& path);
// Renames `from` to `to`, replacing a file already there (on Windows too);
// false when it could not.
bool ReplaceFile(const std::string& from, const std::string& to);

// ---- Memory ---------------------------------------------------------------
// Opens [address, address + length) for writing (keeping execute access);
// `saved` receives what RestoreProtection needs. Returns false with the
// system's error code in `errorCode`.
struct SavedProtection {
  uintptr_t start = 0;
  size_t length = 0;
  unsigned long value = 0;
};
bool MakeWritable(void* address, size_t length, SavedProtection* saved, long* errorCode);
bool RestoreProtection(const SavedProtection& saved, long* errorCode);

// True when the whole range is committed, readable memory (not guard pages,
// not no-access).
bool QueryReadable(uintptr_t address, size_t length);
// QueryReadable of each range, into `readable`, in as few system calls as
// the system allows (the same answers as one call a range).
struct MemoryRange {
  uintptr_t address = 0;
  size_t length = 0;
};
void QueryReadableRanges(const MemoryRange* ranges, size_t count, bool* readable);
// True when the whole range is committed memory that may be written now
// (without lifting any protection).
bool QueryWritable(uintptr_t address, size_t length);

// ---- Threads --------------------------------------------------------------
// The system's 32-bit identifier of the calling thread.
uint32_t CurrentThreadId();

// ---- Loopback TCP ---------------------------------------------------------
// A connected, non-blocking stream socket; -1 is none.
using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// Resolves `host` and connects to `port`, trying its addresses in turn, each
// for up to `timeoutMs`; gives up early once `cancel` (may be null) is set.
Socket ConnectTcp(const std::string& host, int port, int timeoutMs,
                  const std::atomic<bool>* cancel);
// Sends what the socket takes now; returns the number of bytes taken, 0 when
// it would block, -1 when the connection failed.
long SendSome(Socket s, const void* data, size_t size);
// Receives what is there now; returns the number of bytes, 0 when nothing is
// waiting, -1 when the connection failed or the peer closed it.
long ReceiveSome(Socket s, void* data, size_t size);
// Waits up to `timeoutMs` for the socket to become readable; false on time-out.
bool WaitReadable(Socket s, int timeoutMs);
void CloseSocket(Socket s);

}  // namespace vexo::platform
