#pragma once

// The two small blocks of the settings page that edit the window-mode defaults: the default
// output quality, and the default watermark logo with its choose and clear buttons. Both read the
// stored defaults through the controller's caption settings on every update, so a value changed
// elsewhere (another view, or terminal mode on the same store) shows here. Their few texts are
// their own, chosen by the language of the `Copy` they are given.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"

namespace vantle {

class ViewRefresh;

// The drop-down of the default output quality. Its object name is "default-output-quality-"
// followed by the stored value, so it follows the store.
class QualitySettings : public QWidget {
 public:
  QualitySettings(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  void setCopy(const Copy& copy);
  // Runs a pending update at once.
  void refreshNow();

 private:
  void _refresh();

  EntitlementController& _controller;
  QLabel* _label = nullptr;
  QComboBox* _field = nullptr;
  ViewRefresh* _view = nullptr;
};

// The default watermark logo: title, help, the stored logo's name and the choose and clear
// buttons ("default-logo-name", "default-logo-choose", "default-logo-clear").
class DefaultLogoSettings : public QWidget {
 public:
  DefaultLogoSettings(EntitlementController& controller, const Copy& copy,
                      QWidget* parent = nullptr);

  void setCopy(const Copy& copy);
  void refreshNow();

 private:
  void _refresh();

  EntitlementController& _controller;
  QLabel* _title = nullptr;
  QLabel* _help = nullptr;
  QLabel* _name = nullptr;
  QPushButton* _choose = nullptr;
  QPushButton* _clear = nullptr;
  ViewRefresh* _view = nullptr;
};

}  // namespace vantle
