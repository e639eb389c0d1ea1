// The one-shot command line: its flags, and the export (one demo in, its
// kill series listed and exported with an index file highlights.json).
//
// [SECTION] Flags
// [SECTION] Files
// [SECTION] Export

#include "app/program/oneshot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <new>

#include "app/base/files.h"
#include "app/base/json_writer.h"
#include "app/capture/cs2.h"
#include "app/capture/playback.h"
#include "app/internal/demcut/demcut.h"
#include "app/internal/pov/pov.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/video/render.h"
#include "app/video/video.h"

namespace fs = std::filesystem;

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Flags
//-----------------------------------------------------------------------------

oneshotFlags::oneshotFlags() {
  set.stringVar(&player, "player", "", "ник или SteamID64 (по умолчанию все)");
  set.intVar(&min, "min", 2, "минимум убийств в серии");
  set.intVar(&top, "top", 5, "сколько лучших серий оставить (0 — все)");
  set.floatVar(&gap, "gap", 8.0, "максимальный интервал между убийствами, с");
  set.floatVar(&before, "before", 4.0, "секунд до первого убийства");
  set.floatVar(&after, "after", 2.0, "секунд после последнего убийства");
  set.stringVar(&out, "out", "highlights", "пустая или новая папка для клипов и highlights.json");
  set.stringVar(&format, "format", "mp4", "mp4 (запись CS2), dem, json или radar");
  set.stringVar(&source, "source", "",
                "источник демо для Vexodeck, если не определён автоматически");
  set.stringVar(&video, "video", "", "локальная видеозапись матча со звуком");
  set.floatVar(&offset, "offset", 0, "время в видео минус время в демо, с");
  set.stringVar(&mesh, "mesh", "", "локальная геометрия карты (.mesh AWMH) для 3D от первого лица");
  set.setUsage([this] {
    set.print("orvane [параметры] матч.dem[.bz2|.gz|.zst]\n");
    set.printDefaults();
  });
}

options oneshotFlags::values() const {
  auto count = [](std::int64_t v) {
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
  };
  options o;
  o.player = player;
  o.minKills = count(min);
  o.top = count(top);
  o.gap = gap;
  o.before = before;
  o.after = after;
  o.out = out;
  o.format = format;
  o.video = video;
  o.mesh = mesh;
  o.source = source;
  o.offset = offset;
  return o;
}

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Files
//-----------------------------------------------------------------------------

// The work folder of a run inside the output folder.
constexpr std::string_view workPrefix = ".render-";

// The characters that separate a path's elements here: a backslash is part
// of a name on POSIX systems.
#ifdef _WIN32
constexpr std::string_view separators = "/\\";
#else
constexpr std::string_view separators = "/";
#endif

// The last element of a path, as the user gave it ("." for nothing).
std::string baseName(std::string p) {
  while (p.size() > 1 && separators.find(p.back()) != std::string_view::npos) p.pop_back();
  if (p.empty()) return ".";
  size_t cut = p.find_last_of(separators);
  return cut == std::string::npos || p.size() == 1 ? p : p.substr(cut + 1);
}

// The folders of the output path that do not exist yet, made before the demo
// is read (so that an output folder that cannot be made is refused at once)
// and removed again, when still empty, unless the run keeps them.
class newFolders {
 public:
  status make(const std::string& out) {
    fs::path p = pathFromUTF8(out).lexically_normal();
    std::error_code ec;
    for (; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      made_.push_back(p);
      if (p == p.parent_path()) break;
    }
    return makeDirs(out);
  }
  void keep() { made_.clear(); }
  ~newFolders() {
    // Deepest first; a folder that holds anything stays.
    for (const fs::path& p : made_) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }

 private:
  std::vector<fs::path> made_;
};

// Whether the output folder holds anything of the user's. Work folders of
// earlier runs into it are never the user's: one that no live run holds (the
// run was killed) is removed.
result<bool> holdsAnything(const std::string& out) {
  std::error_code ec;
  fs::directory_iterator it(pathFromUTF8(out), ec);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) return fileFailure("open", out, ec);
  bool any = false;
  for (; it != fs::directory_iterator{}; it.increment(ec)) {
    const std::string name = pathToUTF8(it->path().filename());
    std::error_code kind;
    if (name.starts_with(workPrefix) && it->symlink_status(kind).type() == fs::file_type::directory) {
      const std::string dir = joinPath(out, name);
      if (abandonedRunFolder(dir)) (void)removeTree(dir);
      continue;
    }
    any = true;
  }
  if (ec) return fileFailure("open", out, ec);
  return any;
}

