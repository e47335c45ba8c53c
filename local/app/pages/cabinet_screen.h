#pragma once

// The one frame of the window: a sidebar that switches three pages kept alive side by side, a
// top bar with the page's title and the language menu, and the notice banner. Each page sits in
// a scroll area of its own, so switching pages keeps where each was scrolled to. The pages'
// contents are installed with setPage; until then each holds an empty frame.

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "local/app/state/copy.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QAbstractButton;
class QVBoxLayout;

namespace vantle {

class EntitlementController;
class NoticeBanner;
class ProductMark;
class ViewRefresh;

enum class Page { workspace = 0, library = 1, settings = 2 };

class CabinetScreen : public QWidget {
  Q_OBJECT

 public:
  // Below this window width the sidebar shows icons only.
  static constexpr int kCompactBelow = 960;
  static constexpr int kCompactSidebar = 76;
  static constexpr int kWideSidebar = 216;

  CabinetScreen(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  // Puts `content` into the page's scroll area in place of what it held (which is deleted).
  // `relabel` is called with the new texts whenever the language changes.
  void setPage(Page page, QWidget* content, std::function<void(const Copy&)> relabel);
  // The same for a view that has setCopy(const Copy&).
  template <typename View>
  void setPage(Page page, View* view) {
    setPage(page, view, [kept = QPointer<View>(view)](const Copy& copy) {
      if (kept) kept->setCopy(copy);
    });
  }
  QWidget* page(Page page) const;
  // The page area a scrolling page (library, settings) scrolls in; null for the workspace, which
  // scrolls its own columns.
  QScrollArea* scrollArea(Page page) const;
  // The visible scroll areas a user scrolls the page with: the page area, or the workspace's
  // columns as they are arranged now.
  std::vector<QScrollArea*> scrollAreas(Page page) const;

  void showPage(Page page);
  Page currentPage() const { return _current; }

  const std::string& languageCode() const { return _copy.languageCode; }
  // Re-labels the frame and every page in place with the texts of the language.
  void setLanguage(const std::string& languageCode);
  bool compact() const { return _compact; }

 Q_SIGNALS:
  void languageChanged(const std::string& languageCode);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* _buildSidebar();
  QWidget* _buildTopBar();
  QScrollArea* _buildPageArea(Page page, const char* areaName, const char* frameName);
  QWidget* _buildPageHolder(Page page, const char* holderName, const char* frameName);
  void _placeHolder(Page page, QWidget& holder, int padding, const char* frameName);
  void _relabel();
  void _applyCompact();
  void _refresh();

  EntitlementController& _controller;
  Copy _copy;
  Page _current = Page::workspace;
  bool _compact = false;

  QFrame* _sidebar = nullptr;
  ProductMark* _mark = nullptr;
  QLabel* _wordmark = nullptr;
  std::array<QAbstractButton*, 3> _nav{};
  QButtonGroup* _navGroup = nullptr;
  QWidget* _footer = nullptr;
  QLabel* _onDevice = nullptr;
  QLabel* _title = nullptr;
  QComboBox* _languageMenu = nullptr;
  NoticeBanner* _banner = nullptr;
  QStackedWidget* _pages = nullptr;
  std::array<QWidget*, 3> _frames{};
  std::array<QVBoxLayout*, 3> _holders{};
  std::array<QPointer<QWidget>, 3> _contents{};
  std::array<std::function<void(const Copy&)>, 3> _relabels{};
  ViewRefresh* _refresher = nullptr;
};

}  // namespace vantle
