#include "local/app/pages/description_table.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "local/app/pages/theme.h"
#include "local/app/pages/view_refresh.h"
#include "local/process/entry_guard.h"

namespace vantle {

namespace {

constexpr int kSummaryLines = 4;
constexpr int kHeadingSize = 18;

QString tagLine(const std::vector<std::string>& tags) {
  QStringList parts;
  for (const auto& tag : tags) parts << qs(tag);
  return parts.join(", ");
}

// What a multi-line field reads back after it was given `text`: the editor turns a no-break space
// into a space and CR LF, CR and the Unicode line and paragraph separators into line feeds.
QString plainTextForm(const QString& text) {
  QTextDocument document;
  document.setPlainText(text);
  return document.toPlainText();
}

// A field follows its stored value while it shows what it was last given (or already shows the
// new value); text the user typed stays, and so does the memory of what was given. What the
// field shows is compared in the field's own form (`form`), so a stored text the editor reads
// back changed is not taken for the user's.
template <typename Read, typename Write, typename Form>
void followField(const QString& stored, QString& shown, Read read, Write write, Form form) {
  if (stored == shown) return;
  const QString current = read();
  const QString fresh = form(stored);
  if (current != form(shown) && current != fresh) return;
  if (current != fresh) write(stored);
  shown = stored;
}

QString asIs(const QString& text) { return text; }

}  // namespace

std::vector<std::string> tagsOfLine(const QString& line) {
  std::vector<std::string> tags;
  for (const QString& part : line.split(',')) {
    const QString tag = part.trimmed();
    if (!tag.isEmpty()) tags.push_back(tag.toStdString());
  }
  return tags;
}

DescriptionTable::DescriptionTable(EntitlementController& controller, const Copy& copy,
                                   QWidget* parent)
    : QWidget(parent), _controller(controller), _copy(copy) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _heading = plainLabel(qs(_copy.description), this, "description-heading");
  applyHeadingStyle(*_heading, wordmarkStyle(kHeadingSize));
  outer->addWidget(_heading);
  _grid = new QGridLayout();
  _grid->setHorizontalSpacing(12);
  _grid->setVerticalSpacing(8);
  outer->addLayout(_grid);
  for (const char* key :
       {"description-header-title", "description-header-summary", "description-header-tags"}) {
    auto* label = plainLabel(QString(), this, key);
    label->hide();
    _header.push_back(label);
  }
  setCopy(copy);
}

void DescriptionTable::setCopy(const Copy& copy) {
  _copy = copy;
  setTextKept(*_heading, qs(_copy.description));
  setTextKept(*_header[0], qs(_copy.title));
  setTextKept(*_header[1], qs(_copy.summary));
  setTextKept(*_header[2], qs(_copy.tags));
  for (auto& [id, row] : _rows) _labelRow(row);
}

void DescriptionTable::refresh() {
  const auto& descriptions = _controller.descriptions();
  std::vector<std::string> order;
  order.reserve(descriptions.size());
  for (const auto& description : descriptions) {
    Row& row = _row(description);
    _follow(row, description);
    const bool generating = _controller.generating().count(description.id) != 0;
    row.save->setEnabled(!generating);
    row.generate->setEnabled(!generating);
    order.push_back(description.id);
  }
  const bool tabular = order.size() >= 2;
  if (order == _order && tabular == _tabular) return;
  // Rows of descriptions no longer shown are hidden with what the user typed in them, and answer
  // to no key until their description is shown again.
  for (const std::string& id : _order) {
    if (std::find(order.begin(), order.end(), id) != order.end()) continue;
    Row& gone = _rows.at(id);
    for (QWidget* widget :
         {static_cast<QWidget*>(gone.title), static_cast<QWidget*>(gone.summary), gone.cell}) {
      _grid->removeWidget(widget);
      widget->hide();
    }
    _bind(gone, std::nullopt);
  }
  _order = std::move(order);
  _place(tabular);
}

// A description's row is made the first time it is shown and kept for the life of the view, so
// text typed and not saved waits there while the user looks at another batch.
DescriptionTable::Row& DescriptionTable::_row(const StoredDescription& description) {
  auto found = _rows.find(description.id);
  if (found == _rows.end()) {
    Row row = _makeRow(description.id);
    row.shown = {qs(description.title), qs(description.summary), tagLine(description.tags)};
    row.title->setText(row.shown.title);
    row.summary->setPlainText(row.shown.summary);
    row.tags->setText(row.shown.tags);
    found = _rows.emplace(description.id, row).first;
  }
  Row& row = found->second;
  if (row.save->objectName().isEmpty()) {
    _bind(row, description.id);
    for (QWidget* widget :
         {static_cast<QWidget*>(row.title), static_cast<QWidget*>(row.summary), row.cell}) {
      widget->show();
    }
  }
  return row;
}

void DescriptionTable::_bind(Row& row, const std::optional<std::string>& id) {
  const auto key = [&](const char* field) { return id ? qs(field + *id) : QString(); };
  row.title->setObjectName(key("title-"));
  row.summary->setObjectName(key("summary-"));
  row.tags->setObjectName(key("tags-"));
  row.save->setObjectName(key("save-description-"));
  row.generate->setObjectName(key("generate-description-"));
}

