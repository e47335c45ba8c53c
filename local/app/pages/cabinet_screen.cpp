/*
 * Builds the main window frame: a sidebar with three navigation buttons beside a top bar, a notice
 * banner and a stack of three pages. The numeric value of Page ties the parts together, serving as
 * button id, stack index and array index, so these orders must agree. Pages start as empty
 * placeholders that setPage replaces, along with a callback for retranslating the content. A
 * language change updates the frame first, then the page callbacks, and is announced last. Below a
 * width limit the sidebar shrinks to icons.
 */
#include "local/app/pages/cabinet_screen.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "local/app/pages/icons.h"
#include "local/app/pages/notice_banner.h"
#include "local/app/pages/product_mark.h"
#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/app/state/entitlement_controller.h"
#include "local/process/entry_guard.h"
#include "local/terminal/terminal_main.h"

namespace vantle {

namespace {

// The padding of a page that scrolls in the frame's page area.
constexpr int kPagePadding = 28;

struct LanguageEntry {
  const char* code;
  const char* name;
};
// The code is stored as item data in the language menu and is compared with the code of the
// current copy; the name is only shown.
constexpr LanguageEntry kLanguages[] = {{"en", "English"}, {"es", "Español"}, {"ru", "Русский"}};

// Indexed by the button number, which is also cast to Page, so the order has to follow Page's
// values.
constexpr const char* kNavIcons[] = {"video_library", "folder_copy", "verified_user"};

QColor colour(QRgb rgba) { return QColor::fromRgba(rgba); }

// The name of a page, as the sidebar and the top bar show it.
const std::string& pageName(const FrameTexts& texts, Page page) {
  // The workspace case leaves the switch for the final return, which also gives the function a
  // result for a value outside the three cases.
  switch (page) {
    case Page::library:
      return texts.library;
    case Page::settings:
      return texts.settings;
    case Page::workspace:
      break;
  }
  return texts.workspace;
}

QFont pixelFont(int size, QFont::Weight weight) {
  QFont font;
  font.setPixelSize(size);
  font.setWeight(weight);
  return font;
}

// A navigation entry: its icon, and its label beside it when the sidebar is wide. The label wraps
// rather than being cut when a language's name is long; in the narrow sidebar the entry is its
// icon alone and the label is its accessible name and tooltip.
// The product's name beside its mark: 23-px bold, scaled down (never up) until the whole word
// fits the room the sidebar leaves it.
class Wordmark : public QLabel {
 public:
  Wordmark(QWidget* parent) : QLabel(parent) {
    setObjectName("wordmark");
    setTextFormat(Qt::PlainText);
    setText(QStringLiteral("Vantle"));
    QFont font = wordmarkStyle(kWordmarkSize).font;
    font.setWeight(QFont::Bold);
    font.setPixelSize(kWordmarkSize);
    setFont(font);
    // The layout may give it less than the full size asks for; it shrinks the text to match.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(1);
  }

  // Measured at full size, not with the current font. Otherwise a shrunken text would lower the
  // hint and the row would change height with it.
  QSize sizeHint() const override {
    QFont full = font();
    full.setPixelSize(kWordmarkSize);
    return QFontMetrics(full).size(0, text());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Each resize starts again from 23 px, so the text grows back when room returns.
    QFont full = font();
    full.setPixelSize(kWordmarkSize);
    const int natural = QFontMetrics(full).horizontalAdvance(text());
    int size = kWordmarkSize;
    // Scales by the available room: a word 100 px wide in 80 px gives 23 * 80 / 100 = 18 after
    // integer division. The test for a positive width prevents dividing by zero, and max keeps the
    // size at 1 or more, as a pixel size must be positive.
    if (natural > width() && natural > 0) size = std::max(1, kWordmarkSize * width() / natural);
    QFont fitted = font();
    fitted.setPixelSize(size);
    // The advance does not shrink exactly in proportion (hinting), so step down until it fits.
    while (size > 1 && QFontMetrics(fitted).horizontalAdvance(text()) > width()) {
      fitted.setPixelSize(--size);
    }
    // Setting a font makes the label update its geometry, so an unchanged size is not set again.
    if (fitted.pixelSize() != font().pixelSize()) setFont(fitted);
  }

