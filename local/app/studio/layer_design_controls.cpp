/*
 * Builds the card that places, sizes, fades and backs one overlay layer from sliders, a combo box
 * and round swatches. Values come in through setValues, which stores them and redraws the controls
 * without reporting anything back. A user's move goes out through a callback with a full new
 * value, while the stored values stay as they were, so the owner has to call setValues again for
 * labels, marks and the next edit to follow. Texts come from the copy of the current language,
 * looked up again whenever language or title changes.
 */
#include "local/app/studio/layer_design_controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "local/app/pages/icons.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/app/state/copy.h"
#include "local/process/entry_guard.h"

namespace vantle {
namespace {

constexpr int kSwatchSize = 30;

// The border radius is half the side, 15 for a swatch of 30, which turns the square button into a
// circle. The current swatch differs by a thicker border in the primary colour, 3px against 1px.
QString swatchStyle(const QColor& colour, bool current) {
  const QColor border = current ? QColor::fromRgb(themeColour::kPrimary) : QColor(Qt::gray);
  return QString("QToolButton { background: %1; border: %2px solid %3; border-radius: %4px; }")
      .arg(colour.name(QColor::HexArgb))
      .arg(current ? 3 : 1)
      .arg(border.name())
      .arg(kSwatchSize / 2);
}

// A round colour swatch. Assistive technology hears a button that is selected while its colour is
// the current one: choosing another colour deselects it, so it is no toggle to be checked.
class Swatch : public QToolButton {
 public:
  using QToolButton::QToolButton;
  bool current() const { return _current; }
  // The new value is stored before the event goes out, because the event names only which state
  // bit changed and a listener reads the bit itself back through SwatchAccessible::state().
  // Setting the same value again announces nothing.
  void setCurrent(bool current) {
    if (_current == current) return;
    _current = current;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }

