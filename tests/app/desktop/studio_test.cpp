// The studio publisher through the desktop API: the publication rules, the
// exchange with the fake studio worker (run by node as <resources>/node.exe),
// receipts, the one-operation lock, handoffs, and Chrome's command line with
// the fake Chrome that shows the page in a headless chromium.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/crypto.h"
#include "app/desktop/publisher.h"
#include "tests/app/desktop/desktop_fixture.h"
#include "web.h"

using namespace desktop_test;
using namespace orvane;

namespace {

const fs::path fakes = fs::path(ORVANE_SOURCE_DIR) / "tests/fakes/studio";
const std::string lockText = "Закрой отдельное окно Chrome для Orvane и дождись завершения текущей операции";

TEST(StudioRules, AccountsAndThePublicationRulesInOrder) {
  // A YouTube account is "profile" or UC with more characters after it, so a bare "UC" fails. A
  // TikTok one needs @ and has no slash. Another channel fails even with a name YouTube accepts.
  const std::vector<std::tuple<std::string, std::string, bool>> accounts = {
      {"youtube", "UCabc_DEF-123", true}, {"youtube", "profile", true}, {"youtube", "@handle", false},
      {"youtube", "UC", false},           {"tiktok", "@my.name_1", true}, {"tiktok", "UCabc", false},
      {"tiktok", "@bad/x", false},        {"vimeo", "profile", false},
  };
  for (const auto& [channel, account, ok] : accounts)
    EXPECT_EQ(validStudioAccount(channel, account), ok) << channel << " " << account;

  const fs::path reels = orvane_test::freshRoot("orvane-studio-rules-");
  fs::create_directories(reels);
  spit(reels / "a.mp4", "video");
  // Gives a fresh valid job each time, so a row breaks one rule alone and its text can only come
  // from that rule. The spaces around the title are there to be trimmed.
  auto job = [] {
    studioJob j;
    j.action = "publish";
    j.channel = "youtube";
    j.account = "UCabc";
    j.file = "a.mp4";
    j.title = "  Ace on Nuke  ";
    j.privacy = "unlisted";
    j.kids = false;
    j.confirmed = true;
    return j;
  };
  struct row {
    std::function<void(studioJob&)> change;
    std::string text;
  };
  const std::vector<row> rows = {
      {[](studioJob&) {}, ""},
      {[](studioJob& j) { j.confirmed = false; }, "Проверь аккаунт и подтверди публикацию"},
      {[](studioJob& j) { j.account = "UCother"; }, "Проверь аккаунт и подтверди публикацию"},
      {[](studioJob& j) { j.privacy = "friends"; }, "Выбери видимость ролика"},
      {[](studioJob& j) { j.title = "   "; }, "Проверь название и описание"},
      {[](studioJob& j) { j.title = std::string(101, 'x'); }, "Проверь название и описание"},
      {[](studioJob& j) { j.title = "a <b>"; }, "Проверь название и описание"},
      {[](studioJob& j) { j.description = std::string(5001, 'x'); }, "Проверь название и описание"},
      {[](studioJob& j) { j.kids.reset(); }, "Выбери аудиторию YouTube"},
      {[](studioJob& j) { j.file = "../a.mp4"; }, "Выбери ролик из библиотеки"},
      {[](studioJob& j) { j.file = "c:a.mp4"; }, "Выбери ролик из библиотеки"},
      {[](studioJob& j) { j.file = "missing.mp4"; }, "Файл не найден"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    studioJob j = job();
    rows[i].change(j);
    // validate() changes the job: on success the title is trimmed and file becomes a full path. A
    // status is true when it holds an error, so !s below means that the job passed.
    status s = j.validate("UCabc", reels.string());
    EXPECT_EQ(s ? s->what() : "", rows[i].text) << i;
    if (!s) {
      EXPECT_EQ(j.title, "Ace on Nuke");
      EXPECT_EQ(fs::path(j.file), reels / "a.mp4");
    }
  }
  // TikTok's captions are longer and take angles; its privacy has "friends".
  studioJob t = job();
  t.channel = "tiktok";
  t.account = "@me";
  t.privacy = "friends";
  t.kids.reset();
  // 153 characters with an angle bracket. For YouTube, 101 characters or a bracket is already
  // refused, and so is the unset kids above.
  t.title = std::string(150, 'x') + " <3";
  status s = t.validate("@me", reels.string());
  EXPECT_FALSE(s) << s->what();
  fs::remove_all(reels);
}

#ifndef _WIN32

class Studio : public Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    const fs::path res = folders_.resources;
    // The server starts <resources>/node.exe by that name on this platform too, so a link gives it
    // the real node.
    fs::create_symlink("/usr/bin/node", res / "node.exe");
    fs::create_directories(res / "studio");
    fs::copy_file(fakes / "worker.cjs", res / "studio/worker.cjs");
    log = root_ / "worker.log";
    release = root_ / "release";
    orvane_test::setEnv("FAKE_STUDIO_LOG", log.string());
    orvane_test::setEnv("FAKE_STUDIO_RELEASE", release.string());
    // The name has non-ASCII dashes, so the JSON job and the file path must both keep its UTF-8.
    reel = fs::path(folders_.out) / "Nuke — ACE — R07 — 0a1b2c3d.mp4";
    spit(reel, "reel bytes");
    studio = fs::path(folders_.data) / "Studio";
  }
  void TearDown() override {
    // Comes before Desk::TearDown, which destroys the server: a worker still waiting for this file
    // can then finish.
    spit(release, "");  // no worker waits on after the test
    for (const char* v : {"FAKE_STUDIO_LOG", "FAKE_STUDIO_RELEASE", "FAKE_STUDIO_SCRIPT",
                          "ORVANE_BOT_TOKEN", "ProgramFiles", "FAKE_CHROME_LOG"})
      orvane_test::setEnv(v, "");
    Desk::TearDown();
  }
  // The server runs in this process, so a worker started later inherits the new value. One already
  // running keeps the script it began with.
  void script(const std::string& s) { orvane_test::setEnv("FAKE_STUDIO_SCRIPT", s); }
  // The reply without its final newline.
  reply studioCall(const nlohmann::json& body, std::chrono::milliseconds patience = 15000ms) {
    // Uses exchange() and not post(), whose patience is fixed at five seconds, because a worker
    // run may take longer.
    reply r = exchange(address(),
                    "POST " + prefix() + "studio HTTP/1.1\r\nHost: " + address() + "\r\nOrigin: http://" +
                        address() + "\r\nContent-Length: " + std::to_string(body.dump().size()) +
                        "\r\nConnection: close\r\n\r\n" + body.dump(),
                    patience);
    if (!r.body.empty() && r.body.back() == '\n') r.body.pop_back();
    return r;
  }
  nlohmann::json publishJob(bool retry = false) {
    return {{"action", "publish"}, {"channel", "youtube"},     {"account", "UCabc"},
            {"file", reel.filename().string()}, {"title", "Ace"}, {"description", ""},
            {"privacy", "private"}, {"kids", false}, {"confirmed", true}, {"retry", retry}};
  }
  // The name depends on the channel and the bytes of the video, not on its file name. It must
  // follow the text written to reel in SetUp.
  std::string receipt() const {
    auto d = sha256("reel bytes");
    return "youtube-" + hexDigits(*d) + ".json";
  }
  std::vector<nlohmann::json> logged() const {
    std::vector<nlohmann::json> out;
    // Before the first run there is no log and the result is empty, which lets a test poll until a
    // worker has started.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  fs::path log, release, reel, studio;
};

TEST_F(Studio, CheckStoresTheAccountAndHandsTheWorkerExactlyTheJobLine) {
  start();
  // Set in the server's own environment before the worker starts, so that the empty secrets list
  // below shows it was not handed on.
  orvane_test::setEnv("ORVANE_BOT_TOKEN", "123:secret");
  // The junk step comes before the answer: the server must pass over it and go on reading.
  script("junk,ready:UCabc");
  auto r = studioCall({{"action", "check"}, {"channel", "youtube"}});
  EXPECT_EQ(r.body, R"({"type":"ready","account":"UCabc"})");
  EXPECT_EQ(slurp(studio / "youtube.json"), "\"UCabc\"\n");
  auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], nlohmann::json({(fs::path(folders_.resources) / "studio/worker.cjs").string(),
                                              (studio / "youtube").string()}));
  // Compared as text, so the order of the fields counts. Fields missing from the request are
  // written as empty values, and an unset kids as null rather than false.
  EXPECT_EQ(lines[0]["line"],
            R"({"action":"check","channel":"youtube","account":"","file":"","title":"","description":"",)"
            R"("privacy":"","kids":null,"confirmed":false,"retry":false})");
  EXPECT_EQ(lines[0]["secrets"], nlohmann::json::array());
  // The browser profile holds a login, so its folder is for the owner alone: mode 0700.
  EXPECT_EQ(fs::status(studio / "youtube").permissions() & fs::perms::all, fs::perms::owner_all);

  // The account needs no worker; a login message loses its shortcut.
  EXPECT_EQ(studioCall({{"action", "account"}, {"channel", "youtube"}}).body,
            R"({"type":"ready","account":"UCabc"})");
  script("quit");
  EXPECT_EQ(studioCall({{"action", "check"}, {"channel", "youtube"}}).body,
            R"({"type":"login","message":"Войди в аккаунт"})");
  // A worker that asks for a login also clears the stored account, so a later publish cannot rely
  // on the old one.
  EXPECT_EQ(slurp(studio / "youtube.json"), "\"\"\n");
}

