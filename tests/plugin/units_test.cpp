// The plugin's parts in process: the log, the link's port, the memory
// helpers, the plan player and the handling of the application's messages.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, for the loopback server's Asio
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/app_link.h"
#include "core/websocket.h"
#include "core/core.h"
#include "core/game_memory.h"
#include "core/log.h"
#include "playback/sequences.h"
#include "in_folder.h"
#include "test_server.h"

namespace {

// Every test works in a fresh folder, where vexo.log and plans land.
using plugin_test::InFolder;
using plugin_test::WriteFile;

// ---- The log -------------------------------------------------------------------------

using LogFile = InFolder;

// Guards the one-line-per-message format: without the escaping, the second message would put a
// forged "[8] Executed: quit" on a line of its own.
TEST_F(LogFile, CutsLongLinesAndEscapesControlBytes) {
  vexo::LogMessage("%s", std::string(2000, 'x').c_str());
  vexo::LogMessage("[%d] Message received: %s", 7, "a\r\n[8] Executed: quit\x01\x7f\tz");
  vexo::LogMessage("%s", "100% sure %s %n");  // outside text is never a format
  const auto lines = TakeLog();
  ASSERT_EQ(lines.size(), 3u);
  // 2000 characters go in and 1023 come out, with no mark where the line was cut.
  EXPECT_EQ(lines[0], std::string(1023, 'x'));
  EXPECT_EQ(lines[1], "[7] Message received: a\\r\\n[8] Executed: quit\\x01\\x7f\\tz");
  EXPECT_EQ(lines[2], "100% sure %s %n");
}

TEST_F(LogFile, EndsLinesAsTextModeDoes) {
  vexo::LogMessage("one");
  vexo::LogMessage("two");
  vexo::CloseLogFile();
  // Opened in binary so that the stream doesn't translate the line ends under test.
  std::ifstream in(dir_ + "/vexo.log", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef _WIN32
  EXPECT_EQ(bytes, "one\r\ntwo\r\n");
#else
  EXPECT_EQ(bytes, "one\ntwo\n");
#endif
}

// Both the line from before the test and "kept" must vanish, while the two messages after the
// fresh start share one file.
TEST_F(LogFile, StartsFreshOnceAndAppendsAfter) {
  WriteFile("vexo.log", "old\n");
  vexo::LogMessage("kept");
  vexo::StartFreshLog();
  vexo::LogMessage("one");
  vexo::LogMessage("two");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"one", "two"}));
}

// ---- The link's port ---------------------------------------------------------------------

TEST(AppLinkPort, MissingOrOutOfRangeMeans4574) {
  // Digits are read up to the first other character, so "5000x" gives 5000, and a leading space or
  // plus sign is accepted. 65535 is the last valid port; 65536 falls back to the default.
  const std::pair<const char*, int> cases[] = {
      {nullptr, 4574},       {"", 4574},      {"0", 4574},      {"-5", 4574},
      {"abc", 4574},         {"5000x", 5000}, {"65535", 65535}, {"65536", 4574},
      {"99999999999", 4574}, {"1", 1},        {" 6000", 6000},  {"+7000", 7000},
  };
  for (const auto& [value, port] : cases) {
    // A null pointer can't be streamed as text, hence the substitute in the failure message.
    EXPECT_EQ(vexo::AppLinkPortFrom(value), port) << (value ? value : "(unset)");
  }
}

// ---- Memory helpers ------------------------------------------------------------------------

