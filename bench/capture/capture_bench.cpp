// The recording run's file work, side by side with the plain tools doing the
// same:
//   clone   cloneGame of a generated game tree against cp of the set it
//           copies plus cp -l of the set it links (time; bytes copied,
//           linked, left out; what the clone read and wrote, /proc/self/io)
//   encode  encodeTake of 600 1920x1080 frames and 10 s of sound against the
//           bare ffmpeg encode of the same files with the same arguments
//
// Run: build/bin/bench_capture [clone|encode] [--runs N] [--dir FOLDER]
// The trees go below FOLDER (the temporary folder by default) and are
// removed at the end. The writable archives are sparse files: the clone
// links them, so only their size matters (and reading one would show).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/text.h"
#include "app/capture/capture_files.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"

namespace fs = std::filesystem;
using namespace orvane;
using clock_type = std::chrono::steady_clock;

namespace {

// steady_clock never jumps when the system time is set, so a span measured here cannot come out
// negative or skewed by a clock change.
double seconds(clock_type::time_point from) {
  return std::chrono::duration<double>(clock_type::now() - from).count();
}

// Takes its own copy, so sorting leaves the caller's run order alone. With an even count it
// returns the upper of the two middle values: 1, 2, 3, 4 gives v[2] = 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string mib(double bytes) { return formatFixed(bytes / (1 << 20), 1) + " MiB"; }

// Any non-zero exit status ends the whole benchmark, so a failed command can never be timed as if
// it had done its work.
void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Single quotes stop the shell from splitting at spaces or expanding $ in a path. The path itself
// must therefore hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// This process's I/O counters.
std::map<std::string, double> io() {
  std::map<std::string, double> out;
  std::ifstream in("/proc/self/io");
  // A line looks like "rchar: 1234". The key is read with its colon, which the loop cuts off, so
  // callers look up plain "rchar".
  std::string key;
  double value;
  while (in >> key >> value) out[key.substr(0, key.size() - 1)] = value;
  return out;
}

// ---- clone ------------------------------------------------------------------------

void writeFile(const fs::path& p, std::size_t size, std::mt19937& rng) {
  fs::create_directories(p.parent_path());
  std::string bytes(size, '\0');
  // Random bytes make the file occupy real blocks. The generator is the caller's, so its sequence
  // runs on and each file gets different content.
  for (char& c : bytes) c = char(rng());
  std::ofstream(p, std::ios::binary) << bytes;
}

void sparseFile(const fs::path& p, std::uintmax_t size) {
  fs::create_directories(p.parent_path());
  // resize_file needs an existing file, so an empty one is made first. Growing it adds a hole that
  // reads as zeros, and the full size is reported though no data was written.
  std::ofstream(p, std::ios::binary).close();
  fs::resize_file(p, size);
}

// About 6,000 files: small files in folders, 40 writable archives of 64 MiB,
// two read-only ones of 64 MiB, demos, logs and crash dumps to leave out.
void makeGame(const fs::path& game) {
  // The fixed seed gives the same file sizes and bytes each time, so figures of separate runs
  // describe the same tree.
  std::mt19937 rng(7);
  writeFile(game / "bin/win64/cs2.exe", 1 << 20, rng);
  fs::permissions(game / "bin/win64/cs2.exe", fs::perms::owner_all);
  writeFile(game / "csgo/gameinfo.gi", 4096, rng);
  // 60 folders of 98 files make 5,880 files. Each size is 1,024 plus 0 to 64,511, so between 1,024
  // and 65,535 bytes.
  for (int d = 0; d < 60; ++d)
    for (int f = 0; f < 98; ++f)
      writeFile(game / "csgo" / ("content" + std::to_string(d)) /
                    ("file" + std::to_string(f) + ".vmat_c"),
                1024 + rng() % (63 * 1024), rng);
  for (int i = 0; i < 40; ++i)
    sparseFile(game / "csgo" / ("pak01_" + std::to_string(100 + i) + ".vpk"), std::uintmax_t(64)
                                                                                  << 20);
  for (int i = 0; i < 2; ++i) {
    const fs::path ro = game / "csgo" / ("pak02_" + std::to_string(i) + ".vpk");
    // Unlike the writable archives these hold real bytes. The write bit goes only after the
    // content is in, as a read-only file could not be opened for writing; setsOf later hands that
    // cleared bit to copyRuleOf.
    writeFile(ro, 64 << 20, rng);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  for (int i = 0; i < 10; ++i)
    sparseFile(game / "csgo/replays" / ("match" + std::to_string(i) + ".dem"), std::uintmax_t(100)
                                                                                   << 20);
  for (int i = 0; i < 10; ++i)
    sparseFile(game / "csgo" / ("old" + std::to_string(i) + ".dem"), std::uintmax_t(100) << 20);
  sparseFile(game / "csgo/workshop/item.vpk", std::uintmax_t(200) << 20);
  writeFile(game / "csgo/console.log", 1 << 20, rng);
  writeFile(game / "bin/win64/crash.mdmp", 1 << 20, rng);
}

// Paths are relative to the game folder, because cp --parents rebuilds them below the target from
// there. The file count also takes in those inside folders that are left out.
struct sets {
  std::vector<std::string> copied, linked;
  double copiedBytes = 0, linkedBytes = 0, leftOutBytes = 0;
  std::size_t files = 0;
};

// What cloneGame will do with each file, by its own rules.
sets setsOf(const fs::path& game) {
  sets s;
  for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), game).generic_string();
    const bool folder = it->is_directory(), regular = it->is_regular_file();
    const bool ownerWrite =
        (fs::status(it->path()).permissions() & fs::perms::owner_write) != fs::perms::none;
    copyRule r = copyRuleOf(rel, folder, regular, ownerWrite);
    if (folder) {
      if (r == copyRule::leaveOut) {
        // The outer walk will not enter this folder, so its files are added up here with a walk of
        // their own.
        for (auto& e : fs::recursive_directory_iterator(it->path()))
          if (e.is_regular_file()) s.leftOutBytes += double(e.file_size()), ++s.files;
        // Without this the outer walk would go into the folder as well and count its files a
        // second time.
        it.disable_recursion_pending();
      }
      continue;
    }
    ++s.files;
    const double size = double(it->file_size());
    if (r == copyRule::copy) s.copied.push_back(rel), s.copiedBytes += size;
    if (r == copyRule::link) s.linked.push_back(rel), s.linkedBytes += size;
    if (r == copyRule::leaveOut) s.leftOutBytes += size;
  }
  return s;
}

