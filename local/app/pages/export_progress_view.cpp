/*
 * Shows one export as a movie name, a count and a bar, and hides itself when there is no progress.
 * setProgress keeps the whole name in _name, and _showName cuts it to the label's width, again
 * after each resize.
 */
#include "local/app/pages/export_progress_view.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"

namespace vantle {

ExportProgressView::ExportProgressView(QWidget* parent) : QWidget(parent) {
  setObjectName("export-progress");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* line = new QHBoxLayout();
  line->setSpacing(12);
  _movie = plainLabel(QString(), this, "export-progress-movie");
  // The name gives way to the count: a long file name is cut, never the window widened.
  _movie->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _movie->setProperty("elides", true);
  _count = plainLabel(QString(), this, "export-progress-count");
  _count->setStyleSheet(QString("color: %1;").arg(QColor(themeColour::kMuted).name()));
  line->addWidget(_movie, 1);
  line->addWidget(_count, 0);
  layout->addLayout(line);
  _bar = new QProgressBar(this);
  _bar->setObjectName("export-progress-bar");
  _bar->setRange(0, kBarSteps);
  _bar->setTextVisible(false);
  _bar->setFixedHeight(8);
  layout->addWidget(_bar);
  setVisible(false);
}

// Without progress the widget is only hidden; its labels keep their last values until the next
// call fills them. Progress without a clip name is shown under the merged movie's text.
void ExportProgressView::setProgress(const std::optional<ExportProgress>& progress,
                                     const Copy& copy) {
  if (!progress) {
    setVisible(false);
    return;
  }
  _name = qs(progress->clipName.value_or(copy.exportMergedMovie));
  _movie->setToolTip(_name);
  _showName();
  setTextKept(*_count, qs(copy.exportMovieCount).arg(progress->movie).arg(progress->movies));
  _bar->setAccessibleName(qs(copy.exportProgress));
  // overall() is scaled to the bar's steps and rounded: 0.4567 becomes step 457 of 1000.
  _bar->setValue(static_cast<int>(std::lround(progress->overall() * kBarSteps)));
  setVisible(true);
}

void ExportProgressView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _showName();
}

// Cuts from _name and never from the label's own text, so a wider window brings letters back. The
// middle is dropped, which keeps the start and the file ending readable. A label without a width
// is given 320 pixels.
void ExportProgressView::_showName() {
  const int room = _movie->width() > 0 ? _movie->width() : 320;
  setTextKept(*_movie, _movie->fontMetrics().elidedText(_name, Qt::ElideMiddle, room));
}

}  // namespace vantle
