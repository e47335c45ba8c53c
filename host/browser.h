#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/host_launch.h"
#include "host/host_methods.h"
#include "host/secrets.h"

namespace vantle {

// How the separate YouTube browser is started. The defaults are the product's; tests run it
// headless on a blank page, with their own data folder and keyring service.
struct BrowserSetup {
  // Answers the data folder (the desktop store's folder): a text, or null or "" when there is
  // none. The profile is the folder "youtube-profile" inside it.
  HostMethod dataFolder;
  // Where the saved session lives in the system keyring.
  std::string keyringService = kKeyringService;
  // Browsers looked for on the search path, the first found wins.
  std::vector<std::string> programs = {"chromium", "google-chrome"};
  // The page the window opens on, where the user signs in.
  std::string startPage = "https://www.youtube.com/";
  // Given to the browser after the host's own flags.
  std::vector<std::string> extraArguments;
  // How long "open" waits for the browser to announce its debugging port.
  std::chrono::milliseconds launchWait{10000};
  // How long a browser asked to close may take before it is killed.
  std::chrono::milliseconds closeWait{5000};
};

// The host's "youtubeSession": one browser profile of our own, the browser started on it with a
// debugging port on 127.0.0.1, and the saved session text in the system keyring.
//   "status"     -> {"connected": a session is saved, "browserOpen": a browser runs on the
//                   profile, "hasProfile": the profile folder exists, "available": a browser is
//                   installed, "port": the debugging port or null, "endpoint": the browser's
//                   debugging path ("/devtools/browser/...") or null}
//   "ensure"     -> creates the profile folder (mode 700); null
//   "open"       -> starts the browser unless one runs on the profile; answers the status.
//                   "youtube_chrome_missing" when no browser is installed,
//                   "youtube_connect_failed" when it ends before it opened its debugging port
//   "read"       -> the saved session text, or null
//   "save"       -> {"value": the session text, a JSON object with "cookies" and "userAgent"};
//                   "youtube_login_required" when it holds no cookie, "store_unavailable" when
//                   the keyring does not take it
//   "disconnect" -> ends the browser this host started (by its own process id), deletes the
//                   saved session and the profile; "youtube_close_chrome" when a browser this
//                   host did not start still runs on the profile (the saved session is deleted,
//                   the profile kept)
// Without a data folder, the calls that need the profile fail with "youtube_profile_unavailable".
// Malformed arguments fail with "invalid_spec".
class YouTubeBrowser {
 public:
  explicit YouTubeBrowser(BrowserSetup setup);
  // Asks the browser this host started to close: it belongs to this host and would otherwise
  // stay behind with nobody able to end it by its own process id.
  ~YouTubeBrowser();
  YouTubeBrowser(const YouTubeBrowser&) = delete;
  YouTubeBrowser& operator=(const YouTubeBrowser&) = delete;

  // Answers one call of "youtubeSession". The call keeps what it needs alive by itself, so it may
  // outlast this object.
  QCoro::Task<Json> youtubeSession(Json arguments);

  struct State;

 private:
  std::shared_ptr<State> _state;
};

// Registers "youtubeSession"; its data folder is the host's own "databaseDirectory" answer.
void addBrowserMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