// Pages of this process with a protection of the test's choosing.
size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return size_t(sysconf(_SC_PAGESIZE));
#endif
}
// The pages are adjacent, zero-filled and writable, so a test can lay data across a border and
// then change one page's protection. Returns null on failure.
char* MapPages(size_t count) {
#ifdef _WIN32
  return static_cast<char*>(
      VirtualAlloc(nullptr, count * PageSize(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, count * PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  // mmap reports failure as MAP_FAILED, which isn't null, so it is translated for the callers'
  // null checks.
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
}
enum class Access { kNone, kRead, kReadWrite };
// Changes exactly one page. `page` must be the start of a page, since mprotect rejects other
// addresses.
bool Protect(char* page, Access access) {
#ifdef _WIN32
  // VirtualProtect fails without a place to store the old protection, even though it isn't used
  // here.
  DWORD old = 0;
  const DWORD value = access == Access::kNone   ? PAGE_NOACCESS
                      : access == Access::kRead ? PAGE_READONLY
                                                : PAGE_READWRITE;
  return VirtualProtect(page, PageSize(), value, &old) != 0;
#else
  const int value = access == Access::kNone   ? PROT_NONE
                    : access == Access::kRead ? PROT_READ
                                              : PROT_READ | PROT_WRITE;
  return mprotect(page, PageSize(), value) == 0;
#endif
}
// True when the page holding `p` is readable and not writable.
bool IsReadOnly(const void* p) {
#ifdef _WIN32
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(p, &info, sizeof info) != 0 && info.Protect == PAGE_READONLY;
#else
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    const auto a = reinterpret_cast<unsigned long>(p);
    // The end address of a mapping is exclusive. Only the first three permission characters count,
    // as the fourth tells private from shared. An address in no mapping ends the loop and gives
    // false.
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi)
      return std::string(perms, 3) == "r--";
  }
  return false;
#endif
}

// Two readable pages are followed by one without access, so a range check that looks only at the
// first or the last page would be caught.
TEST(Memory, ReadableOnlyWhereEveryPageCanBeRead) {
  const size_t page = PageSize();
  char* pages = MapPages(3);
  ASSERT_NE(pages, nullptr);
  ASSERT_TRUE(Protect(pages + 2 * page, Access::kNone));
  const auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(pages + offset); };
  EXPECT_TRUE(vexo::IsReadableMemory(at(0), 2 * page));
  // Eight bytes on each side of the border between the two readable pages: crossing a border is
  // fine as long as both sides can be read.
  EXPECT_TRUE(vexo::IsReadableMemory(at(page - 8), 16));
  EXPECT_FALSE(vexo::IsReadableMemory(at(page), page + 1));  // reaches the no-access page
  EXPECT_FALSE(vexo::IsReadableMemory(at(2 * page), 8));
  EXPECT_FALSE(vexo::IsReadableMemory(0x1000, 8));             // below the plausible range
  EXPECT_FALSE(vexo::IsReadableMemory(0x7FFFFFFFFFFFull, 1));  // above it
#ifdef _WIN32
  // A guard page keeps its read-write protection value but faults on the first touch, so the value
  // alone must not make it count as readable.
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages, page, PAGE_READWRITE | PAGE_GUARD, &old));
  EXPECT_FALSE(vexo::IsReadableMemory(at(0), 8));  // a guard page
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  munmap(pages, 3 * page);
#endif
}

