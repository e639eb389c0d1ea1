// The desktop mode: a local web server, its JSON API and the job state.
//
// `desktop` listens on 127.0.0.1 at a port the system picks, makes a random
// path prefix, opens the user's browser on http://127.0.0.1:PORT/PREFIX/ and
// serves the embedded page and the API under that prefix only. It ends when
// no job runs and no request has come for the idle window.
//
// Who may talk to it: a request must name the listener's address exactly as
// its Host (no DNS rebinding), stay under the prefix (26 base32 letters,
// never logged), and a POST must carry the page's own Origin (no cross-site
// requests); anything else gets 403 "Forbidden". No GET changes anything.
//
// [SECTION] Settings  time-outs and windows, the seams to other parts
// [SECTION] Desk      the shared state of one desktop mode and its operations
// [SECTION] Mode      deskServer (the running mode) and desktop
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/failure.h"
#include "app/base/settings.h"
#include "app/desktop/library_files.h"
#include "app/desktop/publisher.h"
#include "app/desktop/server.h"
#include "app/internal/cloud/services.h"
#include "app/reels/watch.h"
#include "app/store/profile.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Settings
//-----------------------------------------------------------------------------
struct deskSettings {
  std::chrono::milliseconds headerTimeout{5000};
  std::chrono::milliseconds idleTimeout{30000};
  // The rest of a refused upload is read for this long at most.
  std::chrono::milliseconds drainTimeout{10000};
  // The main loop's wake-up, and how long without a request ends the mode.
  std::chrono::milliseconds tick{30000};
  std::chrono::milliseconds idleWindow{300000};
};

// What the desktop mode asks of other parts of the program. defaultServices()
// gives the shipped program's, reaching the web services as `web` says (the
// runs' settings, so a test build's transport reaches the desktop's too);
// tests replace single entries.
struct deskServices {
  // Checks montage settings given as run options (with the data folder and
  // the built-in songs' folder); empty: no check.
  std::function<status(const std::vector<std::string>& args, const std::string& data,
                       const std::string& sounds)>
      checkMontage;
  // Sends an existing reel to Telegram for this profile.
  std::function<status(const paths& folders, const preferences& profile, const std::string& video)>
      deliver;
  // Stores an uploaded demo in the demo cache; `modified` is the file's time
  // or the epoch when unknown. Returns the stored name.
  std::function<result<std::string>(const paths& folders, byteSource& body,
                                    std::chrono::system_clock::time_point modified)>
      importDemo;
  // The optional service: whether the build has one, its Telegram state
  // (chat linked, bot available), its link address, and unlinking the chat,
  // each with the data folder that holds the device key.
  bool remote = false;
  std::function<result<std::pair<bool, bool>>(const std::string& data)> remoteStatus;
  std::function<result<std::string>(const std::string& data)> remoteLink;
  std::function<status(const std::string& data)> remoteUnlink;
  // The publisher's pages and the studio worker's grace period.
  studioSettings studio;
  // The logon entry, the watcher's start and the settings writer.
  std::function<status(bool)> setAutoStart;
  std::function<status()> startWatcher;
  std::function<status(const std::string&, std::string_view, const jsonRecord&)> writeSettings;
  // The job child: the program and its leading arguments; empty: the program
  // itself.
  std::vector<std::string> jobProgram;
};

deskServices defaultServices(const serviceConfig& web = {});

//-----------------------------------------------------------------------------
// [SECTION] Desk
//-----------------------------------------------------------------------------
// The body of the API's JSON requests. Members start as zero values (not
// the settings' defaults); missing keys keep them.
struct apiRequest {
  preferences profile;
  editing montage;
  std::string action;
  std::string file;
  apiRequest();
};
// Decodes a request body: the JSON library's failure for text that is not
// JSON, a member of the wrong kind as reading a settings file reports it.
result<apiRequest> decodeRequest(const std::string& body);

// The Telegram state of the status request.
struct telegramStatus {
  bool telegram = false;         // a chat is connected
  bool telegramEnabled = false;  // a bot is available
};

