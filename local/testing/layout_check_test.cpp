/*
 * Builds small windows with known layout faults and checks the lines layoutProblems reports for
 * them. Each test fills a Sheet, whose problems() sizes and shows the window before measuring it.
 * Layouts without a fault must give an empty list, while faulty ones are matched by part of a
 * line, which keeps font-dependent sizes out of the expectations.
 */
#include "local/testing/layout_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QWidget>

namespace vantle::testing {
namespace {

// A window with one label placed by hand, so each case sets exactly the fault it checks.
struct Sheet {
  // Parent of the widgets placed on the sheet, so they are deleted together with it.
  QWidget window;
  QLabel* add(const QString& text, QRect where, const char* name) {
    auto* label = new QLabel(text, &window);
    label->setObjectName(name);
    label->setGeometry(where);
    return label;
  }
  // The window has to be shown first because layoutProblems skips widgets that are not visible. A
  // test may call this again after adding more widgets.
  QStringList problems() {
    window.resize(400, 300);
    window.show();
    QCoreApplication::processEvents();
    return layoutProblems(window);
  }
};

TEST(LayoutCheckTest, AWellPlacedWindowPasses) {
  Sheet sheet;
  sheet.add("Hello", {10, 10, 200, 30}, "first");
  // Cyrillic letters make the glyph check look beyond Latin text.
  sheet.add("Привет", {10, 60, 200, 30}, "second");
  auto* button = new QPushButton("Press", &sheet.window);
  // sizeHint() is exactly the room the check asks for a button, so this size just fits.
  button->setGeometry(QRect(QPoint(10, 120), button->sizeHint()));
  EXPECT_TRUE(sheet.problems().isEmpty()) << sheet.problems().join('\n').toStdString();
}

TEST(LayoutCheckTest, FindsCutTextOverlapsAndMissingGlyphs) {
  struct Case {
    const char* what;
    std::function<void(Sheet&)> build;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a label narrower than its text",
       [](Sheet& s) {
         s.add("A rather long sentence here", {10, 10, 40, 30}, "narrow");
       },
       "narrow \"A rather long sentence here\" does not fit"},
      {"a label cut off by its parent",
       [](Sheet& s) {
         auto* box = new QWidget(&s.window);
         box->setGeometry(10, 10, 30, 30);
         // The label itself has its full size hint; only the 30 x 30 parent cuts it. With no
         // scroll area in between, the check measures the part inside the parent.
         auto* label = new QLabel("Wide words", box);
         label->setObjectName("clipped");
         label->setGeometry(QRect(QPoint(0, 0), label->sizeHint()));
       },
       "clipped \"Wide words\" does not fit"},
      {"a button narrower than its text",
       [](Sheet& s) {
         auto* button = new QPushButton("Export everything now", &s.window);
         button->setObjectName("squeezed");
         button->setGeometry(10, 10, 40, 30);
       },
       "squeezed \"Export everything now\" does not fit"},
      {"a placeholder longer than its field",
       [](Sheet& s) {
         auto* edit = new QLineEdit(&s.window);
         edit->setObjectName("field");
         // An empty field is measured by its placeholder, so no text is set here.
         edit->setPlaceholderText("YouTube, X, or Instagram links, separated by commas");
         edit->setGeometry(10, 10, 60, 30);
       },
       "field \"YouTube, X, or Instagram links, separated by commas\" does not fit"},
      {"two labels on top of each other",
       [](Sheet& s) {
         // One covers x 10 to 110 and y 10 to 40, Two covers x 50 to 150 and y 20 to 50, so they
         // share an area 60 wide and 20 high. The message names the label added first before the
         // other.
         s.add("One", {10, 10, 100, 30}, "one");
         s.add("Two", {50, 20, 100, 30}, "two");
       },
       "one \"One\" overlaps two \"Two\""},
      {"a character no font has",
       [](Sheet& s) {
         // U+0378 is an unassigned code point. The report pads the hex number to four digits,
         // which gives U+0378.
         s.add(QString("x") + QChar(0x0378), {10, 10, 100, 30}, "glyphless");
       },
       "has no glyph for U+0378"},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    c.build(sheet);
    const QString found = sheet.problems().join('\n');
    // Looks for the expected part only, since a case may cause other problems as well.
    EXPECT_TRUE(found.contains(c.expected)) << c.what << ": " << found.toStdString();
  }
}

TEST(LayoutCheckTest, FindsAShortcutUnderlineOnButtonsGroupsAndTabs) {
  Sheet sheet;
  // An "&" followed by a space still counts as a shortcut mark.
  auto* marked = new QPushButton("Output & canvas", &sheet.window);
  marked->setObjectName("marked");
  marked->setGeometry(QRect(QPoint(10, 10), marked->sizeHint() + QSize(40, 0)));
  auto* doubled = new QPushButton("Output && canvas", &sheet.window);
  doubled->setObjectName("doubled");
  // The 40 spare pixels keep a fit problem from naming this button, as the test expects no line
  // about it at all.
  doubled->setGeometry(QRect(QPoint(10, 60), doubled->sizeHint() + QSize(40, 0)));
  auto* group = new QGroupBox("Fill &Border", &sheet.window);
  group->setObjectName("group");
  group->setGeometry(10, 110, 250, 60);
  auto* tabs = new QTabBar(&sheet.window);
  tabs->setObjectName("tabs");
  // A tab bar's text is not among the texts checked for fit, so only the separate pass over tab
  // bars can report this.
  tabs->addTab("Look & feel");
  tabs->setGeometry(10, 190, 250, 40);
  const QString problems = sheet.problems().join('\n');
  EXPECT_TRUE(problems.contains("marked \"Output & canvas\" shows a shortcut underline"))
      << problems.toStdString();
  EXPECT_FALSE(problems.contains("doubled")) << problems.toStdString();
  EXPECT_TRUE(problems.contains("group \"Fill &Border\" shows a shortcut underline"))
      << problems.toStdString();
  EXPECT_TRUE(problems.contains("tabs tab \"Look & feel\" shows a shortcut underline"))
      << problems.toStdString();
}

TEST(LayoutCheckTest, AWidgetThatElidesByDesignMayBeNarrowButNotCutMidLetter) {
  Sheet sheet;
  const QString name = "A rather long file name.mp4";
  QLabel* elided = sheet.add(QString(), {10, 10, 80, 30}, "elided");
  // The shortened text carries an ellipsis character, which the check accepts even if the label is
  // still too narrow.
  elided->setText(elided->fontMetrics().elidedText(name, Qt::ElideMiddle, 80));
  elided->setProperty("elides", true);
  QLineEdit* field = new QLineEdit(name, &sheet.window);
  field->setObjectName("field");
  field->setGeometry(10, 50, 60, 30);
  // A line edit marked this way passes without an ellipsis, although the name is wider than its 60
  // pixels.
  field->setProperty("elides", true);
  EXPECT_TRUE(sheet.problems().isEmpty()) << sheet.problems().join('\n').toStdString();

  QLabel* cut = sheet.add(name, {10, 100, 40, 30}, "cut");
  cut->setProperty("elides", true);
  cut->show();  // added to a window already shown
  const QStringList problems = sheet.problems();
  // Exactly one line also shows that the two widgets above still pass. The assertion has to stop
  // the test on an empty list, because problems[0] is read next.
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_TRUE(
      problems[0].startsWith("cut \"A rather long file name.mp4\" is cut without an ellipsis"))
      << problems[0].toStdString();
}

TEST(LayoutCheckTest, FindsNestedScrollAreasAndAKeyOnTwoWidgets) {
  Sheet sheet;
  auto* outer = new QScrollArea(&sheet.window);
  outer->setObjectName("page");
  outer->setGeometry(10, 10, 200, 100);
  auto* content = new QWidget;
  auto* inner = new QScrollArea(content);
  inner->setObjectName("column");
  inner->setGeometry(0, 0, 150, 60);
  // Gives content a parent, which makes the outer area its owner and puts the inner area below it.
  // The check finds the outer area by walking up the parents.
  outer->setWidget(content);
  sheet.add("One", {220, 10, 100, 30}, "twice");
  sheet.add("Two", {220, 50, 100, 30}, "twice");
  QLabel* first = sheet.add("Row", {220, 90, 100, 30}, "row-part");
  QLabel* second = sheet.add("Row", {220, 130, 100, 30}, "row-part");
  // Without this property the shared name would be reported just like "twice".
  for (QLabel* part : {first, second}) part->setProperty("repeats", true);
  const QString problems = sheet.problems().join('\n');
  EXPECT_TRUE(problems.contains("column scrolls inside page")) << problems.toStdString();
  EXPECT_TRUE(problems.contains("the key twice names 2 widgets")) << problems.toStdString();
  EXPECT_FALSE(problems.contains("row-part")) << problems.toStdString();
}

}  // namespace
}  // namespace vantle::testing
