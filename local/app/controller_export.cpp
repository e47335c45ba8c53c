// The controller's design, export, description and AI service operations.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "local/app/entitlement_controller.h"
#include "local/app/refusal_code.h"
#include "local/channel/failure_code.h"
#include "local/channel/quota_exception.h"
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
  try {
    captionSettings().saveLogo(picked->name, _readDefaultLogo(*picked->uri));
    _notice.reset();
  } catch (const QuotaException& failure) {
    _notice = failure.code();
  } catch (...) {
    _notice = "unsupported_mark";
  }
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
    _intake.submit();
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
  co_await _intake.renderQueue(_host, std::move(steps));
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

}  // namespace vantle
