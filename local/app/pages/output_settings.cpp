/*
 * Builds two settings blocks that keep no field of their own for the stored value: a user's action
 * goes to the controller, and each block's _refresh reads the value back from it into the widgets.
 * A ViewRefresh, made last in each constructor once the widgets exist, runs that refresh. A
 * language change takes a separate path through setCopy, which rewrites the wording and leaves
 * stored values alone.
 */
#include "local/app/pages/output_settings.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <array>
#include <string>

#include "local/app/pages/icons.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/process/entry_guard.h"
#include "local/render/studio_design.h"

namespace vantle {

// ---- QualitySettings ----

QualitySettings::QualitySettings(EntitlementController& controller, const Copy& copy,
                                 QWidget* parent)
    : QWidget(parent), _controller(controller) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _label = plainLabel(QString(), this, "default-output-quality-label");
  _field = new QComboBox(this);
  // The quality code is kept as item data and the visible text starts empty until setCopy fills it
  // in. Reading and selecting by code keeps the choice independent of the language.
  for (const auto code : kQualities) _field->addItem(QString(), QString::fromUtf8(code));
  _label->setBuddy(_field);
  layout->addWidget(_label);
  layout->addWidget(_field);
  setCopy(copy);
  // Only a user's choice writes: filling the field from the store emits no `activated`.
  connect(_field, &QComboBox::activated, this, guardedSlot("output quality", [this](int index) {
            const QString value = _field->itemData(index).toString();
            // An index without item data gives an empty string, which is not passed on as a
            // quality.
            if (value.isEmpty()) return;
            _controller.setOutputQuality(value.toStdString());
          }));
  _view = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

void QualitySettings::setCopy(const Copy& copy) {
  setTextKept(*_label, qs(copy.defaultQuality));
  // Relies on the constructor having added the items in kQualities order, so row i holds code i.
  // Renaming items in place, rather than rebuilding the list, keeps the current selection.
  for (int i = 0; i < static_cast<int>(kQualities.size()); ++i) {
    const QString text = qs(copy.qualityLabel(kQualities.at(static_cast<std::size_t>(i))));
    if (_field->itemText(i) != text) _field->setItemText(i, text);
  }
}

void QualitySettings::refreshNow() { _view->now(); }

void QualitySettings::_refresh() {
  const QString stored = qs(_controller.outputQuality());
  _field->setObjectName(QStringLiteral("default-output-quality-") + stored);
  // findData gives -1 when the stored value matches no item; the field then keeps its present
  // selection, where setCurrentIndex(-1) would blank it.
  const int index = _field->findData(stored);
  if (index >= 0 && _field->currentIndex() != index) _field->setCurrentIndex(index);
}

// ---- DefaultLogoSettings ----

DefaultLogoSettings::DefaultLogoSettings(EntitlementController& controller, const Copy& copy,
                                         QWidget* parent)
    : QWidget(parent), _controller(controller) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _title = plainLabel(QString(), this, "default-logo-title");
  _help = plainLabel(QString(), this, "default-logo-help");
  _help->setWordWrap(true);
  _name = plainLabel(QString(), this, "default-logo-name");
  _choose = new QPushButton(this);
  _choose->setObjectName("default-logo-choose");
  _choose->setProperty("variant", "outlined");
  setButtonIcon(*_choose, "branding_watermark", QColor::fromRgba(themeColour::kPrimary));
  _clear = new QPushButton(this);
  _clear->setObjectName("default-logo-clear");
  _clear->setFlat(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(_choose);
  buttons->addWidget(_clear);
  buttons->addStretch(1);
  layout->addWidget(_title);
  layout->addWidget(_help);
  layout->addWidget(_name);
  layout->addLayout(buttons);
  setCopy(copy);
  connect(_choose, &QPushButton::clicked, this,
          guardedSlot("choose default logo", [this] { return _controller.chooseDefaultLogo(); }));
  connect(_clear, &QPushButton::clicked, this,
          guardedSlot("clear default logo", [this] { _controller.clearDefaultLogo(); }));
  _view = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

// The logo's name is stored data rather than wording, so it is left to _refresh.
void DefaultLogoSettings::setCopy(const Copy& copy) {
  const DefaultLogoTexts& texts = copy.defaultLogo();
  setTextKept(*_title, qs(texts.title));
  setTextKept(*_help, qs(texts.help));
  setTextKept(*_choose, qs(texts.choose));
  setTextKept(*_clear, qs(texts.clear));
}

void DefaultLogoSettings::refreshNow() { _view->now(); }

void DefaultLogoSettings::_refresh() {
  const auto name = _controller.defaultLogoName();
  // With no stored logo the name is emptied as well as hidden, and the clear button goes too; the
  // choose button stays.
  setTextKept(*_name, name ? qs(*name) : QString());
  _name->setVisible(name.has_value());
  _clear->setVisible(name.has_value());
}

}  // namespace vantle
