// The controller's operations for the studio panel and its preview.

#include "local/app/state/entitlement_controller.h"
#include "local/channel/quota_exception.h"
#include "local/render/studio_design.h"
#include "local/render/studio_document.h"

namespace vantle {

std::optional<std::string> EntitlementController::openBatchId() { return _intake.openBatchId(); }

std::optional<StudioDesign> EntitlementController::openBatchDesign() {
  const auto text = _intake.openBatchSpec();
  if (!text || text->empty()) return std::nullopt;
  const MarkKinds marks = _intake.openBatchMarks();
  try {
    // Checked as the render checks it, without the core tool: the document was accepted when it
    // was saved, and what can have changed since is the batch's marks, which this check sees.
    const WatermarkSpec spec = validateSpec(*text, true, marks);
    return designOfDocument(spec, marks);
  } catch (const QuotaException&) {
    // A stored design that no longer validates (its mark gone) is no design to start from.
    return std::nullopt;
  }
}

std::optional<MarkReference> EntitlementController::defaultLogoMark() {
  try {
    return _intake.defaultLogoForOpenBatch();
  } catch (const QuotaException&) {
    // A default logo that cannot be registered (a store without a storage root) is no logo.
    return std::nullopt;
  }
}

std::optional<std::string> EntitlementController::markFile(const std::string& markId) {
  return _intake.markFile(markId);
}

QCoro::Task<Json> EntitlementController::sampleFrame(std::string path) {
  Json arguments = Json::object();
  arguments["path"] = std::move(path);
  co_return co_await _host.invoke("sampleFrame", std::move(arguments));
}

}  // namespace vantle