// Names need no alignment, but every byte compared or copied must be
// readable, and a write goes through only where every byte may be written.
TEST(Memory, GameStringsAndWritesStopWhereTheProtectionDoes) {
  const size_t page = PageSize();
  char* pages = MapPages(2);
  ASSERT_NE(pages, nullptr);
  ASSERT_TRUE(Protect(pages + page, Access::kNone));
  const auto at = [&](char* p) { return reinterpret_cast<uintptr_t>(p); };
  const char name[] = "cs_player_controller";
  // The name takes 21 bytes with its zero, so with 4096-byte pages it starts at offset 4075.
  // Reading even one byte past the zero would touch the no-access page.
  char* last = pages + page - sizeof name;  // its zero the last readable byte, an odd address
  std::memcpy(last, name, sizeof name);
  char out[128];
  EXPECT_TRUE(vexo::GameStringEquals(at(last), name));
  EXPECT_TRUE(vexo::ReadGameString(at(last), out, sizeof out));
  EXPECT_STREQ(out, name);
  // Neither a longer nor a shorter name may match: the first differs where memory holds the zero,
  // the second ends where memory goes on with '_'.
  EXPECT_FALSE(vexo::GameStringEquals(at(last), "cs_player_controllers"));
  EXPECT_FALSE(vexo::GameStringEquals(at(last), "cs_player"));
  char* cut = pages + page - 5;  // runs into the no-access page without a zero
  // This overwrites the last five bytes of the page, the zero included, so offset page - 2 now
  // holds 'p'. The write check further down relies on that.
  std::memcpy(cut, "cs_pl", 5);
  EXPECT_FALSE(vexo::GameStringEquals(at(cut), "cs_pl"));
  EXPECT_FALSE(vexo::ReadGameString(at(cut), out, sizeof out));
  // A failed read must clear the buffer, which still held the full name from the earlier read.
  EXPECT_STREQ(out, "");
  std::memset(pages, 'a', 300);
  EXPECT_TRUE(vexo::ReadGameString(at(pages), out, sizeof out));  // cut at the capacity
  // 300 letters are offered to a buffer of 128, so 127 are kept and the last place holds the zero.
  EXPECT_EQ(std::strlen(out), sizeof out - 1);
  EXPECT_TRUE(vexo::ReadGameString(0, out, sizeof out));  // null is the empty string
  EXPECT_TRUE(vexo::GameStringEquals(0, ""));
  EXPECT_TRUE(vexo::IsPlausiblePointer(at(pages)));
  EXPECT_FALSE(vexo::IsPlausiblePointer(at(pages) + 4));  // objects are aligned

  // The first two bytes could be written, but a write is all or nothing, so the 'p' must survive.
  EXPECT_FALSE(vexo::WriteGameBytes(at(pages + page - 2), "wxyz", 4));  // half of it no-access
  EXPECT_EQ(pages[page - 2], 'p');
  ASSERT_TRUE(Protect(pages, Access::kRead));
  EXPECT_FALSE(vexo::WriteGameBytes(at(pages), "w", 1));
  EXPECT_EQ(pages[0], 'a');
  ASSERT_TRUE(Protect(pages, Access::kReadWrite));
  EXPECT_TRUE(vexo::WriteGameBytes(at(pages), "w", 1));
  EXPECT_EQ(pages[0], 'w');

  // An object's span checked once; a read past it is checked by itself.
  const vexo::GameObject object(at(pages), 0, 64);
  EXPECT_TRUE(object.spanReadable());
  uint64_t word = 0;
  // The offset lies far beyond the 64 bytes given to the object, yet the eight bytes end 16 before
  // the border, so the read's own check passes.
  EXPECT_TRUE(object.Get(page - 8 - 16, &word));
  // Eight bytes from page - 4 would take their last four from the no-access page.
  EXPECT_FALSE(object.Get(page - 4, &word));
  EXPECT_FALSE(vexo::GameObject(at(pages), int64_t(page) - 8, int64_t(page) + 8).spanReadable());
#ifdef _WIN32
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  munmap(pages, 2 * page);
#endif
}

// A table in read-only memory can't simply be written. The patch must lift the protection, store
// the pointer and put the protection back.
TEST(Memory, PatchesARead_onlyTableAndLeavesItReadOnly) {
  char* page = MapPages(1);
  ASSERT_NE(page, nullptr);
  auto** table = reinterpret_cast<void**>(page);
  // The slot is filled before the page turns read-only; the same write afterwards would fault.
  table[5] = reinterpret_cast<void*>(0x1111);
  ASSERT_TRUE(Protect(page, Access::kRead));
  int marker = 0;
  EXPECT_TRUE(vexo::PatchVtableSlot(table, 5, &marker));
  EXPECT_EQ(table[5], &marker);
  EXPECT_TRUE(IsReadOnly(table));
}

// ---- The plan player ---------------------------------------------------------------------------

// An engine whose slot 51 records every text, with its arguments checked.
struct FakeEngine {
  // Must stay the first non-static member: the player finds the table through the object's first
  // word, as in an object with virtual functions.
  void** vtable;
  static std::vector<std::string> executed;
  static std::function<void(const std::string&)> onExecute;
  // A static function placed in the table by hand, so the object pointer arrives as an ordinary
  // first parameter. It has no use for it, which is why the records are static.
  static void Execute(void*, int slot, const char* text, bool unrestricted, double delay,
                      int reserved) {
    EXPECT_EQ(slot, 0);
    EXPECT_TRUE(unrestricted);
    // NaN is unequal even to itself, so an equality check could never pass.
    EXPECT_TRUE(std::isnan(delay));
    EXPECT_EQ(reserved, 0);
    executed.push_back(text);
    if (onExecute) onExecute(text);
  }
  // The other 127 slots are zero, so a call through a wrong slot crashes the test instead of
  // passing unnoticed.
  FakeEngine() : vtable(new void*[128]()) { vtable[51] = reinterpret_cast<void*>(&Execute); }
  ~FakeEngine() { delete[] vtable; }
};
std::vector<std::string> FakeEngine::executed;
std::function<void(const std::string&)> FakeEngine::onExecute;

