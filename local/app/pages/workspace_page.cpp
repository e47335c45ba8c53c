/*
 * Lays out a page with a media card (drop area, links field, clip list, errors) beside or above a
 * design card, and fills it from the controller. Widgets are built once with empty texts;
 * _refresh() then copies the controller's state and the current language into them, so the
 * controller stays the source of what is shown. Button presses go the other way, as coroutines
 * that call the controller and may outlast the page, so after a wait they check that it still
 * exists. Both cards are single widgets that move between two prepared layouts when the width
 * crosses a threshold. A new error sets a pending wish to scroll to the error box, which later
 * layout passes fulfil.
 */
#include "local/app/pages/workspace_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "local/app/pages/clip_list.h"
#include "local/app/pages/drop_zone.h"
#include "local/app/pages/export_progress_view.h"
#include "local/app/pages/icon_spinner.h"
#include "local/app/pages/icons.h"
#include "local/app/pages/page_parts.h"
#include "local/app/pages/snack_bar.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/channel/host_channel.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

// name() gives #rrggbb and leaves the alpha out: 0x80FF0000 becomes #ff0000.
QString colour(QRgb argb) { return QColor::fromRgba(argb).name(); }

// The content needs its layout before it comes here, because QScrollArea does not show a widget
// whose layout is added after setWidget(). Callers therefore run column() first.
QScrollArea* scrollArea(const char* objectName, QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setObjectName(objectName);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  // Never squeezed below what it asks for: the area scrolls instead of shrinking the controls.
  content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // The area takes ownership, which is why callers create the content without a parent.
  area->setWidget(content);
  return area;
}

// The layout installs itself on the content, which must not have one yet. Callers that ignore the
// returned pointer reach it later through content->layout().
QVBoxLayout* column(QWidget* content, int spacing) {
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Dropped clips stay in the controller's list and are shown as errors, so a list of two dropped
// clips is not empty and still gives false here.
bool hasLiveClips(const EntitlementController& controller) {
  return std::any_of(controller.items().begin(), controller.items().end(),
                     [](const StoredAsset& clip) { return clip.status != "dropped"; });
}

// Asks the host to show a saved movie; a refusal is told on the bar. Everything it needs is held
// by value: the bar's action may be replaced while the host answers. The controller outlives
// every view.
QCoro::Task<> revealSaved(EntitlementController* controller, QPointer<SnackBar> bar,
                          std::string path) {
  // The bar can be destroyed during this wait; the QPointer then reads null and the refusal goes
  // untold.
  const std::optional<HostError> refused = co_await controller->revealMovie(std::move(path));
  if (refused && bar) bar->showShort(hostErrorText(*refused));
}

}  // namespace

// Joins two sources into one list: dropped clips first, then failed imports, each in the
// controller's order. One dropped clip among three and two failed imports give three entries. The
// order matters, since _refreshErrors() compares the whole list with the one on screen.
std::vector<MediaError> mediaErrors(const EntitlementController& controller) {
  std::vector<MediaError> errors;
  for (const auto& clip : controller.items()) {
    if (clip.status != "dropped") continue;
    // A dropped clip without a code counts as unreachable, and one without a link is listed under
    // its name.
    errors.push_back({clip.dropCode.value_or("unreachable"), clip.sourceUrl.value_or(clip.name)});
  }
  for (const auto& failure : controller.importErrors()) {
    errors.push_back({failure.code, failure.name});
  }
  return errors;
}

// ---- Design card ----

DesignCard::DesignCard(const QString& title, const QString& placeholder, QWidget* parent)
    : QFrame(parent) {
  // The style below selects this object name, so the border and background stay on the card and
  // are not inherited by the labels inside it.
  setObjectName("design-card");
  setStyleSheet(QString("QFrame#design-card { background-color: %1; border: 1px solid %2;"
                        " border-radius: 14px; }")
                    .arg(colour(themeColour::kSurface), colour(themeColour::kLine)));
  _body = new QVBoxLayout(this);
  // Narrower at the sides than the media card: the design column is 370 px and the studio
  // panel needs its width.
  _body->setContentsMargins(16, 22, 16, 22);
  _title = plainLabel(title, this, "design-card-title");
  QFont font = _title->font();
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  _title->setFont(font);
  _body->addWidget(_title);
  _body->addSpacing(20);
  _placeholder = plainLabel(placeholder, this, "design-placeholder");
  _placeholder->setWordWrap(true);
  _body->addWidget(_placeholder);
  _body->addStretch(1);
  setHasClips(false);
}

