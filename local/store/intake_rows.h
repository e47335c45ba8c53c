#pragma once

// Row helpers shared by the sources of Intake; not part of its interface.

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle::intake_rows {

// Binds the text, or NULL when it is absent.
void bindText(SQLite::Statement& statement, int index, const std::optional<std::string>& value);

// The column's text, none for NULL.
std::optional<std::string> optionalText(const SQLite::Column& column);

// Whether a clip's file reference names an existing file (an empty or absent one never does).
bool hasFile(const std::optional<std::string>& objectKey);

// Binds this run's process id and start time at `index` and `index + 1`: the run a job belongs to.
void bindThisRun(SQLite::Statement& statement, int index);

// A description's stored tag list; a text that is no JSON list gives no tags, and an item that is
// not a text is kept as its JSON text.
std::vector<std::string> decodedTags(const std::string& text);

}  // namespace vantle::intake_rows
