/*
 * Builds one table of handlers at construction, then answers calls by looking up their names in
 * it.
 */
#include "host/linux_host.h"

#include <utility>

#include "host/background.h"
#include "host/browser.h"
#include "host/media.h"
#include "host/movies.h"
#include "host/pickers.h"
#include "host/publish.h"
#include "host/secrets.h"
#include "host/startup.h"

namespace vantle {

// Registration gets the member `_launch`, since the parameter has been moved from by then.
LinuxHost::LinuxHost(HostLaunch launch) : _launch(std::move(launch)) {
  // One line per group of methods; each group lives in its own file.
  addStartupMethods(_methods, _launch);
  addMediaMethods(_methods, _launch);
  addSecretsMethods(_methods, _launch);
  addBrowserMethods(_methods, _launch);
  addPickerMethods(_methods, _launch);
  addMovieMethods(_methods, _launch);
  addBackgroundMethods(_methods, _launch);
  addPublishMethods(_methods, _launch);
}

QCoro::Task<Json> LinuxHost::invoke(std::string method, Json arguments) {
  const HostMethod* handler = _methods.find(method);
  // Thrown inside a coroutine, this reaches the caller when the task is awaited, not from the call
  // to invoke itself.
  if (handler == nullptr) throw MissingMethod(method);
  co_return co_await (*handler)(std::move(arguments));
}

}  // namespace vantle
