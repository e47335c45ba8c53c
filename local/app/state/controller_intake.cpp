// The controller's import, link and speech operations.

#include <QPointer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "local/app/state/entitlement_controller.h"
#include "local/app/state/import_copy.h"
#include "local/channel/host_channel.h"
#include "local/channel/quota_exception.h"
#include "local/process/on_worker.h"
#include "local/render/clip_durations.h"
#include "local/store/ledger.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The text after the last "." in lower case; the whole name when it has none.
std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool importableExtension(const std::string& extension) {
  return extension == "mp4" || extension == "mov" || extension == "webm" || extension == "mkv";
}

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// A copied file that is removed unless it was kept. The refusals below remove it on a worker
// (a file of gigabytes takes the disk a tenth of a second to free); this removes it only when the
// import is dropped in the middle of a wait.
class UnkeptFile {
 public:
  explicit UnkeptFile(std::string path) : _path(std::move(path)) {}
  UnkeptFile(const UnkeptFile&) = delete;
  UnkeptFile& operator=(const UnkeptFile&) = delete;
  ~UnkeptFile() {
    if (_kept) return;
    std::error_code ignored;
    fs::remove(_path, ignored);
  }
  // The file is kept, or was removed already.
  void release() { _kept = true; }

 private:
  std::string _path;
  bool _kept = false;
};

// Measures a copied file as the render will: its length (ffprobe, else the host), and through the
// host a picture of it, which a file without a video stream has not. A file that is only named
// like a movie, or the head of one, is refused here instead of at its export.
QCoro::Task<> measureImport(HostChannel& host, std::string path) {
  co_await probeDuration(host, path);
  // Named first: GCC 12 cannot keep string literals inside an awaited expression.
  std::string method = "sampleFrame";
  Json arguments = {{"path", std::move(path)}};
  try {
    co_await host.invoke(std::move(method), std::move(arguments));
  } catch (const std::exception&) {
    throw QuotaException("unsupported_media");
  }
}

// The removal waits for the disk to free the file's blocks, off the event loop.
QCoro::Task<> removeOnWorker(std::string path) {
  auto remove = [path = std::move(path)] {
    std::error_code ignored;
    return fs::remove(path, ignored);
  };
  // Named first: GCC 12 destroys a temporary inside an awaited expression twice.
  QCoro::Task<bool> removing = onWorker(std::move(remove));
  co_await std::move(removing);
}

}  // namespace

QCoro::Task<> EntitlementController::importVideos(std::vector<MediaSource> sources) {
  if (_importing || sources.empty()) co_return;
  _importing = true;
  _notice.reset();
  _notify();
  for (auto& source : sources) {
    _importingName = source.name;
    _notify();
    const std::string name = source.name;
    try {
      co_await _importOne(std::move(source));
    } catch (const QuotaException& failure) {
      _importErrors.push_back({failure.code(), name});
    } catch (...) {
      _importErrors.push_back({"file_import_failed", name});
    }
    _importProgress.reset();
    _reloadItems();
    _notify();
  }
  _importing = false;
  _importingName.reset();
  _notify();
}

QCoro::Task<> EntitlementController::_importOne(MediaSource source) {
  const std::string extension = extensionOf(source.name);
  if (!importableExtension(extension)) throw QuotaException("unsupported_media");
  // The size when the copy starts; a copy of another size was cut short or grew meanwhile.
  const std::int64_t declared = source.length ? co_await source.length() : -1;
  const auto& root = _ledger.storageRoot();
  if (!root) throw QuotaException("file_import_failed");
  const fs::path folder = fs::path(*root) / "imports";
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) throw QuotaException("file_import_failed");
  const std::string target = (folder / (newId() + "." + extension)).string();
  auto stream = source.openRead ? source.openRead() : nullptr;
  _importProgress = ImportProgress{0, declared};
  _progressShown = std::chrono::steady_clock::now();
  _notify();
  // Named first: GCC 12 destroys a temporary inside an awaited expression twice.
  std::function<void(std::int64_t)> copied =
      [self = QPointer<EntitlementController>(this)](std::int64_t bytes) {
        if (self) self->_importCopied(bytes);
      };
  const std::int64_t total = co_await copyIntoFile(std::move(stream), target, std::move(copied));
  // Only a recorded clip keeps its file.
  UnkeptFile copy(target);
  std::exception_ptr refused;
  try {
    if (total == 0) throw QuotaException("unsupported_media");
    if (declared >= 0 && total != declared) throw QuotaException("upload_incomplete");
    co_await measureImport(_host, target);
    _intake.addUpload(total, source.name, target);
  } catch (...) {
    refused = std::current_exception();
  }
  if (refused) {
    // Named first: GCC 12 destroys a temporary inside an awaited expression twice.
    QCoro::Task<> removing = removeOnWorker(target);
    co_await std::move(removing);
  }
  copy.release();
  if (refused) std::rethrow_exception(refused);
}