 private:
  static constexpr int kWordmarkSize = 23;
};

// A checkable button made of child widgets: paintEvent draws only the background and focus ring,
// while the icon and text labels paint themselves above it. The checked state therefore has to be
// carried to the children separately, by _recolour.
class NavButton : public QAbstractButton {
 public:
  // The icon name is kept as a pointer, not copied, so it must outlive the button. The string
  // literals in kNavIcons do.
  NavButton(const char* iconName, QWidget* parent) : QAbstractButton(parent), _icon(iconName) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    // These margins, the spacing and the 20-px icon are repeated as numbers in kLabelWidth. Change
    // them together, or the label's minimum height is computed for the wrong width.
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    _iconLabel = new QLabel(this);
    _iconLabel->setFixedSize(20, 20);
    layout->addWidget(_iconLabel, 0, Qt::AlignVCenter);
    _label = plainLabel(QString(), this, "navLabel");
    _label->setProperty("repeats", true);  // the label part of each navigation button
    _label->setWordWrap(true);
    _label->setFont(pixelFont(14, QFont::Medium));
    layout->addWidget(_label, 1);
    // toggled also fires when the button group unchecks this entry or showPage checks it, which
    // clicked would not.
    connect(this, &QAbstractButton::toggled, this, [this] { _recolour(); });
    _recolour();
  }

  // The label's width in the wide sidebar: the sidebar less its margins, this entry's margins,
  // the icon and the gap beside it.
  static constexpr int kLabelWidth = CabinetScreen::kWideSidebar - 2 * 12 - 2 * 12 - 20 - 10;

  void setLabel(const QString& label) {
    _label->setText(label);
    // Tall enough for the lines a long name wraps to, whatever height the sidebar's layout
    // would otherwise give a button.
    _label->setMinimumHeight(_label->heightForWidth(kLabelWidth));
    setAccessibleName(label);
    setToolTip(label);
  }
  // Hiding the label leaves the icon as the only visible item, so it is centred instead of staying
  // at the left.
  void setCompact(bool compact) {
    _label->setVisible(!compact);
    layout()->setAlignment(_iconLabel, compact ? Qt::AlignCenter : Qt::AlignVCenter);
  }
  QLabel* label() const { return _label; }

  // The entry is as tall as its wrapped label needs at the sidebar's width.
  QSize sizeHint() const override { return layout()->totalSizeHint(); }
  QSize minimumSizeHint() const override { return layout()->totalMinimumSize(); }
  // A Qt layout asks for heightForWidth only when this is true; without it a wrapped label would
  // not make the entry taller.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of the 1-px focus pen on pixel centres: a width of 100
    // runs from 0.5 to 99.5, so the outline stays inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour(themeColour::kSelectedNavigation));
      painter.drawRoundedRect(area, 12, 12);
    }
    if (hasFocus()) {
      painter.setPen(QPen(colour(themeColour::kPrimary), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(area, 12, 12);
    }
  }

 private:
  // Icons are drawn as pixmaps in a given colour, so a palette change alone would not reach them;
  // the pixmap is made anew with the same ink as the text.
  void _recolour() {
    const QColor ink = colour(isChecked() ? themeColour::kPrimary : themeColour::kOnSurface);
    _iconLabel->setPixmap(vantle::icon(_icon, ink).pixmap(20, 20));
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, ink);
    _label->setPalette(palette);
  }

  const char* _icon;
  QLabel* _iconLabel;
  QLabel* _label;
};

}  // namespace

