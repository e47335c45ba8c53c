#include "host/pickers.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "host/file_dialogs.h"

namespace vantle {
namespace {

// Desktop pickers match patterns case by case, and cameras write upper-case extensions.
QString patterns(const QStringList& extensions) {
  QStringList out;
  for (const QString& extension : extensions) {
    out << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
  }
  return out.join(QLatin1Char(' '));
}

QStringList videoFilters() {
  return {QStringLiteral("Videos (%1)").arg(patterns({"mp4", "mov", "webm", "mkv"}))};
}

// The extensions a mark may have: still images, and GIFs and videos that play as a moving logo.
QStringList markFilters() {
  return {QStringLiteral("Logos (%1)")
              .arg(patterns({"png", "jpg", "jpeg", "gif", "mp4", "mov", "webm", "mkv"}))};
}

// A file that went away between the choice and this answer is left out: its size is unknown.
std::optional<Json> pickedFile(const QString& path) {
  const QFileInfo file(path);
  if (!file.isFile()) return std::nullopt;
  return Json{{"name", file.fileName().toStdString()},
              {"bytes", static_cast<long long>(file.size())},
              {"uri", file.absoluteFilePath().toStdString()}};
}

FileDialogSetup openSetup(QString title, QStringList filters, QFileDialog::FileMode mode) {
  FileDialogSetup setup;
  setup.title = std::move(title);
  setup.filters = std::move(filters);
  setup.mode = mode;
  return setup;
}

QCoro::Task<Json> pickOne(FileDialogSetup setup) {
  const auto chosen = co_await runFileDialog(std::move(setup));
  if (!chosen) co_return Json(nullptr);
  auto picked = pickedFile(chosen->front());
  co_return picked ? std::move(*picked) : Json(nullptr);
}

}  // namespace

QCoro::Task<Json> pickVideos(Json) {
  const auto chosen = co_await runFileDialog(
      openSetup(QStringLiteral("Choose videos"), videoFilters(), QFileDialog::ExistingFiles));
  if (!chosen) co_return Json(nullptr);
  Json list = Json::array();
  for (const QString& path : *chosen) {
    if (auto picked = pickedFile(path)) list.push_back(std::move(*picked));
  }
  co_return list;
}

QCoro::Task<Json> pickVideo(Json) {
  co_return co_await pickOne(
      openSetup(QStringLiteral("Choose a video"), videoFilters(), QFileDialog::ExistingFile));
}

QCoro::Task<Json> pickMark(Json) {
  co_return co_await pickOne(
      openSetup(QStringLiteral("Choose a logo"), markFilters(), QFileDialog::ExistingFile));
}

void addPickerMethods(HostMethods& methods, const HostLaunch&) {
  methods.add("pickVideos", pickVideos);
  methods.add("pickVideo", pickVideo);
  methods.add("pickMark", pickMark);
}

}  // namespace vantle
