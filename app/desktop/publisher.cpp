// The studio publisher: the studio request, the publication rules, Chrome and
// the exchange with the studio worker.
//
// [SECTION] Job      studioJob, studioEvent, accounts, rules, receipts
// [SECTION] Chrome   openStudio
// [SECTION] Worker   the exchange
// [SECTION] Request  POST studio
#include "app/desktop/publisher.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "app/base/crypto.h"
#include "app/base/files.h"
#include "app/base/json_writer.h"
#include "app/base/unicode.h"
#include "app/desktop/desktop.h"
#include "app/desktop/library_files.h"

namespace fs = std::filesystem;

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Job
//-----------------------------------------------------------------------------

jsonRecord bind(studioEvent& e) {
  // The one field table works in both directions; decodeEvent uses it to read a worker line, while
  // encode() writes its members by hand.
  return jsonRecord("studioEvent")
      .field("type", e.type)
      .field("message", e.message)
      .field("account", e.account)
      .field("url", e.url);
}

// Members are added one by one so that empty ones stay out: an event with just a type becomes
// {"type":"login"}, without three empty strings after it.
std::string studioEvent::encode() const {
  jsonWriter w;
  w.beginObject().member("type", type);
  if (!message.empty()) w.member("message", message);
  if (!account.empty()) w.member("account", account);
  if (!url.empty()) w.member("url", url);
  w.endObject();
  return w.take();
}

// Used for reading in desk::publish and for writing in line(). The order of the fields is the
// order of the keys on the worker's input line.
jsonRecord bind(studioJob& j) {
  return jsonRecord("studioJob")
      .field("action", j.action)
      .field("channel", j.channel)
      .field("account", j.account)
      .field("file", j.file)
      .field("title", j.title)
      .field("description", j.description)
      .field("privacy", j.privacy)
      .field(
          "kids",
          [&j](jsonWriter& w) {
            // Three states go out: true, false, and null for a question that was not answered,
            // which the worker could not tell from "no" if it were written as false.
            if (j.kids)
              w.value(*j.kids);
            else
              w.null();
          },
          [&j](const nlohmann::ordered_json& v) -> status {
            // A number or a string is refused, not converted, so that something like 0 cannot pass
            // for the answer "no".
            if (!v.is_boolean())
              return failure("json: cannot unmarshal " + jsonKind(v) + " into studioJob.kids of type bool");
            j.kids = v.get<bool>();
            return std::nullopt;
          })
      .field("confirmed", j.confirmed)
      .field("retry", j.retry);
}

std::string studioJob::line() const {
  // bind takes a changeable reference because the same record can also read, so this const method
  // hands it a copy.
  studioJob copy = *this;
  jsonWriter w;
  bind(copy).write(w);
  return w.take();
}

namespace {

// The channels and the form of their accounts.
struct channelRule {
  const char* channel;
  const char* pattern;
};
constexpr channelRule channelRules[] = {
    {"youtube", "^UC[\\w-]+$"},
    {"tiktok", "^@[\\w.]+$"},
};

const re2::RE2* handlePattern(const std::string& channel) {
  // Compiled once, on the first call, and kept for the life of the process. The initialization of
  // a local static is thread-safe, and so is matching against a const RE2, so requests may share
  // the patterns without a lock. RE2 objects can be neither copied nor moved, hence the pointers.
  static const auto* patterns = [] {
    auto* all = new std::vector<std::pair<std::string, std::unique_ptr<re2::RE2>>>();
    for (const channelRule& r : channelRules)
      all->emplace_back(r.channel, std::make_unique<re2::RE2>(r.pattern));
    return all;
  }();
  for (const auto& [name, re] : *patterns)
    if (name == channel) return re.get();
  // Null marks an unknown channel. desk::publish relies on this to refuse the request before the
  // channel's name becomes part of a path.
  return nullptr;
}

// The length of `s` in UTF-16 code units (a bad byte counts as one).
std::size_t utf16Length(std::string_view s) {
  // Example: "aё😀" is 7 bytes of UTF-8 but 1 + 1 + 2 = 4 units, because a rune from 0x10000 up
  // takes a surrogate pair.
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size();) {
    decodedRune d = decodeRune(s, at);
    n += d.rune >= 0x10000 ? 2 : 1;
    at += d.size;
  }
  return n;
}

