// Writes the seed texts of the JSON fuzz target into a folder: side files
// of a demo, link messages, plans, random and broken documents, the edge
// cases one by one.
#include <cstdio>
#include <string>
#include <vector>

#include "json_corpus.h"
#include "json_stock.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: json_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::vector<std::string> seeds = jsoncorpus::TrickyTexts();
  seeds.push_back(jsoncorpus::TimelineText(3, 1));
  seeds.push_back(jsoncorpus::CamerasText(4, 2));
  seeds.push_back(jsoncorpus::LinkMessage(3));
  seeds.push_back(jsonstock::PlanText(2, 0, true));
  jsoncorpus::Random random(1227);
  for (int i = 0; i < 200; ++i) {
    std::string doc = jsoncorpus::RandomDocument(random, 4);
    if (doc.size() > 4096) continue;
    seeds.push_back(i % 4 ? doc : jsoncorpus::Damage(doc, random));
  }
  for (int i = 0; i < 100; ++i) seeds.push_back(jsoncorpus::NumberText(random));
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size() ||
        std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds\n", seeds.size());
  return 0;
}
