// Rendering the queued jobs one after another, with the caller's steps around each job.

#include "local/store/render_queue.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "local/channel/json.h"
#include "local/process/child_process.h"
#include "local/store/intake_rows.h"

namespace vantle {

namespace {

using intake_rows::clipFile;
using intake_rows::isContentReference;
using intake_rows::mergeSources;

// Whether the job still waits for a render: another render may have taken it since the queue
// was read.
bool stillQueued(SQLite::Database& db, const std::string& jobId) {
  SQLite::Statement row(db, "SELECT state FROM jobs WHERE id = ?");
  row.bind(1, jobId);
  return row.executeStep() && row.getColumn(0).getString() == "accepted";
}

// The files the queued jobs will render, each once, in the order of the queue.
std::vector<std::string> queueFiles(SQLite::Database& db, const std::vector<StoredJob>& jobs) {
  std::vector<std::string> files;
  auto add = [&files](const std::string& file) {
    if (file.empty() || isContentReference(file)) return;
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  };
  for (const StoredJob& job : jobs) {
    if (job.clipId) {
      if (const auto file = clipFile(db, job.clipId)) add(*file);
      continue;
    }
    SQLite::Statement row(db, "SELECT batch_id FROM jobs WHERE id = ?");
    row.bind(1, job.id);
    if (!row.executeStep()) continue;
    for (const auto& file : mergeSources(db, row.getColumn(0).getString())) add(file);
  }
  return files;
}

// The host measures every file just before it renders it, one render after another. Asked about
// them all when the queue starts, it measures them side by side while the first movie is drawn,
// and answers each render from what it learnt. What it answers here does not matter: a file it
// cannot read fails its own render, with that render's code.
QCoro::Task<> measureAhead(HostChannel& host, std::vector<std::string> files) {
  for (std::size_t first = 0; first < files.size(); first += programsAtOnce()) {
    std::vector<QCoro::Task<Json>> asked;
    const std::size_t end = std::min(files.size(), first + programsAtOnce());
    for (std::size_t i = first; i < end; ++i) {
      Json arguments = Json::object();
      arguments["path"] = std::move(files[i]);
      std::string method = "durationMs";
      asked.push_back(host.invoke(std::move(method), std::move(arguments)));
    }
    for (auto& answer : asked) {
      try {
        co_await std::move(answer);
      } catch (const std::exception&) {
        // the render that needs this file reports it
      }
    }
  }
}

}  // namespace

std::vector<StoredJob> intake_rows::queuedJobs(SQLite::Database& db) {
  // The jobs of one submit share one time; the row order keeps them in their clips' order.
  SQLite::Statement row(db,
                        "SELECT id, asset_id FROM jobs WHERE state = 'accepted' "
                        "AND (run_pid IS NULL OR (run_pid = ? AND run_started = ?)) "
                        "ORDER BY created_at, rowid");
  intake_rows::bindThisRun(row, 1);
  std::vector<StoredJob> jobs;
  while (row.executeStep()) {
    jobs.push_back(StoredJob{row.getColumn(0).getString(), optionalText(row.getColumn(1))});
  }
  return jobs;
}

QCoro::Task<> RenderQueue::run(HostChannel& host, RenderQueueSteps steps) {
  // Taken once: rendering moves the jobs out of "accepted", and a job queued meanwhile waits
  // for the next run of the queue.
  const std::vector<StoredJob> jobs = intake_rows::queuedJobs(_intake.ledger().database());
  if (steps.taken) steps.taken(jobs);
  std::vector<std::string> files = queueFiles(_intake.ledger().database(), jobs);
  QCoro::Task<> measuring = measureAhead(host, std::move(files));
  std::exception_ptr stopped;
  try {
    co_await _renderEach(host, steps, jobs);
  } catch (...) {
    stopped = std::current_exception();
  }
  co_await std::move(measuring);
  if (stopped) std::rethrow_exception(stopped);
}

QCoro::Task<> RenderQueue::_renderEach(HostChannel& host, const RenderQueueSteps& steps,
                                       const std::vector<StoredJob>& jobs) {
  for (std::size_t position = 0; position < jobs.size(); ++position) {
    if (steps.checkStop) steps.checkStop();
    const StoredJob& job = jobs[position];
    // Another render took it since the queue was read: it is that render's.
    if (!stillQueued(_intake.ledger().database(), job.id)) continue;
    std::string output;
    std::exception_ptr failure;
    try {
      output = steps.output ? steps.output(position, job) : _intake._exportPath(job.id);
    } catch (...) {
      try {
        _intake._failUnplaced(job.id, std::current_exception());
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (steps.started) steps.started(position, job);
    if (failure) {
      if (steps.finished) steps.finished(position, job, output, failure);
      continue;
    }
    try {
      // Every argument is a local: GCC 12 miscompiles temporaries inside an awaited call.
      std::string movie = output;
      std::string jobId = job.id;
      if (job.clipId) {
        co_await _intake.renderClip(host, std::move(movie), std::move(jobId));
      } else {
        co_await _intake.renderMerge(host, std::move(movie), std::move(jobId));
      }
      if (steps.rendered) {
        StoredJob rendered = job;
        std::string path = output;
        co_await steps.rendered(position, std::move(rendered), std::move(path));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (steps.finished) steps.finished(position, job, output, failure);
  }
}

}  // namespace vantle
