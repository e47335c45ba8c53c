#pragma once

// The caption fields' one limit and counter: a caption holds at most the code points the studio
// document and the store accept, and the field shows how many it holds of them ("37/120").

#include <QString>
#include <string>

class QLineEdit;

namespace vantle {

// Cuts a typed text to the caption limit, counted in code points (a line edit's own limit counts
// UTF-16 units and can cut an emoji in half), and puts the cut text back into the field. True
// when the text had to be cut.
bool keepCaptionWithinLimit(QLineEdit& field, std::string& text);

// The counter under a caption field: its code points, a slash and the limit.
QString captionCount(const std::string& text);

}  // namespace vantle
