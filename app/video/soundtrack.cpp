// Run options, the shuffle queues, the music input and the music chain.
#include "app/video/soundtrack.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/flags.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/video/music.h"

namespace orvane {

// Turns a run's command-line options into a batch, then each reel's look into ffmpeg audio input
// arguments and a filter string. parseBatch checks everything once and may leave style or track as
// "auto". next() resolves those per reel on a copy, drawing from the two queues kept in the batch,
// and audioArgs and musicFilter then build the sound from the result. The song table feeds both
// the list of names and the tempo lookup, and a tempo of 0 is how the rest of the code recognises
// a track that is not built in.
const std::vector<std::string>& builtinStyles() {
  static const std::vector<std::string> styles{"volt", "rush", "noir", "arcade"};
  return styles;
}

namespace {
struct song {
  const char* id;
  double tempo;
};
// The order here is the order of builtinSongs. Each tempo must stay above 0, since 0 from
// trackTempo means "not a built-in song" and next() would then set no file for it.
constexpr song songTable[] = {{"overdrive", 150}, {"brasa", 130},      {"switchback", 174},
                              {"signal", 140},    {"afterhours", 112}, {"apex", 160}};
}  // namespace

const std::vector<std::string>& builtinSongs() {
  static const std::vector<std::string> songs = [] {
    std::vector<std::string> v;
    for (const song& s : songTable) v.emplace_back(s.id);
    return v;
  }();
  return songs;
}

double trackTempo(const std::string& track) {
  static const std::map<std::string, double> tempo = [] {
    std::map<std::string, double> m;
    for (const song& s : songTable) m.emplace(s.id, s.tempo);
    return m;
  }();
  auto it = tempo.find(track);
  return it == tempo.end() ? 0 : it->second;
}

// Seconds per beat: a song at 150 beats a minute gives 60 / 150 = 0.4. "off" and user tracks have
// no known beat and give 0.
double mix::beat() const {
  double tempo = trackTempo(track);
  if (tempo > 0) return 60 / tempo;
  return track == "pulse" ? pulseBeat : 0;
}

//-----------------------------------------------------------------------------
// Options
//-----------------------------------------------------------------------------

namespace {

const char* const badOptions = "проверь шаблон и громкость музыки";

bool oneOf(const std::string& v, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A user track's name: a bare file name with the extension ".m4a", no
// folder part, nothing a file system could read as more than a name (NUL,
// control characters, ":" which names a data stream on Windows).
bool bareTrackName(const std::string& t) {
  if (t.empty() || t.find_first_of("/\\:") != std::string::npos) return false;
  for (std::size_t i = 0; i < t.size();) {
    decodedRune d = decodeRune(t, i);
    // A runeError of size 1 marks a byte that did not decode; the replacement character properly
    // encoded in the name is longer and passes.
    if (d.rune == 0 || isControl(d.rune) || (d.rune == runeError && d.size == 1)) return false;
    i += d.size;
  }
  // Only the last dot counts and case matters: "a.b.m4a" passes, "a.M4A" does not.
  std::size_t dot = t.rfind('.');
  return dot != std::string::npos && t.compare(dot, std::string::npos, ".m4a") == 0;
}

std::string lastElement(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

result<batch> parseBatch(const std::vector<std::string>& args, const std::string& dataDir,
                         const std::string& soundtrackDir) {
  batch b;
  b.sounds = soundtrackDir;
  // The flag is read into 64 bits and narrowed to perMatch only after the check against 0 to 12,
  // so a huge value cannot wrap into range.
  std::int64_t limit = 0;
  flagSet fs("reels");
  fs.intVar(&limit, "limit", 0, "максимум роликов за матч");
  fs.stringVar(&b.mode, "mode", "", "best, pov, deaths, squad");
  fs.stringVar(&b.one, "demo", "", "имя конкретной демки в кэше");
  fs.stringVar(&b.style, "style", "auto", "auto, volt, rush, noir, arcade, drop");
  fs.stringVar(&b.track, "track", "auto", "auto, off, pulse, имя трека или фрагмента");
  fs.floatVar(&b.volume, "volume", 0.64, "громкость музыки 0…1");
  fs.stringVar(&b.remix, "remix", "", "имя готового MP4 для нового монтажа");
  auto parsed = fs.parse(args);
  if (parsed.how == flagSet::outcome::help) return failure("flag: help requested");
  if (parsed.how == flagSet::outcome::error) return failure(parsed.message);

  if (!fs.args().empty() || limit < 0 || limit > 12 ||
      !(b.style == "auto" || b.style == "drop" || oneOf(b.style, builtinStyles())))
    return failure(badOptions);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(b.volume >= 0 && b.volume <= 1)) return failure(badOptions);
  b.perMatch = int(limit);

  if (b.track == "auto" || b.track == "off" || b.track == "pulse" ||
      oneOf(b.track, builtinSongs())) {
    // a keyword or a built-in song: its file is chosen per reel
  } else if (bareTrackName(b.track)) {
    // The name is joined only after bareTrackName has ruled out separators, so the path stays
    // directly inside the Music folder.
    b.file = pathToUTF8(pathFromUTF8(dataDir) / "Music" / pathFromUTF8(b.track));
    if (auto f = checkTrack(b.file)) return *f;
  } else {
    return failure("неизвестный трек");
  }
  return b;
}

status checkTrack(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = pathFromUTF8(path);
  // symlink_status reports the link itself, not its target, so a link has the wrong type here and
  // is refused.
  auto st = std::filesystem::symlink_status(p, ec);
  bool ok = !ec && st.type() == std::filesystem::file_type::regular;
  if (ok) {
    auto size = std::filesystem::file_size(p, ec);
    // The error code is tested before the size because file_size returns a huge value, not 0, when
    // it fails.
    ok = !ec && size > 0;
  }
  if (ok) return std::nullopt;
  return failure("трек «" + lastElement(path) + "» недоступен. Выбери другой в настройках монтажа");
}

//-----------------------------------------------------------------------------
// Shuffle queues
//-----------------------------------------------------------------------------

std::mt19937_64& sharedRandom() {
  // The seed falls back to the steady clock when randomUint64 gives none. Initialisation runs once
  // even with several threads, but later draws take no lock, so callers must not draw at the same
  // time.
  static std::mt19937_64 rng = [] {
    auto seed = randomUint64();
    return std::mt19937_64(seed ? *seed
                                : std::uint64_t(std::chrono::steady_clock::now()
                                                    .time_since_epoch()
                                                    .count()));
  }();
  return rng;
}

std::uint64_t drawBelow(std::mt19937_64& rng, std::uint64_t n) {
  // Also keeps n = 0 away from the modulo below.
  if (n <= 1) return 0;
  // Rejection keeps every index equally likely.
  const std::uint64_t limit = ~std::uint64_t(0) - ~std::uint64_t(0) % n;
  // limit is a multiple of n, so the values below it spread evenly over the remainders. For n = 4
  // it is 2^64 - 4, and the top four values are drawn again.
  for (;;) {
    std::uint64_t v = rng();
    if (v < limit) return v % n;
  }
}

std::vector<std::string> shuffled(const std::vector<std::string>& all, const std::string& avoid,
                                  std::mt19937_64& rng) {
  std::vector<std::string> v = all;
  // Position i - 1 is filled from the i items not yet placed, itself included; leaving it out
  // would make some orders impossible.
  for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[drawBelow(rng, i)]);
  if (v.size() >= 2 && v[0] == avoid) std::swap(v[0], v[1]);
  return v;
}

// Refills the queue as soon as its last item is taken, while that item is still known and can be
// kept from coming first in the next cycle. The refill at the top therefore serves a queue that
// arrives empty, such as on the first call. A list of one item repeats it every time.
result<std::string> choose(std::vector<std::string>& queue, const std::vector<std::string>& all,
                           std::mt19937_64& rng) {
  if (all.empty()) return failure("нечего выбрать: список пуст");
  if (queue.empty()) queue = shuffled(all, "", rng);
  std::string item = queue.front();
  queue.erase(queue.begin());
  if (queue.empty()) queue = shuffled(all, item, rng);
  return item;
}

mix batch::next(std::chrono::system_clock::time_point now) {
  // Choices are made on a copy of the mix part; the batch keeps its "auto" values, so the next
  // reel chooses again, and only the queues advance.
  mix m = *this;
  if (m.style == "auto") {
    if (auto s = choose(looks, builtinStyles())) m.style = *s;
  }
  if (m.style == "drop") {
    m.week = currentEdition(now);
    // A track named by the user wins over the edition's song. When the edition supplies the song,
    // the music queue does not move.
    if (m.track == "auto") m.track = m.week->song;
  }
  if (m.track == "auto") {
    if (auto s = choose(music, builtinSongs())) m.track = *s;
  }
  // A user track keeps the file set by parseBatch; "pulse" and "off" have tempo 0 and get no path
  // here.
  if (trackTempo(m.track) > 0)
    m.file = pathToUTF8(pathFromUTF8(sounds) / pathFromUTF8(m.track + ".m4a"));
  return m;
}

//-----------------------------------------------------------------------------
// Music input and chain
//-----------------------------------------------------------------------------

result<std::vector<std::string>> mix::audioArgs(const std::string& workDir, std::int64_t seed,
                                                const timeline& t) const {
  const std::string d = fsec(t.seconds());
  // Silence is still a real stereo input of the reel's length, so the reel has an audio stream to
  // work with.
  if (volume == 0 || track == "off")
    return std::vector<std::string>{"-f", "lavfi", "-t", d, "-i", "anullsrc=r=48000:cl=stereo"};
  if (track == "pulse") {
    std::string path = pathToUTF8(pathFromUTF8(workDir) / "beat.wav");
    if (auto f = writeBeat(path, t.hits, seed, t.seconds())) return *f;
    return std::vector<std::string>{"-i", path};
  }
  // Checked again at use, since the file may have changed or gone since the options were read.
  if (auto f = checkTrack(file)) return *f;
  double e = 0;
  // Starts the song so that its eighth beat interval ends on the first kill. At 150 beats a minute
  // that point is 3.2 s; with the first kill at 2 s the song starts at 1.2 s. A kill later than
  // 3.2 s gives 0.
  if (double tempo = trackTempo(track); tempo > 0 && !t.hits.empty())
    e = std::max(0.0, 8 * (60 / tempo) - t.hits.front());
  // ffmpeg applies options to the input that follows, so these must stand before -i. The endless
  // loop covers a song shorter than the reel, and -t ends it.
  return std::vector<std::string>{"-stream_loop", "-1", "-ss", fsec(e), "-t", d, "-i", file};
}

std::string timeline::musicFilter() const {
  std::string v = fsec(volume);
  if (!hits.empty()) {
    std::string dips;
    // Each kill adds a triangle that is 1 at the kill and 0 from 0.15 s away. min(1, ...) caps the
    // sum where kills are close, so the volume never drops below 0.68 of its setting: 0.64 becomes
    // 0.4352.
    for (double h : hits) {
      if (!dips.empty()) dips += '+';
      dips += "max(0,1-abs(t-" + fsec(h) + ")/0.15)";
    }
    v += "*(1-0.32*min(1," + dips + "))";
  }
  // Timestamps restart at 0 so that t matches the kill times. The quotes keep the commas of the
  // expression from splitting the chain, and eval=frame recomputes it as t moves; by default it is
  // evaluated once.
  return "aresample=48000,asetpts=PTS-STARTPTS,afade=in:d=0.035,volume='" + v + "':eval=frame";
}

}  // namespace orvane
