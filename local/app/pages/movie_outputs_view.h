#pragma once

// "Ready movies": the finished movies of the selected batch, each with "Save as…", and "Save all…"
// when there are two or more. The host owns the save dialog; this view only hands it the files.
// Without a finished movie the view is hidden and takes no room. Its short messages ("Movie
// saved", a failure) go on the window's snack bar.
//
//   auto* movies = new MovieOutputs(controller, copyFor("es"), parent);
//   movies->refresh();  // after each controller notification (the library page does this)

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vantle {

class MovieOutputs : public QWidget {
 public:
  MovieOutputs(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  void setCopy(const Copy& copy);
  // Reads the finished movies of the selected batch again and updates the rows in place.
  void refresh();
  // True while one movie is being saved: every save button is disabled meanwhile.
  bool busy() const { return _busy; }

 private:
  struct Row {
    QWidget* box = nullptr;
    QLabel* title = nullptr;
    QPushButton* save = nullptr;
  };

  Row& _row(const MovieOutput& movie);
  void _label();
  void _enable();
  // The bar follows the bytes saved when the host tells them.
  void _showProgress();
  void _show(const QString& message);
  QCoro::Task<> _act(MovieOutput movie);
  QCoro::Task<> _saveAll();

  EntitlementController& _controller;
  Copy _copy;
  bool _busy = false;
  std::vector<MovieOutput> _movies;
  std::map<std::string, Row> _rows;
  QLabel* _heading = nullptr;
  QPushButton* _saveAllButton = nullptr;
  QVBoxLayout* _list = nullptr;
  QProgressBar* _progress = nullptr;
};

// Puts the widgets at the given positions of the layout, from `offset` on, moving only those out
// of place (a refresh that changed nothing moves nothing).
void keepInOrder(QBoxLayout& layout, const std::vector<QWidget*>& widgets, int offset = 0);

}  // namespace vantle
