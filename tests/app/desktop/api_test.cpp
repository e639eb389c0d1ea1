// The desktop API: jobs through the fakechild program, the settings with
// their rollback, the state reply, imports and the idle end of the mode.
#include <thread>

#include "app/base/files.h"
#include "app/base/unicode.h"
#include "app/desktop/desktop.h"
#include "tests/app/desktop/desktop_fixture.h"

using namespace desktop_test;
using namespace orvane;

namespace {

// The text is joined without any escaping, so callers must pass strings that are valid inside JSON
// quotes. The editing argument is JSON itself and goes in unquoted, and when empty the member is
// left out altogether.
std::string startBody(const std::string& action, const std::string& file = "",
                      const std::string& editing = "") {
  std::string body = "{\"action\":\"" + action + "\",\"file\":\"" + file + "\"";
  if (!editing.empty()) body += ",\"editing\":" + editing;
  return body + "}";
}

// Builds the whole reply with its member order and final line end, as the tests compare it
// exactly. The progress is passed as text and written as a bare number, which avoids questions of
// number formatting.
std::string progressJSON(bool busy, const std::string& message, const std::string& progress,
                         bool failed) {
  return std::string("{\"busy\":") + (busy ? "true" : "false") + ",\"message\":\"" + message +
         "\",\"progress\":" + progress + ",\"failed\":" + (failed ? "true" : "false") + "}\n";
}

}  // namespace

