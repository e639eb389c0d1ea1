// The background runs.
//
// [SECTION] Names     reel names and variants
// [SECTION] Progress  progress lines
// [SECTION] Plan      planning, recording, rendering
// [SECTION] Run       the queue, the matches of a run, re-cuts, the index, runStudio
#include "app/reels/reels.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <re2/re2.h>

#include "app/base/files.h"
#include "app/base/json_writer.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/match/director.h"
#include "app/capture/playback.h"
#include "app/match/director_stats.h"
#include "app/platform/platform.h"
#include "app/platform/steam.h"
#include "app/reels/faceit.h"
#include "app/reels/watch.h"
#include "app/reels/weekly.h"
#include "app/store/release.h"
#include "app/video/montage.h"

namespace fs = std::filesystem;

namespace orvane {

namespace {

// Runs the background jobs that turn demos into rendered reels or refreshed statistics. runStudio
// holds the session lock, loads the settings and picks the weekly, index, re-cut or ordinary run;
// the ordinary one collects local and downloaded demos, and replayQueue puts them in order. Each
// demo is unpacked and parsed, its statistics are saved, and reelPlan::add compares the wanted
// reels and takes with what is on disk. Only then does buildReels record the missing takes of all
// planned matches together and render each reel whose takes are complete. The batch carries the
// look, the re-cut target and the production through these steps, and decompressed demos must
// outlive the recording that plays them.
std::string baseName(const std::string& path) { return pathToUTF8(pathFromUTF8(path).filename()); }

// The width is a minimum, so 7 gives "07" and 105 gives "105"; the buffer holds the longest int
// with its sign.
std::string twoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Whether `path` exists; a failure to tell is a failure.
result<bool> exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing and its name is
  // treated as taken.
  auto st = fs::symlink_status(pathFromUTF8(path), ec);
  // A missing path is an answer (false), while another error, such as a denied permission, is
  // passed on so that callers don't take an unreadable path for a free one.
  if (ec && ec != std::errc::no_such_file_or_directory) return failure("stat " + path + ": " + ec.message());
  return fs::exists(st);
}

void writeError(const failure& f) {
  std::string line = f.what() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string withNotes(std::string text, const std::vector<std::string>& notes) {
  for (const auto& n : notes) text += " · " + n;
  return text;
}

// The notes, then `text`, each after " · ".
std::string notesThen(const std::vector<std::string>& notes, const std::string& text) {
  std::string out;
  for (const auto& n : notes) out += n + " · ";
  return out + text;
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters lie outside a-z and pass
// through unchanged.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Names
//-----------------------------------------------------------------------------

const re2::RE2& reelNamePattern() {
  // The optional tail lets a variant be recognised along with the plain reel. In "Mirage — Ace —
  // R07 — 0a1b2c3d · Noir 2.mp4" group 1 stops after 0a1b2c3d, so a re-cut of a re-cut starts
  // again from the plain base name.
  static const re2::RE2 pattern(
      "^(.+ — .+ — R[0-9]+ — ([0-9a-f]{8}))(?: · [A-Za-z]+(?: [0-9]+)?)?\\.mp4$");
  return pattern;
}

// Must stay in step with reelNamePattern, which recut uses to take these names apart; the name is
// also how add recognises a reel that already exists.
std::string reelName(const std::string& arena, const std::string& title, int round,
                     const std::string& key) {
  return arena + " — " + title + " — R" + twoDigits(round) + " — " + key + ".mp4";
}

bool bareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

result<std::string> variant(const std::string& reel, const std::string& style) {
  std::string base = reel;
  // The length is tested first because size() - 4 would wrap around for a shorter name. A name
  // without the extension is used whole.
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".mp4") == 0) base.resize(base.size() - 4);
  std::string look = style;
  if (!look.empty() && look[0] >= 'a' && look[0] <= 'z') look[0] = char(look[0] - 'a' + 'A');
  const std::string name = base + " · " + look;
  // The first candidate has no number, so the second is "· Noir 2.mp4". `reel` may be a full path,
  // as in add, and the search then runs in that folder. A path that can't be examined ends the
  // search instead of being skipped.
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate = n == 1 ? name + ".mp4" : name + " " + std::to_string(n) + ".mp4";
    auto there = exists(candidate);
    if (!there) return there.error();
    if (!*there) return candidate;
  }
  return failure("нет свободного имени для " + name);
}

