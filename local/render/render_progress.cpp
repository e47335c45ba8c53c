/*
 * Asks the host for one movie's progress and turns host errors and non-numeric replies into
 * nullopt.
 */
#include "local/render/render_progress.h"

#include <algorithm>
#include <utility>

namespace vantle {

// `host` is held by reference across the suspension, so it must outlive the task; `dest` is kept
// by value.
QCoro::Task<std::optional<double>> askRenderProgress(HostChannel& host, std::string dest) {
  // Named first: GCC 12 miscompiles a string literal argument inside co_await.
  std::string method = "renderProgress";
  Json arguments = {{"dest", std::move(dest)}};
  Json reply;
  try {
    reply = co_await host.invoke(std::move(method), std::move(arguments));
  } catch (const MissingMethod&) {
    co_return std::nullopt;
  } catch (const HostError&) {
    co_return std::nullopt;
  }
  if (!reply.is_number()) co_return std::nullopt;
  co_return std::clamp(reply.get<double>(), 0.0, 1.0);
}

}  // namespace vantle
