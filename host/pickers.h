#pragma once

#include <QCoro/QCoroTask>

#include "host/host_launch.h"
#include "host/host_methods.h"
#include "local/channel/json.h"

namespace vantle {

// The file pickers. Each chosen file is answered as {"name": its file name, "bytes": its size,
// "uri": its absolute path}; a cancelled picker answers null.
//   "pickVideos" -> a list of such maps (several videos at once)
//   "pickVideo"  -> one map (one video)
//   "pickMark"   -> one map (one logo: an image, a GIF or a short video)
QCoro::Task<Json> pickVideos(Json arguments);
QCoro::Task<Json> pickVideo(Json arguments);
QCoro::Task<Json> pickMark(Json arguments);

void addPickerMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