 private:
  bool _current = false;
};

// Stands in for the interface Qt would give a tool button, so that the state offers "selected"
// rather than "checked". The constructor takes only a Swatch, which is what makes the static casts
// of widget() below valid.
class SwatchAccessible : public QAccessibleWidget {
 public:
  explicit SwatchAccessible(Swatch* swatch) : QAccessibleWidget(swatch, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = static_cast<const Swatch*>(widget())->current();
    return state;
  }
  // The plain widget interface has no press action, so it is added here and carried out in
  // doAction; the two have to name the same action.
  QStringList actionNames() const override {
    return QAccessibleWidget::actionNames() << pressAction();
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      // click() emits the same clicked signal as the mouse, so a press from assistive technology
      // reaches the colour callback by the same path, and a disabled swatch ignores it.
      static_cast<Swatch*>(widget())->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// Qt asks this factory about objects of other classes too; nullptr leaves those to the other
// factories. Swatch has no Q_OBJECT, so its meta-object reports QToolButton and neither the class
// name nor qobject_cast could single it out, hence dynamic_cast.
QAccessibleInterface* swatchAccessible(const QString&, QObject* object) {
  if (auto* swatch = dynamic_cast<Swatch*>(object)) return new SwatchAccessible(swatch);
  return nullptr;
}

// The text in at most two lines of `width`: the second line, when the rest does not fit it, ends
// in an ellipsis. A word longer than a line is broken where the line ends.
QString twoLines(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (int n = 0; n < 2; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Setting the width is what lays the line out: until then it has no final length, and the next
    // createLine() would not know where to start.
    line.setLineWidth(width);
    const QString rest = text.mid(line.textStart());
    // The first line takes just its own characters, trimmed of the space it broke at. The second
    // takes all the remaining text, so elidedText can see that something is left over and add the
    // ellipsis.
    lines << (n == 1 ? QFontMetrics(font).elidedText(rest, Qt::ElideRight, width)
                     : rest.left(line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines.join('\n');
}

// The card's heading: the title on at most two lines, the whole title its tool tip and its name
// for assistive technology. It takes the card's width and fits the title to it.
class TitleButton : public QToolButton {
 public:
  explicit TitleButton(QWidget* parent) : QToolButton(parent) {
    // With the width ignored, the text has no say in how wide the button gets. Otherwise the title
    // would set the width that the title is itself fitted to.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setProperty("elides", true);
  }
  void setTitle(const QString& title) {
    _title = title;
    setToolTip(title);
    setAccessibleName(title);
    _fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QToolButton::resizeEvent(event);
    _fit();
  }

 private:
  // Runs when the title or the width changes. The ampersands are doubled after the fitting, so the
  // extra characters don't count towards the line width. Setting the text asks for a new layout,
  // which may resize the button and come back here; the comparison ends that round.
  void _fit() {
    // The room beside the chevron: the icon, the gap after it and the frame on either side.
    const int room = std::max(1, width() - iconSize().width() - 16);
    // A single "&" would mark a shortcut and not be shown.
    const QString shown = twoLines(_title, font(), room).replace('&', "&&");
    if (text() != shown) setText(shown);
  }

  QString _title;
};

}  // namespace

// A colour's index here is also the index of its swatch in DesignColors, so reordering the list
// moves the swatches with it.
const std::array<QColor, 6>& designPalette() {
  static const std::array<QColor, 6> palette = {QColor(Qt::white),        QColor(0x11, 0x18, 0x27),
                                                QColor(0x28, 0xC9, 0xB0), QColor(0x84, 0x70, 0xF4),
                                                QColor(0xFF, 0xA3, 0x4D), QColor(0x4A, 0x91, 0xEF)};
  return palette;
}

// ---- DesignSlider ----

DesignSlider::DesignSlider(std::function<void(double)> changed, QWidget* parent)
    : QWidget(parent), _changed(std::move(changed)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  _label = new QLabel(this);
  _percent = new QLabel(this);
  row->addWidget(_label, 1);
  row->addWidget(_percent);
  layout->addLayout(row);
  _slider = new QSlider(Qt::Horizontal, this);
  _slider->setRange(0, kSteps);
  layout->addWidget(_slider);
  // actionTriggered covers dragging and the keyboard, and only ever comes from the user.
  connect(_slider, &QSlider::actionTriggered, this,
          guardedSlot("design slider", [this] { _moved(_slider->sliderPosition()); }));
}

void DesignSlider::setValues(const QString& label, double value, double minimum, double maximum) {
  _value = value;
  _minimum = minimum;
  // A caller may pass a maximum below the minimum, as 1 - width is when the width exceeds 1.
  // Raising it keeps std::clamp valid and makes the span 0, which puts the slider at 0 instead of
  // dividing by zero.
  _maximum = std::max(minimum, maximum);
  _label->setText(label);
  _percent->setText(QString::number(std::lround(value * 100)) + "%");
  const double span = _maximum - _minimum;
  const double shown = std::clamp(value, _minimum, _maximum);
  // For 0.3 in the range 0.08 to 0.95 this is 0.22 / 0.87 * 1000, rounded to step 253, while the
  // label reads 30%.
  const int position =
      span > 0 ? static_cast<int>(std::lround((shown - _minimum) / span * kSteps)) : 0;
  // setValue, not setSliderPosition: the latter triggers a slider action as if the user moved it.
  if (_slider->value() != position) _slider->setValue(position);
}

// The inverse of the mapping in setValues: step 253 of 0.08 to 0.95 gives about 0.3001. It gets
// sliderPosition() because Qt emits actionTriggered before value() takes the new position. The
// stored value and the percentage change only in setValues.
void DesignSlider::_moved(int position) {
  const double value = _minimum + (_maximum - _minimum) * position / kSteps;
  _changed(value);
}

// ---- DesignColors ----

DesignColors::DesignColors(std::function<void(QColor)> changed, QWidget* parent) : QWidget(parent) {
  // A static initialiser runs once per process, so further palettes don't install the factory
  // again.
  static const bool described = [] {
    QAccessible::installFactory(&swatchAccessible);
    return true;
  }();
  (void)described;
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < _swatches.size(); ++i) {
    const QColor colour = designPalette().at(i);
    auto* swatch = new Swatch(this);
    swatch->setFixedSize(kSwatchSize, kSwatchSize);
    connect(swatch, &QToolButton::clicked, this,
            guardedSlot("design colour", [changed, colour] { changed(colour); }));
    layout->addWidget(swatch);
    _swatches.at(i) = swatch;
  }
  layout->addStretch(1);
  // Gives the swatches their first style, all unmarked. It has to follow the loop, since it
  // dereferences each swatch.
  setCurrent(QColor());
}

void DesignColors::setCopy(const Copy& copy) {
  for (std::size_t i = 0; i < _swatches.size(); ++i) {
    const QString hex = QString::number(designPalette().at(i).rgba(), 16);
    _swatches.at(i)->setAccessibleName(qs(copy.studio().swatch).arg(hex));
  }
}

void DesignColors::setCurrent(const QColor& colour) {
  for (std::size_t i = 0; i < _swatches.size(); ++i) {
    const QColor& swatchColour = designPalette().at(i);
    // Comparing the ARGB values lets a colour stored in another form, such as HSV, match its
    // swatch, which QColor's own equality would not. An invalid colour, or one outside the
    // palette, leaves all six unmarked.
    const bool current = colour.isValid() && colour.rgba() == swatchColour.rgba();
    static_cast<Swatch*>(_swatches.at(i))->setCurrent(current);
    // A style sheet set again is parsed and polished again, so a refresh that moved no mark
    // leaves the swatches as they are.
    const QString style = swatchStyle(swatchColour, current);
    if (_swatches.at(i)->styleSheet() != style) _swatches.at(i)->setStyleSheet(style);
  }
}

// ---- LayerDesignControls ----

LayerDesignControls::LayerDesignControls(std::string language, std::string title,
                                         Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      _language(std::move(language)),
      _title(std::move(title)),
      _callbacks(std::move(callbacks)) {
  auto* layout = new QVBoxLayout(this);
  _header = new TitleButton(this);
  _header->setCheckable(true);
  _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setButtonIcon(*_header, "chevron_right", QColor::fromRgba(themeColour::kOnSurface));
  _subtitle = new QLabel(this);
  _body = new QWidget(this);
  layout->addWidget(_header);
  layout->addWidget(_subtitle);
  layout->addWidget(_body);
  connect(_header, &QToolButton::clicked, this,
          guardedSlot("layer section", [this](bool checked) { setOpen(checked); }));

  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  _horizontal = new DesignSlider(
      [this](double x) {
        // Starts from the placement last given to setValues and replaces one coordinate, so the
        // callback gets a complete placement. The vertical slider does the same with y.
        LayerPlacement placement = _values.placement;
        placement.x = x;
        _callbacks.placement(placement);
      },
      _body);
  _vertical = new DesignSlider(
      [this](double y) {
        LayerPlacement placement = _values.placement;
        placement.y = y;
        _callbacks.placement(placement);
      },
      _body);
  _size = new DesignSlider(
      [this](double width) { _callbacks.placement(resized(_values.placement, width)); }, _body);
  _opacity = new DesignSlider([this](double value) { _callbacks.opacity(value); }, _body);
  _backdropLabel = new QLabel(_body);
  _backdrop = new QComboBox(_body);
  _colours = new DesignColors([this](QColor colour) { _callbacks.backdropColor(colour); }, _body);
  _backdropOpacity =
      new DesignSlider([this](double value) { _callbacks.backdropOpacity(value); }, _body);
  for (QWidget* widget :
       std::initializer_list<QWidget*>{_horizontal, _vertical, _size, _opacity, _backdropLabel,
                                       _backdrop, _colours, _backdropOpacity}) {
    body->addWidget(widget);
  }
  // The codes are kept as item data, independent of the language. Their order is fixed by
  // _relabel, which sets the visible texts by index.
  for (const char* code : {"none", "solid", "soft"}) _backdrop->addItem(QString(), QString(code));
  // activated comes from a user's choice and not from setCurrentIndex, so setValues can move the
  // box without calling back.
  connect(_backdrop, &QComboBox::activated, this, guardedSlot("layer backdrop", [this](int index) {
            const QString code = _backdrop->itemData(index).toString();
            if (!code.isEmpty()) _callbacks.backdrop(code.toStdString());
          }));
  setOpen(false);
  _relabel();
}

void LayerDesignControls::setLanguage(std::string language, std::string title) {
  _language = std::move(language);
  _title = std::move(title);
  _relabel();
  // The sliders get their labels in setValues, so the stored values are applied once more to
  // translate them.
  setValues(_values);
}

void LayerDesignControls::setValues(const Values& values) {
  _values = values;
  const LayerPlacement& place = values.placement;
  const StudioTexts& texts = copyFor(_language).studio();
  // The upper end leaves room for the box itself: a layer 0.3 wide can start anywhere from 0 to
  // 0.7.
  _horizontal->setValues(qs(texts.horizontalPosition), place.x, 0, 1 - place.width);
  _vertical->setValues(qs(texts.verticalPosition), place.y, 0, 1 - place.height);
  _size->setValues(qs(texts.size), place.width, 0.08, 0.95);
  _opacity->setValues(qs(texts.opacity), values.opacity, 0, 1);
  _backdropOpacity->setValues(qs(texts.backdropOpacity), values.backdropOpacity, 0, 1);
  _backdrop->setObjectName(qs(_title + "-" + values.backdrop));
  const int index = _backdrop->findData(qs(values.backdrop));
  // findData gives -1 for a code the box doesn't have, and the box then keeps its entry.
  if (index >= 0 && _backdrop->currentIndex() != index) _backdrop->setCurrentIndex(index);
  _colours->setCurrent(values.backdropColor);
  const bool withBackdrop = values.backdrop != "none";
  _colours->setVisible(withBackdrop);
  _backdropOpacity->setVisible(withBackdrop);
}

bool LayerDesignControls::open() const { return _header->isChecked(); }

void LayerDesignControls::setOpen(bool open) {
  // setChecked does not emit clicked, so the header's slot is not entered again. The checked state
  // is the only record of whether the card is open.
  _header->setChecked(open);
  setButtonIcon(*_header, open ? "expand_more" : "chevron_right",
                QColor::fromRgba(themeColour::kOnSurface));
  _body->setVisible(open);
}

// A box of 0.4 by 0.2 at (0.5, 0.9) widened to 0.8 becomes 0.4 high and moves to (0.2, 0.6). At
// 0.95 the height would be 0.475 and is held to 0.4, so the proportions give way to the limit. A
// width of 0 has no ratio to keep, so the height carries over.
LayerPlacement LayerDesignControls::resized(const LayerPlacement& placement, double width) {
  LayerPlacement next;
  next.width = width;
  const double height =
      placement.width > 0 ? placement.height * width / placement.width : placement.height;
  next.height = std::clamp(height, 0.04, 0.4);
  next.x = std::clamp(placement.x, 0.0, std::max(0.0, 1 - width));
  next.y = std::clamp(placement.y, 0.0, std::max(0.0, 1 - next.height));
  return next;
}

void LayerDesignControls::_relabel() {
  setObjectName(qs("design-layer-" + _title));
  static_cast<TitleButton*>(_header)->setTitle(qs(_title));
  const StudioTexts& texts = copyFor(_language).studio();
  _subtitle->setText(qs(texts.layerSubtitle));
  _backdropLabel->setText(qs(texts.backdrop));
  _backdrop->setItemText(0, qs(texts.backdropNone));
  _backdrop->setItemText(1, qs(texts.backdropSolid));
  _backdrop->setItemText(2, qs(texts.backdropSoft));
  _colours->setCopy(copyFor(_language));
}

}  // namespace vantle