// The order matters: _relabel and showPage use the navigation buttons, title, language menu and
// page stack, so those are built first.
CabinetScreen::CabinetScreen(EntitlementController& controller, const Copy& copy, QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  setObjectName("cabinetScreen");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(_buildSidebar());

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildTopBar());
  _banner = new NoticeBanner(this);
  column->addWidget(_banner);
  // Has to exist before the page builders run, since they use it as parent and add to it. The
  // order of adding fixes the stack index that showPage selects.
  _pages = new QStackedWidget(this);
  _pages->setObjectName("desktop-pages");
  // The workspace lays out and scrolls its own columns; the library and the settings page scroll
  // in the frame's page areas.
  _frames[0] = _buildPageHolder(Page::workspace, "workspace-holder", "workspacePage");
  _frames[1] = _buildPageArea(Page::library, "desktop-library", "libraryPage");
  _frames[2] = _buildPageArea(Page::settings, "desktop-account", "settingsPage");
  column->addWidget(_pages, 1);
  row->addLayout(column, 1);

  _relabel();
  showPage(Page::workspace);
  // resizeEvent acts only when the mode changes, so the starting mode must be applied here once;
  // otherwise a first resize in the same mode would leave the sidebar without its fixed width.
  _compact = width() < kCompactBelow;
  _applyCompact();
  _refresher = new ViewRefresh(controller, *this, [this] { _refresh(); });
}

QWidget* CabinetScreen::_buildSidebar() {
  _sidebar = new QFrame(this);
  _sidebar->setObjectName("sidebar");
  _sidebar->setAutoFillBackground(true);
  // The rule names the object because QLabel is itself a QFrame: a bare QFrame selector would also
  // give the labels inside the sidebar a border.
  _sidebar->setStyleSheet(
      QStringLiteral("QFrame#sidebar { background-color: %1; border: none;"
                     " border-right: 1px solid %2; }")
          .arg(colour(themeColour::kSurface).name(), colour(themeColour::kLine).name()));
  auto* layout = new QVBoxLayout(_sidebar);
  layout->setContentsMargins(12, 20, 12, 20);
  layout->setSpacing(6);

  auto* brand = new QHBoxLayout;
  brand->setSpacing(10);
  _mark = new ProductMark(_sidebar);
  brand->addWidget(_mark);
  _wordmark = new Wordmark(_sidebar);
  brand->addWidget(_wordmark, 1);
  layout->addLayout(brand);
  layout->addSpacing(22);

  _navGroup = new QButtonGroup(this);
  // With an exclusive group, checking one entry unchecks the previous one, so showPage has to set
  // only the new button.
  _navGroup->setExclusive(true);
  for (int index = 0; index < 3; ++index) {
    auto* button = new NavButton(kNavIcons[index], _sidebar);
    button->setObjectName(QStringLiteral("desktop-nav-%1").arg(index));
    _navGroup->addButton(button, index);
    // setChecked does not emit clicked, so the check made inside showPage does not call showPage
    // again.
    connect(button, &QAbstractButton::clicked, this,
            guardedSlot("page switch", [this, index] { showPage(static_cast<Page>(index)); }));
    _nav[static_cast<std::size_t>(index)] = button;
    layout->addWidget(button);
  }
  // Takes the spare height, which keeps the footer at the bottom.
  layout->addStretch(1);

  _footer = new QWidget(_sidebar);
  _footer->setObjectName("sidebarFooter");
  auto* footer = new QVBoxLayout(_footer);
  footer->setContentsMargins(4, 0, 4, 0);
  footer->setSpacing(6);
  auto* local = new QHBoxLayout;
  local->setSpacing(8);
  auto* shield = new QLabel(_footer);
  shield->setPixmap(icon("verified_user", colour(themeColour::kPrimary), 18).pixmap(18, 18));
  local->addWidget(shield, 0, Qt::AlignTop);
  _onDevice = plainLabel(QString(), _footer, "onDevice");
  _onDevice->setWordWrap(true);
  _onDevice->setFont(pixelFont(12, QFont::Medium));
  local->addWidget(_onDevice, 1);
  footer->addLayout(local);
  // The length is passed explicitly, so the conversion does not depend on a terminating null after
  // the version text.
  auto* version = plainLabel(QStringLiteral("Vantle Local · %1")
                                 .arg(QString::fromUtf8(kTerminalVersion.data(),
                                                        static_cast<int>(kTerminalVersion.size()))),
                             _footer, "versionLine");
  version->setFont(pixelFont(11, QFont::Normal));
  QPalette muted = version->palette();
  muted.setColor(QPalette::WindowText, colour(themeColour::kMuted));
  version->setPalette(muted);
  footer->addWidget(version);
  layout->addWidget(_footer);
  return _sidebar;
}

