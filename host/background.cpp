#include "host/background.h"

namespace vantle {

void addBackgroundMethods(HostMethods& methods, const HostLaunch& launch) {
  const bool backgroundRender = launch.backgroundRender;
  methods.add("background", [backgroundRender](Json arguments) -> QCoro::Task<Json> {
    const bool takeRender = arguments.is_object() && arguments.value("op", Json()) == "takeRender";
    co_return takeRender&& backgroundRender;
  });
  methods.add("openedTarget", [](Json) -> QCoro::Task<Json> { co_return Json(nullptr); });
}

}  // namespace vantle
