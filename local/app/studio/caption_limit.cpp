/*
 * Measures captions in code points for both the cut and the counter, so the two agree.
 */
#include "local/app/studio/caption_limit.h"

#include <QLineEdit>

#include "local/render/studio_design.h"
#include "local/text/utf8.h"

namespace vantle {

bool keepCaptionWithinLimit(QLineEdit& field, std::string& text) {
  if (codePointCount(text) <= kMaxCaptionCodePoints) return false;
  text = truncateCodePoints(text, kMaxCaptionCodePoints);
  // setText moves the cursor to the end, so only a cut text gets here.
  field.setText(QString::fromStdString(text));
  return true;
}

QString captionCount(const std::string& text) {
  return QString("%1/%2").arg(codePointCount(text)).arg(kMaxCaptionCodePoints);
}

}  // namespace vantle
