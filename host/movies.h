#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <string>

#include "host/host_launch.h"
#include "host/host_methods.h"
#include "local/channel/json.h"

namespace vantle {

// Told the number of bytes each time a part of a movie has been written.
using CopiedBytes = std::function<void(std::int64_t bytes)>;

// Copies the movie at `source` to `target`, replacing a file there: the bytes go to a temporary
// file in the target's folder, are synced and the file is renamed, so the target is never seen
// half written. Fails with HostError "save_failed" (with the system's reason) and leaves no
// temporary file. Blocks on the disk: the host methods run it on a worker.
void copyMovieReplacing(const std::string& source, const std::string& target,
                        const CopiedBytes& copied = {});

// Copies the movie at `source` into `folder` under `name`, the same way, but never replaces a
// file: a taken name gets " (2)", " (3)" and so on before its extension. Only the last part of
// `name` counts, so a name cannot lead out of the folder. Gives the saved path.
std::string copyMovieInto(const std::string& source, const std::string& folder,
                          const std::string& name, const CopiedBytes& copied = {});

// How far the saves that run now have come: bytes written of the bytes they copy in all; both 0
// when no save runs.
struct SaveProgress {
  std::int64_t bytes = 0;
  std::int64_t total = 0;
};
SaveProgress saveProgress();

// "saveMovie" {"path", "name"}: a save dialog proposing `name`, then the copy over the chosen
// file (the dialog asked before replacing one). Answers the saved path, null when cancelled.
// "saveMovies" {"movies": [{"path", "name"}, ...]}: a folder dialog, then each movie copied
// into it without replacing anything. Answers the folder, null when cancelled.
// Both copy and sync on a worker, so the event loop goes on while the disk works; meanwhile
// "saveProgress" (no arguments) answers {"bytes", "total"} of the saves running.
// "revealMovie" {"path"}: shows the file in the desktop's file manager, else opens its folder;
// "reveal_failed" when neither can be done.
// Malformed arguments fail with "invalid_spec".
QCoro::Task<Json> saveMovie(Json arguments);
QCoro::Task<Json> saveMovies(Json arguments);
QCoro::Task<Json> revealMovie(Json arguments);
QCoro::Task<Json> saveProgressMethod(Json arguments);

void addMovieMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
