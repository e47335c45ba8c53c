#include "local/app/pages/product_mark.h"

#include <QPainter>
#include <QPainterPath>

#include "local/app/pages/theme.h"

namespace vantle {

ProductMark::ProductMark(QWidget* parent, int size) : QWidget(parent) {
  setObjectName("productMark");
  setFixedSize(size, size);
  setAccessibleName("Vantle");
}

void ProductMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(width() / 32.0, height() / 32.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(themeColour::kPrimary));
  painter.drawRoundedRect(QRectF(0, 0, 32, 32), 8, 8);
  // A "V" whose right arm runs on into a play stroke: clips going out as a finished movie.
  QPen line(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(line);
  painter.setBrush(Qt::NoBrush);
  QPainterPath figure;
  figure.moveTo(9, 10);
  figure.lineTo(15, 22);
  figure.lineTo(23, 10);
  painter.drawPath(figure);
  painter.drawLine(QPointF(19, 22), QPointF(24, 22));
}

}  // namespace vantle