//-----------------------------------------------------------------------------
// [SECTION] Progress
//-----------------------------------------------------------------------------

std::string progressLine(const std::string& message, double value) {
  jsonWriter w;
  w.beginObject().member("message", message).member("progress", value).endObject();
  return w.take();
}

// The newline is part of the same buffer, and the flush hands the line to a reader at once even
// when stdout is a pipe. A short write and a failed flush are both reported.
status progress(const std::string& message, double value) {
  const std::string line = progressLine(message, value) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    return failure("stdout: запись не удалась");
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Plan
//-----------------------------------------------------------------------------

status reelPlan::add(batch& run, const std::string& demo, const std::string& takesDir,
                     const std::string& out, const match& m) {
  const production& p = *run.run;
  const std::string arena = mapTitle(m.map);
  // The last folder of the takes path is the demo key, as takes() builds it, so reel names and
  // take folders share one key.
  const std::string key = baseName(takesDir);
  const directorMode mode = modeNamed(p.Mode).value_or(directorMode::best);
  std::vector<orvane> highlights = direct(m, p.playerID, p.Friends, mode);
  // The limit applies before existing reels are skipped: with a limit of 3 and the first three
  // reels already made, the fourth highlight is not planned. A re-cut is exempt, since its
  // highlight may stand beyond the limit.
  if (p.Limit > 0 && run.remix.empty() && highlights.size() > std::size_t(p.Limit))
    highlights.resize(std::size_t(p.Limit));
  // The file name the highlight had before a style suffix was added. recut has already checked
  // that run.remix matches the pattern, so the result of this match is not tested again.
  const std::string remixName =
      run.remix.empty() ? "" : [&] {
        std::string base;
        re2::RE2::FullMatch(run.remix, reelNamePattern(), &base);
        return base + ".mp4";
      }();

  // Plans into locals first; the members change only after the last early return, so a failure
  // that stops this match leaves the plan as it was.
  std::vector<project> planned;
  captureJob job{demo, takesDir, {}};
  std::set<std::string> queued;
  std::vector<failure> skipped;
  for (const orvane& h : highlights) {
    const std::string name = reelName(arena, h.title, h.round, key);
    std::string dest = joinPath(out, name);
    auto there = exists(dest);
    const bool present = there && *there;  // a failure to tell counts as missing
    // An ordinary run skips reels that are present. A re-cut does the reverse and keeps only the
    // highlight whose rebuilt name equals the wanted one, whether or not that reel still exists.
    if (run.remix.empty() ? present : name != remixName) continue;
    project pr;
    static_cast<orvane&>(pr) = h;
    // The look is taken after the filter above, so highlights skipped there don't use one up.
    pr.preset = run.next();
    if (!run.remix.empty() && present) {
      auto v = variant(dest, pr.preset.style);
      if (!v) return v.error();
      dest = *v;
    }
    if (!pr.preset.file.empty())
      if (auto f = checkTrack(pr.preset.file)) return f;
    std::vector<clip> parts = shots(m, mode, h);
    if (parts.empty()) continue;
    // A failure here costs only this highlight; it is kept for the return value while the others
    // are still planned.
    if (auto f = prepareCS2(m, parts)) {
      skipped.push_back(*f);
      continue;
    }
    for (clip& c : parts) {
      const std::string bare = c.file;
      c.file = joinPath(takesDir, bare);
      auto have = exists(c.file);
      if (!have) return have.error();
      // Takes already on disk are reused. The set also stops a take shared by two highlights from
      // being queued twice in the job, though both projects still list it among their parts.
      if (!*have && queued.insert(bare).second) {
        clip j = c;
        // The job's clip carries the bare name because the job holds the takes folder separately;
        // the project's part keeps the full path that buildReels checks later.
        j.file = bare;
        job.clips.push_back(std::move(j));
      }
    }
    pr.parts = std::move(parts);
    pr.dest = dest;
    pr.arena = arena;
    pr.rate = m.rate;
    planned.push_back(std::move(pr));
  }
  if (!job.clips.empty()) {
    // The folder is made before the job is added, so a failure here still leaves nothing of the
    // match in the plan.
    if (auto f = makeDirs(takesDir, 0700)) return f;
    jobs.push_back(std::move(job));
  }
  for (auto& pr : planned) projects.push_back(std::move(pr));
  if (skipped.empty()) return std::nullopt;
  return skipped.size() == 1 ? skipped.front() : failure::join(skipped);
}

// Spreads the recording over 0.22 up to just under 0.77, weighted by scenes and not by matches.
// With clips {2, 3}, j = 1 and s = 0, two of five scenes are behind, giving 0.55 * 2 / 5 + 0.22 =
// 0.44 and the text "матч 2 из 2 · сцена 1 из 3". `j` must be a valid index and the total above
// zero.
std::pair<std::string, double> sceneStep(const std::vector<int>& clips, int j, int s) {
  int total = 0, before = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (int(i) < j) before += clips[i];
    total += clips[i];
  }
  const int n = int(clips.size());
  return {"Записываю матч " + std::to_string(j + 1) + " из " + std::to_string(n) + " · сцена " +
              std::to_string(s + 1) + " из " + std::to_string(clips[std::size_t(j)]),
          (0.55 * double(before + s)) / double(total) + 0.22};
}

