#pragma once

// When the app host launches the application only to finish work in the background, the
// application renders every queued job once at start. The runner holds what that takes: the port
// that asks the host whether this launch is such a hand-over, the store's Intake, and the step
// that renders one job. The controller builds one runner and calls it from its launch and
// foreground steps.

#include <QCoro/QCoroTask>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/services/publish_desk.h"
#include "local/store/intake.h"

namespace vantle {

// The desktop system this build runs on.
enum class DeviceHost { linux };

// The environment variable the test main sets: under it no launch is a hand-over, so no test
// renders the queue by accident.
inline constexpr const char* kTestHarnessVariable = "VANTLE_TEST_HARNESS";

class BackgroundPort {
 public:
  virtual ~BackgroundPort() = default;

  // Whether this launch should render the queued jobs now. Never fails.
  virtual QCoro::Task<bool> takeRender() = 0;
};

// The port over the app host's method "background". The channel must outlive the port and every
// task it started, including a call whose answer came too late to count.
class ChannelBackground : public BackgroundPort {
 public:
  explicit ChannelBackground(HostChannel& channel) : _channel(&channel) {}

  // True only when the host answers exactly true at once: the hand-over is decided at launch, so
  // an answer that needs a turn of the event loop counts as none. Under the test harness the host
  // is not asked. A host error, a missing method or any other answer is false.
  QCoro::Task<bool> takeRender() override;

 private:
  HostChannel* _channel;
};

// The port of the desktop application.
std::unique_ptr<BackgroundPort> platformBackground(HostChannel& channel);

class BackgroundRunner {
 public:
  // Renders one job, awaited before the next; its failures reach the caller of
  // backgroundRefresh.
  using RenderJob = std::function<QCoro::Task<>(std::string jobId)>;

  // Told right before each job renders: its place among the jobs taken (from 0) and all their
  // ids, so the window can show which movie of how many renders.
  using JobStarted = std::function<void(std::size_t position, const std::vector<std::string>& ids)>;

  // The channel, the intake and the desk (which the runner keeps for the publishing road and
  // does not call; it may be null) must outlive the runner and every task it started.
  BackgroundRunner(HostChannel& channel, std::unique_ptr<BackgroundPort> port, PublishDesk* desk,
                   Intake& intake, RenderJob render, JobStarted started = {});

  DeviceHost host() const { return DeviceHost::linux; }
  BackgroundPort& port() { return *_port; }
  PublishDesk* desk() const { return _desk; }
  bool foreground() const { return _foreground; }

  // Renders the jobs queued at the call, oldest first, one after another; gives their ids. A
  // failing render ends the loop and reaches the caller unchanged.
  QCoro::Task<std::vector<std::string>> backgroundRefresh();
  // The publishing event the launch or the return to the foreground brings; this application
  // starts no publishing road, so there is never one.
  std::optional<PublishEvent> arrive() const;
  // The application came back to the foreground: marks it and gives what arrive() gives.
  std::optional<PublishEvent> returnedToForeground();
  // The publishing target whose notification opened the application; none when the host names
  // none, lacks the method or reports an error.
  QCoro::Task<std::optional<std::string>> openedTarget();

 private:
  HostChannel* _channel;
  std::unique_ptr<BackgroundPort> _port;
  PublishDesk* _desk;
  Intake* _intake;
  RenderJob _render;
  JobStarted _started;
  bool _foreground = true;
};

}  // namespace vantle
