/*
 * Turns the user's and the system's requests into calls on the stores and desks it owns, and keeps
 * a copy of what they hold for the views to read. The constructor wires the background runner and
 * the two timers, then loads clips, AI preferences and publish state in that order. A change goes
 * to the store first, then the affected copy is loaded again, and _notify comes last so that views
 * read the new state. A refused operation leaves its code in _notice instead of throwing to the
 * view. Rendering from the background and by Export share the _submitting flag.
 */
#include "local/app/entitlement_controller.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "local/app/refusal_code.h"
#include "local/channel/failure_code.h"
#include "local/channel/quota_exception.h"
#include "local/process/entry_guard.h"
#include "local/services/background_runner.h"

namespace vantle {

EntitlementController::EntitlementController(HostChannel& host, Ledger& ledger, LinkProbe probe,
                                             std::unique_ptr<YouTubeSession> session,
                                             ControllerOptions options)
    : _host(host),
      _ledger(ledger),
      _probe(std::move(probe)),
      _options(std::move(options)),
      _session(std::move(session)),
      _intake(ledger),
      _aiDesk(ledger, platformSecretStore(host),
              TogetherClient(_options.togetherBase, _options.togetherLimits)),
      _publishDesk(ledger, platformBrowser(host), platformNotifier(host), _options.clock),
      _speech(_options.speech) {
  // Made in the body, once the members it is handed exist. Its first callback renders one job and
  // then reports the movie finished; the second is told which job of the list is starting.
  _background = std::make_unique<BackgroundRunner>(
      host, platformBackground(host), &_publishDesk, _intake,
      [this](std::string jobId) -> QCoro::Task<> {
        co_await _intake.renderJob(_host, jobId);
        _movieFinished();
      },
      [this](std::size_t position, const std::vector<std::string>& ids) {
        // The whole list is taken over once, at its first job, before that job is reported as
        // started.
        if (position == 0) _progressTaken(ids);
        _movieStarted(position, ids[position], _intake.exportPath(ids[position]));
      });
  _saveTimer.setInterval(std::chrono::milliseconds(100));
  connect(&_saveTimer, &QTimer::timeout, this,
          [this] { detach(_askSaveProgress(), "save progress"); });
  _progressTimer.setInterval(kProgressInterval);
  connect(&_progressTimer, &QTimer::timeout, this,
          [this] { detach(_askProgress(), "export progress"); });
  _loadCabinet();
  _loadTogether();
  _loadPublish();
  // A failure that leaves an operation or a view's handler is written on standard error by the
  // entry guard, and shown: it becomes the notice, its code as the guard's caller would give it.
  setEscapeListener(this, [this](std::string_view, std::exception_ptr error) {
    _notice = failureCode(error);
    _notify();
  });
}

// The listener's closure holds `this`, so it is removed before the members go.
EntitlementController::~EntitlementController() { clearEscapeListener(this); }

void EntitlementController::_loadCabinet() {
  _items = _intake.items();
  _batches = _intake.batches();
  const auto holds = [this](const std::string& id) {
    return std::any_of(_batches.begin(), _batches.end(),
                       [&](const StoredBatch& batch) { return batch.id == id; });
  };
  // A choice that is still listed stays. Otherwise the first open batch is taken, then the first
  // batch of the list, then none. With a ready batch B listed before an open batch A and no choice
  // made, A is selected.
  if (!_selectedBatchId || !holds(*_selectedBatchId)) {
    const auto open = std::find_if(_batches.begin(), _batches.end(),
                                   [](const StoredBatch& batch) { return batch.status == "open"; });
    if (open != _batches.end()) {
      _selectedBatchId = open->id;
    } else if (_batches.empty()) {
      _selectedBatchId.reset();
    } else {
      _selectedBatchId = _batches.front().id;
    }
  }
  _selectedItems =
      _selectedBatchId ? _intake.batchItems(*_selectedBatchId) : std::vector<StoredAsset>{};
  _descriptions = _intake.descriptions(_selectedBatchId);
}

void EntitlementController::_loadTogether() {
  const auto stored = _aiDesk.preferences();
  // Without stored preferences the key's mask and its checked mark are cleared, while the model
  // and length keep the values they have.
  if (!stored) {
    _keyMask.reset();
    _keyChecked = false;
    return;
  }
  _keyMask = stored->keyMask;
  _keyChecked = stored->checked;
  if (stored->modelId && !stored->modelId->empty()) _modelId = *stored->modelId;
  _lengthPreset = stored->lengthPreset;
}

void EntitlementController::_loadPublish() {
  _publishTargets = _publishDesk.targets();
  _platformAccounts = _publishDesk.accounts();
}

QCoro::Task<> EntitlementController::onLaunch() {
  // The flag is set before the first co_await, so a second call made while the first is suspended
  // returns at once.
  if (_launched) co_return;
  _launched = true;
  try {
    // A render that was asked for is awaited in full before arrive() sets the publish event.
    if (co_await _background->port().takeRender()) co_await _refreshInBackground();
    _publishEvent = _background->arrive();
  } catch (const QuotaException& failure) {
    _notice = failure.code();
  }
  _loadPublish();
  _notify();
}

QCoro::Task<> EntitlementController::_refreshInBackground() {
  // The refresh counts as an export: Export pressed meanwhile must not render the same queued
  // jobs a second time (both would write the same temporary movie).
  if (_submitting) co_return;
  _submitting = true;
  _notify();
  try {
    co_await _background->backgroundRefresh();
  } catch (...) {
    // The same three steps follow a success below. Without them a failed refresh would leave
    // _submitting set, and the next refresh would return at its first check. The rethrow lets
    // onLaunch turn a QuotaException into the notice.
    _progressEnded();
    _submitting = false;
    _loadCabinet();
    throw;
  }
  _progressEnded();
  _submitting = false;
  _loadCabinet();
}

QCoro::Task<> EntitlementController::bringToFront() {
  try {
    _publishEvent = _background->returnedToForeground();
    // Reached only when the call above did not throw, so its failure code is not wiped.
    _notice.reset();
  } catch (const QuotaException& failure) {
    _notice = failure.code();
  }
  _loadPublish();
  _notify();
  co_return;
}

// ---- Clips and captions ----

void EntitlementController::move(int from, int to) {
  // Positions count the clips that are not dropped. With A, a dropped B, C and D the list is A, C,
  // D; move(0, 2) takes A out and puts it at index 2, giving C, D, A.
  std::vector<std::string> ids;
  for (const auto& item : _items) {
    if (item.status != "dropped") ids.push_back(item.id);
  }
  const int count = static_cast<int>(ids.size());
  // `to` is the place after the removal. Being below the old count, it is at most the end of the
  // shortened list, so the insert stays in range.
  if (from < 0 || to < 0 || from >= count || to >= count || from == to) return;
  std::string moved = ids[static_cast<std::size_t>(from)];
  ids.erase(ids.begin() + from);
  ids.insert(ids.begin() + to, std::move(moved));
  try {
    _intake.reorder(ids);
    _notice.reset();
    _reloadItems();
  } catch (const QuotaException& failure) {
    _notice = failure.code();
  }
  _notify();
}

void EntitlementController::setCaptionMode(const std::string& mode) {
  captionSettings().setMode(mode);
  _notify();
}

void EntitlementController::saveClipCaption(const std::string& clipId, const std::string& value,
                                            const std::string& kind,
                                            const std::optional<Json>& segments) {
  try {
    captionSettings().save(clipId, value, kind, segments);
    _notice.reset();
  } catch (const QuotaException& failure) {
    _notice = refusalCode(failure, "caption_refused");
  }
  _notify();
}

// ---- Library ----

void EntitlementController::showBatch(const std::string& batchId) {
  // The next _loadCabinet keeps this choice as long as the batch is still listed.
  _selectedBatchId = batchId;
  _selectedItems = _intake.batchItems(batchId);
  _descriptions = _intake.descriptions(batchId);
  _notify();
}

}  // namespace vantle
