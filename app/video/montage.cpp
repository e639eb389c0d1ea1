// The reel montage: cut list, filter graph, render run and verification.
//
// [SECTION] Cut list
// [SECTION] Filter graph
// [SECTION] Render run
// [SECTION] Verification
#include "app/video/montage.h"

#include <algorithm>
#include <cmath>

#include "app/base/files.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/platform/media.h"
#include "app/platform/platform.h"
#include "app/video/soundtrack.h"
#include "app/video/titles.h"

namespace orvane {

failure noKills() { return failure("нет убийств для монтажа"); }

//-----------------------------------------------------------------------------
// [SECTION] Cut list
//-----------------------------------------------------------------------------

namespace {

// The timing of a style, in seconds.
struct stylePacing {
  double leadEven;  // lead-in of the first and the even parts
  double leadOdd;   // lead-in of the odd parts
  double tail;      // after the last kill of a part that is not the last
  double slowFactor;
  double slowCap;   // output seconds of the slow motion, at most
  double gapSpeed;  // how much faster a gap between kills plays
};

// Falls back to volt for a name it does not know, so edit resolves "drop" before calling it. A
// gapSpeed of 1 leaves gaps at real speed unless the beat rounds them.
const stylePacing& pacingOf(const std::string& style) {
  static const stylePacing volt{2.4, 2.0, 0.8, 1.8, 2.2, 1};
  static const stylePacing noir{2.7, 2.45, 1.08, 1.95, 2.72, 1};
  static const stylePacing rush{1.48, 1.2, 0.46, 1.35, 1.22, 1.26};
  static const stylePacing arcade{1.92, 1.7, 0.67, 1.55, 1.78, 1.1};
  if (style == "noir") return noir;
  if (style == "rush") return rush;
  if (style == "arcade") return arcade;
  return volt;
}

constexpr double gapSeconds = 0.85;  // kills this far apart are a gap
constexpr double lastRealSpeed = 0.2;
// Seconds of the take slowed down at most; at volt's factor 1.8 that would be 2.61 s of output,
// which slowCap holds to 2.2 s.
constexpr double slowMost = 1.45;

int nearestInt(double v) { return int(std::round(v)); }

}  // namespace

// Walks the kills with one pending cut: u is where it starts in the take, o the latest kill
// reached and r the output seconds from u to o. A long gap or the end of the part writes the
// pending cut out.
timeline mix::edit(const std::vector<clip>& parts, double rate) const {
  timeline t;
  t.style = style;
  t.volume = volume;
  if (style == "drop") {
    const edition e = week ? *week : currentEdition(std::chrono::system_clock::now());
    t.style = e.style;
    t.grade = e.grade;
  }
  const stylePacing& pace = pacingOf(t.style);
  const double b = beat();
  // Dropping empty cuts keeps t.frames the sum of the stored cuts and spares filters a division by
  // zero frames.
  auto add = [&t](const std::string& file, double start, double length, int frames) {
    if (frames > 0 && length > 0) {
      t.cuts.push_back({file, start, length, frames});
      t.frames += frames;
    }
  };
  // Time is read back from whole frames, so the rounding of single cuts does not pile up in later
  // hits.
  auto now = [&t] { return t.frames / double(reelRate); };

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const clip& part = parts[i];
    if (part.kills.empty()) continue;
    const bool last = i + 1 == parts.size();
    auto at = [&](const kill& k) { return ticksBetween(part.start, k.tick) / rate; };

    double lead = i % 2 == 0 ? pace.leadEven : pace.leadOdd;
    if (i > 0 && b > 0 && !t.hits.empty()) {
      // Land the part's first kill a whole number of beats after the reel's.
      const double p = now() - t.hits.front();
      // p is the time since the first hit. With a beat of 0.4, p = 5.1 and lead 2.0, the sum 7.1
      // rounds to 18 beats or 7.2, so lead becomes 2.1.
      lead = std::round((lead + p) / b) * b - p;
    }
    double o = at(part.kills.front());
    double r = std::min(o, lead);
    double u = o - r;
    // The cut holding this kill is not added yet, so the kill lies r seconds past the reel's
    // present end.
    t.hits.push_back(now() + r);
    for (std::size_t k = 1; k < part.kills.size(); ++k) {
      const double D = at(part.kills[k]);
      // A gap closes the pending cut at the previous kill and opens a new one, since a cut has a
      // single speed. A 3 s gap in rush gives 2.38 s, which a 0.4 s beat rounds to 2.4 s.
      if (D - o >= gapSeconds) {
        add(part.file, u, o - u, nearestInt(r * reelRate));
        u = o;
        r = (D - o) / pace.gapSpeed;
        if (b > 0) r = std::round(r / b) * b;
      } else {
        r += D - o;
      }
      t.hits.push_back(now() + r);
      o = D;
    }
    const double rest = (part.to - part.from) - o;
    if (!last) {
      const double tail = std::min(pace.tail, rest);
      add(part.file, u, (o - u) + tail, nearestInt((r + tail) * reelRate));
    } else {
      // The last part ends in up to three more cuts: the run to the kill, a moment at real speed,
      // then slow motion. With 2 s left in a volt reel, 1.45 s of the take fill 2.2 s, or 132
      // frames.
      add(part.file, u, o - u, nearestInt(r * reelRate));
      const double f = std::min(lastRealSpeed, rest);
      if (f > 0) add(part.file, o, f, nearestInt(f * reelRate));
      const double s = std::min(slowMost, rest - f);
      if (s > 0.02)
        add(part.file, o + f, s,
            nearestInt(std::min(s * pace.slowFactor, pace.slowCap) * reelRate));
    }
  }
  return t;
}