status reelPlan::record(const production& p, const progressFn& report) {
  // With every take on disk, neither Steam nor the game is needed, and the run goes straight to
  // rendering.
  if (jobs.empty()) return std::nullopt;
  report("Проверяю Steam для записи", 0.2);
  if (auto f = ensureSteam(p.home)) return f;
  std::vector<int> clips;
  int total = 0;
  for (const captureJob& j : jobs) {
    clips.push_back(int(j.clips.size()));
    total += clips.back();
  }
  report("Запускаю CS2 · матчей " + std::to_string(jobs.size()) + " · сцен " + std::to_string(total), 0.2);
  return captureGames(p.home, jobs, [&](int j, int s) {
    // sceneStep indexes `clips` with j, so a job number outside the list is dropped here.
    if (j < 0 || j >= int(clips.size())) return;
    auto [message, value] = sceneStep(clips, j, s);
    report(message, value);
  });
}

builtReels buildReels(batch& run, reelPlan& plan, const progressFn& report) {
  builtReels out;
  std::vector<failure> failed;
  const status recorded = plan.record(*run.run, report);
  // A failed recording doesn't end the build: reels whose takes are on disk, from earlier runs or
  // from before the failure, are still rendered.
  if (recorded) failed.push_back(*recorded);
  const int n = int(plan.projects.size());
  for (int i = 0; i < n; ++i) {
    const project& pr = plan.projects[std::size_t(i)];
    bool complete = true;
    for (const clip& c : pr.parts) {
      // A take that can't be examined counts as missing.
      auto have = exists(c.file);
      complete = complete && have && *have;
    }
    if (!complete) {
      // Missing takes are reported only when the recording claimed success; otherwise its own
      // failure already explains them.
      if (!recorded)
        failed.push_back(failure("Не хватает записанных сцен " + pr.arena + " · " + pr.title +
                                 " · R" + twoDigits(pr.round)));
      continue;
    }
    report("Монтирую " + pr.arena + " · " + pr.title + " · R" + twoDigits(pr.round) + " · " +
               upper(pr.preset.style),
           (double(i) * 0.19) / double(n) + 0.8);
    auto rendered = run.run->exportVideo(pr.dest, [&]() -> status {
      const orvane overlay = shotOverlay(pr.parts, pr);
      return pr.preset.renderPlan(pr.dest, pr.rate, pr.arena, overlay, pr.parts);
    });
    if (rendered) {
      failed.push_back(*rendered);
      continue;
    }
    report("Готово · " + pr.arena + " · " + pr.title, (double(i + 1) * 0.19) / double(n) + 0.8);
    ++out.reels;
  }
  if (!failed.empty()) out.err = failed.size() == 1 ? failed.front() : failure::join(failed);
  return out;
}

builtReels makeReels(batch& run, const std::string& demo, const std::string& takesDir,
                     const std::string& out, const progressFn& report, const match& m) {
  reelPlan plan;
  const status planned = plan.add(run, demo, takesDir, out, m);
  // Builds even when add returned a failure, because that may concern single highlights while
  // others were planned. Both outcomes are joined in the result, the build's first.
  builtReels built = buildReels(run, plan, report);
  std::vector<failure> all;
  if (built.err) all.push_back(*built.err);
  if (planned) all.push_back(*planned);
  built.err = all.empty() ? status() : all.size() == 1 ? status(all.front()) : failure::join(all);
  return built;
}

