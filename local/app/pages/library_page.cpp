/*
 * Shows the stored batches as clickable cards, with the movies and the descriptions below them. A
 * controller change reaches _update through _refresh; it brings the cards in line with the
 * controller's batches and then refreshes the two child views. Cards are kept by batch id in
 * _cards and reused, so an update alters existing widgets and builds only those for new batches. A
 * click on a card asks the controller to show that batch.
 */
#include "local/app/pages/library_page.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>

#include "local/app/pages/description_table.h"
#include "local/app/pages/export_progress_view.h"
#include "local/app/pages/movie_outputs_view.h"
#include "local/app/pages/page_parts.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/process/entry_guard.h"
#include "local/text/utf8.h"

namespace vantle {

namespace {

constexpr int kBatchTitleSize = 16;
constexpr std::size_t kIdGroupLength = 8;

QString hex(QRgb colour) { return QColor(colour).name(); }

QString batchCardStyle(bool selected) {
  return QString(
             "QPushButton { background-color: %1; border: 1px solid %2; border-radius: 12px;"
             " padding: 0px; text-align: left; }")
      .arg(hex(themeColour::kSurface), hex(selected ? themeColour::kPrimary : themeColour::kLine));
}

QLabel* cardLine(QWidget* card, QVBoxLayout* layout, const QString& objectName) {
  QLabel* label = plainLabel(QString(), card);
  label->setObjectName(objectName);
  // The label lets mouse events through to the card beneath it, so a click on the text still
  // presses the button.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

}  // namespace

LibraryPage::LibraryPage(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(20);

  _heading = pageHeading(this, QStringLiteral("library-page"));
  page->addLayout(_heading.layout);

  _libraryTitle = plainLabel(QString(), this, "library-title");
  QFrame* library = pageCard(this, "library-card", _libraryTitle);
  // The cast relies on pageCard giving its card a QVBoxLayout.
  auto* libraryLayout = static_cast<QVBoxLayout*>(library->layout());
  _empty = plainLabel(QString(), library, "library-empty");
  libraryLayout->addWidget(_empty);
  _cardList = new QVBoxLayout();
  _cardList->setSpacing(8);
  libraryLayout->addLayout(_cardList);
  page->addWidget(library);

  _movies = new MovieOutputs(controller, copy, this);
  page->addWidget(_movies);

  // The table brings its own heading, the card's title.
  _descriptionCard = pageCard(this, "description-card", nullptr);
  _descriptions = new DescriptionTable(controller, copy, _descriptionCard);
  _descriptionCard->layout()->addWidget(_descriptions);
  page->addWidget(_descriptionCard);
  page->addStretch(1);

  // Sets the texts while _refresh does not exist yet, so setCopy leaves the batch cards alone
  // here. ViewRefresh comes last because its callback uses all the views built above.
  setCopy(copy);
  _refresh = new ViewRefresh(controller, *this, [this] { _update(); });
}

void LibraryPage::setCopy(const Copy& copy) {
  _copy = copy;
  setTextKept(*_heading.title, qs(_copy.frame().library));
  setTextKept(*_heading.subtitle, qs(_copy.librarySubtitle));
  setTextKept(*_libraryTitle, qs(_copy.library));
  setTextKept(*_empty, qs(_copy.libraryEmpty));
  _movies->setCopy(copy);
  _descriptions->setCopy(copy);
  // The cards hold translated words such as the status and the encoder, so they are filled again
  // in the new language.
  if (_refresh != nullptr) _updateBatches();
}

void LibraryPage::updateNow() { _refresh->now(); }
bool LibraryPage::updatePending() const { return _refresh->pending(); }

void LibraryPage::_update() {
  _updateBatches();
  _movies->refresh();
  _descriptions->refresh();
  // The whole card goes when there are no descriptions; otherwise an empty frame would remain.
  _descriptionCard->setVisible(!_controller.descriptions().empty());
}

// Works in three passes: fill or make a card for each batch, remove the cards whose batch is gone,
// then put the rest in the controller's order. With cards A and B and the batches B and C, C is
// made, A is deleted, and the list reads B, C.
void LibraryPage::_updateBatches() {
  const auto& batches = _controller.batches();
  const auto& selectedId = _controller.selectedBatchId();
  std::vector<QWidget*> order;
  order.reserve(batches.size());
  for (const auto& batch : batches) {
    BatchCard& card = _card(batch.id);
    _fill(card, batch, selectedId == batch.id);
    order.push_back(card.card);
  }
  for (auto it = _cards.begin(); it != _cards.end();) {
    const bool listed = std::any_of(batches.begin(), batches.end(), [&](const StoredBatch& batch) {
      return batch.id == it->first;
    });
    if (listed) {
      ++it;
      continue;
    }
    // The labels and the progress view are children of the button and are deleted with it, so the
    // map entry holding their pointers has to go too. Qt takes a deleted widget out of its layout.
    delete it->second.card;
    it = _cards.erase(it);
  }
  keepInOrder(*_cardList, order);
  _empty->setVisible(batches.empty());
}

// Returns the card of this id, making it on first use. A new card has its layout and object names
// but no texts; _fill must follow. The click handler holds its own copy of the id, so it does not
// depend on the caller's string.
LibraryPage::BatchCard& LibraryPage::_card(const std::string& batchId) {
  auto found = _cards.find(batchId);
  if (found != _cards.end()) return found->second;
  BatchCard card;
  card.card = new QPushButton(this);
  card.card->setObjectName(qs("batch-" + batchId));
  card.card->setStyleSheet(batchCardStyle(false));
  card.card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  auto* layout = new QVBoxLayout(card.card);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(4);
  card.title = cardLine(card.card, layout, qs("batch-title-" + batchId));
  applyHeadingStyle(*card.title, wordmarkStyle(kBatchTitleSize));
  card.encoder = cardLine(card.card, layout, qs("encoder-" + batchId));
  card.backend = cardLine(card.card, layout, qs("backend-" + batchId));
  card.clips = cardLine(card.card, layout, qs("batch-clips-" + batchId));
  card.progress = new ExportProgressView(card.card);
  card.progress->setObjectName(qs("batch-progress-" + batchId));
  // Covers the bar and labels inside the view too, so a click on the progress also selects the
  // batch.
  card.progress->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(card.progress);
  connect(card.card, &QPushButton::clicked, this,
          guardedSlot("show batch", [this, batchId] { _controller.showBatch(batchId); }));
  return _cards.emplace(batchId, card).first->second;
}

// Writes everything that can change on a card, so it may be called again at any time with newer
// data. An id such as "3f2a9c1e-77b0" is shown by its first 8 characters, "3f2a9c1e".
void LibraryPage::_fill(BatchCard& card, const StoredBatch& batch, bool selected) {
  setTextKept(*card.title, qs(_copy.batch + " " + truncateCodePoints(batch.id, kIdGroupLength)) +
                               " · " + _status(batch.status));
  card.card->setAccessibleName(card.title->text());
  setTextKept(*card.encoder, qs(_copy.encoder + ": ") + _encoder(batch));
  // A missing backend and an empty one are treated alike: the line is hidden and takes no space.
  const bool hasBackend = batch.encoderBackend && !batch.encoderBackend->empty();
  setTextKept(*card.backend, hasBackend ? qs(*batch.encoderBackend) : QString());
  card.backend->setVisible(hasBackend);
  // The clips of the selected batch once it left the open state: one line each.
  QStringList clips;
  if (selected && batch.status != "open") {
    // selectedItems() belongs to the selected batch alone, which is why the other cards list no
    // clips.
    for (const auto& clip : _controller.selectedItems()) clips << qs(clip.label());
  }
  setTextKept(*card.clips, clips.join('\n'));
  card.clips->setVisible(!clips.isEmpty());
  const auto& progress = _controller.exportProgress();
  // The controller has one export at a time to report, so the other cards get no progress and hide
  // their bar.
  card.progress->setProgress(progress && progress->batchId == batch.id ? progress : std::nullopt,
                             _copy);
  // Setting a style sheet makes Qt restyle the card and its children, so it is done only when the
  // selection changes.
  if (card.selected != selected) {
    card.selected = selected;
    card.card->setStyleSheet(batchCardStyle(selected));
  }
}

// A status not known here is shown as stored, so a new one still appears on the card, though
// untranslated.
QString LibraryPage::_status(const std::string& status) const {
  if (status == "open") return qs(_copy.statusOpen);
  if (status == "submitted") return qs(_copy.statusSubmitted);
  if (status == "ready") return qs(_copy.statusReady);
  if (status == "failed") return qs(_copy.statusFailed);
  return qs(status);
}

// Any mode other than these two reads as not run.
QString LibraryPage::_encoder(const StoredBatch& batch) const {
  if (batch.encoderMode == "hardware") return qs(_copy.hardware);
  if (batch.encoderMode == "software") return qs(_copy.software);
  return qs(_copy.notRun);
}

}  // namespace vantle
