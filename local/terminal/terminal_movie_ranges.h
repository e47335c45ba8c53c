#pragma once

// The download of a finished movie of a job: the whole file, or one range of its bytes.

#include <string>

#include "local/channel/json.h"
#include "local/terminal/terminal_http.h"

struct MHD_Connection;

namespace vantle {

// The movie with the index `indexText` (the URL's last segment) of the job `record`: 404
// "file_not_found" unless the record lists it as completed, 410 "file_missing" when its file is
// gone. A "Range" header of the form "bytes=<start>-[<end>]" asks for a part (206); any other
// form, or a range outside the file, is refused (416). A movie that cannot be opened for another
// reason is thrown as a filesystem_error.
TerminalAnswer terminalMovieAnswer(MHD_Connection* connection, const Json& record,
                                   const std::string& indexText);

}  // namespace vantle