QWidget* CabinetScreen::_buildTopBar() {
  auto* bar = new QFrame(this);
  bar->setObjectName("topBar");
  bar->setFixedHeight(76);
  bar->setStyleSheet(QStringLiteral("QFrame#topBar { border: none; border-bottom: 1px solid %1; }")
                         .arg(colour(themeColour::kLine).name()));
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(28, 0, 28, 0);
  _title = plainLabel(QString(), bar, "pageTitle");
  _title->setFont(pixelFont(18, QFont::DemiBold));
  layout->addWidget(_title, 1);
  _languageMenu = new QComboBox(bar);
  _languageMenu->setObjectName("languageMenu");
  _languageMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const auto& entry : kLanguages) {
    _languageMenu->addItem(QString::fromUtf8(entry.name), QString::fromUtf8(entry.code));
  }
  // As activated is not emitted for setCurrentIndex, _relabel can move the menu to the current
  // language without starting another language change.
  connect(_languageMenu, &QComboBox::activated, this, guardedSlot("language", [this](int index) {
            setLanguage(_languageMenu->itemData(index).toString().toStdString());
          }));
  layout->addWidget(_languageMenu);
  return bar;
}

QScrollArea* CabinetScreen::_buildPageArea(Page page, const char* areaName, const char* frameName) {
  auto* area = new QScrollArea(_pages);
  area->setObjectName(areaName);
  // Lets the area resize the holder to its viewport, so a page uses the full width; scrolling
  // starts when the holder's minimum size no longer fits.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  auto* holder = new QWidget(area);
  holder->setObjectName(QStringLiteral("%1-content").arg(areaName));
  // Never squeezed below what it asks for: the area scrolls instead of shrinking the controls.
  holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  _placeHolder(page, *holder, kPagePadding, frameName);
  area->setWidget(holder);
  _pages->addWidget(area);
  return area;
}

// Adds the holder to the stack without a scroll area or padding. As its frame is no QScrollArea,
// scrollArea returns null for this page and scrollAreas searches inside it.
QWidget* CabinetScreen::_buildPageHolder(Page page, const char* holderName, const char* frameName) {
  auto* holder = new QWidget(_pages);
  holder->setObjectName(holderName);
  _placeHolder(page, *holder, 0, frameName);
  _pages->addWidget(holder);
  return holder;
}

// Fills a page with a named empty frame until setPage supplies content. The layout is remembered
// as the place where that content goes.
void CabinetScreen::_placeHolder(Page page, QWidget& holder, int padding, const char* frameName) {
  auto* layout = new QVBoxLayout(&holder);
  layout->setContentsMargins(padding, padding, padding, padding);
  auto* placeholder = new QFrame(&holder);
  placeholder->setObjectName(frameName);
  layout->addWidget(placeholder, 1);
  const auto index = static_cast<std::size_t>(page);
  _holders[index] = layout;
  _contents[index] = placeholder;
}

// Takes over the content: the layout reparents it to the page's holder, and a later call with
// another widget deletes it. The callback is only stored, not run, so the content must already be
// in the current language.
void CabinetScreen::setPage(Page page, QWidget* content, std::function<void(const Copy&)> relabel) {
  const auto index = static_cast<std::size_t>(page);
  // The same widget may be passed again to change its callback. Going on would delete the widget
  // that is about to be added.
  if (_contents[index] == content) {
    _relabels[index] = std::move(relabel);
    return;
  }
  delete _contents[index].data();
  _holders[index]->addWidget(content, 1);
  _contents[index] = content;
  _relabels[index] = std::move(relabel);
}

QWidget* CabinetScreen::page(Page page) const {
  return _contents[static_cast<std::size_t>(page)].data();
}