// Runs the player against the fake engine. Playback state belongs to the library and not to the
// fixture, so it has to be reset for each test.
class Plan : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    vexo::ResetSequencePlayback();  // as at the start of a demo
  }
  // Writes the plan beside a demo and loads it.
  void Load(const std::string& json) {
    // The player is given the demo's path and looks for the plan at that path plus ".json".
    WriteFile(dir_ + "/match-1.dem.json", json);
    vexo::LoadSequences(dir_ + "/match-1.dem");
  }
  // Plays the ticks as successive playing frames; returns what ran.
  std::vector<std::string> Play(std::initializer_list<int> ticks) {
    // Only the record of commands is cleared. The player still remembers the last tick, so
    // consecutive Play calls act as one continuous playback.
    FakeEngine::executed.clear();
    for (int t : ticks) vexo::PlaySequencesAtTick(&engine_, t);
    return FakeEngine::executed;
  }
  FakeEngine engine_;
};

struct BadPlan {
  const char* json;
  const char* error;  // the start of the library's error text
};

// Covers text that doesn't parse, values of the wrong type and missing fields. The error prefix
// names the kind of failure, and the rest of the library's text is left open.
TEST_F(Plan, BrokenPlansLeaveTheStoreEmpty) {
  const BadPlan cases[] = {
      {"not json", "[json.exception.parse_error.101]"},
      {"", "[json.exception.parse_error.101]"},
      {R"([5])", "[json.exception.type_error.304]"},
      {R"([{"actions":[5]}])", "[json.exception.type_error.304]"},
      {R"([{"actions":[{"tick":"x","cmd":"a"}]}])", "[json.exception.type_error.302]"},
      {R"([{"actions":[{"tick":null,"cmd":"a"}]}])", "[json.exception.type_error.302]"},
      {R"([{"actions":[{"cmd":"a"}]}])", "[json.exception.out_of_range.403]"},
      {R"([{"actions":[{"tick":1,"cmd":2}]}])", "[json.exception.type_error.302]"},
      // A plan is loaded whole or not at all.
      {R"([{"actions":[{"tick":1,"cmd":"a"}]},{"actions":[{"tick":1}]}])",
       "[json.exception.out_of_range.403]"},
  };
  const std::string path = dir_ + "/match-1.dem.json";
  for (const BadPlan& c : cases) {
    // One valid sequence is loaded first, so a count of 0 afterwards shows that the broken plan
    // cleared the store.
    Load(R"([{"actions":[]}])");
    ASSERT_EQ(vexo::GetSequenceCount(), 1);
    vexo::StartFreshLog();
    Load(c.json);
    EXPECT_EQ(vexo::GetSequenceCount(), 0) << c.json;
    const auto log = TakeLog();
    // back() on an empty vector is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(log.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(log.back().rfind("JSON sequences file " + path + " can't be read: " + c.error, 0), 0u)
        << c.json << " -> " << log.back();
  }
}

TEST_F(Plan, MissingOrEmptyPlansSaySo) {
  vexo::LoadSequences(dir_ + "/none.dem");
  EXPECT_EQ(TakeLog().back(), "JSON sequences file not found at " + dir_ + "/none.dem.json");
  // Valid JSON without sequences gets its own message, unlike the empty text above, which is a
  // parse error. A bare null counts as an empty plan.
  for (const char* empty : {"[]", "{}", "null", " \n[ ]\n"}) {
    Load(empty);
    EXPECT_EQ(TakeLog().back(), "No sequences found in JSON file") << empty;
    EXPECT_EQ(vexo::GetSequenceCount(), 0);
  }
}

TEST_F(Plan, ReadsSequencesOfEveryShape) {
  // Object values in key order, null and "actions"-less elements as empty
  // sequences, ticks cut toward zero, booleans as 0 and 1.
  Load(
      R"({"b":{"actions":[{"tick":96.9,"cmd":"second"}]},"a":{"actions":{"y":{"tick":true,"cmd":"first"}}},
          "c":null,"d":{}})");
  // The elements without actions count too: a, b, c and d make four.
  EXPECT_EQ(vexo::GetSequenceCount(), 4);
  const auto log = TakeLog();
  EXPECT_TRUE(std::find(log.begin(), log.end(), "Loading 4 sequences") != log.end());
  EXPECT_EQ(log.back(), "4 sequences loaded");
  // Key order puts "a" first although "b" comes first in the text. Its tick true becomes 1, and
  // "second" stays with the sequence behind it.
  EXPECT_EQ(Play({0, 1}), (std::vector<std::string>{"first"}));
}