bool holdsAngles(std::string_view s) { return s.find_first_of("<>") != std::string_view::npos; }

}  // namespace

bool validStudioAccount(const std::string& channel, const std::string& account) {
  const re2::RE2* p = handlePattern(channel);
  // Both patterns need at least one character after their prefix, so an empty account is never
  // valid; the "" stored for a login that is still to be checked therefore counts as no account.
  // RE2's \w covers ASCII alone, so a handle with Cyrillic letters does not match.
  return p && (account == "profile" || re2::RE2::FullMatch(account, *p));
}

status studioJob::validate(const std::string& stored, const std::string& reels) {
  const bool youtube = channel == "youtube";
  // The stored account must be valid in itself before the two are compared; otherwise an empty
  // account in the request would equal an empty stored one. The comparison catches a page that
  // still shows an account replaced since.
  if (!confirmed || !validStudioAccount(channel, stored) || account != stored)
    return failure("Проверь аккаунт и подтверди публикацию");
  if (privacy != "private" && privacy != "public" && !(youtube && privacy == "unlisted") &&
      !(channel == "tiktok" && privacy == "friends"))
    return failure("Выбери видимость ролика");
  // The trimmed title is stored back, so that the length checked here is the length the worker
  // gets. A title of nothing but spaces ends up with 0 units and is refused below.
  title = std::string(trimSpace(title));
  const std::size_t units = utf16Length(title);
  // The title is counted in UTF-16 units but the description in bytes: 2500 Cyrillic letters
  // already fill the 5000. For YouTube, 50 emoji of two units each just fit into 100, and a 51st
  // is too many.
  if (units < 1 || units > 2200 || description.size() > 5000 ||
      (youtube && (units > 100 || holdsAngles(title) || holdsAngles(description))))
    return failure("Проверь название и описание");
  // Tests whether there is an answer, not what it is: false passes.
  if (youtube && !kids) return failure("Выбери аудиторию YouTube");
  if (file.empty() || file == ".." || file.find_first_of("/\\:") != std::string::npos)
    return failure("Выбери ролик из библиотеки");
  auto path = safeFile(reels, file, ".mp4");
  if (!path) return path.error();
  // From here on `file` is a full path, as receipt() and the worker need it. A job can thus be
  // validated once; a second call would refuse the separators in the path.
  file = *path;
  return std::nullopt;
}

result<std::string> studioJob::receipt() const {
  // The receipt is named after the channel and the content, not the file name: a renamed copy of a
  // reel gets the same receipt, while the same reel on the other channel gets another one. The
  // size is checked before the digest so that an empty file is reported without being hashed.
  auto f = openForReading(file);
  if (!f) return f.error();
  auto st = f->stat();
  if (!st) return st.error();
  if (st->size == 0) return failure("Файл ролика пуст");
  auto digest = sha256File(file);
  if (!digest) return digest.error();
  return channel + "-" + hexDigits(*digest) + ".json";
}

//-----------------------------------------------------------------------------
// [SECTION] Chrome
//-----------------------------------------------------------------------------

result<child> openStudio(const std::string& profile, const std::string& channel, bool review,
                         const studioSettings& settings) {
  std::string chrome;
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    const std::string base = envVar(name).value_or("");
    // An unset variable and a relative value are both passed over; a relative one would make the
    // search depend on the working directory.
    if (base.empty() || !pathFromUTF8(base).is_absolute()) continue;
    const std::string candidate = joinPath(base, "Google/Chrome/Application/chrome.exe");
    std::error_code ec;
    // The error code keeps a folder that cannot be examined from throwing; such a candidate just
    // does not count, and the next variable is tried.
    if (fs::is_regular_file(pathFromUTF8(candidate), ec)) {
      chrome = candidate;
      break;
    }
  }
  if (chrome.empty()) return failure("Для публикации установи Google Chrome");
  std::string page;
  // Any channel but "youtube" gets the TikTok pages, so the caller must have checked the channel
  // first, as desk::publish does.
  if (channel == "youtube")
    page = review ? settings.youtubeStudio + "/" : settings.youtubeWeb + "/upload";
  else
    page = settings.tiktokWeb + (review ? "/tiktokstudio" : "/tiktokstudio/upload");
  command c;
  c.program = chrome;
  // A user data folder of its own makes this Chrome a separate process from the user's everyday
  // one. Background mode is off so that the process ends with its last window: desk::publish holds
  // the studio lock until then.
  c.args = {"--user-data-dir=" + profile, "--profile-directory=Default",
            "--disable-background-mode", "--no-first-run", "--no-default-browser-check", page};
  return start(c);
}