//-----------------------------------------------------------------------------
// [SECTION] Filter graph
//-----------------------------------------------------------------------------

namespace {

std::string num(int v) { return formatInt(v); }
std::string fixed6(double v) { return formatFixed(v, 6); }

// atempo of ffmpeg 5.1 takes 0.5 to 100: slower speeds are chained.
std::string atempo(double speed) {
  if (speed < 0.5) return "atempo=0.5,atempo=" + fsec(speed / 0.5);
  return "atempo=" + fsec(speed);
}

}  // namespace

std::string timeline::filters() const {
  std::vector<std::string> st;
  const int N = int(cuts.size());
  for (int i = 0; i < N; ++i) {
    const cut& c = cuts[std::size_t(i)];
    const double d = c.frames / double(reelRate);
    const double speed = c.length / d;
    // The cloned last frame covers a take that falls a frame short; trim then leaves exactly
    // c.frames, and the last setpts numbers them evenly from zero for concat.
    st.push_back("[" + num(i) + ":v]setpts=(PTS-STARTPTS)/" + fsec(speed) +
                 ",fps=60,tpad=stop_mode=clone:stop_duration=0.15,trim=end_frame=" +
                 num(c.frames) + ",setpts=N/(60*TB)[v" + num(i) + "]");
    // apad and atrim make the sound as long as the picture, and the few milliseconds of fade stop
    // clicks at the joins.
    st.push_back("[" + num(i) + ":a]aresample=48000,asetpts=PTS-STARTPTS," + atempo(speed) +
                 ",apad,atrim=duration=" + fsec(d) + ",afade=in:d=0.008,afade=out:st=" +
                 fsec(std::max(0.0, d - 0.012)) + ":d=0.012[a" + num(i) + "]");
  }
  std::string labels;
  for (int i = 0; i < N; ++i) labels += "[v" + num(i) + "][a" + num(i) + "]";
  st.push_back(labels + "concat=n=" + num(N) + ":v=1:a=1[vid][sfx]");

  // Kill accents: a zoom pulse around every kill frame, a three-frame flash.
  std::string P, W;
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const int n = int(std::round(hits[k] * reelRate));
    const double A = k + 1 == hits.size() ? 0.17 : 0.105;
    if (!P.empty()) P += '+', W += '+';
    // The pulse climbs to A over the frames before kill frame n and falls off more slowly after
    // it: for a hit at 5 s, n is 300, and by frame 311 the pulse is down to about 37 percent of A.
    P += "if(lt(on," + num(n) + ")," + fixed6(A) + "*exp((on-" + num(n) + ")/4)," + fixed6(A) +
         "*exp((" + num(n) + "-on)/11))";
    W += "between(n," + num(n) + "," + num(n + 2) + ")";
  }

  if (style == "noir") {
    st.push_back("[vid]settb=1/60,setpts=N,split[wide][bkg]");
    st.push_back(
        "[bkg]crop=trunc(ih*9/32)*2:ih,scale=180:320,boxblur=12:2,eq=brightness=-0.16:"
        "saturation=0.55,scale=1080:1920,setsar=1[blur]");
    // Halving, truncating and doubling keeps the crop sizes even. The 1128-row picture sits at row
    // 396, leaving 396 rows of blur above and below.
    st.push_back(
        "[wide]crop=trunc(ih*2/5)*2:trunc(ih*0.418)*2,scale=1080:1128:flags=lanczos,setsar=1,"
        "eq=contrast=1.08:saturation=0.80,colorbalance=rs=-0.04:bs=0.04:rh=0.08:bh=-0.06,"
        "vignette=PI/6[cinema]");
    st.push_back("[blur][cinema]overlay=0:396:shortest=1,fps=60,tpad=stop_mode=clone:stop=2,"
                 "trim=end_frame=" +
                 num(frames) + "[action]");
  } else {
    std::string Z, K;
    if (style == "rush") {
      Z = "1.02+0.14*exp(-on/9)+min(0.29,1.65*(" + P + "))";
      K = "eq=contrast=1.12:saturation=1.18,colorbalance=rm=0.055:bm=-0.035,unsharp=5:5:0.5,"
          "drawbox=c=0xff521a@0.17:t=fill:enable='" +
          W + "'";
    } else if (style == "arcade") {
      Z = "1.015+min(0.10,0.65*(" + P + "))";
      K = "eq=saturation=1.32:contrast=1.06,colorbalance=bs=0.12:rm=0.035:gm=-0.028,"
          "chromashift=cbh=11:crh=-11:enable='" +
          W + "',drawgrid=width=0:height=6:t=1:c=0x291644@0.15";
    } else {
      Z = "1.025+0.07*exp(-on/13)+min(0.20," + P + ")";
      K = "eq=contrast=1.045:saturation=1.13:brightness=-0.015,unsharp=5:5:0.38,"
          "chromashift=cbh=5:crh=-5:enable='" +
          W + "',drawbox=c=white@0.14:t=fill:enable='" + W + "'";
    }
    // The picture is enlarged past 1080x1920 first, so a zoom up to about 1.12 still reads as many
    // pixels as it writes. d=1 gives one output frame per input frame, which keeps the frame
    // count.
    st.push_back("[vid]crop=trunc(ih*9/32)*2:ih,scale=1216:2160:flags=lanczos,zoompan=z='" + Z +
                 "':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1080x1920:fps=60,setsar=1," + K +
                 "[action]");
  }

  st.push_back("[action]" + (grade.empty() ? std::string("null") : grade) + "[graded]");
  const double d = seconds();
  // Title frames are packed: the upper 600 rows go to the top of the reel, the other 750 to row
  // 1170, ending at 1920. The 570 rows between carry no titles and are not piped.
  st.push_back("[" + num(N + 1) + ":v]split[hi][lo]");
  st.push_back("[hi]crop=1080:600:0:0[h]");
  st.push_back("[lo]crop=1080:750:0:600[l]");
  st.push_back("[graded][h]overlay=shortest=1[tmp]");
  st.push_back("[tmp][l]overlay=0:1170:shortest=1,fade=out:st=" + fsec(d - 0.24) +
               ":d=0.24,format=yuv420p[out]");
  st.push_back("[sfx]volume=1.05,acompressor=threshold=0.22:ratio=2:attack=10:release=90:"
               "makeup=1.35[game]");
  st.push_back("[" + num(N) + ":a]" + musicFilter() + "[music]");
  // duration=first ends the mix with the game sound, not the music. The limiter works at 192 kHz
  // to catch peaks between samples, and latency=true takes back its delay.
  st.push_back("[game][music]amix=inputs=2:duration=first:normalize=0,aresample=192000,"
               "alimiter=limit=0.77:level=false:latency=true,aresample=48000,afade=out:st=" +
               fsec(d - 0.25) + ":d=0.25[mix]");

  std::string graph;
  for (std::size_t i = 0; i < st.size(); ++i) {
    graph += st[i];
    if (i + 1 < st.size()) graph += ";\n";
  }
  return graph;
}

