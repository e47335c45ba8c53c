#pragma once

// The AI service card of the settings page: the key field with the stored key's mask, "Test key",
// and, once the key was tested, the model and the description length with their "Save" button.
// What the user picked in the drop-downs stays picked until saved, across updates.
//
// Object names: "together-key" (field), "together-key-mask", "together-test", "together-checked",
// "together-model", "together-preset", "together-save", "together-saved".

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"

namespace vantle {

class ViewRefresh;

// A labelled drop-down over (value, text) entries. A selected value that is not among the entries
// shows the first entry. Only a user's choice reaches the callback.
class ChoiceField : public QWidget {
 public:
  using Entries = std::vector<std::pair<std::string, QString>>;

  ChoiceField(const char* objectName, std::function<void(const std::string&)> onChoice,
              QWidget* parent = nullptr);

  void setLabel(const QString& text);
  // Fills the drop-down only when the entries differ from those it shows.
  void setEntries(const Entries& entries, const std::string& selected);
  // The value shown, empty without entries.
  std::string value() const;

 private:
  QLabel* _label = nullptr;
  QComboBox* _field = nullptr;
  Entries _entries;
};

class AiServiceCard : public QWidget {
 public:
  AiServiceCard(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  void setCopy(const Copy& copy);
  void refreshNow();

 private:
  void _refresh();
  // Saves a typed key first; a key that could not be kept is not tested.
  QCoro::Task<> _testKey();
  QCoro::Task<> _save();
  ChoiceField::Entries _models() const;
  ChoiceField::Entries _lengths() const;

  EntitlementController& _controller;
  Copy _copy;
  std::optional<std::string> _pickedModel;
  std::optional<std::string> _pickedLength;
  QLabel* _title = nullptr;
  QLabel* _keyLabel = nullptr;
  QLineEdit* _key = nullptr;
  QLabel* _mask = nullptr;
  QPushButton* _test = nullptr;
  QLabel* _checked = nullptr;
  ChoiceField* _model = nullptr;
  ChoiceField* _length = nullptr;
  QPushButton* _saveButton = nullptr;
  QLabel* _saved = nullptr;
  ViewRefresh* _view = nullptr;
};

}  // namespace vantle
