// The plugin's parts in process: the log, the link's port, the memory
// helpers, the plan player and the handling of the application's messages.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/app_link.h"
#include "core/core.h"
#include "core/log.h"
#include "playback/sequences.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every test works in a fresh folder, where vexo.log and plans land.
class InFolder : public testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::temp_directory_path() / ("vexo-unit-" + std::string(info->test_suite_name()) + "-" +
                                     info->name() + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::current_path(dir);
    dir_ = dir.generic_string();
  }
  std::vector<std::string> LogLines() {
    vexo::CloseLogFile();
    return ReadLines(dir_ + "/vexo.log");
  }
  std::string dir_;
};

// ---- The log -------------------------------------------------------------------------

using LogFile = InFolder;

TEST_F(LogFile, CutsLongLinesAndEscapesControlBytes) {
  vexo::LogMessage("%s", std::string(2000, 'x').c_str());
  vexo::LogMessage("[%d] Message received: %s", 7, "a\r\n[8] Executed: quit\x01\x7f\tz");
  vexo::LogMessage("%s", "100% sure %s %n");  // outside text is never a format
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(1023, 'x'));
  EXPECT_EQ(lines[1], "[7] Message received: a\\r\\n[8] Executed: quit\\x01\\x7f\\tz");
  EXPECT_EQ(lines[2], "100% sure %s %n");
}

TEST_F(LogFile, StartsFreshOnceAndAppendsAfter) {
  WriteFile("vexo.log", "old\n");
  vexo::LogMessage("kept");
  vexo::StartFreshLog();
  vexo::LogMessage("one");
  vexo::LogMessage("two");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"one", "two"}));
}

// ---- The link's port ---------------------------------------------------------------------

TEST(AppLinkPort, MissingOrOutOfRangeMeans4574) {
  const std::pair<const char*, int> cases[] = {
      {nullptr, 4574},       {"", 4574},      {"0", 4574},      {"-5", 4574},
      {"abc", 4574},         {"5000x", 5000}, {"65535", 65535}, {"65536", 4574},
      {"99999999999", 4574}, {"1", 1},        {" 6000", 6000},  {"+7000", 7000},
  };
  for (const auto& [value, port] : cases) {
    EXPECT_EQ(vexo::AppLinkPortFrom(value), port) << (value ? value : "(unset)");
  }
}

// ---- Memory helpers ------------------------------------------------------------------------
#ifndef _WIN32

TEST(Memory, ReadableOnlyWhereEveryPageCanBeRead) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto* pages = static_cast<char*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + 2 * page, page, PROT_NONE), 0);
  const auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(pages + offset); };
  EXPECT_TRUE(vexo::IsReadableMemory(at(0), 2 * page));
  EXPECT_TRUE(vexo::IsReadableMemory(at(page - 8), 16));
  EXPECT_FALSE(vexo::IsReadableMemory(at(page), page + 1));  // reaches the no-access page
  EXPECT_FALSE(vexo::IsReadableMemory(at(2 * page), 8));
  EXPECT_FALSE(vexo::IsReadableMemory(0x1000, 8));             // below the plausible range
  EXPECT_FALSE(vexo::IsReadableMemory(0x7FFFFFFFFFFFull, 1));  // above it
  munmap(pages, 3 * page);
}

TEST(Memory, PatchesARead_onlyTableAndLeavesItReadOnly) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto** table = static_cast<void**>(
      mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(table, MAP_FAILED);
  table[5] = reinterpret_cast<void*>(0x1111);
  ASSERT_EQ(mprotect(table, page, PROT_READ), 0);
  int marker = 0;
  EXPECT_TRUE(vexo::PatchVtableSlot(table, 5, &marker));
  EXPECT_EQ(table[5], &marker);
  // Still read-only: making it writable again succeeds, but a second
  // mprotect to read-only proves nothing; look at the mapping instead.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool found = false;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 &&
        reinterpret_cast<unsigned long>(table) >= lo &&
        reinterpret_cast<unsigned long>(table) < hi) {
      EXPECT_EQ(std::string(perms, 3), "r--");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  munmap(table, page);
}

#endif  // _WIN32

// ---- The plan player ---------------------------------------------------------------------------

// An engine whose slot 51 records every text, with its arguments checked.
struct FakeEngine {
  void** vtable;
  static std::vector<std::string> executed;
  static std::function<void(const std::string&)> onExecute;
  static void Execute(void*, int slot, const char* text, bool unrestricted, double delay,
                      int reserved) {
    EXPECT_EQ(slot, 0);
    EXPECT_TRUE(unrestricted);
    EXPECT_TRUE(std::isnan(delay));
    EXPECT_EQ(reserved, 0);
    executed.push_back(text);
    if (onExecute) onExecute(text);
  }
  FakeEngine() : vtable(new void*[128]()) { vtable[51] = reinterpret_cast<void*>(&Execute); }
  ~FakeEngine() { delete[] vtable; }
};
std::vector<std::string> FakeEngine::executed;
std::function<void(const std::string&)> FakeEngine::onExecute;

class Plan : public InFolder {
 protected:
  // Writes the plan beside a demo and loads it.
  void Load(const std::string& json) {
    WriteFile(dir_ + "/match-1.dem.json", json);
    vexo::LoadSequences(dir_ + "/match-1.dem");
  }
  // Plays the ticks as successive playing frames; returns what ran.
  std::vector<std::string> Play(std::initializer_list<int> ticks) {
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
    Load(R"([{"actions":[]}])");
    ASSERT_EQ(vexo::GetSequenceCount(), 1);
    vexo::StartFreshLog();
    Load(c.json);
    EXPECT_EQ(vexo::GetSequenceCount(), 0) << c.json;
    const auto log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("JSON sequences file " + path + " can't be read: " + c.error, 0), 0u)
        << c.json << " -> " << log.back();
  }
}

