// The task runner, the watcher's start and the library files.
//
// [SECTION] Jobs
// [SECTION] Watcher
// [SECTION] Library
#include "app/reels/watch.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/base/files.h"
#include "app/platform/platform.h"
#include "app/platform/steam.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

jsonRecord bind(jobState& j) {
  // takeLine decodes a child's line through this record, so the keys here decide which lines count
  // as progress.
  return jsonRecord("jobState")
      .field("busy", j.busy)
      .field("message", j.message)
      .field("progress", j.progress)
      .field("failed", j.failed);
}

namespace {

// An empty view is blank too, since the loop then meets no character that could refuse it.
bool blank(std::string_view s) {
  for (char ch : s)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\v' && ch != '\f')
      return false;
  return true;
}

// One line of the child: a progress report, or a plain line to keep.
void takeLine(std::string_view line, const jobReport& report, std::string& lastPlain) {
  // Lines are cut at '\n' alone, so a CRLF ending leaves its '\r' here; it would otherwise end up
  // in the failure text built from lastPlain.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  jobState j;
  // With exceptions turned off, text that is not JSON comes back as a discarded value instead of
  // throwing; such lines are expected here.
  auto doc = nlohmann::ordered_json::parse(line, nullptr, false);
  // The discarded check must come first, so that only parsed JSON reaches read. A line like
  // {"progress":0.5} leaves the message empty, so it is no report and is kept as a plain line
  // instead.
  bool progress = !doc.is_discarded() && !bind(j).read(doc) && !j.message.empty();
  if (progress) {
    if (report) report(true, j.message, j.failed, j.progress);
  } else if (!blank(line)) {
    // This copies the text, because `line` is a view of task's `pending`, which is cleared right
    // after the call.
    lastPlain.assign(line);
  }
}

}  // namespace

status task(const std::string& word, const std::vector<std::string>& args,
            const jobReport& report) {
  // The explicit vector selects the overload below. An empty programPath() becomes one empty
  // element, which that overload refuses.
  return task(std::vector<std::string>{programPath()}, word, args, report);
}

status task(const std::vector<std::string>& program, const std::string& word,
            const std::vector<std::string>& args, const jobReport& report) {
  // Both checks must precede the use of program[0] and begin() + 1, which are not valid on an
  // empty vector.
  if (program.empty() || program[0].empty()) return failure("exec: программа не найдена");
  command c;
  c.program = program[0];
  c.args.assign(program.begin() + 1, program.end());
  c.args.push_back(word);
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.secrets = true;
  // Standard error joins the same pipe, so an error text the child prints there can become
  // lastPlain and thus the result.
  c.out = stdio::pipe;
  c.err = stdio::merge;
  c.waitDelay = taskWaitDelay;
  auto ch = start(c);
  if (!ch) return ch.error();

  std::string lastPlain, pending;
  status readErr;
  bool tooLong = false;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto got = ch->read(buf.data(), buf.size());
    if (!got) {
      readErr = got.error();
      break;
    }
    if (*got == 0) break;
    if (tooLong) continue;  // drained and dropped, so the child never blocks
    std::string_view chunk(buf.data(), *got);
    // `pending` carries an unfinished line from one read to the next: after the chunks "ab" and
    // "c\nd", "abc" has been taken and "d" waits.
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      // Leaving with the long line still in `pending` lets the check below handle finished and
      // unfinished lines alike. A line of 65536 bytes passes, one of 65537 does not.
      if (pending.size() > taskLineLimit) break;
      takeLine(pending, report, lastPlain);
      pending.clear();
    }
    if (pending.size() > taskLineLimit) {
      tooLong = true;
      readErr = failure("line too long");
      pending.clear();
      // clear() alone keeps the capacity; this asks for the memory back while the rest of the
      // output is drained.
      pending.shrink_to_fit();
    }
  }
  // A last line without a newline still counts, but after a reading failure the remainder may be
  // cut short and is dropped.
  if (!tooLong && !readErr && !pending.empty()) takeLine(pending, report, lastPlain);

  // Waiting comes after the output is read to its end; a child blocked on a full pipe would
  // otherwise never exit.
  status waitErr = ch->wait();
  // The child's own last words replace both the wait failure and a reading failure. With exit code
  // 0 or no plain line, the failures themselves are returned below, the wait failure first.
  if (waitErr && ch->exitCode() != 0 && !lastPlain.empty()) return failure(lastPlain);
  std::vector<failure> all;
  if (waitErr) all.push_back(*waitErr);
  if (readErr) all.push_back(*readErr);
  if (all.empty()) return std::nullopt;
  if (all.size() == 1) return all[0];  // keeps a sentinel's identity
  return failure::join(all);
}

//-----------------------------------------------------------------------------
// [SECTION] Watcher
//-----------------------------------------------------------------------------

jsonRecord bind(autoLog& a) {
  return jsonRecord("autoLog").field("time", a.Time).field("message", a.Message);
}

