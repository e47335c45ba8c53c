#pragma once

// The records of publications of finished movies on the video platforms, and the runner that
// publishes due targets through the host's publishing browser. The desktop application only lists
// the records; the runner is there for a host that can publish, and nothing starts it here.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "local/channel/clock.h"
#include "local/channel/host_channel.h"
#include "local/channel/json.h"
#include "local/store/ledger.h"
#include "local/store/publish_records.h"

namespace vantle {

// One movie to publish on one platform.
struct PublishRequest {
  std::string platform;
  std::string filePath;
  std::string title;
  std::string summary;
  std::vector<std::string> tags;

  bool operator==(const PublishRequest&) const = default;
};

// Where the publishing browser ended.
enum class PublishPage { captcha, login, offline, published, signedInHome };

// A change of a target that the user hears of.
struct PublishEvent {
  std::string targetId;
  std::string platform;
  std::string reason;
  bool human = false;  // a person must act (solve a challenge, sign in) before it can go on

  bool operator==(const PublishEvent&) const = default;
};

class EmbeddedBrowser {
 public:
  virtual ~EmbeddedBrowser() = default;

  // Publishes the movie; a browser that cannot be reached fails with the coded failure
  // "browser_unavailable".
  virtual QCoro::Task<PublishPage> publish(PublishRequest request) = 0;
};

class LocalNotifier {
 public:
  virtual ~LocalNotifier() = default;

  // Tells the user; never fails.
  virtual QCoro::Task<> show(PublishEvent event) = 0;
};

// The host's publishing browser, over the channel method "publishBrowser". The channel must
// outlive the browser and every task it started.
class ChannelBrowser : public EmbeddedBrowser {
 public:
  explicit ChannelBrowser(HostChannel& channel) : _channel(&channel) {}

  // A page map is classified; a word names the page ("signed_in", "published", "captcha",
  // "offline"), any other reply is a sign-in page. No handler or a host error is
  // "browser_unavailable".
  QCoro::Task<PublishPage> publish(PublishRequest request) override;

 private:
  HostChannel* _channel;
};

// The host's notifications, over the channel method "publishNotice". The channel must outlive the
// notifier and every task it started.
class ChannelNotifier : public LocalNotifier {
 public:
  explicit ChannelNotifier(HostChannel& channel) : _channel(&channel) {}

  // A host without the method or one that fails is ignored: a lost notice loses no record.
  QCoro::Task<> show(PublishEvent event) override;

 private:
  HostChannel* _channel;
};

std::unique_ptr<ChannelBrowser> platformBrowser(HostChannel& channel);
std::unique_ptr<ChannelNotifier> platformNotifier(HostChannel& channel);

// Where a browser page map {"failed", "url", "title", "signedIn"} shows the browser ended, after
// the operation `op` ("publish", or "home" for a look at the signed-in home page) on `platform`.
PublishPage classifyBrowse(const Json& page, const std::string& op, const std::string& platform);

// Whether `host` is one of the platform's domains or a subdomain of one; false for a platform
// that is not one of kPublishPlatforms.
bool publishHostAllowed(const std::string& platform, const std::string& host);

class PublishDesk {
 public:
  // A target that failed this many times in a row is given up.
  static constexpr int kMaxRetries = 3;

  // The ledger must outlive the desk; the desk must outlive every task it started.
  PublishDesk(Ledger& ledger, std::unique_ptr<EmbeddedBrowser> browser,
              std::unique_ptr<LocalNotifier> notifier, Clock clock = systemClock());

  // Every target, by scheduled time, then creation time.
  std::vector<PublishTarget> targets();
  // Every platform, in the fixed order, with whether its account is signed in.
  PlatformAccounts accounts();

  // Runs a target that waits for a person again: "not_found" without it, "invalid_spec" when it
  // does not wait. Then runs the other due targets unless it waits again. Answers its own event,
  // else the run's.
  QCoro::Task<std::optional<PublishEvent>> continueTarget(std::string id);
  // Runs every due target but those in `skip`, stopping after one that needs a person. Answers
  // the run's last event. A browser that cannot be reached stops the run with its failure and
  // leaves the target scheduled.
  QCoro::Task<std::optional<PublishEvent>> runDue(std::set<std::string> skip = {});

  // The last event of the latest run.
  const std::optional<PublishEvent>& lastEvent() const { return _lastEvent; }

 private:
  // Publishes one target; answers the status it ended in.
  QCoro::Task<std::string> _step(std::string id);
  QCoro::Task<std::string> _retry(std::string id, std::string platform, int retries,
                                  std::string reason);
  void _mark(const std::string& id, const std::string& status,
             const std::optional<std::string>& failure, int retries);
  QCoro::Task<> _notify(PublishEvent event);

  PublishRecords _records;
  std::unique_ptr<EmbeddedBrowser> _browser;
  std::unique_ptr<LocalNotifier> _notifier;
  Clock _clock;
  std::optional<PublishEvent> _lastEvent;
};

}  // namespace vantle
