#include "local/services/youtube_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "local/process/private_temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

const char* const kMethod = "youtubeSession";
constexpr int kReadyChecks = 12;
constexpr std::chrono::milliseconds kReadyPause{250};

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

bool endsWithDomain(const std::string& host, const std::string& domain) {
  return host.size() > domain.size() + 1 &&
         host.compare(host.size() - domain.size() - 1, std::string::npos, "." + domain) == 0;
}

Json opArguments(const std::string& op) { return {{"op", op}}; }

Json saveArguments(const std::string& value) { return {{"op", "save"}, {"value", value}}; }

bool isTrue(const Json& reply, const char* key) {
  if (!reply.is_object()) return false;
  const auto found = reply.find(key);
  return found != reply.end() && found->is_boolean() && found->get<bool>();
}

bool hasValue(const Json& reply, const char* key) {
  if (!reply.is_object()) return false;
  const auto found = reply.find(key);
  return found != reply.end() && !found->is_null();
}

// The host of a link that parses, lower-cased by the parser; else empty.
std::string hostOf(const std::string& link) {
  const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
  return url.isValid() ? url.host().toStdString() : std::string();
}

// The link whose page a live capture opens first, so that its cookies are fresh.
std::optional<std::string> pageToOpen(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
  if (!youtubeHost(url.host().toStdString())) return std::nullopt;
  return link;
}

Json createTargetParams(const std::string& url) { return {{"url", url}, {"background", true}}; }
Json attachParams(const std::string& targetId) {
  return {{"targetId", targetId}, {"flatten", true}};
}
Json readyStateParams() { return {{"expression", "document.readyState"}, {"returnByValue", true}}; }
Json closeTargetParams(const std::string& targetId) { return {{"targetId", targetId}}; }

std::string textAt(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool pageReady(const Json& evaluated) {
  const auto result = evaluated.find("result");
  if (result == evaluated.end() || !result->is_object()) return false;
  const std::string state = textAt(*result, "value");
  return state == "complete" || state == "interactive";
}

// Whether the opened page has loaded. While the tab navigates, the page it evaluates in can go
// away under the question, and the browser answers with an error: that answer only means "not
// yet", like any other.
QCoro::Task<bool> pageIsReady(DebugChrome& client, std::string sessionId) {
  try {
    co_return pageReady(
        co_await client.command("Runtime.evaluate", readyStateParams(), std::move(sessionId)));
  } catch (const HostError& error) {
    if (error.code() != "browser_command_failed") throw;
  }
  co_return false;
}

Json youtubeCookies(const Json& cookiesResult) {
  Json kept = Json::array();
  const auto cookies = cookiesResult.find("cookies");
  if (cookies == cookiesResult.end() || !cookies->is_array()) return kept;
  for (const Json& cookie : *cookies) {
    if (cookie.is_object() && youtubeCookieDomain(textAt(cookie, "domain"))) kept.push_back(cookie);
  }
  return kept;
}

std::string sessionText(Json cookies, std::string agent) {
  Json session = Json::object();
  session["cookies"] = std::move(cookies);
  session["userAgent"] = std::move(agent);
  return session.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The text of a cookie field: a text as it is, another value in its JSON form, absent: fallback.
std::string fieldText(const Json& cookie, const char* key, const std::string& fallback) {
  const auto found = cookie.find(key);
  if (found == cookie.end() || found->is_null()) return fallback;
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

bool breaksTheLine(const std::string& text) {
  return text.find_first_of("\t\r\n") != std::string::npos;
}

std::int64_t expiryOf(const Json& cookie) {
  const auto found = cookie.find("expires");
  if (found == cookie.end() || !found->is_number()) return 0;
  const double expires = std::floor(found->get<double>());
  if (!std::isfinite(expires)) return 0;
  return static_cast<std::int64_t>(std::clamp(expires, -9.0e18, 9.0e18));
}

// Removes a lease folder on every way out of its preparation unless it was handed over.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path folder) : _folder(std::move(folder)) {}
  ~FolderGuard() {
    if (_folder.empty()) return;
    std::error_code ignored;
    fs::remove_all(_folder, ignored);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  void release() { _folder.clear(); }

 private:
  fs::path _folder;
};

[[noreturn]] void privateFileError(const fs::path& file, int error) {
  throw fs::filesystem_error("Private session permissions unavailable", file,
                             std::error_code(error, std::generic_category()));
}

// Creates the file for this user alone (mode 600 from the start, never a link or an older file)
// and only then writes the cookies into it.
void writePrivateFile(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) privateFileError(file, errno);
  struct stat info {};
  if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &info) != 0 || (info.st_mode & 07777) != 0600) {
    const int error = errno;
    ::close(fd);
    privateFileError(file, error);
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      throw fs::filesystem_error("cannot write the session cookies", file,
                                 std::error_code(error, std::generic_category()));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    throw fs::filesystem_error("cannot write the session cookies", file,
                               std::error_code(errno, std::generic_category()));
  }
}

