#pragma once

// The captions part of the studio panel: one shared caption set for every clip, or one caption
// per clip, typed by hand or recognised from the clip's speech. Captions of clips live in the
// store; a card keeps only what the user typed into its manual field.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "local/app/state/entitlement_controller.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QProgressBar;
class QVBoxLayout;

namespace vantle {

class ClipName;
class ViewRefresh;

// The caption card of one clip; its object name is "caption-" and the clip id.
class ClipCaptionRow : public QWidget {
 public:
  // `defaultText` fills the manual field when the clip has no stored manual text.
  ClipCaptionRow(EntitlementController& controller, const StoredAsset& clip, std::string language,
                 const std::string& defaultText, QWidget* parent = nullptr);
  void setLanguage(const std::string& language);
  // Follows the clip's stored caption and the controller's recognition.
  void refresh(const StoredAsset& clip);

  // The clip's name, shortened to two lines.
  QLabel& name();
  QPlainTextEdit& manual() { return *_manual; }
  QPushButton& recognize() { return *_recognize; }
  QProgressBar& progress() { return *_progress; }
  QPushButton& toManual() { return *_toManual; }
  const std::vector<QLineEdit*>& segmentFields() const { return _segmentFields; }

 private:
  void _relabel();
  void _manualEdited();
  void _showSegments(const Json& segments);
  void _editSegment(std::size_t index, const QString& text);

  EntitlementController& _controller;
  std::string _clipId;
  std::string _language;
  ClipName* _name;
  QLabel* _manualLabel;
  QPlainTextEdit* _manual;
  bool _cutting = false;  // the manual text is being cut to the limit
  QLabel* _counter;
  QWidget* _speech;
  QVBoxLayout* _segmentColumn;
  std::vector<QLabel*> _segmentLabels;
  std::vector<QLineEdit*> _segmentFields;
  Json _segments = Json::array();
  QPushButton* _toManual;
  QPushButton* _recognize;
  QProgressBar* _progress;
};

class CaptionScope : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> saveDocument;              // the panel saves its document again
    std::function<void(std::string)> useSharedText;  // into the panel's first caption
  };

  CaptionScope(EntitlementController& controller, std::string language, Callbacks callbacks,
               QWidget* parent = nullptr);
  void setLanguage(const std::string& language);
  // The shared caption text: the panel's first caption, or empty.
  void setSharedText(const std::string& text) { _sharedText = text; }
  void refresh();

  QPushButton& sharedMode() { return *_shared; }
  QPushButton& perVideoMode() { return *_perVideo; }
  QLabel& help() { return *_help; }
  // The card or the shared-speech button of a clip; null when the clip shows none.
  ClipCaptionRow* row(const std::string& clipId) const;
  QPushButton* sharedSpeech(const std::string& clipId) const;

 private:
  void _relabel();
  void _choose(const std::string& mode);
  QCoro::Task<> _recognizeShared(std::string clipId);
  std::vector<StoredAsset> _listed() const;
  void _refreshSharedButtons(const std::vector<StoredAsset>& clips, bool shown);
  void _refreshRows(const std::vector<StoredAsset>& clips, bool shown);

  EntitlementController& _controller;
  std::string _language;
  Callbacks _callbacks;
  std::string _sharedText;
  QPushButton* _shared;
  QPushButton* _perVideo;
  QLabel* _help;
  QVBoxLayout* _sharedColumn;
  QVBoxLayout* _rowColumn;
  std::map<std::string, QPushButton*> _sharedButtons;
  std::map<std::string, std::string> _sharedLabels;
  std::map<std::string, ClipCaptionRow*> _rows;
  ViewRefresh* _refresh = nullptr;
};

}  // namespace vantle
