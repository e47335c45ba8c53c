/*
 * Builds the studio's design column and keeps it in step with the state held by StudioPanel. A
 * handler turns a user action into a small change passed to `_panel.edit`, and the refresh methods
 * copy the state back into the widgets, so the panel remains the single source of what is shown.
 * The constructor creates the sections in display order, and `setCopy` then fills in the texts and
 * ends with a refresh. StudioMenu is the labelled choice box these sections share: it reports
 * codes and displays translated texts. Caption rows are the one part created and removed as the
 * state changes.
 */
#include "local/app/studio/studio_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "local/app/pages/icons.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/app/studio/caption_limit.h"
#include "local/app/studio/caption_scope.h"
#include "local/app/studio/layer_design_controls.h"
#include "local/app/studio/scene_preview.h"
#include "local/app/studio/studio_panel.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

// One fixed width for the label of each StudioMenu, so menus stacked in the same column have their
// boxes starting at the same x.
constexpr int kMenuLabelWidth = 120;
constexpr int kHeadingSize = 18;

// Gives choices whose visible text is the code itself, for lists that have no translated names.
// Both halves of a pair are separate strings, so the result does not depend on the lifetime of
// `codes`.
StudioMenu::Choices codesShownAsThemselves(const auto& codes) {
  StudioMenu::Choices choices;
  for (const auto code : codes) choices.emplace_back(std::string(code), std::string(code));
  return choices;
}

}  // namespace

// ---- StudioMenu ----

StudioMenu::StudioMenu(std::function<void(std::string)> changed, QWidget* parent)
    : QWidget(parent), _changed(std::move(changed)) {
  // The layout is installed on the widget itself, so label and box share the full width. Only the
  // box has a stretch factor, and it takes up the width the fixed label leaves.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  _label = new QLabel(this);
  _label->setFixedWidth(kMenuLabelWidth);
  _box = new QComboBox(this);
  // The design column is narrow: the menu takes the room beside its label, not its longest entry.
  _box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  _box->setMinimumContentsLength(8);
  row->addWidget(_label);
  row->addWidget(_box, 1);
  // `activated` fires only when the user picks an entry, not when setValues changes the index, so
  // a refresh cannot come back as an edit. The code travels in the item data, apart from the
  // visible text, and an entry without a code is not reported.
  connect(_box, &QComboBox::activated, this, guardedSlot("studio menu", [this](int index) {
            const QString code = _box->itemData(index).toString();
            if (!code.isEmpty()) _changed(code.toStdString());
          }));
}

// Brings label, entries and selection up to date. The list is rebuilt only when the codes or their
// order differ; a change of language alone rewrites the texts in place and leaves the entries and
// the selection standing.
void StudioMenu::setValues(const std::string& label, const std::string& current,
                           const Choices& choices) {
  _label->setText(qs(label));
  // The object name is built from the visible label, so it changes with the language: a label
  // "Quality" gives "studio-menu-Quality".
  _box->setObjectName(qs("studio-menu-" + label));
  // The counts are compared first, and the loop stops as soon as `sameCodes` is false, so
  // `choices.at(i)` is never reached with an index beyond the list. With 3 entries in the box and
  // 4 choices, no code is compared at all.
  bool sameCodes = _box->count() == static_cast<int>(choices.size());
  for (int i = 0; sameCodes && i < _box->count(); ++i) {
    sameCodes = _box->itemData(i).toString() == qs(choices.at(static_cast<std::size_t>(i)).first);
  }
  if (!sameCodes) {
    _box->clear();
    for (const auto& [code, text] : choices) _box->addItem(qs(text), qs(code));
  }
  // By now the box has as many entries as `choices`, either because the codes matched or because
  // it was just refilled, so each index has a text.
  for (int i = 0; i < _box->count(); ++i) {
    _box->setItemText(i, qs(choices.at(static_cast<std::size_t>(i)).second));
  }
  // `findData` gives -1 for a code that is not in the list, and the maximum turns that into 0: the
  // first entry is then shown. The caller's value is not changed by this.
  const int index = std::max(0, _box->findData(qs(current)));
  if (_box->currentIndex() != index) _box->setCurrentIndex(index);
}

// ---- StudioControls ----