status startWatcher() {
  command c;
  c.program = programPath();
  if (c.program.empty()) return failure("exec: программа не найдена");
  c.args = {"watch"};
  c.secrets = true;
  return startDetached(c);
}

namespace {

using sysclock = std::chrono::system_clock;

// The local broken-down time of `t` and its offset from UTC in seconds.
std::tm localTime(std::time_t t, long& offset) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
  // The conversion back may change the structure it is given, so it works on a copy. Reading the
  // local fields as if they were UTC gives t plus the offset: 15:00 local at 12:00 UTC yields
  // 10800.
  std::tm copy = tm;
  offset = long(_mkgmtime(&copy) - t);
#else
  localtime_r(&t, &tm);
  std::tm copy = tm;
  offset = long(timegm(&copy) - t);
#endif
  return tm;
}

// Pads with zeros and drops the sign, which the caller must write itself; a longer number is not
// cut: 7 gives "07" at width 2, 123 stays "123".
std::string digits(long v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  while (int(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

}  // namespace

// Must be called every round, because it learns that the game closed only by comparing rounds: a
// running game arms it, the first round without the game sets `due`, and a round at or after `due`
// fires.
bool trigger::poll(sysclock::time_point now, bool running, const watchTimes& times) {
  if (running) {
    armed = true;
    // A game started again cancels the pending run and its retries, and the count starts anew.
    due.reset();
    tries = 0;
    return false;
  }
  if (armed) {
    // Disarming makes the settle time count once, from the first round that finds the game closed;
    // later rounds do not push it back.
    armed = false;
    due = now + times.settle;
  }
  if (!due || now < *due) return false;
  const int t = tries;
  tries = t + 1;
  due.reset();
  // With the default times the first run leaves a retry 120 s later, the second one 240 s later,
  // and the third none, so a closed game gets at most three auto runs.
  if (t == 0 || t == 1) due = now + (t + 1) * times.retry;
  return true;
}

std::string weekKey(const std::string& player, sysclock::time_point now) {
  using namespace std::chrono;
  long offset = 0;
  const std::tm tm = localTime(sysclock::to_time_t(now), offset);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  const sys_days day = sys_days(year_month_day(year(tm.tm_year + 1900), month(unsigned(tm.tm_mon + 1)),
                                               std::chrono::day(unsigned(tm.tm_mday))));
  // The ISO week belongs to the year of its Thursday.
  const weekday wd(day);
  // Steps back to Monday, then on to Thursday. Friday 2021-01-01 gives Thursday 2020-12-31, 365
  // days after 1 January, so 365 / 7 + 1 makes it 2020-W53.
  const sys_days thursday = day - days((wd.iso_encoding() - 1)) + days(3);
  const year isoYear = year_month_day(thursday).year();
  const sys_days firstJan = sys_days(isoYear / January / 1);
  const int week = int((thursday - firstJan).count() / 7) + 1;
  return player + "-" + std::to_string(int(isoYear)) + "-W" + digits(week, 2);
}

// The slot closes at midnight, which is also where the ISO week ends, so one slot never spans two
// week keys.
bool weeklySlot(sysclock::time_point now) {
  long offset = 0;
  const std::tm tm = localTime(sysclock::to_time_t(now), offset);
  return tm.tm_wday == 0 && tm.tm_hour >= 20;
}

std::string rfc3339(sysclock::time_point when) {
  using namespace std::chrono;
  // floor rounds down even before 1970, so the fraction taken from it is never negative.
  const auto secs = floor<seconds>(when);
  const long long nanos = duration_cast<nanoseconds>(when - secs).count();
  long offset = 0;
  const std::tm tm = localTime(sysclock::to_time_t(secs), offset);
  std::string s = std::to_string(tm.tm_year + 1900) + "-" + digits(tm.tm_mon + 1, 2) + "-" +
                  digits(tm.tm_mday, 2) + "T" + digits(tm.tm_hour, 2) + ":" + digits(tm.tm_min, 2) +
                  ":" + digits(tm.tm_sec, 2);
  // Five milliseconds become "005000000" and then ".005". The check for zero also guarantees a
  // digit at which the trimming loop stops.
  if (nanos > 0) {
    std::string frac = digits(long(nanos), 9);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  if (offset == 0) return s + "Z";
  // The sign is written apart from the numbers, since an offset of -1800 would lose it in the
  // division to 0 hours. 19800 gives "+05:30".
  s += offset < 0 ? "-" : "+";
  s += digits(std::labs(offset) / 3600, 2) + ":" + digits(std::labs(offset) % 3600 / 60, 2);
  return s;
}

namespace {
// Declared ahead because watch uses both for week.json before the Library section defines them.
status readString(const std::string& folder, std::string_view name, std::optional<std::string>& into);
status writeString(const std::string& folder, std::string_view name, const std::string& value);
}  // namespace

status watch(const watchTimes& times, watchHooks hooks) {
  if (!hooks.now) hooks.now = [] { return sysclock::now(); };
  if (!hooks.gameRunning) hooks.gameRunning = [] { return windowsApp("cs2"); };
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!hooks.run)
    hooks.run = [](const std::string& word, const jobReport& report) { return task(word, {}, report); };

  auto [folders, dirErr] = directories();
  if (dirErr) return dirErr;
  // `held` is not read again, but it must live until the function returns: its lifetime is that of
  // the watcher's lock.
  auto held = folders.guard("watcher");
  if (!held) return held.error();
  trigger schedule;
  // The pause sits in the loop's step, so every `continue` below also waits a round, while the
  // first round starts at once.
  for (;; hooks.sleep(times.round)) {
    loadedSettings loaded = folders.load();
    if (loaded.err) return loaded.err;
    if (!loaded.profile.Auto) return std::nullopt;
    const auto now = hooks.now();
    bool running = false;
    {
      auto probe = folders.guard("session");
      if (!probe) {
        // Only a busy session skips the round; other lock failures end the watcher. Disarming
        // forgets a game seen earlier, so its close plans no run unless a later round sees the
        // game running.
        if (!probe.error().is(errBusy())) return probe.error();
        schedule.armed = false;
        continue;
      }
      running = hooks.gameRunning();
    }  // the probe lets go of the session lock before any run starts
    auto player = loaded.profile.player(folders.home);
    // An undecided player does not stop the round; the key then simply starts with "-".
    const std::string key = weekKey(player ? *player : "", now);
    std::optional<std::string> stored;
    if (auto f = readString(folders.data, "week.json", stored)) return f;

    std::string word;
    // poll comes first so that no other condition can skip it. The weekly run yields to an auto
    // run, including one that is still pending.
    if (schedule.poll(now, running, times))
      word = "auto";
    else if (!running && !schedule.due && loaded.profile.Weekly && stored.value_or("") != key &&
             weeklySlot(now))
      word = "weekly";
    if (word.empty()) continue;

    autoLog activity{rfc3339(now), "Начинаю автоматическую сборку"};
    writeLocal(folders.data, "activity.json", bind(activity));
    std::string message = activity.Message;
    // The run blocks the loop, and the last reported message wins; with no report the starting
    // text stays.
    status result = hooks.run(word, [&](bool, const std::string& m, bool, double) { message = m; });
    if (result) message = result->what();
    // Written whatever the result, so a failed weekly run is not repeated in the same week.
    if (word == "weekly") writeString(folders.data, "week.json", key);
    // Success cancels the retry poll has just planned. A failure keeps it, and so does a last
    // message with this text, which must therefore match the run's wording.
    if (word == "auto" && !result && message.find("Новых орвейнов нет") == std::string::npos)
      schedule.due.reset();
    activity.Time = rfc3339(hooks.now());
    activity.Message = message;
    if (auto f = writeLocal(folders.data, "activity.json", bind(activity))) return f;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Library
//-----------------------------------------------------------------------------

namespace {

// A settings file holding one JSON string: the string, or nothing when the
// file is missing or holds null.
status readString(const std::string& folder, std::string_view name,
                  std::optional<std::string>& into) {
  return readLocal(folder, name, [&](const nlohmann::ordered_json& j) -> status {
    if (j.is_null()) return std::nullopt;
    if (!j.is_string()) return failure("json: cannot unmarshal " + jsonKind(j) + " into string");
    into = j.get<std::string>();
    return std::nullopt;
  });
}

status writeString(const std::string& folder, std::string_view name, const std::string& value) {
  return writeLocal(folder, name, [&](jsonWriter& w) { w.value(value); });
}

}  // namespace

status library(paths& p, const std::string& player) {
  // Checked first because the id may become a folder name below.
  if (!validSteam(player)) return failure("Укажи SteamID64");
  std::optional<std::string> stored;
  if (auto err = readString(p.data, "library.json", stored)) return err;
  std::string owner = stored.value_or("");
  if (owner.empty()) {
    owner = player;
    for (const auto& u : steamUsers(p.home))
      if (u.Recent) {
        owner = u.ID;
        break;
      }
    // Stored at once, so a later change of the recent Steam account does not move the library to
    // another owner.
    if (auto err = writeString(p.data, "library.json", owner)) return err;
  }
  std::string sub = owner == player ? "" : player;
  // This changes the caller's paths, so `out` must still be the video folder itself; a second call
  // with the same object would nest another subfolder.
  if (!sub.empty()) p.out = joinPath(p.out, sub);
  if (auto err = makeDirs(p.out, 0700)) return err;
  std::optional<std::string> active;
  // An unreadable or missing file counts as a change. A missing one differs even from the owner's
  // "", so the first call writes it.
  if (!readString(p.data, "active.json", active) && active == sub) return std::nullopt;
  return writeString(p.data, "active.json", sub);
}

}  // namespace orvane