// Puts the panel in the place of an earlier one, which is deleted. Null or the panel already
// installed changes nothing; without that second test the panel would be deleted and then inserted
// again.
void DesignCard::installPanel(QWidget* panel) {
  if (panel == nullptr || panel == _panel) return;
  delete _panel.data();
  _panel = panel;
  // Goes between the placeholder and the closing stretch. The title is item 0, the spacing 1 and
  // the placeholder 2, so the panel becomes item 3. The card becomes its parent.
  _body->insertWidget(_body->indexOf(_placeholder) + 1, panel);
  // A panel may arrive after the clips, so the last known state is applied to it.
  setHasClips(_hasClips);
}

void DesignCard::setTexts(const QString& title, const QString& placeholder) {
  setTextKept(*_title, title);
  setTextKept(*_placeholder, placeholder);
}

// Placeholder and panel are never meant to show together. The flag is kept because the panel may
// not be installed yet.
void DesignCard::setHasClips(bool hasClips) {
  _hasClips = hasClips;
  _placeholder->setVisible(!hasClips);
  if (_panel) _panel->setVisible(hasClips);
}

// ---- Batch cards ----

// ---- The page ----

WorkspacePage::WorkspacePage(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  setObjectName("workspace-page");
  _build();
  _snackBar = new SnackBar(this);
  // Comes last: the callback runs _refresh(), which uses the widgets from _build() and the bar.
  _view = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

// A bar that is still a child goes with the page's other children. One that has been given another
// parent would stay behind, so it is deleted here.
WorkspacePage::~WorkspacePage() {
  // The bar may have moved into the window.
  if (_snackBar && _snackBar->parentWidget() != this) delete _snackBar;
}

void WorkspacePage::_build() {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(28, 28, 28, 0);
  page->setSpacing(20);

  auto* heading = new QHBoxLayout();
  const PageHeading titles = pageHeading(this, QStringLiteral("workspace"));
  _title = titles.title;
  _subtitle = titles.subtitle;
  heading->addLayout(titles.layout, 1);
  _exportButton = new QPushButton(this);
  _exportButton->setObjectName("desktop-export");
  _exportButton->setProperty("variant", "filled");
  setButtonIcon(*_exportButton, "save", QColor::fromRgba(themeColour::kSurface));
  heading->addWidget(_exportButton, 0, Qt::AlignVCenter);
  page->addLayout(heading);
  _exportProgress = new ExportProgressView(this);
  page->addWidget(_exportProgress);
  connect(_exportButton, &QPushButton::clicked, this,
          guardedSlot("export", [this]() -> QCoro::Task<> { return _export(); }));

  // The cast holds because _buildMediaCard() returns the QFrame made by pageCard(). Both cards
  // must exist before _arrange() places them.
  _mediaCard = static_cast<QFrame*>(_buildMediaCard());
  _designCard = new DesignCard(QString(), QString(), this);

  // Both arrangements exist; the cards move between them as the width crosses the threshold.
  _body = new QStackedWidget(this);
  auto* side = new QWidget(_body);
  auto* sideLayout = new QHBoxLayout(side);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  sideLayout->setSpacing(20);
  auto* mediaContent = new QWidget();
  _mediaColumn = column(mediaContent, 0);
  _mediaScroll = scrollArea("desktop-media", mediaContent, side);
  auto* designContent = new QWidget();
  _designColumn = column(designContent, 0);
  _inspectorScroll = scrollArea("desktop-inspector", designContent, side);
  // The design column keeps its width; the media column has the stretch and takes the rest.
  _inspectorScroll->setFixedWidth(kDesignColumnWidth);
  sideLayout->addWidget(_mediaScroll, 1);
  sideLayout->addWidget(_inspectorScroll, 0);
  auto* stackContent = new QWidget();
  _stackColumn = column(stackContent, 20);
  _workspaceScroll = scrollArea("desktop-workspace", stackContent, _body);
  // These are the two areas that can hold the media card and with it the error box. A changed
  // range means the content was laid out again, so a pending scroll is tried once more.
  for (QScrollArea* area : {_mediaScroll, _workspaceScroll}) {
    connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { _showErrorBox(); });
  }
  // The order of these two calls fixes the indexes _arrange() uses: 0 for side by side, 1 for
  // stacked.
  _body->addWidget(side);
  _body->addWidget(_workspaceScroll);
  page->addWidget(_body, 1);
  // Sets _sideBySide along with the layout. resizeEvent() acts on a change of that flag alone, so
  // the cards need a starting place here.
  _arrange(false);
}

