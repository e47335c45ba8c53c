/*
 * Two widgets let the user enter and test a Together AI key and choose a model and description
 * length. Drop-down picks stay in the card, while the mask, models and stored choice are read from
 * the controller. _refresh, the callback given to ViewRefresh, merges the two, with a pick taking
 * precedence over the stored value. The two buttons start coroutines that pass the typed key or
 * the shown values to the controller.
 */
#include "local/app/pages/ai_service_card.h"

#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/process/entry_guard.h"

namespace vantle {

// ---- ChoiceField ----

ChoiceField::ChoiceField(const char* objectName, std::function<void(const std::string&)> onChoice,
                         QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _label = plainLabel(QString(), this);
  _field = new QComboBox(this);
  _field->setObjectName(objectName);
  _label->setBuddy(_field);
  layout->addWidget(_label);
  layout->addWidget(_field);
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so setEntries can
  // move the selection without it being recorded as a pick.
  connect(_field, &QComboBox::activated, this,
          guardedSlot(objectName, [this, onChoice = std::move(onChoice)](int index) {
            if (index < 0 || index >= static_cast<int>(_entries.size())) return;
            onChoice(_entries.at(static_cast<std::size_t>(index)).first);
          }));
}

void ChoiceField::setLabel(const QString& label) { setTextKept(*_label, label); }

// Selects by value, not by position. With short, medium and full, "full" gives index 2 and an
// unlisted value leaves index 0. If a value occurs twice, the last one wins, since the loop runs
// to the end. An empty list gives -1, Qt's "nothing selected".
void ChoiceField::setEntries(const Entries& entries, const std::string& selected) {
  if (entries != _entries) {
    _entries = entries;
    _field->clear();
    for (const auto& entry : _entries) _field->addItem(entry.second);
  }
  int index = 0;
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].first == selected) index = static_cast<int>(i);
  }
  if (_entries.empty()) index = -1;
  if (_field->currentIndex() != index) _field->setCurrentIndex(index);
}

std::string ChoiceField::value() const {
  const int index = _field->currentIndex();
  if (index < 0 || index >= static_cast<int>(_entries.size())) return {};
  return _entries.at(static_cast<std::size_t>(index)).first;
}

// ---- AiServiceCard ----

AiServiceCard::AiServiceCard(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _title = plainLabel(QStringLiteral("Together AI"), this, "together-title");
  applyHeadingStyle(*_title, wordmarkStyle(16));
  _keyLabel = plainLabel(QString(), this, "together-key-label");
  _key = new QLineEdit(this);
  _key->setObjectName("together-key");
  _key->setEchoMode(QLineEdit::Password);
  _key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
  _keyLabel->setBuddy(_key);
  _mask = plainLabel(QString(), this, "together-key-mask");
  _test = new QPushButton(this);
  _test->setObjectName("together-test");
  _test->setProperty("variant", "outlined");
  _checked = plainLabel(QString(), this, "together-checked");
  // A pick is only remembered here; the controller first hears of it in _save.
  _model = new ChoiceField(
      "together-model", [this](const std::string& value) { _pickedModel = value; }, this);
  _length = new ChoiceField(
      "together-preset", [this](const std::string& value) { _pickedLength = value; }, this);
  _saveButton = new QPushButton(this);
  _saveButton->setObjectName("together-save");
  _saveButton->setProperty("variant", "filled");
  _saved = plainLabel(QString(), this, "together-saved");
  for (QWidget* widget : std::initializer_list<QWidget*>{
           _title, _keyLabel, _key, _mask, _test, _checked, _model, _length, _saveButton, _saved}) {
    layout->addWidget(widget);
  }
  connect(_test, &QPushButton::clicked, this,
          guardedSlot("test the AI key", [this] { return _testKey(); }));
  connect(_saveButton, &QPushButton::clicked, this,
          guardedSlot("save the AI choice", [this] { return _save(); }));
  // _view is still null at this point, so setCopy sets the texts and skips its refresh.
  // ViewRefresh is created last because _refresh uses the widgets built above.
  setCopy(copy);
  _view = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

void AiServiceCard::setCopy(const Copy& copy) {
  _copy = copy;
  setTextKept(*_keyLabel, qs(copy.apiKey));
  setTextKept(*_test, qs(copy.testKey));
  setTextKept(*_checked, qs(copy.keyReadsCatalog));
  _model->setLabel(qs(copy.model));
  _length->setLabel(qs(copy.length));
  setTextKept(*_saveButton, qs(copy.save));
  setTextKept(*_saved, qs(copy.saved));
  // Some shown texts, such as the length names and the recommended mark, are built from _copy
  // inside _refresh, so new copy needs a refresh as well.
  if (_view != nullptr) _view->now();
}

void AiServiceCard::refreshNow() { _view->now(); }

void AiServiceCard::_refresh() {
  const auto& mask = _controller.keyMask();
  setTextKept(*_mask, mask ? qs(*mask) : QString());
  _mask->setVisible(mask.has_value());
  _checked->setVisible(_controller.keyChecked());
  // An update from the controller must not undo an unsaved pick: if the user picked "b" while "a"
  // is stored, "b" is asked for.
  _model->setEntries(_models(), _pickedModel.value_or(_controller.modelId()));
  _model->setVisible(!_controller.models().empty());
  _length->setEntries(_lengths(), _pickedLength.value_or(_controller.lengthPreset()));
  _saved->setVisible(_controller.choiceSaved());
}

// Puts the stored model first when the list lacks it: stored "a" with list b, c gives a, b, c.
// With an empty list the stored id is the sole entry, so _save still has a model to send while the
// drop-down is hidden.
ChoiceField::Entries AiServiceCard::_models() const {
  const std::string& stored = _controller.modelId();
  const std::vector<std::string>& list = _controller.models();
  std::vector<std::string> catalogue;
  if (std::find(list.begin(), list.end(), stored) == list.end()) catalogue.push_back(stored);
  catalogue.insert(catalogue.end(), list.begin(), list.end());
  ChoiceField::Entries entries;
  for (const auto& id : catalogue) {
    QString shown = qs(id);
    // The mark goes into the shown text only; the id in the pair stays as the controller knows it.
    if (id == EntitlementController::kDefaultModel) {
      shown += QStringLiteral(" (") + qs(_copy.recommended) + QStringLiteral(")");
    }
    entries.emplace_back(id, shown);
  }
  return entries;
}

// The codes do not change with the language, so after the translated texts refill the drop-down
// the selection is found again by code.
ChoiceField::Entries AiServiceCard::_lengths() const {
  return {{"short", qs(_copy.lengthShort)},
          {"medium", qs(_copy.lengthMedium)},
          {"full", qs(_copy.lengthLong)}};
}

QCoro::Task<> AiServiceCard::_testKey() {
  // Bound before the first suspension, so the code after a co_await does not reach through the
  // card.
  EntitlementController& controller = _controller;
  const std::string key = _key->text().trimmed().toStdString();
  // With an empty or blank field nothing is saved and the check runs directly.
  if (!key.empty()) {
    co_await controller.saveTogetherKey(key);
    // A key that could not be kept is not tested: the check would read the key stored before,
    // clear the failure and report that key as working.
    if (controller.notice()) co_return;
  }
  co_await controller.checkTogether();
}

QCoro::Task<> AiServiceCard::_save() {
  EntitlementController& controller = _controller;
  // Sends both values as shown, including one the user never picked. They are read before the
  // coroutine suspends.
  co_await controller.chooseTogether(_model->value(), _length->value());
}

}  // namespace vantle