// Takes the lease count back when its preparation ends without a lease.
class PendingLease {
 public:
  explicit PendingLease(std::function<void()> release) : _release(std::move(release)) {}
  ~PendingLease() {
    if (_release) _release();
  }
  PendingLease(const PendingLease&) = delete;
  PendingLease& operator=(const PendingLease&) = delete;
  void handOver() { _release = nullptr; }

 private:
  std::function<void()> _release;
};

QCoro::Task<std::unique_ptr<DownloaderLease>> lendFrom(QPointer<YouTubeSession> session,
                                                       std::string link) {
  if (!session) co_return std::unique_ptr<DownloaderLease>();
  std::unique_ptr<YouTubeCookieLease> lease = co_await session->cookiesFor(std::move(link));
  co_return std::unique_ptr<DownloaderLease>(std::move(lease));
}

}  // namespace

bool youtubeHost(const std::string& host) {
  const std::string lower = lowerAscii(host);
  return lower == "youtube.com" || endsWithDomain(lower, "youtube.com") || lower == "youtu.be";
}

bool youtubeCookieDomain(const std::string& domain) {
  std::string lower = lowerAscii(domain);
  lower.erase(0, lower.find_first_not_of('.') == std::string::npos ? lower.size()
                                                                   : lower.find_first_not_of('.'));
  return youtubeHost(lower) || lower == "googlevideo.com" ||
         endsWithDomain(lower, "googlevideo.com");
}

std::string youtubeCookieFile(const Json& cookies, std::chrono::system_clock::time_point now) {
  const std::int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string text = "# Netscape HTTP Cookie File\n";
  if (!cookies.is_array()) return text;
  for (const Json& cookie : cookies) {
    if (!cookie.is_object()) continue;
    const std::string domain = fieldText(cookie, "domain", "");
    const std::string name = fieldText(cookie, "name", "");
    const std::string value = fieldText(cookie, "value", "");
    const std::string path = fieldText(cookie, "path", "/");
    if (!youtubeCookieDomain(domain) || name.empty()) continue;
    if (breaksTheLine(domain) || breaksTheLine(name) || breaksTheLine(value) ||
        breaksTheLine(path)) {
      continue;
    }
    const std::int64_t expiry = expiryOf(cookie);
    if (expiry > 0 && expiry < nowSeconds) continue;
    text += (isTrue(cookie, "httpOnly") ? "#HttpOnly_" : "") + domain + "\t" +
            (domain.rfind('.', 0) == 0 ? "TRUE" : "FALSE") + "\t" + path + "\t" +
            (isTrue(cookie, "secure") ? "TRUE" : "FALSE") + "\t" +
            std::to_string(expiry > 0 ? expiry : 0) + "\t" + name + "\t" + value + "\n";
  }
  return text;
}

YouTubeCookieLease::YouTubeCookieLease(fs::path directory, fs::path file, std::string userAgent,
                                       std::function<void()> onClose)
    : _directory(std::move(directory)),
      _file(std::move(file)),
      _userAgent(std::move(userAgent)),
      _onClose(std::move(onClose)) {}

YouTubeCookieLease::~YouTubeCookieLease() {
  try {
    close();
  } catch (...) {
    // A destructor has nobody to tell; the folder was tried.
  }
}

std::vector<std::string> YouTubeCookieLease::arguments() const {
  std::vector<std::string> arguments{"--cookies", _file.string()};
  if (!_userAgent.empty()) arguments.insert(arguments.end(), {"--user-agent", _userAgent});
  return arguments;
}

void YouTubeCookieLease::close() {
  if (_closed) return;
  _closed = true;
  try {
    fs::remove_all(_directory);
  } catch (...) {
    if (_onClose) _onClose();
    throw;
  }
  if (_onClose) _onClose();
}

YouTubeSession::YouTubeSession(HostChannel& host, Clock clock, DebugChromeLimits limits)
    : _host(host), _clock(std::move(clock)), _limits(limits) {}

QCoro::Task<> YouTubeSession::refresh() {
  QPointer<YouTubeSession> self(this);
  std::optional<Json> status;
  try {
    status = co_await _host.invoke(kMethod, opArguments("status"));
  } catch (const MissingMethod&) {
  } catch (const HostError&) {
  }
  if (!self) co_return;
  if (status) {
    _connected = isTrue(*status, "connected");
    _browserOpen = isTrue(*status, "browserOpen");
    _hasProfile = isTrue(*status, "hasProfile");
  }
  emit changed();
}

QCoro::Task<> YouTubeSession::open() { return _action("open"); }
QCoro::Task<> YouTubeSession::capture() { return _action("capture"); }
QCoro::Task<> YouTubeSession::disconnect() { return _action("disconnect"); }