QWidget* WorkspacePage::_buildMediaCard() {
  _mediaTitle = plainLabel(QString(), this);
  QFrame* media = pageCard(this, "media-card", _mediaTitle, 10);
  // Relies on pageCard() giving the card a vertical box layout.
  auto* layout = static_cast<QVBoxLayout*>(media->layout());
  _placeholder = new QLabel(media);
  _placeholder->setObjectName("media-placeholder");
  _placeholder->setFixedHeight(120);
  _placeholder->setAlignment(Qt::AlignCenter);
  _placeholder->setPixmap(
      icon("videocam", QColor::fromRgba(themeColour::kMuted), 64).pixmap(64, 64));
  layout->addWidget(_placeholder);
  _dropZone = new DropZone(_controller, _copy, media);
  layout->addWidget(_dropZone);
  // How far the file being imported is copied; the drop zone names the file.
  auto* progress = plainLabel(QString(), media, "import-progress");
  progress->setAlignment(Qt::AlignCenter);
  progress->setVisible(false);
  layout->addWidget(progress);
  // Listens to the controller directly, apart from _refresh(). With the label as context object,
  // the connection ends when the label is destroyed.
  connect(&_controller, &EntitlementController::changed, progress, [this, progress] {
    const auto& now = _controller.importProgress();
    progress->setVisible(now.has_value());
    if (!now) return;
    const QLocale locale(QString::fromStdString(_copy.languageCode));
    // Decimal megabytes with one decimal place, written the way the interface language writes
    // numbers: 1,572,864 bytes is shown as 1.6 in English.
    auto megabytes = [&](std::int64_t bytes) {
      return qs(_copy.megabytes).arg(locale.toString(bytes / 1e6, 'f', 1));
    };
    // A negative total means the size is unknown, so the copied amount stands alone. 5,000,000 of
    // 20,000,000 bytes shows 5.0 and 20.0; with a total of -1 it shows just 5.0.
    setTextKept(*progress,
                now->total < 0
                    ? megabytes(now->copied)
                    : qs(_copy.importCopied).arg(megabytes(now->copied), megabytes(now->total)));
  });
  _linksLabel = plainLabel(QString(), media, "links-label");
  layout->addWidget(_linksLabel);
  _links = new QPlainTextEdit(media);
  _links->setObjectName("links");
  // Tab moves on to the next control instead of typing a tab into the links.
  _links->setTabChangesFocus(true);
  const int line = _links->fontMetrics().lineSpacing();
  // The field grows from two to five text lines, plus 12 px: with a line spacing of 17 px that is
  // 46 to 97 px.
  _links->setMinimumHeight(2 * line + 12);
  _links->setMaximumHeight(5 * line + 12);
  layout->addWidget(_links);
  _addLinksButton = new QPushButton(media);
  _addLinksButton->setObjectName("add-check-links");
  _addLinksButton->setProperty("variant", "filled");
  const QColor onFilled = QColor::fromRgba(themeColour::kSurface);
  const int iconSize = _addLinksButton->iconSize().height();
  _linksSpinner = new IconSpinner(*_addLinksButton, icon("link", onFilled, iconSize), "autorenew",
                                  onFilled, iconSize);
  layout->addWidget(_addLinksButton, 0, Qt::AlignLeft);
  connect(_addLinksButton, &QPushButton::clicked, this,
          guardedSlot("add links", [this]() -> QCoro::Task<> { return _addLinks(); }));
  _youTubeSlot = new QWidget(media);
  _youTubeSlot->setObjectName("youtube-card-slot");
  column(_youTubeSlot, 0);
  layout->addWidget(_youTubeSlot);
  _checking = plainLabel(QString(), media, "checking-link");
  _checking->setWordWrap(true);
  // Room for two wrapped lines, so a very long link cannot push the clip list down.
  _checking->setMaximumHeight(2 * _checking->fontMetrics().lineSpacing() + 2);
  layout->addWidget(_checking);
  auto* divider = new QFrame(media);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QString("color: %1;").arg(colour(themeColour::kLine)));
  layout->addWidget(divider);
  _noClips = plainLabel(QString(), media, "clips-empty");
  layout->addWidget(_noClips);
  _clipList = new ClipList(_controller, media);
  layout->addWidget(_clipList);

  _errorBox = new QFrame(media);
  _errorBox->setObjectName("media-errors");
  _errorBox->setStyleSheet(
      QString("QFrame#media-errors { background-color: %1;"
              " border: 1px solid %2; border-radius: 10px; }")
          .arg(colour(themeColour::kErrorBox), colour(themeColour::kErrorBoxBorder)));
  auto* box = new QVBoxLayout(_errorBox);
  auto* header = new QHBoxLayout();
  _errorHeading = plainLabel(QString(), _errorBox, "media-errors-heading");
  _errorHeading->setStyleSheet(QString("color: %1;").arg(colour(themeColour::kError)));
  _clearErrors = new QPushButton(_errorBox);
  _clearErrors->setObjectName("clear-media-errors");
  _clearErrors->setFlat(true);
  header->addWidget(_errorHeading, 1);
  header->addWidget(_clearErrors);
  box->addLayout(header);
  _errorEntries = new QWidget(_errorBox);
  // _refreshErrors() fetches this layout through _errorEntries->layout() to swap the entries.
  column(_errorEntries, 8);
  box->addWidget(_errorEntries);
  connect(_clearErrors, &QPushButton::clicked, this,
          guardedSlot("clear errors", [this] { _controller.clearErrors(); }));
  layout->addWidget(_errorBox);
  layout->addStretch(1);
  return media;
}

