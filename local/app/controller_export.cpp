// The controller's design, export, description and AI service operations.

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "local/app/entitlement_controller.h"
#include "local/app/refusal_code.h"
#include "local/channel/failure_code.h"
#include "local/channel/quota_exception.h"
#include "local/process/entry_guard.h"
#include "local/process/on_worker.h"
#include "local/store/movie_outputs.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> readBytes(std::ifstream& in, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  if (in.gcount() != static_cast<std::streamsize>(count)) throw std::runtime_error("short read");
  return bytes;
}

// The id of the one open batch, none without one.
std::optional<std::string> openBatchOf(const std::vector<StoredBatch>& batches) {
  for (const auto& batch : batches) {
    if (batch.status == "open") return batch.id;
  }
  return std::nullopt;
}

// A count of the host's reply, 0 when it has none.
std::int64_t countIn(const Json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  const auto found = reply.find(key);
  return found != reply.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

// ---- Defaults and design ----

void EntitlementController::setOutputQuality(const std::string& quality) {
  captionSettings().setQuality(quality);
  _notify();
}

void EntitlementController::clearDefaultLogo() {
  captionSettings().clearLogo();
  _notify();
}

std::vector<std::uint8_t> EntitlementController::_readDefaultLogo(const std::string& path) {
  // Size and signature first: a file of gigabytes is refused without being read.
  const auto size = fs::file_size(path);
  if (size > static_cast<std::uintmax_t>(kMaxDefaultLogoBytes)) {
    throw QuotaException("file_too_large");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("unreadable logo");
  const auto head = readBytes(in, std::min<std::size_t>(size, kLogoSignatureBytes));
  if (!isLogoImage(head)) throw QuotaException("unsupported_mark");
  in.seekg(0);
  return readBytes(in, static_cast<std::size_t>(size));
}

QCoro::Task<> EntitlementController::chooseDefaultLogo() {
  const auto picked = co_await pickMarkFile(_host);
  if (!picked || !picked->uri) co_return;
  const QPointer<EntitlementController> self(this);
  std::optional<std::string> failure;
  try {
    std::string name = picked->name;
    std::string path = *picked->uri;
    const std::optional<std::string> store = captionSettings().storeFile();
    // A logo may be 64 MiB on a slow disk: it is read, and stored into a store file, on a worker.
    auto keep = [name, path, store]() -> std::optional<std::vector<std::uint8_t>> {
      std::vector<std::uint8_t> bytes = _readDefaultLogo(path);
      if (!store) return bytes;
      CaptionSettings::saveLogoInFile(*store, name, bytes);
      return std::nullopt;
    };
    QCoro::Task<std::optional<std::vector<std::uint8_t>>> keeping = onWorker(std::move(keep));
    const std::optional<std::vector<std::uint8_t>> unstored = co_await std::move(keeping);
    if (!self) co_return;
    // A store in memory has no file a worker could open.
    if (unstored) captionSettings().saveLogo(name, *unstored);
  } catch (const QuotaException& coded) {
    failure = coded.code();
  } catch (...) {
    failure = "unsupported_mark";
  }
  if (!self) co_return;
  _notice = failure;
  _notify();
}

QCoro::Task<std::optional<MarkReference>> EntitlementController::chooseMark() {
  auto picked = co_await pickMarkFile(_host);
  if (!picked) co_return std::nullopt;
  std::optional<MarkReference> mark;
  try {
    PickedVideo file = std::move(*picked);
    mark = co_await _intake.importMark(std::move(file));
    _notice.reset();
  } catch (const QuotaException& failure) {
    _notice = failure.code();
  } catch (...) {
    _notice = "unsupported_mark";
  }
  _notify();
  co_return mark;
}

void EntitlementController::saveStudio(const std::string& document) {
  const auto before = _notice;
  try {
    _intake.saveSpec(document);
    _notice.reset();
    _studioFailure.reset();
  } catch (const QuotaException& failure) {
    _notice = failure.code();
    _studioFailure = failure.code();
  }
  // Saving runs on every edit: only a change of the notice rebuilds the views.
  if (_notice != before) _notify();
}

// ---- Export ----

QCoro::Task<std::vector<std::string>> EntitlementController::submit() {
  if (_submitting) co_return std::vector<std::string>{};
  if (_studioFailure) {
    // The design on the screen was refused: exporting would render the last one accepted.
    _notice = *_studioFailure;
    _notify();
    co_return std::vector<std::string>{};
  }
  std::vector<std::string> ready;
  try {
    const std::optional<std::string> exported = openBatchOf(_intake.batches());
    _intake.submit();
    // The library shows the batch being exported, whichever batch it showed before.
    _selectedBatchId = exported;
    _notice.reset();
    _loadCabinet();
    const std::vector<std::string> queued = _intake.queuedJobIds();
    _submitting = true;
    _notify();
    co_await _renderSubmitted();
    if (!queued.empty()) {
      for (const auto& movie : movieOutputs(_ledger, std::nullopt, queued)) {
        ready.push_back(movie.jobId);
      }
    }
  } catch (...) {
    // Whatever stopped the export shows as its code; nothing leaves the operation uncoded.
    _notice = failureCode(std::current_exception());
    _submitting = false;
    _notify();
    co_return std::vector<std::string>{};
  }
  _submitting = false;
  _notify();
  co_return ready;
}

QCoro::Task<> EntitlementController::_renderSubmitted() {
  RenderQueueSteps steps;
  steps.finished = [this](std::size_t, const StoredJob&, const std::string&,
                          std::exception_ptr failure) {
    // The next job still renders.
    if (failure) _notice = failureCode(failure);
  };
  co_await _renderQueueShowingProgress(std::move(steps));
  _loadCabinet();
  _notify();
}

// ---- An export stopped by the end of an earlier run ----

QCoro::Task<> EntitlementController::resumeExport(std::vector<std::string> jobIds) {
  if (jobIds.empty() || _submitting) co_return;
  _submitting = true;
  _notice.reset();
  _notify();
  try {
    co_await _renderSubmitted();
    // The library shows the batch whose movies were taken up again, with its ready movies.
    if (auto batchId = _intake.jobBatch(jobIds.front())) showBatch(*batchId);
  } catch (...) {
    _notice = failureCode(std::current_exception());
  }
  _submitting = false;
  _notify();
}

// ---- Descriptions and the AI service ----

QCoro::Task<> EntitlementController::generateDescription(std::string id) {
  // One rewrite per description at a time: a second would overwrite an edit saved meanwhile.
  if (_generating.count(id) != 0) co_return;
  _generating.insert(id);
  _notify();
  try {
    co_await _aiDesk.generate(id);
    _loadCabinet();
    _notice.reset();
  } catch (const QuotaException& failure) {
    // The rewrite needs a saved key and choice; without them the desk refuses the request.
    _notice = refusalCode(failure, "ai_key_missing");
  } catch (...) {
    _generating.erase(id);
    _notify();
    throw;
  }
  _generating.erase(id);
  _notify();
}

void EntitlementController::saveDescription(const std::string& id, const std::string& summary,
                                            const std::vector<std::string>& tags,
                                            const std::string& title) {
  try {
    _intake.saveDescription(id, title, summary, tags);
    _notice.reset();
    _loadCabinet();
  } catch (const QuotaException& failure) {
    _notice = refusalCode(failure, "description_refused");
  }
  _notify();
}

QCoro::Task<> EntitlementController::chooseTogether(std::string modelId, std::string lengthPreset) {
  try {
    co_await _aiDesk.choose(modelId, lengthPreset);
    _modelId = modelId;
    _lengthPreset = lengthPreset;
    _choiceSaved = true;
    _notice.reset();
  } catch (const QuotaException& failure) {
    _choiceSaved = false;
    _notice = refusalCode(failure, _keyMask ? "ai_choice_refused" : "ai_key_missing");
  }
  _notify();
}

QCoro::Task<std::vector<std::string>> EntitlementController::checkTogether() {
  try {
    std::vector<std::string> list = co_await _aiDesk.models();
    co_await _aiDesk.check();
    _keyChecked = true;
    _models = list;
    _choiceSaved = false;
    _notice.reset();
    _notify();
    co_return list;
  } catch (const QuotaException& failure) {
    _notice = refusalCode(failure, _keyMask ? "ai_key_failed" : "ai_key_missing");
  }
  _notify();
  co_return std::vector<std::string>{};
}

QCoro::Task<> EntitlementController::saveTogetherKey(std::string key) {
  try {
    _keyMask = co_await _aiDesk.saveKey(std::move(key));
    _keyChecked = false;
    _choiceSaved = false;
    _notice.reset();
  } catch (const QuotaException& failure) {
    _notice = refusalCode(failure, "ai_key_refused");
  }
  _notify();
}

// ---- Reads for the views ----

std::string EntitlementController::captionMode() { return captionSettings().mode(); }

std::optional<ClipCaption> EntitlementController::clipCaption(const std::string& clipId) {
  return captionSettings().clip(clipId);
}

std::string EntitlementController::outputQuality() { return captionSettings().quality(); }

std::optional<std::string> EntitlementController::defaultLogoName() {
  return captionSettings().logoName();
}

// ---- Ready movies ----

std::vector<MovieOutput> EntitlementController::readyMovies(
    const std::optional<std::vector<std::string>>& jobIds) {
  return movieOutputs(_ledger, jobIds ? std::nullopt : _selectedBatchId, jobIds);
}

QCoro::Task<SaveOutcome> EntitlementController::saveMovies(std::vector<MovieOutput> movies) {
  // Nothing to save asks the host nothing.
  if (movies.empty()) co_return SaveOutcome{};
  // The controller lives as long as the window; the pointer only guards a test that ends first.
  const QPointer<EntitlementController> self(this);
  HostChannel* host = &_host;
  const bool first = _savesRunning == 0;
  ++_savesRunning;
  _notify();
  if (first) {
    _saveTimer.start();
    detach(_askSaveProgress(), "save progress");
  }
  SaveOutcome outcome;
  try {
    outcome.location = co_await saveProcessedMovies(*host, std::move(movies));
  } catch (const HostError& error) {
    outcome.hostFailure = error;
  } catch (...) {
    outcome.failure = failureCode(std::current_exception());
  }
  if (!self) co_return outcome;
  if (--_savesRunning == 0) {
    _saveTimer.stop();
    _savedBytes = 0;
    _bytesToSave = 0;
  }
  _lastSave = outcome;
  // The host's refusals are the view's to word; anything else is the window's notice.
  if (outcome.failure) _notice = outcome.failure;
  _notify();
  co_return outcome;
}

QCoro::Task<> EntitlementController::_askSaveProgress() {
  if (_saveAsking || _savesRunning == 0) co_return;
  const QPointer<EntitlementController> self(this);
  HostChannel* host = &_host;
  _saveAsking = true;
  Json now;
  bool told = true;
  try {
    // Named first: GCC 12 miscompiles a string literal argument inside co_await.
    std::string method = "saveProgress";
    now = co_await host->invoke(std::move(method));
  } catch (const MissingMethod&) {
    told = false;
  } catch (const HostError&) {
    told = false;
  }
  if (!self) co_return;
  _saveAsking = false;
  // A host that cannot tell leaves the figures at 0; the save itself goes on.
  if (!told) _saveTimer.stop();
  if (!told || _savesRunning == 0) co_return;
  const std::int64_t bytes = countIn(now, "bytes");
  const std::int64_t total = countIn(now, "total");
  if (bytes != _savedBytes || total != _bytesToSave) {
    _savedBytes = bytes;
    _bytesToSave = total;
    emit saveProgressed();
  }
}

QCoro::Task<std::optional<HostError>> EntitlementController::revealMovie(std::string path) {
  const QPointer<EntitlementController> self(this);
  HostChannel* host = &_host;
  std::optional<HostError> refused;
  try {
    std::string method = "revealMovie";
    Json arguments = {{"path", path}};
    co_await host->invoke(std::move(method), std::move(arguments));
  } catch (const HostError& error) {
    refused = error;
  } catch (const MissingMethod& missing) {
    refused = HostError("reveal_failed", missing.what());
  }
  if (self) _revealFailure = refused;
  co_return refused;
}

}  // namespace vantle
