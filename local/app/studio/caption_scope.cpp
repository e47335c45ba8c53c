#include "local/app/studio/caption_scope.h"

#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextLayout>
#include <QVBoxLayout>
#include <utility>

#include "local/app/pages/icons.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/app/state/copy.h"
#include "local/app/studio/caption_limit.h"
#include "local/process/entry_guard.h"
#include "local/store/caption_settings.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

// The widest text a "use speech as common text" button shows, in pixels: what the design column
// leaves beside the button's icon.
constexpr int kSharedButtonText = 200;

constexpr int kRingWidth = 16;
constexpr int kManualLines = 2;
constexpr int kNameLines = 2;

// The sparkle, the mark of the buttons that run speech recognition.
QIcon sparkleIcon() { return icon("auto_awesome", QColor::fromRgba(themeColour::kPrimary), 16); }

// Why speech recognition cannot run on this computer, or empty when it can.
QString speechMissing(const Copy& copy, const SpeechReadiness& speech) {
  if (!speech.recognizer && !speech.model) {
    return qs(copy.speechNeedsBoth).arg(qs(speech.recognizerPath), qs(speech.modelPath));
  }
  if (!speech.recognizer) return qs(copy.speechNeedsRecognizer).arg(qs(speech.recognizerPath));
  if (!speech.model) return qs(copy.speechNeedsModel).arg(qs(speech.modelPath));
  return {};
}

// The text laid out in lines of `width` pixels, at most `lines` of them: what runs past the last
// line ends in an ellipsis. A name breaks only where it is laid out, so its own line breaks go.
QString cappedLines(const QString& text, const QFont& font, int width, int lines) {
  const QString flat = text.simplified();
  if (width <= 0 || lines <= 0) return flat;
  const QFontMetrics metrics(font);
  QTextLayout layout(flat, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList shown;
  int from = 0;
  layout.beginLayout();
  while (from < flat.size()) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (shown.size() == lines - 1) {
      shown << metrics.elidedText(flat.mid(from), Qt::ElideRight, width);
      break;
    }
    shown << flat.mid(from, line.textLength()).trimmed();
    from += line.textLength();
  }
  layout.endLayout();
  return shown.join(QLatin1Char('\n'));
}

// A text field as tall as a number of lines in the frame and padding the style gives it; more
// lines scroll.
class LinesTallField : public QPlainTextEdit {
 public:
  LinesTallField(int lines, QWidget* parent) : QPlainTextEdit(parent), _lines(lines) {}

 protected:
  bool event(QEvent* event) override {
    const bool handled = QPlainTextEdit::event(event);
    const auto type = event->type();
    // The style sheet's padding is known only once the field is polished.
    if (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::FontChange) {
      _fitHeight();
    }
    return handled;
  }

 private:
  void _fitHeight() {
    const int chrome = height() - contentsRect().height();
    const int margin = static_cast<int>(2 * document()->documentMargin());
    // The field shows its scroll bar unless one pixel more than the lines and margins is free.
    setFixedHeight(fontMetrics().lineSpacing() * _lines + margin + 1 + chrome);
  }

  int _lines;
};

QString seconds(const Json& value) {
  return QString::number(value.is_number() ? value.get<double>() : 0.0, 'f', 1);
}

QCoro::Task<> recognizeClip(EntitlementController& controller, std::string clipId) {
  co_await controller.recognizeCaption(std::move(clipId));
}

}  // namespace

// A clip's name in at most two lines of the width it is given, the whole name as its tool tip
// when it had to be shortened.
class ClipName : public QLabel {
 public:
  explicit ClipName(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setProperty("elides", true);
    // The name gives way to the card's width instead of widening it.
    setMinimumWidth(1);
  }
  void setName(const QString& name) {
    if (name == _full) return;
    _full = name;
    _fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    _fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) _fit();
  }

 private:
  void _fit() {
    const QString shown = cappedLines(_full, font(), contentsRect().width(), kNameLines);
    if (text() != shown) setText(shown);
    const QString tip = shown == _full.simplified() ? QString() : _full;
    if (toolTip() != tip) setToolTip(tip);
  }

  QString _full;
};

// ---- ClipCaptionRow ----

