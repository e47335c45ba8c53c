#pragma once

// The tests' way to what stands behind the controller: they set up clips, batches and captions in
// the store and check what it holds. Views have no such way; they go through the controller.

#include "local/app/state/entitlement_controller.h"
#include "local/services/background_runner.h"
#include "local/store/caption_settings.h"
#include "local/store/intake.h"

namespace vantle {

struct ControllerInsides {
  static Intake& intake(EntitlementController& controller) { return controller.intake(); }
  static CaptionSettings& captionSettings(EntitlementController& controller) {
    return controller.captionSettings();
  }
  static BackgroundRunner& background(EntitlementController& controller) {
    return controller.background();
  }
};

}  // namespace vantle