StudioControls::StudioControls(StudioPanel& panel, QWidget* parent)
    : QWidget(parent), _panel(panel) {
  // This layout must be installed before the `_build` methods run, because `_buildLogo`,
  // `_buildCaptions` and `_buildMerge` fetch it again through `layout()` and append to it. The
  // order of the calls below is therefore the order on screen.
  auto* column = new QVBoxLayout(this);
  _heading = new QLabel(this);
  // Plain text keeps Qt from guessing at rich text, so angle brackets in a heading appear as
  // characters.
  _heading->setTextFormat(Qt::PlainText);
  applyHeadingStyle(*_heading, wordmarkStyle(kHeadingSize));
  _heading->setVisible(!panel.embedded());
  column->addWidget(_heading);
  // The preview reports a new placement through these two callbacks, in the order logo, caption.
  // They write the same fields as the placement callbacks of the layer controls, so both ways of
  // moving a layer end in one value.
  VisualScenePreview::Callbacks moved{
      [this](LayerPlacement p) { _panel.edit([p](StudioPanelState& s) { s.logoPlacement = p; }); },
      [this](LayerPlacement p) {
        _panel.edit([p](StudioPanelState& s) { s.captionPlacement = p; });
      }};
  // The sampler captures the controller as a plain pointer and does not keep it alive, so the
  // controller has to outlive the preview that holds the sampler.
  EntitlementController* controller = &panel.controller();
  VisualScenePreview::FrameSampler frames = [controller](std::string path) {
    return controller->sampleFrame(std::move(path));
  };
  _preview = new VisualScenePreview(frames, panel.language(), moved, this);
  column->addWidget(_preview);

  auto* card = new QFrame(this);
  card->setFrameShape(QFrame::StyledPanel);
  column->addWidget(card);
  _buildCanvas(card);
  _buildLogo();
  _buildCaptions();
  _buildMerge();
  // The stretch comes after the last section so that spare height gathers at the bottom and does
  // not spread the controls apart.
  column->addStretch(1);
  // Must stay last: it writes to widgets from each section and then refreshes them, so all of them
  // have to exist by now.
  setCopy(panel.copy());
}

