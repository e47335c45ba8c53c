#pragma once

// The settings page: its heading, then one card holding the YouTube connection card, the default
// output quality, the default logo, the AI service card and, while the controller holds a notice
// that has a sentence, that sentence ("settings-notice"), 20 pixels apart. The window's page area
// scrolls it.

#include <QLabel>
#include <QWidget>

#include "local/app/pages/page_parts.h"
#include "local/app/state/copy.h"
#include "local/app/state/entitlement_controller.h"

namespace vantle {

class AiServiceCard;
class DefaultLogoSettings;
class QualitySettings;
class ViewRefresh;
class YouTubeCard;

class SettingsPage : public QWidget {
 public:
  SettingsPage(EntitlementController& controller, const Copy& copy, QWidget* parent = nullptr);

  // Re-labels every card in place.
  void setCopy(const Copy& copy);
  // Runs every pending update at once.
  void refreshNow();

 private:
  void _refresh();
  void _label(const Copy& copy);

  EntitlementController& _controller;
  Copy _copy;
  PageHeading _heading;
  QLabel* _title = nullptr;
  YouTubeCard* _youtube = nullptr;
  QualitySettings* _quality = nullptr;
  DefaultLogoSettings* _logo = nullptr;
  AiServiceCard* _ai = nullptr;
  QLabel* _notice = nullptr;
  ViewRefresh* _view = nullptr;
};

}  // namespace vantle