//-----------------------------------------------------------------------------
// [SECTION] Run
//-----------------------------------------------------------------------------

std::string takes(const batch& run, const std::string& demo) {
  // The folder depends on the player as well as the demo, so two players' takes of the same match
  // stay apart.
  return joinPath(joinPath(joinPath(run.run->cache, "takes"), run.run->playerID), reelKey(demo));
}

std::vector<replay> replayQueue(const replayMap& known, const std::vector<std::string>& listed,
                                bool listedOnly) {
  // The pointers refer to entries of `known`, which outlives them here; the queue itself receives
  // copies.
  std::map<std::string, const replay*> byPath;
  for (const auto& [id, r] : known)
    if (!r.path.empty()) byPath[r.path] = &r;
  std::vector<replay> queue;
  for (const std::string& p : listed) {
    auto it = byPath.find(p);
    if (it != byPath.end()) {
      queue.push_back(*it->second);
      // Removing a listed demo keeps it from coming up again among the rest.
      byPath.erase(it);
    } else {
      // A listed path that is not known still gets its turn, with only its path set: the id is
      // empty and the match time is the default.
      replay r;
      r.path = p;
      queue.push_back(std::move(r));
    }
  }
  if (listedOnly) return queue;
  std::vector<const replay*> rest;
  for (const auto& [path, r] : byPath) rest.push_back(r);
  std::sort(rest.begin(), rest.end(), [](const replay* a, const replay* b) {
    if (a->played != b->played) return a->played > b->played;
    // Equal times fall back to the id, compared as text, which makes the order the same on every
    // run.
    return a->id > b->id;
  });
  for (const replay* r : rest) queue.push_back(*r);
  return queue;
}

namespace {

// The plain demo to read: the file itself or a temporary decompressed copy,
// then the match without player frames.
readDemo readPlain(const std::string& path, std::uint64_t limit) {
  readDemo d;
  auto plain = unpackLimited(path, limit);
  if (!plain) {
    d.err = plain.error();
    return d;
  }
  d.plain = std::move(*plain);
  // The match is parsed from the plain copy, which stays in the returned readDemo so that its
  // owner can go on using the file.
  d.err = parseDemo(d.plain.path(), 0, d.m);
  return d;
}

}  // namespace

readDemo readReplay(const batch& run, const replay& r) {
  const production& p = *run.run;
  readDemo d = readPlain(r.path, p.services.demoLimit);
  // Statistics are filed under the demo's own path, not under that of a scratch copy. They are
  // saved before any planning, so they don't depend on a reel being made.
  if (!d.err) d.err = saveStats(p.data, p.playerID, r.path, r.played, d.m);
  return d;
}

