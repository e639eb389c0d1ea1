// The studio publisher: a finished reel on YouTube Shorts or TikTok through
// the user's own login, with no password or platform credential stored.
//
// Each channel has a Chrome profile of its own, <data>/Studio/<channel>; the
// user logs in there once in a Chrome window the program opens, and the
// studio worker (<resources>/node.exe running <resources>/studio/worker.cjs
// with the profile folder) uses it to check the login and to upload. The
// program never lists, reads, serves or logs what is in a profile folder.
//
// Files under <data>/Studio:
//   <channel>/                   the channel's Chrome user data (mode 0700)
//   <channel>.json               the stored account, one JSON string ("" for none)
//   <channel>-<sha256>.json      a receipt, "pending": an upload of exactly
//                                these bytes to this channel was started or
//                                may have started; a later publish of them
//                                is a "duplicate" unless retried
//   studio.lock                  one studio operation at a time ("account"
//                                needs no lock)
//
// The worker's protocol: the job as one JSON line on its standard input
// (the ten keys of studioJob in order; <, > and & escaped), which is never
// followed by more; the worker answers with studioEvent lines on its
// standard output ("ready", "login", "error", "started", "done", "handoff")
// and exits by itself. Its error output goes to the null device. Once an
// exchange has its answer, the worker's input is closed and its output read
// to the end; a worker still running a grace period later is killed. After
// "handoff" the worker runs on in a task of its own, which keeps the lock
// until the worker ends.
//
// [SECTION] Job     studioJob (rules, receipt, the worker exchange), studioEvent
// [SECTION] Chrome  openStudio
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/base/failure.h"
#include "app/base/settings.h"
#include "app/platform/platform.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Job
//-----------------------------------------------------------------------------
// What the publisher needs besides the folders.
struct studioSettings {
  // The channels' pages (their scheme and host; the paths are fixed).
  std::string youtubeWeb = "https://www.youtube.com";
  std::string youtubeStudio = "https://studio.youtube.com";
  std::string tiktokWeb = "https://www.tiktok.com";
  // How long a worker may run on after its exchange ended.
  std::chrono::milliseconds grace{60000};
  // How long the worker's output is still read after it ended (a browser it
  // started may hold the pipe).
  std::chrono::milliseconds outputDelay{2000};
};

// The reply of POST studio, and one line of the worker's output. `type` is
// always written, the others only when not empty.
struct studioEvent {
  std::string type, message, account, url;
  std::string encode() const;
};
jsonRecord bind(studioEvent& e);

// The body of POST studio, and the record handed to the worker.
struct studioJob {
  std::string action;       // "account", "login", "check", "review", "publish"
  std::string channel;      // "youtube" or "tiktok"
  std::string account;      // the account the page believes is logged in
  std::string file;         // the reel's bare name; its full path once validated
  std::string title;        // the title (YouTube) or caption (TikTok)
  std::string description;  // YouTube only
  std::string privacy;      // "private", "public", "unlisted" (YouTube), "friends" (TikTok)
  std::optional<bool> kids;  // YouTube's made-for-children answer; null when not given
  bool confirmed = false;    // the user confirmed the publication
  bool retry = false;        // publish although these bytes were sent before

  // The publication rules, in order: "Проверь аккаунт и подтверди
  // публикацию", "Выбери видимость ролика", "Проверь название и описание",
  // "Выбери аудиторию YouTube", "Выбери ролик из библиотеки", then safeFile's
  // "Недопустимое имя файла" and "Файл не найден". On success the title is
  // trimmed and `file` is the reel's path in `reels`.
  status validate(const std::string& stored, const std::string& reels);
  // "<channel>-<SHA-256 of the file's bytes>.json"; "Файл ролика пуст" for an
  // empty file.
  result<std::string> receipt() const;
  // The job as the worker's input line, without the newline.
  std::string line() const;
  // The exchange with the worker `worker` (its program and arguments; the
  // streams are set here) for a validated job. `lock` is held until the
  // worker has ended and is released on every way out; `studio` is the
  // studio folder, where the account and the receipts live. Work that
  // outlives the reply (after "handoff") goes to `background`.
  result<studioEvent> run(const std::string& studio, command worker, osFile lock,
                          const std::function<void(std::function<void()>)>& background,
                          const studioSettings& settings) const;
};
jsonRecord bind(studioJob& j);

// Whether the channel is known and `account` is "profile" or the channel's
// form of an account: "UC" and letters, digits, "_" or "-" (a YouTube
// channel id), "@" and letters, digits, "_" or "." (a TikTok handle).
bool validStudioAccount(const std::string& channel, const std::string& account);

//-----------------------------------------------------------------------------
// [SECTION] Chrome
//-----------------------------------------------------------------------------
// Google Chrome on the channel's upload page (login) or studio page
// (review), with the profile folder as its user data: the first
// Google\Chrome\Application\chrome.exe below ProgramFiles,
// ProgramFiles(x86) or LOCALAPPDATA (absolute values only). "Для публикации
// установи Google Chrome" when there is none.
result<child> openStudio(const std::string& profile, const std::string& channel, bool review,
                         const studioSettings& settings = {});

}  // namespace orvane