// Builds the foldable canvas section inside `card`: aspect, quality, background blur and border.
// Whether it is folded lives only in these widgets and not in the panel state, so a new
// StudioControls starts with the section open.
void StudioControls::_buildCanvas(QWidget* card) {
  auto* layout = new QVBoxLayout(card);
  _canvasHeader = new QToolButton(card);
  _canvasHeader->setObjectName("design-canvas");
  _canvasHeader->setCheckable(true);
  _canvasHeader->setChecked(true);
  _canvasHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setButtonIcon(*_canvasHeader, "expand_more", QColor::fromRgba(themeColour::kOnSurface));
  layout->addWidget(_canvasHeader);
  _canvasBody = new QWidget(card);
  layout->addWidget(_canvasBody);
  // The button is checkable, so `on` is the state after the click: true means the body is open and
  // the arrow points down.
  connect(_canvasHeader, &QToolButton::clicked, this,
          guardedSlot("canvas section", [this](bool on) {
            setButtonIcon(*_canvasHeader, on ? "expand_more" : "chevron_right",
                          QColor::fromRgba(themeColour::kOnSurface));
            _canvasBody->setVisible(on);
          }));

  auto* body = new QVBoxLayout(_canvasBody);
  body->setContentsMargins(0, 0, 0, 0);
  auto* segments = new QHBoxLayout;
  _vertical = new QPushButton(_canvasBody);
  _horizontal = new QPushButton(_canvasBody);
  _square = new QPushButton(_canvasBody);
  _vertical->setObjectName("studio-aspect-r9x16");
  _horizontal->setObjectName("studio-aspect-r16x9");
  _square->setObjectName("studio-aspect-r1x1");
  for (auto* button : {_vertical, _horizontal, _square}) {
    button->setCheckable(true);
    segments->addWidget(button);
  }
  body->addLayout(segments);
  // The lambda keeps only the pointer `code`, not a copy of the text, so callers have to pass
  // string literals or other text that outlives the button.
  const auto aspectSegment = [this](QPushButton* button, const char* code) {
    connect(button, &QPushButton::clicked, this, guardedSlot("aspect", [this, code](bool on) {
              // Pressing the selected segment would empty the choice: that changes nothing.
              if (!on && _panel.state().aspect == code) {
                // Qt has already unchecked the button when `clicked` arrives, while the state
                // still names this aspect. The refresh checks it again from the state without an
                // edit.
                refresh();
                return;
              }
              _panel.edit([code](StudioPanelState& s) { s.aspect = code; });
            }));
  };
  aspectSegment(_vertical, "r9x16");
  aspectSegment(_horizontal, "r16x9");
  // Square works as a toggle, unlike the other two segments: pressing it while selected goes back
  // to "r9x16", whichever aspect was chosen before it.
  connect(_square, &QPushButton::clicked, this, guardedSlot("square", [this](bool on) {
            _panel.edit([on](StudioPanelState& s) { s.aspect = on ? "r1x1" : "r9x16"; });
          }));

  _quality =
      new StudioMenu(guardedSlot("quality",
                                 [this](std::string code) {
                                   // The choice goes to two places: the panel state, from which
                                   // the menu is refreshed, and the controller's output quality.
                                   // Changing only one of them would let the two disagree.
                                   _panel.edit([&](StudioPanelState& s) { s.quality = code; });
                                   _panel.controller().setOutputQuality(code);
                                 }),
                     _canvasBody);
  body->addWidget(_quality);
  _blurFill = new QCheckBox(_canvasBody);
  _blurFill->setObjectName("studio-blur-fill");
  _blurLine = new QLabel(_canvasBody);
  _blurLine->setWordWrap(true);
  // The checkbox stands for a text field in the state: ticked is "blur", unticked is "none".
  // `_refreshCanvas` compares with the same "blur" to tick the box and to show the slider.
  connect(_blurFill, &QCheckBox::clicked, this, guardedSlot("blur fill", [this](bool on) {
            _panel.edit([on](StudioPanelState& s) { s.background = on ? "blur" : "none"; });
          }));
  _blurLabel = new QLabel(_canvasBody);
  _blur = new QSlider(Qt::Horizontal, _canvasBody);
  _blur->setObjectName("studio-blur");
  // QSlider works in whole numbers, so the limits are cut to integers and blur can be set here
  // only in steps of 1.
  _blur->setRange(static_cast<int>(kMinBlur), static_cast<int>(kMaxBlur));
  // `actionTriggered` comes from the user moving the slider and not from `setValue`, so a refresh
  // does not write the rounded value back into the state. At this moment `value()` is still the
  // old one and `sliderPosition()` already the new one, which is why the latter is read.
  connect(_blur, &QSlider::actionTriggered, this, guardedSlot("blur", [this] {
            const double blur = _blur->sliderPosition();
            _panel.edit([blur](StudioPanelState& s) { s.blur = blur; });
          }));
  _border = new StudioMenu(guardedSlot("border",
                                       [this](std::string code) {
                                         _panel.edit([&](StudioPanelState& s) { s.border = code; });
                                       }),
                           _canvasBody);
  _borderWidth = new DesignSlider(
      [this](double width) {
        _panel.edit([width](StudioPanelState& s) { s.borderWidth = width; });
      },
      _canvasBody);
  _borderColour = new DesignColors(
      [this](QColor colour) {
        _panel.edit([colour](StudioPanelState& s) { s.borderColor = colour; });
      },
      _canvasBody);
  // The list order is the order on screen. The parent given at construction only sets ownership;
  // without being added here the widgets would not be laid out.
  for (QWidget* widget : std::initializer_list<QWidget*>{_blurFill, _blurLine, _blurLabel, _blur,
                                                         _border, _borderWidth, _borderColour}) {
    body->addWidget(widget);
  }
}