ClipCaptionRow::ClipCaptionRow(EntitlementController& controller, const StoredAsset& clip,
                               std::string language, const std::string& defaultText,
                               QWidget* parent)
    : QWidget(parent), _controller(controller), _clipId(clip.id), _language(std::move(language)) {
  setObjectName(qs("caption-" + clip.id));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  _name = new ClipName(this);
  QFont bold = _name->font();
  bold.setWeight(QFont::DemiBold);
  _name->setFont(bold);
  _name->setName(qs(clip.label()));
  column->addWidget(_name);

  _manualLabel = plainLabel({}, this);
  _manual = new LinesTallField(kManualLines, this);
  _manual->setObjectName(qs("caption-manual-" + clip.id));
  _manual->setTabChangesFocus(true);  // Tab goes on to the next control, as in the other fields
  const auto stored = controller.clipCaption(clip.id);
  _manual->setPlainText(qs(stored ? stored->value : defaultText));
  _counter = plainLabel({}, this);
  column->addWidget(_manualLabel);
  column->addWidget(_manual);
  column->addWidget(_counter);
  // Connected after the stored text is in: only what the user types is saved.
  connect(_manual, &QPlainTextEdit::textChanged, this,
          guardedSlot("clip caption", [this] { _manualEdited(); }));

  _speech = new QWidget(this);
  auto* speech = new QVBoxLayout(_speech);
  speech->setContentsMargins(0, 0, 0, 0);
  _segmentColumn = new QVBoxLayout;
  speech->addLayout(_segmentColumn);
  _toManual = new QPushButton(_speech);
  _toManual->setObjectName(qs("caption-to-manual-" + clip.id));
  _toManual->setFlat(true);
  speech->addWidget(_toManual);
  column->addWidget(_speech);
  connect(_toManual, &QPushButton::clicked, this, guardedSlot("caption to manual", [this] {
            _controller.saveClipCaption(_clipId, _manual->toPlainText().toStdString());
          }));

  auto* recognition = new QHBoxLayout;
  _recognize = new QPushButton(sparkleIcon(), {}, this);
  _recognize->setObjectName(qs("caption-recognize-" + clip.id));
  _progress = new QProgressBar(this);
  _progress->setObjectName(qs("caption-progress-" + clip.id));
  _progress->setRange(0, 0);  // busy: recognition tells no progress
  _progress->setTextVisible(false);
  _progress->setFixedWidth(kRingWidth);
  recognition->addWidget(_recognize);
  recognition->addWidget(_progress);
  recognition->addStretch(1);
  column->addLayout(recognition);
  connect(_recognize, &QPushButton::clicked, this,
          guardedSlot("recognize caption",
                      [this]() -> QCoro::Task<> { return recognizeClip(_controller, _clipId); }));
  _relabel();
  refresh(clip);
}

QLabel& ClipCaptionRow::name() { return *_name; }

void ClipCaptionRow::setLanguage(const std::string& language) {
  _language = language;
  _relabel();
}

void ClipCaptionRow::_relabel() {
  const CaptionTexts& texts = copyFor(_language).captionScope();
  _manualLabel->setText(qs(texts.manualCaption));
  _toManual->setText(qs(texts.toManual));
  _recognize->setText(qs(texts.recognize));
  _counter->setText(captionCount(_manual->toPlainText().toStdString()));
  const QString missing = speechMissing(copyFor(_language), _controller.speechReadiness());
  if (_recognize->toolTip() != missing) _recognize->setToolTip(missing);
}

void ClipCaptionRow::_manualEdited() {
  if (_cutting) return;
  std::string text = _manual->toPlainText().toStdString();
  if (codePointCount(text) > CaptionSettings::kMaxCaptionLength) {
    // The field counts UTF-16 units; the limit is in code points. Only what runs past the
    // limit goes, so the cursor and the undo steps stay.
    text = truncateCodePoints(text, CaptionSettings::kMaxCaptionLength);
    QTextCursor cut(_manual->document());
    cut.setPosition(static_cast<int>(qs(text).size()));
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QScopedValueRollback<bool> cutting(_cutting, true);
    cut.removeSelectedText();
  }
  _counter->setText(captionCount(text));
  _controller.saveClipCaption(_clipId, text);
}

