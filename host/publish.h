#pragma once

#include <QCoro/QCoroTask>

#include "host/host_launch.h"
#include "host/host_methods.h"
#include "local/channel/json.h"

namespace vantle {

// Publishing help from the desktop:
//   "publishBrowser" -> this host has no publishing browser: HostError "browser_unavailable".
//   "publishNotice" {"targetId", "platform", "reason", "human"} -> a desktop notification when
//     the session bus offers a notification service, else nothing. Answers null and never fails:
//     the notice is a courtesy, the publishing state is kept by the application.
QCoro::Task<Json> publishBrowser(Json arguments);
QCoro::Task<Json> publishNotice(Json arguments);

void addPublishMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
