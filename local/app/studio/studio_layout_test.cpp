// The design column as a reader meets it with every optional control on show, in each language,
// in the 370-px column the workspace gives it: every text fits, nothing overlaps, every character
// has a glyph, at every scroll position. A picture of each position is kept.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "local/app/pages/theme.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"
#include "local/app/studio/layer_design_controls.h"
#include "local/app/studio/scene_preview.h"
#include "local/app/studio/studio_controls.h"
#include "local/app/studio/studio_panel.h"
#include "local/services/youtube_session.h"
#include "local/store/ledger.h"
#include "local/testing/fake_host.h"
#include "local/testing/layout_check.h"
#include "local/testing/screenshot.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

constexpr int kColumnWidth = 370;

struct LayoutCase {
  std::string language;
  QSize size;
  std::string aspect;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.language << " " << c.size.width() << "x" << c.size.height() << " " << c.aspect;
}

std::vector<LayoutCase> layoutCases() {
  std::vector<LayoutCase> cases;
  for (const char* language : {"en", "es", "ru"}) {
    for (const QSize& size : {QSize(1280, 800), QSize(900, 700)}) {
      for (const char* aspect : {"r9x16", "r16x9", "r1x1"})
        cases.push_back({language, size, aspect});
    }
  }
  return cases;
}

class StudioLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  StudioLayoutTest() : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {
    LinkProbe probe = [](std::string, std::chrono::milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(host, ledger, probe,
                                                         std::make_unique<YouTubeSession>(host));
  }

  std::string addClip(const std::string& name) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path) << "clip";
    return store.addUpload(4, name, path).id;
  }

  QTemporaryDir dir;
  testing::FakeHost host;
  Ledger ledger;
  // The store's own view of the batch, for what the test puts there.
  Intake store{ledger};
  std::unique_ptr<EntitlementController> controller;
};

TEST_P(StudioLayoutTest, EveryControlFitsInTheColumn) {
  const LayoutCase& c = GetParam();
  applyTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()), vantleDesktopTheme());
  const std::string first = addClip("first.mp4");
  const std::string second = addClip("second.mp4");
  // Clips added to the store directly reach the controller's list with its next reload.
  controller->clearErrors();
  controller->setCaptionMode("individual");
  const Json lines = Json::array({{{"start", 0.0}, {"end", 2.4}, {"text", "Hello there"}},
                                  {{"start", 2.4}, {"end", 4.0}, {"text", "General Kenobi"}}});
  controller->saveClipCaption(first, "", "speech", lines);
  controller->saveClipCaption(second, "", "speech", lines);

  QWidget window;
  window.resize(c.size);
  auto* row = new QHBoxLayout(&window);
  row->addStretch(1);
  auto* column = new QScrollArea(&window);
  column->setWidgetResizable(true);
  column->setFixedWidth(kColumnWidth);
  column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* panel = new StudioPanel(*controller, copyFor(c.language));
  column->setWidget(panel);
  row->addWidget(column);
  panel->edit([&c](StudioPanelState& s) {
    s.aspect = c.aspect;
    s.background = "blur";
    s.border = "solid";
    s.logoKind = "button_preset";
    s.captions = {StudioCaption{"First caption", 0.82}, StudioCaption{"Second caption", 0.7}};
    s.mergeEnabled = true;
    s.logoBackdrop = "solid";
    s.captionBackdrop = "soft";
  });
  // The layer sections open, so their sliders, menus and colours are checked too.
  int opened = 0;
  for (QWidget* widget : panel->findChildren<QWidget*>()) {
    // The class has no meta-object of its own, so findChildren cannot pick it out.
    if (auto* layer = dynamic_cast<LayerDesignControls*>(widget)) {
      layer->setOpen(true);
      ++opened;
    }
  }
  ASSERT_EQ(opened, 2);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  ASSERT_TRUE(testing::waitFor([&] { return panel->controls().preview().overlayCurrent(); }));

  // Widgets out of sight are not checked; every scroll position brings its share into view.
  QScrollBar& bar = *column->verticalScrollBar();
  const int step = std::max(1, column->viewport()->height() / 2);
  QStringList problems;
  for (int position = 0, page = 0;; position += step, ++page) {
    bar.setValue(std::min(position, bar.maximum()));
    QCoreApplication::processEvents();
    const QString name = QStringLiteral("studio-%1-%2x%3-%4-%5")
                             .arg(QString::fromStdString(c.language))
                             .arg(c.size.width())
                             .arg(c.size.height())
                             .arg(QString::fromStdString(c.aspect))
                             .arg(page);
    EXPECT_FALSE(testing::saveScreenshot(window, name).isEmpty());
    for (const QString& problem : testing::layoutProblems(window)) {
      if (!problems.contains(problem)) problems << problem;
    }
    if (position >= bar.maximum()) break;
  }
  EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
  // The column never scrolls sideways: what does not fit its width would be cut at the edge.
  EXPECT_EQ(column->horizontalScrollBar()->maximum(), 0)
      << "the column is " << panel->width() << " px wide in a viewport of "
      << column->viewport()->width() << " px";
  EXPECT_LE(panel->width(), column->viewport()->width());
}

INSTANTIATE_TEST_SUITE_P(Languages, StudioLayoutTest, ::testing::ValuesIn(layoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return info.param.language + "_" +
                                  std::to_string(info.param.size.width()) + "_" + info.param.aspect;
                         });

}  // namespace
}  // namespace vantle