void StudioControls::_buildLogo() {
  // `layout()` returns the base class, and the cast relies on the constructor having installed a
  // QVBoxLayout on this widget.
  auto* column = static_cast<QVBoxLayout*>(layout());
  _logoKind = new StudioMenu(guardedSlot("logo kind",
                                         [this](std::string kind) {
                                           // Removing the background applies to a video mark only,
                                           // and its checkbox is hidden for the other kinds.
                                           // Clearing the flag in the same edit keeps a hidden
                                           // setting from staying on: going from "video_overlay"
                                           // to "png_transparent" and back shows the box unticked.
                                           _panel.edit([&](StudioPanelState& s) {
                                             s.logoKind = kind;
                                             if (kind != "video_overlay")
                                               s.removeBackground = false;
                                           });
                                         }),
                             this);
  column->addWidget(_logoKind);
  // The callbacks are matched by position: placement, opacity, backdrop, backdrop opacity,
  // backdrop colour. The two that take a double would compile just as well if swapped, so take
  // care when changing their order.
  LayerDesignControls::Callbacks logo{
      [this](LayerPlacement p) { _panel.edit([p](StudioPanelState& s) { s.logoPlacement = p; }); },
      [this](double v) { _panel.edit([v](StudioPanelState& s) { s.logoOpacity = v; }); },
      [this](std::string b) { _panel.edit([&](StudioPanelState& s) { s.logoBackdrop = b; }); },
      [this](double v) { _panel.edit([v](StudioPanelState& s) { s.logoBackdropOpacity = v; }); },
      [this](QColor c) { _panel.edit([c](StudioPanelState& s) { s.logoBackdropColor = c; }); }};
  _logoLayer = new LayerDesignControls(_panel.language(), _panel.copy().studio().watermarkLayout,
                                       logo, this);
  column->addWidget(_logoLayer);
  _chooseLogo = new QPushButton(this);
  _chooseLogo->setObjectName("studio-choose-logo");
  connect(_chooseLogo, &QPushButton::clicked, this,
          guardedSlot("choose logo", [this]() -> QCoro::Task<> { return _chooseMark(); }));
  column->addWidget(_chooseLogo);
  _removeBackground = new QCheckBox(this);
  _removeBackground->setObjectName("studio-remove-background");
  connect(_removeBackground, &QCheckBox::clicked, this,
          guardedSlot("remove background", [this](bool on) {
            _panel.edit([on](StudioPanelState& s) { s.removeBackground = on; });
          }));
  column->addWidget(_removeBackground);
  _buttonPreset =
      new StudioMenu(guardedSlot("button preset",
                                 [this](std::string code) {
                                   _panel.edit([&](StudioPanelState& s) { s.buttonPreset = code; });
                                 }),
                     this);
  column->addWidget(_buttonPreset);
  _buttonLabelLabel = new QLabel(this);
  _buttonLabel = new QLineEdit(this);
  _buttonLabel->setObjectName("studio-button-label");
  // `textEdited` reports typing only, not text set by the program, so `_refreshLogo` can write the
  // field without causing another edit.
  connect(_buttonLabel, &QLineEdit::textEdited, this,
          guardedSlot("button label", [this](const QString& text) {
            _panel.edit([&](StudioPanelState& s) { s.buttonLabel = text.toStdString(); });
          }));
  column->addWidget(_buttonLabelLabel);
  column->addWidget(_buttonLabel);
}

void StudioControls::_buildCaptions() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  _captionStyle = new StudioMenu(guardedSlot("caption style",
                                             [this](std::string style) {
                                               // Style and backdrop change in one edit. A backdrop
                                               // picked by hand is replaced whenever a style is
                                               // picked: "classic" brings "soft", any other style
                                               // brings "none". The user can still choose a
                                               // different backdrop afterwards in the layer
                                               // controls below.
                                               _panel.edit([&](StudioPanelState& s) {
                                                 s.captionStyle = style;
                                                 s.captionBackdrop =
                                                     style == "classic" ? "soft" : "none";
                                               });
                                             }),
                                 this);
  column->addWidget(_captionStyle);
  _captionsHeading = new QLabel(this);
  column->addWidget(_captionsHeading);
  // Rows get a container of their own, so a row's index in `_captionList` equals its caption's
  // index in the state and is unaffected by the other widgets of the column.
  auto* list = new QWidget(this);
  _captionList = new QVBoxLayout(list);
  _captionList->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list);
  LayerDesignControls::Callbacks caption{
      [this](LayerPlacement p) {
        _panel.edit([p](StudioPanelState& s) { s.captionPlacement = p; });
      },
      [this](double v) { _panel.edit([v](StudioPanelState& s) { s.captionOpacity = v; }); },
      [this](std::string b) { _panel.edit([&](StudioPanelState& s) { s.captionBackdrop = b; }); },
      [this](double v) { _panel.edit([v](StudioPanelState& s) { s.captionBackdropOpacity = v; }); },
      [this](QColor c) { _panel.edit([c](StudioPanelState& s) { s.captionBackdropColor = c; }); }};
  _captionLayer = new LayerDesignControls(_panel.language(), _panel.copy().studio().captionLayout,
                                          caption, this);
  column->addWidget(_captionLayer);
  // The first callback only asks for a save, while the second hands a shared text to the panel. In
  // the other direction, `_refreshPreview` gives this widget the text of the first caption.
  CaptionScope::Callbacks scope{[this] { _panel.scheduleSave(); },
                                [this](std::string text) { _panel.useSharedCaption(text); }};
  _captionScope = new CaptionScope(_panel.controller(), _panel.language(), scope, this);
  column->addWidget(_captionScope);
  _defaultLogo = new QPushButton(this);
  _defaultLogo->setObjectName("studio-default-logo");
  setButtonIcon(*_defaultLogo, "branding_watermark", QColor::fromRgba(themeColour::kPrimary));
  // This handler does not go through `edit`, so it refreshes the widgets and schedules the save
  // itself, after the panel has taken the logo.
  connect(_defaultLogo, &QPushButton::clicked, this, guardedSlot("default logo", [this] {
            _panel.useDefaultLogo();
            refresh();
            _panel.scheduleSave();
          }));
  column->addWidget(_defaultLogo);
  _addCaption = new QPushButton(this);
  _addCaption->setObjectName("studio-add-caption");
  connect(_addCaption, &QPushButton::clicked, this, guardedSlot("add caption", [this] {
            // The limit is tested inside the edit, against the state being changed, and not left
            // to the button being hidden at the limit. The height depends on whether the list is
            // empty: the first caption gets `kFirstCaptionY`, one added to a non-empty list gets
            // `kSecondCaptionY`.
            _panel.edit([](StudioPanelState& s) {
              if (s.captions.size() >= kMaxCaptions) return;
              s.captions.push_back({"", s.captions.empty() ? kFirstCaptionY : kSecondCaptionY});
            });
          }));
  column->addWidget(_addCaption);
}

