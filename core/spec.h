// The studio-document validator of the core tool: checks a document against the batch's ready
// logo marks and builds its canonical form.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_reader.h"

namespace core::spec {

// Mark id -> mark kind, in the order of the marks text.
using Marks = std::vector<std::pair<std::string, std::string>>;

// The answer of `validate`: the canonical JSON text, or an error code.
struct Verdict {
  bool ok = false;
  std::string text;  // canonical JSON when ok, else "invalid_spec" or "empty_mark"
};

// "id=kind" items separated by ","; the empty text is the empty map. nullopt: "invalid_spec".
std::optional<Marks> parse_marks(std::string_view text);

Verdict validate(std::string_view document, const Marks& marks);

// One operation per block; each gives the block's canonical value, or nullopt for "invalid_spec".
std::optional<Value> merge_block(const Value& merge);
std::optional<Value> logo_block(const Value& logo, const Marks& marks);
std::optional<Value> texts_block(const Value& texts);
std::optional<Value> design(const Value& design);
std::optional<Value> placement(const Value& placement);
std::optional<Value> rgb(const Value& colour);
std::optional<Value> string(const Value& value);

// Whether a logo of `logo_kind` may show a mark of `mark_kind`.
bool logo_file_matches(std::string_view logo_kind, std::string_view mark_kind);

// An object with exactly these entries in this order.
Value obj(std::initializer_list<std::pair<const char*, Value>> entries);

}  // namespace core::spec
