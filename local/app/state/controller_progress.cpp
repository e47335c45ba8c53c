// The controller's export progress: which movie of the export renders, and how far it is.

#include <QPointer>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "local/app/state/entitlement_controller.h"
#include "local/channel/quota_exception.h"
#include "local/process/entry_guard.h"
#include "local/render/render_progress.h"

namespace vantle {

QCoro::Task<> EntitlementController::_renderQueueShowingProgress(RenderQueueSteps steps) {
  RenderQueueSteps shown = steps;
  shown.taken = [this, taken = steps.taken](const std::vector<StoredJob>& jobs) {
    std::vector<std::string> ids;
    for (const auto& job : jobs) ids.push_back(job.id);
    _progressTaken(std::move(ids));
    if (taken) taken(jobs);
  };
  // The movie's file is known when the queue asks for it, right before the job starts.
  auto movie = std::make_shared<std::string>();
  shown.output = [this, movie, output = steps.output](std::size_t position, const StoredJob& job) {
    *movie = output ? output(position, job) : _intake.exportPath(job.id);
    return *movie;
  };
  shown.started = [this, movie, started = steps.started](std::size_t position,
                                                         const StoredJob& job) {
    _movieStarted(position, job.id, *movie);
    if (started) started(position, job);
  };
  shown.finished = [this, finished = steps.finished](std::size_t position, const StoredJob& job,
                                                     const std::string& output,
                                                     std::exception_ptr failure) {
    _movieFinished();
    if (finished) finished(position, job, output, failure);
  };
  try {
    RenderQueue queue(_intake);
    co_await queue.run(_host, std::move(shown));
  } catch (...) {
    _progressEnded();
    throw;
  }
  _progressEnded();
}

void EntitlementController::_progressTaken(std::vector<std::string> jobIds) {
  _progressJobs = std::move(jobIds);
}

void EntitlementController::_movieStarted(std::size_t position, const std::string& jobId,
                                          std::string movie) {
  // A job queued after the list was taken (a queue that does not say what it took) still counts.
  if (std::find(_progressJobs.begin(), _progressJobs.end(), jobId) == _progressJobs.end()) {
    _progressJobs.push_back(jobId);
  }
  ExportProgress progress;
  try {
    const JobMovie named = _intake.jobMovie(jobId);
    progress.batchId = named.batchId;
    progress.clipName = named.clipName;
  } catch (const QuotaException&) {
    // The job went meanwhile: its movie renders nameless, and its own call tells the failure.
  }
  progress.movie = position + 1;
  progress.movies = std::max(_progressJobs.size(), progress.movie);
  _exportProgress = std::move(progress);
  _progressMovie = std::move(movie);
  _progressTimer.start();
  _notify();
}

void EntitlementController::_movieFinished() {
  _progressMovie.reset();
  _progressTimer.stop();
  if (!_exportProgress) return;
  _exportProgress->fraction = 1.0;
  _notify();
}

void EntitlementController::_progressEnded() {
  _progressTimer.stop();
  _progressMovie.reset();
  _progressJobs.clear();
  _exportProgress.reset();
}

QCoro::Task<> EntitlementController::_askProgress() {
  if (!_progressMovie || _progressAsking) co_return;
  _progressAsking = true;
  QPointer<EntitlementController> self(this);
  HostChannel& host = _host;
  std::string movie = *_progressMovie;
  const std::optional<double> fraction = co_await askRenderProgress(host, movie);
  if (!self) co_return;
  _progressAsking = false;
  // An answer about a movie that has finished meanwhile is not the next one's.
  if (!fraction || !_exportProgress || _progressMovie != movie) co_return;
  if (*fraction <= _exportProgress->fraction) co_return;
  _exportProgress->fraction = *fraction;
  _notify();
}

}  // namespace vantle