QCoro::Task<> YouTubeSession::_action(std::string op) {
  if (_busy || _leases >= 1) co_return;
  QPointer<YouTubeSession> self(this);
  _busy = true;
  _error.reset();
  emit changed();
  std::optional<std::string> failure;
  try {
    if (op == "capture") {
      co_await _captureLive(std::nullopt);
    } else {
      co_await _host.invoke(kMethod, opArguments(op));
    }
  } catch (const HostError& error) {
    failure = error.code();
  } catch (...) {
    failure = "youtube_connect_failed";
  }
  if (!self) co_return;
  _error = failure;
  co_await refresh();
  if (!self) co_return;
  _busy = false;
  emit changed();
}

QCoro::Task<> YouTubeSession::_captureLive(std::optional<std::string> link) {
  const Json status = co_await _host.invoke(kMethod, opArguments("status"));
  const bool live =
      isTrue(status, "browserOpen") || hasValue(status, "port") || hasValue(status, "endpoint");
  if (!live) {
    if (!isTrue(status, "connected")) throw HostError("youtube_browser_closed");
    co_return;  // nothing to read; the saved session stays as it is
  }
  const DebugChromeLimits limits = _limits;
  HostChannel& host = _host;
  std::unique_ptr<DebugChrome> client = co_await DebugChrome::connect(host, limits);
  std::optional<std::string> targetId;
  Json cookies = Json::object();
  Json version = Json::object();
  std::exception_ptr failure;
  try {
    if (const auto page = pageToOpen(link)) {
      const Json created =
          co_await client->command("Target.createTarget", createTargetParams(*page));
      targetId = textAt(created, "targetId");
      const Json attached =
          co_await client->command("Target.attachToTarget", attachParams(*targetId));
      const std::string sessionId = textAt(attached, "sessionId");
      for (int check = 0; check < kReadyChecks; ++check) {
        if (co_await pageIsReady(*client, sessionId)) break;
        co_await QCoro::sleepFor(kReadyPause);
      }
    }
    cookies = co_await client->command("Storage.getCookies");
    version = co_await client->command("Browser.getVersion");
  } catch (...) {
    failure = std::current_exception();
  }
  if (targetId) {
    try {
      co_await client->command("Target.closeTarget", closeTargetParams(*targetId));
    } catch (...) {
      // The tab goes with the browser anyway; its closing decides nothing.
    }
  }
  client->close();
  if (failure) std::rethrow_exception(failure);
  co_await host.invoke(
      kMethod, saveArguments(sessionText(youtubeCookies(cookies), textAt(version, "userAgent"))));
}

QCoro::Task<std::unique_ptr<YouTubeCookieLease>> YouTubeSession::cookiesFor(std::string link) {
  if (!youtubeHost(hostOf(link)) || _busy) co_return std::unique_ptr<YouTubeCookieLease>();
  QPointer<YouTubeSession> self(this);
  ++_leases;
  emit changed();
  PendingLease pending([self] {
    if (self) self->_releaseLease();
  });
  std::optional<std::string> saved;
  try {
    saved = co_await _savedSession(link);
  } catch (const MissingMethod&) {
    saved.reset();
  }
  if (!saved || !self) co_return std::unique_ptr<YouTubeCookieLease>();
  std::unique_ptr<YouTubeCookieLease> lease = _writeLease(*saved);
  pending.handOver();
  co_return lease;
}

// The saved session text, after a live browser refreshed it; none when nothing is saved.
QCoro::Task<std::optional<std::string>> YouTubeSession::_savedSession(std::string link) {
  HostChannel& host = _host;
  co_await host.invoke(kMethod, opArguments("ensure"));
  const Json status = co_await host.invoke(kMethod, opArguments("status"));
  if (isTrue(status, "browserOpen")) co_await _captureLive(link);
  const Json saved = co_await host.invoke(kMethod, opArguments("read"));
  if (!saved.is_string() || saved.get<std::string>().empty()) co_return std::nullopt;
  co_return saved.get<std::string>();
}

std::unique_ptr<YouTubeCookieLease> YouTubeSession::_writeLease(const std::string& saved) {
  const Json session = readJsonOrThrow(saved);
  const Json cookies =
      session.is_object() && session.contains("cookies") ? session["cookies"] : Json::array();
  const std::string agent = session.is_object() ? textAt(session, "userAgent") : std::string();
  const std::string text = youtubeCookieFile(cookies, _clock());

  const fs::path folder = makePrivateTempDir("vantle-youtube-");
  FolderGuard guard(folder);
  const fs::path file = folder / "session.cookies";
  writePrivateFile(file, text);
  QPointer<YouTubeSession> self(this);
  auto lease = std::make_unique<YouTubeCookieLease>(folder, file, agent, [self] {
    if (self) self->_releaseLease();
  });
  guard.release();
  return lease;
}

void YouTubeSession::_releaseLease() {
  --_leases;
  emit changed();
}

CookieLender YouTubeSession::lender() {
  QPointer<YouTubeSession> self(this);
  return [self](std::string link) { return lendFrom(self, std::move(link)); };
}

}  // namespace vantle
