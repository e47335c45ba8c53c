#pragma once

// The band under the top bar that says what last went wrong, in the user's language. It shows
// only while the notice has a sentence; each time a sentence appears or changes it is announced
// to assistive technology as an alert, so a screen reader speaks it without the user moving there.

#include <QFrame>
#include <QString>
#include <optional>
#include <string>

class QLabel;

namespace vantle {

class NoticeBanner : public QFrame {
  Q_OBJECT

 public:
  explicit NoticeBanner(QWidget* parent = nullptr);

  // The sentence to show, or nullopt to hide the band.
  void setSentence(const std::optional<std::string>& sentence);
  QString text() const;

 Q_SIGNALS:
  // Sent with each accessibility alert, with the sentence announced.
  void announced(const QString& sentence);

 private:
  QLabel* _text;
};

}  // namespace vantle
