#pragma once

// The library page's content: the card of batch cards (a press shows that batch), the ready
// movies of the selected batch and, when it has descriptions, the description card. It follows
// the controller at most once per event-loop turn and updates the widgets it has; the window
// frame puts it in its scrolling page with the page heading.
//
//   auto* library = new LibraryPage(controller, copyFor("ru"), pages);
//   library->setCopy(copyFor("en"));  // the language menu

#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "local/app/pages/page_parts.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantle {

class DescriptionTable;
class ExportProgressView;
class MovieOutputs;
class ViewRefresh;

class LibraryPage : public QWidget {
 public:
  LibraryPage(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  void setCopy(const Copy& copy);
  // Runs a waiting update at once; whether one waits for the next turn of the event loop.
  void updateNow();
  bool updatePending() const;

  MovieOutputs& movies() { return *_movies; }
  DescriptionTable& descriptionTable() { return *_descriptions; }

 private:
  struct BatchCard {
    QPushButton* card = nullptr;
    QLabel* title = nullptr;
    QLabel* encoder = nullptr;
    QLabel* backend = nullptr;
    QLabel* clips = nullptr;
    ExportProgressView* progress = nullptr;  // while one of the batch's movies renders
    bool selected = false;
  };

  void _update();
  void _updateBatches();
  BatchCard& _card(const std::string& batchId);
  void _fill(BatchCard& card, const StoredBatch& batch, bool selected);
  QString _status(const std::string& status) const;
  QString _encoder(const StoredBatch& batch) const;

  EntitlementController& _controller;
  Copy _copy;
  PageHeading _heading;
  QLabel* _libraryTitle = nullptr;
  QLabel* _empty = nullptr;
  QVBoxLayout* _cardList = nullptr;
  std::map<std::string, BatchCard> _cards;
  MovieOutputs* _movies = nullptr;
  QFrame* _descriptionCard = nullptr;
  DescriptionTable* _descriptions = nullptr;
  ViewRefresh* _refresh = nullptr;
};

}  // namespace vantle