// Creates the widgets for one caption and connects them, but does not place them:
// `_refreshCaptions` fills in the text, names the parts and puts the row into the list. The
// handlers hold the caption's id and not its index, because an index shifts when an earlier
// caption is removed.
StudioControls::CaptionRow StudioControls::_captionRow(int id) {
  CaptionRow row;
  row.id = id;
  row.row = new QWidget(this);
  auto* rows = new QVBoxLayout(row.row);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* line = new QHBoxLayout;
  row.text = new QLineEdit(row.row);
  row.remove = new QPushButton(row.row);
  row.counter = new QLabel(row.row);
  line->addWidget(row.text, 1);
  // Aligned, the button keeps its own height without capping the row at it: a button of fixed
  // height would squeeze the taller field beside it down to its own height.
  line->addWidget(row.remove, 0, Qt::AlignVCenter);
  rows->addLayout(line);
  rows->addWidget(row.counter);
  QLineEdit* field = row.text;
  connect(field, &QLineEdit::textEdited, this,
          guardedSlot("caption", [this, id, field](const QString& typed) {
            std::string text = typed.toStdString();
            // What the document would refuse is never taken: the field holds what it saves.
            keepCaptionWithinLimit(*field, text);
            // Stores `text` as it stands after the limit step above, not the raw `typed`. If no
            // caption has this id any more, the loop matches nothing and the captions stay as they
            // are.
            _panel.edit([&](StudioPanelState& s) {
              for (auto& caption : s.captions) {
                if (caption.id == id) caption.text = text;
              }
            });
          }));
  // Only the state changes here. The widgets of the row are taken away by `_refreshCaptions`, once
  // it finds no caption with this id.
  connect(row.remove, &QPushButton::clicked, this, guardedSlot("remove caption", [this, id] {
            _panel.edit([id](StudioPanelState& s) {
              std::erase_if(s.captions, [id](const StudioCaption& c) { return c.id == id; });
            });
          }));
  _labelCaptionRow(row);
  return row;
}

// Called when a row is created and again from `setCopy` for the rows that exist, so rows added
// after a change of language and older ones show the same wording.
void StudioControls::_labelCaptionRow(CaptionRow& row) {
  const Copy& copy = _panel.copy();
  row.text->setPlaceholderText(qs(copy.caption));
  row.remove->setText(qs(copy.remove));
}

// Makes a field for a number that is passed on as typed. The input hint only suggests a keyboard
// and rejects nothing, so `changed` can receive an empty string or letters. `_mergeBody` must
// exist before the call, as it becomes the parent; the caller adds the field to a layout.
QLineEdit* StudioControls::_numberField(const char* name,
                                        std::function<void(std::string)> changed) {
  auto* field = new QLineEdit(_mergeBody);
  field->setObjectName(name);
  field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  connect(field, &QLineEdit::textEdited, this,
          guardedSlot(name, [changed = std::move(changed)](const QString& text) {
            changed(text.toStdString());
          }));
  return field;
}

