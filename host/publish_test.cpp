#include "host/publish.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/linux_host.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

const Json kNotice{
    {"targetId", "t1"}, {"platform", "tiktok"}, {"reason", "login_required"}, {"human", true}};

TEST(PublishTest, BrowserIsUnavailable) {
  LinuxHost host(HostLaunch{});
  try {
    runToEnd(host.invoke("publishBrowser", Json{{"op", "publish"}, {"platform", "tiktok"}}));
    ADD_FAILURE() << "answered";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), "browser_unavailable");
  }
}

// Whatever bus the tests run with (often none), a notice answers null.
TEST(PublishTest, NoticeNeverFails) {
  LinuxHost host(HostLaunch{});
  for (const Json& arguments : {kNotice, Json(nullptr), Json{{"platform", 3}}}) {
    EXPECT_TRUE(runToEnd(host.invoke("publishNotice", arguments)).is_null()) << arguments.dump();
  }
}

// Stands in for the desktop's notification daemon on a session bus of the test's own.
class FakeNotifier : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QString summary;
  QString body;

  Q_SIGNAL void notified();

 public Q_SLOTS:
  // NOLINTNEXTLINE(readability-identifier-naming): the name the bus calls
  uint Notify(const QString& /*app*/, uint /*replaces*/, const QString& /*icon*/,
              const QString& summaryText, const QString& bodyText, const QStringList& /*actions*/,
              const QVariantMap& /*hints*/, int /*timeout*/) {
    summary = summaryText;
    body = bodyText;
    emit notified();
    return 1;
  }
};

QCoro::Task<bool> noticeArrives(LinuxHost& host, FakeNotifier& notifier) {
  co_await host.invoke("publishNotice", kNotice);
  // Only a safeguard against a hang: the call normally arrives within milliseconds.
  const auto arrived = co_await qCoro(&notifier, &FakeNotifier::notified, std::chrono::seconds(30));
  co_return arrived.has_value();
}

TEST(PublishTest, NoticeReachesTheNotificationService) {
  if (std::getenv("VANTLE_PRIVATE_BUS") == nullptr) {
    // The test runs itself again under a session bus that goes away with it.
    ProcessRequest request;
    request.program = "dbus-run-session";
    request.arguments = {"--", "env", "VANTLE_PRIVATE_BUS=1",
                         fs::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=PublishTest.*"};
    request.timeLimit = std::chrono::seconds(120);
    const ProcessResult result = runProcessSync(request);
    const std::string output = result.standardOutput + result.standardError;
    if (output.find("[ RUN      ]") == std::string::npos) GTEST_SKIP() << "no bus: " << output;
    EXPECT_TRUE(result.succeeded()) << output;
    EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << output;
    return;
  }
  LinuxHost host(HostLaunch{});
  // Without the service on the bus: nothing, and no failure.
  EXPECT_TRUE(runToEnd(host.invoke("publishNotice", kNotice)).is_null());

  FakeNotifier notifier;
  QDBusConnection daemon =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifier"));
  ASSERT_TRUE(daemon.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifier,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(daemon.registerService(QStringLiteral("org.freedesktop.Notifications")));
  EXPECT_TRUE(runToEnd(noticeArrives(host, notifier)));
  EXPECT_EQ(notifier.summary, QStringLiteral("Vantle"));
  EXPECT_TRUE(notifier.body.contains(QStringLiteral("tiktok"))) << notifier.body.toStdString();
  daemon.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifier"));
}

}  // namespace
}  // namespace vantle

#include "publish_test.moc"