//-----------------------------------------------------------------------------
// [SECTION] Render run
//-----------------------------------------------------------------------------

std::vector<std::string> mix::renderArgs(const timeline& t, const std::vector<std::string>& music,
                                         const std::string& output) {
  std::vector<std::string> a{"-hide_banner", "-v",      "error", "-nostdin",
                             "-xerror",      "-filter_complex_threads", "4"};
  // Input order must match filters: each cut is an input of its own, even from a take used before,
  // then comes the music, then the pipe.
  for (const cut& c : t.cuts)
    for (const std::string& s : {std::string("-ss"), fsec(c.start), std::string("-t"),
                                 fsec(c.length), std::string("-i"), c.file})
      a.push_back(s);
  a.insert(a.end(), music.begin(), music.end());
  // Raw frames carry no header, so this size, format and rate must match what newTitles draws.
  for (const char* s : {"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size", "1080x1350",
                        "-framerate", "60", "-i", "pipe:0", "-filter_complex"})
    a.emplace_back(s);
  a.push_back(t.filters());
  for (const char* s :
       {"-map", "[out]", "-map", "[mix]", "-c:v", "libx264", "-crf", "17", "-preset", "veryfast",
        "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_trc", "bt709", "-color_primaries",
        "bt709", "-c:a", "aac", "-b:a", "224k", "-movflags", "+faststart"})
    a.emplace_back(s);
  a.push_back(output);
  return a;
}