status runGames(batch& run, const std::vector<replay>& queue, std::vector<std::string> notes,
                const progressFn& report) {
  if (queue.empty()) return failure(notesThen(notes, "Нет доступных демок"));
  const production& p = *run.run;
  const int d = int(std::min<std::size_t>(queue.size(), 4));
  // The jobs hold only paths, so these objects keep the scratch files alive until buildReels is
  // through with them.
  std::vector<plainDemo> copies;  // the decompressed demos the plan's jobs play
  reelPlan plan;
  std::set<std::string> done;
  int examined = 0, foreign = 0, failures = 0;
  std::optional<failure> last;
  // Counts failed steps, not single causes: several highlights failing in one match arrive joined
  // and add one.
  auto count = [&](const failure& f) {
    writeError(f);
    ++failures;
    last = f;
  };
  // `examined`, not the queue position, uses up the allowance of up to four. Duplicates and
  // matches without the player leave it alone, so later demos can take their place; an unreadable
  // demo does count.
  for (std::size_t i = 0; i < queue.size() && examined < d; ++i) {
    const replay& r = queue[i];
    const std::string folder = takes(run, r.path);
    if (done.count(folder)) continue;
    report("Разбираю раунды · матч " + std::to_string(examined + 1) + " из " + std::to_string(d),
           (double(examined) * 0.1) / double(d) + 0.1);
    readDemo got = readReplay(run, r);
    status err = got.err;
    bool queuedJob = false;
    if (!err) {
      // Marked only after a successful read, so if one copy of a demo fails, another with the same
      // key still gets a try.
      done.insert(folder);
      const std::size_t jobsBefore = plan.jobs.size();
      err = plan.add(run, got.plain.path(), folder, p.out, got.m);
      // Only a match that added a job needs its copy later; without one, the scratch demo goes at
      // the end of this pass.
      queuedJob = plan.jobs.size() > jobsBefore;
    }
    if (queuedJob && got.plain.unpacked()) copies.push_back(std::move(got.plain));
    if (err && err->is(errNotInMatch)) {
      // When one demo was asked for by name, there is no other to move on to, so the player's
      // absence is the run's failure.
      if (!run.one.empty()) return *err;
      ++foreign;
      continue;
    }
    if (err) count(*err);
    ++examined;
  }
  builtReels built = buildReels(run, plan, report);
  if (built.err) count(*built.err);

  std::string summary = built.reels > 0 ? "Готово рилсов — " + std::to_string(built.reels) +
                                              " · проверено матчей " + std::to_string(examined)
                                        : "Новых орвейнов нет · проверено матчей " +
                                              std::to_string(examined);
  if (foreign > 0) notes.push_back("пропущено чужих матчей " + std::to_string(foreign));
  summary = withNotes(summary, notes);
  if (failures == 0) {
    report(summary, 1);
    return std::nullopt;
  }
  std::string text = last->what();
  // Joined failures may span several lines; they are folded so that the summary stays on one.
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, " · ");
  return failure(summary + " · ошибок " + std::to_string(failures) + " · " + text);
}

// Finds the demo behind an existing reel by the key in its name, plans that match again and lets
// add keep the one matching highlight.
status recut(batch& run, const progressFn& report) {
  std::string base, key;
  if (!bareName(run.remix) || !re2::RE2::FullMatch(run.remix, reelNamePattern(), &base, &key))
    return failure("не удалось определить исходный матч");
  production& p = *run.run;
  // The title is the second field of the name.
  const std::string sep = " — ";
  const std::size_t a = base.find(sep);
  const std::size_t b = a == std::string::npos ? a : base.find(sep, a + sep.size());
  const std::string title = b == std::string::npos ? "" : base.substr(a + sep.size(), b - a - sep.size());
  // The mode is derived from the title and replaces the configured one, because the highlight has
  // to come out with the same title and round for its rebuilt name to match.
  p.Mode = std::string(modeName(modeForTitle(title)));
  report("Ищу исходную запись раунда…", 0.03);
  const replayMap known = replays(p, p.services);
  const replay* source = nullptr;
  for (const auto& [id, r] : known)
    if (!r.path.empty() && reelKey(r.path) == key) {
      source = &r;
      break;
    }
  if (!source)
    return failure(
        "Для нового монтажа нужна исходная демка. Её нет в кэше и в папке повторов CS2");
  readDemo got = readReplay(run, *source);
  if (got.err) return got.err;
  builtReels built = makeReels(run, got.plain.path(), takes(run, source->path), p.out, report, got.m);
  if (built.err) return built.err;
  // No error and no reel means that no highlight of the demo gave the wanted name, or that it had
  // no shots.
  if (built.reels == 0) return failure("не нашёл раунд в исходной демке");
  report("Готово · " + base, 1);
  return std::nullopt;
}

status indexReplay(const std::string& data, const std::string& player, const replay& r) {
  readDemo got = readPlain(r.path, demoLimit);
  if (got.err) return got.err;
  return saveStats(data, player, r.path, r.played, got.m);
}

status index(const paths& folders, const std::string& player, const progressFn& report,
             const serviceConfig& services) {
  const replayMap known = replays(folders, services);
  int done = 0;
  for (const auto& [id, r] : known) {
    if (r.path.empty()) continue;
    report("Читаю демки · " + std::to_string(done + 1) + " из " + std::to_string(known.size()),
           double(done) / double(known.size()));
    if (auto f = indexReplay(folders.data, player, r)) {
      // One bad demo is logged and left out of the count; the run fails only if none succeeds.
      writeError(*f);
      continue;
    }
    ++done;
  }
  if (done == 0) return failure("Нет подходящих демок. Добавь запись матча с этим игроком");
  report("Статистика обновлена · матчей " + std::to_string(done), 1);
  return std::nullopt;
}

