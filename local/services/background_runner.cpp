#include "local/services/background_runner.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "local/channel/within_limit.h"

namespace vantle {

QCoro::Task<bool> ChannelBackground::takeRender() {
  if (std::getenv(kTestHarnessVariable) != nullptr) co_return false;
  Json arguments = {{"op", "takeRender"}};
  try {
    const auto reply = co_await withinLimit(_channel->invoke("background", std::move(arguments)),
                                            std::chrono::milliseconds(0));
    co_return reply.has_value() && *reply == Json(true);
  } catch (const HostError&) {
    co_return false;
  } catch (const MissingMethod&) {
    co_return false;
  } catch (const std::exception&) {
    // Whatever else goes wrong on the way, this launch is not a background render.
    co_return false;
  }
}

std::unique_ptr<BackgroundPort> platformBackground(HostChannel& channel) {
  return std::make_unique<ChannelBackground>(channel);
}

BackgroundRunner::BackgroundRunner(HostChannel& channel, std::unique_ptr<BackgroundPort> port,
                                   PublishDesk* desk, Intake& intake, RenderJob render,
                                   JobStarted started)
    : _channel(&channel),
      _port(std::move(port)),
      _desk(desk),
      _intake(&intake),
      _render(std::move(render)),
      _started(std::move(started)) {}

QCoro::Task<std::vector<std::string>> BackgroundRunner::backgroundRefresh() {
  // The list is taken once: a job queued while this runs waits for the next launch.
  std::vector<std::string> ids = _intake->queuedJobIds();
  for (std::size_t position = 0; position < ids.size(); ++position) {
    if (_started) _started(position, ids);
    co_await _render(ids[position]);
  }
  co_return ids;
}

std::optional<PublishEvent> BackgroundRunner::arrive() const { return std::nullopt; }

std::optional<PublishEvent> BackgroundRunner::returnedToForeground() {
  _foreground = true;
  return arrive();
}

QCoro::Task<std::optional<std::string>> BackgroundRunner::openedTarget() {
  try {
    const Json reply = co_await _channel->invoke("openedTarget");
    if (reply.is_string()) co_return reply.get<std::string>();
  } catch (const HostError&) {
  } catch (const MissingMethod&) {
  }
  co_return std::nullopt;
}

}  // namespace vantle
