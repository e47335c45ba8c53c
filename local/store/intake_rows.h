#pragma once

// Row helpers shared by the sources of Intake; not part of its interface.

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <vector>

#include "local/store/intake.h"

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

// Whether a clip's file reference names content another app holds, which ffmpeg cannot open.
bool isContentReference(const std::optional<std::string>& file);

// The file of a clip; none without a clip, for an unknown one or one without a file.
std::optional<std::string> clipFile(SQLite::Database& db, const std::optional<std::string>& clipId);

// The files of the batch's live clips that have one, in position order.
std::vector<std::string> mergeSources(SQLite::Database& db, const std::string& batchId);

// The queued jobs of this run or of none recorded (see Intake::queuedJobIds), oldest first.
std::vector<StoredJob> queuedJobs(SQLite::Database& db);

}  // namespace vantle::intake_rows
