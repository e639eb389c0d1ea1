// The weekly movie: its sources, its cut list and its render.
//
// [SECTION] Sources  the week's reels from the statistics
// [SECTION] Plan     planWeek
// [SECTION] Render   renderWeek, weeklyMovie
#include "app/reels/weekly.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <re2/re2.h>

#include "app/base/files.h"
#include "app/base/text.h"
#include "app/match/director_stats.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"
#include "app/reels/delivery.h"
#include "app/video/video.h"

namespace fs = std::filesystem;
using sysclock = std::chrono::system_clock;

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Sources
//-----------------------------------------------------------------------------

namespace {

// The same local time seven calendar days earlier.
sysclock::time_point weekBefore(sysclock::time_point now) {
  std::tm tm = localTime(sysclock::to_time_t(now));
  // mktime brings a day below 1 back into the previous month: 3 March 2024 becomes day -4, which
  // is 25 February.
  tm.tm_mday -= 7;
  // Lets mktime work out summer time for the earlier date, so the clock time stays the same even
  // when the clocks changed during the week.
  tm.tm_isdst = -1;
  return sysclock::from_time_t(std::mktime(&tm));
}

bool sameMonth(sysclock::time_point a, sysclock::time_point b) {
  const std::tm x = localTime(sysclock::to_time_t(a)), y = localTime(sysclock::to_time_t(b));
  return x.tm_year == y.tm_year && x.tm_mon == y.tm_mon;
}

std::string twoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

result<std::vector<std::string>> weeklySources(const batch& run, sysclock::time_point now) {
  const production& p = *run.run;
  const sysclock::time_point start = weekBefore(now);
  playerStats month;
  if (auto f = readStats(p.data, p.playerID, now, month)) return *f;
  std::vector<rankedOrvane> ranked = month.highlights;
  // A week that crosses into a new month, such as 25 February to 3 March, needs the statistics
  // read for both ends.
  if (!sameMonth(start, now)) {
    playerStats before;
    if (auto f = readStats(p.data, p.playerID, start, before)) return *f;
    ranked.insert(ranked.end(), before.highlights.begin(), before.highlights.end());
    // The two lists are each added whole, so they have to be ranked together; the stable sort
    // keeps the later month's entry first on a tie.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const rankedOrvane& a, const rankedOrvane& b) { return rankHigher(a, b) < 0; });
  }

  // The reels by base name: the first listed, or the plain one.
  std::error_code ec;
  std::vector<std::string> names;
  // On an error the iteration stops and `ec` is examined after the loop, so a half-read folder is
  // a failure and not a short list.
  for (fs::directory_iterator it(pathFromUTF8(p.out), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) names.push_back(pathToUTF8(it->path().filename()));
  if (ec) return fileFailure("readdir", p.out, ec);
  // Folder order is unspecified; sorting makes the choice among several files of one reel
  // repeatable.
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string> kept;
  for (const std::string& n : names) {
    std::string base;
    if (!re2::RE2::FullMatch(n, reelNamePattern(), &base)) continue;
    auto [at, fresh] = kept.emplace(base, n);
    // A re-cut may sort ahead of the plain reel, as a space comes before the dot of ".mp4"; the
    // plain name then takes its place.
    if (!fresh && n == base + ".mp4") at->second = n;
  }

  const auto from = sysclock::to_time_t(start), to = sysclock::to_time_t(now);
  std::set<std::string> used;
  std::vector<std::string> out;
  for (const rankedOrvane& h : ranked) {
    if (h.played < from || h.played > to) continue;
    // Neither map nor title is part of this key, so a round listed under two titles is used once,
    // at its better rank.
    const std::string key = "R" + twoDigits(h.round) + " — " + h.key;
    if (used.count(key)) continue;
    // This text has to equal the base name of the reel's file exactly, with the round as two
    // digits ("R07"); otherwise the highlight counts as having no reel.
    auto it = kept.find(h.map + " — " + h.title + " — " + key);
    if (it == kept.end()) continue;
    out.push_back(joinPath(p.out, it->second));
    // Marked only after a file was found, so a highlight without a reel does not block a later one
    // for the same round.
    used.insert(key);
  }
  return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Plan
//-----------------------------------------------------------------------------

timeline planWeek(const mix& look, const std::vector<std::string>& files, const durationFn& duration) {
  constexpr int most = 60 * reelRate;
  constexpr std::size_t cutsAtMost = 6;
  timeline t;
  int total = 0;
  auto full = [&] { return t.cuts.size() >= cutsAtMost || total == most; };
  // Adds the whole reel or nothing. A refusal does not end the plan: with 3000 of 3600 frames
  // used, a reel of 700 is passed over and a later one of 500 still fits.
  auto take = [&](const std::string& file) {
    auto d = duration(file);
    if (!d) return false;
    const long frames = std::lround(*d * reelRate);
    if (frames < reelRate || frames > most - total) return false;
    // The length is derived from the rounded frame count, not from the measured duration, so the
    // cut lengths add up to the film's frames.
    t.cuts.push_back({file, 0, double(frames) / reelRate, int(frames)});
    total += int(frames);
    return true;
  };
  std::set<std::string> maps;
  std::vector<std::string> later;
  for (const std::string& f : files) {
    if (full()) break;
    const std::string name = pathToUTF8(pathFromUTF8(f).filename());
    // The map is whatever precedes the first " — " in the file name; without that separator the
    // whole name stands for it.
    const std::string map = name.substr(0, name.find(" — "));
    if (maps.count(map)) {
      later.push_back(f);
      continue;
    }
    // A map is marked only when its reel was taken, so an unusable best reel leaves the turn to
    // the next one from the same map.
    if (take(f)) maps.insert(map);
  }
  // The second pass fills the remaining room with further reels of maps already shown, still best
  // first.
  for (const std::string& f : later) {
    if (full()) break;
    take(f);
  }
  // Must happen before the hits are computed, since they are positions in the final order.
  std::reverse(t.cuts.begin(), t.cuts.end());
  double before = 0;
  for (const cut& c : t.cuts) {
    // Each hit lies at the middle of its cut, but no later than 2.4 s into it: cuts of 4 s and 10
    // s give hits at 2 s and 6.4 s.
    t.hits.push_back(before + std::min(c.length / 2, 2.4));
    before += c.length;
  }
  t.frames = total;
  t.volume = look.volume;
  return t;
}

timeline weeklyCuts(const mix& look, const std::vector<std::string>& files) {
  return planWeek(look, files, [](const std::string& f) { return videoDuration(f); });
}

//-----------------------------------------------------------------------------
// [SECTION] Render
//-----------------------------------------------------------------------------

status renderWeek(const mix& look, const std::string& dest, std::int64_t seed, double volume,
                  const timeline& t) {
  const fs::path final = pathFromUTF8(dest);
  // The work folder is made beside dest because a hard link cannot cross file systems.
  auto work = makeWorkFolder(pathToUTF8(final.parent_path()), ".weekly-");
  if (!work) return work.error();
  const std::string output = work->file("week.mp4");
  const bool music = look.track != "off" && volume > 0;
  const int n = int(t.cuts.size());

  std::vector<std::string> args = {"-v", "error", "-nostdin", "-xerror", "-filter_complex_threads", "4"};
  // Input i must be cut i, as the filter graph addresses the inputs by number. The whitelist is an
  // input option and has to be repeated before each -i.
  for (const cut& c : t.cuts) args.insert(args.end(), {"-protocol_whitelist", "file", "-i", c.file});
  std::string graph;
  // Repeats the last picture for up to 4 s and then trims, so a source slightly short of its
  // planned length still fills its exact frame count; the time stamps restart at 0 for the join.
  for (int i = 0; i < n; ++i)
    graph += "[" + std::to_string(i) + ":v]fps=60,setsar=1,tpad=stop_mode=clone:stop=4,trim=end_frame=" +
             std::to_string(t.cuts[i].frames) + ",setpts=N/(60*TB)[v" + std::to_string(i) + "];";
  std::string labels;
  if (!music) {
    for (int i = 0; i < n; ++i) {
      const cut& c = t.cuts[i];
      // The sound is padded and cut to the same length as its pictures, so no cut shifts the ones
      // after it; the tiny fades soften the joins.
      graph += "[" + std::to_string(i) + ":a]aresample=48000,apad,atrim=duration=" + fsec(c.length) +
               ",asetpts=PTS-STARTPTS,afade=in:d=0.02,afade=out:st=" + fsec(c.length - 0.03) +
               ":d=0.03[a" + std::to_string(i) + "];";
      // concat with sound expects its inputs in pairs, picture then sound, cut by cut.
      labels += "[v" + std::to_string(i) + "][a" + std::to_string(i) + "]";
    }
    graph += labels + "concat=n=" + std::to_string(n) + ":v=1:a=1[v][a];";
  } else {
    // The movie's volume is given apart from the look, so the const look is copied to carry it.
    mix withVolume = look;
    withVolume.volume = volume;
    auto audio = withVolume.audioArgs(work->path(), seed, t);
    if (!audio) return audio.error();
    // These arguments must follow the cuts' inputs: the music is then input n, which the graph
    // below relies on.
    args.insert(args.end(), audio->begin(), audio->end());
    for (int i = 0; i < n; ++i) labels += "[v" + std::to_string(i) + "]";
    graph += labels + "concat=n=" + std::to_string(n) + ":v=1:a=0[v];";
    // 48000 samples per second over 60 frames makes 800 per frame, so 600 frames get 480000
    // samples, exactly 10 s; apad covers music that ends early.
    graph += "[" + std::to_string(n) + ":a]aresample=48000,asetpts=N/SR/TB,apad,atrim=end_sample=" +
             std::to_string(std::int64_t(t.frames) * 800) + ",volume=" + fsec(volume) +
             ",afade=in:d=0.03,afade=out:st=" + fsec(t.seconds() - 0.32) + ":d=0.32[a];";
  }
  // Renumbering after the join gives frame N the time N/60, which the closing fade is measured on.
  graph += "[v]settb=1/60,setpts=N,fade=out:st=" + fsec(t.seconds() - 0.15) + ":d=0.15[video]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[video]", "-map", "[a]", "-r", "60",
                           "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
                           "-colorspace", "bt709", "-color_trc", "bt709", "-color_primaries", "bt709",
                           "-c:a", "aac", "-b:a", "224k", "-movflags", "+faststart", output});
  auto ran = runMedia("ffmpeg", args, mediaErrors::collect);
  if (!ran) {
    // The failure of runMedia carries the collected output after its own
    // text; the movie's failure names it once, after " · ".
    const failure& f = ran.error();
    std::string text = f.what(), out;
    if (auto colon = text.find(": "); colon != std::string::npos) {
      out = text.substr(colon + 2);
      text.resize(colon);
    }
    return failure::wrap("монтаж недели", failure(text + " · " + out));
  }
  // Verified before linking, so dest appears only for a movie with the expected frames. The link
  // keeps the data when the work folder goes.
  if (auto f = verifyReel(output, t.frames)) return f;
  return hardLink(output, dest);
}

status weeklyMovie(batch& run, sysclock::time_point now, const progressFn& report) {
  report("Ищу лучшие раунды за семь дней", 0.04);
  auto sources = weeklySources(run, now);
  if (!sources) return sources.error();
  const mix look = run.next(now);
  const timeline t = weeklyCuts(look, *sources);
  // Covers both a week without reels and one whose reels were all refused by the plan.
  if (t.cuts.empty()) return failure("За семь дней нет готовых рилсов. Сначала собери лучшие орвейны матча");

  const production& p = *run.run;
  const std::tm day = localTime(sysclock::to_time_t(now));
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  const std::string stem = std::string("Лучшее за неделю · ") + date;
  std::string movie = joinPath(p.out, stem + ".mp4");
  std::error_code ec;
  // symlink_status also sees a link whose target is gone, so that name counts as taken too. The
  // second movie of a day ends in " · 2.mp4".
  for (int k = 2; fs::exists(fs::symlink_status(pathFromUTF8(movie), ec)); ++k)
    movie = joinPath(p.out, stem + " · " + std::to_string(k) + ".mp4");

  // Whole seconds, a tie to the even number (the default rounding mode).
  report("Монтирую полные серии · раундов " + std::to_string(t.cuts.size()) + " · " +
             formatInt(std::int64_t(std::nearbyint(t.seconds()))) + " с",
         0.25);
  // The seed depends only on the second the run began, so the same `now` gives the same seed.
  const std::int64_t seed = sysclock::to_time_t(now);
  if (auto f = p.exportVideo(movie, [&] { return renderWeek(look, movie, seed, look.volume, t); }))
    return f;
  report("Готово · " + pathToUTF8(pathFromUTF8(movie).filename()), 1);
  return std::nullopt;
}

}  // namespace orvane
