#pragma once

// The pieces every page of the window is made of, drawn one way everywhere: the page heading (a
// 26-px semibold title over a 12-px muted subtitle) and the card (white, a 1-px border in the line
// colour, corner radius 14, padding 22, its 15-px semibold title 20 px above the content).

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace vantle {

struct PageHeading {
  QLabel* title = nullptr;
  QLabel* subtitle = nullptr;
  QVBoxLayout* layout = nullptr;  // the two labels, for the page to place
};

// A heading whose labels are named `name` + "-title" and `name` + "-subtitle".
PageHeading pageHeading(QWidget* parent, const QString& name);

// A card named `objectName`; `title` (when not null) is restyled and placed on top. The content
// goes into the card's QVBoxLayout, `contentSpacing` apart.
QFrame* pageCard(QWidget* parent, const char* objectName, QLabel* title, int contentSpacing = 0);

}  // namespace vantle