// The slot takes ownership of the card. A further card is added below the earlier one, unlike
// DesignCard::installPanel(), which replaces.
void WorkspacePage::installYouTubeCard(QWidget* card) {
  if (card == nullptr) return;
  _youTubeSlot->layout()->addWidget(card);
}

void WorkspacePage::setCopy(const Copy& copy) {
  _copy = copy;
  _dropZone->setCopy(copy);
  // The errors themselves are unchanged, so without this _refreshErrors() would find the lists
  // equal and keep the old sentences.
  _shownErrors.clear();  // the entries' sentences change language
  _view->now();
}

// Runs on each refresh, not just on a language change, because the export and add-links buttons
// change their wording while their work is running.
void WorkspacePage::_relabel() {
  const FrameTexts& frame = _copy.frame();
  const WorkspaceTexts& texts = _copy.workspacePage();
  setTextKept(*_title, qs(frame.workspace));
  setTextKept(*_subtitle, qs(frame.workspaceLead));
  setTextKept(*_mediaTitle, qs(frame.mediaFiles));
  setTextKept(*_linksLabel, qs(texts.videoLinks));
  _links->setPlaceholderText(qs(_copy.linksHint));
  setTextKept(*_noClips, qs(_copy.libraryEmpty));
  setTextKept(*_clearErrors, qs(texts.clearErrors));
  if (_snackBar) _snackBar->setActionLabel(qs(texts.show));
  _designCard->setTexts(qs(frame.designStudio), qs(frame.firstClip));
  setTextKept(*_exportButton, qs(_controller.submitting() ? texts.processing : texts.exportClips));
  setTextKept(*_addLinksButton,
              qs(_controller.checkingLinks() ? texts.checkingLinks : _copy.addLinks));
}

