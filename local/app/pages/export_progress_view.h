#pragma once

// The line an export in progress shows where the user looks (the workspace, the card of the batch
// being rendered): the movie that renders, "Movie 2 of 5", and a bar of the whole export.
//
//   auto* progress = new ExportProgressView(this);
//   progress->setProgress(controller.exportProgress(), copy);  // hidden without one

#include <QString>
#include <QWidget>
#include <optional>

#include "local/app/state/copy.h"
#include "local/app/state/export_progress.h"

class QLabel;
class QProgressBar;
class QResizeEvent;

namespace vantle {

class ExportProgressView : public QWidget {
  Q_OBJECT

 public:
  // Steps of the bar: fine enough that a long movie's bar moves every few seconds.
  static constexpr int kBarSteps = 1000;

  explicit ExportProgressView(QWidget* parent = nullptr);

  void setProgress(const std::optional<ExportProgress>& progress, const Copy& copy);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _showName();

  QLabel* _movie;
  QLabel* _count;
  QProgressBar* _bar;
  QString _name;  // whole; the label shows as much as fits
};

}  // namespace vantle