QScrollArea* CabinetScreen::scrollArea(Page page) const {
  return qobject_cast<QScrollArea*>(_frames[static_cast<std::size_t>(page)]);
}

// A page with its own scroll area yields just that one. Otherwise the visible areas inside the
// holder are collected, without those nested in another: if A contains B, the result is A. While
// the page is not the one on show, its areas do not count as visible and the list is empty.
std::vector<QScrollArea*> CabinetScreen::scrollAreas(Page page) const {
  if (QScrollArea* area = scrollArea(page)) return {area};
  QWidget* holder = _frames[static_cast<std::size_t>(page)];
  std::vector<QScrollArea*> outermost;
  for (QScrollArea* area : holder->findChildren<QScrollArea*>()) {
    if (!area->isVisible()) continue;
    bool inner = false;
    // Climbs from the area's parent to the holder; meeting a scroll area on the way marks this one
    // as nested.
    for (QWidget* up = area->parentWidget(); up != holder && up != nullptr;
         up = up->parentWidget()) {
      inner = inner || qobject_cast<QScrollArea*>(up) != nullptr;
    }
    if (!inner) outermost.push_back(area);
  }
  return outermost;
}

// Keeps stack, button and title in step whether a click or other code asks for the page. _current
// is remembered so that _relabel can rewrite the title in another language.
void CabinetScreen::showPage(Page page) {
  _current = page;
  const int index = static_cast<int>(page);
  _pages->setCurrentIndex(index);
  _navGroup->button(index)->setChecked(true);
  _title->setText(qs(pageName(_copy.frame(), page)));
}

void CabinetScreen::setLanguage(const std::string& languageCode) {
  const Copy& copy = copyFor(languageCode);
  // Compares the code of the copy that was found, not the requested one. Choosing the language
  // already in use changes nothing and emits no signal.
  if (copy.languageCode == _copy.languageCode) return;
  _copy = copy;
  _relabel();
  for (const auto& relabel : _relabels) {
    // A page without a callback holds an empty std::function, and calling that would throw.
    if (relabel) relabel(copy);
  }
  // The banner's sentence is made from _copy, so a notice already on show has to be written again
  // in the new language.
  _refresher->now();
  emit languageChanged(_copy.languageCode);
}

void CabinetScreen::_relabel() {
  const FrameTexts& texts = _copy.frame();
  // Position in _nav is the Page value, as set when the sidebar was built. The static_cast is
  // valid because _buildSidebar stores only NavButton objects there.
  for (std::size_t index = 0; index < _nav.size(); ++index) {
    static_cast<NavButton*>(_nav[index])->setLabel(qs(pageName(texts, static_cast<Page>(index))));
  }
  _onDevice->setText(qs(texts.onDevice));
  _title->setText(qs(pageName(texts, _current)));
  // Moves the menu to the current language, which matters when setLanguage was called by something
  // other than the menu. If no entry has the code, the selection stays as it was.
  for (int index = 0; index < _languageMenu->count(); ++index) {
    if (_languageMenu->itemData(index).toString().toStdString() == _copy.languageCode) {
      _languageMenu->setCurrentIndex(index);
    }
  }
}

void CabinetScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A width of exactly kCompactBelow still counts as wide.
  const bool compact = event->size().width() < kCompactBelow;
  if (compact == _compact) return;
  _compact = compact;
  _applyCompact();
}

// The width is fixed, so the page column takes up the rest. Wordmark and footer are hidden in the
// narrow form; the mark and the navigation icons remain.
void CabinetScreen::_applyCompact() {
  _sidebar->setFixedWidth(_compact ? kCompactSidebar : kWideSidebar);
  _wordmark->setVisible(!_compact);
  _footer->setVisible(!_compact);
  for (auto* button : _nav) static_cast<NavButton*>(button)->setCompact(_compact);
}

// Runs through ViewRefresh and turns the controller's current notice into a sentence in the
// frame's language.
void CabinetScreen::_refresh() { _banner->setSentence(_copy.noticeFor(_controller.notice())); }

}  // namespace vantle
