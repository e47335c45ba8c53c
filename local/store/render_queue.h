#pragma once

// The render queue: every job queued for this run, rendered one after another through an Intake,
// with the caller's steps around each job.

#include <QCoro/QCoroTask>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"
#include "local/store/intake.h"

namespace vantle {

// What the caller of the render queue does around each job; `position` counts the queued jobs
// from 0. Every step may be left empty.
struct RenderQueueSteps {
  // Once, before the first job, with every job the queue took, in the order they render.
  std::function<void(const std::vector<StoredJob>& jobs)> taken;
  // Before each job; a throw (a stop request) ends the queue and reaches the caller.
  std::function<void()> checkStop;
  // The movie file of the job; empty: storage root + "/exports/<job id>.mp4" as renderJob.
  std::function<std::string(std::size_t position, const StoredJob& job)> output;
  // Told right before the job is rendered.
  std::function<void(std::size_t position, const StoredJob& job)> started;
  // After the job's movie is made; a failure here counts as the job's own.
  std::function<QCoro::Task<>(std::size_t position, StoredJob job, std::string output)> rendered;
  // After each job, with its failure (null when it succeeded); the next job follows either way.
  std::function<void(std::size_t position, const StoredJob& job, const std::string& output,
                     std::exception_ptr failure)>
      finished;
};

class RenderQueue {
 public:
  // The Intake must outlive the queue, and the queue every task it started.
  explicit RenderQueue(Intake& intake) : _intake(intake) {}
  RenderQueue(const RenderQueue&) = delete;
  RenderQueue& operator=(const RenderQueue&) = delete;

  // Renders every queued job, oldest first, each through renderClip or renderMerge of the
  // Intake. A failure of one job goes to `steps.finished` and the next job is rendered; only a
  // throw of `steps.checkStop` or of `started`/`finished` ends the queue early. The host
  // ("renderVideo", "durationMs") must outlive the task.
  QCoro::Task<> run(HostChannel& host, RenderQueueSteps steps);

 private:
  // The loop of run over the jobs it took.
  QCoro::Task<> _renderEach(HostChannel& host, const RenderQueueSteps& steps,
                            const std::vector<StoredJob>& jobs);

  Intake& _intake;
};

}  // namespace vantle
