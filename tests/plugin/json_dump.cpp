// Writes what the plugin's JSON reading makes of a fixed corpus (side files
// of a demo, link messages, plans, random and broken documents, numbers of
// every form), one line a text and path, so that the Windows build's output
// can be compared byte for byte with the Linux build's
// (tests/windows/same_json.sh).
#include <cstdio>
#include <string>
#include <vector>

#include "json/json.h"
#include "json_corpus.h"
#include "json_probe.h"
#include "json_stock.h"

namespace {

using Patched = jsonprobe::Probe<vexo::Json>;

void Line(std::FILE* out, const char* path, size_t index, const std::string& result) {
  std::fprintf(out, "%zu %s ", index, path);
  for (const char c : result) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ||
        c == '\\') {
      std::fprintf(out, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('\n', out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plugin_json_dump OUTPUT\n");
    return 2;
  }
  std::vector<std::string> texts = jsoncorpus::TrickyTexts();
  for (uint64_t seed = 1; seed <= 3; ++seed) texts.push_back(jsoncorpus::TimelineText(24, seed));
  texts.push_back(jsoncorpus::CamerasText(70, 5));
  texts.push_back(jsoncorpus::LinkMessage(2));
  texts.push_back(jsonstock::PlanText(6, 2, true));
  jsoncorpus::Random random(8);
  for (int i = 0; i < 1000; ++i) texts.push_back(jsoncorpus::RandomDocument(random, 4));
  for (int i = 0; i < 1000; ++i)
    texts.push_back(jsoncorpus::Damage(jsoncorpus::RandomDocument(random, 3), random));
  for (int i = 0; i < 20000; ++i) texts.push_back(jsoncorpus::NumberText(random));

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    Line(out, "memory", i, Patched::InMemory(texts[i]));
    Line(out, "stream", i, Patched::FromStream(texts[i]));
    Line(out, "callback", i, Patched::InMemoryWithCallback(texts[i]));
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