// The media tools each mode runs.
std::vector<std::string> toolsOf(const std::string& mode) {
  if (mode == "radar" || mode == "pov") return {"ffmpeg"};
  if (mode == "video" || mode == "cs2") return {"ffmpeg", "ffprobe"};
  return {};
}

// The safe form of a name for a file name: every rune that is neither a
// letter nor a number becomes "_".
std::string safeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    decodedRune d = decodeRune(name, i);
    bool bad = d.rune == runeError && d.size == 1;
    if (!bad && (isLetter(d.rune) || isNumber(d.rune)))
      out.append(name.substr(i, d.size));
    else
      out += '_';
    i += d.size;
  }
  return out;
}

// The file of one clip in the modes that write one here: a demo excerpt, a
// radar or first-person rendering, or a cut of the recording.
status writeClip(const std::string& mode, const std::string& demo, const std::string& path,
                 const std::string& recording, const match& m, pov::Scene* scene, clip& c) {
  if (mode == "dem") {
    auto snapshot = demcut::Cut(demo, path, c.start.value, c.end.value - 1, m.rate);
    if (!snapshot) return snapshot.error();
    c.demoStart = DemoTick{*snapshot};
    return std::nullopt;
  }
  if (mode == "radar" || mode == "pov") {
    auto r = newRenderer(m, scene, c);
    if (!r) return r.error();
    return render(**r, path, c, m.rate);
  }
  if (mode == "video") return cutVideo(recording, path, c);
  return std::nullopt;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Export
//-----------------------------------------------------------------------------

std::string clipFileName(size_t place, const clip& c, const std::string& ext) {
  char head[64];
  std::snprintf(head, sizeof head, "%02zu_r%02d_", place, c.round);
  return head + truncateChars(safeName(c.player), 32) + "_" + formatInt(int64_t(c.kills.size())) +
         "k_" + formatInt(c.start.value) + "." + ext;
}

result<std::string> highlightsJSON(const std::string& input, const match& m,
                                   const std::string& mode, double offset,
                                   const std::vector<clip>& clips) {
  jsonWriter w(2);
  w.beginObject();
  w.member("input", input);
  w.member("map", m.map);
  w.member("tick_rate", m.rate);
  w.member("mode", mode);
  if (offset != 0) w.member("video_offset", offset);
  w.key("clips").beginArray();
  for (const clip& c : clips) {
    w.beginObject();
    if (!c.file.empty()) w.member("file", c.file);
    w.member("round", c.round);
    w.member("player", c.player);
    w.member("player_id", c.id);
    w.member("start_tick", c.start.value);
    w.member("end_tick_exclusive", c.end.value);
    w.member("start_seconds", c.from);
    w.member("end_seconds", c.to);
    if (c.video) {
      w.member("video_start_seconds", c.video->videoFrom);
      w.member("video_end_seconds", c.video->videoTo);
    }
    if (c.demoStart) w.member("snapshot_tick", c.demoStart->value);
    w.key("kills").beginArray();
    for (const kill& k : c.kills) {
      w.beginObject();
      w.member("tick", k.tick.value);
      w.member("victim", k.victim);
      w.member("headshot", k.headshot);
      w.endObject();
    }
    w.endArray();
    w.endObject();
  }
  w.endArray();
  w.endObject();
  if (!w.ok()) return failure("highlights.json: " + w.error());
  return w.take() + "\n";
}

namespace {

status exportClips(const std::string& demo, const options& o) {
  // The flags' values and the export mode, before anything is read.
  if (o.minKills < 1 || o.top < 0 || !(o.gap >= 0) || !(o.before >= 0) || !(o.after >= 0) ||
      !(o.gap + o.before + o.after < 1e8) || !(std::fabs(o.offset) < 1e8))
    return failure("проверьте -min, -top и время в секундах");
  if (o.offset != 0 && o.video.empty()) return failure("-offset требует -video");
  std::string mode;
  if (o.format == "mp4") {
    if (!o.video.empty() && !o.mesh.empty())
      return failure("выберите один источник: -video или -mesh");
    mode = !o.video.empty() ? "video" : !o.mesh.empty() ? "pov" : "cs2";
  } else if (o.format == "dem" || o.format == "json" || o.format == "radar") {
    if (!o.video.empty() || !o.mesh.empty())
      return failure("-video и -mesh применимы только к mp4");
    mode = o.format;
  } else {
    return failure("-format должен быть mp4, dem, json или radar");
  }
  const int fps = mode == "radar" ? 16 : mode == "pov" ? 32 : 0;
  if (!o.source.empty() && mode != "cs2") return failure("-source применяется только к записи CS2");

  // The output folder must be empty or new, and can be made.
  if (o.out.empty()) return failure("укажите в -out пустую или новую папку");
  auto busy = holdsAnything(o.out);
  if (!busy) return busy.error();
  if (*busy) return failure(o.out + " не пуста, укажите другую папку в -out");

  // What the mode needs besides the demo, before the demo is read.
  for (const std::string& tool : toolsOf(mode))
    if (auto p = lookPath(tool); !p) return p.error();
  std::optional<pov::Scene> scene;
  if (mode == "pov") {
    auto loaded = pov::Load(o.mesh);
    if (!loaded) return failure::wrap("карта", loaded.error());
    scene = std::move(*loaded);
  }
  newFolders made;
  if (auto f = made.make(o.out)) return f;

  // Read the demo and find the series.
  auto plain = unpackLimited(demo, demoLimit);
  if (!plain) return plain.error();
  match m;
  if (auto f = parseDemo(plain->path(), fps, m)) return failure::wrap("разбор CS2", *f);
  std::vector<clip> clips = highlights(m, o);
  if (clips.empty()) return failure("серий нет, проверьте -player или уменьшите -min");

  // The mode's own preparation.
  std::string recording;
  if (mode == "cs2") {
    if (auto f = prepareCS2(m, clips)) return f;
  } else if (mode == "video") {
    std::error_code ec;
    recording = pathToUTF8(fs::absolute(pathFromUTF8(o.video), ec));
    if (ec) return fileFailure("open", o.video, ec);
    if (auto f = syncVideo(recording, clips, o.offset, m.rate)) return f;
  }

  // The work folder inside the output folder, held by this run.
  made.keep();
  auto work = makeRunFolder(o.out, workPrefix);
  if (!work) return work.error();

  // One line per clip, and its file in the modes that write one.
  const std::string mapText = escapeControls(m.map);
  for (size_t i = 0; i < clips.size(); ++i) {
    clip& c = clips[i];
    char round[16];
    std::snprintf(round, sizeof round, "R%02d", c.round);
    std::cerr << "[" << (i + 1) << "/" << clips.size() << "] " << mapText << "  " << round << "  "
              << quote(c.player) << "  " << c.kills.size() << "K  " << formatFixed(c.from, 2)
              << " – " << formatFixed(c.to, 2) << " с\n";
    if (mode == "json") continue;
    c.file = clipFileName(i + 1, c, mode == "dem" ? "dem" : "mp4");
    std::cerr.flush();
    if (auto f = writeClip(mode, plain->path(), work->file(c.file), recording, m, scene ? &*scene : nullptr,
                           c))
      return failure::wrap(c.file, *f);
  }
  std::cerr.flush();

  // Recording in the game, every clip in one run of it.
  if (mode == "cs2")
    if (auto f = recordCS2(plain->path(), work->path(), o.source, clips)) return f;

  // The index, then everything into place.
  auto text = highlightsJSON(baseName(demo), m, mode, o.offset, clips);
  if (!text) return text.error();
  const std::string index = work->file("highlights.json");
  if (auto f = writeNewFile(index, *text)) return f;
  for (const clip& c : clips) {
    if (c.file.empty()) continue;
    if (auto f = moveNoReplace(work->file(c.file), joinPath(o.out, c.file)))
      return f;
  }
  const std::string final =
      pathToUTF8((pathFromUTF8(o.out) / "highlights.json").lexically_normal());
  if (auto f = moveNoReplace(index, final)) return f;
  std::cout << final << "\n";
  std::cout.flush();
  return std::nullopt;
}

}  // namespace

status run(const std::string& demo, const options& o) {
  try {
    return exportClips(demo, o);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace orvane