status mix::renderPlan(const std::string& dest, double rate, const std::string& arena,
                       const orvane& overlay, const std::vector<clip>& parts) const {
  // Written as a negation so that a NaN rate is refused too.
  if (parts.empty() || !(rate > 0)) return noKills();
  for (const clip& p : parts)
    if (p.kills.empty()) return noKills();
  const timeline t = edit(parts, rate);
  if (t.hits.empty() || t.cuts.empty() || t.frames <= 0) return noKills();

  auto overlayTitles = newTitles(arena, overlay, t);
  if (!overlayTitles) return overlayTitles.error();

  std::string folder = pathToUTF8(pathFromUTF8(dest).parent_path());
  if (folder.empty()) folder = ".";
  auto work = makeWorkFolder(folder, ".studio-");
  if (!work) return work.error();

  const std::int64_t seed = overlay.kills.empty() ? 0 : overlay.kills.front().tick.value;
  auto music = audioArgs(work->path(), seed, t);
  if (!music) return music.error();

  const std::string reel = work->file("reel.mp4");
  command cmd = mediaCmd("ffmpeg", renderArgs(t, *music, reel));
  cmd.err = stdio::inherit;
  cmd.in = stdio::pipe;
  auto ff = start(cmd);
  if (!ff) return ff.error();
  status wrote;
  // An empty status means success, so the loop ends at the first failed write.
  for (int n = 0; n < t.frames && !wrote; ++n) wrote = ff->write(overlayTitles->frame(n).bytes());
  // Closing the pipe tells ffmpeg that the titles are over. Its exit is judged before the write
  // error, since a broken pipe is usually only the result of ffmpeg having stopped.
  ff->closeInput();
  if (auto f = ff->wait()) return failure::wrap("монтаж FFmpeg", *f);
  if (wrote) return wrote;
  if (auto f = verifyReel(reel, t.frames)) return f;
  return moveNoReplace(reel, dest);
}

//-----------------------------------------------------------------------------
// [SECTION] Verification
//-----------------------------------------------------------------------------

status verifyReel(const std::string& path, int frames) {
  auto run = runMedia("ffprobe", {"-v", "error", "-show_entries",
                                  "stream=width,height,nb_frames,codec_name,avg_frame_rate,duration",
                                  "-of", "json", path});
  if (!run) return run.error();
  auto info = parseProbe(run->output);
  if (!info) return info.error();
  bool video = false, sound = false;
  for (const probeStream& s : info->streams) {
    // These properties must all hold for one and the same stream; a missing frame count reads as 0
    // and cannot match a reel that has frames.
    if (s.codecName == "h264" && s.width == reelWidth && s.height == reelHeight &&
        s.avgFrameRate == "60/1" && s.frames.value_or(0) == frames)
      video = true;
    // AAC comes in blocks of 1024 samples, about 21 ms at 48 kHz, so the duration cannot be
    // expected to match exactly.
    if (s.codecName == "aac" && s.duration &&
        std::fabs(*s.duration - frames / double(reelRate)) < 0.05)
      sound = true;
  }
  if (video && sound) return std::nullopt;
  return failure("проверка рилса (" + formatInt(frames) + " кадров): " + run->output);
}

}  // namespace orvane
