#pragma once

#include <string>

#include "host/host_launch.h"
#include "host/host_methods.h"
#include "local/channel/host_channel.h"

namespace vantle {

// The Linux app host's side of "vantle/local", answered in-process: every call goes through the
// one table of methods, and a method no group has registered answers MissingMethod, just as an
// older host would, so the application takes its described fallback.
class LinuxHost : public HostChannel {
 public:
  explicit LinuxHost(HostLaunch launch);

  QCoro::Task<Json> invoke(std::string method, Json arguments = nullptr) override;

  const HostMethods& methods() const { return _methods; }

 private:
  HostLaunch _launch;
  HostMethods _methods;
};

}  // namespace vantle
