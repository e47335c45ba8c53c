#pragma once

// The studio document: the JSON text that describes the look of one batch (aspect, quality,
// locale, merge settings, logo, up to two caption texts and an optional design block). This file
// owns the format: validateSpec checks a document and gives its canonical form, encodeJson writes
// any JSON value in the compact canonical text that the store keeps.

#include <string>

#include "local/channel/json.h"
#include "local/helpers/core_host.h"

namespace vantle {

// A validated studio document. Only validateSpec makes one, so holding a WatermarkSpec means the
// document passed every rule; after that it is a plain value owned by the caller.
class WatermarkSpec {
 public:
  // The canonical document: top-level keys "aspect", "quality", "locale", "merge", "logo",
  // "texts" and, when present, "design". Integral numbers below 10^15 in magnitude are integers,
  // the others reals; the numbers of the design block are reals.
  Json document;
  // The canonical JSON text of the document (encodeJson, or the core tool's own text).
  std::string json;
  // True exactly when "merge"."enabled" is true.
  bool mergeEnabled = false;

 private:
  WatermarkSpec(Json document, std::string json, bool mergeEnabled);
  friend WatermarkSpec validateSpec(const std::string& text, bool individual,
                                    const MarkKinds& marks);
};

// Validates the document `text` against the batch's ready marks. `individual` is true when the
// captions come per clip rather than from the document: then a document without any visible mark
// is accepted and the core tool is not asked. Otherwise the core tool answers first and its answer
// decides; only when it gives none does the application validate on its own.
// Throws QuotaException "invalid_spec" for any broken rule, "empty_mark" when nothing would be
// visible, or the core tool's own code.
WatermarkSpec validateSpec(const std::string& text, bool individual, const MarkKinds& marks);

// The compact canonical JSON text of a value: no white space, maps in their own key order,
// integral numbers below 10^15 in magnitude as integers (1.0 as 1), other reals through writeReal.
// Throws QuotaException "invalid_spec" for a value outside the JSON types (binary data, a
// non-finite number, a text that is not well-formed UTF-8).
std::string encodeJson(const Json& value);

}  // namespace vantle
