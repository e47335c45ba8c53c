#pragma once

// The window's icons: the named icons of the SVG set installed beside the executable ("icons"),
// drawn in a colour of the theme at the size a control shows them.

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QString>

namespace vantle {

// The folder the set is read from: "icons" beside the executable.
QString iconFolder();

// Whether the set holds the icon named `name` (its file name without ".svg").
bool hasIcon(const QString& name);

// The icon named `name` (e.g. "video_library"), its shapes filled with `colour`, `size` pixels
// square and turned `degrees` clockwise, with a greyed picture for the disabled state. Drawn once
// for each name, colour, size and angle. Empty when the set has no such icon, so the control is
// shown without one.
QIcon icon(const QString& name, QColor colour, int size = 20, int degrees = 0);

// Gives `button` the named icon at the button's icon size, in `colour` (the button's text colour).
void setButtonIcon(QAbstractButton& button, const QString& name, QColor colour);

}  // namespace vantle
