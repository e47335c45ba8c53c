#pragma once

// The product mark and the few line icons of the window frame, painted rather than loaded, so
// they scale to any size and need no image files beside the program.

#include <QIcon>
#include <QWidget>

namespace vantle {

// The mark: a rounded square in the primary colour with a white line figure, drawn in a 32 x 32
// design space scaled to the widget's size.
class ProductMark : public QWidget {
 public:
  explicit ProductMark(QWidget* parent = nullptr, int size = 34);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

enum class FrameIcon { videoCollection, folderCopy, verifiedShield };

// A line icon in the given colour.
QIcon frameIcon(FrameIcon kind, QColor colour, int size = 20);

}  // namespace vantle