//-----------------------------------------------------------------------------
// [SECTION] Worker
//-----------------------------------------------------------------------------

namespace {

// Counted without the newline: a line of exactly 65536 bytes is still an event, one of 65537 is
// passed over.
constexpr std::size_t workerLineLimit = 64 * 1024;

// Kills a child unless called off before `after` has passed.
class killTimer {
 public:
  killTimer(child c, std::chrono::milliseconds after)
      : thread_([this, c, after]() mutable {
          std::unique_lock lock(mu_);
          // The predicate covers both a spurious wake-up and a destructor that set the flag before
          // this thread began to wait. The result is false only when the time has run out with the
          // flag still unset.
          if (!cv_.wait_for(lock, after, [&] { return off_; })) c.kill();
        }) {}
  // Returns once the thread has ended, so no kill can come after the timer's scope. If the worker
  // ends early, the notification makes the join immediate instead of lasting the whole grace
  // period.
  ~killTimer() {
    {
      std::lock_guard lock(mu_);
      off_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // The thread holds `this`, so the object must stay where it was built.
  killTimer(const killTimer&) = delete;
  killTimer& operator=(const killTimer&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool off_ = false;
  std::thread thread_;  // last: starts once the rest is there
};

// The worker's output, line by line. A line longer than the limit is no
// event and is passed over.
class eventLines {
 public:
  explicit eventLines(child& c) : c_(c), buf_(64 * 1024) {}
  // The next line without its end; nothing at the end of the output or
  // when it cannot be read.
  std::optional<std::string> next() {
    for (;;) {
      // The search resumes where the last one stopped, so a line that arrives in many pieces is
      // not scanned from its start each time.
      std::size_t nl = pending_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        scanned_ = 0;
        // While skipping, this newline ends the overlong line, and what precedes it is just its
        // tail. Example: of a 150000-byte line read in full blocks, 131072 bytes are dropped after
        // the second read; the remaining 18928 are dropped here, and the flag is cleared for the
        // line that follows.
        if (std::exchange(skipping_, false) || line.size() > workerLineLimit) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = pending_.size();
      if (pending_.size() > workerLineLimit) {
        // The rest of this line is dropped as it comes.
        pending_.clear();
        scanned_ = 0;
        skipping_ = true;
      }
      auto got = c_.read(buf_.data(), buf_.size());
      // Text still pending without a newline is not returned: a worker that dies in the middle of
      // a line has sent no event.
      if (!got || *got == 0) return std::nullopt;
      pending_.append(buf_.data(), *got);
    }
  }

 private:
  child& c_;
  std::vector<char> buf_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool skipping_ = false;
};

// Reads the rest of a child's output and drops it.
void drain(child& c) {
  // A worker whose output nobody reads would block on a full pipe and never exit, so the bytes are
  // taken even though they are of no use.
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto got = c.read(buf.data(), buf.size());
    if (!got || *got == 0) return;
  }
}

std::optional<studioEvent> decodeEvent(const std::string& line) {
  // With exceptions turned off, malformed text gives a discarded value. run() skips such lines, so
  // stray output of the worker does not end the exchange.
  auto j = nlohmann::ordered_json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  studioEvent e;
  if (bind(e).read(j)) return std::nullopt;
  // Takes the Mac shortcut out of texts meant for the user: "Закрой Chrome через ⌘Q." becomes
  // "Закрой Chrome.". The length is taken in bytes, as erase needs it.
  for (std::size_t at; (at = e.message.find(" через ⌘Q")) != std::string::npos;)
    e.message.erase(at, std::string_view(" через ⌘Q").size());
  return e;
}

std::string accountFile(const std::string& channel) { return channel + ".json"; }

}  // namespace

result<studioEvent> studioJob::run(const std::string& studio, command worker, osFile lock,
                                   const std::function<void(std::function<void()>)>& background,
                                   const studioSettings& settings) const {
  bool started = false;
  std::string receiptPath;  // a receipt this exchange wrote
  if (action == "publish") {
    auto name = receipt();
    if (!name) return name.error();
    const std::string path = joinPath(studio, *name);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(pathFromUTF8(path), ec);
    // Tested before `ec`, since the library may set an error for a missing file as well. The link
    // itself is examined, so even a dangling link of that name counts as an existing receipt.
    if (st.type() == fs::file_type::not_found) {
      // Written before the worker starts, so that a crash in the middle of an upload still leaves
      // a trace and the next attempt is reported as a duplicate.
      if (auto f = writeLocalString(studio, *name, "pending")) return *f;
      // Remembered only when this call created the receipt. On a retry over an older one it stays
      // empty, so settle() cannot delete the record of the earlier upload.
      receiptPath = path;
    } else if (ec) {
      return fileFailure("lstat", path, ec);
    } else if (!retry) {
      return studioEvent{"duplicate",
                         "Этот ролик уже отправлялся. Проверь студию перед повторной публикацией.", "",
                         ""};
    }
  }
  // Once the exchange is over: a receipt of an upload that never began goes.
  auto settle = [&]() {
    // Example: "error" as the first event removes the new receipt, and the reel can be sent again
    // at once; "started" followed by "error" leaves it, and the next publish needs a retry.
    if (!receiptPath.empty() && !started) {
      std::error_code ec;
      fs::remove(pathFromUTF8(receiptPath), ec);
    }
  };

  worker.in = stdio::pipe;
  worker.out = stdio::pipe;
  worker.err = stdio::null;  // an unread pipe would block the worker
  worker.noWindow = true;
  worker.secrets = false;
  worker.waitDelay = settings.outputDelay;
  auto ch = start(worker);
  if (!ch) {
    settle();
    return ch.error();
  }
  // After the answer, except a handoff: the worker's input closed, its
  // output read to the end, the worker awaited (killed when it outlives the
  // grace period), and only then the lock released.
  auto finish = [&] {
    ch->closeInput();
    {
      // The timer must cover the draining too: a hung worker keeps its output open, and the read
      // would otherwise never end. The inner scope stops the timer before the lock is released.
      killTimer timer(*ch, settings.grace);
      drain(*ch);
      (void)ch->wait();
    }
    lock.close();
    settle();
  };

  // One line is the whole input, but the pipe stays open after it; finish() or the handoff task
  // closes it.
  if (auto f = ch->write(line() + "\n")) {
    finish();
    return *f;
  }
  eventLines lines(*ch);
  std::optional<result<studioEvent>> answer;
  while (!answer) {
    auto text = lines.next();
    if (!text) {
      // Silence: the upload may have begun, so a pending receipt stays.
      started = true;
      answer = failure("Студия не ответила. Проверь статус ролика перед повторной отправкой");
      break;
    }
    auto e = decodeEvent(*text);
    if (!e) continue;
    if (e->type == "error") {
      answer = failure(e->message);
    } else if (e->type == "login") {
      // The worker found no login, so the stored account is emptied, whatever the action was. A
      // later publish then fails in validate() until a check has stored an account again.
      if (auto f = writeLocalString(studio, accountFile(channel), ""))
        answer = *f;
      else
        answer = *e;
    } else if (e->type == "ready" && action == "check" && validStudioAccount(channel, e->account)) {
      // The account is stored before the answer goes out, and a failed write replaces the answer,
      // so the page is not told of an account that validate() would not find. A "ready" with an
      // account of the wrong form matches no branch, and reading goes on.
      if (auto f = writeLocalString(studio, accountFile(channel), e->account))
        answer = *f;
      else
        answer = *e;
    } else if (e->type == "started") {
      started = true;
    } else if (e->type == "done" && action == "publish" && started) {
      // Accepted after "started" only, so the receipt is certain to stay when a publication is
      // reported as done.
      answer = *e;
    } else if (e->type == "handoff" && action == "publish" && started) {
      // The upload finishes in the open Chrome window; the worker runs on,
      // and a task of its own keeps the lock until it ends.
      auto held = std::make_shared<osFile>(std::move(lock));
      background([c = *ch, held]() mutable {
        drain(c);
        (void)c.wait();
        c.closeInput();
        held->close();
      });
      // Returns past finish(), which would kill the worker after the grace period and release the
      // lock under a running upload.
      return *e;
    }
  }
  finish();
  return *answer;
}

//-----------------------------------------------------------------------------
// [SECTION] Request
//-----------------------------------------------------------------------------

result<std::string> desk::publish(httpBody& body) {
  studioWork busy(*this);
  const failure badRequest("Некорректный запрос студии");
  auto text = readAll(body, 64 * 1024);
  if (!text) return badRequest;
  studioJob job;
  auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
  // The channel is checked last because it must have been read first, and before anything below
  // uses it as a folder and file name.
  if (j.is_discarded() || !j.is_object() || bind(job).read(j) || !handlePattern(job.channel))
    return badRequest;

  const std::string studio = joinPath(folders_.data, "Studio");
  const std::string profile = joinPath(studio, job.channel);
  if (auto f = makeDirs(profile, 0700)) return *f;
  auto storedAccount = [&]() -> result<std::string> {
    std::optional<std::string> stored;
    if (auto f = readLocalString(studio, accountFile(job.channel), stored)) return *f;
    return stored.value_or("");
  };
  if (job.action == "account") {
    auto stored = storedAccount();
    if (!stored) return stored.error();
    // Answered from the stored file alone, without starting the worker, so it tells what the last
    // check found. Stored text that is not a valid account counts as no login.
    if (validStudioAccount(job.channel, *stored)) return studioEvent{"ready", "", *stored, ""}.encode();
    return studioEvent{"login", "", "", ""}.encode();
  }

  auto lock = openLockFile(joinPath(studio, "studio.lock"));
  if (!lock) return lock.error();
  if (auto f = lockSession(*lock)) {
    if (f->is(errLockHeld()))
      return failure(
          "Закрой отдельное окно Chrome для Orvane и дождись завершения текущей операции");
    return *f;
  }
  const studioSettings& settings = services_.studio;
  auto runWorker = [&](const studioJob& w) -> result<std::string> {
    command c;
    c.program = joinPath(folders_.resources, "node.exe");
    c.args = {joinPath(folders_.resources, "studio/worker.cjs"), profile};
    // The lock is moved into the exchange, so runWorker can be called once per request; each
    // branch below that uses it returns its result directly.
    auto e = w.run(studio, c, std::move(*lock),
                   [this](std::function<void()> work) { background(std::move(work)); }, settings);
    if (!e) return e.error();
    return e->encode();
  };

  if (job.action == "check") {
    // A fresh job, so that the title, file or other fields a request may carry do not reach the
    // worker on a check.
    studioJob check;
    check.action = "check";
    check.channel = job.channel;
    return runWorker(check);
  }
  if (job.action == "login" || job.action == "review") {
    // Emptied before Chrome opens, because the user may log in as somebody else; the account is
    // stored again by a later "check". A review leaves it as it is.
    if (job.action == "login")
      if (auto f = writeLocalString(studio, accountFile(job.channel), "")) return *f;
    auto chrome = openStudio(profile, job.channel, job.action == "review", settings);
    if (!chrome) return chrome.error();
    // The reply goes out while Chrome is still open. The task keeps the lock until Chrome has
    // exited, so no worker uses the same profile folder meanwhile.
    auto held = std::make_shared<osFile>(std::move(*lock));
    background([c = *chrome, held]() mutable {
      (void)c.wait();
      held->close();
    });
    return studioEvent{"login", "Закрой отдельное окно Chrome и нажми «Проверить».", "", ""}.encode();
  }
  if (job.action == "publish") {
    // Read with the lock already held, so another check or login cannot replace the account
    // between validate() and the upload.
    auto stored = storedAccount();
    if (!stored) return stored.error();
    auto reels = active();
    if (!reels) return reels.error();
    if (auto f = job.validate(*stored, reels->out)) return *f;
    return runWorker(job);
  }
  return failure("Неизвестная команда студии");
}

}  // namespace orvane