TEST_F(Plan, MissingOrEmptyPlansSaySo) {
  vexo::LoadSequences(dir_ + "/none.dem");
  EXPECT_EQ(LogLines().back(), "JSON sequences file not found at " + dir_ + "/none.dem.json");
  for (const char* empty : {"[]", "{}", "null", " \n[ ]\n"}) {
    Load(empty);
    EXPECT_EQ(LogLines().back(), "No sequences found in JSON file") << empty;
    EXPECT_EQ(vexo::GetSequenceCount(), 0);
  }
}

TEST_F(Plan, ReadsSequencesOfEveryShape) {
  // Object values in key order, null and "actions"-less elements as empty
  // sequences, ticks cut toward zero, booleans as 0 and 1.
  Load(
      R"({"b":{"actions":[{"tick":96.9,"cmd":"second"}]},"a":{"actions":{"y":{"tick":true,"cmd":"first"}}},
          "c":null,"d":{}})");
  EXPECT_EQ(vexo::GetSequenceCount(), 4);
  const auto log = LogLines();
  EXPECT_TRUE(std::find(log.begin(), log.end(), "Loading 4 sequences") != log.end());
  EXPECT_EQ(log.back(), "4 sequences loaded");
  EXPECT_EQ(Play({0, 1}), (std::vector<std::string>{"first"}));
}

TEST_F(Plan, RunsEachActionOnceWhenItsTickIsPassed) {
  Load(R"([{"actions":[{"tick":96,"cmd":"a"},{"tick":200,"cmd":"c"},{"tick":96,"cmd":"b"},
                      {"tick":96.9,"cmd":"d"}]}])");
  EXPECT_EQ(Play({0, 50}), std::vector<std::string>{});
  EXPECT_EQ(Play({96}), (std::vector<std::string>{"a", "b", "d"}));  // file order
  EXPECT_EQ(Play({96, 100}), std::vector<std::string>{});            // same tick, then past
  EXPECT_EQ(Play({10}), std::vector<std::string>{});                 // seek backwards
  EXPECT_EQ(Play({97}), (std::vector<std::string>{"a", "b", "d"}));  // passed again from below
  EXPECT_EQ(Play({5000}), (std::vector<std::string>{"c"}));          // a jump forwards
  const auto log = LogLines();
  EXPECT_EQ(log[log.size() - 2], "[5000] Executing: c");
  EXPECT_EQ(log.back(), "[5000] Executed: c");
}

TEST_F(Plan, GoesToTheNextSequence) {
  Load(
      R"([{"actions":[{"tick":10,"cmd":"x"},{"tick":20,"cmd":"go_to_next_sequence"},{"tick":20,"cmd":"never"}]},
          {"actions":[{"tick":5,"cmd":"y"}]}])");
  EXPECT_EQ(Play({0, 25}), (std::vector<std::string>{"x", "demo_gototick 0"}));
  EXPECT_EQ(vexo::GetSequenceCount(), 1);
  EXPECT_EQ(LogLines().back(), "[25] Going to next sequence, remaining sequences: 1");
  EXPECT_EQ(Play({2}), std::vector<std::string>{});  // lower than the previous frame
  EXPECT_EQ(Play({6}), (std::vector<std::string>{"y"}));
}

TEST_F(Plan, ASecondDemoStartsFromACleanState) {
  Load(R"([{"actions":[{"tick":0,"cmd":"first"}]}])");
  EXPECT_EQ(Play({0, 4, 5000}), (std::vector<std::string>{"first"}));
  Load(R"([{"actions":[{"tick":0,"cmd":"second"}]}])");
  vexo::ResetSequencePlayback();  // the frame hook's playback start
  EXPECT_EQ(Play({0}), (std::vector<std::string>{"second"}));
}

TEST_F(Plan, CountIsReadableFromInsideAPlanCommand) {
  Load(R"([{"actions":[{"tick":1,"cmd":"count"}]},{"actions":[]}])");
  int seen = -1;
  FakeEngine::onExecute = [&](const std::string&) { seen = vexo::GetSequenceCount(); };
  Play({1});
  FakeEngine::onExecute = nullptr;
  EXPECT_EQ(seen, 2);
}

// ---- Messages of the application -------------------------------------------------------------

using Messages = InFolder;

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
    vexo::StartFreshLog();
    vexo::HandleAppMessage(text);
    const auto log = LogLines();
    ASSERT_EQ(log.size(), 1u) << text;
    EXPECT_EQ(log[0], "[-1] Message received: " + vexo::EscapeControlBytes(text));
    std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
    EXPECT_EQ(vexo::currentDemoPath, "");
  }
}

TEST_F(Messages, PlaydemoLoadsThePlanThenAnswers) {
  const std::string demo = dir_ + "/match-1.dem";
  WriteFile(demo + ".json", R"([{"actions":[{"tick":1,"cmd":"a"}]}])");
  vexo::HandleAppMessage(R"({"payload":")" + demo +
                         R"(","name":"playdemo"})"
                         "\n");
  const auto log = LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "1 sequences loaded");
  // No link in this test: the answer is dropped with its log line.
  EXPECT_EQ(log.back(), "Cannot send message, WebSocket not connected");
  EXPECT_EQ(vexo::GetSequenceCount(), 1);
  std::lock_guard<std::mutex> lock(vexo::demoPathMutex);
  EXPECT_EQ(vexo::currentDemoPath, demo);
}

}  // namespace
