/*
 * Puts a single CabinetScreen inside the window, fills its three pages with widgets built over the
 * shared controller, and then starts the launch work. From there it reacts to two things: changes
 * of the application's state, which may end in a bringToFront call, and close requests, which are
 * held back while work runs. The current language code is stored here and follows the frame's
 * language menu, so texts looked up later match what the user sees. Controller tasks are detached,
 * so neither the constructor nor a slot waits for them.
 */
#include "local/app/pages/vantle_app.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "local/app/pages/cabinet_screen.h"
#include "local/app/pages/library_page.h"
#include "local/app/pages/settings_page.h"
#include "local/app/pages/snack_bar.h"
#include "local/app/pages/view_refresh.h"
#include "local/app/pages/workspace_page.h"
#include "local/app/pages/youtube_card.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/studio_panel.h"
#include "local/process/entry_guard.h"

namespace vantle {

// The code goes through copyFor before it is stored, so `_language` names a catalogue that exists:
// "de" is stored as "en".
VantleApp::VantleApp(std::string languageCode, EntitlementController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _language(copyFor(languageCode).languageCode) {
  setObjectName("vantleMainWindow");
  setWindowTitle("Vantle");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _cabinet = new CabinetScreen(controller, copyFor(_language), this);
  layout->addWidget(_cabinet);
  connect(_cabinet, &CabinetScreen::languageChanged, this,
          [this](const std::string& code) { _language = code; });
  _installPages();

  // A window built while the application is already active has had its first activation. Without
  // this seed, the next return from the background would be taken for the start and ignored.
  _activatedOnce = QGuiApplication::applicationState() == Qt::ApplicationActive;
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          guardedSlot("foreground", [this](Qt::ApplicationState state) { _stateChanged(state); }));
  // Last, so the pages and their connections are in place before the launch work can notify
  // anyone.
  detach(_controller.onLaunch(), "launch");
}

void VantleApp::_installPages() {
  const Copy& copy = copyFor(_language);
  auto* workspace = new WorkspacePage(_controller, copy);
  auto* youtube = new CompactYouTubeCard(_controller.youtubeSession(), copy);
  workspace->installYouTubeCard(youtube);
  auto* studio = new StudioPanel(_controller, copy);
  workspace->designCard()->installPanel(studio);
  // The panel can hold an edit that is not saved yet; flushing it first lets the export use the
  // latest design. The guarded pointer turns the hook into a no-op once the panel is gone.
  workspace->setBeforeExport([studio = QPointer<StudioPanel>(studio)] {
    if (studio) studio->flushPendingSave();
  });
  // The frame keeps this callback and may run it after a widget has been deleted, so each pointer
  // is guarded and tested on its own.
  _cabinet->setPage(Page::workspace, workspace,
                    [workspace = QPointer<WorkspacePage>(workspace),
                     youtube = QPointer<CompactYouTubeCard>(youtube),
                     studio = QPointer<StudioPanel>(studio)](const Copy& next) {
                      if (workspace) workspace->setCopy(next);
                      if (youtube) youtube->setCopy(next);
                      if (studio) studio->setCopy(next);
                    });
  // The compact card is busy while a link check runs.
  auto* busy = new ViewRefresh(_controller, *youtube,
                               [this, youtube] { youtube->setBusy(_controller.checkingLinks()); });
  // The refresher is a child of the card and dies with it, which is why its callback may hold the
  // bare card pointer and nothing here needs to keep it.
  Q_UNUSED(busy);
  connect(workspace, &WorkspacePage::showLibraryRequested, _cabinet,
          [cabinet = _cabinet] { cabinet->showPage(Page::library); });
  _cabinet->setPage(Page::library, new LibraryPage(_controller, copy));
  _cabinet->setPage(Page::settings, new SettingsPage(_controller, copy));
}

void VantleApp::_stateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    // Only these two states count as being away; any other non-active state leaves the flag as it
    // was.
    if (state == Qt::ApplicationInactive || state == Qt::ApplicationHidden) _away = true;
    return;
  }
  // Worked out before both flags are overwritten. Active, inactive, active gives false and then
  // true; a second active in a row gives false, because `_away` was cleared.
  const bool returning = _activatedOnce && _away;
  _activatedOnce = true;
  _away = false;
  if (returning) detach(_controller.bringToFront(), "foreground");
}

bool VantleApp::_busy() const {
  return _controller.submitting() || _controller.importing() || _controller.checkingLinks();
}

// Runs twice when work is running: the first pass ignores the event and asks, and the close queued
// after the user agrees passes because `_stopAgreed` is set. `closed` is emitted only if the base
// class left the event accepted.
void VantleApp::closeEvent(QCloseEvent* event) {
  if (_busy() && !_stopAgreed) {
    event->ignore();
    _askBeforeClosing();
    return;
  }
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}

void VantleApp::_askBeforeClosing() {
  // One question at a time: a repeated close raises the box already open. The guarded pointer
  // becomes null when the box deletes itself, so a later close asks anew.
  if (_question) {
    _question->raise();
    return;
  }
  const Copy& texts = copyFor(_language);
  auto* question = new QMessageBox(QMessageBox::Question, "Vantle", qs(texts.closeQuestion),
                                   QMessageBox::NoButton, this);
  question->setObjectName("closeQuestion");
  question->setTextFormat(Qt::PlainText);
  question->setAttribute(Qt::WA_DeleteOnClose);
  question->setWindowModality(Qt::WindowModal);
  QPushButton* stop = question->addButton(qs(texts.closeStop), QMessageBox::DestructiveRole);
  stop->setObjectName("closeQuestionStop");
  QPushButton* keep = question->addButton(qs(texts.closeKeep), QMessageBox::RejectRole);
  keep->setObjectName("closeQuestionKeep");
  // Enter and Escape both land on keeping the work, so a stray key cannot stop it.
  question->setDefaultButton(keep);
  question->setEscapeButton(keep);
  _question = question;
  // open(), not exec(): no nested event loop, so the running work goes on while the user reads.
  connect(question, &QMessageBox::buttonClicked, this,
          guardedSlot("close question", [this, stop](QAbstractButton* clicked) {
            if (clicked != stop) return;
            _stopAgreed = true;
            // Closed on the next turn, once the question itself has gone.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
          }));
  question->open();
}

}  // namespace vantle