// Reads the whole state afresh instead of tracking what changed, so it can be run at any time and
// as often as needed.
void WorkspacePage::_refresh() {
  _relabel();
  const bool live = hasLiveClips(_controller);
  _exportButton->setEnabled(live && !_controller.submitting());
  _exportProgress->setProgress(_controller.exportProgress(), _copy);
  _addLinksButton->setEnabled(!_controller.checkingLinks());
  _linksSpinner->setRunning(_controller.checkingLinks());
  _placeholder->setVisible(!live);
  const auto& current = _controller.currentLink();
  _checking->setVisible(current.has_value());
  if (current) setTextKept(*_checking, qs(*current));
  // Looks at the full list, dropped clips included. If the single clip was dropped, this text
  // stays hidden while the video placeholder shows and the error box explains why.
  _noClips->setVisible(_controller.items().empty());
  std::vector<StoredAsset> clips;
  for (const auto& clip : _controller.items()) {
    if (clip.status != "dropped") clips.push_back(clip);
  }
  _clipList->setClips(clips);
  _clipList->setVisible(!clips.empty());
  _designCard->setHasClips(live);
  _refreshErrors();
}

void WorkspacePage::_refreshErrors() {
  // Errors cannot be cleared while a link check or an import is still running.
  _clearErrors->setEnabled(!_controller.checkingLinks() && !_controller.importing());
  std::vector<MediaError> errors = mediaErrors(_controller);
  _errorBox->setVisible(!errors.empty());
  // The closing bracket is added here, so the translated text has to end with the opening one.
  setTextKept(*_errorHeading,
              qs(_copy.workspacePage().couldNotAdd) + QString::number(errors.size()) + ")");
  // Keeps the entry widgets when nothing changed. The button, visibility and heading above are
  // updated before this return.
  if (errors == _shownErrors) return;
  // Must be read before the move below. Going from two errors to three scrolls to the box;
  // swapping one error for another rebuilds the entries without scrolling.
  const bool grew = errors.size() > _shownErrors.size();
  _shownErrors = std::move(errors);
  // The box stands below the clip list: a refusal the user just caused is brought into view once
  // the column has been laid out again, so a drop that was refused never looks like nothing.
  if (grew) {
    _errorBoxWanted = true;
    QTimer::singleShot(0, this, [page = QPointer<WorkspacePage>(this)] {
      if (page) page->_showErrorBox();
    });
  }
  auto* layout = _errorEntries->layout();
  // takeAt() only detaches the item. The widget would remain a visible child of _errorEntries, so
  // both are deleted.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& error : _shownErrors) {
    auto* entry = new QWidget(_errorEntries);
    entry->setObjectName("media-error");
    auto* lines = column(entry, 2);
    auto* name = plainLabel(qs(error.name), entry, "media-error-name");
    // One such entry per error: the names mark the parts of a row, not one control.
    for (QWidget* part : {entry, static_cast<QWidget*>(name)}) part->setProperty("repeats", true);
    name->setWordWrap(true);
    name->setMaximumHeight(2 * name->fontMetrics().lineSpacing() + 2);
    const auto sentence = _copy.noticeFor(error.code);
    // A code without a sentence in the current language is shown as it is, so the entry is never
    // left without a reason.
    auto* text = plainLabel(qs(sentence.value_or(error.code)), entry, "media-error-text");
    text->setProperty("repeats", true);
    text->setWordWrap(true);
    text->setStyleSheet(QString("color: %1;").arg(colour(themeColour::kError)));
    lines->addWidget(name);
    lines->addWidget(text);
    layout->addWidget(entry);
  }
}

