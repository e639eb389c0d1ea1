// orvane-songs FOLDER: makes the built-in songs of the reels, each as
// FOLDER/<id>.m4a (AAC 256 kb/s, 48 kHz, stereo), with the beat synthesiser's
// voices, bars and mastering on the song's own grid.
//
// A song is audio only: beat k lies at k * 60 / tempo seconds, beat 0 (the
// first kick) at 0, and it lasts whole four-beat bars, at least 90 s, so a
// reel never reaches its end and nothing loops. Every eight bars it draws a
// new root, groove, melody and bass progression from its own seed; the same
// build always gives the same songs.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/base/files.h"
#include "app/platform/media.h"
#include "app/video/music.h"
#include "app/video/soundtrack.h"

namespace {

constexpr double leastSeconds = 90;

// Each song's own seed: its name's bytes folded (FNV-1a), so a song keeps
// its tune whatever the order of the table.
std::int64_t seedOf(const std::string& id) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : id) h = (h ^ c) * 1099511628211ull;
  return std::int64_t(h >> 1);
}

orvane::status makeSong(const std::string& id, const std::string& folder) {
  using namespace orvane;
  const double beat = 60 / trackTempo(id);
  const int bars = int(std::ceil(leastSeconds / (4 * beat)));
  const double duration = bars * 4 * beat;
  beatPiece p(seedOf(id), duration, beat);
  std::vector<beatLook> looks;
  for (int s = 0; s * 8 < bars; ++s) looks.push_back(drawLook(p.random));
  auto look = [&](int bar) { return looks[std::size_t(bar / 8)]; };
  p.bars(0, duration, look);
  p.music.echo();
  p.bassLine(0, duration, look);
  const std::filesystem::path dir = pathFromUTF8(folder);
  const std::string wav = pathToUTF8(dir / (id + ".wav"));
  const std::string part = pathToUTF8(dir / (id + ".m4a.part"));
  const std::string m4a = pathToUTF8(dir / (id + ".m4a"));
  if (auto f = p.write(wav)) return f;
  auto r = runMedia("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", wav,
                               "-c:a", "aac", "-b:a", "256k", "-ar", "48000", "-ac", "2", "-f",
                               "ipod", part},
                    mediaErrors::collect);
  std::error_code ec;
  std::filesystem::remove(pathFromUTF8(wav), ec);
  if (!r) return failure::wrap(id, r.error());
  std::filesystem::rename(pathFromUTF8(part), pathFromUTF8(m4a), ec);
  if (ec) return failure(id + ": " + ec.message());
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvane-songs FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(orvane::pathFromUTF8(folder), ec);
  const auto& ids = orvane::builtinSongs();
  std::vector<orvane::status> done(ids.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < ids.size(); ++i)
    workers.emplace_back([&, i] { done[i] = makeSong(ids[i], folder); });
  for (auto& w : workers) w.join();
  int status = 0;
  for (const auto& d : done)
    if (d) {
      std::fprintf(stderr, "orvane-songs: %s\n", d->what().c_str());
      status = 1;
    }
  return status;
}