class desk {
 public:
  desk(paths folders, deskServices services);
  ~desk();
  desk(const desk&) = delete;
  desk& operator=(const desk&) = delete;

  const paths& folders() const { return folders_; }

  // The folders with `out` narrowed to the active player's reels folder.
  result<paths> active() const;
  // GET file: the media file of type and name, with byte ranges.
  void serveFile(const httpRequest& req, httpReply& reply);
  // GET state: the page's whole state for a month ("YYYY-MM"; empty: now),
  // encoded.
  result<std::string> state(const std::string& month);
  result<telegramStatus> telegram();
  status save(const editing& montage, const preferences& profile);
  // Starts a job: the child runs `mode` with `args`; true once it started.
  status launch(const std::string& mode, const std::vector<std::string>& args);
  // POST music: a new excerpt from the uploaded audio; its file name.
  result<std::string> musicImport(httpBody& body, const httpRequest& req);
  // POST import: the uploaded demo into the demo cache; its stored name.
  result<std::string> importUpload(httpBody& body, const httpRequest& req);
  // POST studio (publisher.cpp): the encoded studioEvent.
  result<std::string> publish(httpBody& body);
  // Runs work that outlives its request (a Chrome window, a handed-off
  // worker) in a task of its own; the mode does not end while it runs.
  void background(std::function<void()> work);
  // The API: the reply value of `name`, encoded, or the failure.
  result<std::string> api(const std::string& name, httpRequest& req, httpReply& reply);

  // The job state, copied.
  jobState job();
  // Marks a request as accepted now.
  void touch();
  // Whether the mode may end: no job runs, no studio operation or task is
  // under way, and no request came for `window`.
  bool idleFor(std::chrono::milliseconds window);

 private:
  // A studio operation under way, while the object lives.
  class studioWork {
   public:
    explicit studioWork(desk& d);
    ~studioWork();
    studioWork(const studioWork&) = delete;
    studioWork& operator=(const studioWork&) = delete;

   private:
    desk& d_;
  };

  result<std::string> start(const apiRequest& r);
  void report(bool busy, const std::string& message, bool failed, double progress);

  const paths folders_;
  deskServices services_;
  std::mutex mu_;  // guards job_, last_, studio_ and tasks_
  jobState job_;
  std::chrono::steady_clock::time_point last_;
  int studio_ = 0;  // studio requests and tasks under way
  std::thread jobTask_;
  struct backgroundTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<backgroundTask> tasks_;
};

// The request handler of a desk: the security checks, then the page, the
// media files and the API.
httpServer::handler deskHandler(const std::string& address, const std::string& prefix, desk& d);

// "/" + 26 characters of A-Z and 2-7 from the secure random source + "/".
result<std::string> sessionPrefix();

// Texts for the page with the values of the credential variables blanked
// out.
std::string scrubSecrets(std::string text);

// The four fields of every reply.
std::vector<std::pair<std::string, std::string>> securityFields();

//-----------------------------------------------------------------------------
// [SECTION] Mode
//-----------------------------------------------------------------------------
// A running desktop mode without the browser: its server, prefix and desk.
class deskServer {
 public:
  static result<std::unique_ptr<deskServer>> start(paths folders, deskSettings settings,
                                                   deskServices services);
  ~deskServer();
  std::string address() const { return address_; }
  const std::string& prefix() const { return prefix_; }
  // http://ADDRESS/PREFIX/
  std::string url() const { return "http://" + address_ + prefix_; }
  desk& state() { return *desk_; }
  // Until the mode ends: a serving failure, or the idle rule at a tick.
  status run();
  void close();

 private:
  deskServer() = default;
  deskSettings settings_;
  std::unique_ptr<desk> desk_;
  std::unique_ptr<httpServer> server_;
  std::string address_, prefix_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<failure> failed_;
};

// The desktop mode; `args` are the words after "desktop" ("profile" opens
// the profile tab). Ends with nothing after an idle exit.
status desktop(const std::vector<std::string>& args, const deskSettings& settings = {},
               deskServices services = defaultServices());

}  // namespace orvane