// Called from the timer and from scroll range changes, and does nothing unless a new error is
// waiting to be shown. While the box is hidden the wish stays pending.
void WorkspacePage::_showErrorBox() {
  if (!_errorBoxWanted || !_errorBox->isVisible()) return;
  // The media card, and so the box, sits in just one of the two areas at a time.
  QScrollArea* area = _sideBySide ? _mediaScroll : _workspaceScroll;
  area->ensureWidgetVisible(_errorBox, 0, 0);
  // The column may still be growing (the clip list and the box laid out a turn later): until the
  // whole box is in sight, each new scroll range tries again.
  const QRect box(_errorBox->mapTo(area->viewport(), QPoint(0, 0)), _errorBox->size());
  // In a viewport 600 px high, a box 120 px high at y 520 ends at 640, so the wish stays. At y 480
  // it fits and the wish is done.
  if (area->viewport()->rect().contains(box)) _errorBoxWanted = false;
}

// Inserting a card into a column also takes it out of the layout it was in and gives it a new
// parent, so no explicit removal is needed.
void WorkspacePage::_arrange(bool sideBySide) {
  _sideBySide = sideBySide;
  if (sideBySide) {
    _mediaColumn->insertWidget(0, _mediaCard);
    _designColumn->insertWidget(0, _designCard);
    // The stretch is added once. On the first visit the column holds just the card; afterwards the
    // stretch stays behind when the card leaves, and the count is 2 when it returns.
    if (_mediaColumn->count() == 1) _mediaColumn->addStretch(1);
    if (_designColumn->count() == 1) _designColumn->addStretch(1);
    _body->setCurrentIndex(0);
  } else {
    _stackColumn->insertWidget(0, _mediaCard);
    // Fixed positions keep the media card above the design card, and both above the stretch left
    // from an earlier visit.
    _stackColumn->insertWidget(1, _designCard);
    if (_stackColumn->count() == 2) _stackColumn->addStretch(1);
    _body->setCurrentIndex(1);
  }
}

void WorkspacePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool side = event->size().width() >= kSideBySideWidth;
  // Moving cards reparents them, so it happens only when the threshold is crossed. A width of
  // exactly kSideBySideWidth counts as side by side.
  if (side != _sideBySide) _arrange(side);
}

// The controller takes no links while a check runs, so the field keeps them then for a later
// press. The button is disabled as soon as a check starts, not at the page's next update, so a
// quick second press cannot empty the field for nothing.
QCoro::Task<> WorkspacePage::_addLinks() {
  if (_controller.checkingLinks()) co_return;
  const std::string text = _links->toPlainText().toStdString();
  _links->clear();
  QCoro::Task<> adding = _controller.addAndCheckLinks(text);  // runs until its first wait
  // Asks the controller again instead of simply disabling: if the call ended without waiting, the
  // button stays usable.
  _addLinksButton->setEnabled(!_controller.checkingLinks());
  // No member is used after this wait, so the page may be gone by the time it ends.
  co_await std::move(adding);
}

// Submits the batch, asks for the library page, saves the finished movies and reports the result
// on the bar. The page can disappear at each wait, so self is tested before members are used
// again.
QCoro::Task<> WorkspacePage::_export() {
  QPointer<WorkspacePage> self(this);
  EntitlementController& controller = _controller;
  // The design on the screen is saved before the batch is closed.
  if (_beforeExport) _beforeExport();
  const std::vector<std::string> ready = co_await controller.submit();
  if (!self) co_return;
  emit showLibraryRequested();
  // A slot connected to the signal may run right inside the emit and delete the page.
  if (!self) co_return;
  // The bar belongs to the window, so it stays in sight on the library page.
  if (_snackBar) _snackBar->attach(window());
  const SaveOutcome saved = co_await controller.saveMovies(controller.readyMovies(ready));
  if (!self || !_snackBar) co_return;
  if (saved.hostFailure) {
    _snackBar->showShort(hostErrorText(*saved.hostFailure));
    co_return;
  }
  // Neither a failure nor a location means there is nothing to report, so the export ends quietly.
  if (!saved.location) co_return;
  QPointer<SnackBar> bar = _snackBar;
  std::string path = *saved.location;
  EntitlementController* owner = &controller;
  // Captures no this: the message can outlive the page, and the action may be pressed after the
  // page is gone.
  _snackBar->showLasting(qs(path), qs(_copy.workspacePage().show), [owner, bar, path] {
    detach(revealSaved(owner, bar, path), "reveal movie");
  });
}

}  // namespace vantle