TEST_F(Studio, PublishKeepsAReceiptOnceAnUploadMayHaveBegun) {
  start();
  // publish is checked against the stored account, so it must be the one named in publishJob().
  spit(studio / "youtube.json", "\"UCabc\"");
  struct row {
    std::string script, body;
    bool receiptStays;
  };
  // The receipt goes only when the failure comes before "started". After that, or when the worker
  // ends without a word, a video may already be in the studio and the receipt stays to stop a
  // second upload.
  const std::vector<row> rows = {
      {"error", R"({"error":"Загрузка не прошла"})", false},
      {"started,error", R"({"error":"Загрузка не прошла"})", true},
      {"", R"({"error":"Студия не ответила. Проверь статус ролика перед повторной отправкой"})", true},
      {"started,done,wait-input", R"({"type":"done","message":"Опубликовано","url":"https://youtu.be/abc"})",
       true},
  };
  for (const auto& r : rows) {
    // All rows send the same bytes, so a receipt kept from the row before would turn this one into
    // a duplicate.
    fs::remove(studio / receipt());
    script(r.script);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(studioCall(publishJob()).body, r.body) << r.script;
    // The last row's worker waits on after "done". The bound shows that the reply does not hang on
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << r.script;
    EXPECT_EQ(fs::exists(studio / receipt()), r.receiptStays) << r.script;
  }
  EXPECT_EQ(slurp(studio / receipt()), "\"pending\"\n");
  // The same bytes again: a duplicate unless retried.
  const std::size_t runs = logged().size();
  EXPECT_EQ(studioCall(publishJob()).body,
            R"({"type":"duplicate","message":"Этот ролик уже отправлялся. Проверь студию перед повторной публикацией."})");
  // No new log line: the duplicate was found from the receipt, without starting a worker.
  EXPECT_EQ(logged().size(), runs);
  // retry passes the receipt that the call above ran into.
  script("started,done");
  EXPECT_EQ(nlohmann::json::parse(studioCall(publishJob(true)).body)["type"], "done");

  // No node.exe: the receipt of that attempt goes, and the lock is free.
  fs::remove(studio / receipt());
  // Removes the link, not the node it points to.
  fs::remove(fs::path(folders_.resources) / "node.exe");
  EXPECT_EQ(nlohmann::json::parse(studioCall(publishJob()).body).count("error"), 1u);
  EXPECT_FALSE(fs::exists(studio / receipt()));
  // An answer about Chrome instead of lockText proves that the failed start gave the lock back.
  EXPECT_EQ(studioCall({{"action", "login"}, {"channel", "youtube"}}).body,
            R"({"error":"Для публикации установи Google Chrome"})");
}