// An action runs when the previous frame was below its tick and the current one is at or past it.
// Going from 50 to 96 runs tick 96, from 96 to 100 doesn't, and from 10 to 97 runs it again.
TEST_F(Plan, RunsEachActionOnceWhenItsTickIsPassed) {
  Load(R"([{"actions":[{"tick":96,"cmd":"a"},{"tick":200,"cmd":"c"},{"tick":96,"cmd":"b"},
                      {"tick":96.9,"cmd":"d"}]}])");
  EXPECT_EQ(Play({0, 50}), std::vector<std::string>{});
  EXPECT_EQ(Play({96}), (std::vector<std::string>{"a", "b", "d"}));  // file order
  EXPECT_EQ(Play({96, 100}), std::vector<std::string>{});            // same tick, then past
  EXPECT_EQ(Play({10}), std::vector<std::string>{});                 // seek backwards
  EXPECT_EQ(Play({97}), (std::vector<std::string>{"a", "b", "d"}));  // passed again from below
  EXPECT_EQ(Play({5000}), (std::vector<std::string>{"c"}));          // a jump forwards
  const auto log = TakeLog();
  // The log shows the tick of the frame that ran the command, 5000, and not the 200 written in the
  // plan.
  EXPECT_EQ(log[log.size() - 2], "[5000] Executing: c");
  EXPECT_EQ(log.back(), "[5000] Executed: c");
}

// The special command drops the current sequence and sends the demo back to tick 0. What follows
// it in the same sequence must not run, even at the same tick.
TEST_F(Plan, GoesToTheNextSequence) {
  Load(
      R"([{"actions":[{"tick":10,"cmd":"x"},{"tick":20,"cmd":"go_to_next_sequence"},{"tick":20,"cmd":"never"}]},
          {"actions":[{"tick":5,"cmd":"y"}]}])");
  // One jump from 0 to 25 passes ticks 10 and 20 together, so "x" still runs before the switch.
  EXPECT_EQ(Play({0, 25}), (std::vector<std::string>{"x", "demo_gototick 0"}));
  EXPECT_EQ(vexo::GetSequenceCount(), 1);
  EXPECT_EQ(TakeLog().back(), "[25] Going to next sequence, remaining sequences: 1");
  EXPECT_EQ(Play({2}), std::vector<std::string>{});  // lower than the previous frame
  // The frame at 2 became the new previous tick, so 5 is now passed from below.
  EXPECT_EQ(Play({6}), (std::vector<std::string>{"y"}));
}

TEST_F(Plan, ASecondDemoStartsFromACleanState) {
  Load(R"([{"actions":[{"tick":0,"cmd":"first"}]}])");
  EXPECT_EQ(Play({0, 4, 5000}), (std::vector<std::string>{"first"}));
  Load(R"([{"actions":[{"tick":0,"cmd":"second"}]}])");
  // Without the reset the last tick would still be 5000, frame 0 would look like a seek backwards,
  // and the action at tick 0 would not run.
  vexo::ResetSequencePlayback();  // the frame hook's playback start
  EXPECT_EQ(Play({0}), (std::vector<std::string>{"second"}));
}

// The count is asked for while PlaySequencesAtTick is still running the command. If the player
// held a lock that the count also needs, this would hang.
TEST_F(Plan, CountIsReadableFromInsideAPlanCommand) {
  Load(R"([{"actions":[{"tick":1,"cmd":"count"}]},{"actions":[]}])");
  // No count can be -1, so the value also shows whether the command ran at all.
  int seen = -1;
  FakeEngine::onExecute = [&](const std::string&) { seen = vexo::GetSequenceCount(); };
  Play({1});
  // The hook is static and captures a local by reference, so it must be cleared before this test
  // returns.
  FakeEngine::onExecute = nullptr;
  EXPECT_EQ(seen, 2);
}

// ---- Messages of the application -------------------------------------------------------------

using Messages = InFolder;

