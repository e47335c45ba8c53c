#include <string>

#include "local/app/state/entitlement_controller.h"
#include "local/app/state/refusal_code.h"
#include "local/channel/quota_exception.h"

namespace vantle {

void EntitlementController::switchToPerVideoCaptions(const std::string& sharedText) {
  try {
    for (const auto& clip : _items) {
      if (clip.status == "dropped" || captionSettings().clip(clip.id)) continue;
      captionSettings().save(clip.id, sharedText, "manual");
    }
    captionSettings().setMode("individual");
    _notice.reset();
  } catch (const QuotaException& failure) {
    // The store writes nothing on a refusal; the clips keep what they had and the mode stays.
    _notice = refusalCode(failure, "caption_refused");
  }
  _notify();
}

}  // namespace vantle