void StudioControls::_buildMerge() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  _merge = new QCheckBox(this);
  _merge->setObjectName("studio-merge");
  connect(_merge, &QCheckBox::clicked, this, guardedSlot("merge", [this](bool on) {
            _panel.edit([on](StudioPanelState& s) { s.mergeEnabled = on; });
          }));
  column->addWidget(_merge);
  _mergeBody = new QWidget(this);
  column->addWidget(_mergeBody);
  auto* body = new QVBoxLayout(_mergeBody);
  body->setContentsMargins(0, 0, 0, 0);
  _trimStartLabel = new QLabel(_mergeBody);
  _trimStart = _numberField("studio-trim-start", [this](std::string text) {
    _panel.edit([&](StudioPanelState& s) { s.trimStart = text; });
  });
  _trimEndLabel = new QLabel(_mergeBody);
  _trimEnd = _numberField("studio-trim-end", [this](std::string text) {
    _panel.edit([&](StudioPanelState& s) { s.trimEnd = text; });
  });
  _transition =
      new StudioMenu(guardedSlot("transition",
                                 [this](std::string code) {
                                   _panel.edit([&](StudioPanelState& s) { s.transition = code; });
                                 }),
                     _mergeBody);
  _transitionLengthLabel = new QLabel(_mergeBody);
  _transitionLength = _numberField("studio-transition-length", [this](std::string text) {
    _panel.edit([&](StudioPanelState& s) { s.transitionLength = text; });
  });
  for (QWidget* widget :
       std::initializer_list<QWidget*>{_trimStartLabel, _trimStart, _trimEndLabel, _trimEnd,
                                       _transition, _transitionLengthLabel, _transitionLength}) {
    body->addWidget(widget);
  }
}

// Waits for the user's choice of mark and hands it to the panel. An empty result, as when nothing
// was chosen, leaves the current mark alone.
QCoro::Task<> StudioControls::_chooseMark() {
  // This widget may be destroyed while the coroutine is suspended. QPointer then becomes null, and
  // it has to be tested before `_panel` is used, since that member is reached through `this`.
  QPointer<StudioControls> self(this);
  auto mark = co_await _panel.controller().chooseMark();
  if (!self || !mark) co_return;
  _panel.useMark(*mark);
}

// Sets the texts that depend on the language alone. The StudioMenu labels and entries are missing
// from this list because the refresh methods pass them along with the current values, so the final
// `refresh()` is what translates them.
void StudioControls::setCopy(const Copy& copy) {
  const std::string& lang = copy.languageCode;
  const StudioTexts& texts = copy.studio();
  _heading->setText(qs(copy.watermark));
  setTextKept(*_canvasHeader, qs(texts.outputCanvas));
  _vertical->setText(qs(texts.vertical));
  _horizontal->setText(qs(texts.horizontal));
  _square->setText(qs(texts.square));
  _blurFill->setText(qs(texts.blurFill));
  _blurLine->setText(qs(texts.blurLine));
  _chooseLogo->setText(qs(copy.chooseLogo));
  _removeBackground->setText(qs(copy.removeBackground));
  _buttonLabelLabel->setText(qs(copy.buttonLabel));
  _captionsHeading->setText(qs(copy.captions));
  for (auto& row : _captionRows) _labelCaptionRow(row);
  _defaultLogo->setText(qs(texts.defaultLogo));
  _addCaption->setText(qs(copy.addCaption));
  _merge->setText(qs(copy.mergeClips));
  _trimStartLabel->setText(qs(copy.trimStart));
  _trimEndLabel->setText(qs(copy.trimEnd));
  _transitionLengthLabel->setText(qs(copy.transitionLength));
  _borderColour->setCopy(copy);
  _logoLayer->setLanguage(lang, texts.watermarkLayout);
  _captionLayer->setLanguage(lang, texts.captionLayout);
  _preview->setLanguage(lang);
  _captionScope->setLanguage(lang);
  refresh();
}

// Copies the panel state into all sections and the preview. The menus, checkboxes, buttons, text
// fields and blur slider built here are connected to signals that fire on user action only, so
// writing to them does not start another edit.
void StudioControls::refresh() {
  _refreshCanvas();
  _refreshLogo();
  _refreshCaptions();
  _refreshMerge();
  _refreshPreview();
}

