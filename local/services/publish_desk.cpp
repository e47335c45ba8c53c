/*
 * Publishes finished movies to video and social platforms through the host's browser and records
 * how each attempt ended. The desk marks a due target as running, hands its movie to the browser,
 * and turns the page that comes back into published, a wait for a person, or another try. Page
 * classification is strict: only an https post page on one of the platform's own domains counts as
 * published, and unclear pages go to a person. Retries are counted in the ledger, and the last
 * event that needs attention is both shown as a notice and returned to the caller.
 */
#include "local/services/publish_desk.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <exception>
#include <map>
#include <utility>

#include "local/channel/quota_exception.h"

namespace vantle {
namespace {

constexpr const char* kBrowserMethod = "publishBrowser";
constexpr const char* kNoticeMethod = "publishNotice";
constexpr const char* kBrowserUnavailable = "browser_unavailable";

// The one list of known platforms: a name missing here has no allowed host, so its pages can never
// count as published.
const std::map<std::string, std::vector<std::string>>& platformDomains() {
  static const std::map<std::string, std::vector<std::string>> domains = {
      {"youtube", {"youtube.com", "youtu.be"}},
      {"instagram", {"instagram.com"}},
      {"threads", {"threads.net", "threads.com"}},
      {"x", {"x.com", "twitter.com"}},
      {"tiktok", {"tiktok.com"}},
      {"rutube", {"rutube.ru"}},
      {"dzen", {"dzen.ru"}}};
  return domains;
}

// The post pages of each platform but YouTube, whose links take more than a path pattern.
const std::map<std::string, QRegularExpression>& postPaths() {
  // The patterns are anchored at both ends, so a longer or shorter path fails: "/reel/abc/"
  // matches for instagram, "/reel/" and "/reel/abc/edit" do not.
  static const std::map<std::string, QRegularExpression> paths = {
      {"instagram", QRegularExpression("^/(reel|p)/[^/]+/?$")},
      {"threads", QRegularExpression("^/@[^/]+/post/[^/]+/?$")},
      {"tiktok", QRegularExpression("^/@[^/]+/video/[0-9]+/?$")},
      {"x", QRegularExpression("^/[^/]+/status/[0-9]+/?$")},
      {"rutube", QRegularExpression("^/video/[a-z0-9]+/?$")},
      {"dzen", QRegularExpression("^/video/watch/[^/]+/?$")}};
  return paths;
}

// The added dot keeps lookalikes out: "m.youtube.com" belongs to "youtube.com", "notyoutube.com"
// does not. Case counts, so callers pass the host in lower case.
bool hostIn(const QString& host, const QString& domain) {
  return host == domain || host.endsWith("." + domain);
}

// A short link needs something after the slash, a watch page a non-empty "v", and a shorts page
// exactly one segment. So "/watch?v=abc" is a post and "/watch" alone is not.
bool isYouTubePost(const QUrl& url) {
  const QString path = url.path();
  if (hostIn(url.host().toLower(), "youtu.be")) return path.size() > 1;
  if (path == "/watch") return !QUrlQuery(url).queryItemValue("v").isEmpty();
  static const QRegularExpression shorts("^/shorts/[^/]+$");
  return shorts.match(path).hasMatch();
}

bool isPostPage(const QUrl& url, const std::string& platform) {
  if (platform == "youtube") return isYouTubePost(url);
  const auto pattern = postPaths().find(platform);
  return pattern != postPaths().end() && pattern->second.match(url.path()).hasMatch();
}

// The pages where a platform's accounts sign in live under "accounts".
bool isSignInService(const QUrl& url) {
  return url.host().toLower().startsWith("accounts.") || url.path().startsWith("/accounts/");
}

// Expects text already in lower case.
bool mentionsSignIn(const QString& text) {
  return text.contains("login") || text.contains("signin") || text.contains("sign-in");
}

// A missing key and a value that is not a string both give an empty text, so a page whose "url" is
// a number is treated like one without an address.
QString textField(const Json& page, const char* key) {
  const auto field = page.find(key);
  if (field == page.end() || !field->is_string()) return {};
  return QString::fromStdString(field->get<std::string>());
}

// Unknown words fall to login, which makes the desk call a person instead of trusting a reply it
// cannot read.
PublishPage pageOfWord(const std::string& word) {
  if (word == "signed_in") return PublishPage::signedInHome;
  if (word == "published") return PublishPage::published;
  if (word == "captcha") return PublishPage::captcha;
  if (word == "offline") return PublishPage::offline;
  return PublishPage::login;
}

}  // namespace

// The order of the checks decides the result. A failed load or a missing address is offline and
// may be retried; a captcha is recognised before the host is checked, so one shown on another
// domain still counts; everything unproven ends as login.
PublishPage classifyBrowse(const Json& page, const std::string& op, const std::string& platform) {
  if (!page.is_object()) return PublishPage::login;
  const auto failed = page.find("failed");
  const QString address = textField(page, "url");
  if ((failed != page.end() && *failed == true) || address.isEmpty()) return PublishPage::offline;
  const QString lowerAddress = address.toLower();
  const QString lowerTitle = textField(page, "title").toLower();
  if (lowerAddress.contains("captcha") || lowerTitle.contains("captcha")) {
    return PublishPage::captcha;
  }
  const QUrl url(address, QUrl::StrictMode);
  // An address without a host, such as "about:blank", stops here as well.
  if (!url.isValid() || !publishHostAllowed(platform, url.host().toStdString())) {
    return PublishPage::login;
  }
  // For the home page the address proves nothing about the account, so only a literal true in
  // "signedIn" counts.
  if (op == "home") {
    const auto signedIn = page.find("signedIn");
    return signedIn != page.end() && *signedIn == true ? PublishPage::signedInHome
                                                       : PublishPage::login;
  }
  // Checked before the post pattern, so a sign-in or checkpoint address cannot pass as a
  // publication because its path happens to fit.
  if (mentionsSignIn(lowerAddress) || mentionsSignIn(lowerTitle) || isSignInService(url) ||
      lowerAddress.contains("checkpoint")) {
    return PublishPage::login;
  }
  if (url.scheme().toLower() != "https") return PublishPage::login;
  // For x, "/ann/status/12" is published, while "/home" is login and so goes to a person.
  return isPostPage(url, platform) ? PublishPage::published : PublishPage::login;
}

bool publishHostAllowed(const std::string& platform, const std::string& host) {
  const auto domains = platformDomains().find(platform);
  if (domains == platformDomains().end()) return false;
  const QString lowerHost = QString::fromStdString(host).toLower();
  for (const auto& domain : domains->second) {
    if (hostIn(lowerHost, QString::fromStdString(domain))) return true;
  }
  return false;
}

// Both kinds of host failure become one QuotaException, which tells the desk that no attempt took
// place. A text reply is read as a page word, and other replies are classified as a page. The
// platform is copied into the arguments, not moved, because the classification needs it after the
// await.
QCoro::Task<PublishPage> ChannelBrowser::publish(PublishRequest request) {
  Json tags = Json::array();
  for (auto& tag : request.tags) tags.push_back(std::move(tag));
  // Built before the await: GCC 12 miscompiles braced temporaries inside a co_await expression.
  Json arguments = {{"op", "publish"},
                    {"platform", request.platform},
                    {"filePath", std::move(request.filePath)},
                    {"title", std::move(request.title)},
                    {"summary", std::move(request.summary)},
                    {"tags", std::move(tags)}};
  Json reply;
  bool reached = true;
  try {
    reply = co_await _channel->invoke(kBrowserMethod, std::move(arguments));
  } catch (const MissingMethod&) {
    reached = false;
  } catch (const HostError&) {
    reached = false;
  }
  if (!reached) throw QuotaException(kBrowserUnavailable);
  if (reply.is_string()) co_return pageOfWord(reply.get<std::string>());
  // Nothing but a page map shows a publication: any other reply needs a person to look.
  co_return classifyBrowse(reply, "publish", request.platform);
}

QCoro::Task<> ChannelNotifier::show(PublishEvent event) {
  Json arguments = {{"targetId", std::move(event.targetId)},
                    {"platform", std::move(event.platform)},
                    {"reason", std::move(event.reason)},
                    {"human", event.human}};
  // The target's new status is already recorded when a notice goes out, so a host that cannot show
  // it must not make the publishing step fail.
  try {
    co_await _channel->invoke(kNoticeMethod, std::move(arguments));
  } catch (const MissingMethod&) {
  } catch (const HostError&) {
  }
}

std::unique_ptr<ChannelBrowser> platformBrowser(HostChannel& channel) {
  return std::make_unique<ChannelBrowser>(channel);
}

std::unique_ptr<ChannelNotifier> platformNotifier(HostChannel& channel) {
  return std::make_unique<ChannelNotifier>(channel);
}

PublishDesk::PublishDesk(Ledger& ledger, std::unique_ptr<EmbeddedBrowser> browser,
                         std::unique_ptr<LocalNotifier> notifier, Clock clock)
    : _records(ledger),
      _browser(std::move(browser)),
      _notifier(std::move(notifier)),
      _clock(std::move(clock)) {}

std::vector<PublishTarget> PublishDesk::targets() { return _records.targets(); }

PlatformAccounts PublishDesk::accounts() { return _records.accounts(); }

// Takes up a target that waited for a person, then runs the other due targets. If this one needs a
// person again, the rest are left for later; otherwise its own event, such as a final failure,
// goes before theirs.
QCoro::Task<std::optional<PublishEvent>> PublishDesk::continueTarget(std::string id) {
  const auto target = _records.target(id);
  if (!target) throw QuotaException("not_found");
  if (target->status != "needs_human") throw QuotaException("invalid_spec");
  _mark(id, "scheduled", std::nullopt, target->retries);
  // Clears the event of an earlier run, which would otherwise be returned as this target's own.
  _lastEvent.reset();
  const bool waitsAgain = co_await _step(id) == "needs_human";
  // A copy: QCoro moves a named value out of `co_return`, and the desk keeps its last event.
  std::optional<PublishEvent> own = _lastEvent;
  if (waitsAgain) co_return own;
  // An offline result puts the target back as scheduled, so it may be due again at once; skipping
  // it prevents a second try in the same call.
  std::set<std::string> skip = {id};
  std::optional<PublishEvent> others = co_await runDue(std::move(skip));
  co_return own ? own : others;
}

// Works through the due targets one after another and returns the last event, if any. It stops at
// the first target that needs a person, and those after it stay scheduled.
QCoro::Task<std::optional<PublishEvent>> PublishDesk::runDue(std::set<std::string> skip) {
  _lastEvent.reset();
  // The due list is taken once: a target put back for a retry waits for the next run.
  for (const auto& id : _records.dueTargetIds(utcTimestamp(_clock()))) {
    if (skip.count(id) > 0) continue;
    if (co_await _step(id) == "needs_human") break;
  }
  std::optional<PublishEvent> last = _lastEvent;
  co_return last;
}

// Makes one attempt and returns the status it recorded. Callers look for "needs_human" to know
// when to stop.
QCoro::Task<std::string> PublishDesk::_step(std::string id) {
  const auto target = _records.target(id);
  if (!target) throw QuotaException("not_found");
  _mark(id, "running", std::nullopt, target->retries);
  auto movie = _records.movieFor(target->descriptionId);
  // A missing movie uses up a try just as an offline page does.
  if (!movie) co_return co_await _retry(id, target->platform, target->retries, "missing_output");
  PublishRequest request{target->platform, std::move(movie->filePath), std::move(movie->title),
                         std::move(movie->summary), std::move(movie->tags)};
  PublishPage page = PublishPage::login;
  std::exception_ptr failure;
  try {
    page = co_await _browser->publish(std::move(request));
  } catch (...) {
    // Held until the record is restored below, then thrown on to the caller. The try is not
    // counted, because retries keeps its old value.
    failure = std::current_exception();
  }
  if (failure) {
    // Nothing was published: the target goes back to how it was, or no later run would take it.
    _mark(id, "scheduled", target->failure, target->retries);
    std::rethrow_exception(failure);
  }
  switch (page) {
    case PublishPage::published:
      _mark(id, "published", std::nullopt, target->retries);
      co_return "published";
    case PublishPage::captcha:
    case PublishPage::login: {
      std::string reason = page == PublishPage::captcha ? "captcha" : "login";
      // The reason is recorded before the event takes it over by move.
      _mark(id, "needs_human", reason, target->retries);
      PublishEvent event{id, target->platform, std::move(reason), true};
      co_await _notify(std::move(event));
      co_return "needs_human";
    }
    // A signed-in home page does not show that anything was published, so it is retried like an
    // offline page.
    case PublishPage::offline:
    case PublishPage::signedInHome:
      break;
  }
  co_return co_await _retry(id, target->platform, target->retries, "offline");
}

// Counts the failed try and either schedules the target again or gives up. With kMaxRetries - 2
// earlier tries the count becomes kMaxRetries - 1 and the target is scheduled; the next failure
// reaches the limit and ends it.
QCoro::Task<std::string> PublishDesk::_retry(std::string id, std::string platform, int retries,
                                             std::string reason) {
  const int count = retries + 1;
  if (count < kMaxRetries) {
    _mark(id, "scheduled", reason, count);
    co_return "scheduled";
  }
  // Must come before the event is built, since that moves id and reason away.
  _mark(id, "failed", reason, count);
  // Built before the await: GCC 12 miscompiles braced temporaries inside a co_await expression.
  PublishEvent event{std::move(id), std::move(platform), std::move(reason), false};
  co_await _notify(std::move(event));
  co_return "failed";
}

void PublishDesk::_mark(const std::string& id, const std::string& status,
                        const std::optional<std::string>& failure, int retries) {
  _records.mark(id, status, failure, retries, utcTimestamp(_clock()));
}

QCoro::Task<> PublishDesk::_notify(PublishEvent event) {
  // Stored before the await, so the event is kept for the caller even if showing it fails.
  _lastEvent = event;
  co_await _notifier->show(std::move(event));
}

}  // namespace vantle
