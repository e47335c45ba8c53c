/*
 * Draws named SVG files as icons in one colour and keeps each result for the life of the program.
 * icon() looks in its cache first, then loads the file and paints normal and disabled pictures at
 * two scales. A name that cannot be loaded gives an empty icon and one warning.
 */
#include "local/app/pages/icons.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QSvgRenderer>

#include "local/app/pages/theme.h"

namespace vantle {
namespace {

QString iconPath(const QString& name) { return iconFolder() + "/" + name + ".svg"; }

// A disabled control's icon: the muted text colour, lighter still, as its greyed text.
QColor disabledColour() {
  QColor grey = QColor::fromRgba(themeColour::kMuted);
  grey.setAlphaF(0.6);
  return grey;
}

// The set draws its shapes in black; every painted pixel takes the colour, keeping its coverage.
QPixmap draw(QSvgRenderer& renderer, QColor colour, int side, int degrees) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Moves the centre to the origin, turns, and moves back, so the shape turns about its own
  // middle.
  painter.translate(side / 2.0, side / 2.0);
  painter.rotate(degrees);
  painter.translate(-side / 2.0, -side / 2.0);
  renderer.render(&painter, QRectF(0, 0, side, side));
  // The turn is undone so that the colour fill lies straight over the whole image. SourceIn then
  // keeps the alpha already painted and replaces only the colour.
  painter.resetTransform();
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour);
  painter.end();
  return QPixmap::fromImage(image);
}

void warnMissing(const QString& name) {
  // Remembers the names already reported, since a spinner may ask for the same icon at every step.
  static QSet<QString> warned;
  if (warned.contains(name)) return;
  warned.insert(name);
  qWarning().noquote() << "icons: no icon" << name << "in" << iconFolder()
                       << "(run scripts/icons and rebuild)";
}

}  // namespace

QString iconFolder() { return QCoreApplication::applicationDirPath() + "/icons"; }

bool hasIcon(const QString& name) {
  const QFileInfo file(iconPath(name));
  return file.isFile() && file.size() > 0;
}

QIcon icon(const QString& name, QColor colour, int size, int degrees) {
  static QHash<QString, QIcon> drawn;
  // Everything that changes the picture is in the key, alpha included: "save" in opaque black at
  // size 20 gives "save|ff000000|20|0".
  const QString key =
      QString("%1|%2|%3|%4").arg(name).arg(colour.rgba(), 8, 16).arg(size).arg(degrees);
  if (const auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
  QSvgRenderer renderer;
  // A failure is not stored in the cache, so a later call looks in the folder again.
  if (!hasIcon(name) || !renderer.load(iconPath(name))) {
    warnMissing(name);
    return {};
  }
  QIcon result;
  // Drawn for the screen's usual densities, so the shapes stay sharp on either.
  for (int scale : {1, 2}) {
    // A size of 20 gives pictures of 20 and 40 pixels, each rendered from the outlines.
    const int side = size * scale;
    result.addPixmap(draw(renderer, colour, side, degrees), QIcon::Normal);
    result.addPixmap(draw(renderer, disabledColour(), side, degrees), QIcon::Disabled);
  }
  drawn.insert(key, result);
  return result;
}

void setButtonIcon(QAbstractButton& button, const QString& name, QColor colour) {
  button.setIcon(icon(name, colour, button.iconSize().height()));
}

}  // namespace vantle
