#pragma once

// The first page of the window: the media card (drop zone, links, clip list and the errors of
// what could not be added), the design card that holds the studio panel, and the Export control
// that runs the export road. The batch cards, which the library page shows, live here too.
//
//   auto* page = new WorkspacePage(controller, copyFor("en"));
//   connect(page, &WorkspacePage::showLibraryRequested, shell, [&] { selectPage(1); });
//   page->designCard()->installPanel(studioPanel);
//   page->installYouTubeCard(youTubeCard);

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vantle {

class ClipList;
class DropZone;
class ExportProgressView;
class IconSpinner;
class SnackBar;
class ViewRefresh;

// One line of the error box: the code (shown through Copy::noticeFor, or as itself) and what it
// is about (a link, or a file's name).
struct MediaError {
  std::string code;
  std::string name;

  bool operator==(const MediaError&) const = default;
};

// The error box's entries: the open batch's dropped clips, then the files the import refused.
std::vector<MediaError> mediaErrors(const EntitlementController& controller);

// The design card: the studio panel once a clip is there, else a line that says to add one.
class DesignCard : public QFrame {
  Q_OBJECT

 public:
  DesignCard(const QString& title, const QString& placeholder, QWidget* parent = nullptr);

  // Puts the studio panel in the card (it is owned by the card from then on); it is shown while
  // the open batch has a clip that is not dropped.
  void installPanel(QWidget* panel);
  QWidget* panel() const { return _panel; }
  void setTexts(const QString& title, const QString& placeholder);
  void setHasClips(bool hasClips);

 private:
  QLabel* _title;
  QLabel* _placeholder;
  QVBoxLayout* _body;
  QPointer<QWidget> _panel;
  bool _hasClips = false;
};

class WorkspacePage : public QWidget {
  Q_OBJECT

 public:
  // From this width on the two cards stand side by side.
  static constexpr int kSideBySideWidth = 900;
  static constexpr int kDesignColumnWidth = 370;

  WorkspacePage(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);
  ~WorkspacePage() override;

  void setCopy(const Copy& copy);
  DesignCard* designCard() const { return _designCard; }
  // Puts the compact YouTube card under the links button (owned by the page from then on).
  void installYouTubeCard(QWidget* card);
  // Runs first when Export is pressed (the studio panel's pending save).
  void setBeforeExport(std::function<void()> step) { _beforeExport = std::move(step); }
  SnackBar* snackBar() const { return _snackBar; }
  bool sideBySide() const { return _sideBySide; }

 Q_SIGNALS:
  // An export ended (whatever its result): the shell selects the library page.
  void showLibraryRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build();
  QWidget* _buildMediaCard();
  void _refresh();
  void _refreshErrors();
  // Scrolls the column that holds the error box until the box is in view.
  void _showErrorBox();
  void _relabel();
  void _arrange(bool sideBySide);
  QCoro::Task<> _export();
  QCoro::Task<> _addLinks();

  EntitlementController& _controller;
  Copy _copy;
  bool _sideBySide = false;
  std::vector<MediaError> _shownErrors;
  bool _errorBoxWanted = false;  // a new refusal waits to be scrolled into view

  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QPushButton* _exportButton = nullptr;
  ExportProgressView* _exportProgress = nullptr;
  std::function<void()> _beforeExport;
  QFrame* _mediaCard = nullptr;
  QLabel* _mediaTitle = nullptr;
  QLabel* _placeholder = nullptr;
  DropZone* _dropZone = nullptr;
  QLabel* _linksLabel = nullptr;
  QPlainTextEdit* _links = nullptr;
  QPushButton* _addLinksButton = nullptr;
  IconSpinner* _linksSpinner = nullptr;
  QWidget* _youTubeSlot = nullptr;
  QLabel* _checking = nullptr;
  QLabel* _noClips = nullptr;
  ClipList* _clipList = nullptr;
  QFrame* _errorBox = nullptr;
  QLabel* _errorHeading = nullptr;
  QPushButton* _clearErrors = nullptr;
  QWidget* _errorEntries = nullptr;
  DesignCard* _designCard = nullptr;
  QStackedWidget* _body = nullptr;
  QVBoxLayout* _mediaColumn = nullptr;
  QVBoxLayout* _designColumn = nullptr;
  QVBoxLayout* _stackColumn = nullptr;
  QScrollArea* _mediaScroll = nullptr;
  QScrollArea* _inspectorScroll = nullptr;
  QScrollArea* _workspaceScroll = nullptr;
  QPointer<SnackBar> _snackBar;
  ViewRefresh* _view = nullptr;
};

}  // namespace vantle