void EntitlementController::_importCopied(std::int64_t copied) {
  if (!_importProgress) return;
  _importProgress->copied = copied;
  // A chunk is copied every few milliseconds; the views need not rebuild as often.
  const auto now = std::chrono::steady_clock::now();
  if (now - _progressShown < kProgressEvery && copied != _importProgress->total) return;
  _progressShown = now;
  _notify();
}

QCoro::Task<> EntitlementController::addVideo() {
  if (_importing) co_return;
  const std::vector<PickedVideo> picked = co_await pickVideoFiles(_host);
  if (picked.empty()) co_return;
  std::vector<MediaSource> sources;
  for (const auto& video : picked) {
    if (video.uri && _ledger.storageRoot()) {
      sources.push_back(fileMediaSource(video.name, *video.uri));
      continue;
    }
    try {
      _intake.addUpload(video.bytes, video.name, video.uri);
      _notice.reset();
    } catch (const QuotaException& failure) {
      _notice = failure.code();
    }
  }
  _reloadItems();
  _notify();
  if (!sources.empty()) co_await importVideos(std::move(sources));
}

void EntitlementController::clearErrors() {
  if (_checkingLinks || _importing) return;
  _intake.clearIntakeErrors();
  _importErrors.clear();
  _notice.reset();
  _reloadItems();
  _notify();
}

void EntitlementController::addLinks(const std::string& text) {
  _intake.addLinks(text);
  _reloadItems();
  _notify();
}

QCoro::Task<> EntitlementController::addAndCheckLinks(std::string text) {
  if (_checkingLinks || trimUnicodeWhiteSpace(text).empty()) co_return;
  addLinks(text);
  co_await checkLinks();
}

QCoro::Task<> EntitlementController::checkLinks() {
  if (_checkingLinks) co_return;
  _checkingLinks = true;
  _notice.reset();
  _notify();
  DownloaderOptions fetchOptions = _options.fetch;
  fetchOptions.cookies = _session->lender();
  LinkFetch fetch = [fetchOptions](std::string link, std::string folder,
                                   std::chrono::milliseconds limit) {
    return ytdlpFetch(std::move(link), std::move(folder), limit, fetchOptions);
  };
  LinkProgress progress = [this](const std::string& name) {
    _currentLink = name;
    _loadCabinet();
    _notify();
  };
  try {
    co_await _intake.probeAccepted(_probe, std::move(progress), std::move(fetch),
                                   _options.probeWait);
    _loadCabinet();
  } catch (...) {
    _notice = "unreachable";
  }
  _checkingLinks = false;
  _currentLink.reset();
  _notify();
}

QCoro::Task<std::optional<std::string>> EntitlementController::recognizeCaption(std::string clipId,
                                                                                bool shared) {
  if (_recognizing) co_return std::nullopt;
  const auto clip = std::find_if(_items.begin(), _items.end(), [&](const StoredAsset& item) {
    return item.id == clipId && item.objectKey.has_value();
  });
  if (clip == _items.end()) {
    _notice = "upload_incomplete";
    _notify();
    co_return std::nullopt;
  }
  const std::string video = *clip->objectKey;
  _recognizing = true;
  _recognizingClipId = clipId;
  _notice.reset();
  _captionErrors.erase(clipId);
  _notify();
  std::optional<std::string> result;
  try {
    const Json segments = co_await _speech.recognize(video);
    if (shared) {
      std::string joined;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) joined += ' ';
        const Json& text = segments[i].value("text", Json());
        if (text.is_string()) joined += text.get<std::string>();
      }
      result = truncateCodePoints(joined, kCaptionLineCodePoints);
    } else {
      captionSettings().setMode("individual");
      captionSettings().save(clipId, "", "speech", segments);
    }
  } catch (const QuotaException& failure) {
    _notice = failure.code();
    _captionErrors[clipId] = failure.code();
  } catch (...) {
    _notice = "speech_failed";
    _captionErrors[clipId] = "speech_failed";
  }
  _recognizing = false;
  _recognizingClipId.reset();
  _notify();
  co_return result;
}

}  // namespace vantle
