#pragma once

// The design controls the studio shares between its layers: a labelled slider that shows its
// value as a percentage, a palette of six colours, and the collapsible card that edits one overlay
// layer (the logo or the captions): its place, size, opacity and backdrop.

#include <QColor>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "local/app/state/copy.h"
#include "local/app/studio/studio_panel.h"
#include "local/channel/json.h"

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;

namespace vantle {

// The palette of the design controls, in the order it is shown.
const std::array<QColor, 6>& designPalette();

// A label with the value as a whole percentage at its right, over a slider from minimum to
// maximum. The slider runs in integer steps over the real range; moving it reports the real value.
class DesignSlider : public QWidget {
 public:
  static constexpr int kSteps = 1000;

  DesignSlider(std::function<void(double)> changed, QWidget* parent = nullptr);
  // Shows `value`, held to [minimum, maximum] on the slider; the label shows it as it is.
  void setValues(const QString& label, double value, double minimum, double maximum);
  double value() const { return _value; }
  QSlider& slider() { return *_slider; }

 private:
  void _moved(int position);

  std::function<void(double)> _changed;
  QLabel* _label;
  QLabel* _percent;
  QSlider* _slider;
  double _value = 0;
  double _minimum = 0;
  double _maximum = 1;
};

// Six round swatches; the current colour is marked. setCopy names each swatch for assistive
// technology: the catalogue's swatch name with its ARGB value in lower-case hexadecimal.
class DesignColors : public QWidget {
 public:
  DesignColors(std::function<void(QColor)> changed, QWidget* parent = nullptr);
  void setCopy(const Copy& copy);
  void setCurrent(const QColor& colour);
  QToolButton& swatch(int index) { return *_swatches.at(static_cast<std::size_t>(index)); }

 private:
  std::array<QToolButton*, 6> _swatches{};
};

// The card that edits one layer; closed at start.
class LayerDesignControls : public QWidget {
 public:
  struct Callbacks {
    std::function<void(LayerPlacement)> placement;
    std::function<void(double)> opacity;
    std::function<void(std::string)> backdrop;
    std::function<void(double)> backdropOpacity;
    std::function<void(QColor)> backdropColor;
  };
  struct Values {
    std::string backdrop;
    LayerPlacement placement;
    double opacity = 1;
    double backdropOpacity = 1;
    QColor backdropColor;
  };

  LayerDesignControls(std::string language, std::string title, Callbacks callbacks,
                      QWidget* parent = nullptr);
  void setLanguage(std::string language, std::string title);
  void setValues(const Values& values);

  bool open() const;
  void setOpen(bool open);

  // The placement a new width gives: the layer keeps its proportions, the height held to
  // [0.04, 0.4] and the box moved back inside the canvas.
  static LayerPlacement resized(const LayerPlacement& placement, double width);

  DesignSlider& horizontal() { return *_horizontal; }
  DesignSlider& vertical() { return *_vertical; }
  DesignSlider& size() { return *_size; }
  DesignSlider& opacity() { return *_opacity; }
  QComboBox& backdrop() { return *_backdrop; }
  DesignColors& colours() { return *_colours; }
  DesignSlider& backdropOpacity() { return *_backdropOpacity; }

 private:
  void _relabel();

  std::string _language;
  std::string _title;
  Callbacks _callbacks;
  Values _values;
  QToolButton* _header;
  QLabel* _subtitle;
  QWidget* _body;
  DesignSlider* _horizontal;
  DesignSlider* _vertical;
  DesignSlider* _size;
  DesignSlider* _opacity;
  QLabel* _backdropLabel;
  QComboBox* _backdrop;
  DesignColors* _colours;
  DesignSlider* _backdropOpacity;
};

}  // namespace vantle
