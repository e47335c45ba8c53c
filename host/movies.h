#pragma once

#include <QCoro/QCoroTask>
#include <string>

#include "host/host_launch.h"
#include "host/host_methods.h"
#include "local/channel/json.h"

namespace vantle {

// Copies the movie at `source` to `target`, replacing a file there: the bytes go to a temporary
// file in the target's folder, are synced and the file is renamed, so the target is never seen
// half written. Fails with HostError "save_failed" (with the system's reason) and leaves no
// temporary file.
void copyMovieReplacing(const std::string& source, const std::string& target);

// Copies the movie at `source` into `folder` under `name`, the same way, but never replaces a
// file: a taken name gets " (2)", " (3)" and so on before its extension. Only the last part of
// `name` counts, so a name cannot lead out of the folder. Gives the saved path.
std::string copyMovieInto(const std::string& source, const std::string& folder,
                          const std::string& name);

// "saveMovie" {"path", "name"}: a save dialog proposing `name`, then the copy over the chosen
// file (the dialog asked before replacing one). Answers the saved path, null when cancelled.
// "saveMovies" {"movies": [{"path", "name"}, ...]}: a folder dialog, then each movie copied
// into it without replacing anything. Answers the folder, null when cancelled.
// "revealMovie" {"path"}: shows the file in the desktop's file manager, else opens its folder;
// "reveal_failed" when neither can be done.
// Malformed arguments fail with "invalid_spec".
QCoro::Task<Json> saveMovie(Json arguments);
QCoro::Task<Json> saveMovies(Json arguments);
QCoro::Task<Json> revealMovie(Json arguments);

void addMovieMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
