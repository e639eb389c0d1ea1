// zembrak-runner.exe for the tests: the Steam match-list tool as the
// program starts it, with one argument, the file to write the list to.
// $FAKE_ZEMBRAK_MODE picks what it does:
//   list (default)  copies $FAKE_ZEMBRAK_LIST (a serialised match list)
//                   to the file and ends with status 0
//   hang            never ends by itself
//   nofile          ends with status 0 and writes nothing
//   garbage         writes bytes that are no match list
// When $FAKE_ZEMBRAK_REPORT is set, appends what it was given there: its
// arguments, its working folder and its whole environment, one a line.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#ifndef _WIN32
extern char** environ;
#endif

int main(int argc, char** argv) {
  const char* report = std::getenv("FAKE_ZEMBRAK_REPORT");
  if (report && *report) {
    std::ofstream r(report, std::ios::app);
    for (int i = 0; i < argc; ++i) r << "arg " << argv[i] << "\n";
    r << "cwd " << std::filesystem::current_path().string() << "\n";
#ifndef _WIN32
    for (char** e = environ; *e; ++e) r << "env " << *e << "\n";
#endif
  }
  if (argc != 2) return 64;
  const char* m = std::getenv("FAKE_ZEMBRAK_MODE");
  const std::string mode = m ? m : "list";
  if (mode == "hang")
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (mode == "nofile") return 0;
  std::ofstream out(argv[1], std::ios::binary);
  if (mode == "garbage") {
    out << "\xff\xff\xff\xff not a match list";
    return 0;
  }
  const char* list = std::getenv("FAKE_ZEMBRAK_LIST");
  if (!list) return 65;
  std::ifstream in(list, std::ios::binary);
  out << std::string(std::istreambuf_iterator<char>(in), {});
  return out ? 0 : 66;
}
