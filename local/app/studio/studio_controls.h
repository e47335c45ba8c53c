#pragma once

// The column of controls of the studio panel. Every widget is made once; refresh() fills them
// from the panel's state and shows only those the state calls for. Each control changes one or
// two values through StudioPanel::edit, which saves after the turn.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "local/app/state/copy.h"
#include "local/render/studio_design.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QPushButton;
class QSlider;
class QToolButton;

namespace vantle {

class StudioPanel;
class DesignSlider;
class DesignColors;
class LayerDesignControls;
class VisualScenePreview;
class CaptionScope;

// A labelled drop-down; its object name is "studio-menu-" and the label.
class StudioMenu : public QWidget {
 public:
  using Choices = std::vector<std::pair<std::string, std::string>>;  // code, shown text

  StudioMenu(std::function<void(std::string)> changed, QWidget* parent = nullptr);
  // Shows `current`, or the first code when `current` is none of them.
  void setValues(const std::string& label, const std::string& current, const Choices& choices);
  QComboBox& box() { return *_box; }

 private:
  std::function<void(std::string)> _changed;
  QLabel* _label;
  QComboBox* _box;
};

class StudioControls : public QWidget {
 public:
  StudioControls(StudioPanel& panel, QWidget* parent = nullptr);
  void setCopy(const Copy& copy);
  // Fills every control from the panel's state.
  void refresh();
  VisualScenePreview& preview() { return *_preview; }
  CaptionScope& captionScope() { return *_captionScope; }

 private:
  // The field of one caption, which follows that caption (by its id) wherever the list moves it.
  struct CaptionRow {
    int id = 0;
    QWidget* row = nullptr;
    QLineEdit* text = nullptr;
    QLabel* counter = nullptr;
    QPushButton* remove = nullptr;
  };

  void _buildCanvas(QWidget* card);
  void _buildLogo();
  void _buildCaptions();
  void _buildMerge();
  void _refreshCanvas();
  void _refreshLogo();
  void _refreshCaptions();
  void _refreshMerge();
  void _refreshPreview();
  QLineEdit* _numberField(const char* name, std::function<void(std::string)> changed);
  CaptionRow _captionRow(int id);
  void _labelCaptionRow(CaptionRow& row);
  QCoro::Task<> _chooseMark();

  StudioPanel& _panel;
  QLabel* _heading = nullptr;
  VisualScenePreview* _preview = nullptr;
  CaptionScope* _captionScope = nullptr;
  QToolButton* _canvasHeader = nullptr;
  QWidget* _canvasBody = nullptr;
  QPushButton* _vertical = nullptr;
  QPushButton* _horizontal = nullptr;
  QPushButton* _square = nullptr;
  StudioMenu* _quality = nullptr;
  QCheckBox* _blurFill = nullptr;
  QLabel* _blurLine = nullptr;
  QLabel* _blurLabel = nullptr;
  QSlider* _blur = nullptr;
  StudioMenu* _border = nullptr;
  DesignSlider* _borderWidth = nullptr;
  DesignColors* _borderColour = nullptr;
  StudioMenu* _logoKind = nullptr;
  LayerDesignControls* _logoLayer = nullptr;
  QPushButton* _chooseLogo = nullptr;
  QCheckBox* _removeBackground = nullptr;
  StudioMenu* _buttonPreset = nullptr;
  QLabel* _buttonLabelLabel = nullptr;
  QLineEdit* _buttonLabel = nullptr;
  StudioMenu* _captionStyle = nullptr;
  QLabel* _captionsHeading = nullptr;
  QVBoxLayout* _captionList = nullptr;
  // In the order of the panel's captions.
  std::vector<CaptionRow> _captionRows;
  LayerDesignControls* _captionLayer = nullptr;
  QPushButton* _defaultLogo = nullptr;
  QPushButton* _addCaption = nullptr;
  QCheckBox* _merge = nullptr;
  QWidget* _mergeBody = nullptr;
  QLabel* _trimStartLabel = nullptr;
  QLineEdit* _trimStart = nullptr;
  QLabel* _trimEndLabel = nullptr;
  QLineEdit* _trimEnd = nullptr;
  StudioMenu* _transition = nullptr;
  QLabel* _transitionLengthLabel = nullptr;
  QLineEdit* _transitionLength = nullptr;
};

}  // namespace vantle
