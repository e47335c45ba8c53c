#pragma once

// Checks a window's visible text the way a reader meets it: every text widget (labels, buttons,
// fields, menus) shows its whole text, no two of them lie on top of each other, and the font each
// one resolves to has a glyph for every character it shows. A widget that shortens its text on
// purpose sets the dynamic property "elides" to true and is not held to showing all of it.
// Buttons, groups and tabs show no shortcut underline (a single "&"), no scroll area scrolls
// inside another, and each stable key (objectName) names one visible widget; the parts of a
// repeated row set the dynamic property "repeats" to true.

#include <QString>
#include <QStringList>

class QWidget;

namespace vantle::testing {

// One line per problem, naming the widget by its objectName (or class) and its text; empty when
// the window passes.
QStringList layoutProblems(QWidget& window);

}  // namespace vantle::testing
