/*
 * Supplies the start-up dialogs as three callbacks, each opening a modal message box and returning
 * once it closes. Two just inform the user; the third returns a choice.
 */
#include "local/app/pages/start_dialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "local/app/pages/view_refresh.h"

namespace vantle {
namespace {

void tell(const QString& text) {
  QMessageBox box(QMessageBox::Warning, "Vantle", text, QMessageBox::Ok);
  box.setObjectName("startDialog");
  // Folder names and reasons are inserted into the text, and plain format stops Qt from reading
  // them as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

StartDialogs messageBoxDialogs() {
  StartDialogs dialogs;
  dialogs.alreadyOpen = [](const Copy& copy, const std::string& folder) {
    tell(qs(copy.startAlreadyOpen).arg(qs(folder)));
  };
  dialogs.readOnly = [](const Copy& copy, const std::string& folder, const std::string& reason) {
    // Passing both values in one arg() call keeps a "%2" inside the folder name from being
    // replaced.
    tell(qs(copy.startReadOnly).arg(qs(folder), qs(reason)));
  };
  dialogs.brokenStore = [](const Copy& copy, const std::string& file, const std::string& reason) {
    QMessageBox box(QMessageBox::Critical, "Vantle",
                    qs(copy.startBrokenStore).arg(qs(file), qs(reason)), QMessageBox::NoButton);
    box.setObjectName("startDialog");
    box.setTextFormat(Qt::PlainText);
    QPushButton* setAside = box.addButton(qs(copy.startSetAside), QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(qs(copy.startQuit), QMessageBox::RejectRole);
    box.setDefaultButton(quit);
    // Enter and Escape both quit, so setting the store aside takes a deliberate choice.
    box.setEscapeButton(quit);
    box.exec();
    return box.clickedButton() == setAside ? StoreChoice::setAside : StoreChoice::quit;
  };
  return dialogs;
}

}  // namespace vantle
