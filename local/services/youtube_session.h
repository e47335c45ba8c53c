#pragma once

// The YouTube sign-in session. The user signs in to YouTube once in a separate browser profile
// that the host launches and owns; the session captures that profile's YouTube cookies and browser
// identity over the debugging protocol and has the host keep them in its secret store. Before each
// downloader run on a YouTube link it lends the downloader a private copy of those cookies as a
// Netscape cookie file, deleted when the run ends. The cookies are the user's secrets: they are
// never logged or shown, and live only in the host's store and in the short-lived private file.
//
// One session exists per process: made at start-up and handed to the views and the downloader
// runs, which must not outlive it.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/clock.h"
#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/helpers/video_downloader.h"
#include "local/services/debug_chrome.h"

namespace vantle {

// A private copy of the saved cookies for one downloader run. Its folder and file exist only
// until close(); dropping an unclosed lease closes it.
class YouTubeCookieLease : public DownloaderLease {
 public:
  YouTubeCookieLease(std::filesystem::path directory, std::filesystem::path file,
                     std::string userAgent, std::function<void()> onClose);
  ~YouTubeCookieLease() override;
  YouTubeCookieLease(const YouTubeCookieLease&) = delete;
  YouTubeCookieLease& operator=(const YouTubeCookieLease&) = delete;

  const std::filesystem::path& directory() const { return _directory; }
  const std::filesystem::path& file() const { return _file; }
  const std::string& userAgent() const { return _userAgent; }
  bool closed() const { return _closed; }

  // "--cookies" and the file, then "--user-agent" and the agent when there is one.
  std::vector<std::string> arguments() const override;

  // Only the first call acts: deletes the folder, then releases the lease in the session (also
  // when the deletion failed, whose error then passes on).
  void close() override;

 private:
  std::filesystem::path _directory;
  std::filesystem::path _file;
  std::string _userAgent;
  std::function<void()> _onClose;
  bool _closed = false;
};

class YouTubeSession : public QObject {
  Q_OBJECT

 public:
  explicit YouTubeSession(HostChannel& host, Clock clock = systemClock(),
                          DebugChromeLimits limits = {});

  // The last status the host reported.
  bool connected() const { return _connected; }
  bool browserOpen() const { return _browserOpen; }
  bool hasProfile() const { return _hasProfile; }
  // A session action runs.
  bool busy() const { return _busy; }
  // Leases handed out and not yet closed, counting one being prepared.
  int leases() const { return _leases; }
  // The code of the last failed action.
  const std::optional<std::string>& error() const { return _error; }

  // Reads the host's status; a missing handler or a host error leaves the flags as they were.
  QCoro::Task<> refresh();

  // The three actions. None starts while another runs or a lease is open; their failures end in
  // error(), never escape.
  QCoro::Task<> open();
  QCoro::Task<> capture();
  QCoro::Task<> disconnect();

  // A lease of the saved cookies for a YouTube link, or none: not a YouTube link, an action runs,
  // no session saved, or a host without the method. Host errors, debugging-client failures and
  // file errors pass on, after clean-up.
  QCoro::Task<std::unique_ptr<YouTubeCookieLease>> cookiesFor(std::string link);

  // cookiesFor as the downloader runs borrow it.
  CookieLender lender();

 Q_SIGNALS:
  // After each change of the fields above.
  void changed();

 private:
  QCoro::Task<> _action(std::string op);
  QCoro::Task<> _captureLive(std::optional<std::string> link);
  QCoro::Task<std::optional<std::string>> _savedSession(std::string link);
  std::unique_ptr<YouTubeCookieLease> _writeLease(const std::string& saved);
  void _releaseLease();

  HostChannel& _host;
  Clock _clock;
  DebugChromeLimits _limits;
  bool _connected = false;
  bool _browserOpen = false;
  bool _hasProfile = false;
  bool _busy = false;
  int _leases = 0;
  std::optional<std::string> _error;
};

// The YouTube domain (youtube.com and its subdomains) or its short-link domain (youtu.be).
bool youtubeHost(const std::string& host);

// A cookie domain of YouTube, with or without leading dots, or of its video-delivery domain
// (googlevideo.com and its subdomains).
bool youtubeCookieDomain(const std::string& domain);

// The Netscape cookie file of the YouTube cookies among `cookies` (objects as the debugging
// protocol reports them) that have not expired by `now`.
std::string youtubeCookieFile(const Json& cookies, std::chrono::system_clock::time_point now =
                                                       std::chrono::system_clock::now());

}  // namespace vantle
