#pragma once

// The editors of the selected batch's descriptions: title, summary and tag line of each, with
// "Save description" and "Generate" (the AI rewrite). One description is shown stacked; two or
// more make a table with a header row. The fields follow the store without losing what the user
// typed: a field takes a new stored value only while it still shows the value it was last given.
//
//   auto* table = new DescriptionTable(controller, copyFor("en"), parent);
//   table->refresh();  // after each controller notification (the library page does this)

#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantle {

class DescriptionTable : public QWidget {
 public:
  DescriptionTable(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  // Re-labels the heading, the header row, the buttons and the field hints in place.
  void setCopy(const Copy& copy);
  // Follows the controller's descriptions of the selected batch and the ones being generated.
  void refresh();
  // Whether the rows stand in a table (two or more descriptions) rather than stacked.
  bool tabular() const { return _tabular; }

 private:
  // What a row's fields were last given from the store.
  struct Shown {
    QString title;
    QString summary;
    QString tags;
  };
  struct Row {
    QLineEdit* title = nullptr;
    QPlainTextEdit* summary = nullptr;
    QWidget* cell = nullptr;  // the tag line and the two buttons
    QLineEdit* tags = nullptr;
    QPushButton* save = nullptr;
    QPushButton* generate = nullptr;
    Shown shown;
  };

  Row& _row(const StoredDescription& description);
  Row _makeRow(const std::string& id);
  // Gives a row the keys of its description while it is shown, none while it is hidden.
  void _bind(Row& row, const std::optional<std::string>& id);
  void _labelRow(Row& row);
  void _follow(Row& row, const StoredDescription& description);
  void _place(bool tabular);
  void _save(const std::string& id);

  EntitlementController& _controller;
  Copy _copy;
  QGridLayout* _grid = nullptr;
  QLabel* _heading = nullptr;
  std::vector<QLabel*> _header;  // title, summary, tags
  // Every description shown since the view was made, shown or not now.
  std::map<std::string, Row> _rows;
  std::vector<std::string> _order;  // the ids as placed
  bool _tabular = false;
};

// The tags of a tag line: split at ",", each part trimmed, empty parts dropped, order kept.
std::vector<std::string> tagsOfLine(const QString& line);

}  // namespace vantle
