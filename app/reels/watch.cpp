// The task runner, the watcher's start and the library files.
//
// [SECTION] Jobs
// [SECTION] Watcher
// [SECTION] Library
#include "app/reels/watch.h"

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/base/files.h"
#include "app/platform/platform.h"
#include "app/platform/steam.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

jsonRecord bind(jobState& j) {
  return jsonRecord("jobState")
      .field("busy", j.busy)
      .field("message", j.message)
      .field("progress", j.progress)
      .field("failed", j.failed);
}

namespace {

bool blank(std::string_view s) {
  for (char ch : s)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\v' && ch != '\f')
      return false;
  return true;
}

// One line of the child: a progress report, or a plain line to keep.
void takeLine(std::string_view line, const jobReport& report, std::string& lastPlain) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  jobState j;
  auto doc = nlohmann::ordered_json::parse(line, nullptr, false);
  bool progress = !doc.is_discarded() && !bind(j).read(doc) && !j.message.empty();
  if (progress) {
    if (report) report(true, j.message, j.failed, j.progress);
  } else if (!blank(line)) {
    lastPlain.assign(line);
  }
}

}  // namespace

status task(const std::string& word, const std::vector<std::string>& args,
            const jobReport& report) {
  return task(std::vector<std::string>{programPath()}, word, args, report);
}

status task(const std::vector<std::string>& program, const std::string& word,
            const std::vector<std::string>& args, const jobReport& report) {
  if (program.empty() || program[0].empty()) return failure("exec: программа не найдена");
  command c;
  c.program = program[0];
  c.args.assign(program.begin() + 1, program.end());
  c.args.push_back(word);
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.secrets = true;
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
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (pending.size() > taskLineLimit) break;
      takeLine(pending, report, lastPlain);
      pending.clear();
    }
    if (pending.size() > taskLineLimit) {
      tooLong = true;
      readErr = failure("line too long");
      pending.clear();
      pending.shrink_to_fit();
    }
  }
  if (!tooLong && !readErr && !pending.empty()) takeLine(pending, report, lastPlain);

  status waitErr = ch->wait();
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
    if (auto err = writeString(p.data, "library.json", owner)) return err;
  }
  std::string sub = owner == player ? "" : player;
  if (!sub.empty()) p.out += "/" + sub;
  if (auto err = makeDirs(p.out, 0700)) return err;
  std::optional<std::string> active;
  if (!readString(p.data, "active.json", active) && active == sub) return std::nullopt;
  return writeString(p.data, "active.json", sub);
}

}  // namespace orvane
