/*
 * Builds the two shared pieces of a page, a heading and a card, applying their fonts and colours
 * in code. The heading comes back as a loose layout that the caller must add to its own, while the
 * card arrives with a vertical layout installed and ready for content.
 */
#include "local/app/pages/page_parts.h"

#include <QColor>
#include <QFont>

#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"

namespace vantle {
namespace {

constexpr int kCardPadding = 22;
constexpr int kCardTitleGap = 20;
constexpr int kHeadingSize = 26;
constexpr int kSubtitleSize = 12;

QString hex(QRgb colour) { return QColor(colour).name(); }

}  // namespace

PageHeading pageHeading(QWidget* parent, const QString& name) {
  PageHeading heading;
  heading.layout = new QVBoxLayout();
  heading.layout->setSpacing(2);
  heading.title = plainLabel(QString(), parent);
  heading.title->setObjectName(name + QStringLiteral("-title"));
  applyHeadingStyle(*heading.title, wordmarkStyle(kHeadingSize));
  heading.subtitle = plainLabel(QString(), parent);
  heading.subtitle->setObjectName(name + QStringLiteral("-subtitle"));
  QFont small = heading.subtitle->font();
  small.setPixelSize(kSubtitleSize);
  heading.subtitle->setFont(small);
  heading.subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(hex(themeColour::kMuted)));
  heading.layout->addWidget(heading.title);
  heading.layout->addWidget(heading.subtitle);
  return heading;
}

QFrame* pageCard(QWidget* parent, const char* objectName, QLabel* title, int contentSpacing) {
  auto* card = new QFrame(parent);
  card->setObjectName(objectName);
  // The #name selector keeps the border and background on the card itself. A bare QFrame rule
  // would also reach the labels inside, because QLabel derives from QFrame.
  card->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3;"
                                     " border-radius: 14px; }")
                          .arg(objectName, hex(themeColour::kSurface), hex(themeColour::kLine)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  layout->setSpacing(contentSpacing);
  if (title != nullptr) {
    title->setParent(card);
    QFont font = title->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    // The layout already puts contentSpacing before the first content item, so the spacer adds
    // just the rest of the 20 pixels: 20 when contentSpacing is 0, nothing when it is 20.
    layout->addSpacing(kCardTitleGap - contentSpacing);
  }
  return card;
}

}  // namespace vantle