status runStudio(const std::string& word, const std::vector<std::string>& args,
                 const runSettings& settings) {
  auto [folders, dirErr] = directories();
  if (dirErr) return dirErr;
  // Held in a local until the function returns, so it covers whichever run is chosen below.
  auto lock = folders.guard("session");
  if (!lock) return lock.error();
  // A failed write to stdout is dropped on purpose here: losing the progress reader doesn't stop
  // the run.
  const progressFn report = [](const std::string& m, double v) { (void)progress(m, v); };

  loadedSettings loaded = folders.load();
  if (loaded.err) return loaded.err;
  preferences profile = loaded.profile;
  // Leaves before the montage options are parsed and the video tools looked up, since indexing
  // uses neither.
  if (word == "index") {
    auto player = profile.player(folders.home);
    if (!player) return player.error();
    return index(folders, *player, report, settings.services);
  }

  std::vector<std::string> options = loaded.montage.args();
  // The command line's options follow the saved ones, so the parser meets them last.
  options.insert(options.end(), args.begin(), args.end());
  auto parsed = parseBatch(options, folders.data, joinPath(folders.resources, "Soundtrack"));
  if (!parsed) return parsed.error();
  batch& run = *parsed;
  // These overrides go into the profile in memory before it is validated, so command-line values
  // pass the same checks as stored ones.
  if (!run.mode.empty()) profile.Mode = run.mode;
  if (run.perMatch > 0) profile.Limit = run.perMatch;
  if (auto f = profile.validate()) return f;

  auto made = makeProduction(folders, profile, settings.services, settings.tool);
  if (!made) return made.error();
  run.run = *made;
  production& p = *run.run;
  if (auto f = library(p, p.playerID)) return f;
  // Zero means no limit in add. It stays that way only for mode "best" outside an "auto" run; the
  // other cases get three reels per match.
  if (p.Limit == 0 && (p.Mode != "best" || word == "auto")) p.Limit = 3;

  for (const char* tool : {"ffmpeg", "ffprobe"})
    if (!lookPath(tool)) return failure(std::string("Не найден ") + tool);

  if (word == "weekly") return weeklyMovie(run, std::chrono::system_clock::now(), report);
  if (!run.remix.empty()) return recut(run, report);

  std::vector<std::string> notes, listed;
  if (!run.one.empty()) {
    // The name is joined to the cache's demo folder below, so anything but a bare ".dem" name is
    // refused first.
    if (!bareName(run.one) || run.one.size() < 4 ||
        run.one.compare(run.one.size() - 4, 4, ".dem") != 0)
      return failure("Неверное имя демки");
    listed.push_back(joinPath(joinPath(p.cache, "demos"), run.one));
  } else {
    if (windowsApp("cs2")) return failure("Дождись завершения текущей игры CS2");
    if (p.Faceit) {
      report("Проверяю матчи FACEIT", 0.04);
      if (auto f = faceitConfig(p.services).sync(p.playerID, p)) {
        // An incomplete sync becomes a note and the run goes on. Only the first line is kept, or
        // the whole text if it has no line break.
        std::string first = f->what();
        first = first.substr(0, first.find('\n'));
        notes.push_back("FACEIT обновлён не полностью · " + first);
        report(notes.back(), 0.04);
      }
    }
    report("Проверяю Steam", 0.04);
    if (auto f = ensureSteam(p.home)) {
      // Without Steam `listed` stays empty, and replayQueue then falls back to the local demos,
      // newest first.
      notes.push_back("только сохранённые матчи · " + f->what());
      report("Steam недоступен · проверяю сохранённые матчи", 0.04);
    } else {
      auto got = recentDemos(p.home, p.cache, std::stoull(p.playerID),
                             [&](const std::string& step) { report(step, 0.04); }, p.tool,
                             p.services);
      // Unlike an unavailable Steam, a failure here ends the run; the notes gathered so far are
      // put in front so that they aren't lost.
      if (!got) return failure(notesThen(notes, got.error().what()));
      if (!got->note.empty()) notes.push_back(got->note);
      listed = got->paths;
    }
  }
  // Scanned after the syncing and downloading above, so that demos which have just arrived are
  // found with their ids and times.
  const replayMap known = replays(p, p.services);
  return runGames(run, replayQueue(known, listed, !run.one.empty()), notes, report);
}

}  // namespace orvane