DescriptionTable::Row DescriptionTable::_makeRow(const std::string& id) {
  Row row;
  row.title = new QLineEdit(this);
  row.summary = new QPlainTextEdit(this);
  row.summary->setTabChangesFocus(true);
  const QMargins margins = row.summary->contentsMargins();
  row.summary->setMaximumHeight(row.summary->fontMetrics().lineSpacing() * kSummaryLines +
                                margins.top() + margins.bottom() +
                                2 * static_cast<int>(row.summary->document()->documentMargin()));
  row.cell = new QWidget(this);
  auto* cell = new QVBoxLayout(row.cell);
  cell->setContentsMargins(0, 0, 0, 0);
  row.tags = new QLineEdit(row.cell);
  // The title and the tag line are one-line fields: in the table's narrow columns a long title
  // (up to 80 characters) or tag line scrolls inside its field as the cursor moves, by design.
  row.title->setProperty("elides", true);
  row.tags->setProperty("elides", true);
  row.save = new QPushButton(row.cell);
  row.save->setProperty("variant", "filled");
  row.generate = new QPushButton(row.cell);
  row.generate->setProperty("variant", "outlined");
  cell->addWidget(row.tags);
  cell->addWidget(row.save);
  cell->addWidget(row.generate);
  connect(row.save, &QPushButton::clicked, this,
          guardedSlot("save description", [this, id] { _save(id); }));
  // The rewrite needs nothing of this view once started: the controller notifies when it ends.
  connect(row.generate, &QPushButton::clicked, this,
          guardedSlot("generate description",
                      [this, id] { return _controller.generateDescription(id); }));
  _labelRow(row);
  return row;
}

void DescriptionTable::_labelRow(Row& row) {
  row.title->setPlaceholderText(qs(_copy.title));
  row.summary->setPlaceholderText(qs(_copy.summary));
  row.tags->setPlaceholderText(qs(_copy.tags));
  setTextKept(*row.save, qs(_copy.saveDescription));
  setTextKept(*row.generate, qs(_copy.generate));
}

void DescriptionTable::_follow(Row& row, const StoredDescription& description) {
  followField(
      qs(description.title), row.shown.title, [&] { return row.title->text(); },
      [&](const QString& text) { row.title->setText(text); }, asIs);
  followField(
      qs(description.summary), row.shown.summary, [&] { return row.summary->toPlainText(); },
      [&](const QString& text) { row.summary->setPlainText(text); }, plainTextForm);
  followField(
      tagLine(description.tags), row.shown.tags, [&] { return row.tags->text(); },
      [&](const QString& text) { row.tags->setText(text); }, asIs);
}

// Stacked: title, summary and the tag cell one under another in one column. Table: a header row,
// then one row per description with the tag cell in the third column.
void DescriptionTable::_place(bool tabular) {
  _tabular = tabular;
  for (QLabel* label : _header) _grid->removeWidget(label);
  for (const std::string& id : _order) {
    const Row& row = _rows.at(id);
    for (QWidget* widget :
         {static_cast<QWidget*>(row.title), static_cast<QWidget*>(row.summary), row.cell}) {
      _grid->removeWidget(widget);
    }
  }
  for (int column = 0; column < 3; ++column) {
    _grid->setColumnStretch(column, tabular ? (column == 1 ? 2 : 1) : 0);
  }
  const int first = tabular ? 1 : 0;
  if (tabular) {
    for (int column = 0; column < 3; ++column) _grid->addWidget(_header[column], 0, column);
  }
  for (QLabel* label : _header) label->setVisible(tabular);
  for (std::size_t i = 0; i < _order.size(); ++i) {
    const Row& row = _rows.at(_order[i]);
    const int at = static_cast<int>(i);
    if (tabular) {
      _grid->addWidget(row.title, first + at, 0, Qt::AlignTop);
      _grid->addWidget(row.summary, first + at, 1, Qt::AlignTop);
      _grid->addWidget(row.cell, first + at, 2, Qt::AlignTop);
    } else {
      _grid->addWidget(row.title, 3 * at, 0);
      _grid->addWidget(row.summary, 3 * at + 1, 0);
      _grid->addWidget(row.cell, 3 * at + 2, 0);
    }
  }
}

void DescriptionTable::_save(const std::string& id) {
  const auto found = _rows.find(id);
  if (found == _rows.end()) return;
  Row& row = found->second;
  _controller.saveDescription(id, row.summary->toPlainText().toStdString(),
                              tagsOfLine(row.tags->text()), row.title->text().toStdString());
  if (_controller.notice()) return;  // refused: the user's text stays for another try
  // The fields now show what the store kept (trimmed, tags cleaned) and remember it, so a later
  // rewrite reaches them instead of being taken for the user's own text.
  for (const auto& description : _controller.descriptions()) {
    if (description.id != id) continue;
    row.shown = {qs(description.title), qs(description.summary), tagLine(description.tags)};
    setTextKept(*row.title, row.shown.title);
    if (row.summary->toPlainText() != plainTextForm(row.shown.summary))
      row.summary->setPlainText(row.shown.summary);
    setTextKept(*row.tags, row.shown.tags);
  }
}

}  // namespace vantle
