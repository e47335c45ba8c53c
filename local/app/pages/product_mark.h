#pragma once

// The product mark, painted rather than loaded, so it scales to any size and needs no image file
// beside the program.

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

}  // namespace vantle