TEST_F(Desk, JobShowsLiveProgressAndKeepsItsLastMessage) {
  // Set before the job starts so that the child process inherits it. The leading 4 comes back as
  // the step count in the job's messages, and a last number other than 0 makes the job fail.
  orvane_test::setEnv("FAKECHILD_JOB", "4 150 0");
  start();
  ASSERT_EQ(post("start", startBody("reels")).body, "true\n");
  // While it runs a poll shows one of its steps, busy.
  std::string seen;
  // Polls until a step appears, for about two seconds at most (200 times 10 ms). If none ever
  // does, the check below fails and prints the last reply.
  for (int i = 0; i < 200 && seen.find("шаг") == std::string::npos; ++i) {
    seen = get("progress").body;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(seen.find("\"busy\":true,\"message\":\"reels · шаг"), std::string::npos) << seen;
  EXPECT_EQ(waitJob(), progressJSON(false, "reels · шаг 4 из 4", "1", false));
  orvane_test::setEnv("FAKECHILD_JOB", "");
}

TEST_F(Desk, FailedJobShowsItsLastPlainLine) {
  // The job goes through its steps, prints the text and then fails. The text must replace the step
  // message, while the progress stays where the last step left it.
  orvane_test::setEnv("FAKECHILD_JOB", "2 10 1 Нет доступных демок");
  start();
  ASSERT_EQ(post("start", startBody("weekly")).body, "true\n");
  EXPECT_EQ(waitJob(), progressJSON(false, "Нет доступных демок", "1", true));
  orvane_test::setEnv("FAKECHILD_JOB", "");
}

TEST_F(Desk, SecondStartIsRefusedAndLeavesTheRunningJob) {
  orvane_test::setEnv("FAKECHILD_JOB", "3 300 0");
  start();
  ASSERT_EQ(post("start", startBody("weekly")).body, "true\n");
  // Sent while the first job is still running. The final message still names weekly, so the
  // refused request did not touch the state of that job.
  reply again = post("start", startBody("reels"));
  EXPECT_EQ(again.body, "{\"error\":\"Сборка уже идёт\"}\n");
  EXPECT_EQ(waitJob(), progressJSON(false, "weekly · шаг 3 из 3", "1", false));
  orvane_test::setEnv("FAKECHILD_JOB", "");
}

TEST_F(Desk, StartActionsAndTheirArguments) {
  orvane_test::setEnv("FAKECHILD_JOB", "1 0 0");
  // The demo has to exist for the first row to be accepted. A name that isn't there is refused
  // before any job starts.
  spit(fs::path(folders_.cache) / "demos/m.dem", "PBDEMS2");
  start();
  // The R07 part is what ties the reel to a round. The same name without it is refused further
  // down, as there is no round to go back to.
  const std::string reel = "Mirage — ACE — R07 — 0a1b2c3d · Noir 2.mp4";
  struct row {
    std::string body;
    std::string reply;    // of the start
    std::string message;  // the job's message after it ran; "" when none ran
  };
  // The fake job repeats its arguments in its message, so each row shows the command line that was
  // built: the editing options come before -remix, and without editing none are added.
  const std::vector<row> rows = {
      {startBody("demo", "m.dem"), "true\n", "reels -demo m.dem · шаг 1 из 1"},
      {startBody("demo", "../m.dem"), "{\"error\":\"Недопустимое имя файла\"}\n", ""},
      {startBody("demo", "gone.dem"), "{\"error\":\"Файл не найден\"}\n", ""},
      {startBody("round", reel), "true\n", "reels -remix " + reel + " · шаг 1 из 1"},
      {startBody("remix", reel, R"({"style":"noir","track":"off","volume":0.5})"), "true\n",
       "reels -style noir -track off -volume 0.5 -remix " + reel + " · шаг 1 из 1"},
      {startBody("round", "Mirage — ACE — 0a1b2c3d.mp4"),
       "{\"error\":\"Для этого ролика нет исходного раунда\"}\n", ""},
      {startBody("round", "x/Mirage — ACE — R07 — 0a1b2c3d.mp4"),
       "{\"error\":\"Недопустимое имя файла\"}\n", ""},
      {startBody("cook"), "{\"error\":\"Выбери действие\"}\n", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(post("start", r.body).body, r.reply);
    // Waiting is needed after every row, since the next start would be refused while a job runs.
    // After a refused start there is no new job and the wait ends at once.
    std::string after = waitJob();
    if (!r.message.empty()) {
      EXPECT_EQ(after, progressJSON(false, r.message, "1", false));
    }
  }
  orvane_test::setEnv("FAKECHILD_JOB", "");
}

TEST_F(Desk, JobThatCannotStartClearsBusy) {
  start([](deskSettings&, deskServices& v) { v.jobProgram = {"/nonexistent/orvane"}; });
  // The start is still answered with true. That the program can't be run shows only later, through
  // the progress reply.
  ASSERT_EQ(post("start", startBody("reels")).body, "true\n");
  std::string end = waitJob();
  EXPECT_NE(end.find("\"busy\":false"), std::string::npos) << end;
  EXPECT_NE(end.find("\"failed\":true"), std::string::npos) << end;
  // And the next one may start.
  EXPECT_EQ(post("start", startBody("reels")).body, "true\n");
  // Lets the second job end too, so that it isn't still being started while the fixture is taken
  // down.
  waitJob();
}

TEST_F(Desk, NoReplyHoldsACredential) {
  const std::string token = "123456:secret-bot-token";
  orvane_test::setEnv("ORVANE_BOT_TOKEN", token);
  orvane_test::setEnv("FACEIT_DATA_KEY", "faceit-data-key-value");
  // The job prints both secrets in its last line, which would normally be shown as it is. The
  // activity record below carries the token by a second path, through a file.
  orvane_test::setEnv("FAKECHILD_JOB", "1 0 1 bad token " + token + " and faceit-data-key-value");
  spit(fs::path(folders_.data) / "activity.json",
       "{\"time\":\"2026-05-03T20:00:00.5+03:00\",\"message\":\"sent with " + token + "\"}\n");
  start();
  ASSERT_EQ(post("start", startBody("reels")).body, "true\n");
  std::string end = waitJob();
  EXPECT_EQ(end.find(token), std::string::npos) << end;
  EXPECT_EQ(end.find("faceit-data-key-value"), std::string::npos) << end;
  // The words around the secret must survive, so the message is masked and not simply dropped.
  EXPECT_NE(end.find("bad token ***"), std::string::npos) << end;
  std::string state = get("state").body;
  EXPECT_EQ(state.find(token), std::string::npos);
  // Reading the state from the file masks the token as well and keeps the time exactly as written,
  // with its fraction and offset.
  EXPECT_NE(state.find("\"activity\":{\"time\":\"2026-05-03T20:00:00.5+03:00\",\"message\":\"sent with ***\"}"),
            std::string::npos);
  orvane_test::setEnv("ORVANE_BOT_TOKEN", "");
  orvane_test::setEnv("FACEIT_DATA_KEY", "");
  orvane_test::setEnv("FAKECHILD_JOB", "");
}

TEST_F(Desk, StateReplyForTheResolvedPlayer) {
  // The name has characters outside ASCII, so it is converted from UTF-8 to the platform's own
  // path encoding.
  spit(fs::path(folders_.out) / pathFromUTF8("Mirage — ACE — R07 — 0a1b2c3d.mp4"), "x");
  spit(fs::path(folders_.cache) / "demos/m.dem", "PBDEMS2");
  start();
  reply got = get("state?month=2025-05");
  ASSERT_EQ(got.code, 200) << got.body;
  EXPECT_EQ(got.fields["content-type"], "application/json");
  // An ordered object keeps the members as the reply sent them. The plain JSON type sorts its
  // keys, and as the expected list is alphabetical it would match in whatever order they were
  // sent.
  auto j = nlohmann::ordered_json::parse(got.body);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"accounts", "activity", "editing", "faceitReady",
                                            "imports", "music", "profile", "reels", "remote",
                                            "setup", "stats", "steam", "studio", "weekly"}));
  EXPECT_EQ(j["steam"], player);
  EXPECT_EQ(j["reels"][0]["file"], "Mirage — ACE — R07 — 0a1b2c3d.mp4");
  EXPECT_EQ(j["imports"][0]["file"], "m.dem");
  EXPECT_EQ(j["stats"]["month"], "2025-05");
  EXPECT_EQ(j["music"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["setup"], "");
  // No activity has been recorded in this test, so the reply has the zero time and not a missing
  // or null member.
  EXPECT_EQ(j["activity"]["time"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["accounts"][0]["id"], player);
  // Records keep their declaration order.
  EXPECT_NE(got.body.find("\"editing\":{\"style\":\"auto\",\"track\":\"auto\",\"volume\":0.64}"),
            std::string::npos);
  // The saved profile names no player, although the reply's own steam member does: the player was
  // resolved without the profile.
  EXPECT_NE(got.body.find("\"profile\":{\"steam\":\"\",\"friends\":[],\"mode\":\"best\""),
            std::string::npos);
  // The month needs two digits. Only the first ten characters are compared, enough to see an error
  // reply without fixing its wording.
  EXPECT_EQ(get("state?month=2025-5").body.substr(0, 10), "{\"error\":\"");
  EXPECT_EQ(get("status").body, "{\"telegram\":false,\"telegramEnabled\":false}\n");
}

TEST_F(Desk, SaveSwitchesAutoOnAndRollsBackWhenTheProfileCannotBeWritten) {
  bool failProfile = false;
  std::vector<bool> logon;  // every switch of the logon entry
  start([&](deskSettings&, deskServices& v) {
    // Records the switch and then calls the real function, so both the order of calls and the
    // resulting entry can be checked.
    v.setAutoStart = [&](bool on) {
      logon.push_back(on);
      return setAutoStart(on);
    };
    // Fails for profile.json only. The montage settings can still be written, which is what gives
    // the save something to roll back.
    v.writeSettings = [&](const std::string& folder, std::string_view name, const jsonRecord& r) -> status {
      if (failProfile && name == "profile.json") return failure("write profile.json: disk full");
      return writeLocal(folder, name, r);
    };
  });
  fs::path entry = root_ / "config/autostart/local.orvane.Orvane.desktop";
  const std::string on = R"({"profile":{"steam":"","friends":[],"mode":"best","limit":3,"auto":true},)"
                         R"("editing":{"style":"noir","track":"off","volume":0.5}})";
  ASSERT_EQ(post("save", on).body, "true\n");
  EXPECT_EQ(slurp(fs::path(folders_.data) / "montage.json"),
            "{\"style\":\"noir\",\"track\":\"off\",\"volume\":0.5}\n");
  EXPECT_NE(slurp(fs::path(folders_.data) / "profile.json").find("\"auto\":true"), std::string::npos);
  EXPECT_EQ(logon, std::vector<bool>{true});
#ifndef _WIN32
  EXPECT_TRUE(fs::exists(entry));
#endif
  // Switching auto on started one watcher. The failed save below must leave that count alone.
  EXPECT_EQ(watchers_, 1);

  // Switching auto off with a failing profile write: montage.json and the
  // logon entry are back as they were.
  failProfile = true;
  // Every setting differs from the saved one, so anything not rolled back would be seen.
  const std::string off = R"({"profile":{"mode":"pov","limit":0,"auto":false},)"
                          R"("editing":{"style":"volt","track":"auto","volume":1}})";
  EXPECT_EQ(post("save", off).body, "{\"error\":\"write profile.json: disk full\"}\n");
  EXPECT_EQ(slurp(fs::path(folders_.data) / "montage.json"),
            "{\"style\":\"noir\",\"track\":\"off\",\"volume\":0.5}\n");
  EXPECT_NE(slurp(fs::path(folders_.data) / "profile.json").find("\"auto\":true"), std::string::npos);
  // The first true is the successful save, false is the attempt to switch off, and the last true
  // puts the entry back after the profile write failed.
  EXPECT_EQ(logon, (std::vector<bool>{true, false, true}));
#ifndef _WIN32
  EXPECT_TRUE(fs::exists(entry));
#endif
  EXPECT_EQ(watchers_, 1);
  (void)setAutoStart(false);
}

TEST_F(Desk, SaveRefusals) {
  start();
  const std::string montage = R"({"style":"auto","track":"auto","volume":0.64})";
  struct row {
    std::string body, error;
  };
  // The rows cover the decoding, the profile's rules, the montage settings and the services that a
  // setting depends on. In the first row both records are empty, and the complaint is about the
  // profile. The string limit fails in decoding, with a message that names the member. The
  // 5000000000 does not: it is decoded and then refused by the rule.
  const std::vector<row> rows = {
      // Missing members are zero values: no mode is no valid mode.
      {R"({"profile":{},"editing":{}})", "Проверь режим и лимит роликов"},
      // The montage settings are checked as a run's options would be.
      {R"({"profile":{"mode":"best"},"editing":{"style":"neon","track":"auto","volume":0.5}})",
       "проверь шаблон и громкость музыки"},
      {R"({"profile":{"mode":"best"},"editing":{"style":"volt","track":"mine.m4a","volume":0.5}})",
       "трек «mine.m4a» недоступен. Выбери другой в настройках монтажа"},
      {R"({"profile":{"mode":"best","faceit":true},"editing":)" + montage + "}",
       "Нет доступа к FACEIT Downloads API"},
      {R"({"profile":{"mode":"best","notify":true},"editing":)" + montage + "}", "Сначала подключи Telegram"},
      {R"({"profile":{"mode":"best","limit":"3"},"editing":{}})",
       "json: cannot unmarshal string into preferences.limit of type int"},
      // A limit past 32 bits reaches the profile's rules.
      {R"({"profile":{"mode":"best","limit":5000000000},"editing":{}})",
       "Проверь режим и лимит роликов"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(post("save", r.body).body, "{\"error\":\"" + r.error + "\"}\n");
  }
  // Checked once after all rows: no refused save may leave a profile behind.
  EXPECT_FALSE(fs::exists(fs::path(folders_.data) / "profile.json"));
}

TEST_F(Desk, ServiceRoutesNeedTheService) {
  start();
  for (const char* name : {"link", "unlink"})
    EXPECT_EQ(post(name, "{}").body, "{\"error\":\"Локальная версия работает без сервиса\"}\n");
}

TEST_F(Desk, SendDeliversTheCheckedReel) {
  // Filled in by the replaced delivery, which sends nothing and only notes the path it was given.
  std::string sent;
  spit(fs::path(folders_.out) / "a.mp4", "x");
  start([&](deskSettings&, deskServices& v) {
    v.deliver = [&](const paths&, const preferences&, const std::string& video) -> status {
      sent = video;
      return std::nullopt;
    };
  });
  EXPECT_EQ(post("send", R"({"file":"a.mp4"})").body, "true\n");
  // The request has a bare name, while the delivery gets the full path in the output folder.
  // Comparing as paths makes the kind of separator irrelevant.
  EXPECT_EQ(fs::path(sent), fs::path(folders_.out) / "a.mp4");
  EXPECT_EQ(post("send", R"({"file":"../a.mp4"})").body, "{\"error\":\"Недопустимое имя файла\"}\n");
}

TEST_F(Desk, ImportTakesTheModifiedTimeOnlyWhenItIsPlausible) {
  std::vector<std::int64_t> times;
  std::string body;
  start([&](deskSettings&, deskServices& v) {
    // Stands in for the real import: it notes the time it is given and reads the upload to its
    // end, where a read of 0 bytes means that there is no more. The body is cleared first so that
    // each request is checked alone.
    v.importDemo = [&](const paths&, byteSource& src, std::chrono::system_clock::time_point t)
        -> result<std::string> {
      times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
      char buf[64];
      body.clear();
      for (;;) {
        auto n = src.read(buf, sizeof buf);
        if (!n) return n.error();
        if (*n == 0) break;
        body.append(buf, *n);
      }
      return std::string("import-0.dem");
    };
  });
  // One hour from now in milliseconds, far enough ahead that no small clock difference makes it
  // plausible.
  auto future = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() +
                               3600000);
  // A value that can't be used does not fail the import: zero, text, a future time and an empty
  // value all arrive as 0. The good one keeps its milliseconds.
  for (const std::string& q : std::vector<std::string>{"1700000000123", "0", "abc", future, ""}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(post("import?modified=" + q, "DEMO").body, "\"import-0.dem\"\n");
    EXPECT_EQ(body, "DEMO");
  }
  EXPECT_EQ(times, (std::vector<std::int64_t>{1700000000123, 0, 0, 0, 0}));
}

TEST_F(Desk, ModeEndsWhenIdleButNotWhileAJobRuns) {
  orvane_test::setEnv("FAKECHILD_JOB", "2 600 0");
  // The idle window is much shorter than the job, so a mode that counted only requests would end
  // while the job was still running.
  start([](deskSettings& s, deskServices&) {
    s.tick = 50ms;
    s.idleWindow = 200ms;
  });
  ASSERT_EQ(post("start", startBody("reels")).body, "true\n");
  auto t0 = std::chrono::steady_clock::now();
  // Blocks until the mode ends by itself, and an empty result means that it ended without a
  // failure.
  EXPECT_FALSE(server_->run());
  // The job took 600 ms, longer than the idle window; the mode waited for it.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_FALSE(server_->state().job().busy);
  orvane_test::setEnv("FAKECHILD_JOB", "");
}