TEST_F(Studio, OneOperationAtATimeWhileAccountStillAnswers) {
  start();
  spit(studio / "youtube.json", "\"UCabc\"");
  script("wait-release,ready:UCabc");
  std::string first;
  // The check blocks until the release file exists, so it needs its own thread. first is read only
  // after join().
  std::thread held([&] { first = studioCall({{"action", "check"}, {"channel", "youtube"}}).body; });
  while (logged().empty()) std::this_thread::sleep_for(20ms);
  // Answered from the stored account without taking the lock, which the waiting worker still
  // holds.
  EXPECT_EQ(studioCall({{"action", "account"}, {"channel", "youtube"}}).body,
            R"({"type":"ready","account":"UCabc"})");
  EXPECT_EQ(studioCall({{"action", "check"}, {"channel", "youtube"}}).body, R"({"error":")" + lockText + "\"}");
  // Even with a zero span the state is not idle while a worker runs.
  EXPECT_FALSE(server_->state().idleFor(0ms));
  spit(release, "");
  held.join();
  EXPECT_EQ(first, R"({"type":"ready","account":"UCabc"})");

  // A handoff answers while the worker runs on; the lock frees at its exit.
  fs::remove(release);
  script("started,handoff,wait-release");
  EXPECT_EQ(studioCall(publishJob()).body, R"({"type":"handoff","message":"Дождись загрузки в окне Chrome"})");
  script("ready:UCabc");
  // The publish call has returned, but its worker lives on, and the lock follows the worker and
  // not the request.
  EXPECT_EQ(studioCall({{"action", "check"}, {"channel", "youtube"}}).body, R"({"error":")" + lockText + "\"}");
  EXPECT_FALSE(server_->state().idleFor(0ms));
  spit(release, "");
  std::string after;
  // The worker exits some time after the file appears, so the check is repeated, with up to 100
  // pauses of 50 ms. The first call to get the lock runs the new script and ends the loop.
  for (int i = 0; i < 100; ++i) {
    after = studioCall({{"action", "check"}, {"channel", "youtube"}}).body;
    if (after.find(lockText) == std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(after, R"({"type":"ready","account":"UCabc"})");
}

TEST_F(Studio, LoginOpensChromeOnTheUploadPageAndHoldsTheLockUntilItCloses) {
  // The page host holds its reply until released, so chromium stays open.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  webfake::server page([&](const webfake::request&) {
    std::unique_lock lock(mu);
    // The predicate covers a request that arrives after open is set as well as one already
    // waiting.
    cv.wait(lock, [&] { return open; });
    webfake::response r;
    r.body = "<html><body>upload</body></html>";
    return r;
  });
  const fs::path programs = root_ / "Program Files";
  fs::create_directories(programs / "Google/Chrome/Application");
  fs::copy_file(fakes / "chrome.sh", programs / "Google/Chrome/Application/chrome.exe");
  // The server looks for Chrome under this folder, so it must be set before the login call.
  orvane_test::setEnv("ProgramFiles", programs.string());
  orvane_test::setEnv("FAKE_CHROME_LOG", (root_ / "chrome.log").string());
  const std::string web = "http://127.0.0.1:" + std::to_string(page.port());
  // Sends the upload page to the local host, so the test needs no outside network and decides when
  // loading ends.
  start([&](deskSettings&, deskServices& v) { v.studio.youtubeWeb = web; });
  // Stored beforehand so that the login can be seen to clear it.
  spit(studio / "youtube.json", "\"UCabc\"");

  EXPECT_EQ(studioCall({{"action", "login"}, {"channel", "youtube"}}).body,
            R"({"type":"login","message":"Закрой отдельное окно Chrome и нажми «Проверить»."})");
  EXPECT_EQ(slurp(studio / "youtube.json"), "\"\"\n");
  // (A request is recorded once answered: the log tells that Chrome ran.)
  for (int i = 0; i < 500 && slurp(root_ / "chrome.log").empty(); ++i) std::this_thread::sleep_for(20ms);
  // One argument per line, the page last. The profile folder is the one the worker is given, so
  // Chrome and a worker would share it, and the lock has to span both.
  EXPECT_EQ(slurp(root_ / "chrome.log"), "--user-data-dir=" + (studio / "youtube").string() +
                                             "\n--profile-directory=Default\n--disable-background-mode\n"
                                             "--no-first-run\n--no-default-browser-check\n" + web +
                                             "/upload\n\n");
  script("ready:UCabc");
  // The login call has already returned, but its Chrome is still loading the page.
  EXPECT_EQ(studioCall({{"action", "check"}, {"channel", "youtube"}}).body, R"({"error":")" + lockText + "\"}");
  {
    // open changes under the mutex so that the handler cannot miss the wake-up between its test
    // and its wait. The checks above are EXPECTs, so a failed one still gets here and lets the
    // page go.
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  std::string after;
  for (int i = 0; i < 200; ++i) {
    after = studioCall({{"action", "check"}, {"channel", "youtube"}}).body;
    if (after.find(lockText) == std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(after, R"({"type":"ready","account":"UCabc"})");
  // Looked at only now, since a request is recorded once answered. The assertion guards front(),
  // which needs a non-empty list.
  ASSERT_FALSE(page.requests().empty());
  EXPECT_EQ(page.requests().front().target, "/upload");
}

#endif

}  // namespace