// Besides malformed requests, a payload with a quote or a line break is refused. Each case may
// leave only the received line in the log and must not set a demo path.
TEST_F(Messages, IgnoresWhatIsNotAPlayableRequest) {
  const std::string demo = dir_ + "/match-1.dem";
  const std::string cases[] = {
      "not json",
      "",
      "[1,2]",
      R"({"payload":"x"})",
      R"({"name":"other","payload":"x"})",
      R"({"name":"playdemo"})",
      R"({"name":"playdemo","payload":5})",
      R"({"name":"playdemo","payload":"a\"b.dem"})",
      R"({"name":"playdemo","payload":"a\nb.dem"})",
      R"({"name":5})",
  };
  for (const std::string& text : cases) {
    // Each case starts with an empty log, so a size of 1 proves that nothing was logged beyond the
    // receipt.
    vexo::StartFreshLog();
    vexo::HandleAppMessage(text);
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u) << text;
    // The tick in the prefix is -1 here, and the text is logged with its control bytes escaped.
    EXPECT_EQ(log[0], "[-1] Message received: " + vexo::EscapeControlBytes(text));
    std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
    EXPECT_EQ(vexo::currentDemoPath, "");
  }
}

TEST_F(Messages, PlaydemoLoadsThePlanThenAnswers) {
  const std::string demo = dir_ + "/match-1.dem";
  WriteFile(demo + ".json", R"([{"actions":[{"tick":1,"cmd":"a"}]}])");
  // The payload comes before the name and a newline ends the text, so neither key order nor
  // trailing space may matter.
  vexo::HandleAppMessage(R"({"payload":")" + demo +
                         R"(","name":"playdemo"})"
                         "\n");
  const auto log = TakeLog();
  // The plan, the timeline and the cameras, in that order, then the answer.
  ASSERT_GE(log.size(), 5u);
  // Counted from the end, because the plan's loading writes a varying number of lines before these
  // four.
  EXPECT_EQ(log[log.size() - 4], "1 sequences loaded");
  EXPECT_EQ(log[log.size() - 3], "Timeline file not found at " + demo + ".timeline.json");
  EXPECT_EQ(log[log.size() - 2], "Cameras file not found at " + demo + ".cameras.json");
  // No link in this test: the answer is dropped with its log line.
  EXPECT_EQ(log.back(), "Cannot send message, WebSocket not connected");
  EXPECT_EQ(vexo::GetSequenceCount(), 1);
  std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
  EXPECT_EQ(vexo::currentDemoPath, demo);
}

// The link's handler is a plain function pointer that can't carry captures, so the messages are
// collected in a global.
std::vector<std::string> handled;
void RecordMessage(const std::string& text) { handled.push_back(text); }

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// One session of the link against a server that answers the handshake and
// sends `frames` in the same write, then closes; the messages handled.
std::vector<std::string> SessionWith(const std::string& frames, void (*handler)(const std::string&)) {
  plugintest::TestServer server({[&](plugintest::TestServer::Session& s) {
    // The answer and the frames go out in one write and may reach the client in one read, so it
    // must keep the bytes after the blank line as the start of the frames.
    s.RespondRaw(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        vexo::WebSocketClient::AcceptFor(plugintest::KeyOf(s.request())) + "\r\n\r\n" + frames);
  }});
  // The server picked a free port, so the link has to be told through its environment variable
  // before the session starts.
  SetEnvironment("VEXO_WS_PORT", std::to_string(server.port()));
  handled.clear();
  auto* const saved = vexo::appMessageHandler;
  vexo::appMessageHandler = handler;
  EXPECT_TRUE(vexo::RunAppLinkSession());
  vexo::appMessageHandler = saved;
  // A handler may have set the stop flag; left on, it would affect the next session.
  vexo::appLinkStop = false;
  return handled;
}

TEST_F(Messages, WhatCameBeforeACloseIsStillHandled) {
  using plugintest::Frame;
  // 0x81 is a complete text frame and 0x88 a close frame. Its body 03 E8 is the code 1000; the
  // explicit length takes exactly those two bytes.
  EXPECT_EQ(SessionWith(Frame(0x81, "first") + Frame(0x88, std::string("\x03\xe8", 2)),
                        &RecordMessage),
            std::vector<std::string>{"first"});
}