void ClipCaptionRow::refresh(const StoredAsset& clip) {
  _name->setName(qs(clip.label()));
  const auto stored = _controller.clipCaption(_clipId);
  const bool speech = stored && stored->kind == "speech";
  _manualLabel->setVisible(!speech);
  _manual->setVisible(!speech);
  _counter->setVisible(!speech);
  _speech->setVisible(speech);
  if (speech) {
    const bool list = stored->segments && stored->segments->is_array();
    _showSegments(list ? *stored->segments : Json::array());
  }
  const bool canRecognize = clip.objectKey.has_value();
  const bool mine = _controller.recognizingClipId() == _clipId;
  _recognize->setVisible(canRecognize && !mine);
  _recognize->setEnabled(_controller.speechReadiness().ready() && !_controller.recognizing());
  _progress->setVisible(canRecognize && mine);
}

void ClipCaptionRow::_showSegments(const Json& segments) {
  _segments = segments;
  if (_segmentFields.size() != segments.size()) {
    for (auto* label : _segmentLabels) label->deleteLater();
    for (auto* field : _segmentFields) field->deleteLater();
    _segmentLabels.clear();
    _segmentFields.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      auto* label = plainLabel({}, _speech);
      auto* field = new QLineEdit(_speech);
      _segmentColumn->addWidget(label);
      _segmentColumn->addWidget(field);
      _segmentLabels.push_back(label);
      _segmentFields.push_back(field);
      connect(
          field, &QLineEdit::textEdited, this,
          guardedSlot("speech line", [this, i](const QString& text) { _editSegment(i, text); }));
    }
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Json& segment = segments.at(i);
    const Json start = segment.is_object() ? segment.value("start", Json()) : Json();
    const Json end = segment.is_object() ? segment.value("end", Json()) : Json();
    const Json text = segment.is_object() ? segment.value("text", Json()) : Json();
    _segmentLabels.at(i)->setText(
        qs(copyFor(_language).captionScope().segmentTimes).arg(seconds(start), seconds(end)));
    const QString startKey = QString::number(start.is_number() ? start.get<double>() : 0.0);
    _segmentFields.at(i)->setObjectName(qs(_clipId) + "-" + startKey + "-speech");
    setTextKept(*_segmentFields.at(i), text.is_string() ? qs(text.get<std::string>()) : QString());
  }
}

void ClipCaptionRow::_editSegment(std::size_t index, const QString& typed) {
  if (index >= _segments.size() || !_segments.at(index).is_object()) return;
  std::string text = typed.toStdString();
  keepCaptionWithinLimit(*_segmentFields.at(index), text);
  _segments.at(index)["text"] = text;
  // The edited lines stay recognised speech: their times still hold.
  _controller.saveClipCaption(_clipId, "", "speech", _segments);
}

// ---- CaptionScope ----