// Each path ends in a NUL byte, as xargs -0 expects, so spaces or quotes in a name cannot split
// it.
void writeList(const fs::path& p, const std::vector<std::string>& paths) {
  std::ofstream out(p, std::ios::binary);
  for (const auto& rel : paths) out << rel << '\0';
}

void cloneBench(const fs::path& root, int runs) {
  const fs::path game = root / "game";
  std::printf("generating the game tree ...\n");
  makeGame(game);
  const sets s = setsOf(game);
  writeList(root / "copied.list", s.copied);
  writeList(root / "linked.list", s.linked);
  const fs::path copy = root / "copy";
  std::vector<double> ours, tools;
  std::map<std::string, double> used;
  // The loop makes runs + 1 turns: with 3 runs there are four, and the results of turn 0 are
  // thrown away below.
  for (int i = 0; i <= runs; ++i) {  // run 0 warms the caches
    // Clears what cp left in the turn before, outside the timed span.
    removeTree(copy.string());
    // The counters add up over the life of the process, so only the difference of two readings
    // means anything. The second reading comes before cp starts, which keeps the tools' work out
    // of it.
    const auto before = io();
    auto t = clock_type::now();
    if (auto f = cloneGame(game.string(), copy.string())) {
      std::fprintf(stderr, "cloneGame: %s\n", f->what().c_str());
      std::exit(1);
    }
    const double clone = seconds(t);
    const auto after = io();
    removeTree(copy.string());
    // cp -t needs its target folder to exist; making it is not timed.
    fs::create_directories(copy);
    t = clock_type::now();
    // The cd makes the relative paths in the lists resolve. The && chain passes on a failure of
    // either half, so run() stops. This time includes starting the shell, xargs and cp.
    run("cd " + quoted(game) + " && xargs -0 cp --parents -t " + quoted(copy) + " < " +
        quoted(root / "copied.list") + " && xargs -0 cp -l --parents -t " + quoted(copy) + " < " +
        quoted(root / "linked.list"));
    const double cp = seconds(t);
    if (i == 0) continue;
    ours.push_back(clone);
    tools.push_back(cp);
    // Each turn adds its share of the mean: differences of 300, 330 and 360 over 3 runs add 100 +
    // 110 + 120 = 330. The times, in contrast, are reported as medians.
    for (const auto& [k, v] : after) used[k] += (v - before.at(k)) / runs;
  }
  removeTree(copy.string());
  std::printf("\nclone of %zu files: %s copied (%zu files), %s linked (%zu), %s left out\n",
              s.files, mib(s.copiedBytes).c_str(), s.copied.size(), mib(s.linkedBytes).c_str(),
              s.linked.size(), mib(s.leftOutBytes).c_str());
  std::printf("| | median s | runs |\n|---|---:|---:|\n");
  std::printf("| cloneGame | %s | %d |\n", formatFixed(median(ours), 3).c_str(), runs);
  std::printf("| cp + cp -l | %s | %d |\n", formatFixed(median(tools), 3).c_str(), runs);
  std::printf("ratio %s\n", formatFixed(median(ours) / median(tools), 2).c_str());
  std::printf(
      "cloneGame's I/O a run: rchar %s, wchar %s, read_bytes %s, write_bytes %s, syscr %s\n",
      mib(used["rchar"]).c_str(), mib(used["wchar"]).c_str(), mib(used["read_bytes"]).c_str(),
      mib(used["write_bytes"]).c_str(), formatFixed(used["syscr"], 0).c_str());
}

