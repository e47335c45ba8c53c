/*
 * Sends a desktop notification over the D-Bus session bus when publishing stops, and refuses
 * requests for a publishing browser. publishNotice first asks notificationsOffered whether a
 * service can take the call, then sends noticeBody's text. Both of its returns answer null, so a
 * caller cannot tell a sent notice from a skipped one.
 */
#include "host/publish.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <string>

#include "local/channel/host_channel.h"

namespace vantle {
namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

// A missing key or a value of another type gives an empty string instead of an exception:
// {"platform": 3} ends up as "a platform" in the notice.
QString textOf(const Json& arguments, const char* key) {
  if (!arguments.is_object()) return {};
  auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

QString noticeBody(const Json& arguments) {
  QString platform = textOf(arguments, "platform");
  if (platform.isEmpty()) platform = QStringLiteral("a platform");
  // value() throws on anything but an object, hence the check before it. Only a JSON true counts:
  // 1 or "true" compares unequal.
  const bool human = arguments.is_object() && arguments.value("human", Json(false)) == true;
  if (human) return QStringLiteral("Publishing on %1 needs you in Vantle.").arg(platform);
  return QStringLiteral("Publishing on %1 stopped. Open Vantle to see why.").arg(platform);
}

bool notificationsOffered(const QDBusConnection& bus) {
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (bus.interface()->isServiceRegistered(kNotifications)) return true;
  // A notification daemon is often started by the bus on the first call.
  return bus.interface()->activatableServiceNames().value().contains(kNotifications);
}

}  // namespace

QCoro::Task<Json> publishNotice(Json arguments) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!notificationsOffered(bus)) co_return Json(nullptr);
  QDBusMessage notify = QDBusMessage::createMethodCall(
      kNotifications, QStringLiteral("/org/freedesktop/Notifications"), kNotifications,
      QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
  // daemon's own).
  notify << QStringLiteral("Vantle") << 0U << QString() << QStringLiteral("Vantle")
         << noticeBody(arguments) << QStringList() << QVariantMap() << -1;
  // Nobody waits for the daemon's answer: a notice it drops changes nothing.
  bus.asyncCall(notify);
  co_return Json(nullptr);
}

QCoro::Task<Json> publishBrowser(Json) {
  throw HostError("browser_unavailable");
  // Never reached, but it makes this function a coroutine, so the error is kept in the task and
  // thrown where the task is awaited.
  co_return Json(nullptr);
}

void addPublishMethods(HostMethods& methods, const HostLaunch&) {
  methods.add("publishBrowser", publishBrowser);
  methods.add("publishNotice", publishNotice);
}

}  // namespace vantle