CaptionScope::CaptionScope(EntitlementController& controller, std::string language,
                           Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _language(std::move(language)),
      _callbacks(std::move(callbacks)) {
  setObjectName("caption-scope");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* segments = new QHBoxLayout;
  _shared = new QPushButton(this);
  _shared->setObjectName("caption-mode-shared");
  _perVideo = new QPushButton(this);
  _perVideo->setObjectName("caption-mode-individual");
  for (auto* button : {_shared, _perVideo}) {
    button->setCheckable(true);
    segments->addWidget(button);
  }
  column->addLayout(segments);
  connect(_shared, &QPushButton::clicked, this,
          guardedSlot("caption mode", [this] { _choose("shared"); }));
  connect(_perVideo, &QPushButton::clicked, this,
          guardedSlot("caption mode", [this] { _choose("individual"); }));
  _help = plainLabel({}, this, "caption-help");
  _help->setWordWrap(true);
  column->addWidget(_help);
  _sharedColumn = new QVBoxLayout;
  _rowColumn = new QVBoxLayout;
  column->addLayout(_sharedColumn);
  column->addLayout(_rowColumn);
  _relabel();
  _refresh = new ViewRefresh(_controller, *this, [this] { refresh(); });
}

void CaptionScope::setLanguage(const std::string& language) {
  _language = language;
  _relabel();
  for (auto& [id, row] : _rows) row->setLanguage(language);
  refresh();
}

void CaptionScope::_relabel() {
  const CaptionTexts& texts = copyFor(_language).captionScope();
  _shared->setText(qs(texts.allVideos));
  _perVideo->setText(qs(texts.perVideo));
  _help->setText(qs(texts.help));
}

ClipCaptionRow* CaptionScope::row(const std::string& clipId) const {
  const auto found = _rows.find(clipId);
  return found == _rows.end() || found->second->isHidden() ? nullptr : found->second;
}

QPushButton* CaptionScope::sharedSpeech(const std::string& clipId) const {
  const auto found = _sharedButtons.find(clipId);
  return found == _sharedButtons.end() || found->second->isHidden() ? nullptr : found->second;
}

std::vector<StoredAsset> CaptionScope::_listed() const {
  std::vector<StoredAsset> clips;
  for (const auto& clip : _controller.items()) {
    if (clip.status != "dropped") clips.push_back(clip);
  }
  return clips;
}

void CaptionScope::_choose(const std::string& mode) {
  if (_controller.captionMode() != mode) {
    if (mode == "individual") {
      _controller.switchToPerVideoCaptions(_sharedText);
    } else {
      _controller.setCaptionMode(mode);
    }
    // The document's captions and its validation depend on the mode.
    if (_callbacks.saveDocument) _callbacks.saveDocument();
  }
  refresh();
}

QCoro::Task<> CaptionScope::_recognizeShared(std::string clipId) {
  QPointer<CaptionScope> self(this);
  const auto text = co_await _controller.recognizeCaption(std::move(clipId), true);
  if (!self || !text || !self->_callbacks.useSharedText) co_return;
  self->_callbacks.useSharedText(*text);
}

void CaptionScope::refresh() {
  const bool individual = _controller.captionMode() == "individual";
  _shared->setChecked(!individual);
  _perVideo->setChecked(individual);
  const auto clips = _listed();
  _refreshSharedButtons(clips, !individual);
  _refreshRows(clips, individual);
}

void CaptionScope::_refreshSharedButtons(const std::vector<StoredAsset>& clips, bool shown) {
  std::map<std::string, QPushButton*> kept;
  for (const auto& clip : clips) {
    if (!clip.objectKey) continue;
    auto found = _sharedButtons.find(clip.id);
    QPushButton* button = nullptr;
    if (found != _sharedButtons.end()) {
      button = found->second;
      _sharedButtons.erase(found);
    } else {
      button = new QPushButton(sparkleIcon(), {}, this);
      button->setObjectName(qs("caption-shared-speech-" + clip.id));
      button->setFlat(true);
      _sharedColumn->addWidget(button);
      connect(button, &QPushButton::clicked, this,
              guardedSlot("shared speech", [this, id = clip.id]() -> QCoro::Task<> {
                return _recognizeShared(id);
              }));
    }
    // A clip's name can be a long link title: the button shows as much as two lines of the
    // design column hold, ending in an ellipsis, and the whole text as its tool tip.
    const QString full = qs(copyFor(_language).captionScope().sharedSpeech + ": " + clip.label());
    const QString missing = speechMissing(copyFor(_language), _controller.speechReadiness());
    const QString tip = missing.isEmpty() ? full : full + QLatin1Char('\n') + missing;
    if (button->toolTip() != tip) button->setToolTip(tip);
    button->setProperty("elides", true);
    setTextKept(*button, cappedLines(full, button->font(), kSharedButtonText, kNameLines));
    button->setEnabled(_controller.speechReadiness().ready() && !_controller.recognizing());
    button->setVisible(shown);
    kept.emplace(clip.id, button);
  }
  for (auto& [id, button] : _sharedButtons) button->deleteLater();
  _sharedButtons = std::move(kept);
}

void CaptionScope::_refreshRows(const std::vector<StoredAsset>& clips, bool shown) {
  std::map<std::string, ClipCaptionRow*> kept;
  for (const auto& clip : clips) {
    auto found = _rows.find(clip.id);
    ClipCaptionRow* card = nullptr;
    if (found != _rows.end()) {
      card = found->second;
      _rows.erase(found);
      card->refresh(clip);
    } else if (shown) {
      // A card starts when it is first shown, so its manual text is the shared text of then.
      card = new ClipCaptionRow(_controller, clip, _language, _sharedText, this);
    }
    if (card == nullptr) continue;
    card->setVisible(shown);
    kept.emplace(clip.id, card);
  }
  for (auto& [id, card] : _rows) {
    _rowColumn->removeWidget(card);
    card->deleteLater();
  }
  _rows = std::move(kept);
  // The cards follow the clips' order; a card already placed is moved, not made again.
  int index = 0;
  for (const auto& clip : clips) {
    const auto found = _rows.find(clip.id);
    if (found == _rows.end()) continue;
    if (_rowColumn->indexOf(found->second) != index) {
      _rowColumn->removeWidget(found->second);
      _rowColumn->insertWidget(index, found->second);
    }
    ++index;
  }
}

}  // namespace vantle