// Collects what the preview draws from: design values out of the state, the captions and mark path
// from the panel, and a source clip from the controller.
void StudioControls::_refreshPreview() {
  const StudioPanelState& s = _panel.state();
  SceneInputs in;
  in.aspect = s.aspect;
  in.background = s.background;
  in.blur = s.blur;
  in.border = s.border;
  in.borderWidth = s.borderWidth;
  in.borderColor = s.borderColor;
  in.logoPlacement = s.logoPlacement;
  in.logoOpacity = s.logoOpacity;
  in.captionPlacement = s.captionPlacement;
  in.captions = _panel.captionEntries();
  // A mark the logo kind cannot show (a video under "JPEG") gives the document no logo, so the
  // movie shows none and neither may the preview.
  in.logoShown = s.logoKind != "none" && (s.logoKind == "button_preset" || !s.markKind ||
                                          markFitsLogoKind(*s.markKind, s.logoKind));
  // The first clip that is not "dropped" and has an object key supplies the picture. With a
  // dropped clip, one without a key and one with a key, the third is used; if none qualifies,
  // `sourcePath` is left unset.
  for (const auto& clip : _panel.controller().items()) {
    if (clip.status != "dropped" && clip.objectKey) {
      in.sourcePath = clip.objectKey;
      break;
    }
  }
  in.markPath = _panel.markPath();
  in.document = Json::parse(_panel.document());
  _preview->setInputs(in);
  // The first caption is the one offered for sharing; without captions the scope receives an empty
  // text, which also replaces whatever it was given before.
  _captionScope->setSharedText(s.captions.empty() ? std::string() : s.captions.front().text);
}

void StudioControls::_refreshCanvas() {
  const StudioPanelState& s = _panel.state();
  const Copy& copy = _panel.copy();
  const StudioTexts& texts = copy.studio();
  _vertical->setChecked(s.aspect == "r9x16");
  _horizontal->setChecked(s.aspect == "r16x9");
  _square->setChecked(s.aspect == "r1x1");
  StudioMenu::Choices qualities;
  for (const auto code : kQualities) {
    qualities.emplace_back(std::string(code), copy.qualityLabel(code));
  }
  _quality->setValues(copy.quality, s.quality, qualities);
  _blurFill->setChecked(s.background == "blur");
  const bool blurred = s.background == "blur";
  _blurLabel->setVisible(blurred);
  _blur->setVisible(blurred);
  // Label and slider round the same way, so they agree: a stored 12.6 reads 13. The state keeps
  // 12.6 until the user moves the slider.
  _blurLabel->setText(QString::number(std::lround(s.blur)));
  const int blur = static_cast<int>(std::lround(s.blur));
  if (_blur->value() != blur) _blur->setValue(blur);
  _border->setValues(texts.internalBorder, s.border,
                     {{"none", texts.borderNone},
                      {"solid", texts.borderSolid},
                      {"gradient", texts.borderGradient},
                      {"vibrant", texts.borderVibrant}});
  _borderWidth->setValues(qs(texts.borderWidth), s.borderWidth, kMinBorderWidth, kMaxBorderWidth);
  _borderColour->setCurrent(s.borderColor);
  // Width applies to any border, colour only to those that take one: "solid" and "gradient" show
  // both controls, "vibrant" shows the width alone, "none" hides both.
  _borderWidth->setVisible(s.border != "none");
  _borderColour->setVisible(s.border != "none" && s.border != "vibrant");
}

void StudioControls::_refreshLogo() {
  const StudioPanelState& s = _panel.state();
  const Copy& copy = _panel.copy();
  _logoKind->setValues(copy.logo, s.logoKind,
                       {{"none", copy.logoNone},
                        {"png_transparent", copy.logoTransparentPng},
                        {"raster_opaque", copy.studio().logoJpeg},
                        {"button_preset", copy.logoButton},
                        {"video_overlay", copy.logoVideo}});
  _logoLayer->setVisible(s.logoKind != "none");
  _logoLayer->setValues(
      {s.logoBackdrop, s.logoPlacement, s.logoOpacity, s.logoBackdropOpacity, s.logoBackdropColor});
  // These three kinds need a file from the user, so only they show the choose button.
  // "button_preset" shows the preset menu and label field instead, and "none" shows neither group.
  const bool markKind = s.logoKind == "png_transparent" || s.logoKind == "raster_opaque" ||
                        s.logoKind == "video_overlay";
  _chooseLogo->setVisible(markKind);
  _removeBackground->setVisible(s.logoKind == "video_overlay");
  _removeBackground->setChecked(s.removeBackground);
  const bool button = s.logoKind == "button_preset";
  _buttonPreset->setVisible(button);
  _buttonPreset->setValues(copy.logoButton, s.buttonPreset, codesShownAsThemselves(kButtonPresets));
  _buttonLabelLabel->setVisible(button);
  _buttonLabel->setVisible(button);
  setTextKept(*_buttonLabel, qs(s.buttonLabel));
}

