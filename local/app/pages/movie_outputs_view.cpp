#include "local/app/pages/movie_outputs_view.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <exception>
#include <optional>

#include "local/app/pages/icons.h"
#include "local/app/pages/snack_bar.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/channel/host_channel.h"
#include "local/process/entry_guard.h"

namespace vantle {

void keepInOrder(QBoxLayout& layout, const std::vector<QWidget*>& widgets, int offset) {
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    const int at = offset + static_cast<int>(i);
    QLayoutItem* item = layout.itemAt(at);
    if (item != nullptr && item->widget() == widgets[i]) continue;
    layout.removeWidget(widgets[i]);
    layout.insertWidget(at, widgets[i]);
  }
}

MovieOutputs::MovieOutputs(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout();
  _heading = plainLabel(QString(), this, "ready-movies-heading");
  QFont font = _heading->font();
  font.setPixelSize(16);
  font.setWeight(QFont::Medium);
  _heading->setFont(font);
  _saveAllButton = new QPushButton(this);
  _saveAllButton->setObjectName("save-all-movies");
  setButtonIcon(*_saveAllButton, "folder", QColor::fromRgba(themeColour::kPrimary));
  _saveAllButton->setFlat(true);
  connect(_saveAllButton, &QPushButton::clicked, this,
          guardedSlot("save all movies", [this] { return _saveAll(); }));
  top->addWidget(_heading, 1);
  top->addWidget(_saveAllButton);
  outer->addLayout(top);
  _list = new QVBoxLayout();
  outer->addLayout(_list);
  _progress = new QProgressBar(this);
  _progress->setObjectName("saving-movie");
  _progress->setRange(0, 0);  // indeterminate until the host tells how far the save has come
  _progress->setTextVisible(false);
  _progress->hide();
  outer->addWidget(_progress);
  connect(&_controller, &EntitlementController::saveProgressed, this, [this] { _showProgress(); });
  _label();
  hide();
}

void MovieOutputs::setCopy(const Copy& copy) {
  _copy = copy;
  _label();
}

void MovieOutputs::refresh() {
  _movies = _controller.readyMovies();
  std::vector<QWidget*> boxes;
  boxes.reserve(_movies.size());
  std::map<std::string, Row> kept;
  for (const auto& movie : _movies) {
    Row& row = _row(movie);
    setTextKept(*row.title, qs(movie.title));
    boxes.push_back(row.box);
    kept.emplace(movie.jobId, row);
  }
  for (auto& [id, row] : _rows) {
    if (kept.count(id) == 0) delete row.box;
  }
  _rows = std::move(kept);
  keepInOrder(*_list, boxes);
  _saveAllButton->setVisible(_movies.size() >= 2);
  _enable();
  setVisible(!_movies.empty());
}

MovieOutputs::Row& MovieOutputs::_row(const MovieOutput& movie) {
  auto found = _rows.find(movie.jobId);
  if (found != _rows.end()) return found->second;
  Row row;
  row.box = new QWidget(this);
  auto* layout = new QVBoxLayout(row.box);
  layout->setContentsMargins(0, 4, 0, 4);
  row.title = plainLabel(qs(movie.title), row.box);
  row.title->setObjectName(qs("movie-title-" + movie.jobId));
  row.save = new QPushButton(row.box);
  row.save->setObjectName(qs("save-movie-" + movie.jobId));
  row.save->setProperty("variant", "tonal");
  setButtonIcon(*row.save, "save", QColor::fromRgba(themeColour::kPrimary));
  row.save->setText(qs(_copy.readyMovies().saveAs));
  connect(row.save, &QPushButton::clicked, this,
          guardedSlot("save movie", [this, movie] { return _act(movie); }));
  layout->addWidget(row.title);
  layout->addWidget(row.save, 0, Qt::AlignLeft);
  return _rows.emplace(movie.jobId, row).first->second;
}

void MovieOutputs::_label() {
  setTextKept(*_heading, qs(_copy.readyMovies().heading));
  setTextKept(*_saveAllButton, qs(_copy.readyMovies().saveAll));
  for (auto& [id, row] : _rows) {
    setTextKept(*row.save, qs(_copy.readyMovies().saveAs));
  }
}

void MovieOutputs::_enable() {
  _saveAllButton->setEnabled(!_busy);
  for (auto& [id, row] : _rows) row.save->setEnabled(!_busy);
  _progress->setVisible(_busy);
  _showProgress();
}

void MovieOutputs::_showProgress() {
  // The bar counts in KiB: a range in bytes would not fit in an int.
  const auto total = static_cast<int>(_controller.bytesToSave() / 1024);
  if (total <= 0) {
    _progress->setRange(0, 0);
    return;
  }
  _progress->setRange(0, total);
  _progress->setValue(static_cast<int>(_controller.savedBytes() / 1024));
}

// On the window's bar, so that the message stays in sight wherever the list has scrolled to.
void MovieOutputs::_show(const QString& message) {
  if (message.isEmpty()) return;
  SnackBar::of(*this).showShort(message);
}

// One movie at a time: the busy flag keeps a second single save from starting while the host's
// dialog is open. A view removed meanwhile is left alone.
QCoro::Task<> MovieOutputs::_act(MovieOutput movie) {
  if (_busy) co_return;
  _busy = true;
  _enable();
  const QPointer<MovieOutputs> self(this);
  // The controller outlives every view.
  EntitlementController* controller = &_controller;
  std::vector<MovieOutput> one;
  one.push_back(std::move(movie));
  const SaveOutcome outcome = co_await controller->saveMovies(std::move(one));
  if (!self) co_return;
  QString message;  // none when the user cancelled
  if (outcome.location) message = qs(_copy.movieSaved);
  if (outcome.hostFailure)
    message = qs(_copy.movieNotSaved) + ": " + hostErrorText(*outcome.hostFailure);
  if (outcome.failure) message = qs(_copy.movieActionIncomplete);
  _busy = false;
  _enable();
  _show(message);
}

// The reply is not shown; a host error is, while the view is there. It does not hold the busy
// flag, so a single save may start while the host is asked for all of them.
QCoro::Task<> MovieOutputs::_saveAll() {
  if (_busy) co_return;
  const QPointer<MovieOutputs> self(this);
  EntitlementController* controller = &_controller;
  const SaveOutcome outcome = co_await controller->saveMovies(_movies);
  if (self && outcome.hostFailure) self->_show(hostErrorText(*outcome.hostFailure));
}

}  // namespace vantle
