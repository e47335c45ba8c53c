#include "local/app/product_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "local/app/theme.h"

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

namespace {

void paintVideoCollection(QPainter& painter) {
  painter.drawRoundedRect(QRectF(7, 7, 14, 11), 2, 2);
  painter.drawLine(QPointF(4, 9), QPointF(4, 21));
  painter.drawLine(QPointF(4, 21), QPointF(17, 21));
  QPainterPath play;
  play.moveTo(12.5, 10);
  play.lineTo(16.5, 12.5);
  play.lineTo(12.5, 15);
  play.closeSubpath();
  painter.drawPath(play);
}

void paintFolderCopy(QPainter& painter) {
  QPainterPath folder;
  folder.moveTo(7, 8);
  folder.lineTo(12, 8);
  folder.lineTo(14, 10);
  folder.lineTo(21, 10);
  folder.lineTo(21, 18);
  folder.lineTo(7, 18);
  folder.closeSubpath();
  painter.drawPath(folder);
  painter.drawLine(QPointF(4, 11), QPointF(4, 21));
  painter.drawLine(QPointF(4, 21), QPointF(18, 21));
}

void paintVerifiedShield(QPainter& painter) {
  QPainterPath shield;
  shield.moveTo(12, 3);
  shield.lineTo(20, 6);
  shield.lineTo(20, 12);
  shield.cubicTo(20, 17, 16.5, 20, 12, 21.5);
  shield.cubicTo(7.5, 20, 4, 17, 4, 12);
  shield.lineTo(4, 6);
  shield.closeSubpath();
  painter.drawPath(shield);
  QPainterPath check;
  check.moveTo(8.5, 12);
  check.lineTo(11, 14.5);
  check.lineTo(15.5, 9.5);
  painter.drawPath(check);
}

}  // namespace

QIcon frameIcon(FrameIcon kind, QColor colour, int size) {
  QIcon icon;
  // Drawn for the screen's usual densities, so the lines stay sharp on either.
  for (int scale : {1, 2}) {
    QPixmap pixmap(size * scale, size * scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size * scale / 24.0, size * scale / 24.0);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
      case FrameIcon::videoCollection:
        paintVideoCollection(painter);
        break;
      case FrameIcon::folderCopy:
        paintFolderCopy(painter);
        break;
      case FrameIcon::verifiedShield:
        paintVerifiedShield(painter);
        break;
    }
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vantle