// ---- encode -----------------------------------------------------------------------

void encodeBench(const fs::path& root, int runs) {
  const fs::path game = root / "game";
  // encodeTake is given the game folder but no frame or sound path, so both inputs must lie at
  // these places below it.
  const fs::path frames = game / "csgo/vexo/movie/bench", sound = game / "csgo/movie/bench";
  fs::create_directories(frames);
  fs::create_directories(sound);
  std::printf("generating 600 frames ...\n");
  // At 60 frames a second, 600 frames last 10 s, the length of the sound made next. Numbering
  // starts at 0, so the last file is 1-sequence00000599.tga.
  run("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=60 -frames:v 600 -start_number 0 " +
      quoted(frames / "1-sequence%08d.tga"));
  run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 " +
      quoted(root / "sound.wav"));
  clip c;
  c.from = 0;
  c.to = 600.0 / 60;
  c.file = "take.mp4";
  const fs::path takes = root / "takes";
  fs::create_directories(takes);
  // Built once, as inputs and output path stay the same in each turn.
  const std::vector<std::string> bare =
      takeEncoderArgs(framePattern(frames.string(), 1), (sound / "1-sequence.wav").string(),
                      (root / "bare.mp4").string());
  std::vector<double> ours, tools;
  for (int i = 0; i < runs; ++i) {
    // Neither encoder should meet its output of the turn before. Removing a file that is not there
    // yet, as in the first turn, is no error.
    for (const fs::path& p : {takes / "take.mp4", root / "bare.mp4"}) fs::remove(p);
    // Puts a fresh sound file in place whatever the last turn did with it. The frames are made
    // only once, so they have to outlast each encodeTake call.
    fs::copy_file(root / "sound.wav", sound / "1-sequence.wav",
                  fs::copy_options::overwrite_existing);
    auto t = clock_type::now();
    if (auto r = runMedia("ffmpeg", bare); !r) {
      std::fprintf(stderr, "ffmpeg: %s\n", r.error().what().c_str());
      std::exit(1);
    }
    tools.push_back(seconds(t));
    t = clock_type::now();
    if (auto f = encodeTake(game.string(), takes.string(), 0, c)) {
      std::fprintf(stderr, "encodeTake: %s\n", f->what().c_str());
      std::exit(1);
    }
    ours.push_back(seconds(t));
  }
  std::printf("\nencode of 600 1920x1080 frames and 10 s of sound\n");
  std::printf("| | median s | runs |\n|---|---:|---:|\n");
  std::printf("| encodeTake (encode, probe, silence test) | %s | %d |\n",
              formatFixed(median(ours), 2).c_str(), runs);
  std::printf("| bare ffmpeg encode | %s | %d |\n", formatFixed(median(tools), 2).c_str(), runs);
  std::printf("ratio %s\n", formatFixed(median(ours) / median(tools), 3).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = "all";
  int runs = 3;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else
      what = a;
  }
  // The process id keeps two benchmarks running at once out of each other's trees.
  const fs::path root = dir / ("orvane-bench-capture-" + std::to_string(::getpid()));
  fs::create_directories(root);
  if (what == "all" || what == "clone") cloneBench(root / "clone", runs);
  if (what == "all" || what == "encode") encodeBench(root / "encode", runs);
  removeTree(root.string());
  return 0;
}
