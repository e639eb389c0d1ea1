// cs2demo-write SCENARIO.json OUT.dem [--gz|--bz2|--zst]
#include <demowriter/demowriter.h>

#include <cstdio>
#include <cstring>
#include <string>

// Exit status: 0 for success or requested help, 1 when reading the scenario or writing the demo
// throws, 2 for a bad command line.
int main(int argc, char** argv) {
  const char* usage = "usage: cs2demo-write SCENARIO.json OUT.dem [--gz|--bz2|--zst]\n";
  std::string in, out;
  demowriter::Compression c = demowriter::Compression::none;
  // The first two arguments without a dash become the input and the output path, in that order,
  // and a third is a usage error. Flags may stand anywhere; of several compression flags the last
  // one wins.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--gz")
      c = demowriter::Compression::gz;
    else if (a == "--bz2")
      c = demowriter::Compression::bz2;
    else if (a == "--zst")
      c = demowriter::Compression::zst;
    else if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fputs(usage, stderr);
      return 2;
    } else if (in.empty())
      in = a;
    else if (out.empty())
      out = a;
    else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (in.empty() || out.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    // The scenario comes back already validated, with its end tick filled in, so it can go
    // straight to writeDemo().
    demowriter::Scenario s = demowriter::loadScenario(in);
    demowriter::WriteStats st = demowriter::writeDemo(s, out, c);
    std::printf("%s: %llu bytes, %d frames, %d ticks\n", out.c_str(),
                static_cast<unsigned long long>(st.bytes), st.frames, st.lastTick);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cs2demo-write: %s\n", e.what());
    return 1;
  }
  return 0;
}