// Matches the rows on screen to the captions in the state by id: known rows are reused, new
// captions get a new row, and rows left over are removed. Afterwards `_captionRows` has the same
// length and order as `s.captions`.
void StudioControls::_refreshCaptions() {
  const StudioPanelState& s = _panel.state();
  const StudioTexts& texts = _panel.copy().studio();
  _captionStyle->setValues(texts.captionStyle, s.captionStyle,
                           {{"classic", texts.styleClassic},
                            {"outline", texts.styleOutline},
                            {"editorial", texts.styleEditorial}});
  // Each caption keeps its own field, so removing one never moves another's text (or the focus
  // of the field being typed in) to a different field.
  std::vector<CaptionRow> rows;
  for (const auto& caption : s.captions) {
    const auto kept = std::find_if(_captionRows.begin(), _captionRows.end(),
                                   [&](const CaptionRow& row) { return row.id == caption.id; });
    if (kept != _captionRows.end()) {
      // The row is copied out before the erase, which invalidates `kept`. A reused row leaves
      // `_captionRows`, so what remains after the loop is exactly the rows whose captions are
      // gone. With rows 4 and 5 and only caption 5 left, row 5 moves over and row 4 remains.
      rows.push_back(*kept);
      _captionRows.erase(kept);
    } else {
      rows.push_back(_captionRow(caption.id));
    }
    CaptionRow& row = rows.back();
    setTextKept(*row.text, qs(caption.text));
    row.counter->setText(captionCount(caption.text));
  }
  for (auto& gone : _captionRows) {
    // The row's own button may be the one that removed it: it goes once its click is over.
    gone.row->hide();
    // Object names go by position, and a row awaiting deletion still exists for a while. Clearing
    // its names prevents two widgets from answering to "studio-caption-0" once the next row takes
    // over that position.
    for (QWidget* part : std::initializer_list<QWidget*>{gone.text, gone.remove, gone.counter}) {
      part->setObjectName(QString());
    }
    gone.row->deleteLater();
  }
  _captionRows = std::move(rows);
  // Names and places are assigned again on each refresh, because removing a caption moves the
  // later ones up: the row that was "studio-caption-1" becomes "studio-caption-0", while its id
  // and its handlers stay the same.
  for (std::size_t i = 0; i < _captionRows.size(); ++i) {
    CaptionRow& row = _captionRows.at(i);
    row.text->setObjectName(QString("studio-caption-%1").arg(i));
    row.remove->setObjectName(QString("studio-caption-remove-%1").arg(i));
    row.counter->setObjectName(QString("studio-caption-count-%1").arg(i));
    // Taking the row out and inserting it at `i` puts both reused and new rows in the order of the
    // captions. Inserting also makes the list widget the parent of a row that was created under
    // this one.
    _captionList->removeWidget(row.row);
    _captionList->insertWidget(static_cast<int>(i), row.row);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    row.row->show();
  }
  _captionLayer->setValues({s.captionBackdrop, s.captionPlacement, s.captionOpacity,
                            s.captionBackdropOpacity, s.captionBackdropColor});
  _defaultLogo->setVisible(_panel.controller().defaultLogoName().has_value());
  // The button disappears at `kMaxCaptions` and returns as soon as a caption is removed.
  _addCaption->setVisible(s.captions.size() < kMaxCaptions);
}

// The fields are filled in even while merging is off and the body is hidden, so ticking the box
// reveals the current values straight away. Switching merging off clears none of them.
void StudioControls::_refreshMerge() {
  const StudioPanelState& s = _panel.state();
  _merge->setChecked(s.mergeEnabled);
  _mergeBody->setVisible(s.mergeEnabled);
  setTextKept(*_trimStart, qs(s.trimStart));
  setTextKept(*_trimEnd, qs(s.trimEnd));
  _transition->setValues(_panel.copy().transition, s.transition,
                         codesShownAsThemselves(kTransitions));
  setTextKept(*_transitionLength, qs(s.transitionLength));
}

}  // namespace vantle