TEST_F(Messages, NoMessageIsHandledOnceTheLinkIsStopped) {
  using plugintest::Frame;
  // The handler of the first one stops the link (as Shutdown would meanwhile).
  auto stopping = [](const std::string& text) {
    // The lambda captures nothing, so it converts to the function pointer that the link expects.
    RecordMessage(text);
    vexo::appLinkStop = true;
  };
  // All three frames are sent together, so the later two may already be in the client's buffer
  // when the flag is set. They must still be dropped.
  EXPECT_EQ(SessionWith(Frame(0x81, "first") + Frame(0x81, "second") + Frame(0x81, "third"),
                        stopping),
            std::vector<std::string>{"first"});
}

}  // namespace

namespace {

// ---- The add-video-sequence message ------------------------------------------------------------

TEST(WithoutCutCharacter, DropsOnlyAnIncompleteLastCharacter) {
  // The lead byte tells how many bytes a character needs: E2 announces three, so with only 82
  // behind it both are dropped, and with 82 AC it stays whole.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a\xD0", "a"},                    // first byte of a two-byte character
      {"a\xD0\x98", "a\xD0\x98"},         // complete
      {"\xE2\x82", ""},                   // two of three
      {"x\xE2\x82\xAC", "x\xE2\x82\xAC"},  // complete
      {"\xF0\x9F\x98", ""},               // three of four
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\x98", "a\x98"},  // a stray continuation byte is the writer's to replace
  };
  for (const auto& [text, kept] : cases) {
    // PrintToString shows bytes that aren't valid text as escapes, so a failing case can be read.
    EXPECT_EQ(vexo::WithoutCutCharacter(text), kept) << testing::PrintToString(text);
  }
}

// The inputs go into the shared state before the message is built, and `json` is the exact compact
// text expected from it.
struct VideoSequenceCase {
  const char* name;
  std::string checksum;
  uint64_t steamId;
  std::string spectatedName;
  std::string json;
};

// An empty checksum and a Steam ID of 0 stand for unknown and become null. The ID is written as a
// string because 76561198000000001 is above 2^53, where readers that use doubles lose digits.
TEST(AddVideoSequence, CarriesTheDemoTicksAndSpectatedPlayer) {
  const std::string cut = std::string(126, 'a') + "\xD0";  // 127 bytes, ends inside a character
  const VideoSequenceCase cases[] = {
      {"nothing known", "", 0, "",
       R"({"name":"add-video-sequence","payload":{"checksum":null,"demoPath":"C:\\d\\m.dem",)"
       R"("endTick":900,"focusedPlayer":null,"startTick":100}})"},
      {"spectating", "9f86d081", 76561198000000001ull, "Игрок",
       R"({"name":"add-video-sequence","payload":{"checksum":"9f86d081","demoPath":"C:\\d\\m.dem",)"
       R"("endTick":900,"focusedPlayer":{"name":"Игрок",)"
       R"("steamId":"76561198000000001"},"startTick":100}})"},
      {"name cut inside a character", "", 1, cut,
       R"({"name":"add-video-sequence","payload":{"checksum":null,"demoPath":"C:\\d\\m.dem",)"
       R"("endTick":900,"focusedPlayer":{"name":")" +
           std::string(126, 'a') + R"(","steamId":"1"},"startTick":100}})"},
  };
  for (const VideoSequenceCase& c : cases) {
    {
      // Both locks end with their blocks, before the message is built: a std::mutex must not be
      // locked again by the thread that holds it.
      std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
      vexo::currentDemoPath = "C:\\d\\m.dem";
      vexo::timelineChecksum = c.checksum;
    }
    {
      std::lock_guard<std::mutex> lock(vexo::spectatedMutex);
      vexo::spectatedSteamId = c.steamId;
      // Cuts the name to the buffer and always ends it with a zero. The cut counts bytes, so it
      // can fall inside a character.
      std::snprintf(vexo::spectatedName, sizeof vexo::spectatedName, "%s", c.spectatedName.c_str());
    }
    // The marks in either order.
    EXPECT_EQ(vexo::WriteCompactJson(vexo::AddVideoSequenceMessage(900, 100)), c.json) << c.name;
    // With the marks swapped, the smaller tick must still become startTick, so the expected text
    // is the same.
    EXPECT_EQ(vexo::WriteCompactJson(vexo::AddVideoSequenceMessage(100, 900)), c.json) << c.name;
  }
  // The spectated player is global, so it is set back to nobody for the tests that follow.
  std::lock_guard<std::mutex> lock(vexo::spectatedMutex);
  vexo::spectatedSteamId = 0;
  vexo::spectatedName[0] = '\0';
}

}  // namespace
